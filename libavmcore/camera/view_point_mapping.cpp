#include "camera/view_point_mapping.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "camera/camera_model.h"
#include "camera/rotation.h"
#include "camera/view_source_maps.h"
#include "camera/view_virtual.h"
#include "frame/global_variables.h"
#include "frame/numeric_constants.h"

namespace {

float Sign(float v) { return v < 0.0f ? -1.0f : 1.0f; }

float ViewAngle(float rho, float z) {
  float t = std::atan(rho / z);
  if (t < 0.0f) t += kPi;
  return t;
}

bool Inside(float x, float y, int32_t w, int32_t h) {
  return x >= 0.0f && x < static_cast<float>(w - 1) && y >= 0.0f && y <= static_cast<float>(h - 1);
}

int Finish(float x, float y, int32_t w, int32_t h, int check, float* outX, float* outY) {
  if (Inside(x, y, w, h)) {
    *outX = x;
    *outY = y;
    return 1;
  }
  if (check != 0) {
    *outX = -2.0f;
    *outY = -2.0f;
  } else {
    *outX = x;
    *outY = y;
  }
  return 0;
}

// A world point the view does not show: the invalid point, whatever the
// bounds check says, so that no caller draws it.
int Refuse(float* outX, float* outY) {
  *outX = -2.0f;
  *outY = -2.0f;
  return 0;
}

// Whether a world point lies in front of a camera (R, t = R x T of a
// projection context): less than 90 degrees off its axis. A point at or past
// 90 degrees lies behind it: the lens models would mirror it through the
// centre, a camera pixel never leads back to it
// (UndistView_CameraImage2Physical), and no view of the camera shows it. The
// camera's rotation is a float one, so the bound holds up to a relative
// depth of 1e-5 (0.0006 degrees): a point on the camera's plane counts as
// behind it.
bool InFrontOf(const float* R, const double* t, float x, float y, float z) {
  double v[3];
  for (int i = 0; i < 3; ++i)
    v[i] = static_cast<double>(R[3 * i]) * x + static_cast<double>(R[3 * i + 1]) * y +
           static_cast<double>(R[3 * i + 2]) * z + t[i];
  return v[2] > 1e-5 * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
bool InFront(const ProjectionContext& ctx, float x, float y, float z) {
  const double t[3] = {ctx.t[0], ctx.t[1], ctx.t[2]};
  return InFrontOf(ctx.R, t, x, y, z);
}
bool InFront(const ViewCameraRecord& cam, float x, float y, float z) {
  float R[9];
  RodriguesArr(cam.R, R, nullptr);
  double t[3];
  for (int i = 0; i < 3; ++i)
    t[i] = static_cast<double>(R[3 * i]) * cam.T[0] + static_cast<double>(R[3 * i + 1]) * cam.T[1] +
           static_cast<double>(R[3 * i + 2]) * cam.T[2];
  return InFrontOf(R, t, x, y, z);
}

// Grid positions 0, step, 2 step, ... and n - 1 that a repaired map takes
// index i from: one position for an index on the grid, else the two around.
void GridSpan(int32_t i, int32_t n, int32_t step, int32_t* a, int32_t* b) {
  *a = std::min(i / step * step, n - 1);
  *b = (i == *a || i == n - 1) ? *a : std::min(*a + step, n - 1);
}

// Whether display pixel (ix, iy) of a W x H map, sampled on a grid of the
// given step and repaired in between, holds a source: every grid sample it
// is repaired from (one, two or four) must have been kept. kept(c, r) tells
// whether the builder kept the sample at (c, r).
template <class Kept>
bool GridShown(int32_t W, int32_t H, int32_t step, int32_t ix, int32_t iy, Kept kept) {
  if (ix < 0 || iy < 0 || ix >= W || iy >= H) return false;
  int32_t c0, c1, r0, r1;
  GridSpan(ix, W, step, &c0, &c1);
  GridSpan(iy, H, step, &r0, &r1);
  return kept(c0, r0) && (c1 == c0 || kept(c1, r0)) && (r1 == r0 || (kept(c0, r1) && (c1 == c0 || kept(c1, r1))));
}

// Nearest display pixel of a mapped point inside the view.
bool NearestPixel(float x, float y, int32_t* ix, int32_t* iy) {
  if (!(std::fabs(x) < 1e6f && std::fabs(y) < 1e6f)) return false;
  *ix = static_cast<int32_t>(std::floor(x + 0.5f));
  *iy = static_cast<int32_t>(std::floor(y + 0.5f));
  return true;
}

// Whether the undistorted view's maps hold a source at the pixel nearest
// (x, y); a point outside the view is left to the bounds check, and so is
// every point of a block not set up for a camera picture.
bool UndistShows(const UndistViewBlock* b, float x, float y) {
  int32_t ix, iy;
  if (b->camWidth < 1 || b->camHeight < 1 || !NearestPixel(x, y, &ix, &iy)) return true;
  if (ix < 0 || iy < 0 || ix >= b->width || iy >= b->height) return true;
  return GridShown(b->width, b->height, 8, ix, iy, [b](int32_t c, int32_t r) {
    float sx, sy;
    return UndistView_GridSource(b, c, r, &sx, &sy);
  });
}

// ((b^8 + a^8) * c^4)^0.125 as the shaping terms compute it.
float SuperEllipse(float a, float b, float c) {
  return std::pow((std::pow(b, 8.0f) + std::pow(a, 8.0f)) * std::pow(c, 4.0f), 0.125f);
}

// Inverse of one grid cell's bilinear map: (u, v) in the unit square with
// bilerp(p, u, v) = (sx, sy), by Newton's method from the centre. p holds
// the corners (c0 r0, c1 r0, c0 r1, c1 r1) as x, y pairs.
bool InvertCell(const double (&p)[4][2], double sx, double sy, double* u, double* v) {
  double uu = 0.5, vv = 0.5;
  for (int it = 0; it < 20; ++it) {
    double f[2], du[2], dv[2];
    for (int k = 0; k < 2; ++k) {
      f[k] = (1 - uu) * (1 - vv) * p[0][k] + uu * (1 - vv) * p[1][k] + (1 - uu) * vv * p[2][k] + uu * vv * p[3][k] -
             (k == 0 ? sx : sy);
      du[k] = (1 - vv) * (p[1][k] - p[0][k]) + vv * (p[3][k] - p[2][k]);
      dv[k] = (1 - uu) * (p[2][k] - p[0][k]) + uu * (p[3][k] - p[1][k]);
    }
    const double det = du[0] * dv[1] - du[1] * dv[0];
    if (!(std::fabs(det) > 1e-12)) return false;
    const double su = (f[0] * dv[1] - f[1] * dv[0]) / det, sv = (du[0] * f[1] - du[1] * f[0]) / det;
    uu -= su;
    vv -= sv;
    if (!(std::fabs(uu) < 4.0 && std::fabs(vv) < 4.0)) return false;
    if (std::fabs(su) < 1e-9 && std::fabs(sv) < 1e-9) break;
  }
  constexpr double kEdge = 1e-6;
  if (!(uu >= -kEdge && uu <= 1 + kEdge && vv >= -kEdge && vv <= 1 + kEdge)) return false;
  *u = std::clamp(uu, 0.0, 1.0);
  *v = std::clamp(vv, 0.0, 1.0);
  return true;
}

// The panorama (view type 2) shows the camera pixel its maps hold, so a
// world point is shown where the maps hold the world point's camera pixel.
// The maps are the panorama's rays sampled on the 8-pixel grid and repaired
// bilinearly in between: the point lies in the grid cell whose samples
// enclose its camera pixel, at the inverse of that cell's bilinear map. The
// cell index built with the maps and the block's own maps find the cell (a
// LUT call may have filled the maps' holes); the builder's samples, computed
// again, place the point.
int MapCurved(UndistViewBlock* b, float x, float y, float z, int check, float* outX, float* outY) {
  if (b->pointFunction == nullptr || b->mapX.data == nullptr || b->height < 2 || b->width < 2) return 0;
  if (!InFront(b->pointContext, x, y, z)) return Refuse(outX, outY);
  float sx = -2.0f, sy = -2.0f;
  b->pointFunction(static_cast<int32_t>(b->cam.model), &b->pointContext, &sx, &sy, b->cam.lensSlot, x, y, z);
  if (!(sx >= 1.0f && sx <= static_cast<float>(b->camWidth - 2) && sy >= 1.0f &&
        sy <= static_cast<float>(b->camHeight - 2)))
    return Refuse(outX, outY);
  const int32_t W = b->width, H = b->height;
  const float* mx = b->mapX.data;
  const float* my = b->mapY.data;
  const Matrix& cb = b->cellBounds;
  if (cb.data == nullptr) return Refuse(outX, outY);
  for (int32_t r0 = 0, row = 0; r0 < H - 1 && row < cb.rows; r0 = std::min(r0 + 8, H - 1), ++row) {
    const int32_t r1 = std::min(r0 + 8, H - 1);
    for (int32_t run = 0; 4 * run + 3 < cb.cols; ++run) {
      const float* box = &cb.data[static_cast<long>(row) * cb.cols + 4 * run];
      if (sx < box[0] - 0.5f || sx > box[1] + 0.5f || sy < box[2] - 0.5f || sy > box[3] + 0.5f) continue;
      for (int32_t c0 = 64 * run; c0 < std::min(64 * (run + 1), W - 1); c0 += 8) {
        const int32_t c1 = std::min(c0 + 8, W - 1);
        const int32_t cs[4] = {c0, c1, c0, c1}, rs[4] = {r0, r0, r1, r1};
        float lox = 1e30f, hix = -1e30f, loy = 1e30f, hiy = -1e30f;
        bool kept = true;
        for (int k = 0; k < 4 && kept; ++k) {
          const long i = static_cast<long>(rs[k]) * W + cs[k];
          kept = mx[i] >= 1.0f && my[i] >= 1.0f;
          lox = std::min(lox, mx[i]);
          hix = std::max(hix, mx[i]);
          loy = std::min(loy, my[i]);
          hiy = std::max(hiy, my[i]);
        }
        if (!kept || sx < lox - 0.5f || sx > hix + 0.5f || sy < loy - 0.5f || sy > hiy + 0.5f) continue;
        double p[4][2];
        for (int k = 0; k < 4 && kept; ++k) {
          float px, py;
          kept = UndistView_GridSource(b, cs[k], rs[k], &px, &py);
          p[k][0] = px;
          p[k][1] = py;
        }
        double u, v;
        if (!kept || !InvertCell(p, sx, sy, &u, &v)) continue;
        const float X = static_cast<float>(c0 + u * (c1 - c0)), Y = static_cast<float>(r0 + v * (r1 - r0));
        return Finish(X, Y, W, H, check, outX, outY);
      }
    }
  }
  return Refuse(outX, outY);
}

// Zoom mapping; sourceCheck rejects a source outside the picture (row 0
// excluded).
int MapZoom(ZoomViewBlock* z, bool sourceCheck, int check, float x, float y, float zz, float* outX,
            float* outY) {
  if (z->pointFunction == nullptr) return 0;
  if (!InFront(z->pointContext, x, y, zz)) return Refuse(outX, outY);
  float sx = -2.0f, sy = -2.0f;
  z->pointFunction(static_cast<int32_t>(z->model), &z->pointContext, &sx, &sy, z->lensSlot, x, y, zz);
  if (sourceCheck && !(sx >= 0.0f && sx <= static_cast<float>(z->srcWidth - 1) && sy >= 1.0f &&
                       sy <= static_cast<float>(z->srcHeight - 1))) {
    *outX = -2.0f;
    *outY = -2.0f;
    return 0;
  }
  // Past the camera picture the view has no source: a point there is on
  // none of its pixels (row 0 is still the picture's).
  const bool onPicture = sx >= 0.0f && sx <= static_cast<float>(z->srcWidth - 1) && sy >= 0.0f &&
                         sy <= static_cast<float>(z->srcHeight - 1);
  const float xp = (sx - z->srcCx) * z->invSrcW;
  const float yp = (sy - z->srcCy) * z->invSrcH;
  float U = ((z->cosA * xp - z->sinA * yp) + 0.5f) * z->invSpanX - z->leftN;
  if (z->flip) U = 1.0f - U;
  const float X = static_cast<float>(z->width - 1) * U;
  const float Y = static_cast<float>(z->height - 1) * ((z->cosA * yp + z->sinA * xp + 0.5f) * z->invSpanY - z->topN);
  if (!onPicture && Inside(X, Y, z->width, z->height)) return Refuse(outX, outY);
  return Finish(X, Y, z->width, z->height, check, outX, outY);
}

// Cut mapping of cut types 1 to 3 and 11 and above. Returns -1 for the
// types without a mapping (nothing written).
int MapCut(CutViewBlock* c, int check, float x, float y, float z, float* outX, float* outY) {
  if (c->cutType >= 11) {
    if (!InFront(c->cam, x, y, z)) return Refuse(outX, outY);
    float u = -2.0f, v = -2.0f;
    VirtualView_MapPoint(&c->virt, x, y, z, &u, &v);
    // These views are built at step 2 and repaired.
    int32_t ix, iy;
    if (NearestPixel(u, v, &ix, &iy) && ix >= 0 && iy >= 0 && ix < c->width && iy < c->height &&
        !GridShown(c->width, c->height, 2, ix, iy, [c](int32_t col, int32_t r) {
          float sx, sy;
          return VirtualView_SourceAt(&c->virt, col, r, &sx, &sy);
        }))
      return Refuse(outX, outY);  // a hole of the view
    return Finish(u, v, c->width, c->height, check, outX, outY);
  }
  if (c->cutType < 1 || c->cutType > 3) return -1;
  if (!InFront(c->cam, x, y, z)) return Refuse(outX, outY);
  const float* M = c->rotationInv;
  float Xc = std::fma(M[2], z, std::fma(M[1], y, M[0] * x)) + c->origin[0];
  float Yc = std::fma(M[5], z, std::fma(M[4], y, M[3] * x)) + c->origin[1];
  const float Zc = std::fma(M[8], z, std::fma(M[7], y, M[6] * x)) + c->origin[2];
  // The plain projection mirrors a point behind the view's own eye.
  if (!c->tableProjection && !(Zc > 0.0f)) return Refuse(outX, outY);
  Xc = View_EpsilonClamp(Xc);
  Yc = View_EpsilonClamp(Yc);
  float nx, ny;
  if (c->tableProjection) {
    LoadTableUser(0);
    const GlobalVariables& g = gv();
    const float theta = ViewAngle(std::sqrt(Xc * Xc + Yc * Yc), Zc);
    // The table index is checked as a float: an angle that is not a number,
    // or one beyond the table, is no index at all.
    const float at = theta / kPi * 180.0f * 400.0f;
    if (g.userTable2 == nullptr || !(at >= 0.0f && at < static_cast<float>(g.userTable2Count))) {
      *outX = -2.0f;
      *outY = -2.0f;
      return 0;
    }
    const float r = g.userTable2[static_cast<int32_t>(at)];
    float cu, cv;
    View_DirectionSplit(Xc, Yc, &cu, &cv);
    nx = r * cu;
    ny = r * cv;
  } else {
    nx = Xc / Zc;
    ny = Yc / Zc;
  }
  const float X = (c->scale * nx - c->xShift) / c->aspect + c->colCentre;
  const float Y = c->rowCentre + c->sign * c->scale * ny - c->yShift;
  int32_t ix, iy;
  if (NearestPixel(X, Y, &ix, &iy) && ix >= 0 && iy >= 0 && ix < c->width && iy < c->height &&
      !GridShown(c->width, c->height, 8, ix, iy, [c](int32_t col, int32_t r) {
        float sx, sy;
        return CutView_GridSource(c, col, r, &sx, &sy);
      }))
    return Refuse(outX, outY);  // a hole of the view
  return Finish(X, Y, c->width, c->height, check, outX, outY);
}

}  // namespace

float View_EpsilonClamp(float w) {
  if (w >= 0.0f && w < FLT_EPSILON) return FLT_EPSILON;
  if (w < 0.0f && w > -FLT_EPSILON) return -FLT_EPSILON;
  return w;
}

void View_DirectionSplit(float u, float v, float* cu, float* cv) {
  if (u == 0.0f && v == 0.0f) {
    *cu = 0.0f;
    *cv = 0.0f;
    return;
  }
  *cu = u == 0.0f ? 0.0f : Sign(u) / std::sqrt((v * v) / (u * u) + 1.0f);
  *cv = v == 0.0f ? 0.0f : Sign(v) / std::sqrt((u * u) / (v * v) + 1.0f);
}

int UndistView_Physical2Disp(UndistViewBlock* b, float x, float y, float z, int check,
                             float* outX, float* outY) {
  if (b->viewType == 2) return MapCurved(b, x, y, z, check, outX, outY);
  if (b->viewType != 1 && b->viewType != 3 && b->viewType != 4) return 0;
  const float* R = b->rotation;
  float Xc = std::fma(R[2], z, std::fma(R[1], y, R[0] * x)) + b->translation[0];
  float Yc = std::fma(R[5], z, std::fma(R[4], y, R[3] * x)) + b->translation[1];
  const float Zc = std::fma(R[8], z, std::fma(R[7], y, R[6] * x)) + b->translation[2];
  Xc = View_EpsilonClamp(Xc);
  Yc = View_EpsilonClamp(Yc);
  const float u = b->cosRoll * Xc - b->sinNegRoll * Yc;
  const float v = b->cosRoll * Yc + b->sinNegRoll * Xc;
  const float theta = ViewAngle(std::sqrt(u * u + v * v), Zc);
  float cu, cv;
  View_DirectionSplit(u, v, &cu, &cv);
  const float k = b->invAngleDivisor, f = b->focal;
  const float H = static_cast<float>(b->height);
  float X, Y;
  float viewAngle = theta;  // the angle the view's rays are spread by
  if (b->viewType == 3) {
    const float r = std::tan(theta * k);
    X = b->cx + cu * r * f - b->xShift;
    Y = (cv * r * f) / b->heightWidthRatio + b->cy - b->yShift;
  } else if (b->viewType == 1) {
    const float r = std::tan(theta * k);
    const float a = theta * cu;
    const float bb = theta * cv - 2.0f * b->yOffset / H;
    const float e = SuperEllipse(a, bb, bb);
    const float q = a * a * e;
    const float s = std::fmax(0.0f, 0.1f - bb);
    const float p = b->sideWarp < 0.0f ? std::pow(s, 2.5f) : s * s;
    const float w = bb < 0.0f ? b->upperWarp * q * 0.12f : b->lowerWarp * q * 0.1f;
    X = b->cx + (cu * r) / ((b->sideWarp * p * 0.15f + 1.0f) * (b->sideWarpLinear * s * 0.1f + 1.0f)) * f -
        b->xShift;
    Y = ((cv * r) / (1.0f - w) * f) / b->heightWidthRatio + b->cy - b->yShift - b->yOffset;
  } else {
    const float g = theta * cv <= -0.1f ? 1.0f : ((1.0f - theta * cv) / 1.1f) * 0.3f + 0.7f;
    const float t2 = std::exp(std::log(theta) / g);
    viewAngle = t2;
    const float r = std::tan(t2 * k);
    const float a = cu * t2, bb = cv * t2;
    const float e = SuperEllipse(a, bb, bb);
    const float h = bb - 0.1f <= 0.0f ? (bb - 0.1f) * (bb - 0.1f) * 0.15f : 0.0f;
    const float w = bb < 0.0f ? b->upperWarp * e * a * a * 0.1f : b->lowerWarp * a * a * 0.08f;
    X = b->cx + (cu * r) / (h * b->sideWarp + 1.0f) * f - b->xShift;
    Y = ((cv * r) / (1.0f - w) * f) / b->heightWidthRatio + b->cy - b->yShift;
  }
  if (b->flip) X = static_cast<float>(b->width - 1) - X;
  // Behind the camera; or at or past a quarter turn of the view angle times
  // k, where the view's rays stop: at it tan() runs off to infinity, past it
  // the point comes back mirrored through the centre (types 1 and 3) or
  // folded onto other ground (type 4); or where the camera picture ends and
  // the view's maps hold no source.
  const double translation[3] = {b->translation[0], b->translation[1], b->translation[2]};
  if (!InFrontOf(b->rotation, translation, x, y, z) || !(std::fabs(viewAngle * k) < kHalfPi) ||
      !UndistShows(b, X, Y))
    return Refuse(outX, outY);
  return Finish(X, Y, b->width, b->height, check, outX, outY);
}

int ZoomView_MapPoint(float* outX, float* outY, ZoomViewBlock* zoom, int check, float x, float y,
                      float z) {
  return MapZoom(zoom, check != 0, check, x, y, z, outX, outY);
}

int CutView_Physical2Disp(float* outX, float* outY, CutViewBlock* cut, int check, float x, float y,
                          float z) {
  const int r = MapCut(cut, check, x, y, z, outX, outY);
  return r < 0 ? 0 : r;
}

int UndistView_Physical2DispPoint(UndistOB* view, int32_t camera, int32_t zoom, float x, float y,
                                  float z, float* outX, float* outY) {
  const int32_t slot = View_CameraSlot(camera);
  if (zoom != 0) {
    // The point call writes the values even outside the view.
    return MapZoom(&view->zoom[slot], false, 0, x, y, z, outX, outY);
  }
  if (camera == 1 || camera == 2) return UndistView_Physical2Disp(&view->undist[slot], x, y, z, 0, outX, outY);
  const int r = MapCut(&view->cut[slot], 0, x, y, z, outX, outY);
  return r < 0 ? 0 : r;
}

namespace {

// Ground extent (mm) the line walk covers: the cameras of the unit see the
// ground only within tens of metres, and beyond this every step lands on
// the same pixel near the horizon.
constexpr float kLineGroundLimit = 200000.0f;

}  // namespace

int32_t UndistView_Physical2DispLine(UndistOB* view, int32_t camera, int32_t zoom, float x0,
                                     float y0, float x1, float y1, int32_t maxPoints, float* outX,
                                     float* outY) {
  if (maxPoints <= 0) return 0;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return 0;
  const int32_t slot = View_CameraSlot(camera);
  int32_t W, H;
  int kind;  // 0 zoom, 1 undistorted, 2 cut
  if (zoom != 0) {
    kind = 0;
    W = view->zoom[slot].width;
    H = view->zoom[slot].height;
  } else if (camera == 1 || camera == 2) {
    kind = 1;
    W = view->undist[slot].width;
    H = view->undist[slot].height;
  } else {
    kind = 2;
    W = view->cut[slot].width;
    H = view->cut[slot].height;
  }
  const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
  const bool alongX = std::fabs(dy) <= std::fabs(dx);
  double m, c, a, b;
  if (alongX) {
    m = dy / dx;
    c = y0 - m * x0;
    a = x0;
    b = x1;
  } else {
    m = dx / dy;
    c = x0 - m * y0;
    a = y0;
    b = y1;
  }
  if (!std::isfinite(m) || !std::isfinite(c)) return 0;
  const double lim = kLineGroundLimit;
  auto roundEnd = [&](double v) {
    v = std::floor(v + 0.5);
    if (v < -lim) v = -lim;
    if (v > lim) v = lim;
    return static_cast<int32_t>(v);
  };
  int32_t ia = roundEnd(a), ib = roundEnd(b);
  if (ia == ib) return 0;
  if (ia > ib) std::swap(ia, ib);
  int32_t count = 0;
  int32_t lastX = 0, lastY = 0;
  for (int32_t i = ia; i < ib && count < maxPoints; ++i) {
    const float other = static_cast<float>(c + m * i);
    if (!(std::fabs(other) <= kLineGroundLimit)) continue;
    const float gx = alongX ? static_cast<float>(i) : other;
    const float gy = alongX ? other : static_cast<float>(i);
    float X = -2.0f, Y = -2.0f;
    if (kind == 0) {
      MapZoom(&view->zoom[slot], true, 1, gx, gy, 0.0f, &X, &Y);
    } else if (kind == 1) {
      UndistView_Physical2Disp(&view->undist[slot], gx, gy, 0.0f, 1, &X, &Y);
    } else {
      if (MapCut(&view->cut[slot], 0, gx, gy, 0.0f, &X, &Y) < 0) continue;
    }
    if (!std::isfinite(X) || !std::isfinite(Y)) continue;
    const int16_t rx = static_cast<int16_t>(static_cast<int32_t>(std::fmax(std::fmin(X + 0.5f, 32767.0f), -32768.0f)));
    const int16_t ry = static_cast<int16_t>(static_cast<int32_t>(std::fmax(std::fmin(Y + 0.5f, 32767.0f), -32768.0f)));
    if (rx < 0 || rx >= W || ry < 0 || ry >= H) continue;
    if (rx == lastX && ry == lastY) continue;
    lastX = rx;
    lastY = ry;
    if (outX != nullptr && outY != nullptr) {
      outX[count] = X;
      outY[count] = Y;
    }
    ++count;
  }
  return count;
}

namespace {

// Whether the ground point (gx, gy) that the lens model's inverse gives for
// the camera pixel (px, py) lies ahead of the camera. The inverse fixes only
// the line of the pixel's ray: for a ray above the horizon it returns where
// the line meets the ground behind the camera. The model's forward projection
// tells the two halves of the line apart. Of the point and its mirror image
// through the camera centre, the one on the half the camera looks along
// projects back onto the pixel's side of the principal point; a point on the
// other half lands on the far side (the lenses are radial) or outside the
// field.
bool GroundPointAhead(int32_t model, int32_t lensSlot, const Matrix* K, const Matrix* D,
                      const Matrix* R, const Matrix* T, float px, float py, float gx, float gy) {
  ProjectPointFn project = nullptr;
  ProjectionContext ctx;
  CameraModel_ProjectPoint(model, R, T, K, D, &project, &ctx);
  if (project == nullptr) return false;
  float cu = -2.0f, cv = -2.0f;  // the principal point: the pixel of incidence 0
  CameraModel_UndistPointToImage(model, K, D, &cu, &cv, lensSlot, 0.0f, 1.0f, 0.0f);
  struct Landing {
    bool projected;
    bool onPixelSide;
  };
  auto land = [&](float X, float Y, float Z) {
    float u = -2.0f, v = -2.0f;
    if (project(model, &ctx, &u, &v, lensSlot, X, Y, Z) != 1) return Landing{false, false};
    // A point on the optical axis lands on the principal point itself, on
    // every pixel's side.
    const double side = (static_cast<double>(u) - cu) * (static_cast<double>(px) - cu) +
                        (static_cast<double>(v) - cv) * (static_cast<double>(py) - cv);
    return Landing{true, side >= 0.0};
  };
  const float* t = T->data;
  const Landing point = land(gx, gy, 0.0f);
  const Landing mirror = land(-2.0f * t[0] - gx, -2.0f * t[1] - gy, -2.0f * t[2]);
  if (point.onPixelSide && mirror.onPixelSide) {
    // The unified-sphere lens with a small mirror offset projects points far
    // behind its image plane onto the side of their mirror images; the one in
    // front of the image plane is then the pixel's.
    const double depth = static_cast<double>(ctx.R[6]) * gx + static_cast<double>(ctx.R[7]) * gy + ctx.t[2];
    return depth > 0.0;
  }
  if (point.onPixelSide) return true;
  if (mirror.onPixelSide) return false;
  // Neither lands on the pixel's side: the point is behind when it projects
  // (to the far side); when only its mirror image does, that one is behind;
  // when neither projects, the model cannot tell, and the point stands.
  return !point.projected;
}

}  // namespace

int UndistView_CameraImage2Physical(UndistOB* view, int32_t camera, float px, float py,
                                    float* outX, float* outY) {
  const int32_t slot = View_CameraSlot(camera);
  const int32_t model = static_cast<int32_t>(view->model[slot]);
  float pix[2] = {px, py};
  float ground[3] = {-1.0f, -1.0f, -1.0f};
  Matrix ip{2, 1, pix}, gp{3, 1, ground};
  Matrix K{3, 3, view->params.K[slot]}, D{8, 1, view->params.D[slot]};
  Matrix R{3, 1, view->params.R[slot]}, T{3, 1, view->params.T[slot]};
  CameraModel_ImageToRay(model, &ip, &gp, &K, &D, &R, &T, view->lensSlot[slot], 0.0f);
  if (!(ground[2] >= 0.0f)) return 0;
  // A point that is not a finite number (a pose that is not one) is on no
  // ground; a ray pointing above the horizon meets the ground only behind the
  // camera.
  if (!std::isfinite(ground[0]) || !std::isfinite(ground[1])) return 0;
  if (!GroundPointAhead(model, view->lensSlot[slot], &K, &D, &R, &T, px, py, ground[0], ground[1]))
    return 0;
  *outX = ground[0];
  *outY = ground[1];
  return 1;
}
