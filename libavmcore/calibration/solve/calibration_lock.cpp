#include "calibration/solve/calibration_lock.h"
#include "frame/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera/camera_model.h"
#include "frame/lens_table.h"
#include "frame/global_variables.h"
#include "frame/clock.h"
#include "camera/lut_config.h"
#include "frame/read_open.h"

namespace {

constexpr float kLockLimit = 3.51f;
constexpr float kLockEpsilon = 1.1920929e-07f;

// The lock's fit (mode 2, centre column held) solves for at most nine
// unknowns whatever the lens model: the focal scale, the centre row, one
// distortion term (the scale term for the table model), three of rotation
// and three of translation. Each point pair gives two equations, so fewer
// than five distinct pairs leave the pose free, and the fit's small error
// then says nothing: it would replace a good calibration by any pose that
// happens to fit.
constexpr int kLockMinDistinct = 5;

// Points closer than this fraction of the set's extent count as one;
// a set whose points all lie within it of one line spans no area.
constexpr double kLockFlatness = 1e-4;

// Points of dim coordinates each, count of them at stride floats.
struct PointSet {
  const float* p;
  int32_t count, dim, stride;
  double At(int32_t i, int k) const { return p[static_cast<size_t>(i) * stride + k]; }
  double Dist(int32_t i, int32_t j) const {
    double s = 0.0;
    for (int k = 0; k < dim; ++k) s += (At(i, k) - At(j, k)) * (At(i, k) - At(j, k));
    return std::sqrt(s);
  }
  // Distance of point i from the line through points a and b (a != b).
  double OffLine(int32_t i, int32_t a, int32_t b) const {
    double ab[3] = {0, 0, 0}, ai[3] = {0, 0, 0};
    for (int k = 0; k < dim; ++k) {
      ab[k] = At(b, k) - At(a, k);
      ai[k] = At(i, k) - At(a, k);
    }
    const double c[3] = {ab[1] * ai[2] - ab[2] * ai[1], ab[2] * ai[0] - ab[0] * ai[2], ab[0] * ai[1] - ab[1] * ai[0]};
    return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / Dist(a, b);
  }
};

// Why a point set cannot fix a pose, or null when it can.
const char* PointSetFault(const PointSet& s) {
  // Extent: the farthest point from the first, and the farthest from that.
  int32_t a = 0, b = 0;
  for (int32_t i = 1; i < s.count; ++i)
    if (s.Dist(0, i) > s.Dist(0, a)) a = i;
  for (int32_t i = 0; i < s.count; ++i)
    if (s.Dist(a, i) > s.Dist(a, b)) b = i;
  const double extent = s.Dist(a, b);
  if (!(extent > 0.0)) return "all points coincide";
  const double tol = kLockFlatness * extent;
  std::vector<int32_t> distinct;
  for (int32_t i = 0; i < s.count && static_cast<int>(distinct.size()) < kLockMinDistinct; ++i) {
    bool seen = false;
    for (int32_t j : distinct) seen = seen || s.Dist(i, j) <= tol;
    if (!seen) distinct.push_back(i);
  }
  if (static_cast<int>(distinct.size()) < kLockMinDistinct) return "too few distinct points";
  double off = 0.0;
  for (int32_t i = 0; i < s.count; ++i) off = std::max(off, s.OffLine(i, a, b));
  if (!(off > tol)) return "the points lie on one line";
  return nullptr;
}

// Why the stored pairs cannot fix a pose (to be named in the log), or null.
const char* LockPointsFault(int32_t count, const float* imagePoints, const float* worldPoints, const char** which) {
  *which = "image";
  if (const char* why = PointSetFault(PointSet{imagePoints, count, 2, 2})) return why;
  *which = "world";
  return PointSetFault(PointSet{worldPoints, count, 3, 3});
}

// Lock_CalibrationAll for camera (1 to 4; 0 when the caller names none).
int32_t LockCamera(int camera, int32_t width, int32_t height, int32_t slot, int32_t model, int32_t count,
                   const float* imagePoints, const float* worldPoints, float* K, float* D, float* R, float* T) {
  const GlobalVariables& g = gv();
  if (count < 1 || count > g.maxPoints) return -1;
  if (model == 3) {
    LensTable_Select(slot);
    if (static_cast<uint32_t>(LensTable_Current()->trackCount) > 1u && g.CalibLayoutCode != 14) return -1;
  }
  const char* which = nullptr;
  if (const char* why = LockPointsFault(count, imagePoints, worldPoints, &which)) {
    AvmLog("Lock_CalibrationAll camera %d: stored calibration kept, its %d %s points cannot fix a pose (%s) \n",
           camera, static_cast<int>(count), which, why);
    return -1;
  }
  std::vector<float> world(static_cast<size_t>(3 * count)), image(static_cast<size_t>(2 * count));
  memcpy(world.data(), worldPoints, world.size() * sizeof(float));
  for (int32_t i = 0; i < count; ++i) {
    image[2 * i] = imagePoints[2 * i + 1];  // stored (row, column)
    image[2 * i + 1] = imagePoints[2 * i];
  }
  float k[9], d[8], r[3], t[3];
  memcpy(k, K, sizeof k);
  memcpy(d, D, sizeof d);
  memcpy(r, R, sizeof r);
  memcpy(t, T, sizeof t);
  k[2] = static_cast<float>(width) * 0.5f;
  k[5] = static_cast<float>(height) * 0.5f;
  Matrix wm{3, count, world.data()}, im{2, count, image.data()};
  Matrix km{3, 3, k}, dm{8, 1, d}, rm{3, 1, r}, tm{3, 1, t};
  const float err = CameraModel_Calibrate(width, height, model, &wm, &im, &km, &dm, &rm, kLockEpsilon, &tm, 2,
                                          100, 1, slot);
  if (!(err < kLockLimit)) return -1;
  AvmLog("Lock_CalibrationAll %f %f \n", k[2], k[5]);
  memcpy(K, k, sizeof k);
  memcpy(D, d, sizeof d);
  memcpy(R, r, sizeof r);
  memcpy(T, t, sizeof t);
  return 0;
}

}  // namespace

int32_t Lock_CalibrationAll(int32_t width, int32_t height, int32_t slot, int32_t model, int32_t count,
                            const float* imagePoints, const float* worldPoints, float* K, float* D,
                            float* R, float* T) {
  return LockCamera(0, width, height, slot, model, count, imagePoints, worldPoints, K, D, R, T);
}

int32_t ExecLockCalibration(LutConfigInfo* info, CameraParamSet* params, const char* path) {
  const uint32_t start = GetTickMs();
  const GlobalVariables& g = gv();
  const int32_t n = g.pointsPerCamera, m = g.maxPoints;
  LutConfigLayout lay;
  if (info == nullptr || params == nullptr || path == nullptr || !LutConfigLayout_Make(n, m, &lay)) return 0;
  LutConfigInfo in;
  CameraParamSet ps;
  if (LoadLUTConfigCounts(&in, &ps, path, nullptr, n, m) == 0) return 0;
  in.extraParam = 0;

  // The stored point pairs, in buffers of M points per camera.
  std::vector<float> image(static_cast<size_t>(4 * 2 * m), 0.0f), world(static_cast<size_t>(4 * 3 * m), 0.0f);
  bool pointsRead = false;
  if (FILE* f = ReadOpen_FileLogged(path, "rb")) {
    std::vector<float> raw(static_cast<size_t>(20 * n));
    pointsRead = fseek(f, lay.imagePoints, SEEK_SET) == 0 &&
                 fread(raw.data(), sizeof(float), raw.size(), f) == raw.size();
    fclose(f);
    if (pointsRead) {
      for (int c = 0; c < 4; ++c) {
        memcpy(&image[static_cast<size_t>(c * 2 * m)], &raw[static_cast<size_t>(c * 2 * n)], sizeof(float) * 2 * n);
        memcpy(&world[static_cast<size_t>(c * 3 * m)], &raw[static_cast<size_t>(8 * n + c * 3 * n)],
               sizeof(float) * 3 * n);
      }
    }
  }

  const int32_t model = static_cast<int32_t>(in.model);
  const int32_t code = g.CalibLayoutCode;
  if (pointsRead && model != 5 && model != 6 && (IsLayoutCode_1_2_24(code) || code == 14)) {
    for (int c = 0; c < 4; ++c) {
      const float d0 = ps.D[c][0];
      if (!(d0 > 10.0f && d0 < 10000.0f)) continue;
      // Only the N stored points are real; a count beyond them would fit
      // zero-filled points.
      const int32_t count = static_cast<int32_t>(in.cornerCount[c]);
      if (count > n) continue;
      LockCamera(c + 1, static_cast<int32_t>(in.quadWidth / 2), static_cast<int32_t>(in.quadHeight / 2),
                 static_cast<int32_t>(in.lensSlot[c]), model, count, &image[static_cast<size_t>(c * 2 * m)],
                 &world[static_cast<size_t>(c * 3 * m)], ps.K[c], ps.D[c], ps.R[c], ps.T[c]);
    }
  }
  *info = in;
  *params = ps;
  AvmLog("exec Lock Calibration %d \n", static_cast<int>(GetTickMs() - start));
  return 1;
}
