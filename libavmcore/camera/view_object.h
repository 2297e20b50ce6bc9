#pragma once
#include <cstdint>
#include <memory>

#include "camera/camera_model.h"
#include "camera/trace_model.h"
#include "camera/lut_config_file.h"
#include "frame/matrix_types.h"

struct ViewPointIndex;
struct ViewPointIndexSlot;

// The single-camera view object: the calibration of the four cameras of the
// quad frame and, per camera, the settings of its undistorted, cut and zoom
// views. Cameras are numbered 1 to 4; camera k's picture is quadrant k of
// the quad frame (frameWidth / 2 x frameHeight / 2 pixels).

// One camera's model and parameters as a view block keeps them.
struct ViewCameraRecord {
  uint32_t model;
  int32_t lensSlot;
  float K[9];
  float D[8];
  float R[3];
  float T[3];
};

// Everything the cut types 5, 7 and 11 to 18 project through: a four-camera
// context with prepared single-point projections.
struct ViewParamRecord {
  int32_t frameWidth, frameHeight;
  int32_t headerWord2, headerWord3;
  uint32_t model[4];
  int32_t lensSlot[4];
  CameraParamSet params;
  CameraParamHeaders headers;
  ProjectPointFn fn[4];
  ProjectionContext ctx[4];
  float quadOffsetX[4], quadOffsetY[4];
};

// Virtual view of a cut block for cut types 11 to 18.
struct VirtualViewState {
  const ViewParamRecord* record;
  uint32_t viewCode;
  float planeN[3];
  float planeD;
  float eye[3];
  int32_t cameraIndex;  // 2 = camera 3, 3 = camera 4
  int32_t width, height;
  int32_t originX, originY;
  int32_t scaleX, scaleY;
  float shiftX, shiftY;
  float originXf, originYf;
  float pitch0, yaw0;
  float pitchSlope, yawSlope;
  float fx, fy;
  float angleA, angleB;
  float rotation[9];
  // The rays of the 9 x 9 display pixels the point mapping starts from:
  // they depend on the set-up alone, and working out their turns is most of
  // a call's cost. seeded = 0 (a state not made by the set-up) leaves them
  // to each call.
  int32_t seeded;
  float seedU[81], seedV[81], seedDir[81][3], seedNorm[81];
};

struct UndistViewBlock {
  uint32_t camera;
  int32_t width, height;  // default 600 x 400
  uint32_t flip;
  float xShift, yShift;
  float heightWidthRatio;
  int32_t viewType;  // 1 to 4
  float fovDeg;
  float invAngleDivisor;
  float rollRad;
  float sideWarp, sideWarpLinear;
  float yOffset;
  float upperWarp, lowerWarp;
  float cyLift;
  ViewCameraRecord cam;
  // View types 1, 3, 4.
  float rotation[9];
  float translation[3];
  float focal, cx, cy, cosRoll, sinNegRoll;
  // View type 2 (curved panorama).
  float sign, halfWidth, halfHeight, negT0, negT1, focal2;
  int32_t firstRow;
  float tCopy[3];
  Matrix mapX, mapY;  // width x height, owned
  ProjectPointFn pointFunction;
  ProjectionContext pointContext;
  // 1 after a refused set-up: the view has the size asked for and maps
  // nothing (its LUT and mesh are holes) until a set-up is taken.
  int32_t empty;
  // Camera picture size (frameWidth / 2 x frameHeight / 2) at the set-up.
  int32_t camWidth, camHeight;
  // The builder's grid samples and their index by camera pixel, for the
  // point mapping (made ready by the set-up, built on first use; shared by
  // copies of the block).
  std::shared_ptr<ViewPointIndexSlot> pointIndex;
};

struct CutViewBlock {
  uint32_t camera;
  int32_t width, height;  // default 600 x 400
  float xShift, yShift, focalRef, aspect;
  float rx, ry, rz;  // radians
  float zOffset, extra1, extra2;
  int32_t cutType;
  ViewCameraRecord cam;
  // Cut types 1 to 7.
  int32_t tableProjection;
  float farLimit, sign, colCentre, rowCentre, x0, y0, scale;
  float rotationInv[9];
  float rotationM[9];
  float origin[3];
  float originRotated[3];
  float depthPlane;
  // Cut types 11 to 18.
  VirtualViewState virt;
  // Camera picture size at the set-up (see UndistViewBlock).
  int32_t camWidth, camHeight;
  // Grid samples and index of cut types 1 to 3 and 11 and above (see
  // UndistViewBlock).
  std::shared_ptr<ViewPointIndexSlot> pointIndex;
};

struct ZoomViewBlock {
  uint32_t camera;
  int32_t width, height;
  uint32_t flip;
  float left, top, right, bottom;  // crop fractions of the camera picture
  int32_t srcWidth, srcHeight;
  float angle;
  float invSpanX, invSpanY, leftN, topN;
  float invSrcW, invSrcH, srcCx, srcCy;
  float cosA, sinA;
  uint32_t model;
  int32_t lensSlot;
  ProjectPointFn pointFunction;
  ProjectionContext pointContext;
};

struct UndistOB {
  int32_t frameWidth, frameHeight;
  int32_t carBoxWidth, carBoxLength;
  int32_t limits[2];  // default 500, 3000
  uint32_t model[4];
  int32_t lensSlot[4];
  CameraParamSet params;
  UndistViewBlock undist[4];
  CutViewBlock cut[4];
  ZoomViewBlock zoom[4];
  TraceModel traceModel;  // trace lines of the views
  ViewParamRecord viewParam;
};

// Block index of a camera: 2 -> 1, 3 -> 2, 4 -> 3, anything else 0.
int32_t View_CameraSlot(int32_t camera);

// A zeroed object with every block's camera number set (heap; free with
// UndistOB_Destroy).
UndistOB* UndistOB_Create();
// Undist4Camera_Release, then delete.
void UndistOB_Destroy(UndistOB* view);
// Owner of an object inside the library (release() hands it to an export's
// caller).
struct UndistOBDeleter {
  void operator()(UndistOB* view) const { UndistOB_Destroy(view); }
};
using UndistOBPtr = std::unique_ptr<UndistOB, UndistOBDeleter>;

// Fills a fresh object from the lut_config file at path (locking the
// calibration first). 1 done, 0 when the file cannot be read.
int Undist4Camera_Init(UndistOB* view, const char* path);
// Frees what the object owns (the type-2 maps and the trace-line model).
void Undist4Camera_Release(UndistOB* view);

// The set-up values of an undistorted view, in the order the set-up logs them.
struct UndistViewParam {
  int32_t camera;
  int32_t width;
  int32_t height;
  int32_t viewType;
  int32_t flip;
  float fovDeg;
  float angleDivisor;
  float xShift;
  float yShift;
  float heightWidthRatio;
  float rollDeg;
  float sideWarp;
  float upperWarp;
  float lowerWarp;
  float sideWarpLinear;
  float cyLift;
};

// The set-up values of a cut view.
struct CutViewParam {
  int32_t camera;
  int32_t width;
  int32_t height;
  int32_t cutType;
  float focalRef;
  float xShift;
  float yShift;
  float aspect;
  float rxDeg;
  float ryDeg;
  float rzDeg;
  float zOffset;
  float extra1;
  float extra2;
};

// Ranges of the cut set-up's floats. No real view lies beyond them, and
// within them, together with the two checks on derived values below, every
// integer the builders make of a cut view's values stays in range.
constexpr float kCutAngleLimitDeg = 360.0f;  // |rxDeg|, |ryDeg|, |rzDeg|: one turn either way
constexpr float kCutScaleMin = 0.001f;       // |focalRef| and |aspect| (a zero aspect
constexpr float kCutScaleMax = 1000.0f;      //   means 1 to the exports, not here)
constexpr float kCutOffsetLimit = 1.0e6f;    // |zOffset|, mm: a kilometre
constexpr float kCutEdgeLimit = 100.0f;      // |extra1|, |extra2|
// Largest normal-plane radius a table-projected cut view (types 1 and 2) may
// reach at its edges: the sphere builder makes a lens-table index of
// radius x 1000, which must stay an int32 (real views stay below 10).
constexpr double kCutTableRadiusLimit = 1.0e6;

// A refused set-up still takes the width and height asked for, with a view
// that maps nothing: a caller that does not look at the result sizes its
// LUT and mesh buffers from its own request, and a view left at an earlier,
// larger size would overrun them. The log line names the refused value,
// after `caller` (the export) or the operation's own name.
//
// Sets a view up from its record; the SetParam forms are the same over
// loose values. 1 set up; 0 refused for a float that is not finite or a
// view angle no view can show (types 1, 3, 4: angle / |divisor| not above 0
// and below 90 degrees; type 2: angle / 1.2 not above 0 and below 90
// degrees, or a divisor below FLT_MIN; or a focal length that is not finite
// and positive); the view then maps nothing (see above).
int UndistView_Configure(UndistOB* view, const UndistViewParam& param, const char* caller = nullptr);
// 1 set up. 0 refused (cut type 0: no builder, so the LUT and mesh are
// holes; the size asked for): a float that is not finite or outside
// the ranges above, a table-projected view whose edges pass
// kCutTableRadiusLimit, or a virtual view (types 11 to 18) whose origin
// leaves int32.
int CutView_Configure(UndistOB* view, const CutViewParam& param, const char* caller = nullptr);

void UndistView_SetParam(UndistOB* view, int32_t camera, int32_t width, int32_t height,
                         int32_t viewType, int32_t flip, float fovDeg, float angleDivisor,
                         float xShift, float yShift, float heightWidthRatio, float rollDeg,
                         float sideWarp, float upperWarp, float lowerWarp, float sideWarpLinear,
                         float cyLift);
void CutView_SetParam(UndistOB* view, int32_t camera, int32_t width, int32_t height,
                      int32_t cutType, float focalRef, float xShift, float yShift, float aspect,
                      float rxDeg, float ryDeg, float rzDeg, float zOffset, float extra1,
                      float extra2);
// 1 set up; 0 refused for a float that is not finite or crop margins that
// meet or cross (left + right or top + bottom at 1 or above): the size asked
// for, no projection, the view maps nothing.
int UndistView_SetZoominParam(UndistOB* view, int32_t camera, int32_t width, int32_t height, int32_t flip,
                              float angle, float left, float top, float right, float bottom,
                              const char* caller = nullptr);

// A set-up refused for its picture size (a side the exports do not take)
// leaves the camera's view of that kind empty: 0 x 0 and mapping nothing,
// so its LUT and mesh calls write nothing and report failure until a set-up
// is taken. Keeping the last view instead would let a caller
// that sizes its buffers from the refused request be overrun.
void UndistView_SetEmpty(UndistOB* view, int32_t camera);
void CutView_SetEmpty(UndistOB* view, int32_t camera);
void ZoomView_SetEmpty(UndistOB* view, int32_t camera);

// Floats of an (x, y) grid at an 8-pixel step over the camera's view.
int32_t UndistView_GridFloatCount(const UndistOB* view, int32_t camera);
int32_t CutView_GridFloatCount(const UndistOB* view, int32_t camera);

// The cut block of a camera: camera 3 uses block 2, every other camera 3.
CutViewBlock* CutBlockOf(UndistOB* view, int32_t camera);

// The set-up steps by cut type, on a block whose values are stored.
// Rotation of cut types 5 and 7: Mat4 rotations about z by rz, y by ry, x by
// rx; rotationInv its inverse.
void CutView_SetRotation(CutViewBlock* block);
// Cut types 1 to 3: table or pinhole projection, scale, centres, rotation and
// origin of the view.
void CutView_SetGeometry(CutViewBlock* block);
// Wall depth of cut types 4 and 6: zOffset + 200 for type 4, zOffset - 1000
// for type 6 (and any other type).
void CutView_SetDepth(CutViewBlock* block);
// Cut types 11 and above: the view code of the block's camera and type
// (camera 3: 11..18 -> 1, 2, 3, 4, 5, 11, 13, 15; camera 4: 6, 7, 8, 9, 10,
// 12, 14, 16; other types 0) and the virtual view of the record set up with
// it. 1 set; 0 when VirtualView_SetParam refuses the values (state unchanged).
int CutView_SetViewCode(const ViewParamRecord* record, CutViewBlock* block);
