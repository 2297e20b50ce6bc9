/*
 * Sets up the per-camera view blocks of a view object (undistorted, cut and zoom views) from the
 * loaded calibration and from caller values. UndistOB_Create numbers each block's camera, and
 * Undist4Camera_Init loads the calibration, frame size and lens slots that every Configure call
 * later reads, so Init comes first. The SetParam wrappers pack their arguments into a parameter
 * record and call the matching Configure. Configure checks the floats and refuses bad ones by
 * leaving an empty view of the asked size; otherwise it derives focal lengths, rotations, maps and
 * point indexes into the block. Release frees what Init and the panorama maps hold.
 */
#include "camera/view_object.h"
#include "frame/log.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "camera/calibration_services.h"
#include "camera/rotation.h"
#include "camera/view_point_mapping.h"
#include "camera/view_source_maps.h"
#include "camera/view_virtual.h"
#include "frame/numeric_constants.h"
#include "toolkit/matrix_inverse.h"
#include "toolkit/matrix_alloc.h"
#include "toolkit/transform3d.h"

namespace {

// Copies K, D, R and T of one calibration slot into the record. Each copy is sized by the record's
// own arrays.
void CopyCamera(const UndistOB* view, int32_t slot, ViewCameraRecord* rec) {
  memcpy(rec->K, view->params.K[slot], sizeof rec->K);
  memcpy(rec->D, view->params.D[slot], sizeof rec->D);
  memcpy(rec->R, view->params.R[slot], sizeof rec->R);
  memcpy(rec->T, view->params.T[slot], sizeof rec->T);
}

// A named caller float: finite, or a log line and false.
struct NamedFloat {
  const char* what;
  float value;
};
// Stops at the first value that is NaN or infinite, logs its name, and returns false. The later
// values go unchecked.
template <size_t N>
bool AllFinite(const char* who, const NamedFloat (&values)[N]) {
  for (const NamedFloat& v : values)
    if (!std::isfinite(v.value)) {
      AvmLog("%s: %s %g is not a finite number, refused\n", who, v.what, static_cast<double>(v.value));
      return false;
    }
  return true;
}

// What a refused set-up leaves: the size asked for and a view that maps
// nothing (view type 0 has no mapping; `empty` makes the LUT and mesh calls
// hand out holes of that size).
void UndistView_Clear(UndistViewBlock* b, int32_t width, int32_t height) {
  b->width = width;
  b->height = height;
  b->viewType = 0;
  b->empty = 1;
  // Freeing the maps leaves mapX.data null, so a later panorama set-up allocates them again at
  // 393.
  Matrix_FreeData(&b->mapX);
  Matrix_FreeData(&b->mapY);
  b->pointIndex.reset();
}

// Focal lengths of the undistorted views: types 1, 3 and 4 from the view
// angle over the divisor, the panorama (type 2) from the angle over 1.2.
float UndistFocal(int32_t width, float fovDeg, float angleDivisor) {
  // Example: width 600, view angle 120 and divisor 2 give 60 degrees. tan 60 = 1.732, so the focal
  // length is 300 / 1.732 ≈ 173.2.
  return (static_cast<float>(width) * 0.5f) / std::tan(fovDeg * kDegToRad / angleDivisor);
}
float PanoramaFocal(int32_t height, float fovDeg) {
  // Example: height 400 and view angle 60 give 50 degrees. tan 50 ≈ 1.192, so the focal length is
  // 300 / 1.192 ≈ 251.7.
  return static_cast<float>(height) * 0.75f / std::tan(fovDeg * kDegToRad / 1.2f);
}

// The angle a view type takes its focal length from must lie above 0 and
// below 90 degrees: at 90 the focal length is 0 (a radial smear), past it
// negative (the view upside down) or, past 180, that of the angle less 180;
// at or below 0 it is infinite or negative. The focal length must also come
// out finite and positive: an angle a hair inside a bound can round to
// neither. Types 1, 3 and 4 take the view angle over the divisor and meet
// the divisor's sign twice (focal length and ray angle), so a negative
// divisor shows the view of its size: the bound holds angle / |divisor|.
// The panorama (type 2) takes the angle over 1.2 and spreads its rays by
// the divisor alone: 0 collapses every column onto one ray, a negative one
// turns the view over, so it must be above 0 with a finite inverse. Other
// view types use neither value. Logs one line and returns false for values
// no view can show.
bool UndistAngleOk(const char* who, const UndistViewParam& p) {
  // Types outside 1 to 4 pass unchecked.
  if (p.viewType < 1 || p.viewType > 4) return true;
  const float fov = p.fovDeg;
  if (p.viewType == 2) {
    // The negated comparison refuses 0, negative and subnormal divisors. The finite check before
    // it has already removed NaN.
    if (!(p.angleDivisor >= FLT_MIN)) {
      AvmLog("%s: angle divisor %g of the panorama out of range (%g and above), refused\n", who,
             static_cast<double>(p.angleDivisor), static_cast<double>(FLT_MIN));
      return false;
    }
    // The angle is worked in double. Example: a view angle of 108 gives exactly 90 and is refused;
    // 100 gives 83.3 and passes.
    const double angle = static_cast<double>(fov) / 1.2;
    const float focal = PanoramaFocal(p.height, fov);
    if (angle > 0.0 && angle < 90.0 && std::isfinite(focal) && focal > 0.0f) return true;
    AvmLog("%s: view angle %g / 1.2 = %g degrees (panorama focal length %g) out of range: above 0 and below 90 "
           "degrees with a finite focal length, refused\n",
           who, static_cast<double>(fov), angle, static_cast<double>(focal));
    return false;
  }
  // Only the magnitude of the divisor bounds the angle. A divisor of -2 is checked like 2.
  const float divisor = std::fabs(p.angleDivisor);
  const double angle = static_cast<double>(fov) / static_cast<double>(divisor);
  const float focal = UndistFocal(p.width, fov, divisor);
  if (angle > 0.0 && angle < 90.0 && std::isfinite(focal) && focal > 0.0f) return true;
  AvmLog("%s: view angle %g / |angle divisor %g| = %g degrees (focal length %g) out of range: above 0 and below 90 "
         "degrees with a finite focal length, refused\n",
         who, static_cast<double>(fov), static_cast<double>(p.angleDivisor), angle, static_cast<double>(focal));
  return false;
}

// Vertical offset of an undistorted view of type 1 with a cy lift: how far
// the formula of the point mapping moves the ground point a lifted camera
// pixel leads back to from the point that shows there, measured at one
// ground point behind the car (the lifted pixel of that point). A ray that
// misses the ground leaves the offset at 0.
void UndistLiftOffset(UndistOB* view, int32_t slot, UndistViewBlock* b) {
  // These matrices wrap the block's own camera arrays, so the cy change at 202 is seen by K in
  // both calls below.
  Matrix R{3, 1, b->cam.R}, T{3, 1, b->cam.T}, K{3, 3, b->cam.K}, D{8, 1, b->cam.D};
  // Takes a ground point 800 beyond the car box length along y. It is positive for slot 1 and
  // negative for every other slot.
  const float d = slot == 1 ? static_cast<float>(view->carBoxLength) + 800.0f
                            : -static_cast<float>(view->carBoxLength) - 800.0f;
  float ground[3] = {0.0f, d, 0.0f};
  float pix[2] = {-2.0f, -2.0f};
  Matrix gp{3, 1, ground}, ip{2, 1, pix};
  // K[5] is cy. The lift is added only for the projection and taken off right after, so cam.K
  // keeps the calibrated value.
  b->cam.K[5] += b->cyLift;
  CameraModel_ProjectPoints(static_cast<int32_t>(b->cam.model), &gp, &R, &T, &K, &D, &ip, nullptr, nullptr, nullptr,
                            nullptr, nullptr, b->cam.lensSlot);
  b->cam.K[5] -= b->cyLift;
  float back[3] = {-1.0f, -1.0f, -1.0f};
  Matrix bp{3, 1, back};
  CameraModel_ImageToRay(static_cast<int32_t>(b->cam.model), &ip, &bp, &K, &D, &R, &T, b->cam.lensSlot, 0.0f);
  // A negative third component leaves yOffset at the 0 that Configure set before calling here.
  if (back[2] < 0.0f) return;
  float x0, y0, x1, y1;
  UndistView_FormulaPoint(b, 0.0f, d, 0.0f, &x0, &y0);
  UndistView_FormulaPoint(b, back[0], back[1], 0.0f, &x1, &y1);
  // The offset is the formula's y for the back-projected point less its y for the ground point.
  b->yOffset = y1 - y0;
}

}  // namespace

int32_t View_CameraSlot(int32_t camera) {
  // Cameras 2 to 4 map to slots 1 to 3. Every other number, 1 included, maps to slot 0. Example:
  // camera 3 gives slot 2, and camera 7 gives slot 0.
  return (camera >= 2 && camera <= 4) ? camera - 1 : 0;
}

CutViewBlock* CutBlockOf(UndistOB* view, int32_t camera) {
  // Camera 3 uses cut block 2, and every other camera uses block 3. CutView_Configure indexes with
  // the same rule.
  return &view->cut[camera == 3 ? 2 : 3];
}

UndistOB* UndistOB_Create() {
  UndistOB* view = new UndistOB();
  // Numbers the blocks of each kind 1 to 4 by index. CutView_SetGeometry branches on camera 3,
  // which is cut block 2.
  for (int k = 0; k < 4; ++k) {
    view->undist[k].camera = static_cast<uint32_t>(k + 1);
    view->cut[k].camera = static_cast<uint32_t>(k + 1);
    view->zoom[k].camera = static_cast<uint32_t>(k + 1);
  }
  return view;
}

void UndistOB_Destroy(UndistOB* view) {
  // A null view is ignored. Otherwise the calibration and maps are released before the object is
  // deleted.
  if (view == nullptr) return;
  Undist4Camera_Release(view);
  delete view;
}

int Undist4Camera_Init(UndistOB* view, const char* path) {
  if (view == nullptr || path == nullptr) return 0;
  // Called before the load, so it runs even when the load fails.
  View_CalibrationChanged();
  LutConfigInfo info;
  // On failure, 0 is returned and the frame size, car box and lens slots stay as they were.
  if (ExecLockCalibration(&info, &view->params, path) == 0) return 0;
  Undist4Camera_LoadParam(&view->viewParam, path);
  // The Configure functions take half of this frame size as the camera image size.
  view->frameWidth = static_cast<int32_t>(info.quadWidth);
  view->frameHeight = static_cast<int32_t>(info.quadHeight);
  view->carBoxWidth = static_cast<int32_t>(info.carWidth);
  view->carBoxLength = static_cast<int32_t>(info.carLength);
  view->limits[0] = static_cast<int32_t>(info.frontOverhang);
  view->limits[1] = static_cast<int32_t>(info.wheelBase);
  // Every slot gets the same camera model; lens slots are read per camera.
  for (int k = 0; k < 4; ++k) {
    view->model[k] = info.model;
    view->lensSlot[k] = static_cast<int32_t>(info.lensSlot[k]);
  }
  // Resets the stored size, flip and shifts. UndistView_Configure compares later calls against
  // these stored values.
  for (int k = 0; k < 4; ++k) {
    UndistViewBlock& u = view->undist[k];
    u.width = 600;
    u.height = 400;
    u.flip = 0;
    u.xShift = 0.0f;
    u.yShift = 0.0f;
    u.cam.lensSlot = view->lensSlot[k];
    CutViewBlock& c = view->cut[k];
    c.width = 600;
    c.height = 400;
    c.cam.lensSlot = view->lensSlot[k];
    view->zoom[k].lensSlot = view->lensSlot[k];
  }
  // The trace model is built last, after the frame size and calibration are in place.
  Undist4Camera_CreateModel(&view->traceModel, view);
  AvmLog("Undist4Camera_Init over %d %d \n", view->frameWidth, view->frameHeight);
  return 1;
}

void Undist4Camera_Release(UndistOB* view) {
  if (view == nullptr) return;
  Undist4Camera_ReleaseParam();
  View_CalibrationChanged();
  Undist4Camera_ReleaseModel(&view->traceModel);
  // Only the undistorted blocks' maps are freed here. The blocks stay in the object until Destroy
  // deletes it.
  for (UndistViewBlock& u : view->undist) {
    Matrix_FreeData(&u.mapX);
    Matrix_FreeData(&u.mapY);
  }
}

void UndistView_SetParam(UndistOB* view, int32_t camera, int32_t width, int32_t height,
                         int32_t viewType, int32_t flip, float fovDeg, float angleDivisor,
                         float xShift, float yShift, float heightWidthRatio, float rollDeg,
                         float sideWarp, float upperWarp, float lowerWarp, float sideWarpLinear,
                         float cyLift) {
  // The result is dropped and no caller name is passed, so refusals log under UndistView_SetParam.
  UndistView_Configure(view, UndistViewParam{camera, width, height, viewType, flip, fovDeg,
                                             angleDivisor, xShift, yShift, heightWidthRatio,
                                             rollDeg, sideWarp, upperWarp, lowerWarp,
                                             sideWarpLinear, cyLift});
}

int UndistView_Configure(UndistOB* view, const UndistViewParam& p, const char* caller) {
  const int32_t camera = p.camera, width = p.width, height = p.height, viewType = p.viewType;
  const float fovDeg = p.fovDeg, angleDivisor = p.angleDivisor, xShift = p.xShift;
  const float rollDeg = p.rollDeg, sideWarp = p.sideWarp, upperWarp = p.upperWarp;
  const float lowerWarp = p.lowerWarp, sideWarpLinear = p.sideWarpLinear, cyLift = p.cyLift;
  // Type 2 moves these two before they are kept.
  float yShift = p.yShift, heightWidthRatio = p.heightWidthRatio;
  AvmLog("SetUndistParam %d W%d H%d F%d %d Rg%f Rd%f XP%f YP%f HWR%f AO%f %f %f %f \n", camera,
         width, height, viewType, p.flip, fovDeg, angleDivisor, xShift, yShift, heightWidthRatio,
         rollDeg, sideWarp, upperWarp, lowerWarp);
  // Cameras outside 2 to 4 all configure slot 0.
  const int32_t slot = View_CameraSlot(camera);
  UndistViewBlock& b = view->undist[slot];
  const NamedFloat floats[] = {
      {"view angle", fovDeg}, {"angle divisor", angleDivisor}, {"x shift", xShift},
      {"y shift", yShift}, {"height/width ratio", heightWidthRatio}, {"roll", rollDeg},
      {"side warp", sideWarp}, {"upper warp", upperWarp}, {"lower warp", lowerWarp},
      {"linear side warp", sideWarpLinear}, {"cy lift", cyLift}};
  const char* who = caller != nullptr ? caller : "UndistView_SetParam";
  // A refusal leaves an empty view of the asked size with view type 0 and returns 0. Nothing
  // derived below is touched.
  if (!AllFinite(who, floats) || !UndistAngleOk(who, p)) {
    UndistView_Clear(&b, width, height);
    return 0;
  }
  b.empty = 0;
  b.cam.model = view->model[slot];
  // The camera image is half the frame size in each direction.
  b.camWidth = view->frameWidth / 2;
  b.camHeight = view->frameHeight / 2;
  // Flip is reduced to 0 or 1, so the comparison at 333 sees any nonzero flag as the same.
  uint32_t flipValue = p.flip != 0 ? 1u : 0u;
  // These adjustments come before the comparison, so the stored values are the adjusted ones.
  // Example: a y shift of 10 is kept as 30, and a repeat call with 10 compares equal.
  if (viewType == 2) {
    yShift += 20.0f;
    heightWidthRatio *= 0.7f;
    if (camera == 2) flipValue ^= 1u;
  }
  const float rollRad = rollDeg * kDegToRad;
  // Every type that reaches here from 1 to 4 has a nonzero divisor: types 1, 3 and 4 would have
  // failed the angle check at 0, and type 2 needs at least FLT_MIN.
  const float invDivisor = 1.0f / angleDivisor;
  // Float equality against the previous set-up. The camera copy made at 357 and the warps are not
  // part of this test.
  const bool unchanged = width == b.width && height == b.height && flipValue == b.flip &&
                         yShift == b.yShift && xShift == b.xShift && rollRad == b.rollRad &&
                         invDivisor == b.invAngleDivisor && viewType == b.viewType &&
                         fovDeg == b.fovDeg && heightWidthRatio == b.heightWidthRatio;
  bool resized = false;
  if (!unchanged) {
    // Only a new size or view type counts as a resize. Other changes keep the panorama maps'
    // allocation.
    resized = width != b.width || height != b.height || viewType != b.viewType;
    b.width = width;
    b.height = height;
    b.flip = flipValue;
    b.yShift = yShift;
    b.xShift = xShift;
    b.rollRad = rollRad;
    b.invAngleDivisor = invDivisor;
    b.viewType = viewType;
    b.fovDeg = fovDeg;
    b.heightWidthRatio = heightWidthRatio;
  }
  // Reset on every call; only a type 1 view with a cy lift sets it again, at 374.
  b.yOffset = 0.0f;
  b.sideWarp = sideWarp;
  b.sideWarpLinear = sideWarpLinear;
  b.upperWarp = upperWarp;
  // The lower warp and cy lift are kept only for type 1; other types get 0.
  b.lowerWarp = viewType == 1 ? lowerWarp : 0.0f;
  b.cyLift = viewType == 1 ? cyLift : 0.0f;
  CopyCamera(view, slot, &b.cam);

  // These matrices wrap b.cam in place and are used by the panorama projection at 404.
  Matrix R{3, 1, b.cam.R}, T{3, 1, b.cam.T}, K{3, 3, b.cam.K}, D{8, 1, b.cam.D};
  if (viewType == 1 || viewType == 3 || viewType == 4) {
    // Turns the rotation vector into a 3x3 matrix. The loop then forms translation = rotation × T,
    // row by row, with fused multiply-adds.
    RodriguesArr(b.cam.R, b.rotation, nullptr);
    for (int i = 0; i < 3; ++i) {
      b.translation[i] = b.rotation[3 * i] * b.cam.T[0];
      b.translation[i] = std::fma(b.rotation[3 * i + 1], b.cam.T[1], b.translation[i]);
      b.translation[i] = std::fma(b.rotation[3 * i + 2], b.cam.T[2], b.translation[i]);
    }
    b.focal = UndistFocal(b.width, fovDeg, angleDivisor);
    // Scales the principal point from camera to view width. Example: K[2] 640, frame width 2560
    // (camera 1280) and view width 600 give 300.0001.
    b.cx = b.cam.K[2] / static_cast<float>(view->frameWidth / 2) * static_cast<float>(b.width) +
           0.0001f;
    // cy carries the lift, so the view's centre row moves with it.
    b.cy = (b.cam.K[5] + b.cyLift) / static_cast<float>(view->frameHeight / 2) *
           static_cast<float>(b.height);
    b.cosRoll = std::cos(b.rollRad);
    b.sinNegRoll = std::sin(-b.rollRad);
    if (b.cyLift != 0.0f) UndistLiftOffset(view, slot, &b);
    UndistView_PreparePointIndex(&b);
    return 1;
  }
  // Types 0 and above 4 keep their parameters but have no point index.
  if (viewType != 2) {
    b.pointIndex.reset();
    return 1;
  }
  b.sign = slot == 0 ? 1.0f : -1.0f;
  b.halfWidth = static_cast<float>(b.width) * 0.5f;
  b.halfHeight = static_cast<float>(b.height) * 0.5f;
  b.negT0 = -b.cam.T[0];
  b.negT1 = -b.cam.T[1];
  b.focal2 = PanoramaFocal(b.height, fovDeg);
  memcpy(b.tCopy, b.cam.T, sizeof b.tCopy);
  // When nothing changed and maps exist, the maps are kept. The point index is rebuilt only when
  // it is not current.
  if (unchanged && b.mapX.data != nullptr) {
    if (!UndistView_PointIndexCurrent(&b)) UndistView_PreparePointIndex(&b);
    return 1;
  }
  // Reallocates on a resize or when no maps exist, for example after a clear or a failed
  // allocation.
  if (resized || b.mapX.data == nullptr) {
    Matrix_FreeData(&b.mapX);
    Matrix_FreeData(&b.mapY);
    // On failure, both maps are freed and 1 is still returned. A repeat call with the same values
    // retries here because mapX.data is null.
    if (!Matrix_NewData(&b.mapX, b.width, b.height) || !Matrix_NewData(&b.mapY, b.width, b.height)) {
      AvmLog("UndistView_SetParam: out of memory for the panorama maps\n");
      Matrix_FreeData(&b.mapX);
      Matrix_FreeData(&b.mapY);
      b.pointIndex.reset();
      return 1;
    }
  }
  // Sets the point function and context before the maps are built. The point index follows the
  // maps, and the curved samples are kept after both.
  CameraModel_ProjectPoint(static_cast<int32_t>(b.cam.model), &R, &T, &K, &D, &b.pointFunction,
                           &b.pointContext);
  UndistView_BuildCurvedMaps(view, &b);
  UndistView_PreparePointIndex(&b);
  UndistView_KeepCurvedSamples(&b);
  return 1;
}

void CutView_SetRotation(CutViewBlock* c) {
  // Starts from the 4x4 identity and applies rotations about z, then y, then x.
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Mat4_Rotate(m, c->rz, 0.0f, 0.0f, 1.0f);
  Mat4_Rotate(m, c->ry, 0.0f, 1.0f, 0.0f);
  Mat4_Rotate(m, c->rx, 1.0f, 0.0f, 0.0f);
  // Takes the top-left 3x3 from the row-major 4x4 (row stride 4).
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) c->rotationM[3 * r + k] = m[4 * r + k];
  // Inverts a copy in place, so rotationM keeps the forward matrix.
  memcpy(c->rotationInv, c->rotationM, sizeof c->rotationInv);
  Matrix inv{3, 3, c->rotationInv};
  Matrix_Invert(&inv);
}

void CutView_SetGeometry(CutViewBlock* c) {
  const float h = static_cast<float>(c->height), w = static_cast<float>(c->width);
  float ax = c->rx, ay = c->ry, az = c->rz, h0, depth;
  // Types 1 and 2 use the table projection, and every other type takes the default. Example:
  // height 400 and focal reference 200 give scale 0.8 for type 1 and 1.26 for the default.
  switch (c->cutType) {
    case 1:
      c->tableProjection = 1;
      c->scale = 0.4f * h / c->focalRef;
      c->rowCentre = 0.8f * h;
      c->sign = 1.0f;
      h0 = 200.0f;
      depth = 600.0f;
      c->farLimit = 200000.0f;
      break;
    case 2:
      c->tableProjection = 1;
      c->scale = 0.35f * h / c->focalRef;
      c->rowCentre = 0.95f * h;
      c->sign = -1.0f;
      ax = -ax;
      az = -az;
      h0 = 20.0f;
      depth = 600.0f;
      c->farLimit = 400000.0f;
      break;
    default:
      c->tableProjection = 0;
      c->scale = 0.63f * h / c->focalRef;
      c->rowCentre = 0.45f * h;
      c->sign = 1.0f;
      h0 = 20.0f;
      depth = 2400.0f;
      c->farLimit = 400000.0f;
      break;
  }
  // Camera 3 flips the y angle and sits its column centre at 0.72 of the width. Other cameras flip
  // z, so a type 2 view on them keeps its original z angle.
  if (c->camera == 3) {
    ay = -ay;
    c->colCentre = 0.72f * w;
    c->x0 = -c->cam.T[0] - c->zOffset;
  } else {
    az = -az;
    c->colCentre = 0.28f * w;
    c->x0 = c->zOffset - c->cam.T[0];
  }
  c->y0 = h0 - c->cam.T[1];
  // CutView_SetRotation reads the angle fields, so the signed angles are swapped in for it and the
  // caller's angles are put back after.
  const float rx = c->rx, ry = c->ry, rz = c->rz;
  c->rx = ax;
  c->ry = ay;
  c->rz = az;
  CutView_SetRotation(c);
  c->rx = rx;
  c->ry = ry;
  c->rz = rz;
  // originRotated is rotationM times the origin (-x0, -y0, depth), worked row by row.
  c->origin[0] = -c->x0;
  c->origin[1] = -c->y0;
  c->origin[2] = depth;
  for (int i = 0; i < 3; ++i) {
    float v = c->rotationM[3 * i] * c->origin[0];
    v = std::fma(c->rotationM[3 * i + 1], c->origin[1], v);
    c->originRotated[i] = std::fma(c->rotationM[3 * i + 2], c->origin[2], v);
  }
}

void CutView_SetDepth(CutViewBlock* c) {
  // Type 4 puts the plane 200 beyond the z offset; type 6, the only other caller, puts it 1000
  // before.
  c->depthPlane = c->cutType == 4 ? c->zOffset + 200.0f : c->zOffset - 1000.0f;
}

int CutView_SetViewCode(const ViewParamRecord* record, CutViewBlock* c) {
  static const uint32_t cam3[8] = {1, 2, 3, 4, 5, 11, 13, 15};
  static const uint32_t cam4[8] = {6, 7, 8, 9, 10, 12, 14, 16};
  const int32_t t = c->cutType;
  // Cut types 11 to 18 pick entry t - 11 of the camera's table; any other type gets code 0.
  // Example: type 13 on camera 4 gives code 8.
  const uint32_t code = t < 11 || t > 18 ? 0u : (c->camera == 3 ? cam3[t - 11] : cam4[t - 11]);
  // The eight floats go to the virtual view in this order; its result decides whether Configure
  // accepts the set-up.
  const float f[8] = {c->focalRef, c->aspect, c->rx, c->ry, c->rz, c->xShift, c->yShift, c->zOffset};
  return VirtualView_SetParam(record, &c->virt, code, c->width, c->height, f);
}

namespace {

// One caller float against its range: finite and lo <= |v| <= hi (lo 0 for
// the values that may be 0). Logs and returns false otherwise.
bool CutFloatOk(const char* who, const char* what, float v, float lo, float hi) {
  // The bounds apply to the magnitude, so either sign passes.
  if (std::isfinite(v) && std::fabs(v) >= lo && std::fabs(v) <= hi) return true;
  if (lo > 0.0f)
    AvmLog("%s: %s %g out of range %g..%g (either sign), refused\n", who, what, static_cast<double>(v),
           static_cast<double>(lo), static_cast<double>(hi));
  else
    AvmLog("%s: %s %g out of range %g..%g, refused\n", who, what, static_cast<double>(v), static_cast<double>(-hi),
           static_cast<double>(hi));
  return false;
}

// The && chain stops at the first failing value, so only one line is logged.
bool CutFloatsOk(const char* who, const CutViewParam& p) {
  return CutFloatOk(who, "focal reference", p.focalRef, kCutScaleMin, kCutScaleMax) &&
         CutFloatOk(who, "aspect", p.aspect, kCutScaleMin, kCutScaleMax) &&
         CutFloatOk(who, "x angle", p.rxDeg, 0.0f, kCutAngleLimitDeg) &&
         CutFloatOk(who, "y angle", p.ryDeg, 0.0f, kCutAngleLimitDeg) &&
         CutFloatOk(who, "z angle", p.rzDeg, 0.0f, kCutAngleLimitDeg) &&
         CutFloatOk(who, "z offset", p.zOffset, 0.0f, kCutOffsetLimit) &&
         CutFloatOk(who, "edge term 1", p.extra1, 0.0f, kCutEdgeLimit) &&
         CutFloatOk(who, "edge term 2", p.extra2, 0.0f, kCutEdgeLimit);
}

// Bound of the normal-plane radius the sphere builder meets over the view
// of a set-up block: its columns' edge curve stays within (p + 1) x width of
// the column centre (p = extra1^1.5 at the far edge), its rows within the
// height of the row centre; the shifts add to both.
double CutTableRadiusBound(const CutViewBlock& c) {
  // Example: width 600, extra1 4 (p 8), aspect 1, column centre 432, no shifts, height 400, row
  // centre 320 and scale 0.8. Then dx = 5832, dy = 720, and the bound ≈ 5876.3 / 0.8 ≈ 7345.
  const double w = c.width, h = c.height, extra1 = c.extra1;
  const double p = extra1 > 0.0 ? std::pow(extra1, 1.5) : 0.0;
  const double colCentre = c.colCentre, rowCentre = c.rowCentre, scale = c.scale;
  const double dx = std::fabs(static_cast<double>(c.xShift)) +
                    std::fabs(static_cast<double>(c.aspect)) * ((p + 1.0) * w + std::fabs(colCentre));
  const double dy = std::fabs(static_cast<double>(c.yShift)) + h + std::fabs(rowCentre);
  return std::hypot(dx, dy) / std::fabs(scale);
}

}  // namespace

void CutView_SetParam(UndistOB* view, int32_t camera, int32_t width, int32_t height,
                      int32_t cutType, float focalRef, float xShift, float yShift, float aspect,
                      float rxDeg, float ryDeg, float rzDeg, float zOffset, float extra1,
                      float extra2) {
  // The result is dropped; refusals log under CutView_SetParam.
  CutView_Configure(view, CutViewParam{camera, width, height, cutType, focalRef, xShift, yShift,
                                       aspect, rxDeg, ryDeg, rzDeg, zOffset, extra1, extra2});
}

int CutView_Configure(UndistOB* view, const CutViewParam& p, const char* caller) {
  const char* who = caller != nullptr ? caller : "CutView_SetParam";
  const int32_t index = p.camera == 3 ? 2 : 3;
  // Refused: the size asked for, cut type 0 (no builder, no mapping).
  const auto refuse = [&]() {
    CutViewBlock& b = view->cut[index];
    b.width = p.width;
    b.height = p.height;
    b.cutType = 0;
    return 0;
  };
  if (!CutFloatsOk(who, p)) return refuse();
  // Set up on a copy: the checks below look at derived values.
  CutViewBlock c = view->cut[index];
  c.width = p.width;
  c.height = p.height;
  c.cutType = p.cutType;
  c.focalRef = p.focalRef;
  c.xShift = p.xShift;
  c.yShift = p.yShift;
  c.aspect = p.aspect;
  c.camWidth = view->frameWidth / 2;
  c.camHeight = view->frameHeight / 2;
  // Degrees to radians.
  c.rx = p.rxDeg / 180.0f * kPi;
  c.ry = p.ryDeg / 180.0f * kPi;
  c.rz = p.rzDeg / 180.0f * kPi;
  c.zOffset = p.zOffset;
  c.extra1 = p.extra1;
  c.extra2 = p.extra2;
  // The model and calibration are read at the cut block's index, 2 or 3.
  c.cam.model = view->model[index];
  CopyCamera(view, index, &c.cam);
  const int32_t t = p.cutType;
  if (t >= 1 && t <= 3) {
    CutView_SetGeometry(&c);
    // Non-table types get radius 0, which always passes.
    const double radius = c.tableProjection ? CutTableRadiusBound(c) : 0.0;
    // The negated comparison also refuses a NaN radius.
    if (!(radius <= kCutTableRadiusLimit)) {
      AvmLog("%s: table radius %g of the view's edges out of range 0..%g (shifts %g %g, aspect %g, focal reference "
             "%g, edge term %g), refused\n",
             who, radius, kCutTableRadiusLimit, static_cast<double>(p.xShift), static_cast<double>(p.yShift),
             static_cast<double>(p.aspect), static_cast<double>(p.focalRef), static_cast<double>(p.extra1));
      return refuse();
    }
  } else if (t == 4 || t == 6) {
    CutView_SetDepth(&c);
  } else if (t == 5 || t == 7) {
    CutView_SetRotation(&c);
  } else if (t >= 11) {
    // Uses the view parameters loaded by Undist4Camera_Init.
    if (CutView_SetViewCode(&view->viewParam, &c) == 0) {
      AvmLog("%s: virtual view of cut type %d out of range (height %d, focal reference %g, aspect %g), refused\n", who,
             t, p.height, static_cast<double>(p.focalRef), static_cast<double>(p.aspect));
      return refuse();
    }
  }
  CutView_PreparePointIndex(&c);
  // The whole block is committed at once, after its point index is ready.
  view->cut[index] = c;
  return 1;
}

int UndistView_SetZoominParam(UndistOB* view, int32_t camera, int32_t width, int32_t height, int32_t flip,
                              float angle, float left, float top, float right, float bottom, const char* caller) {
  const int32_t slot = View_CameraSlot(camera);
  ZoomViewBlock& z = view->zoom[slot];
  // The size is stored even when the values are refused below.
  z.width = width;
  z.height = height;
  const NamedFloat floats[] = {
      {"angle", angle}, {"crop left", left}, {"crop top", top}, {"crop right", right}, {"crop bottom", bottom}};
  const char* who = caller != nullptr ? caller : "UndistView_SetZoominParam";
  // Margins that meet (a span of 0) map every point to infinity; margins
  // that cross mirror the view and still put ground inside it.
  const auto spanOk = [who](const char* first, float a, const char* second, float b) {
    // Example: left 0.2 and right 0.3 leave a span of 0.5, so invSpanX is 2 and leftN is 0.4.
    const float span = 1.0f - a - b;
    // Also refuses spans so small that their inverse overflows to infinity.
    if (span > 0.0f && std::isfinite(1.0f / span)) return true;
    AvmLog("%s: crop %s %g + %s %g leaves no picture (they must add up to less than 1), refused\n", who, first,
           static_cast<double>(a), second, static_cast<double>(b));
    return false;
  };
  if (!AllFinite(who, floats) || !spanOk("left", left, "right", right) || !spanOk("top", top, "bottom", bottom)) {
    // No projection: the view maps nothing.
    z.pointFunction = nullptr;
    return 0;
  }
  z.flip = flip != 0 ? 1u : 0u;
  z.angle = angle;
  z.left = left;
  z.top = top;
  z.right = right;
  z.bottom = bottom;
  z.srcWidth = view->frameWidth / 2;
  z.srcHeight = view->frameHeight / 2;
  z.invSpanX = 1.0f / (1.0f - left - right);
  z.invSpanY = 1.0f / (1.0f - top - bottom);
  z.leftN = left * z.invSpanX;
  z.topN = top * z.invSpanY;
  // Scales run over the source's last pixel index, and the centres sit halfway along it.
  z.invSrcW = 1.0f / static_cast<float>(z.srcWidth - 1);
  z.invSrcH = 1.0f / static_cast<float>(z.srcHeight - 1);
  z.srcCx = static_cast<float>(z.srcWidth - 1) * 0.5f;
  z.srcCy = static_cast<float>(z.srcHeight - 1) * 0.5f;
  // std::cos and std::sin take the angle in radians.
  z.cosA = std::cos(angle);
  z.sinA = std::sin(angle);
  // These matrices wrap the view's calibration arrays directly, not a block copy.
  Matrix R{3, 1, view->params.R[slot]}, T{3, 1, view->params.T[slot]};
  Matrix K{3, 3, view->params.K[slot]}, D{8, 1, view->params.D[slot]};
  CameraModel_ProjectPoint(static_cast<int32_t>(view->model[slot]), &R, &T, &K, &D,
                           &z.pointFunction, &z.pointContext);
  z.model = view->model[slot];
  return 1;
}

void UndistView_SetEmpty(UndistOB* view, int32_t camera) {
  // Clears to size 0, so the LUT and mesh calls get an empty view.
  UndistView_Clear(&view->undist[View_CameraSlot(camera)], 0, 0);
}

void CutView_SetEmpty(UndistOB* view, int32_t camera) {
  // Uses the same camera-to-block rule as CutView_Configure.
  CutViewBlock* c = CutBlockOf(view, camera);
  c->width = 0;
  c->height = 0;
  c->cutType = 0;
  c->pointIndex.reset();
}

void ZoomView_SetEmpty(UndistOB* view, int32_t camera) {
  ZoomViewBlock& z = view->zoom[View_CameraSlot(camera)];
  z.width = 0;
  z.height = 0;
  z.pointFunction = nullptr;
}

namespace {

// One pair of floats per 8×8 cell, rounded up. Example: 600×400 gives 75 × 50 × 2 = 7500.
int32_t GridFloats(int32_t w, int32_t h) { return 2 * ((w + 7) / 8) * ((h + 7) / 8); }

}  // namespace

int32_t UndistView_GridFloatCount(const UndistOB* view, int32_t camera) {
  // Reads the size stored by the last set-up or clear, including a refused one.
  const UndistViewBlock& b = view->undist[View_CameraSlot(camera)];
  return GridFloats(b.width, b.height);
}

int32_t CutView_GridFloatCount(const UndistOB* view, int32_t camera) {
  // Indexes the cut blocks by the undistorted slot rule, camera 3 giving block 2.
  const CutViewBlock& c = view->cut[View_CameraSlot(camera)];
  return GridFloats(c.width, c.height);
}
