#pragma once
// The 3-D LUT of the bowl view: for every pixel of the 3-D view's picture
// the bowl surface point it shows, its source position in the camera of
// each side (side 1: front/rear cameras, side 0: side cameras) and the
// blend weight between the sides.
#include <cstdint>
#include <vector>

#include "camera/lut_config_file.h"
#include "surround/bowl_cameras.h"
#include "surround/bowl_grid.h"

// Fixed-point source positions (x 1024) below this are holes; a failed
// projection or a pixel no ray reaches holds kLut3DHole.
constexpr int32_t kLut3DHoleLimit = -20470000;
constexpr int32_t kLut3DHole = -20480000;
// Largest output picture: sides and pixel count (nine 4-byte maps a pixel).
constexpr int32_t kLut3DMaxSide = 8192;
constexpr int32_t kLut3DMaxPixels = 4096 * 4096;

struct LUT3DOB {
  int32_t valid = 0;
  int32_t secondWeight = 0;
  int32_t step = 1;
  uint32_t quadW = 0, quadH = 0;
  float carW = 0.0f, carL = 0.0f;
  int32_t outW = 0, outH = 0;
  uint32_t model[4] = {0, 0, 0, 0};
  uint32_t slot[4] = {0, 0, 0, 0};
  CameraParamSet params{};
  CameraParamHeaders headers{};
  BowlCameras cams;
  // pitch, yaw, distance, target x, target y, zoom, aspect, off-centre x, y
  float view[9] = {0, 0, 0, 0, 0, 1, 1, 0, 0};
  BowlShape shape[2] = {};  // side 1 (cameras 1, 2), side 0 (cameras 3, 4)
  float mvp[16] = {};
  float refX[9] = {}, refY[9] = {};               // reference points on the screen
  float seamFirst[4] = {}, seamSecond[4] = {};    // seam angles about the reference points
  std::vector<float> mapY, mapX, mapZ;            // surface point of each pixel
  std::vector<int32_t> U1, V1, U0, V0;            // side 1 and side 0 sources, x 1024
  std::vector<int32_t> weight, weight2;           // side-1 share and second weight, 0..1023
};

// Reads the parameter file and allocates the maps; 1, or 0 (nothing
// allocated, object invalid) when the file cannot be read or the size is
// not positive or too large.
int32_t Init3DLut(LUT3DOB* lut, const char* path, int32_t outW, int32_t outH, const float shape[8]);
void Calc3DLut();
void UnInit3DLut(LUT3DOB* lut);

// The computation with the stored step, flag and view parameters (the
// table stays in the object's maps; no export runs it). A stored step
// outside 1..kLut3DMaxSide counts as the nearer bound. 1 computed; 0 for a
// null or invalid object, and with a log line for a stored yaw that is not
// a finite number (nothing changed).
int32_t Lut3D_Compute(LUT3DOB* lut);
// Stores step, view parameters (as Generate3DMVP takes them) and the
// second-weight flag, runs the computation, copies the view matrix into
// mvp (may be null) and hands the maps with out0..out3 to
// GridLUT_EmptyHook: the four buffers receive nothing (the maps stay in the
// object). 1 computed; 0 for a null or invalid object, and with a log line
// for a step outside 1..kLut3DMaxSide or a yaw that is not a finite number:
// nothing stored or written, the object keeps its last table.
int32_t Lut3D_ComputeEx(LUT3DOB* lut, int32_t step, float* mvp, int32_t flag, int32_t* out0, int32_t* out1,
                        int32_t* out2, int32_t* out3, float zoom, float aspect, float offX, float offY, float pitch,
                        float yaw, float distance, float tx, float ty);
// The output step of the computation: takes the half quad width with 10
// fraction bits (quad width x 512), the two weight maps, the four
// fixed-point source maps, the second-weight flag and four output buffers,
// and does nothing.
void GridLUT_EmptyHook(int32_t halfQuadWidth, const int32_t* weight, const int32_t* weight2, const int32_t* U1,
                       const int32_t* V1, const int32_t* U0, const int32_t* V0, int32_t flag, int32_t* out0,
                       int32_t* out1, int32_t* out2, int32_t* out3);

// Where a side's cast stands on the current row of its quadrant.
enum Lut3DRowState : int32_t { kLut3DRowNone, kLut3DRowFloor, kLut3DRowWall };

// One viewing ray of a side's cast and what the cast carries from ray to
// ray. The ray point is P = t D - E (the eye at -E, t <= 0 ahead of it);
// the bowl's floor ellipse has the squared semi-axes A2 (x) and B2 (y), its
// wall height c and reach factor k. The solves take (t, X, Y) from start
// and write a converged solution (X, Y the rim point on the floor ellipse)
// to result. The caller sets state none, rim 0 and no saved start at the
// start of each quadrant, and state floor with rim 0 after each cast row.
struct Lut3DRay {
  double E[3] = {0, 0, 0};
  double D[3] = {0, 0, 0};
  double A2 = 0, B2 = 0, c = 0, k = 0;
  double start[3] = {0, 0, 0};
  double result[3] = {0, 0, 0};
  Lut3DRowState state = kLut3DRowNone;
  int32_t rim = 0;                   // the row went to the vertical rim
  double prev[3] = {0, 0, 0};        // the previous ray's (t, X, Y)
  double saved[3] = {0, 0, 0};       // floor-plane point of the last steep ray taken from the floor
  int32_t haveSaved = 0;
};
// A fresh record of the eye E on the bowl of shape around a car of W x L.
void Lut3D_InitRay(Lut3DRay* ray, const double E[3], const BowlShape& shape, float carW, float carL);
// Casts the ray of direction (dx, dy, dz) onto the record's bowl: the floor
// point inside the floor ellipse, else the wall, else the vertical rim,
// following the record's row state. 0 with the point in outX, outY, outZ
// (z 0 on the floor); 2 when the final vertical-rim solve fails (outputs
// not written, the record's state as before).
int32_t Lut3D_CastRay(Lut3DRay* ray, float* outX, float* outY, float* outZ, float dx, float dy, float dz);
// Newton solves of the record's ray from its start on the wall (A: a
// quarter ellipse of height c and reach sqrt(k) c rising from the floor
// ellipse) and on the vertical rim (B: sqrt(k) c beyond the floor ellipse).
// 1 converged on the ray ahead of the eye and outside the floor (result
// written); 0 otherwise (result untouched).
int32_t Lut3D_SolveA(Lut3DRay* ray);
int32_t Lut3D_SolveB(Lut3DRay* ray);

// Screen position (x, y) of a ground-frame point through the view matrix.
void Lut3D_ProjectPoint(const LUT3DOB* lut, float* outX, float* outY, float x, float y, float z);
void Lut3D_ProjectRefPoints(LUT3DOB* lut);
// Clamps and writes back seam k's fraction pair, then gives its two angles
// about corner P between the directions from Q and R.
void Lut3D_SeamAngles(int32_t k, float* outFirst, float* outSecond, const float P[2], const float Q[2],
                      const float R[2]);
void Lut3D_CastSide(LUT3DOB* lut, int32_t side);
void Lut3D_FillBlendMap(LUT3DOB* lut);

// Angle weights; an interval whose end is below its start runs across 2 pi.
float Lut3D_SectorRamp4(const float a[4], float angle);
float Lut3D_BandWeight(float a, float b, float c, float d, float angle);
void Lut3D_BandWeightEx(float p0, float p1, float p2, float p3, float angle, float out[3]);
