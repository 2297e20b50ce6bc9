// Marker-angle measurement: calibration from a still image, and the
// per-frame search, tracking and filtering of the marker pair's angle.
#include "calibration/solve/am_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "calibration/detect/am_marker_outline.h"
#include "calibration/detect/quad_measures.h"
#include "calibration/detect/quad_search.h"
#include "camera/camera_model.h"
#include "frame/geometry_utils.h"
#include "frame/log.h"
#include "toolkit/bmp_file.h"
#include "toolkit/matrix.h"
#include "toolkit/matrix_alloc.h"

namespace {

// Lens model and lens-table slot given to every CameraModel call in this file, in calibration and
// in the per-frame ground projection alike.
constexpr int32_t kModel = 3;
constexpr int32_t kSlot = 1;
// The float machine epsilon (2^-23), passed to the calibration fit.
constexpr float kFitEpsilon = 1.1920929e-07f;
// A pair's fit is accepted when the error returned by CameraModel_Calibrate is below this.
constexpr float kAcceptError = 5.5f;
// Search-schedule entries for the per-frame quad search, picked by g_scheduleIndex; a failed frame
// moves on to another entry, while a measured frame keeps the current one.
constexpr int32_t kFrameSchedule[3] = {3, 8, 11};

// Shared by every object, as the search schedule of one camera.
int32_t g_scheduleIndex = 0;

// Steps the shared index through 0, 1, 2 and back to 0.
void AdvanceSchedule() { g_scheduleIndex = (g_scheduleIndex + 1) % 3; }

// Interior of a quad's bounding box (coordinates truncated), clipped to the
// frame: columns [c0, c1), rows [r0, r1). False when empty.
bool InteriorBox(const float quad[8], int32_t width, int32_t height, int32_t* c0, int32_t* r0, int32_t* c1,
                 int32_t* r1) {
  // Even entries are rows and odd entries columns, as the quads hold (row, column) corners.
  float minR = quad[0], maxR = quad[0], minC = quad[1], maxC = quad[1];
  for (int k = 1; k < 4; ++k) {
    minR = std::min(minR, quad[2 * k]);
    maxR = std::max(maxR, quad[2 * k]);
    minC = std::min(minC, quad[2 * k + 1]);
    maxC = std::max(maxC, quad[2 * k + 1]);
  }
  // Far outside the frame (or not a number): nothing to cut.
  if (!(minR > -1e6f && maxR < 1e6f && minC > -1e6f && maxC < 1e6f)) return false;
  *r0 = std::max(static_cast<int32_t>(minR) + 1, 0);
  *r1 = std::min(static_cast<int32_t>(maxR) - 1, height);
  *c0 = std::max(static_cast<int32_t>(minC) + 1, 0);
  *c1 = std::min(static_cast<int32_t>(maxC) - 1, width);
  // Each side has moved one pixel inward after truncation, e.g. rows 10.7 to 20.2 give r0 = 11 and
  // r1 = 19; a quad too thin for that yields false.
  return *c1 > *c0 && *r1 > *r0;
}

// Mean of the four corners, kept in the quad's (row, column) order.
void QuadCentre(const float q[8], float c[2]) {
  c[0] = (q[0] + q[2] + q[4] + q[6]) / 4.0f;
  c[1] = (q[1] + q[3] + q[5] + q[7]) / 4.0f;
}

// Length of the difference of the two corner sums, which is four times the distance of the quad
// centres; it is compared with the model's s, measured the same way at calibration.
float CornerSumDistance(const float a[8], const float b[8]) {
  float dr = 0.0f, dc = 0.0f;
  for (int k = 0; k < 4; ++k) {
    dr += b[2 * k] - a[2 * k];
    dc += b[2 * k + 1] - a[2 * k + 1];
  }
  return std::sqrt(dr * dr + dc * dc);
}

// Axis-aligned square of side d around c, with its corners in the grid order that
// AM_SortQuadCorners produces; it is the next frame's tracking box for a marker.
void SquareAround(const float c[2], float d, float q[8]) {
  const float h = d / 2.0f;
  const float v[8] = {c[0] - h, c[1] - h, c[0] - h, c[1] + h, c[0] + h, c[1] - h, c[0] + h, c[1] + h};
  memcpy(q, v, sizeof v);
}

// Step 9 of a frame: no measurement this time.
int32_t FrameFailed(AMObject* o) {
  AdvanceSchedule();
  ++o->failures;
  return 2;
}

}  // namespace

// Runs one marker at a time; if the second marker fails, centreA already holds its new value while
// centreB keeps the old one.
int32_t AM_FindMarkers(AMObject* o, const uint8_t* frame, int32_t stride) {
  if (o == nullptr || frame == nullptr) return 0;
  const int32_t W = o->model.width, H = o->model.height;
  // Each box is cut into the work buffer, which holds a whole frame.
  if (W < 1 || H < 1 || stride < W || o->workSize < static_cast<size_t>(W) * H) return 0;
  float* centres[2] = {o->centreA, o->centreB};
  const float* quads[2] = {o->quadA, o->quadB};
  for (int m = 0; m < 2; ++m) {
    int32_t c0, r0, c1, r1;
    if (!InteriorBox(quads[m], W, H, &c0, &r0, &c1, &r1)) return 0;
    const int32_t w = c1 - c0, h = r1 - r0;
    for (int32_t r = 0; r < h; ++r) {
      const uint8_t* src = frame + static_cast<size_t>(r0 + r) * stride + c0;
      float* dst = o->work.get() + static_cast<size_t>(r) * w;
      // Scaled to 0..1 and inverted, e.g. a luma of 51 becomes 0.8.
      for (int32_t c = 0; c < w; ++c) dst[c] = 1.0f - src[c] / 255.0f;
    }
    // The box is stored densely with row length w, independent of the frame stride.
    Matrix box{w, h, o->work.get()};
    float pt[2];
    if (!AM_FindMarkerBlobs(&box, pt, 1)) return 0;
    // The blob position is box-relative (row, column); adding the box origin brings it back to
    // frame coordinates.
    centres[m][0] = r0 + pt[0];
    centres[m][1] = c0 + pt[1];
  }
  return 1;
}

int32_t AM_UpdateAngle(AMObject* o) {
  if (o == nullptr) return -1;
  // Updates are blocked only while searching (tracking 0) after more than five failures; the
  // callers in this file set tracking and reset failures first, so their updates always go
  // through.
  if (o->failures > 5 && o->tracking == 0) return -1;
  float X[2], Y[2];
  AM_ImageToGround(o->model, o->centreA, o->centreB, X, Y);
  // Ground direction from marker A to marker B, less the calibration's base angle: with A at (0,
  // 0), B at (1, 1) and base 0 it is about 0.785.
  const float raw = std::atan2(Y[1] - Y[0], X[1] - X[0]) - o->model.baseAngle;
  KalmanFilter& kf = o->filter;
  // While the filter reports no corrections yet, its angle state is seeded with this measurement,
  // so the first output starts from the measured angle.
  if (kf.corrections == 0) kf.statePost.data[0] = raw;
  KalmanFilter_Predict(&kf, nullptr);
  float mv = raw;
  Matrix meas{1, 1, &mv};
  // The posterior's first element is the angle; the second, by the transition set in AM_InitOB, is
  // its rate per frame.
  const Matrix* post = KalmanFilter_Correct(&kf, &meas);
  o->raw = raw;
  o->filtered = post->data[0];
  return 0;
}

// With a = 100 and b = 200 the left marker spans x -200..-100 and the right one 100..200, both y
// -50..50; each marker's corners run along x first, then y.
void AM_WorldCorners(int32_t a, int32_t b, float world[8][3]) {
  const float A = static_cast<float>(a), hb = static_cast<float>(b) / 2.0f, ha = A / 2.0f;
  const float xy[8][2] = {{-hb - A, -ha}, {-hb, -ha}, {-hb - A, ha}, {-hb, ha},
                          {hb, -ha},      {hb + A, -ha}, {hb, ha},   {hb + A, ha}};
  for (int i = 0; i < 8; ++i) {
    world[i][0] = xy[i][0];
    world[i][1] = xy[i][1];
    world[i][2] = 0.0f;
  }
}

void AM_SortQuadCorners(float quad[8]) {
  // Row k lists the input corners in output order when corner k is the start; row 0 keeps the
  // order and row 3 reverses it.
  static const int32_t kTurn[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
  float centre[2];
  QuadCentre(quad, centre);
  int32_t k = 0;
  // Any difference here is far below 1000, so the first corner sets best; with corners that are
  // not numbers, k stays 0.
  float best = 1000.0f;
  for (int i = 0; i < 4; ++i) {
    // atan2 takes column over row, so 3.926991 (5 pi / 4) points from the centre towards smaller
    // row and smaller column.
    const float ang = std::atan2(quad[2 * i + 1] - centre[1], quad[2 * i] - centre[0]);
    const float diff = std::fabs(AngleDiffWrapped(ang, 3.926991f));
    if (diff < best) {
      best = diff;
      k = i;
    }
  }
  float old[8];
  // The copy is needed because the permutation reads corners that earlier steps would otherwise
  // overwrite.
  memcpy(old, quad, sizeof old);
  for (int j = 0; j < 4; ++j) {
    quad[2 * j] = old[2 * kTurn[k][j]];
    quad[2 * j + 1] = old[2 * kTurn[k][j] + 1];
  }
}

void AM_ImageToGround(const AMModel& m, const float centreA[2], const float centreB[2], float X[2], float Y[2]) {
  // The camera model takes (column, row) points, so each centre is swapped.
  float img[4] = {centreA[1], centreA[0], centreB[1], centreB[0]};
  float out[6] = {};
  Matrix I{2, 2, img}, O{3, 2, out}, K{3, 3, const_cast<float*>(m.K)}, D{1, 8, const_cast<float*>(m.D)},
      R{1, 3, const_cast<float*>(m.R)}, T{1, 3, const_cast<float*>(m.T)};
  CameraModel_ImageToRay(kModel, &I, &O, &K, &D, &R, &T, kSlot, 0.0f);
  // Each output point has three values; the first two of each are used as ground X and Y.
  X[0] = out[0];
  Y[0] = out[1];
  X[1] = out[3];
  Y[1] = out[4];
}

int32_t AM_CheckMarkerQuad(const AMObject* o, const float quad[8], float* score) {
  float img[8], out[12] = {};
  for (int k = 0; k < 4; ++k) {
    img[2 * k] = quad[2 * k + 1];
    img[2 * k + 1] = quad[2 * k];
  }
  const AMModel& m = o->model;
  Matrix I{2, 4, img}, O{3, 4, out}, K{3, 3, const_cast<float*>(m.K)}, D{1, 8, const_cast<float*>(m.D)},
      R{1, 3, const_cast<float*>(m.R)}, T{1, 3, const_cast<float*>(m.T)};
  CameraModel_ImageToRay(kModel, &I, &O, &K, &D, &R, &T, kSlot, 0.0f);
  // Walks the quad's perimeter in grid order, 0 to 1 to 3 to 2 and back, so the diagonals are
  // never measured.
  static const int32_t kCycle[5] = {0, 1, 3, 2, 0};
  float shortest = 1e30f, longest = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float* p = out + 3 * kCycle[i];
    const float* q = out + 3 * kCycle[i + 1];
    const float len = std::hypot(p[0] - q[0], p[1] - q[1]);
    shortest = std::min(shortest, len);
    longest = std::max(longest, len);
  }
  const float a = static_cast<float>(m.a);
  // Accepts near-square sides close to the marker side a: with a = 100 and sides from 90 to 110
  // the ratio is 0.82 and 110/a is 1.1, so the score is 0.82; the negated tests also reject
  // lengths that are not numbers.
  if (!(longest > 0.0f) || !(shortest / longest > 0.6f) || !(longest / a > 0.8f && longest / a < 1.25f)) return 0;
  if (score != nullptr) *score = shortest / longest;
  return 1;
}

void AM_OrderMarkerPair(const AMObject* o, float quadA[8], float quadB[8]) {
  float ca[2], cb[2];
  QuadCentre(quadA, ca);
  QuadCentre(quadB, cb);
  bool aFirst;
  // The pair counts as side by side when its row offset is small against its column offset:
  // centres (100, 300) and (110, 500) give about 0.05, below 0.4, so A is the one at column 300.
  if (std::atan2(std::fabs(ca[0] - cb[0]), std::fabs(ca[1] - cb[1])) < 0.4f) {
    aFirst = ca[1] <= cb[1];
  } else {
    // Otherwise the order follows which side of the pair the calibration's corners 0 and 5 lay on,
    // judged by their mean column.
    const float ref = (o->model.image[0][1] + o->model.image[5][1]) / 2.0f;
    const float mean = (ca[1] + cb[1]) / 2.0f;
    aFirst = ref > mean ? ca[0] <= cb[0] : ca[0] >= cb[0];
  }
  if (!aFirst) {
    float t[8];
    memcpy(t, quadA, sizeof t);
    memcpy(quadA, quadB, sizeof t);
    memcpy(quadB, t, sizeof t);
  }
}

int32_t AM_ScheduleIndex() { return g_scheduleIndex; }
// Negative indices wrap too: -1 gives 2.
void AM_SetScheduleIndex(int32_t index) { g_scheduleIndex = ((index % 3) + 3) % 3; }

int32_t AM_Calib(const char* bmpPath, const int32_t* window, uint32_t tag, int32_t a, int32_t b,
                 const char* modelPath) {
  if (bmpPath == nullptr || modelPath == nullptr) return 1;
  MatrixPtr image(Bmp_LoadGrayFloat(bmpPath, 0));
  if (image == nullptr) {
    AvmLog("AM_Calib: cannot read %s \n", bmpPath);
    return 1;
  }
  const int32_t W = image->cols, H = image->rows;
  AMModel m;
  m.width = W;
  m.height = H;
  m.tag = tag;
  m.a = a;
  m.b = b;
  AM_WorldCorners(a, b, m.world);
  int32_t x0 = 10, y0 = 10, x1 = W - 10, y1 = H - 10;
  if (window != nullptr) {
    x0 = window[0];
    y0 = window[1];
    x1 = window[2];
    y1 = window[3];
  }
  // The search window must lie in the image.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, W);
  y1 = std::min(y1, H);
  if (x1 <= x0 || y1 <= y0) {
    AvmLog("AM_Calib: empty search window \n");
    return 1;
  }
  const int32_t ww = x1 - x0, wh = y1 - y0;
  std::vector<float> buffer(static_cast<size_t>(ww) * wh);
  Matrix win{ww, wh, buffer.data()};
  // The window is copied out so that the quad search works in window coordinates only.
  Matrix_CopyBlock(image.get(), &win, ww, wh, x0, y0, 0, 0);

  Matrix world{3, 8, &m.world[0][0]};
  bool accepted = false;
  // Schedule entries are tried in order, and within one the pairs in index order; the first pair
  // whose fit error is below kAcceptError is kept, not the one with the lowest error.
  for (int32_t k = 0; k < kMarkerScheduleSize && !accepted; ++k) {
    float quads[kMarkerQuadMax * 8];
    const int32_t n = Chessboard_FindMarkerQuads(&win, 1, k, quads, 5.0f, 150.0f, 7.0f, 150.0f);
    if (n < 2) continue;
    for (int32_t q = 0; q < n; ++q) {
      for (int c = 0; c < 4; ++c) {
        // Window coordinates go back to image coordinates: rows shift by y0, columns by x0.
        quads[8 * q + 2 * c] += y0;
        quads[8 * q + 2 * c + 1] += x0;
      }
      AM_SortQuadCorners(quads + 8 * q);
    }
    for (int32_t i = 0; i < n && !accepted; ++i)
      for (int32_t j = i + 1; j < n && !accepted; ++j) {
        const float* qi = quads + 8 * i;
        const float* qj = quads + 8 * j;
        // The quad whose first sorted corner has the smaller column is taken as the left marker,
        // matching world corners 0-3.
        const float* left = qi[1] <= qj[1] ? qi : qj;
        const float* right = left == qi ? qj : qi;
        float corners[16], img[16];
        memcpy(corners, left, 8 * sizeof(float));
        memcpy(corners + 8, right, 8 * sizeof(float));
        for (int p = 0; p < 8; ++p) {
          img[2 * p] = corners[2 * p + 1];
          img[2 * p + 1] = corners[2 * p];
        }
        // Each pair's fit starts from zeroed intrinsics and pose, so a rejected fit does not carry
        // over to the next.
        float K[9] = {}, D[8] = {}, R[3] = {}, T[3] = {};
        Matrix I{2, 8, img}, Km{3, 3, K}, Dm{1, 8, D}, Rm{1, 3, R}, Tm{1, 3, T};
        const float err = CameraModel_Calibrate(W, H, kModel, &world, &I, &Km, &Dm, &Rm, kFitEpsilon, &Tm, 0, 100,
                                                1, kSlot);
        AvmLog("T4C~~~~~~~~ %d %f %f %f %f %f %f %f \n", k, err, D[0], D[1], K[0], K[2], K[5], T[2]);
        if (err < kAcceptError) {
          // The model keeps the corners in (row, column) order, not the swapped copy given to the
          // fit.
          memcpy(&m.image[0][0], corners, sizeof corners);
          memcpy(m.K, K, sizeof K);
          memcpy(m.D, D, sizeof D);
          memcpy(m.R, R, sizeof R);
          memcpy(m.T, T, sizeof T);
          accepted = true;
        }
      }
  }
  if (!accepted) return 1;

  // Marker centres: the outline at the middle of each marker.
  float centres[2][2];
  bool found = true;
  for (int mk = 0; mk < 2 && found; ++mk) {
    int32_t c0, r0, c1, r1;
    // The marker's four image corners bound its blob box.
    if (!InteriorBox(&m.image[4 * mk][0], W, H, &c0, &r0, &c1, &r1)) {
      found = false;
      break;
    }
    std::vector<float> block(static_cast<size_t>(c1 - c0) * (r1 - r0));
    Matrix box{c1 - c0, r1 - r0, block.data()};
    Matrix_CopyBlock(image.get(), &box, c1 - c0, r1 - r0, c0, r0, 0, 0);
    float pt[2];
    // Unlike the per-frame search, this box is not inverted and the blob search is given 0 instead
    // of 1.
    found = AM_FindMarkerBlobs(&box, pt, 0);
    centres[mk][0] = r0 + pt[0];
    centres[mk][1] = c0 + pt[1];
  }
  // Without both centres the base angle stays 0, so the measured angles are then the plain ground
  // direction from A to B.
  m.baseAngle = 0.0f;
  if (found) {
    float X[2], Y[2];
    AM_ImageToGround(m, centres[0], centres[1], X, Y);
    m.baseAngle = std::atan2(Y[1] - Y[0], X[1] - X[0]);
  }
  const float(*c)[2] = m.image;
  // d is the length of the left marker's edge from corner 0 to corner 1 in pixels; it sizes the
  // tracking boxes and the search window.
  m.d = std::hypot(c[0][0] - c[1][0], c[0][1] - c[1][1]);
  float sum[2][2] = {};
  for (int p = 0; p < 4; ++p)
    for (int k = 0; k < 2; ++k) {
      sum[0][k] += c[p][k];
      sum[1][k] += c[4 + p][k];
    }
  m.s = std::hypot(sum[1][0] - sum[0][0], sum[1][1] - sum[0][1]);
  const float d = m.d;
  // Search window around the pair, kept at least 10 pixels from the frame edges: with d = 20 it
  // reaches 160 pixels beyond either marker sideways, 100 above the higher of corners 1 and 4, and
  // 8 below the lower of corners 3 and 6. A window that comes out empty is still written, but
  // AM_LoadModelFile then refuses the file.
  m.window[0] = std::max(static_cast<int32_t>(c[0][1] - 8.0f * d), 10);
  m.window[1] = std::max(static_cast<int32_t>(std::min(c[1][0], c[4][0]) - 5.0f * d), 10);
  m.window[2] = static_cast<int32_t>(c[5][1] + 8.0f * d);
  if (m.window[2] >= W - 9) m.window[2] = W - 10;
  m.window[3] = static_cast<int32_t>(std::max(c[3][0], c[6][0]) + 0.4f * d);
  if (m.window[3] >= H - 9) m.window[3] = H - 10;
  return AM_SaveModelFile(m, modelPath) ? 0 : 1;
}

AMObject* AM_InitOB(const char* modelPath) {
  std::unique_ptr<AMObject> o(new AMObject);
  // On a failed load the unique_ptr frees the object; nothing else has been set up yet.
  if (AM_LoadModelFile(&o->model, modelPath) == 0) return nullptr;
  o->filtered = o->raw = 0.0f;
  // The work buffer holds a whole frame, the size that AM_FindMarkers checks before cutting boxes.
  o->workSize = static_cast<size_t>(o->model.width) * o->model.height;
  o->work.reset(new float[o->workSize]);
  KalmanFilter& kf = o->filter;
  // The state is the angle and its rate; the measurement is the angle alone.
  KalmanFilter_Init(&kf, 2, 1, 0);
  // Row-major [1 1; 0 1]: each prediction adds the rate to the angle.
  const float A[4] = {1, 1, 0, 1};
  memcpy(kf.transitionMatrix.data, A, sizeof A);
  // The filter keeps transposed copies, so each one is refreshed after its matrix is written.
  Matrix_Transpose(&kf.transitionMatrix, &kf.transitionMatrixT);
  kf.measurementMatrix.data[0] = 1.0f;
  kf.measurementMatrix.data[1] = 0.0f;
  Matrix_Transpose(&kf.measurementMatrix, &kf.measurementMatrixT);
  // Process noise far below the measurement noise of 0.1 weights the model heavily against any
  // single measurement.
  Matrix_SetDiagonal(&kf.processNoiseCov, 1e-5f);
  Matrix_SetDiagonal(&kf.measurementNoiseCov, 0.1f);
  Matrix_SetDiagonal(&kf.errorCovPost, 1.0f);
  return o.release();
}

int32_t AM_InputVideo(AMObject* o, const void* /*unused*/, const uint8_t* luma, int32_t stride) {
  if (o == nullptr || luma == nullptr || stride < o->model.width) return 2;
  // While tracking, the markers are looked for only in boxes around the previous centres; if that
  // fails, the same frame falls through to the full window search.
  if (o->tracking != 0) {
    if (AM_FindMarkers(o, luma, stride) != 0) {
      // New boxes of side d around the new centres, for the next frame.
      SquareAround(o->centreA, o->model.d, o->quadA);
      SquareAround(o->centreB, o->model.d, o->quadB);
      o->tracking = 1;
      o->failures = 0;
      AM_UpdateAngle(o);
      return 0;
    }
    AvmLog("CornerGeted == FALSE ");
    o->tracking = 0;
  }
  const int32_t x0 = o->model.window[0], y0 = o->model.window[1];
  const int32_t w = o->model.window[2] - x0, h = o->model.window[3] - y0;
  if (w < 1 || h < 1) return FrameFailed(o);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* src = luma + static_cast<size_t>(y0 + r) * stride + x0;
    float* dst = o->work.get() + static_cast<size_t>(r) * w;
    // The window is not inverted here, unlike the boxes cut by AM_FindMarkers.
    for (int32_t c = 0; c < w; ++c) dst[c] = src[c] / 255.0f;
  }
  Matrix win{w, h, o->work.get()};
  float quads[kMarkerQuadMax * 8];
  // The schedule entry is shared by all objects through g_scheduleIndex.
  const int32_t n = Chessboard_FindMarkerQuadsAM(&win, 1, kFrameSchedule[g_scheduleIndex], quads, 5.0f, 150.0f,
                                                 7.0f, 150.0f);
  for (int32_t q = 0; q < n; ++q)
    for (int k = 0; k < 4; ++k) {
      quads[8 * q + 2 * k] += y0;
      quads[8 * q + 2 * k + 1] += x0;
    }
  if (n < 2) {
    AvmLog("CornerGeted FindCnt<2 ");
    // Together with the advance inside FrameFailed, the index moves two entries here, e.g. from 0
    // to 2.
    AdvanceSchedule();
    return FrameFailed(o);
  }
  // Keeps the two highest scores among quads that pass the ground shape test: scores 0.7, 0.9 and
  // 0.8 for quads 0, 1 and 2 give best 1 and second 2.
  int32_t best = -1, second = -1, valid = 0;
  float bestScore = 0.0f, secondScore = 0.0f;
  for (int32_t q = 0; q < n; ++q) {
    float score;
    if (AM_CheckMarkerQuad(o, quads + 8 * q, &score) == 0) continue;
    ++valid;
    if (best < 0 || score > bestScore) {
      second = best;
      secondScore = bestScore;
      best = q;
      bestScore = score;
    } else if (second < 0 || score > secondScore) {
      second = q;
      secondScore = score;
    }
  }
  if (valid < 2) {
    AvmLog("CornerGeted ValidCnt==%d \n", valid);
    AdvanceSchedule();
    return FrameFailed(o);
  }
  memcpy(o->quadA, quads + 8 * best, sizeof o->quadA);
  memcpy(o->quadB, quads + 8 * second, sizeof o->quadB);
  AM_OrderMarkerPair(o, o->quadA, o->quadB);
  // Rejects pairs spaced more than 1.3 times the calibration's spacing, both measured as
  // corner-sum distances.
  if (CornerSumDistance(o->quadA, o->quadB) > 1.3f * o->model.s) return FrameFailed(o);
  // The pair's boxes are searched in this same frame; after a success the schedule index is left
  // as it is.
  if (AM_FindMarkers(o, luma, stride) == 0) return FrameFailed(o);
  o->tracking = 1;
  o->failures = 0;
  AM_UpdateAngle(o);
  return 0;
}

int32_t AM_GetAngle(const AMObject* o, float* filtered, float* raw) {
  // failures starts at 1000, so this returns -1 until the first measured frame; with one to five
  // failures it still returns the last values.
  if (o == nullptr || o->failures > 5) return -1;
  if (filtered != nullptr) *filtered = o->filtered;
  if (raw != nullptr) *raw = o->raw;
  return 0;
}

int32_t AM_Release(AMObject* o) {
  if (o == nullptr) return 0;
  // The filter's matrices are freed explicitly; the work buffer goes with the object.
  KalmanFilter_Free(&o->filter);
  delete o;
  return 0;
}
