// The 3-D LUT object: per-pixel bowl surface points, camera sources and
// side weights of the bowl view seen through its view matrix.
#include "surround/lut3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "camera/lut_config.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "frame/numeric_constants.h"
#include "frame/smoothing1d.h"
#include "surround/view_matrix.h"
#include "toolkit/matrix.h"
#include "toolkit/transform3d.h"

namespace {

// The sampling step as the walks use it: a step beyond the largest side
// samples the same pixels (the first and the last), and keeps 2 * step and
// row + step inside 32 bits.
int32_t SampleStep(const LUT3DOB* lut) { return std::min(std::max(lut->step, 1), kLut3DMaxSide); }

// A yaw that is not a number turns the view by no angle: every ray, surface
// point and source of the table would be one, and the fixed-point sources
// could not hold them.
bool Lut3DYawIsNumber(const char* who, float yaw) {
  if (std::isfinite(yaw)) return true;
  AvmLog("%s: yaw %g is not a finite number, refused\n", who, static_cast<double>(yaw));
  return false;
}


// Added to both normalised screen coordinates in Lut3D_CastSide, so the centre pixel's offset is
// not exactly zero.
constexpr float kEps = 1.1920929e-07f;

// Moves an angle into [0, 2 pi) in steps of 2 pi. For example, -0.5 becomes about 5.78.
float Wrap(float a) {
  while (a < 0.0f) a += kTwoPi;
  while (a >= kTwoPi) a -= kTwoPi;
  return a;
}

// angle in [lo, hi), the interval taken across 2 pi when hi < lo; hi and the
// angle come back raised where that was needed.
bool InSpan(float lo, float* hi, float* angle) {
  // For example, with lo = 5.5 and hi = 0.5, hi becomes about 6.78. An angle of 0.2 becomes about
  // 6.48 and lies inside; an angle of 3 stays 3 and lies outside.
  if (*hi < lo) {
    *hi += kTwoPi;
    if (*angle < lo) *angle += kTwoPi;
  }
  return *angle >= lo && *angle < *hi;
}

// Newton's method on (t, X, Y) from the record's start: the ray point P =
// t D - E on the wall (rim false) or on the vertical rim, (X, Y) its rim
// point on the floor ellipse. A converged solution goes to the record's
// result; 1 when converged within 16 steps.
int32_t SolveSurface(Lut3DRay* r, bool rim) {
  // Solves three equations in (t, X, Y). f1 puts (X, Y) on the floor ellipse X²/A² + Y²/B² = 1. f2
  // puts it on the same radial line as P's horizontal position. f3 ties the squared horizontal gap
  // between P and (X, Y) to k and c: by height on the wall, as a constant k c² on the rim.
  double t = r->start[0], X = r->start[1], Y = r->start[2];
  for (int it = 0; it < 16; ++it) {
    const double Px = t * r->D[0] - r->E[0], Py = t * r->D[1] - r->E[1], Pz = t * r->D[2] - r->E[2];
    const double ex = Px - X, ey = Py - Y;
    const double f1 = r->B2 * X * X + r->A2 * Y * Y - r->A2 * r->B2;
    const double f2 = Y * Px - X * Py;
    double f3 = ex * ex + ey * ey;
    double j3t = 2.0 * (ex * r->D[0] + ey * r->D[1]);
    if (rim) {
      f3 -= r->k * r->c * r->c;
    } else {
      f3 += r->k * ((Pz + r->c) * (Pz + r->c) - r->c * r->c);
      j3t += 2.0 * r->k * (Pz + r->c) * r->D[2];
    }
    // The rows are the partial derivatives of f1, f2 and f3 with respect to t, X and Y, in that
    // order.
    const double m[3][3] = {{0.0, 2.0 * r->B2 * X, 2.0 * r->A2 * Y},
                            {Y * r->D[0] - X * r->D[1], -Py, Px},
                            {j3t, -2.0 * ex, -2.0 * ey}};
    // Explicit inverse of the Jacobian.
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    // A singular or non-finite Jacobian ends the solve unconverged.
    if (det == 0.0 || !std::isfinite(det)) break;
    const double inv[3][3] = {{c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
                               (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
                              {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
                               (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
                              {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
                               (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}};
    const double f[3] = {f1, f2, f3};
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = -(inv[i][0] * f[0] + inv[i][1] * f[1] + inv[i][2] * f[2]);
    t += s[0];
    X += s[1];
    Y += s[2];
    if (!std::isfinite(t) || !std::isfinite(X) || !std::isfinite(Y)) break;
    // Accepts the solution when the squared Newton step is below 0.001, a step length under about
    // 0.032.
    if (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] < 0.001) {
      // The ray runs along -D from the eye: t > 0 lies behind the viewer.
      // The wall stands outside the floor on the point's side of it.
      const double qx = t * r->D[0] - r->E[0], qy = t * r->D[1] - r->E[1];
      if (t > 0.0 || X * qx + Y * qy < 0.0 || qx * qx + qy * qy < 0.999 * (X * X + Y * Y)) return 0;
      r->result[0] = t;
      r->result[1] = X;
      r->result[2] = Y;
      return 1;
    }
  }
  return 0;
}

void SetStart(Lut3DRay* r, const double v[3]) {
  r->start[0] = v[0];
  r->start[1] = v[1];
  r->start[2] = v[2];
}

struct Quadrant {
  int32_t o0, p0, so, sp;
};
// For each quadrant, the start offset from the centre and the step sign of column and row. The
// casts therefore run outward from the image centre, and each solve can start from the one next to
// it.
constexpr Quadrant kQuadrants[4] = {{-1, -1, -1, -1}, {0, -1, 1, -1}, {-1, 0, -1, 1}, {0, 0, 1, 1}};

}  // namespace

// Solves on the wall surface.
int32_t Lut3D_SolveA(Lut3DRay* ray) { return SolveSurface(ray, false); }

// Solves on the vertical rim.
int32_t Lut3D_SolveB(Lut3DRay* ray) { return SolveSurface(ray, true); }

// The ray is reset first. The floor ellipse reaches extX past half the car width, so a car 2 wide
// with extX = 3 gives A = 4 and A2 = 16.
void Lut3D_InitRay(Lut3DRay* ray, const double E[3], const BowlShape& shape, float carW, float carL) {
  *ray = Lut3DRay();
  const double A = shape.extX + carW / 2, B = shape.extY + carL / 2;
  ray->E[0] = E[0];
  ray->E[1] = E[1];
  ray->E[2] = E[2];
  ray->A2 = A * A;
  ray->B2 = B * B;
  ray->c = shape.wallHeight;
  ray->k = shape.reach;
}

int32_t Lut3D_CastRay(Lut3DRay* ray, float* outX, float* outY, float* outZ, float dx, float dy, float dz) {
  ray->D[0] = dx;
  ray->D[1] = dy;
  ray->D[2] = dz;
  // The floor is where z = tD2 - E2 = 0. floorPoint has the same (t, X, Y) layout as a Newton
  // start.
  const double tf = ray->E[2] / ray->D[2];
  const double floorPoint[3] = {tf, ray->D[0] * tf - ray->E[0], ray->D[1] * tf - ray->E[1]};
  const double fx = floorPoint[1], fy = floorPoint[2];
  double t = tf, X = fx, Y = fy;
  bool taken = false;
  // A floor plane behind the viewer (a ray above the horizon) is no floor hit.
  if (tf <= 0.0 && ray->B2 * fx * fx + ray->A2 * fy * fy < ray->A2 * ray->B2) {
    taken = true;
    ray->state = kLut3DRowFloor;
  } else {
    // Once a row has fallen back to the rim, its later pixels skip the wall solve. Lut3D_CastSide
    // clears rim at each row.
    if (ray->rim == 0) {
      bool ok;
      // On a wall run, the previous pixel's solution is the nearest start, and the floor point is
      // the fallback.
      if (ray->state == kLut3DRowWall) {
        SetStart(ray, ray->prev);
        ok = Lut3D_SolveA(ray) != 0;
        if (!ok) {
          SetStart(ray, floorPoint);
          ok = Lut3D_SolveA(ray) != 0;
        }
      } else {
        // A shallow ray (D2 > -0.02) starts from the saved floor point of an earlier steep ray
        // when one exists.
        SetStart(ray, ray->D[2] > -0.02 && ray->haveSaved != 0 ? ray->saved : floorPoint);
        ok = Lut3D_SolveA(ray) != 0;
      }
      if (ok) t = ray->result[0], X = ray->result[1], Y = ray->result[2];
      const double z = ray->D[2] * t - ray->E[2];
      // A wall solution is kept when z >= -c, or when the previous pixel was floor, whatever its
      // z.
      if (ok && (z >= -ray->c || ray->state == kLut3DRowFloor)) {
        // Only steep rays (D2 < -0.02) update the saved start.
        if ((ray->state == kLut3DRowFloor || z < -ray->c) && ray->D[2] < -0.02) {
          std::copy(floorPoint, floorPoint + 3, ray->saved);
          ray->haveSaved = 1;
        }
        taken = true;
        ray->state = kLut3DRowWall;
      }
    }
    if (!taken) {
      if (ray->state == kLut3DRowWall || ray->rim != 0) SetStart(ray, ray->prev);
      else SetStart(ray, ray->haveSaved != 0 ? ray->saved : floorPoint);
      // Returns 2 when the rim solve also fails, and the caller stops casting the row.
      if (Lut3D_SolveB(ray) == 0) return 2;
      t = ray->result[0], X = ray->result[1], Y = ray->result[2];
      ray->state = kLut3DRowWall;
      ray->rim = 1;
    }
  }
  // This pixel's solution becomes the next pixel's start. Floor points report z as exactly 0.
  ray->prev[0] = t, ray->prev[1] = X, ray->prev[2] = Y;
  *outX = static_cast<float>(ray->D[0] * t - ray->E[0]);
  *outY = static_cast<float>(ray->D[1] * t - ray->E[1]);
  *outZ = ray->state == kLut3DRowFloor ? 0.0f : static_cast<float>(ray->D[2] * t - ray->E[2]);
  return 0;
}

int32_t Init3DLut(LUT3DOB* lut, const char* path, int32_t outW, int32_t outH, const float shape[8]) {
  // Size and shape are stored before any check, so they change even on a refused call.
  lut->outW = outW;
  lut->outH = outH;
  lut->shape[0] = {shape[0], shape[1], shape[2], shape[3]};
  lut->shape[1] = {shape[4], shape[5], shape[6], shape[7]};
  LutConfigInfo info{};
  if (path == nullptr) return 0;
  // The 64-bit product keeps the pixel-count test from overflowing at large sides.
  if (outW < 1 || outH < 1 || outW > kLut3DMaxSide || outH > kLut3DMaxSide ||
      static_cast<int64_t>(outW) * outH > static_cast<int64_t>(kLut3DMaxPixels)) {
    AvmLog("Init3DLut: output %d x %d out of range\n", outW, outH);
    return 0;
  }
  if (LoadLUTConfig(&info, &lut->params, path, nullptr) == 0) return 0;
  lut->quadW = info.quadWidth;
  lut->quadH = info.quadHeight;
  lut->carW = static_cast<float>(info.carWidth);
  lut->carL = static_cast<float>(info.carLength);
  for (int c = 0; c < 4; ++c) {
    lut->model[c] = info.model;
    lut->slot[c] = info.lensSlot[c];
  }
  // The headers come from the parameters loaded above and must be set before BowlCameras_Setup
  // reads them.
  CameraParamSet_SetHeaders(&lut->params, &lut->headers);
  BowlCameras_Setup(&lut->cams, &lut->headers, lut->model, lut->slot, lut->quadW, lut->quadH);
  const size_t n = static_cast<size_t>(outW) * outH;
  try {
    // Nine maps of outW * outH zeros: three float surface maps and six integer source and weight
    // maps.
    for (std::vector<float>* m : {&lut->mapY, &lut->mapX, &lut->mapZ}) m->assign(n, 0.0f);
    for (std::vector<int32_t>* m : {&lut->U1, &lut->V1, &lut->U0, &lut->V0, &lut->weight, &lut->weight2})
      m->assign(n, 0);
  } catch (const std::bad_alloc&) {
    // A size beyond memory: the object stays invalid with nothing held.
    UnInit3DLut(lut);
    return 0;
  }
  // Set only after every map exists. Lut3D_Compute and Lut3D_ComputeEx refuse an object without
  // it.
  lut->valid = 1;
  return 1;
}

void Calc3DLut() {}

void UnInit3DLut(LUT3DOB* lut) {
  // Swapping with an empty temporary gives up each map's storage.
  for (std::vector<float>* m : {&lut->mapY, &lut->mapX, &lut->mapZ}) std::vector<float>().swap(*m);
  for (std::vector<int32_t>* m : {&lut->U1, &lut->V1, &lut->U0, &lut->V0, &lut->weight, &lut->weight2})
    std::vector<int32_t>().swap(*m);
  lut->valid = 0;
}

void Lut3D_ProjectPoint(const LUT3DOB* lut, float* outX, float* outY, float x, float y, float z) {
  const float* m = lut->mvp;
  // y and z are negated before the row-major 4x4 product. x and y are then divided by w.
  const float v[4] = {x, -y, -z, 1.0f};
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2] + m[4 * i + 3] * v[3];
  *outX = r[0] / r[3];
  *outY = r[1] / r[3];
}

void Lut3D_SeamAngles(int32_t k, float* outFirst, float* outSecond, const float P[2], const float Q[2],
                      const float R[2]) {
  // Sides 0 and 1 share fractions 0..1, and sides 2 and 3 share fractions 2..3. The clamped values
  // are written back to the global config, where Lut3D_ProjectRefPoints reads them.
  float* pair = gv().config.seamFraction + (k < 2 ? 0 : 2);
  float lo = pair[0], hi = pair[1];
  // For example, 0.05 and 0.95 become 0.1 and 0.9. Below 0.9 the pair keeps a gap of at least
  // 0.05: 0.3 and 0.32 become 0.27 and 0.32.
  if (hi >= 0.9f) {
    hi = 0.9f;
    if (lo <= 0.1f) lo = 0.1f;
    else if (lo >= 0.84999996f) lo = 0.84999996f;
  } else {
    const float l = std::min(hi - 0.05f, std::max(lo, 0.1f));
    hi = std::max(l + 0.05f, hi);
    lo = l;
  }
  pair[0] = lo;
  pair[1] = hi;
  const float a1 = Wrap(std::atan2(P[1] - Q[1], P[0] - Q[0]));
  const float a2 = Wrap(std::atan2(P[1] - R[1], P[0] - R[0]));
  // The counter-clockwise sweep from a1 to a2, in [0, 2 pi).
  float span = a2 - a1;
  if (span < 0.0f) span += kTwoPi;
  float f, s;
  // Sides 1 and 2 measure forward from a1, and sides 0 and 3 backward from a2. With a1 = 0, a2 =
  // pi/2, lo 0.1 and hi 0.9, side 1 gets about 0.157 and 1.414.
  if (k == 1 || k == 2) {
    f = a1 + lo * span;
    s = a1 + hi * span;
  } else {
    f = a2 - lo * span;
    s = a2 - hi * span;
  }
  // Only negative results are raised by 2 pi.
  if (f < 0.0f) f += kTwoPi;
  if (s < 0.0f) s += kTwoPi;
  *outFirst = f;
  *outSecond = s;
}

void Lut3D_ProjectRefPoints(LUT3DOB* lut) {
  const float W = lut->carW, L = lut->carL;
  // Ground points: the four car corners (indices 0..3), the centre (4), and two points on the
  // centre line at ±(L/2 - W/2) (5 and 6).
  const float pts[7][2] = {{-W / 2, -L / 2}, {W / 2, -L / 2}, {-W / 2, L / 2}, {W / 2, L / 2},
                           {0, 0},           {0, -(L / 2 - W / 2)}, {0, L / 2 - W / 2}};
  for (int i = 0; i < 7; ++i) Lut3D_ProjectPoint(lut, &lut->refX[i], &lut->refY[i], pts[i][0], pts[i][1], 0.0f);
  // For each corner, the two corners it shares an edge with. Corner 0 uses corner 2 along the
  // length and corner 1 along the width.
  const int nb[4][3] = {{0, 2, 1}, {1, 0, 3}, {2, 3, 0}, {3, 1, 2}};
  for (int k = 0; k < 4; ++k) {
    const float P[2] = {lut->refX[nb[k][0]], lut->refY[nb[k][0]]};
    const float Q[2] = {lut->refX[nb[k][1]], lut->refY[nb[k][1]]};
    const float R[2] = {lut->refX[nb[k][2]], lut->refY[nb[k][2]]};
    Lut3D_SeamAngles(k, &lut->seamFirst[k], &lut->seamSecond[k], P, Q, R);
  }
  const float* a = gv().config.seamFraction;
  // Each seam pair's mean fraction as an angle up to pi/2. With both fractions of the pair at 0.5,
  // tan(th1) = 1, and point 7 falls on point 5 at y = W/2 - L/2.
  const float th1 = (a[0] + a[1]) / 2 * kHalfPi, th2 = (a[2] + a[3]) / 2 * kHalfPi;
  Lut3D_ProjectPoint(lut, &lut->refX[7], &lut->refY[7], 0.0f, W / 2 * std::tan(th1) - L / 2, 0.0f);
  Lut3D_ProjectPoint(lut, &lut->refX[8], &lut->refY[8], 0.0f, L / 2 - W / 2 * std::tan(th2), 0.0f);
}

namespace {

// Camera of a side for a surface point, and its fixed-point source; a
// projection that fails or leaves the camera's picture is a hole.
void SourceOf(const LUT3DOB* lut, int32_t side, float x, float y, float z, int32_t* U, int32_t* V) {
  // Side 1 chooses camera 1 or 2 by the sign of y. Other sides choose camera 3 or 4 by the sign of
  // x.
  const int32_t cam = side == 1 ? (y < 0.0f ? 1 : 2) : (x < 0.0f ? 3 : 4);
  float u, v;
  if (!BowlCameras_Project(&lut->cams, cam, x, y, z, &u, &v) || !BowlCameras_Inside(&lut->cams, u, v)) {
    // The -20000 marker survives the fixed-point step, and the test below uses it to mark the
    // hole.
    u = -20000.0f;
    v = -20000.0f;
  }
  *U = static_cast<int32_t>((u + lut->cams.ox[cam - 1]) * 1024.0f);
  *V = static_cast<int32_t>(v * 1024.0f);
  // Only U is set to the hole value. V keeps the marker's scaled value.
  if (u == -20000.0f) *U = kLut3DHole;
}

// A source counts only when both coordinates exceed the hole limit.
bool Valid(int32_t U, int32_t V) { return U > kLut3DHoleLimit && V > kLut3DHoleLimit; }

// One midpoint of a cast pass: the map indices of its two neighbours and
// its own, its ground point, and the far neighbour's (x, y), which picks the
// camera.
struct MidPoint {
  size_t a, b, mid;
  float x, y, z;
  float camX, camY;
};

// Midpoint rule of the column and row passes: from the two neighbours'
// sources, or projected afresh when only one of them has one.
void Middle(const LUT3DOB* lut, int32_t side, std::vector<int32_t>& Um, std::vector<int32_t>& Vm, const MidPoint& p) {
  const size_t a = p.a, b = p.b, mid = p.mid;
  const float x = p.x, y = p.y, z = p.z, camX = p.camX, camY = p.camY;
  const bool va = Valid(Um[a], Vm[a]), vb = Valid(Um[b], Vm[b]);
  if (va && vb) {
    // Fixed point with 10 fractional bits, and the integer division truncates toward zero. When
    // both neighbours are holes, mid keeps what it had.
    Um[mid] = (Um[a] + Um[b]) / 2;
    Vm[mid] = (Vm[a] + Vm[b]) / 2;
  } else if (va || vb) {
    // The camera follows the far neighbour's coordinate.
    const int32_t cam = side == 1 ? (camY < 0.0f ? 1 : 2) : (camX < 0.0f ? 3 : 4);
    float u, v;
    if (!BowlCameras_Project(&lut->cams, cam, x, y, z, &u, &v) || !BowlCameras_Inside(&lut->cams, u, v)) {
      Um[mid] = kLut3DHole;
      Vm[mid] = kLut3DHole;
    } else {
      Um[mid] = static_cast<int32_t>((u + lut->cams.ox[cam - 1]) * 1024.0f);
      Vm[mid] = static_cast<int32_t>(v * 1024.0f);
    }
  }
}

}  // namespace

void Lut3D_CastSide(LUT3DOB* lut, int32_t side) {
  // Side 1 uses shape[0] and U1/V1. Any other side uses shape[1] and U0/V0.
  const BowlShape& sh = side == 1 ? lut->shape[0] : lut->shape[1];
  std::vector<int32_t>& Um = side == 1 ? lut->U1 : lut->U0;
  std::vector<int32_t>& Vm = side == 1 ? lut->V1 : lut->V0;
  // Pixels no ray reaches are holes too, not sources at the frame's corner.
  std::fill(Um.begin(), Um.end(), kLut3DHole);
  std::fill(Vm.begin(), Vm.end(), kLut3DHole);
  const int32_t Wo = lut->outW, Ho = lut->outH, s = SampleStep(lut);
  // View layout, in the order Lut3D_ComputeEx stores it: pitch, yaw, dist, tx, ty, zoom, aspect,
  // offX, offY.
  const float pitch = lut->view[0], yaw = lut->view[1], dist = lut->view[2];
  const float zoom = lut->view[5], aspect = lut->view[6], offX = lut->view[7], offY = lut->view[8];
  float rz[9], rx[9], M[9];
  // M = Rz(2 pi - yaw) times Rx(pitch), written into M through mm. The eye E is dist times M's
  // third column.
  Mat3_RotateZ(rz, kTwoPi - yaw);
  Mat3_RotateX(rx, pitch);
  Matrix mz, mx, mm;
  Matrix_Init(&mz, 3, 3, rz);
  Matrix_Init(&mx, 3, 3, rx);
  Matrix_Init(&mm, 3, 3, M);
  Matrix_Product(&mz, &mx, &mm);
  const double E[3] = {dist * M[2], dist * M[5], dist * M[8]};
  Lut3DRay ray;
  Lut3D_InitRay(&ray, E, sh, lut->carW, lut->carL);
  const int32_t Wo2 = Wo / 2, Ho2 = Ho / 2;
  // Casts every 2s-th index and the last. With s = 2 and Wo = 9, columns 0, 4 and 8 are cast.
  const auto cast = [&](int32_t i, int32_t last, int32_t step2) { return i % step2 == 0 || i == last; };
  for (const Quadrant& q : kQuadrants) {
    // Each quadrant starts fresh, so no solve starts from another quadrant's points.
    ray.state = kLut3DRowNone;
    ray.haveSaved = 0;
    std::fill(ray.saved, ray.saved + 3, 0.0);
    std::fill(ray.prev, ray.prev + 3, 0.0);
    for (int32_t rr = 0; rr < Ho2; ++rr) {
      const int32_t j = Ho2 + q.p0 + rr * q.sp;
      if (!cast(j, Ho - 1, 2 * s)) continue;
      ray.rim = 0;
      for (int32_t cc = 0; cc < Wo2; ++cc) {
        const int32_t i = Wo2 + q.o0 + cc * q.so;
        if (!cast(i, Wo - 1, 2 * s)) continue;
        // Normalised to about -1..1, with y positive up the image.
        const float nx = static_cast<float>(i - Wo2) / Wo2, ny = static_cast<float>(j - Ho2) / -Ho2;
        const float xp = (nx + kEps + offX) * (-(aspect * zoom) / 2.41421f);
        const float yp = (ny + kEps + offY) * (zoom / 2.41421f);
        float D[3];
        // D = M (xp, yp, -1).
        for (int r = 0; r < 3; ++r) D[r] = M[3 * r] * xp + M[3 * r + 1] * yp - M[3 * r + 2];
        float px, py, pz;
        if (Lut3D_CastRay(&ray, &px, &py, &pz, D[0], D[1], D[2]) != 0) break;  // the rest of this row stays uncast
        const size_t idx = static_cast<size_t>(j) * Wo + i;
        lut->mapY[idx] = py;
        lut->mapX[idx] = px;
        lut->mapZ[idx] = pz;
        SourceOf(lut, side, px, py, pz, &Um[idx], &Vm[idx]);
      }
      // Each later row starts as if after a floor hit, so its first wall solve starts from the
      // saved point or the floor point rather than from the end of the last row.
      ray.state = kLut3DRowFloor;
    }
  }

  // Column pass: the row between two cast rows.
  std::vector<int32_t> castRows, castCols;
  for (int32_t r = 0; r < Ho; ++r)
    if (cast(r, Ho - 1, 2 * s)) castRows.push_back(r);
  for (int32_t c = 0; c < Wo; ++c)
    if (cast(c, Wo - 1, 2 * s)) castCols.push_back(c);
  // Fills row r1 + s in each cast column from the two cast rows around it. With s = 2 and Ho = 10
  // (cast rows 0, 4, 8, 9), rows 2 and 6 are filled, and r1 = 8 is skipped because 10 >= Ho.
  for (int32_t c : castCols)
    for (size_t k = 0; k + 1 < castRows.size(); ++k) {
      const int32_t r1 = castRows[k], r2 = castRows[k + 1];
      if (r1 + s >= Ho) continue;
      const size_t a = static_cast<size_t>(r1) * Wo + c, b = static_cast<size_t>(r2) * Wo + c;
      const size_t mid = static_cast<size_t>(r1 + s) * Wo + c;
      const float y = (lut->mapY[a] + lut->mapY[b]) / 2, x = (lut->mapX[a] + lut->mapX[b]) / 2;
      const float z = (lut->mapZ[a] + lut->mapZ[b]) / 2;
      lut->mapY[mid] = y;
      lut->mapX[mid] = x;
      lut->mapZ[mid] = z;
      Middle(lut, side, Um, Vm, {a, b, mid, x, y, z, lut->mapX[b], lut->mapY[b]});
    }
  // Row pass: the column between two cast columns, on every s-th row.
  for (int32_t r = 0; r < Ho; ++r) {
    if (r % s != 0 && r != Ho - 1) continue;
    for (size_t k = 0; k + 1 < castCols.size(); ++k) {
      const int32_t c1 = castCols[k], c2 = castCols[k + 1];
      if (c1 + s >= Wo) continue;
      const size_t a = static_cast<size_t>(r) * Wo + c1, b = static_cast<size_t>(r) * Wo + c2;
      const size_t mid = static_cast<size_t>(r) * Wo + c1 + s;
      const float y = (lut->mapY[a] + lut->mapY[b]) / 2, x = (lut->mapX[a] + lut->mapX[b]) / 2;
      const float z = (lut->mapZ[a] + lut->mapZ[b]) / 2;
      lut->mapY[mid] = y;
      Middle(lut, side, Um, Vm, {a, b, mid, x, y, z, lut->mapX[b], lut->mapY[b]});
    }
  }
}

// Only pixels on the step grid get a weight. Lut3D_Compute spreads them afterwards.
void Lut3D_FillBlendMap(LUT3DOB* lut) {
  const int32_t Wo = lut->outW, Ho = lut->outH, s = SampleStep(lut);
  const int32_t Wo2 = Wo / 2, Ho2 = Ho / 2;
  const float* f = lut->seamFirst;
  const float* sc = lut->seamSecond;
  const auto angleAbout = [&](int p, float nx, float ny) {
    return Wrap(std::atan2(ny - lut->refY[p], nx - lut->refX[p]));
  };
  // Maps a fraction onto 0..1023.99. A zero-width band gives 0.
  const auto ramp = [](float num, float den) { return den != 0.0f ? num / den * 1023.99f : 0.0f; };
  float phi[4] = {};
  if (lut->secondWeight != 0) {
    // The corners seen from the centre-line points: point 5 for corners 0 and 1, point 6 for
    // corners 2 and 3.
    const int from[4] = {5, 5, 6, 6};
    for (int k = 0; k < 4; ++k)
      phi[k] = Wrap(std::atan2(lut->refY[k] - lut->refY[from[k]], lut->refX[k] - lut->refX[from[k]]));
  }
  for (int32_t j = 0; j < Ho; ++j) {
    if (j % s != 0 && j != Ho - 1) continue;
    for (int32_t i = 0; i < Wo; ++i) {
      if (i % s != 0 && i != Wo - 1) continue;
      const size_t idx = static_cast<size_t>(j) * Wo + i;
      const float nx = static_cast<float>(i - Wo2) / Wo2, ny = static_cast<float>(j - Ho2) / -Ho2;
      float w = 0.0f;
      // Pixels whose surface point has y < 0 measure their angle about point 7, and the rest about
      // point 8. Full weight lies between the two seamSecond angles, with ramps in the bands
      // beside them. Each test uses fresh copies, because InSpan raises its arguments.
      if (lut->mapY[idx] < 0.0f) {
        float th = angleAbout(7, nx, ny), hi = f[0], a = th;
        float hi2 = sc[0], a2 = th, hi3 = sc[1], a3 = th;
        if (InSpan(sc[1], &hi2, &a2)) w = 1023.0f;
        else if (InSpan(sc[0], &hi, &a)) w = ramp(hi - a, hi - sc[0]);
        else if (InSpan(f[1], &hi3, &a3)) w = ramp(a3 - f[1], hi3 - f[1]);
      } else {
        float th = angleAbout(8, nx, ny);
        float hi1 = sc[3], a1 = th, hi2 = sc[2], a2 = th, hi3 = f[3], a3 = th;
        if (InSpan(sc[2], &hi1, &a1)) w = 1023.0f;
        else if (InSpan(f[2], &hi2, &a2)) w = ramp(a2 - f[2], hi2 - f[2]);
        else if (InSpan(sc[3], &hi3, &a3)) w = ramp(hi3 - a3, hi3 - sc[3]);
      }
      // Clamped to 0..1023.
      lut->weight[idx] = static_cast<int32_t>(std::min(std::max(w, 0.0f), 1023.0f));
      if (lut->secondWeight != 0) {
        const float th = angleAbout(4, nx, ny);
        float v = 0.0f, hi, a;
        // Angles about the car centre: rising from phi[0] to phi[2], falling to phi[3], rising to
        // phi[1], falling back to phi[0].
        if (hi = phi[2], a = th, InSpan(phi[0], &hi, &a)) v = (a - phi[0]) / (hi - phi[0]);
        else if (hi = phi[3], a = th, InSpan(phi[2], &hi, &a)) v = 1.0f - (a - phi[2]) / (hi - phi[2]);
        else if (hi = phi[1], a = th, InSpan(phi[3], &hi, &a)) v = (a - phi[3]) / (hi - phi[3]);
        else if (hi = phi[0], a = th, InSpan(phi[1], &hi, &a)) v = 1.0f - (a - phi[1]) / (hi - phi[1]);
        // 1.0 maps to 1023.
        lut->weight2[idx] = static_cast<int32_t>(std::min(std::max(v, 0.0f), 1.0f) * 1023.99f);
      }
    }
  }
}

int32_t Lut3D_Compute(LUT3DOB* lut) {
  // The steps depend on their order. The MVP feeds the reference points, the reference points and
  // seam angles feed the blend map, and the casts fill the mapY that the blend map reads.
  if (lut == nullptr || lut->valid == 0 || !Lut3DYawIsNumber(__func__, lut->view[1])) return 0;
  const float* v = lut->view;
  // Arguments in the view's order: zoom, aspect, offX, offY, pitch, yaw, dist, tx, ty.
  Generate3DMVP(lut->mvp, v[5], v[6], v[7], v[8], v[0], v[1], v[2], v[3], v[4]);
  Lut3D_ProjectRefPoints(lut);
  Lut3D_CastSide(lut, 1);
  Lut3D_CastSide(lut, 0);
  Lut3D_FillBlendMap(lut);
  const int32_t s = SampleStep(lut);
  // Views over the vectors' storage, so the scaling writes straight into the maps.
  ImageI32 w{lut->outW, lut->outH, lut->weight.data()};
  Image_ScaleCols(&w, s);
  if (lut->secondWeight != 0) {
    ImageI32 w2{lut->outW, lut->outH, lut->weight2.data()};
    Image_ScaleCols(&w2, s);
  }
  ImageI32 u1{lut->outW, lut->outH, lut->U1.data()}, v1{lut->outW, lut->outH, lut->V1.data()};
  ImageI32 u0{lut->outW, lut->outH, lut->U0.data()}, v0{lut->outW, lut->outH, lut->V0.data()};
  Image_ScaleRows(&u1, &v1, s, 0, 0);
  Image_ScaleRows(&u0, &v0, s, 0, 0);
  return 1;
}

int32_t Lut3D_ComputeEx(LUT3DOB* lut, int32_t step, float* mvp, int32_t flag, int32_t* out0, int32_t* out1,
                        int32_t* out2, int32_t* out3, float zoom, float aspect, float offX, float offY, float pitch,
                        float yaw, float distance, float tx, float ty) {
  // Refused before anything is stored: the object keeps its last table.
  if (lut == nullptr || lut->valid == 0) return 0;
  // Step and yaw are checked before anything is stored.
  if (step < 1 || step > kLut3DMaxSide) {
    AvmLog("%s: step %d out of range 1..%d, refused\n", __func__, step, kLut3DMaxSide);
    return 0;
  }
  if (!Lut3DYawIsNumber(__func__, yaw)) return 0;
  lut->step = step;
  // The same layout Lut3D_CastSide reads.
  const float v[9] = {pitch, yaw, distance, tx, ty, zoom, aspect, offX, offY};
  std::memcpy(lut->view, v, sizeof v);
  lut->secondWeight = flag != 0 ? 1 : 0;
  Lut3D_Compute(lut);
  if (mvp != nullptr) std::memcpy(mvp, lut->mvp, sizeof lut->mvp);
  GridLUT_EmptyHook(static_cast<int32_t>(lut->quadW) * 512, lut->weight.data(), lut->weight2.data(), lut->U1.data(),
                    lut->V1.data(), lut->U0.data(), lut->V0.data(), lut->secondWeight, out0, out1, out2, out3);
  return 1;
}

void GridLUT_EmptyHook(int32_t /*halfQuadWidth*/, const int32_t* /*weight*/, const int32_t* /*weight2*/,
                       const int32_t* /*U1*/, const int32_t* /*V1*/, const int32_t* /*U0*/, const int32_t* /*V0*/,
                       int32_t /*flag*/, int32_t* /*out0*/, int32_t* /*out1*/, int32_t* /*out2*/,
                       int32_t* /*out3*/) {}

// Rises 0 to 1 from a[0] to a[1], falls to 0 by a[2], rises by a[3] and falls by a[0]. With a =
// {0, pi/2, pi, 3pi/2}, both pi/4 and 3pi/4 give 0.5. Outside all four spans it gives 0.
float Lut3D_SectorRamp4(const float a[4], float angle) {
  float hi, x;
  if (hi = a[1], x = angle, InSpan(a[0], &hi, &x)) return (x - a[0]) / (hi - a[0]);
  if (hi = a[2], x = angle, InSpan(a[1], &hi, &x)) return 1.0f - (x - a[1]) / (hi - a[1]);
  if (hi = a[3], x = angle, InSpan(a[2], &hi, &x)) return (x - a[2]) / (hi - a[2]);
  if (hi = a[0], x = angle, InSpan(a[3], &hi, &x)) return 1.0f - (x - a[3]) / (hi - a[3]);
  return 0.0f;
}

// Gives 1 in [d, b), falls over [b, a), rises over [c, d), and gives 0 elsewhere. With b = 1 and a
// = 2, an angle of 1.5 gives 0.5.
float Lut3D_BandWeight(float a, float b, float c, float d, float angle) {
  float hi, x;
  if (hi = b, x = angle, InSpan(d, &hi, &x)) return 1.0f;
  if (hi = a, x = angle, InSpan(b, &hi, &x)) return (hi - x) / (hi - b);
  if (hi = d, x = angle, InSpan(c, &hi, &x)) return (x - c) / (hi - c);
  return 0.0f;
}

// out[0] is the weight: 1 in [p1, p3), rising over [p0, p1), falling over [p3, p2). out[1] and
// out[2] return the band end as InSpan left it, raised by 2 pi when the band wraps.
void Lut3D_BandWeightEx(float p0, float p1, float p2, float p3, float angle, float out[3]) {
  float hi, x;
  out[0] = 0.0f;
  out[1] = p1;
  out[2] = p2;
  if (hi = p3, x = angle, InSpan(p1, &hi, &x)) {
    out[0] = 1.0f;
  } else if (hi = p1, x = angle, InSpan(p0, &hi, &x)) {
    out[0] = (x - p0) / (hi - p0);
    out[1] = hi;
  } else if (hi = p2, x = angle, InSpan(p3, &hi, &x)) {
    out[0] = (hi - x) / (hi - p3);
    out[2] = hi;
  }
}
