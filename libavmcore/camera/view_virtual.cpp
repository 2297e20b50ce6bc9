/*
 * Maps display pixels of virtual and side views to pixels of one quadrant of a four-camera frame,
 * and maps world points back to display pixels. Undist4Camera_LoadParam fills a ViewParamRecord
 * from the LUT config and prepares one projection function per camera. VirtualView_SetParam then
 * derives a VirtualViewState from the kCodes row of a view code (1 to 16) and precomputes 81 seed
 * rays. VirtualView_SourceAt and VirtualView_BuildMap follow each display pixel through a
 * per-pixel rotated ray to a plane point, then through the camera's fn to a source pixel.
 * VirtualView_MapPoint inverts that path by seed search and damped iteration. SideView_BuildMap
 * instead casts rays from a side camera's own position to a far plane.
 */
#include "camera/view_virtual.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "camera/lut_config.h"
#include "frame/mat3.h"
#include "frame/numeric_constants.h"
#include "toolkit/transform3d.h"

namespace {

// Copies the top-left 3 x 3 block of a row-major 4 x 4 matrix, which has a row stride of 4.
void Upper3(const float* m4, float* m3) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m3[3 * r + c] = m4[4 * r + c];
}

// One row of view constants per view code. VirtualView_SetParam copies these into the state,
// scaling the origin and slope fields by the focal lengths.
struct CodeRow {
  float k, g;
  float n[3];
  float d;
  float eyeScale, eyeOffset, eyeY, eyeZ;
  int32_t camera;
  float oxf, oyf;  // multiples of fx, fy
  float pitch0, yaw0;
  float pitchSlope, yawSlope;  // multiples of 1/fx, 1/fy
  float A, B;
};

// Row code - 1 belongs to view code 1 to 16. The camera field is 3 or 4 in every row; it is
// one-based, and SetParam subtracts 1.
const CodeRow kCodes[16] = {
    {2.38f, 1.3f, {0.5f, 0.8f, -1.0f}, 1e6f, 1e6f, 0.0f, -100000.0f, 0.0f, 3, 0.7f, 0.8f, 0, 0, -1, 0, 3, 3},
    {1.28f, 1.2f, {0.5f, -0.35f, -0.5f}, 500000.0f, 500000.0f, 200000.0f, 200000.0f, 200000.0f, 3, 0.4f, 1.2f, 0, 0.88f, -1, 1, 8, 7},
    {2.08f, 1.0f, {-0.0f, 0.0f, -1.0f}, 0.0f, 500.0f, 1000.0f, 0.0f, 2500.0f, 3, 0.5f, 1.0f, 0, 0, 0, 0, 0, 0},
    {1.82f, 1.0f, {0.5f, 0.8f, -0.9f}, 500000.0f, 500000.0f, -350000.0f, -20000.0f, 0.0f, 3, 0.0f, 1.0f, 0, 0.88f, -1, 1, 6, 2},
    {0.88f, 1.0f, {1.0f, -0.7f, -1.0f}, 1e6f, 1e6f, 0.0f, 200000.0f, 80000.0f, 3, 0.3f, 0.8f, 0, 0.88f, -1, 1, 8, 15},
    {2.38f, 1.3f, {-0.5f, 0.8f, -1.0f}, 1e6f, 1e6f, 0.0f, -100000.0f, 0.0f, 4, -0.7f, 0.8f, 0, 0, 1, 0, 3, 3},
    {1.28f, 1.2f, {-0.5f, -0.35f, -0.5f}, 500000.0f, 500000.0f, -200000.0f, 200000.0f, 200000.0f, 4, -0.4f, 1.2f, 0, 0.88f, 1, 1, 8, 7},
    {2.08f, 1.0f, {-0.0f, 0.0f, -1.0f}, 0.0f, 500.0f, -1000.0f, 0.0f, 2500.0f, 4, -0.5f, 1.0f, 0, 0, 0, 0, 0, 0},
    {1.82f, 1.1f, {-0.5f, 0.8f, -0.9f}, 500000.0f, 500000.0f, 350000.0f, -20000.0f, 0.0f, 4, 0.0f, 1.0f, 0, 0.88f, 1, 1, 6, 2},
    {0.88f, 1.0f, {-1.0f, -0.7f, -1.0f}, 1e6f, 1e6f, 0.0f, 200000.0f, 80000.0f, 4, -0.3f, 0.8f, 0, 0.88f, 1, 1, 8, 15},
    {1.28f, 1.2f, {0.5f, -0.35f, -0.5f}, 500000.0f, 500000.0f, 50000.0f, 200000.0f, 300000.0f, 3, 0.4f, 1.2f, 0, 0.88f, -1, 1, 8, 7},
    {1.28f, 1.2f, {-0.5f, -0.35f, -0.5f}, 500000.0f, 500000.0f, -50000.0f, 200000.0f, 300000.0f, 4, -0.4f, 1.2f, 0, 0.88f, 1, 1, 8, 7},
    {2.08f, 1.0f, {-0.0f, 0.0f, -1.0f}, 0.0f, 500.0f, 1000.0f, 1000.0f, 2500.0f, 3, 0.5f, 1.0f, 0, 0, 0, 0, 0, 0},
    {2.08f, 1.0f, {-0.0f, 0.0f, -1.0f}, 0.0f, 500.0f, -1000.0f, 1000.0f, 2500.0f, 4, -0.5f, 1.0f, 0, 0, 0, 0, 0, 0},
    {2.38f, 1.95f, {0.5f, 0.8f, -1.0f}, 1e6f, 1e6f, 0.0f, -100000.0f, 0.0f, 3, 0.6f, 0.8f, 0, 0, -1, 0, 1, 9},
    {2.38f, 1.95f, {-0.5f, 0.8f, -1.0f}, 1e6f, 1e6f, 0.0f, -100000.0f, 0.0f, 4, -0.6f, 0.8f, 0, 0, 1, 0, 1, 9},
};

// Full view rotation of internal pixel (u, v): base rotation times the
// code's per-pixel turn.
void PixelRotation(const VirtualViewState* s, float u, float v, float* out) {
  // Pitch grows with the column offset from the origin and yaw with the row offset, both clamped
  // at 0. The clamp keeps p non-negative, so std::pow(p, 2.3) in VirtualView_Rotation stays
  // defined.
  const float pitch = std::fmax(0.0f, s->pitch0 + s->pitchSlope * (u - s->originXf));
  const float yaw = std::fmax(0.0f, s->yaw0 + s->yawSlope * (v - s->originYf));
  float turn[9];
  VirtualView_Rotation(turn, s->viewCode, yaw, pitch, s->angleA, s->angleB);
  Mat3_MulFma(s->rotation, turn, out);
}

// Plane point seen along world direction dw from the eye; false when the
// ray runs parallel to the plane or meets it behind the eye.
bool PlanePoint(const VirtualViewState* s, const float* dw, float* p) {
  // The ray eye + lambda * dw meets the plane n . X = planeD at lambda = (planeD - n . eye) / (n .
  // dw).
  const float nd = s->planeN[0] * dw[0] + s->planeN[1] * dw[1] + s->planeN[2] * dw[2];
  if (nd == 0.0f) return false;
  const float ne = s->planeN[0] * s->eye[0] + s->planeN[1] * s->eye[1] + s->planeN[2] * s->eye[2];
  const float lambda = (s->planeD - ne) / nd;
  if (!(lambda > 0.0f)) return false;  // the plane lies behind the eye
  for (int i = 0; i < 3; ++i) p[i] = std::fma(lambda, dw[i], s->eye[i]);
  return true;
}

// Seed k (row k / 9, column k % 9 of a 9 x 9 grid over the display) of the
// point mapping's search: its internal pixel, its turned ray and the ray's
// length.
void SeedRay(const VirtualViewState* s, int k, float* cu, float* cv, float* dw, float* dn) {
  // Example: k = 40 gives gx = gy = 4, the display centre. The seed's internal pixel uses the same
  // formula as VirtualView_SourceAt with a column of 4 * (width - 1) / 8.
  const int gx = k % 9, gy = k / 9;
  *cu = static_cast<float>(gx) * static_cast<float>(s->width - 1) / 8.0f * static_cast<float>(s->scaleX) +
        s->shiftX + static_cast<float>(s->originX);
  *cv = static_cast<float>(gy) * static_cast<float>(s->height - 1) / 8.0f * static_cast<float>(s->scaleY) +
        s->shiftY + static_cast<float>(s->originY);
  float rot[9];
  PixelRotation(s, *cu, *cv, rot);
  const float d[3] = {*cu / s->fx, *cv / s->fy, 1.0f};
  Mat3_MulVecFma(rot, d, dw);
  *dn = std::sqrt(dw[0] * dw[0] + dw[1] * dw[1] + dw[2] * dw[2]);
}

}  // namespace

int Undist4Camera_LoadParam(ViewParamRecord* rec, const char* path) {
  LutConfigInfo info;
  // A zero from LoadLUTConfig leaves the record partly unfilled and returns 0.
  if (LoadLUTConfig(&info, &rec->params, path, nullptr) == 0) return 0;
  rec->frameWidth = static_cast<int32_t>(info.quadWidth);
  rec->frameHeight = static_cast<int32_t>(info.quadHeight);
  rec->headerWord2 = static_cast<int32_t>(info.carWidth);
  rec->headerWord3 = static_cast<int32_t>(info.carLength);
  // All four cameras get the same lens model from the config; only the lens slot differs per
  // camera.
  for (int k = 0; k < 4; ++k) {
    rec->model[k] = info.model;
    rec->lensSlot[k] = static_cast<int32_t>(info.lensSlot[k]);
  }
  CameraParamSet_SetHeaders(&rec->params, &rec->headers);
  for (int k = 0; k < 4; ++k) {
    // fn is reset first, so a camera that CameraModel_ProjectPoint does not equip stays null.
    // SourceAt, BuildMap and SideView_BuildMap check for that.
    rec->fn[k] = nullptr;
    CameraModel_ProjectPoint(static_cast<int32_t>(rec->model[k]), &rec->headers.R[k], &rec->headers.T[k],
                             &rec->headers.K[k], &rec->headers.D[k], &rec->fn[k], &rec->ctx[k]);
  }
  const float w = static_cast<float>(rec->frameWidth), h = static_cast<float>(rec->frameHeight);
  // The frame is a 2 x 2 mosaic of half-size pictures: camera 0 top left, 1 top right, 2 bottom
  // left, 3 bottom right. This is why the map builders bound sources by half the frame size.
  const float ox[4] = {0.0f, w / 2, 0.0f, w / 2}, oy[4] = {0.0f, 0.0f, h / 2, h / 2};
  memcpy(rec->quadOffsetX, ox, sizeof ox);
  memcpy(rec->quadOffsetY, oy, sizeof oy);
  return 1;
}

// The record holds no allocations, so there is nothing to free.
void Undist4Camera_ReleaseParam() {}

// The rotation starts from identity, and Mat4_Rotate is applied in call order, so the order of
// calls inside each case defines the result. Codes 3 and 8, and codes outside the listed cases,
// return the identity.
void VirtualView_Rotation(float* out, uint32_t code, float q, float p, float A, float B) {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto rx = [&](float deg) { Mat4_Rotate(m, deg * kDegToRad, 1.0f, 0.0f, 0.0f); };
  auto ry = [&](float deg) { Mat4_Rotate(m, deg * kDegToRad, 0.0f, 1.0f, 0.0f); };
  auto rz = [&](float deg) { Mat4_Rotate(m, deg * kDegToRad, 0.0f, 0.0f, 1.0f); };
  const float p23 = std::pow(p, 2.3f);
  switch (code) {
    case 1:
    case 15: rz(-p * A); rx(32.0f); ry(-p * B); break;
    case 6:
    case 16: rz(p * A); rx(32.0f); ry(p * B); break;
    case 4: rz(-p * A); rx(50.0f); rz(5.0f); ry(-p * B); break;
    case 9: rz(p * A); rx(50.0f); rz(-5.0f); ry(p * B); break;
    case 2:
    case 11: rx(q * q * B); rz(A * p23); rx(kQuarterTurnDeg); rz(166.0f); break;
    case 7:
    case 12: rx(q * q * B); rz(-A * p23); rx(kQuarterTurnDeg); rz(194.0f); break;
    case 5: rx(q * q * B); rz(A * p23); rx(kQuarterTurnDeg); rz(kHalfTurnDeg); break;
    case 10: rx(q * q * B); rz(-A * p23); rx(kQuarterTurnDeg); rz(kHalfTurnDeg); break;
    case 13:
    case 14: rx(kHalfTurnDeg); rz(kHalfTurnDeg); break;
    default: break;
  }
  Upper3(m, out);
}

// f[2] to f[4] go to Mat4_Rotate without the degree conversion used elsewhere, so they are taken
// in radians.
int VirtualView_SetParam(const ViewParamRecord* record, VirtualViewState* state, uint32_t code,
                         int32_t width, int32_t height, const float* f) {
  // Worked out on a copy: refused values leave the state as it was.
  VirtualViewState n = *state;
  VirtualViewState* s = &n;
  s->record = record;
  s->viewCode = code;
  s->width = width;
  s->height = height;
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Mat4_Rotate(m, f[4], 0.0f, 0.0f, 1.0f);
  Mat4_Rotate(m, f[3], 0.0f, 1.0f, 0.0f);
  Mat4_Rotate(m, f[2], 1.0f, 0.0f, 0.0f);
  Upper3(m, s->rotation);
  s->shiftX = f[5];
  s->shiftY = f[6];
  s->scaleX = 1;
  s->scaleY = 1;
  // Any other code keeps only the base rotation and shift and leaves seeded at 0. SourceAt,
  // BuildMap and MapPoint then reject the state by its code.
  if (code >= 1 && code <= 16) {
    const CodeRow& row = kCodes[code - 1];
    const float H = static_cast<float>(height);
    const float e = f[7] / 100000.0f;
    // Example: H = 720, f[0] = 1 and k = 2.38 give fy of about 302.5; with f[1] = 1 and g = 1.3,
    // fx is about 393.3.
    s->fy = H / (f[0] * row.k);
    s->fx = f[1] * s->fy * row.g;
    memcpy(s->planeN, row.n, sizeof s->planeN);
    s->planeD = row.d;
    // Only the eye's x depends on the caller, through f[7] / 100000. The other two eye coordinates
    // come straight from the row.
    s->eye[0] = row.eyeScale * e + row.eyeOffset;
    s->eye[1] = row.eyeY;
    s->eye[2] = row.eyeZ;
    s->cameraIndex = row.camera - 1;
    s->originXf = row.oxf * s->fx;
    s->originYf = row.oyf * s->fy;
    s->pitch0 = row.pitch0;
    s->yaw0 = row.yaw0;
    // The row's slopes are per focal length; dividing by fx or fy gives degrees per internal
    // pixel.
    s->pitchSlope = row.pitchSlope / s->fx;
    s->yawSlope = row.yawSlope / s->fy;
    s->angleA = row.A;
    s->angleB = row.B;
    // The origin is made an integer (less the width for camera 3, less the
    // height): values that are no numbers, or whose integer leaves int32, are
    // refused before the conversion.
    const double ox = std::trunc(static_cast<double>(s->originXf)) - (row.camera == 3 ? width : 0);
    const double oy = std::trunc(static_cast<double>(s->originYf)) - height;
    const bool finite = std::isfinite(s->fx) && std::isfinite(s->fy) && s->fx != 0.0f && s->fy != 0.0f &&
                        std::isfinite(s->pitchSlope) && std::isfinite(s->yawSlope) && std::isfinite(s->eye[0]);
    if (!finite || !(ox >= INT32_MIN && ox <= INT32_MAX) || !(oy >= INT32_MIN && oy <= INT32_MAX)) return 0;
    s->originX = static_cast<int32_t>(ox);
    s->originY = static_cast<int32_t>(oy);
    // The seeds are computed after originX and originY are final, because each seed's u and v
    // include them.
    for (int k = 0; k < 81; ++k) SeedRay(s, k, &s->seedU[k], &s->seedV[k], s->seedDir[k], &s->seedNorm[k]);
    s->seeded = 1;
  } else {
    s->seeded = 0;
  }
  *state = n;
  return 1;
}

bool VirtualView_SourceAt(const VirtualViewState* s, int32_t c, int32_t r, float* sx, float* sy) {
  *sx = 0.0f;
  *sy = 0.0f;
  const ViewParamRecord* rec = s->record;
  if (rec == nullptr || s->viewCode < 1 || s->viewCode > 16) return false;
  const int32_t cam = s->cameraIndex;
  const ProjectPointFn fn = rec->fn[cam];
  if (fn == nullptr) return false;
  // Bounds use the quadrant size, half the frame, to match the mosaic layout set in LoadParam.
  const float camW = static_cast<float>(rec->frameWidth / 2), camH = static_cast<float>(rec->frameHeight / 2);
  const float u = static_cast<float>(c * s->scaleX) + s->shiftX + static_cast<float>(s->originX);
  const float v = static_cast<float>(r * s->scaleY) + s->shiftY + static_cast<float>(s->originY);
  float rot[9];
  PixelRotation(s, u, v, rot);
  const float d[3] = {(u + 1.1920929e-07f) / s->fx, (v + 1.1920929e-07f) / s->fy, 1.0f};
  float dw[3], p[3];
  Mat3_MulVecFma(rot, d, dw);
  // When the ray misses the plane, sx and sy stay 0 and fail the bounds test below.
  if (PlanePoint(s, dw, p))
    fn(static_cast<int32_t>(rec->model[cam]), &rec->ctx[cam], sx, sy, rec->lensSlot[cam], p[0], p[1], p[2]);
  if (!(*sx >= 1.0f && *sx <= camW - 2.0f && *sy >= 1.0f && *sy <= camH - 2.0f)) {
    *sx = *sy = 0.0f;
    return false;
  }
  return true;
}

void VirtualView_BuildMap(const VirtualViewState* s, int32_t step, Matrix* mx, Matrix* my) {
  const ViewParamRecord* rec = s->record;
  // A step below 1 is rejected because the index would never advance to the last row.
  if (rec == nullptr || s->viewCode < 1 || s->viewCode > 16 || step < 1) return;
  if (rec->fn[s->cameraIndex] == nullptr) return;
  const int32_t W = mx->cols, H = mx->rows;
  for (int32_t i = 0;; i += step) {
    const int32_t r = i < H - 1 ? i : H - 1;
    for (int32_t j = 0;; j += step) {
      const int32_t c = j < W - 1 ? j : W - 1;
      float sx, sy;
      // The return value is ignored: a dropped source is still written, as (0, 0).
      VirtualView_SourceAt(s, c, r, &sx, &sy);
      const long k = static_cast<long>(r) * W + c;
      mx->data[k] = sx;
      my->data[k] = sy;
      if (c == W - 1) break;
    }
    if (r == H - 1) break;
  }
}

int VirtualView_MapPoint(const VirtualViewState* s, float x, float y, float z, float* outX, float* outY) {
  *outX = -2.0f;
  *outY = -2.0f;
  const ViewParamRecord* rec = s->record;
  if (rec == nullptr || s->viewCode < 1 || s->viewCode > 16) return 0;
  // The plane point on the real camera's ray through the world point shows
  // the world point's colour.
  const float* T = rec->params.T[s->cameraIndex];
  // The code takes the real camera's centre as -T and casts a ray from it through the world point
  // onto the view plane.
  const float c[3] = {-T[0], -T[1], -T[2]};
  const float ray[3] = {x - c[0], y - c[1], z - c[2]};
  const float nd = s->planeN[0] * ray[0] + s->planeN[1] * ray[1] + s->planeN[2] * ray[2];
  if (nd == 0.0f) return 0;
  const float nc = s->planeN[0] * c[0] + s->planeN[1] * c[1] + s->planeN[2] * c[2];
  const float lambda = (s->planeD - nc) / nd;
  if (!(lambda > 0.0f)) return 0;
  float w[3];
  for (int i = 0; i < 3; ++i) w[i] = std::fma(lambda, ray[i], c[i]) - s->eye[i];
  // Pixel whose turned ray from the eye meets that plane point. The turn
  // depends on the pixel, so start from the display pixel whose ray points
  // closest to it and refine.
  const float wn = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  // -2 is below any cosine, so the first seed with a finite cosine always replaces the start.
  float u = 0.0f, v = 0.0f, best = -2.0f;
  for (int k = 0; k < 81; ++k) {
    float cu, cv, dw[3], dn;
    if (s->seeded) {
      cu = s->seedU[k];
      cv = s->seedV[k];
      dw[0] = s->seedDir[k][0];
      dw[1] = s->seedDir[k][1];
      dw[2] = s->seedDir[k][2];
      dn = s->seedNorm[k];
    } else {
      SeedRay(s, k, &cu, &cv, dw, &dn);
    }
    const float cosine = (dw[0] * w[0] + dw[1] * w[1] + dw[2] * w[2]) / (dn * wn);
    if (cosine > best) {
      best = cosine;
      u = cu;
      v = cv;
    }
  }
  bool ok = false;
  // Each step rotates w into the camera frame of the current guess, using the transpose of its
  // rotation, and projects it to a pixel. The guess moves halfway towards that pixel until the
  // squared move drops below 0.2, for at most 50 steps. If the limit is reached, the last halfway
  // point is returned with 1.
  for (int it = 0; it < 50; ++it) {
    float rot[9], dc[3];
    PixelRotation(s, u, v, rot);
    Mat3_MulTransposedVecFma(rot, w, dc);
    // A direction at or behind the image plane stops the search. On the first step this leaves ok
    // false, and the function returns 0.
    if (!(dc[2] > 0.0f)) break;
    const float nu = s->fx * dc[0] / dc[2], nv = s->fy * dc[1] / dc[2];
    const float move = (nu - u) * (nu - u) + (nv - v) * (nv - v);
    ok = true;
    if (move < 0.2f) {
      u = nu;
      v = nv;
      break;
    }
    u = (u + nu) * 0.5f;
    v = (v + nv) * 0.5f;
  }
  if (!ok || !std::isfinite(u) || !std::isfinite(v)) return 0;
  *outX = ((u - static_cast<float>(s->originX)) - s->shiftX) / static_cast<float>(s->scaleX);
  *outY = ((v - static_cast<float>(s->originY)) - s->shiftY) / static_cast<float>(s->scaleY);
  return 1;
}

void SideView_BuildMap(const ViewParamRecord* rec, int32_t side, int32_t width, int32_t height,
                       const float* rotation, int32_t step, Matrix* mx, Matrix* my, const float* f) {
  if (rec == nullptr || step < 1 || width < 2 || height < 2 || side < 1 || side > 4) return;
  // Sides 1 and 3 use camera index 2, and sides 2 and 4 use camera index 3.
  const int32_t cam = (side == 1 || side == 3) ? 2 : 3;
  const ProjectPointFn fn = rec->fn[cam];
  if (fn == nullptr) return;
  const float* T = rec->params.T[cam];
  const float camW = static_cast<float>(rec->frameWidth / 2), camH = static_cast<float>(rec->frameHeight / 2);
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float scale = f[0] * H * (side <= 2 ? 0.42f : 0.82f);
  const float expo = side <= 2 ? 2.3f : 1.3f;
  for (int32_t i = 0;; i += step) {
    const int32_t r = i < height - 1 ? i : height - 1;
    const float rowFrac = static_cast<float>(r) / (H - 1.0f);
    // Example for sides 1 and 2: the top row has t = 1 and gets the full pitch f[4], while the
    // bottom row has t = 0 and gets none. Sides 3 and 4 reverse this.
    const float t = side <= 2 ? 1.0f - rowFrac : rowFrac;
    for (int32_t j = 0;; j += step) {
      const int32_t c = j < width - 1 ? j : width - 1;
      const float colFrac = static_cast<float>(c) / (W - 1.0f);
      float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      Mat4_Rotate(m, f[4] * std::pow(t, expo) * kDegToRad, 1.0f, 0.0f, 0.0f);
      Mat4_Rotate(m, kQuarterTurnDeg * kDegToRad, 0.0f, 0.0f, 1.0f);
      // The yaw factor runs from 0.5 at the top and left edges to 1.1 at the bottom-right corner,
      // because colFrac * rowFrac lies in [0, 1].
      Mat4_Rotate(m, ((colFrac * rowFrac) * 0.6f + 0.5f) * f[5] * kDegToRad, 0.0f, 1.0f, 0.0f);
      float turn[9], full[9];
      Upper3(m, turn);
      Mat3_MulFma(rotation, turn, full);
      // Pinhole ray from the centre plus shift, with only x stretched by the aspect f[1].
      const float d[3] = {((static_cast<float>(c) - W * 0.5f) + f[2]) * f[1] / scale,
                          ((static_cast<float>(r) - H * 0.5f) + f[3]) / scale, 1.0f};
      // Turned in the camera's own frame, then into the world.
      float dc[3], dw[3];
      Mat3_MulVecFma(full, d, dc);
      // R's transpose takes the ray from the camera frame to the world frame.
      Mat3_MulTransposedVecFma(rec->ctx[cam].R, dc, dw);
      // The plane at depth 1e6 in front of the camera: far enough that the
      // view is a pure turn of the camera's own picture.
      const float depth = 1e6f / std::fmax(std::fabs(dc[2]), 1e-6f);
      float sx = 0.0f, sy = 0.0f;
      fn(static_cast<int32_t>(rec->model[cam]), &rec->ctx[cam], &sx, &sy, rec->lensSlot[cam],
         -T[0] + depth * dw[0], -T[1] + depth * dw[1], -T[2] + depth * dw[2]);
      // Sources outside the quadrant's one-pixel border are stored as (0, 0).
      if (!(sx >= 1.0f && sx <= camW - 2.0f && sy >= 1.0f && sy <= camH - 2.0f)) sx = sy = 0.0f;
      const long k = static_cast<long>(r) * width + c;
      mx->data[k] = sx;
      my->data[k] = sy;
      if (c == width - 1) break;
    }
    if (r == height - 1) break;
  }
}
