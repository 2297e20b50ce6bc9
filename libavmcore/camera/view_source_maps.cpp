#include "camera/view_source_maps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "camera/grid_lut_file.h"
#include "camera/rotation.h"
#include "camera/view_map_repair.h"
#include "camera/view_point_index.h"
#include "camera/view_point_mapping.h"
#include "camera/view_virtual.h"
#include "frame/global_variables.h"
#include "frame/user_lens_table.h"
#include "frame/geometry_utils.h"
#include "frame/numeric_constants.h"

namespace {

// Map pair of one build: owned (freed here unless released to the caller)
// or borrowed from per-thread buffers kept between builds, for builds whose
// maps never leave the call (no fresh pages to fault in every time).
struct MapPair {
  Matrix x{0, 0, nullptr}, y{0, 0, nullptr};
  std::unique_ptr<float[]> xData, yData;  // null for borrowed maps
  // fill: start every element at -2 (builders that write every element
  // skip it).
  bool Alloc(int32_t w, int32_t h, bool fill = true, bool keep = false) {
    if (w < 1 || h < 1) return false;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (keep) {
      thread_local std::vector<float> keptX, keptY;
      if (keptX.size() < n) {
        keptX.resize(n);
        keptY.resize(n);
      }
      x = Matrix{w, h, keptX.data()};
      y = Matrix{w, h, keptY.data()};
    } else {
      xData.reset(new (std::nothrow) float[n]);
      yData.reset(new (std::nothrow) float[n]);
      if (xData == nullptr || yData == nullptr) return false;
      x = Matrix{w, h, xData.get()};
      y = Matrix{w, h, yData.get()};
    }
    if (fill)
      for (size_t i = 0; i < n; ++i) x.data[i] = y.data[i] = -2.0f;
    return true;
  }
  // Takes over maps allocated for the caller by a builder.
  void Adopt(const Matrix& mx, const Matrix& my) {
    xData.reset(mx.data);
    yData.reset(my.data);
    x = mx;
    y = my;
  }
  // Hands owned maps to the caller (delete[] the data).
  void Release(Matrix* ox, Matrix* oy) {
    *ox = x;
    *oy = y;
    xData.release();
    yData.release();
    x.data = y.data = nullptr;
  }
};

// Grid positions 0, step, 2 step, ... and the last index.
template <typename F>
void ForGrid(int32_t n, int32_t step, F f) {
  if (n < 1) return;
  for (int32_t i = 0;; i += step) {
    const int32_t p = i < n - 1 ? i : n - 1;
    f(p);
    if (p == n - 1) break;
  }
}

void Put(Matrix* mx, Matrix* my, int32_t c, int32_t r, float x, float y) {
  const long i = static_cast<long>(r) * mx->cols + c;
  mx->data[i] = x;
  my->data[i] = y;
}

// Keep the grid samples a builder has just written into the maps (before
// their repair) for the block's index, when the maps are the block's own
// (its size, its camera picture) and its index is still to be built.
// Unkept samples are written as `hole`.
void KeepUndistSamples(const UndistViewBlock* b, int32_t camW, int32_t camH, const Matrix* mx, const Matrix* my);
void KeepCutSamples(const CutViewBlock* c, int32_t camW, int32_t camH, int32_t step, const Matrix* mx,
                    const Matrix* my, float hole);

float Pow15(float v) { return v > 0.0f ? std::pow(v, 1.5f) : 0.0f; }

float SuperEllipse(float a, float b, float c) {
  return std::pow((std::pow(b, 8.0f) + std::pow(a, 8.0f)) * std::pow(c, 4.0f), 0.125f);
}

// Source point of display pixel (c, r) of an undistorted view of types 1, 3
// and 4: the pixel's view ray, shaped by the type, to the camera picture.
// Returns whether the builders keep it (1 <= x <= camW - 1, likewise y).
template <typename Shape>
bool UndistSource(const UndistViewBlock* b, int32_t camW, int32_t camH, int32_t c, int32_t r, Shape shape,
                  float* sx, float* sy) {
  float K[9];
  memcpy(K, b->cam.K, sizeof K);
  K[5] += b->cyLift;
  float D[8];
  memcpy(D, b->cam.D, sizeof D);
  Matrix Km{3, 3, K}, Dm{8, 1, D};
  const float sn = std::sin(b->rollRad), cs = std::cos(b->rollRad);
  const int32_t W = b->width;
  const int32_t cc = b->flip ? W - 1 - c : c;
  const float dx = (static_cast<float>(cc) - b->cx) + b->xShift;
  const float dy = ((static_cast<float>(r) - b->cy) + b->yShift) * b->heightWidthRatio;
  const float u = cs * dx - sn * dy;
  const float v = cs * dy + sn * dx;
  float cu, cv;
  View_DirectionSplit(u, v, &cu, &cv);
  const float theta = std::atan(std::sqrt(u * u + v * v) / b->focal) / b->invAngleDivisor;
  float ts, dirX, dirY;
  shape(r, theta, cu, cv, &ts, &dirX, &dirY);
  *sx = -2.0f;
  *sy = -2.0f;
  CameraModel_UndistPointToImage(static_cast<int32_t>(b->cam.model), &Km, &Dm, sx, sy, b->cam.lensSlot, ts, dirX,
                                 dirY);
  return *sx >= 1.0f && *sx <= static_cast<float>(camW - 1) && *sy >= 1.0f && *sy <= static_cast<float>(camH - 1);
}

// Common walk of the undistorted builders over the grid, then the repair.
template <typename Shape>
void BuildUndist(const UndistViewBlock* b, int32_t camW, int32_t camH, Matrix* mx, Matrix* my, Shape shape) {
  ForGrid(b->height, 8, [&](int32_t r) {
    ForGrid(b->width, 8, [&](int32_t c) {
      float sx, sy;
      if (UndistSource(b, camW, camH, c, r, shape, &sx, &sy))
        Put(mx, my, c, r, sx, sy);
      else
        Put(mx, my, c, r, -2.0f, -2.0f);
    });
  });
  KeepUndistSamples(b, camW, camH, mx, my);
  ViewMap_Repair8(mx, my);
}

bool KeepInside(float x, float y, int32_t camW, int32_t camH) {
  return x >= 1.0f && x <= static_cast<float>(camW - 2) && y >= 1.0f && y <= static_cast<float>(camH - 2);
}

void ProjectorOf(const ViewCameraRecord& cam, ProjectPointFn* fn, ProjectionContext* ctx) {
  Matrix R{3, 1, const_cast<float*>(cam.R)}, T{3, 1, const_cast<float*>(cam.T)};
  Matrix K{3, 3, const_cast<float*>(cam.K)}, D{8, 1, const_cast<float*>(cam.D)};
  *fn = nullptr;
  CameraModel_ProjectPoint(static_cast<int32_t>(cam.model), &R, &T, &K, &D, fn, ctx);
}

bool HoleFillOn() { return gv().CutIfFill != 0; }

// Shaping of the three undistorted types: the view angle and direction of
// a pixel to the angle and direction handed to the lens model.
struct Type1Shape {
  const UndistViewBlock* b;
  void operator()(int32_t, float theta, float cu, float cv, float* ts, float* dirX, float* dirY) const {
    const float a = cu * theta, bb = cv * theta;
    const float e = SuperEllipse(a, bb, bb);
    const float q = a * a * e;
    const float s = std::fmax(0.0f, 0.1f - bb);
    const float p = b->sideWarp < 0.0f ? std::pow(s, 2.5f) : s * s;
    const float w = bb >= 0.0f ? b->lowerWarp * q * 0.1f : b->upperWarp * q * 0.12f;
    *ts = theta;
    *dirX = (b->sideWarp * p * 0.15f + 1.0f) * (b->sideWarpLinear * s * 0.1f + 1.0f) * cu;
    *dirY = (1.0f - w) * cv;
  }
};

struct Type3Shape {
  const UndistViewBlock* b;
  void operator()(int32_t r, float theta, float cu, float cv, float* ts, float* dirX, float* dirY) const {
    const float H = static_cast<float>(b->height);
    const float qv = -(static_cast<float>(r) - 0.45f * H) / (1.25f * H);
    *ts = qv >= 0.0f ? (1.0f - qv * qv * 0.14f) * theta : theta;
    const float bb = cv * theta;
    float s = (0.1f - bb) * 0.5f, lin;
    if (s >= 0.0f) {
      lin = s * 0.1f;
    } else {
      s = 0.0f;
      lin = 0.0f;
    }
    const float p = std::pow(s, 2.5f);
    *dirX = (b->sideWarpLinear * p * 0.15f + 1.0f) * (b->sideWarp * lin + 1.0f) * cu;
    const float a = theta * *dirX;
    const float e = SuperEllipse(a, bb, a);
    *dirY = bb < 0.0f ? cv * (1.0f - b->upperWarp * bb * bb * e * 0.12f) : cv;
  }
};

struct Type4Shape {
  const UndistViewBlock* b;
  void operator()(int32_t, float theta, float cu, float cv, float* ts, float* dirX, float* dirY) const {
    const float g = cv * theta <= -0.1f ? 1.0f : ((1.0f - cv * theta) / 1.1f) * 0.3f + 0.7f;
    *ts = std::pow(theta, g);
    const float a = cu * *ts, bb = cv * *ts;
    const float e = SuperEllipse(a, bb, bb);
    const float h = bb - 0.1f <= 0.0f ? (bb - 0.1f) * (bb - 0.1f) * 0.15f : 0.0f;
    const float w = bb >= 0.0f ? b->lowerWarp * a * a * 0.1f : b->upperWarp * e * a * a * 0.12f;
    *dirX = cu * (b->sideWarp * h + 1.0f);
    *dirY = cv * (1.0f - w);
  }
};

}  // namespace

void UndistView_BuildMapsType1(const UndistViewBlock* b, int32_t camW, int32_t camH, Matrix* mx,
                               Matrix* my) {
  BuildUndist(b, camW, camH, mx, my, Type1Shape{b});
}

void UndistView_BuildMapsType3(const UndistViewBlock* b, int32_t camW, int32_t camH, Matrix* mx,
                               Matrix* my) {
  BuildUndist(b, camW, camH, mx, my, Type3Shape{b});
}

void UndistView_BuildMapsType4(const UndistViewBlock* b, int32_t camW, int32_t camH, Matrix* mx,
                               Matrix* my) {
  BuildUndist(b, camW, camH, mx, my, Type4Shape{b});
}

bool UndistView_GridSource(const UndistViewBlock* b, int32_t c, int32_t r, float* sx, float* sy) {
  const int32_t camW = b->camWidth, camH = b->camHeight;
  switch (b->viewType) {
    case 1:
      return UndistSource(b, camW, camH, c, r, Type1Shape{b}, sx, sy);
    case 3:
      return UndistSource(b, camW, camH, c, r, Type3Shape{b}, sx, sy);
    case 4:
      return UndistSource(b, camW, camH, c, r, Type4Shape{b}, sx, sy);
    case 2:
      if (b->pointFunction == nullptr || b->height < 2) return false;
      UndistView_CurvedRay(b, b->flip ? b->width - 1 - c : c, r, b->firstRow, sx, sy);
      return *sx >= 1.0f && *sx <= static_cast<float>(camW - 2) && *sy >= 1.0f &&
             *sy <= static_cast<float>(camH - 2);
    default:
      return false;
  }
}

void UndistView_CurvedRay(const UndistViewBlock* b, int32_t cc, int32_t r, int32_t r0, float* sx, float* sy) {
  const float Hm1 = static_cast<float>(b->height - 1);
  const float k = 1.0f - static_cast<float>(r + r0) / Hm1;
  const float t = k * k;
  const float ty = ((b->yShift + b->heightWidthRatio * (static_cast<float>(r) - b->halfHeight) + 0.0001f) /
                    b->focal2) * b->sign;
  const float tx = ((static_cast<float>(cc) - b->halfWidth) + b->xShift + 0.0001f) / b->focal2;
  const float rvec[3] = {(0.25f * t + 0.25f) * kPi * b->sign, b->rollRad * b->sign, 0.0f};
  float Q[9];
  RodriguesArr(rvec, Q, nullptr);
  const float* T = b->cam.T;
  float cT[3];
  for (int i = 0; i < 3; ++i) cT[i] = std::fma(Q[3 * i + 2], T[2], std::fma(Q[3 * i + 1], T[1], Q[3 * i] * T[0]));
  const float phi = std::atan(std::sqrt(tx * tx + ty * ty));
  const float rho = std::tan(phi / b->invAngleDivisor);
  float cu, cv;
  View_DirectionSplit(tx, ty, &cu, &cv);
  const float d[3] = {rho * cu, rho * cv / (t + 1.0f), 1.0f};
  float qd[3];
  for (int i = 0; i < 3; ++i) qd[i] = std::fma(Q[3 * i + 2], d[2], std::fma(Q[3 * i + 1], d[1], Q[3 * i] * d[0]));
  const float lambda = std::fabs((b->sign * -800000.0f + cT[1]) / qd[1]);
  *sx = -2.0f;
  *sy = -2.0f;
  b->pointFunction(static_cast<int32_t>(b->cam.model), &b->pointContext, sx, sy, b->cam.lensSlot,
                   lambda * qd[0] - cT[0], lambda * qd[1] - cT[1], lambda * qd[2] - cT[2]);
}

void UndistView_BuildCurvedMaps(const UndistOB* view, UndistViewBlock* b) {
  Matrix* mx = &b->mapX;
  Matrix* my = &b->mapY;
  const int32_t W = b->width, H = b->height;
  const int32_t camW = view->frameWidth / 2, camH = view->frameHeight / 2;
  const long n = static_cast<long>(W) * H;
  for (long i = 0; i < n; ++i) mx->data[i] = my->data[i] = -2.0f;
  if (H < 2 || b->pointFunction == nullptr) return;

  auto ray = [&](int32_t cc, int32_t r, int32_t r0, float* sx, float* sy) {
    UndistView_CurvedRay(b, cc, r, r0, sx, sy);
  };

  const int32_t c0 = b->flip ? (W - 1) - W / 2 : W / 2;
  int32_t r0 = H;
  for (int32_t r = 0; r < H; ++r) {
    float sx, sy;
    ray(c0, r, 0, &sx, &sy);
    if (sx > 4.0f && sx < static_cast<float>(camW - 2) && sy > 4.0f && sy < static_cast<float>(camH - 2)) {
      r0 = r;
      break;
    }
  }
  b->yShift += static_cast<float>(r0) * b->heightWidthRatio;
  b->firstRow = r0;
  ForGrid(H, 8, [&](int32_t r) {
    ForGrid(W, 8, [&](int32_t c) {
      const int32_t cc = b->flip ? W - 1 - c : c;
      float sx, sy;
      ray(cc, r, r0, &sx, &sy);
      if (KeepInside(sx, sy, camW, camH))
        Put(mx, my, c, r, sx, sy);
      else
        Put(mx, my, c, r, -2.0f, -2.0f);
    });
  });
  ViewMap_Repair8(mx, my);
}

namespace {

// Column position X and row shift of the sphere and wall builders.
void EdgeColumn(const CutViewBlock* c, int32_t col, float* X, float* rowShift) {
  const int32_t W = c->width;
  const float Wm1 = static_cast<float>(W - 1);
  if (c->camera == 3) {
    const float cp = static_cast<float>(W - 1 - col);
    const float p1 = Pow15(c->extra1 * cp / Wm1), p2 = Pow15(c->extra2 * cp / Wm1);
    *X = (static_cast<float>(W) - cp * (p1 + 1.0f)) - 1.0f;
    *rowShift = static_cast<float>(col) - ((static_cast<float>(W) - cp * (p2 + 1.0f)) - 1.0f);
  } else {
    const float cf = static_cast<float>(col);
    const float p1 = Pow15(c->extra1 * cf / Wm1), p2 = Pow15(c->extra2 * cf / Wm1);
    *X = (p1 + 1.0f) * cf;
    *rowShift = (p2 + 1.0f) * cf - cf;
  }
}

}  // namespace

namespace {

// Source point of pixel (col, r) of a sphere cut view (types 1 to 3): the
// virtual camera's ray meets the sphere, the camera sees that point.
// Returns whether the builder keeps it (a ray past the lens table's end is
// skipped, staying a hole). table: the user lens table the view projects
// through (null: none loaded), one for a whole build.
bool SphereSource(const CutViewBlock* c, const UserLensTable* table, ProjectPointFn fn, const ProjectionContext& ctx,
                  int32_t camW, int32_t camH, int32_t col, int32_t r, float* sx, float* sy) {
  const float Rs = c->farLimit;
  const float o[3] = {c->x0 + c->originRotated[0], c->y0 + c->originRotated[1], c->originRotated[2] - Rs};
  const float oo = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
  float X, rowShift;
  EdgeColumn(c, col, &X, &rowShift);
  const float nx = (c->xShift + c->aspect * (X - c->colCentre)) / c->scale;
  const float ny = ((static_cast<float>(r) - c->rowCentre) + c->yShift) / c->scale * c->sign;
  float d[3] = {nx, ny, 1.0f};
  if (c->tableProjection) {
    const float rho = std::sqrt(nx * nx + ny * ny);
    const int32_t index = static_cast<int32_t>(rho * 1000.0f + 0.5f);
    if (table == nullptr || (table->unitSize > 0.0f && rho > table->unitSize) || index < 0 ||
        index >= table->angleCount)
      return false;
    const float alpha = table->angleTable[index];
    const float tau = std::tan(alpha);
    float cu, cv;
    View_DirectionSplit(nx, ny, &cu, &cv);
    if (alpha <= 1.570795f) {
      d[0] = tau * cu;
      d[1] = tau * cv;
    } else {
      // Behind the camera plane a zero component counts as negative.
      if (nx == 0.0f) cu = -std::fabs(cu);
      if (ny == 0.0f) cv = -std::fabs(cv);
      d[0] = -tau * cu;
      d[1] = -tau * cv;
      d[2] = -1.0f;
    }
  }
  float e[3];
  for (int i = 0; i < 3; ++i)
    e[i] = std::fma(c->rotationM[3 * i + 2], d[2], std::fma(c->rotationM[3 * i + 1], d[1], c->rotationM[3 * i] * d[0]));
  const float qa = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  const float qb = -2.0f * (o[0] * e[0] + o[1] * e[1] + o[2] * e[2]);
  const float qc = oo - Rs * Rs;
  float r1 = 0.0f, r2 = 0.0f;
  const float lambda = SolveQuadratic(&r1, &r2, qa, qb, qc) > 0 ? r1 : 0.0f;
  *sx = -2.0f;
  *sy = -2.0f;
  fn(static_cast<int32_t>(c->cam.model), &ctx, sx, sy, c->cam.lensSlot, e[0] * lambda - c->originRotated[0],
     e[1] * lambda - c->originRotated[1], e[2] * lambda - c->originRotated[2] - 0.3f * rowShift);
  return KeepInside(*sx, *sy, camW, camH);
}

}  // namespace

void CutView_BuildMapsSphere(const UndistOB* view, CutViewBlock* c, Matrix* mx, Matrix* my) {
  const UserLensTable* table = c->tableProjection ? UserLensTable_Loaded() : nullptr;
  ProjectPointFn fn;
  ProjectionContext ctx;
  ProjectorOf(c->cam, &fn, &ctx);
  if (fn == nullptr) return;
  const int32_t camW = view->frameWidth / 2, camH = view->frameHeight / 2;
  ForGrid(c->width, 8, [&](int32_t col) {
    ForGrid(c->height, 8, [&](int32_t r) {
      float sx, sy;
      if (SphereSource(c, table, fn, ctx, camW, camH, col, r, &sx, &sy))
        Put(mx, my, col, r, sx, sy);
      else
        Put(mx, my, col, r, -2.0f, -2.0f);
    });
  });
  KeepCutSamples(c, camW, camH, 8, mx, my, -2.0f);
  ViewMap_Repair8(mx, my);
}

bool CutView_GridSource(const CutViewBlock* c, int32_t col, int32_t r, float* sx, float* sy) {
  return CutView_GridSourceOver(c, c->tableProjection ? UserLensTable_Loaded() : nullptr, col, r, sx, sy);
}

bool CutView_GridSourceOver(const CutViewBlock* c, const UserLensTable* table, int32_t col, int32_t r, float* sx,
                            float* sy) {
  if (c->cutType < 1 || c->cutType > 3) return false;
  ProjectPointFn fn;
  ProjectionContext ctx;
  ProjectorOf(c->cam, &fn, &ctx);
  if (fn == nullptr) return false;
  return SphereSource(c, table, fn, ctx, c->camWidth, c->camHeight, col, r, sx, sy);
}

namespace {

// Values of a block its grid samples depend on: the block's set-up values
// (a run of 4-byte fields before its camera record, which only a set-up
// copies in) and those derived from them, the camera picture's size and,
// for a cut view reading the lens table, the table as loaded. An index built
// from other values is stale.
struct KeyRegion {
  const unsigned char* data;
  size_t size;
  float derived[6];
};
// The regions' sizes as constants: every mapping call compares its block's
// key, and a comparison of a size known when compiling is a few loads where
// one of any size is a call. (The blocks have no virtual base, so their
// members' offsets are fixed.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kUndistRegionBytes = offsetof(UndistViewBlock, cam) - offsetof(UndistViewBlock, width);
constexpr size_t kCutRegionBytes = offsetof(CutViewBlock, cam) - offsetof(CutViewBlock, width);
#pragma GCC diagnostic pop
KeyRegion UndistRegion(const UndistViewBlock& b) {
  KeyRegion r{reinterpret_cast<const unsigned char*>(&b.width), kUndistRegionBytes,
              {b.focal, b.cx, b.cy, b.focal2, 0.0f, 0.0f}};
  memcpy(&r.derived[4], &b.firstRow, sizeof b.firstRow);
  return r;
}
KeyRegion CutRegion(const CutViewBlock& c) {
  return {reinterpret_cast<const unsigned char*>(&c.width), kCutRegionBytes,
          {c.scale, c.colCentre, c.rowCentre, c.x0, c.y0, c.farLimit}};
}
// The generation of the user lens table a cut view's samples depend on (0
// for none).
uint64_t CutTableGeneration(const CutViewBlock& c, const UserLensTable* table) {
  return c.tableProjection && c.cutType >= 1 && c.cutType <= 3 && table != nullptr ? table->generation : 0;
}

// Advanced by every new calibration (Undist4Camera_Init and _Release): the
// view parameter record and the lens slots the samples were taken over may
// have changed without a set-up value changing.
std::atomic<uint64_t> gCalibrationCount{0};

std::shared_ptr<ViewPointIndexSlot> NewSlot(const KeyRegion& r, const ViewCameraRecord& cam, int32_t camWidth,
                                            int32_t camHeight) {
  auto slot = std::make_shared<ViewPointIndexSlot>();
  slot->key.assign(r.data, r.data + r.size);
  const unsigned char* d = reinterpret_cast<const unsigned char*>(r.derived);
  slot->key.insert(slot->key.end(), d, d + sizeof r.derived);
  slot->camWidth = camWidth;
  slot->camHeight = camHeight;
  const unsigned char* k = reinterpret_cast<const unsigned char*>(&cam);
  slot->camera.assign(k, k + sizeof cam);
  slot->calibration = gCalibrationCount.load(std::memory_order_relaxed);
  return slot;
}

inline bool KeyMatches(const ViewPointIndexSlot& g, const KeyRegion& r, int32_t camWidth, int32_t camHeight) {
  return g.camWidth == camWidth && g.camHeight == camHeight &&
         g.key.size() == r.size + sizeof r.derived && memcmp(g.key.data(), r.data, r.size) == 0 &&
         memcmp(g.key.data() + r.size, r.derived, sizeof r.derived) == 0;
}

// Whether a set-up may keep the block's slot: everything the samples depend
// on is as it was when the slot was made. A table lens (model 3) reads its
// table and tracked centre from the shared lens slots, which change without
// any of the block's values changing: its views take a fresh slot each
// set-up.
bool SlotStillFits(const ViewPointIndexSlot* g, const KeyRegion& r, const ViewCameraRecord& cam, int32_t camWidth,
                   int32_t camHeight) {
  return g != nullptr && cam.model != 3 && KeyMatches(*g, r, camWidth, camHeight) &&
         g->calibration == gCalibrationCount.load(std::memory_order_relaxed) && g->camera.size() == sizeof cam &&
         memcmp(g->camera.data(), &cam, sizeof cam) == 0;
}

// A builder's maps read at the grid positions.
struct MapGrid {
  const Matrix* mx;
  const Matrix* my;
  float hole;
};
bool MapGridSource(const void* block, int32_t c, int32_t r, float* sx, float* sy) {
  const MapGrid* m = static_cast<const MapGrid*>(block);
  const long i = static_cast<long>(r) * m->mx->cols + c;
  *sx = m->mx->data[i];
  *sy = m->my->data[i];
  return !(*sx == m->hole && *sy == m->hole);
}

void KeepSamples(ViewPointIndexSlot* slot, int32_t step, const Matrix* mx, const Matrix* my, float hole) {
  if (slot == nullptr || slot->built.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(slot->samplesLock);
  if (slot->built.load(std::memory_order_acquire) || slot->samples != nullptr) return;
  try {
    auto samples = std::make_unique<ViewGridSamples>();
    const MapGrid m{mx, my, hole};
    if (ViewGridSamples_Take(samples.get(), mx->cols, mx->rows, step, &m, MapGridSource))
      slot->samples = std::move(samples);
  } catch (const std::bad_alloc&) {
    // The index samples the view itself.
  }
}

void KeepUndistSamples(const UndistViewBlock* b, int32_t camW, int32_t camH, const Matrix* mx, const Matrix* my) {
  if (mx->cols != b->width || mx->rows != b->height || camW != b->camWidth || camH != b->camHeight ||
      b->pointIndex == nullptr || !KeyMatches(*b->pointIndex, UndistRegion(*b), b->camWidth, b->camHeight))
    return;
  KeepSamples(b->pointIndex.get(), 8, mx, my, -2.0f);
}

void KeepCutSamples(const CutViewBlock* c, int32_t camW, int32_t camH, int32_t step, const Matrix* mx,
                    const Matrix* my, float hole) {
  // The index of a view reading the user lens table is built over the table
  // as its first call finds it: it samples the view itself.
  if (c->tableProjection && c->cutType >= 1 && c->cutType <= 3) return;
  const bool virt = c->cutType >= 11;
  if (mx->cols != c->width || mx->rows != c->height || (!virt && (camW != c->camWidth || camH != c->camHeight)) ||
      c->pointIndex == nullptr || !KeyMatches(*c->pointIndex, CutRegion(*c), c->camWidth, c->camHeight))
    return;
  KeepSamples(c->pointIndex.get(), step, mx, my, hole);
}

}  // namespace

void UndistView_KeepCurvedSamples(const UndistViewBlock* b) {
  if (b->viewType != 2 || b->mapX.data == nullptr) return;
  KeepUndistSamples(b, b->camWidth, b->camHeight, &b->mapX, &b->mapY);
}

namespace {

bool UndistIndexSource(const void* block, int32_t c, int32_t r, float* sx, float* sy) {
  return UndistView_GridSource(static_cast<const UndistViewBlock*>(block), c, r, sx, sy);
}

// Cut types 1 to 3: the sphere builder's source with one projector for the
// whole build.
struct SphereIndexBlock {
  const CutViewBlock* c;
  const UserLensTable* table;
  ProjectPointFn fn;
  ProjectionContext ctx;
};
bool SphereIndexSource(const void* block, int32_t col, int32_t r, float* sx, float* sy) {
  const SphereIndexBlock* s = static_cast<const SphereIndexBlock*>(block);
  return SphereSource(s->c, s->table, s->fn, s->ctx, s->c->camWidth, s->c->camHeight, col, r, sx, sy);
}

bool VirtualIndexSource(const void* block, int32_t c, int32_t r, float* sx, float* sy) {
  return VirtualView_SourceAt(static_cast<const VirtualViewState*>(block), c, r, sx, sy);
}

// Stores the camera's projection with a freshly built index.
std::shared_ptr<ViewPointIndex> WithProjection(std::shared_ptr<ViewPointIndex> built, ProjectPointFn fn,
                                               const ProjectionContext& ctx, int32_t model, int32_t lensSlot) {
  if (built == nullptr || fn == nullptr) return nullptr;
  built->project = fn;
  built->context = ctx;
  built->model = model;
  built->lensSlot = lensSlot;
  return built;
}

}  // namespace

namespace {

// The index from the samples a maps build kept, when it kept them at the
// index's own size and step, else by sampling the view.
std::shared_ptr<ViewPointIndex> IndexOf(ViewGridSamples* kept, int32_t width, int32_t height, int32_t step,
                                        int32_t camWidth, int32_t camHeight, const void* block,
                                        ViewGridSourceFn source) {
  if (kept != nullptr && kept->width == width && kept->height == height && kept->step == step)
    return ViewPointIndex_FromSamples(std::move(*kept), camWidth, camHeight);
  return ViewPointIndex_Build(width, height, step, camWidth, camHeight, block, source);
}

std::shared_ptr<ViewPointIndex> BuildUndistIndex(const UndistViewBlock* b, ViewGridSamples* kept) {
  ProjectPointFn fn;
  ProjectionContext ctx;
  ProjectorOf(b->cam, &fn, &ctx);
  // The panorama places every point through its maps alone: no early refusal.
  return ViewPointIndex_WithCull(
      WithProjection(IndexOf(kept, b->width, b->height, 8, b->camWidth, b->camHeight, b, UndistIndexSource), fn, ctx,
                     static_cast<int32_t>(b->cam.model), b->cam.lensSlot),
      b->viewType != 2);
}

std::shared_ptr<ViewPointIndex> BuildCutIndex(const CutViewBlock* c, const UserLensTable* table,
                                             ViewGridSamples* kept) {
  if (c->cutType >= 1 && c->cutType <= 3) {
    SphereIndexBlock s{c, c->tableProjection ? table : nullptr, nullptr, {}};
    ProjectorOf(c->cam, &s.fn, &s.ctx);
    if (s.fn == nullptr) return nullptr;
    return ViewPointIndex_WithCull(
        WithProjection(IndexOf(kept, c->width, c->height, 8, c->camWidth, c->camHeight, &s, SphereIndexSource), s.fn,
                       s.ctx, static_cast<int32_t>(c->cam.model), c->cam.lensSlot),
        true);
  }
  const ViewParamRecord* rec = c->virt.record;
  if (rec == nullptr || c->virt.viewCode < 1 || c->virt.viewCode > 16) return nullptr;
  const int32_t cam = c->virt.cameraIndex;
  if (rec->fn[cam] == nullptr) return nullptr;
  return WithProjection(IndexOf(kept, c->width, c->height, 2, rec->frameWidth / 2, rec->frameHeight / 2, &c->virt,
                                VirtualIndexSource),
                        rec->fn[cam], rec->ctx[cam], static_cast<int32_t>(rec->model[cam]), rec->lensSlot[cam]);
}

}  // namespace

void View_CalibrationChanged() { gCalibrationCount.fetch_add(1, std::memory_order_relaxed); }

void UndistView_PreparePointIndex(UndistViewBlock* b) {
  if (b->viewType < 1 || b->viewType > 4 || b->empty != 0 || b->camWidth < 1 || b->camHeight < 1 ||
      (b->viewType == 2 && (b->pointFunction == nullptr || b->mapX.data == nullptr))) {
    b->pointIndex.reset();
    return;
  }
  // A caller may issue the same set-up every frame: the index built for
  // these values stays.
  const KeyRegion r = UndistRegion(*b);
  if (SlotStillFits(b->pointIndex.get(), r, b->cam, b->camWidth, b->camHeight)) return;
  b->pointIndex.reset();
  b->pointIndex = NewSlot(r, b->cam, b->camWidth, b->camHeight);
}

void CutView_PreparePointIndex(CutViewBlock* c) {
  if (c->camWidth < 1 || c->camHeight < 1 || c->cutType < 1 || (c->cutType > 3 && c->cutType < 11)) {
    c->pointIndex.reset();
    return;
  }
  // The set-up loads no file: the index is built over the lens table the
  // first call that needs it has loaded. One built over a table loaded
  // again since is not kept.
  const KeyRegion r = CutRegion(*c);
  const ViewPointIndexSlot* old = c->pointIndex.get();
  if (SlotStillFits(old, r, c->cam, c->camWidth, c->camHeight) &&
      (!old->built.load(std::memory_order_acquire) ||
       old->builtTableGeneration == CutTableGeneration(*c, UserLensTable_Current())))
    return;
  c->pointIndex.reset();
  c->pointIndex = NewSlot(r, c->cam, c->camWidth, c->camHeight);
}

const ViewPointIndex* UndistView_PointIndex(const UndistViewBlock* b) {
  ViewPointIndexSlot* slot = b->pointIndex.get();
  if (slot == nullptr || !KeyMatches(*slot, UndistRegion(*b), b->camWidth, b->camHeight)) return nullptr;
  if (!slot->built.load(std::memory_order_acquire))
    std::call_once(slot->once, [slot, b] {
      std::lock_guard<std::mutex> lock(slot->samplesLock);
      const std::unique_ptr<ViewGridSamples> kept = std::move(slot->samples);
      slot->index = BuildUndistIndex(b, kept.get());
      slot->built.store(true, std::memory_order_release);
    });
  return slot->index.get();
}

bool UndistView_PointIndexCurrent(const UndistViewBlock* b) {
  const ViewPointIndexSlot* slot = b->pointIndex.get();
  return slot != nullptr && KeyMatches(*slot, UndistRegion(*b), b->camWidth, b->camHeight);
}

const ViewPointIndex* CutView_PointIndex(const CutViewBlock* c, const UserLensTable* table) {
  ViewPointIndexSlot* slot = c->pointIndex.get();
  if (slot == nullptr || !KeyMatches(*slot, CutRegion(*c), c->camWidth, c->camHeight)) return nullptr;
  if (!slot->built.load(std::memory_order_acquire))
    std::call_once(slot->once, [slot, c, table] {
      std::lock_guard<std::mutex> lock(slot->samplesLock);
      // A LUT build keeps no samples of a view reading the user lens table.
      const std::unique_ptr<ViewGridSamples> kept = std::move(slot->samples);
      slot->builtTableGeneration = CutTableGeneration(*c, table);
      slot->index = BuildCutIndex(c, table, kept.get());
      slot->built.store(true, std::memory_order_release);
    });
  return slot->builtTableGeneration == CutTableGeneration(*c, table) ? slot->index.get() : nullptr;
}

void CutView_BuildMapsWall(const UndistOB* view, CutViewBlock* c, Matrix* mx, Matrix* my) {
  ProjectPointFn fn;
  ProjectionContext ctx;
  ProjectorOf(c->cam, &fn, &ctx);
  if (fn == nullptr) return;
  const int32_t camW = view->frameWidth / 2, camH = view->frameHeight / 2;
  const int32_t W = c->width, H = c->height;
  const float side = c->camera == 3 ? -800.0f : 800.0f;
  const float Hm1 = static_cast<float>(H - 1);
  ForGrid(H, 2, [&](int32_t r) {
    ForGrid(W, 2, [&](int32_t col) {
      float X, rowShift;
      EdgeColumn(c, col, &X, &rowShift);
      float u = (c->xShift + X) / static_cast<float>(W);
      if (c->camera == 3) u -= 1.0f;
      const float rf = static_cast<float>(r);
      const float px = side + u * 160.0f * c->focalRef * c->aspect * 6000.0f / static_cast<float>(W) - 3.0f * c->rz * rf;
      const float py = c->cutType == 4 ? c->depthPlane - 0.5f * rowShift : c->depthPlane + 0.5f * rowShift;
      const float pz = -(1480.0f * c->focalRef / static_cast<float>(H)) *
                           (Hm1 - (c->yShift + (0.9f + 0.1f * rf / Hm1) * rf)) -
                       0.3f * rowShift;
      float sx = -2.0f, sy = -2.0f;
      fn(static_cast<int32_t>(c->cam.model), &ctx, &sx, &sy, c->cam.lensSlot, px, py, pz);
      if (KeepInside(sx, sy, camW, camH))
        Put(mx, my, col, r, sx, sy);
      else
        Put(mx, my, col, r, -2.0f, -2.0f);
    });
  });
  CutView_RepairMaps(mx, my);
}

void CutView_BuildMapsRotated(UndistOB* view, CutViewBlock* c, Matrix* mx, Matrix* my) {
  int32_t side;
  if (c->cutType == 5)
    side = c->camera == 3 ? 3 : 4;
  else
    side = c->camera == 3 ? 1 : 2;
  const float f[6] = {c->focalRef, c->aspect, c->xShift, c->yShift, 15.0f * c->extra1, 15.0f * c->extra2};
  SideView_BuildMap(&view->viewParam, side, c->width, c->height, c->rotationM, 2, mx, my, f);
  CutView_RepairMaps(mx, my);
}

void CutView_BuildMapsParam(CutViewBlock* c, Matrix* mx, Matrix* my) {
  VirtualView_BuildMap(&c->virt, 2, mx, my);
  // The builder writes (0, 0) where it keeps nothing, and kept samples lie
  // inside the picture. It writes nothing without a camera to project to.
  const ViewParamRecord* rec = c->virt.record;
  if (rec != nullptr && c->virt.viewCode >= 1 && c->virt.viewCode <= 16 && rec->fn[c->virt.cameraIndex] != nullptr)
    KeepCutSamples(c, rec->frameWidth / 2, rec->frameHeight / 2, 2, mx, my, 0.0f);
  CutView_RepairMaps(mx, my);
}

namespace {

// Builds the maps of the camera's undistorted view into p. 1 own maps (all
// holes for a view a refused set-up left), 2 the block's type-2 maps
// (headers copied), 0 no builder or no memory.
int BuildUndistMaps(UndistOB* view, int32_t camera, MapPair* p, Matrix* ox, Matrix* oy, bool keep) {
  UndistViewBlock* b = &view->undist[View_CameraSlot(camera)];
  const int32_t camW = view->frameWidth / 2, camH = view->frameHeight / 2;
  if (b->empty != 0) {
    // After a refused set-up: holes, at the size asked for.
    if (!p->Alloc(b->width, b->height, true, keep)) return 0;
    *ox = p->x;
    *oy = p->y;
    return 1;
  }
  switch (b->viewType) {
    case 1:
    case 3:
    case 4:
      // These builders write every element (grid, then map repair).
      if (!p->Alloc(b->width, b->height, false, keep)) return 0;
      if (b->viewType == 1) UndistView_BuildMapsType1(b, camW, camH, &p->x, &p->y);
      if (b->viewType == 3) UndistView_BuildMapsType3(b, camW, camH, &p->x, &p->y);
      if (b->viewType == 4) UndistView_BuildMapsType4(b, camW, camH, &p->x, &p->y);
      *ox = p->x;
      *oy = p->y;
      return 1;
    case 2:
      if (b->mapX.data == nullptr) return 0;
      *ox = b->mapX;
      *oy = b->mapY;
      return 2;
    default:
      return 0;
  }
}

bool BuildCutMaps(UndistOB* view, int32_t camera, MapPair* p) {
  CutViewBlock* c = &view->cut[View_CameraSlot(camera)];
  // The sphere builder loads the lens table; an index built over another
  // table (one loaded again since) is made ready again for this one.
  if (c->cutType >= 1 && c->cutType <= 3 && c->tableProjection) {
    const UserLensTable* table = UserLensTable_Loaded();
    ViewPointIndexSlot* slot = c->pointIndex.get();
    if (slot == nullptr || !KeyMatches(*slot, CutRegion(*c), c->camWidth, c->camHeight) ||
        (slot->built.load(std::memory_order_acquire) &&
         slot->builtTableGeneration != CutTableGeneration(*c, table)))
      CutView_PreparePointIndex(c);
  }
  if (!p->Alloc(c->width, c->height)) return false;
  const int32_t t = c->cutType;
  if (t >= 1 && t <= 3) CutView_BuildMapsSphere(view, c, &p->x, &p->y);
  else if (t == 4 || t == 6) CutView_BuildMapsWall(view, c, &p->x, &p->y);
  else if (t == 5 || t == 7) CutView_BuildMapsRotated(view, c, &p->x, &p->y);
  else if (t >= 11) CutView_BuildMapsParam(c, &p->x, &p->y);
  return true;
}

struct WideConstants {
  float st, leftBase, rightBase, foldRate, yP, heightScale;
};

// Calibration record of the wide view: camera 1's for camera 1, camera 2's
// for any other camera.
ViewCameraRecord WideCamera(const UndistOB* view, int32_t camera) {
  const int32_t slot = camera == 1 ? 0 : 1;
  ViewCameraRecord cam{};
  cam.model = view->model[slot];
  cam.lensSlot = view->lensSlot[slot];
  memcpy(cam.K, view->params.K[slot], sizeof cam.K);
  memcpy(cam.D, view->params.D[slot], sizeof cam.D);
  memcpy(cam.R, view->params.R[slot], sizeof cam.R);
  memcpy(cam.T, view->params.T[slot], sizeof cam.T);
  return cam;
}

}  // namespace

int WideView_BuildFoldMaps(UndistOB* view, int32_t camera, int32_t W, int32_t H, float f0, float f4, float f5,
                           bool dividers, Matrix* mapX, Matrix* mapY) {
  MapPair p;
  if (view == nullptr || H < 2 || !p.Alloc(W, H)) return 0;
  const int32_t slot = camera == 1 ? 0 : 1;
  const ViewCameraRecord cam = WideCamera(view, camera);
  ProjectPointFn fn;
  ProjectionContext ctx;
  ProjectorOf(cam, &fn, &ctx);
  if (fn == nullptr) {
    p.Release(mapX, mapY);
    return 1;
  }
  const float deg30 = 0.5235988f, deg25 = 0.43633235f;
  const WideConstants k =
      slot == 0 ? WideConstants{-0.34202015f, -deg30, deg30, -deg25, cam.T[1] + 340.0f, f5 * 0.8f}
                : WideConstants{0.34202015f, deg30, -deg30, deg25, cam.T[1] - 340.0f, f5};
  const int32_t camW = view->frameWidth / 2, camH = view->frameHeight / 2;
  const float Wf = static_cast<float>(W), Hf = static_cast<float>(H);
  const float kx = f0 * 3047.0f / Wf;
  const float kz = ((Wf * k.heightScale / Hf) / 2.2f) * kx;
  const float kd = 1120.0f / Wf;
  const float h0 = f4 * 10.0f;
  const int32_t cL = (W / 4) & ~1, cR = (3 * W / 4) & ~1;
  const float halfW = Wf / 2.0f;
  for (int32_t r = 0; r <= H + 7; r += 8) {
    const int32_t rr = r < H - 1 ? r : H - 1;
    const float rf = static_cast<float>(rr);
    const float tr = std::fmax(0.0f, (0.7f * Hf - std::fmin(rf, 0.7f * Hf)) / Hf);
    const float k1 = Pow15(tr) * 0.5f + 0.8f;
    const float k2 = (1.0f - std::fmin(rf, Hf / 2.0f) / (Hf - 1.0f)) * 0.56f;
    const float phi = rf * k.foldRate / (Hf - 1.0f);
    const float h = h0 + kz * (rf - Hf);
    auto emit = [&](int32_t c, float X, float depth, float height) {
      const float wx = X;
      const float wy = depth * 0.9396926f - height * k.st - k.yP;
      const float wz = height * 0.9396926f + k.st * depth;
      float sx = -2.0f, sy = -2.0f;
      fn(static_cast<int32_t>(cam.model), &ctx, &sx, &sy, cam.lensSlot, wx, wy, wz);
      if (sx > 1.0f && sx < static_cast<float>(camW - 2) && sy > 1.0f && sy < static_cast<float>(camH - 2))
        Put(&p.x, &p.y, c, rr, sx, sy);
      else
        Put(&p.x, &p.y, c, rr, -2.0f, -2.0f);
    };
    for (int32_t c = cL; c < cR; c += 2) emit(c, k1 * (static_cast<float>(c) - halfW) * kx, 0.0f, h);
    const float xeL = k1 * (static_cast<float>(cL) - halfW) * kx;
    const float aL = phi + k.leftBase;
    for (int32_t c = 0; c < cL; c += 2) {
      const float d = k1 * (static_cast<float>(c) - halfW) * kx - xeL;
      emit(c, xeL + std::cos(aL) * d, std::sin(aL) * d, h + k2 * static_cast<float>(cL - c) * kd);
    }
    const float xeR = k1 * (static_cast<float>(cR) - halfW) * kx;
    const float aR = k.rightBase - phi;
    for (int32_t c = cR; c <= W + 1; c += 2) {
      const int32_t cc = c < W - 1 ? c : W - 1;
      const float d = k1 * (static_cast<float>(cc) - halfW) * kx - xeR;
      emit(cc, xeR + std::cos(aR) * d, std::sin(aR) * d, h + k2 * static_cast<float>(cc - cR) * kd);
      if (cc == W - 1) break;
    }
    if (rr == H - 1) break;
  }
  ViewMap_RepairRowsStep2(&p.x, &p.y, 8);
  ViewMap_RepairCols8(&p.x, &p.y);
  if (dividers) {
    for (int32_t r = 0; r < H; ++r)
      for (int32_t c : {cL - 1, cL, cL + 1, cR - 1, cR, cR + 1})
        if (c >= 0 && c < W) Put(&p.x, &p.y, c, r, 1.0f, 3.0f);
  }
  p.Release(mapX, mapY);
  return 1;
}

int WideView_SideFoldMap(UndistOB* view, int32_t camera, int32_t width, int32_t height, float scale,
                         float distance, float heightScale, Matrix* mapX, Matrix* mapY) {
  return WideView_BuildFoldMaps(view, camera, width, height, scale, distance, heightScale, false, mapX, mapY);
}

int WideView_BuildPlaneMaps(UndistOB* view, int32_t camera, int32_t W, int32_t H, float f0, float f3, float f4,
                            float f5, Matrix* mapX, Matrix* mapY) {
  MapPair p;
  if (view == nullptr || !p.Alloc(W, H)) return 0;
  const int32_t slot = camera == 1 ? 0 : 1;
  const ViewCameraRecord cam = WideCamera(view, camera);
  ProjectPointFn fn;
  ProjectionContext ctx;
  ProjectorOf(cam, &fn, &ctx);
  if (fn == nullptr) {
    p.Release(mapX, mapY);
    return 1;
  }
  const float sign = slot == 0 ? 1.0f : -1.0f;
  const float Wf = static_cast<float>(W), Hf = static_cast<float>(H);
  const float py = sign * (-(500.0f - f4 * 10.0f) - static_cast<float>(view->carBoxLength) * 0.5f);
  const float zScale = -((1280.0f / f0) * f5 / Hf);
  const float xScale = (460.0f / f0) * (2400.0f / (Wf / kPi));
  const float maxX = static_cast<float>(view->frameWidth / 2 - 2);
  const float maxY = static_cast<float>(view->frameHeight / 2 - 2);
  for (int32_t c = 0; c < W; ++c) {
    const float a = ((static_cast<float>(c) - Wf * 0.5f + f3) / Wf) * 1.2f;
    const float g = a <= 0.0f ? std::sqrt(a + 1.0f) - 1.0f : 1.0f - std::sqrt(1.0f - a);
    for (int32_t r = 0; r < H; ++r) {
      float sx = -2.0f, sy = -2.0f;
      fn(static_cast<int32_t>(cam.model), &ctx, &sx, &sy, cam.lensSlot, xScale * g, py,
         (Hf - 1.0f - static_cast<float>(r)) * zScale);
      if (sx >= 1.0f && sx <= maxX && sy >= 1.0f && sy <= maxY)
        Put(&p.x, &p.y, c, r, sx, sy);
      else
        Put(&p.x, &p.y, c, r, -2.0f, -2.0f);
    }
  }
  p.Release(mapX, mapY);
  return 1;
}

namespace {

// What the wide view's two exports pass on: the map size, the layout (1
// folded, 2 plane) and its four shape values (scale, shift, distance,
// height scale), and whether the fold's dividers are drawn.
struct WideLayout {
  int32_t width, height, mode;
  float scale, shift, distance, heightScale;
  bool dividers;
};

bool BuildWide(UndistOB* view, int32_t camera, const WideLayout& l, MapPair* p) {
  Matrix mx{0, 0, nullptr}, my{0, 0, nullptr};
  int built = 0;
  if (l.mode == 1)
    built = WideView_BuildFoldMaps(view, camera, l.width, l.height, l.scale, l.distance, l.heightScale,
                                   l.dividers, &mx, &my);
  if (l.mode == 2)
    built = WideView_BuildPlaneMaps(view, camera, l.width, l.height, l.scale, l.shift, l.distance,
                                    l.heightScale, &mx, &my);
  if (built == 0) return false;
  p->Adopt(mx, my);
  return true;
}

}  // namespace

int UndistView_GenerateLUT(UndistOB* view, int32_t camera, uint32_t* out) {
  MapPair p;
  Matrix mx, my;
  const int kind = BuildUndistMaps(view, camera, &p, &mx, &my, true);
  if (kind == 0) return 0;
  if (HoleFillOn()) ViewMap_FillHoles(&mx, &my);
  ViewLUT_Encode(view->frameWidth, view->frameHeight, &mx, &my, camera, out);
  return 1;
}

int CutView_GenerateLUT(UndistOB* view, int32_t camera, uint32_t* out) {
  MapPair p;
  if (!BuildCutMaps(view, camera, &p)) return 0;
  if (HoleFillOn()) CutView_FillHoles(&p.x, &p.y, camera);
  ViewLUT_Encode(view->frameWidth, view->frameHeight, &p.x, &p.y, camera, out);
  return 1;
}

int WideView_GenerateLUT(UndistOB* view, int32_t camera, int32_t width, int32_t height, int32_t mode,
                         uint32_t* out, float f0, float, float, float f3, float f4, float f5) {
  MapPair p;
  const WideLayout layout{width, height, mode, f0, f3, f4, f5, gv().advValue9 != 0};
  if (!BuildWide(view, camera, layout, &p)) return 0;
  if (HoleFillOn()) ViewMap_FillHoles(&p.x, &p.y);
  ViewLUT_Encode(view->frameWidth, view->frameHeight, &p.x, &p.y, camera, out);
  return 1;
}

int UndistView_BuildMaps(UndistOB* view, int32_t camera, Matrix* mapX, Matrix* mapY) {
  MapPair p;
  Matrix mx, my;
  const int kind = BuildUndistMaps(view, camera, &p, &mx, &my, false);
  if (kind == 1) p.Release(mapX, mapY);
  if (kind == 2) {
    *mapX = mx;
    *mapY = my;
  }
  return kind;
}

int CutView_BuildMaps(UndistOB* view, int32_t camera, Matrix* mapX, Matrix* mapY) {
  MapPair p;
  if (!BuildCutMaps(view, camera, &p)) return 0;
  p.Release(mapX, mapY);
  return 1;
}

int UndistView_SaveGridLUT(UndistOB* view, int32_t camera, const char* path) {
  MapPair p;
  Matrix mx, my;
  if (BuildUndistMaps(view, camera, &p, &mx, &my, true) == 0) return 0;
  return GridLUT_WriteFile(&mx, &my, -1, path);
}

int CutView_SaveGridLUT(UndistOB* view, int32_t camera, const char* path) {
  MapPair p;
  if (!BuildCutMaps(view, camera, &p)) return 0;
  return GridLUT_WriteFile(&p.x, &p.y, -1, path);
}

int WideView_SaveGridLUT(UndistOB* view, int32_t camera, int32_t width, int32_t height, int32_t mode,
                         float scale, float shift, float distance, float heightScale, const char* path) {
  MapPair p;
  const WideLayout layout{width, height, mode, scale, shift, distance, heightScale, false};
  if (!BuildWide(view, camera, layout, &p)) return 0;
  return GridLUT_WriteFile(&p.x, &p.y, -1, path);
}
