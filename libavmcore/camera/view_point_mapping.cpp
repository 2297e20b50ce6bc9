#include "camera/view_point_mapping.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "camera/camera_model.h"
#include "camera/view_point_index.h"
#include "camera/view_source_maps.h"
#include "camera/view_virtual.h"
#include "frame/global_variables.h"
#include "frame/user_lens_table.h"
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

// How far, in display pixels, a formula's point may stand from where the
// view's maps show its camera pixel and still be taken as it is.
constexpr float kFormulaTolerance = 2.0f;

// The point's camera pixel by the lens model's own projection; false when
// the model refuses it (outside the lens's field).
bool CameraPixel(const ViewPointIndex& g, float x, float y, float z, float* u, float* v) {
  *u = -2.0f;
  *v = -2.0f;
  return g.project(g.model, &g.context, u, v, g.lensSlot, x, y, z) == 1;
}

// A point outside by less than this (display pixels) is rounded into the
// view by the line call.
constexpr float kRoundIn = 1.5f;
static_assert(kFormulaTolerance + kRoundIn <= kViewPointMaxTolerance, "the index's early refusal allows less");

// Whether a point the maps do not show is refused (rather than left with the
// formula's values outside the view).
bool RefusedUnshown(bool formulaValid, float X, float Y, int32_t w, int32_t h) {
  const float W1 = static_cast<float>(w - 1), H1 = static_cast<float>(h - 1);
  return !formulaValid || Inside(X, Y, w, h) ||
         (X > -kRoundIn && X < W1 + kRoundIn && Y > -kRoundIn && Y < H1 + kRoundIn);
}

// A formula's point (X, Y) against the view's maps (u, v the point's camera
// pixel): inside the view it stands when the maps show (u, v) there, else
// the point goes where the maps show it; a point the maps do not show is
// refused inside the view and keeps the formula's values outside it. A
// point outside by less than a pixel and a half (which the line call rounds
// into the view) stands only where the edge of the maps shows it.
// formulaValid false: the formula has no point (the view's rays do not
// reach it), so only the maps can place it.
int Settle(const ViewPointIndex& g, bool formulaValid, float X, float Y, float u, float v, int32_t w, int32_t h,
           int check, float* outX, float* outY) {
  const bool inside = formulaValid && Inside(X, Y, w, h);
  const float W1 = static_cast<float>(w - 1), H1 = static_cast<float>(h - 1);
  const bool atEdge = formulaValid && !inside && X > -kRoundIn && X < W1 + kRoundIn && Y > -kRoundIn &&
                      Y < H1 + kRoundIn;
  if (inside && ViewPointIndex_Holds(g, X, Y, u, v, kFormulaTolerance)) return Finish(X, Y, w, h, check, outX, outY);
  if (atEdge) {
    const float cx = std::clamp(X, 0.0f, W1), cy = std::clamp(Y, 0.0f, H1);
    const float past = std::max(std::fabs(X - cx), std::fabs(Y - cy));
    if (ViewPointIndex_Holds(g, cx, cy, u, v, kFormulaTolerance + past)) return Finish(X, Y, w, h, check, outX, outY);
  }
  float px, py;
  const bool near = formulaValid && std::isfinite(X) && std::isfinite(Y);
  if (ViewPointIndex_Place(g, u, v, near, X, Y, &px, &py)) return Finish(px, py, w, h, check, outX, outY);
  if (RefusedUnshown(formulaValid, X, Y, w, h)) return Refuse(outX, outY);
  return Finish(X, Y, w, h, check, outX, outY);
}

// A point through the view's index, for a view with a point formula (which
// put it at (X, Y), or has no point for it): the lens projection, then the
// test against the maps, at every height. The formula's point is not trusted
// without that test anywhere: inside a grid cell the maps part from it by
// far more than at the cell's corners, and where the camera shows no ground
// the formula tells nothing of where the maps show a point. early: what
// the point's direction told (RefusedEarly), which settles a point the maps
// cannot show without the lens projection.
int ByIndex(const ViewPointIndex& g, ViewPointCull early, bool valid, float x, float y, float z, float X, float Y,
            int32_t w, int32_t h, int check, float* outX, float* outY) {
  switch (early) {
    case kViewPointCullRefused:
      return Refuse(outX, outY);
    case kViewPointCullUnshown:
      return RefusedUnshown(valid, X, Y, w, h) ? Refuse(outX, outY) : Finish(X, Y, w, h, check, outX, outY);
    case kViewPointCullUnshownOrRefused:
      // Either way the same answer unless the point keeps the formula's
      // values outside the view.
      if (check != 0 || RefusedUnshown(valid, X, Y, w, h)) return Refuse(outX, outY);
      break;
    case kViewPointCullUnknown:
      break;
  }
  float u, v;
  if (!CameraPixel(g, x, y, z, &u, &v)) return Refuse(outX, outY);
  return Settle(g, valid, X, Y, u, v, w, h, check, outX, outY);
}

// The point's direction from the camera first: most points of a narrow
// view are told apart by it alone, without the lens projection. With the
// bounds check every point it settles is refused, whatever the formula
// says (a point the maps do not show keeps the formula's values only
// outside the view, where the check puts the invalid point), so the formula
// is skipped too. True when that settles the call.
bool RefusedEarly(const ViewPointIndex* g, float x, float y, float z, int check, ViewPointCull* early) {
  *early = g != nullptr ? ViewPointIndex_Cull(*g, x, y, z) : kViewPointCullUnknown;
  return *early == kViewPointCullRefused || (*early != kViewPointCullUnknown && check != 0);
}

// Whether the view's maps hold a source at the pixel nearest (x, y), for a
// block without a usable index; a point outside the view is left to the
// bounds check.
template <class Source>
bool ShownBySource(int32_t W, int32_t H, int32_t step, float x, float y, Source source) {
  if (!(std::fabs(x) < 1e6f && std::fabs(y) < 1e6f)) return true;
  const int32_t ix = static_cast<int32_t>(std::floor(x + 0.5f)), iy = static_cast<int32_t>(std::floor(y + 0.5f));
  if (ix < 0 || iy < 0 || ix >= W || iy >= H) return true;
  auto span = [step](int32_t i, int32_t n, int32_t* a, int32_t* b) {
    *a = std::min(i / step * step, n - 1);
    *b = (i == *a || i == n - 1) ? *a : std::min(*a + step, n - 1);
  };
  int32_t c0, c1, r0, r1;
  span(ix, W, &c0, &c1);
  span(iy, H, &r0, &r1);
  auto kept = [&](int32_t c, int32_t r) {
    float sx, sy;
    return source(c, r, &sx, &sy);
  };
  return kept(c0, r0) && (c1 == c0 || kept(c1, r0)) && (r1 == r0 || (kept(c0, r1) && (c1 == c0 || kept(c1, r1))));
}

// ((b^8 + a^8) * c^4)^0.125 as the shaping terms compute it.
float SuperEllipse(float a, float b, float c) {
  return std::pow((std::pow(b, 8.0f) + std::pow(a, 8.0f)) * std::pow(c, 4.0f), 0.125f);
}

// The panorama (view type 2) shows the camera pixel its maps hold, so a
// world point is shown where the maps hold the world point's camera pixel:
// in the grid cell whose samples enclose it, at the inverse of that cell's
// bilinear map (the maps repair bilinearly between the samples).
//
// A caller mapping many points (the line walk) may pass `last`: the camera
// pixel placed last and where. Far along a line consecutive steps often fall
// on the very same camera pixel, which is then placed once.
struct CurvedPlaced {
  bool valid = false;
  float sx = 0.0f, sy = 0.0f;
  bool found = false;
  float X = 0.0f, Y = 0.0f;
  ViewPointPlaceMemo memo;  // the cells the last points lay clearly outside of
};
int MapCurved(UndistViewBlock* b, float x, float y, float z, int check, float* outX, float* outY,
              CurvedPlaced* last = nullptr) {
  if (b->pointFunction == nullptr || b->mapX.data == nullptr || b->height < 2 || b->width < 2) return 0;
  const ViewPointIndex* g = UndistView_PointIndex(b);
  if (g == nullptr) return Refuse(outX, outY);
  float sx = -2.0f, sy = -2.0f;
  if (b->pointFunction(static_cast<int32_t>(b->cam.model), &b->pointContext, &sx, &sy, b->cam.lensSlot, x, y, z) != 1)
    return Refuse(outX, outY);
  if (!(sx >= 1.0f && sx <= static_cast<float>(b->camWidth - 2) && sy >= 1.0f &&
        sy <= static_cast<float>(b->camHeight - 2)))
    return Refuse(outX, outY);
  float X, Y;
  bool found;
  if (last != nullptr && last->valid && last->sx == sx && last->sy == sy) {
    found = last->found;
    X = last->X;
    Y = last->Y;
  } else {
    found = ViewPointIndex_Place(*g, sx, sy, false, 0.0f, 0.0f, &X, &Y, last != nullptr ? &last->memo : nullptr);
    if (last != nullptr) {
      last->valid = true;
      last->sx = sx;
      last->sy = sy;
      last->found = found;
      last->X = X;
      last->Y = Y;
    }
  }
  if (!found) return Refuse(outX, outY);
  return Finish(X, Y, b->width, b->height, check, outX, outY);
}

// Zoom mapping; sourceCheck rejects a source outside the picture (row 0
// excluded).
int MapZoom(ZoomViewBlock* z, bool sourceCheck, int check, float x, float y, float zz, float* outX,
            float* outY) {
  if (z->pointFunction == nullptr) return 0;
  float sx = -2.0f, sy = -2.0f;
  // Outside the lens's field the camera, and so the view, shows nothing.
  if (z->pointFunction(static_cast<int32_t>(z->model), &z->pointContext, &sx, &sy, z->lensSlot, x, y, zz) != 1)
    return Refuse(outX, outY);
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

// The formula of cut types 1 to 3: (X, Y) of a world point, false where
// it has none (behind the plain projection's eye, past the lens table).
// table: the user lens table of a table-projecting view (null: none loaded).
bool CutFormula(const CutViewBlock* c, const UserLensTable* table, float x, float y, float z, float* X, float* Y) {
  *X = -2.0f;
  *Y = -2.0f;
  const float* M = c->rotationInv;
  float Xc = std::fma(M[2], z, std::fma(M[1], y, M[0] * x)) + c->origin[0];
  float Yc = std::fma(M[5], z, std::fma(M[4], y, M[3] * x)) + c->origin[1];
  const float Zc = std::fma(M[8], z, std::fma(M[7], y, M[6] * x)) + c->origin[2];
  if (!c->tableProjection) {
    // The plain projection mirrors a point behind the view's own eye. Worked
    // out whatever the side and then chosen: which side a point lies on
    // follows no pattern a branch could learn.
    const float nx = View_EpsilonClamp(Xc) / Zc, ny = View_EpsilonClamp(Yc) / Zc;
    const float Xv = (c->scale * nx - c->xShift) / c->aspect + c->colCentre;
    const float Yv = c->rowCentre + c->sign * c->scale * ny - c->yShift;
    const bool valid = Zc > 0.0f;
    *X = valid ? Xv : -2.0f;
    *Y = valid ? Yv : -2.0f;
    return valid;
  }
  // The lens table ends at its last angle: an angle that is not a number,
  // or one beyond the table, is no index at all (checked as a float).
  Xc = View_EpsilonClamp(Xc);
  Yc = View_EpsilonClamp(Yc);
  const float theta = ViewAngle(std::sqrt(Xc * Xc + Yc * Yc), Zc);
  const float at = theta / kPi * 180.0f * 400.0f;
  if (table == nullptr || !(at >= 0.0f && at < static_cast<float>(table->heightCount))) return false;
  const float r = table->heightTable[static_cast<int32_t>(at)];
  float cu, cv;
  View_DirectionSplit(Xc, Yc, &cu, &cv);
  *X = (c->scale * (r * cu) - c->xShift) / c->aspect + c->colCentre;
  *Y = c->rowCentre + c->sign * c->scale * (r * cv) - c->yShift;
  return true;
}

// Cut mapping of cut types 1 to 3 and 11 and above. Returns -1 for the
// types without a mapping (nothing written).
int MapCut(CutViewBlock* c, int check, float x, float y, float z, float* outX, float* outY) {
  if (c->cutType >= 11) {
    float X = -2.0f, Y = -2.0f;
    if (const ViewPointIndex* g = CutView_PointIndex(c)) {
      // The lens's own refusal first: the iterative formula is the dear part.
      float u, v;
      if (!CameraPixel(*g, x, y, z, &u, &v)) return Refuse(outX, outY);
      const bool valid = VirtualView_MapPoint(&c->virt, x, y, z, &X, &Y) == 1;
      return Settle(*g, valid, X, Y, u, v, c->width, c->height, check, outX, outY);
    }
    VirtualView_MapPoint(&c->virt, x, y, z, &X, &Y);  // (-2, -2) when refused
    // These views are built at step 2 and repaired.
    if (!ShownBySource(c->width, c->height, 2, X, Y, [c](int32_t col, int32_t r, float* sx, float* sy) {
          return VirtualView_SourceAt(&c->virt, col, r, sx, sy);
        }))
      return Refuse(outX, outY);  // a hole of the view
    return Finish(X, Y, c->width, c->height, check, outX, outY);
  }
  if (c->cutType < 1 || c->cutType > 3) return -1;
  // One table for the whole call: a forced reload may publish another
  // meanwhile, and the index is used only when built over this one.
  const UserLensTable* table = c->tableProjection ? UserLensTable_Loaded() : nullptr;
  const ViewPointIndex* g = CutView_PointIndex(c, table);
  ViewPointCull early;
  if (RefusedEarly(g, x, y, z, check, &early)) return Refuse(outX, outY);
  float X, Y;
  const bool valid = CutFormula(c, table, x, y, z, &X, &Y);
  if (g != nullptr) return ByIndex(*g, early, valid, x, y, z, X, Y, c->width, c->height, check, outX, outY);
  if (!valid ||
      !ShownBySource(c->width, c->height, 8, X, Y, [c, table](int32_t col, int32_t r, float* sx, float* sy) {
        return CutView_GridSourceOver(c, table, col, r, sx, sy);
      }))
    return Refuse(outX, outY);
  return Finish(X, Y, c->width, c->height, check, outX, outY);
}

}  // namespace

float View_EpsilonClamp(float w) {
  // Both sides worked out and one chosen: the sign of a point's offset
  // follows no pattern a branch could learn. -0 counts as positive; a value
  // that is not a number stays one.
  const float up = w < FLT_EPSILON ? FLT_EPSILON : w;
  const float down = w > -FLT_EPSILON ? -FLT_EPSILON : w;
  return w >= 0.0f ? up : down;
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

namespace {

// The formula of view types 1, 3 and 4: (X, Y) of a world point. False at
// or past a quarter turn of the view angle times k, where the view's rays
// stop: at it tan() runs off to infinity, past it the point comes back
// mirrored through the centre (types 1 and 3) or folded onto other ground
// (type 4).
bool UndistFormula(const UndistViewBlock* b, float x, float y, float z, float* outX, float* outY) {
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
  *outX = X;
  *outY = Y;
  return std::fabs(viewAngle * k) < kHalfPi;
}

}  // namespace

int UndistView_FormulaPoint(const UndistViewBlock* b, float x, float y, float z, float* outX, float* outY) {
  if (b->viewType != 1 && b->viewType != 3 && b->viewType != 4) return 0;
  float X, Y;
  UndistFormula(b, x, y, z, &X, &Y);
  return Finish(X, Y, b->width, b->height, 1, outX, outY);
}

int UndistView_Physical2Disp(UndistViewBlock* b, float x, float y, float z, int check,
                             float* outX, float* outY) {
  if (b->viewType == 2) return MapCurved(b, x, y, z, check, outX, outY);
  if (b->viewType != 1 && b->viewType != 3 && b->viewType != 4) return 0;
  const ViewPointIndex* g = UndistView_PointIndex(b);
  ViewPointCull early;
  if (RefusedEarly(g, x, y, z, check, &early)) return Refuse(outX, outY);
  float X, Y;
  const bool valid = UndistFormula(b, x, y, z, &X, &Y);
  if (g != nullptr) return ByIndex(*g, early, valid, x, y, z, X, Y, b->width, b->height, check, outX, outY);
  // A block not set up for a camera picture leaves every point to the
  // bounds check.
  if (!valid || (b->camWidth >= 1 && b->camHeight >= 1 &&
                 !ShownBySource(b->width, b->height, 8, X, Y, [b](int32_t c, int32_t r, float* sx, float* sy) {
                   return UndistView_GridSource(b, c, r, sx, sy);
                 })))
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
  CurvedPlaced placed;
  const bool curved = kind == 1 && view->undist[slot].viewType == 2;
  for (int32_t i = ia; i < ib && count < maxPoints; ++i) {
    const float other = static_cast<float>(c + m * i);
    if (!(std::fabs(other) <= kLineGroundLimit)) continue;
    const float gx = alongX ? static_cast<float>(i) : other;
    const float gy = alongX ? other : static_cast<float>(i);
    float X = -2.0f, Y = -2.0f;
    if (kind == 0) {
      MapZoom(&view->zoom[slot], true, 1, gx, gy, 0.0f, &X, &Y);
    } else if (curved) {
      MapCurved(&view->undist[slot], gx, gy, 0.0f, 1, &X, &Y, &placed);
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
