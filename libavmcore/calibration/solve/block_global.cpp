// Camera-pair records, the depth adjustment, the global block corners of
// the four-block layout and the final refits.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "calibration/solve/block_solve.h"
#include "camera/camera_model.h"
#include "camera/rotation.h"
#include "frame/geometry_utils.h"
#include "frame/log.h"
#include "frame/mat3.h"
#include "frame/numeric_constants.h"

namespace {

// Fit-error limit for AdjustCalibResult. An error above it, or a NaN error, makes that function
// return 0.
constexpr float kAdjustLimit = 15.4f;
// BestCalibResult recomputes the global corners only when the worst of its eight square refits is
// below this.
constexpr float kBestRefitLimit = 12.21f;

// Corners, vector and length from the record's rotation.
void PairFromRotation(BlockPair* p, const float tA[3], const float tB[3], float squareSize) {
  // The caller must have set p->rot first. The results are vec = rot·tB − tA, each corner =
  // rot·(square_k + tB) − tA, and length = |vec|.
  float v[3];
  Mat3_MulVec(p->rot, tB, v);
  for (int i = 0; i < 3; ++i) p->vec[i] = v[i] - tA[i];
  // Each square corner goes through the same map as BlockPair_TransformCorners with p->rot.
  float sq[12];
  Block_Square(squareSize, sq);
  for (int k = 0; k < 4; ++k) {
    const float q[3] = {sq[3 * k] + tB[0], sq[3 * k + 1] + tB[1], sq[3 * k + 2] + tB[2]};
    Mat3_MulVec(p->rot, q, v);
    for (int i = 0; i < 3; ++i) p->corners[3 * k + i] = v[i] - tA[i];
  }
  // CalcGlobalPhyCoord uses this length as the weight that spreads the yaw correction over the
  // pairs.
  p->length = std::sqrt(p->vec[0] * p->vec[0] + p->vec[1] * p->vec[1] + p->vec[2] * p->vec[2]);
}

// Prints the tag, camera, error, D[0], D[1], K[0], K[2], K[5] and the depth T[2] of the slot.
void LogFit(const char* tag, int32_t camera, float err, const BlockSet& s, int32_t slot) {
  AvmLog("%s %d %f %f %f %f %f %f %f \n", tag, camera, err, s.D[slot][0], s.D[slot][1], s.K[slot][0],
         s.K[slot][2], s.K[slot][5], s.T[slot][2]);
}

}  // namespace

// An n outside 1..8 returns FLT_MAX and leaves the set untouched. Otherwise the points are copied
// into fixed buffers of eight, so n never overruns them.
float BlockFit_Points(const BlockHeader& h, BlockSet* s, int32_t slot, const float* world, const float* image,
                      int32_t n, int32_t mode, int32_t freeCentre, int32_t cameraValue) {
  if (n < 1 || n > 8) return FLT_MAX;
  float obj[8 * 3], img[8 * 2];
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) obj[3 * i + k] = world[3 * i + k];
    // Image points arrive as (row, column) and are handed to the fit as (column, row).
    img[2 * i] = image[2 * i + 1];
    img[2 * i + 1] = image[2 * i];
  }
  Matrix W{3, n, obj}, I{2, n, img}, K{3, 3, s->K[slot]}, D{1, 8, s->D[slot]}, R{1, 3, s->R[slot]},
      T{1, 3, s->T[slot]};
  return CameraModel_Calibrate(h.halfWidth, h.halfHeight, h.cameraModel, &W, &I, &K, &D, &R, kBlockFitEpsilon, &T,
                               mode, 100, freeCentre, cameraValue);
}

namespace {

// Rotates (x, y) about (cx, cy) by the angle whose cosine and sine are c and s. The centre is not
// added back, so it ends at the origin. Example: (cx + 1, cy) at a quarter turn gives (0, 1).
// Because x and y are taken by value, the outputs may point at the inputs' storage.
void Turn(float x, float y, float cx, float cy, float c, float s, float* ox, float* oy) {
  *ox = (x - cx) * c - (y - cy) * s;
  *oy = (y - cy) * c + (x - cx) * s;
}

struct Pt {
  float x, y;
};

// Global block g occupies entries 4g..4g+3 of globalX, globalY and globalZ. The corners come in as
// interleaved x, y, z.
void SetGlobal(BlockCalib4* o, int32_t g, const float corners[12]) {
  for (int k = 0; k < 4; ++k) {
    o->globalX[4 * g + k] = corners[3 * k];
    o->globalY[4 * g + k] = corners[3 * k + 1];
    o->globalZ[4 * g + k] = corners[3 * k + 2];
  }
}

void GetGlobal(const BlockCalib4* o, int32_t g, float corners[12]) {
  for (int k = 0; k < 4; ++k) {
    corners[3 * k] = o->globalX[4 * g + k];
    corners[3 * k + 1] = o->globalY[4 * g + k];
    corners[3 * k + 2] = o->globalZ[4 * g + k];
  }
}

// Turns the global corners and the reference points about the centre, then
// measures the vehicle.
int32_t AlignAndMeasure(float* gx, float* gy, int32_t n, float theta, Pt centre, Pt* P, int32_t np) {
  // Turns the first n corners and the np points in place and returns 0 in every case. The callers
  // compute the extents from the turned points.
  const float c = std::cos(theta), s = std::sin(theta);
  for (int i = 0; i < n; ++i) Turn(gx[i], gy[i], centre.x, centre.y, c, s, &gx[i], &gy[i]);
  for (int i = 0; i < np; ++i) Turn(P[i].x, P[i].y, centre.x, centre.y, c, s, &P[i].x, &P[i].y);
  return 0;
}

int32_t Extents(float width, float length, float* widthTerm, float* lengthTerm) {
  *widthTerm = width;
  *lengthTerm = length;
  // Both terms are stored whatever the result. Example: width 480 with length 1200 still gives 17.
  return (width < 500.0f || length < 1000.0f) ? 17 : 0;
}

}  // namespace

void Block_Square(float squareSize, float out[12]) {
  // Example: side 600 gives corners at ±300 in x and y, with z = 0 throughout.
  const float h = squareSize / 2.0f;
  const float c[12] = {-h, -h, 0, h, -h, 0, -h, h, 0, h, h, 0};
  memcpy(out, c, sizeof c);
}

float BlockFit_Square(const BlockHeader& header, BlockSet* set, int32_t slot, const float corners[8], int32_t mode,
                      int32_t freeCentre, int32_t cameraValue) {
  float sq[12];
  Block_Square(header.squareSize, sq);
  return BlockFit_Points(header, set, slot, sq, corners, 4, mode, freeCentre, cameraValue);
}

// Refits with mode 0 and freeCentre 0 from the slot's stored image corners, then logs the new D
// and K terms.
float BlockFit_Refit(const BlockHeader& header, BlockSet* set, int32_t slot, int32_t label, int32_t cameraValue) {
  float corners[8];
  memcpy(corners, set->points[slot], sizeof corners);
  const float err = BlockFit_Square(header, set, slot, corners, 0, 0, cameraValue);
  AvmLog("T3~~~~~~~~ %d %f %f %f %f %f %f \n", label, err, set->D[slot][0], set->D[slot][1], set->K[slot][0],
         set->K[slot][2], set->K[slot][5]);
  return err;
}

void BlockPair_ComputeNoYaw(const float rA[3], const float tA[3], const float rB[3], const float tB[3],
                            BlockPair* pair, float squareSize) {
  // Rodrigues of −rA is the inverse of A's rotation, so rot = R(rA)⁻¹·R(rB).
  const float negA[3] = {-rA[0], -rA[1], -rA[2]};
  float Ra[9], Rb[9];
  RodriguesArr(negA, Ra, nullptr);
  RodriguesArr(rB, Rb, nullptr);
  Mat3_Mul(Ra, Rb, pair->rot);
  PairFromRotation(pair, tA, tB, squareSize);
}

void BlockPair_Compute(const float rA[3], const float tA[3], const float rB[3], const float tB[3], BlockPair* pair,
                       float squareSize) {
  BlockPair_ComputeNoYaw(rA, tA, rB, tB, pair, squareSize);
  float angles[3];
  Matrix M{3, 3, pair->rot};
  AnglesFromRotation(&M, angles);
  // The yaw is the first angle that AnglesFromRotation extracts from the pair rotation.
  pair->yaw = angles[0];
}

void BlockPair_AddYaw(BlockPair* pair, const float tA[3], const float tB[3], float yawOffset, float squareSize) {
  float angles[3];
  Matrix M{3, 3, pair->rot};
  AnglesFromRotation(&M, angles);
  angles[0] += yawOffset;
  pair->yaw = angles[0];
  // M is a view of pair->rot, so the rebuilt rotation replaces it. PairFromRotation must come
  // after this line so vec, corners and length use the new yaw.
  RotationFromAngles(angles, &M);
  PairFromRotation(pair, tA, tB, squareSize);
}

void BlockPair_TransformCorners(const float rotation[9], const float tA[3], const float tB[3],
                                const float corners[12], float out[12]) {
  // Results collect in tmp because every corner must be read before out, which may be corners, is
  // written.
  float tmp[12];
  for (int k = 0; k < 4; ++k) {
    const float q[3] = {corners[3 * k] + tB[0], corners[3 * k + 1] + tB[1], corners[3 * k + 2] + tB[2]};
    float v[3];
    Mat3_MulVec(rotation, q, v);
    for (int i = 0; i < 3; ++i) tmp[3 * k + i] = v[i] - tA[i];
  }
  memcpy(out, tmp, sizeof tmp);  // out may be corners
}

void BlockPair_InverseTransformPoint(const float rotation[9], const float a[3], const float b[3], const float c[3],
                                     float out[3]) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  float v[3];
  Mat3_MulVec(rotation, d, v);
  for (int i = 0; i < 3; ++i) out[i] = -(v[i] - c[i]);
}

int32_t AdjustCalibResult(const BlockHeader& header, BlockSet* set, int32_t camera, int32_t cameraValue,
                          int32_t joint) {
  // Camera c owns slots 2c and 2c + 1.
  const int32_t a = 2 * camera, b = a + 1;
  if (joint != 1) {
    for (int32_t slot : {a, b}) {
      float corners[8];
      memcpy(corners, set->points[slot], sizeof corners);
      const float err = BlockFit_Square(header, set, slot, corners, 0, 0, cameraValue);
      LogFit("T5~~~~~~~~", camera, err, *set, slot);
      // The negated test also rejects a NaN error.
      if (!(err <= kAdjustLimit)) return 0;
    }
  }
  // Example: depths 1200 and 1300 both become 1250.
  const float depth = (set->T[a][2] + set->T[b][2]) / 2.0f;
  set->T[a][2] = set->T[b][2] = depth;
  float corners[8];
  memcpy(corners, set->points[b], sizeof corners);
  // Only slot b is refit, with mode 7. Slot a keeps the averaged depth with the rest of its
  // earlier fit.
  const float err = BlockFit_Square(header, set, b, corners, 7, 0, cameraValue);
  LogFit("T5~~~~~~~~", camera, err, *set, b);
  return err <= kAdjustLimit ? 1 : 0;
}

int32_t CalcGlobalPhyCoord(BlockCalib4* o) {
  BlockSet& s = o->blocks;
  const float sq = o->header.squareSize;
  const bool full = o->mode == 0;
  for (int c = 0; c < 4; ++c) {
    // Outside mode 0, pair 1 is not computed, and the code below reads it only in mode 0.
    if (c == 1 && !full) continue;
    BlockPair_Compute(s.R[2 * c], s.T[2 * c], s.R[2 * c + 1], s.T[2 * c + 1], &s.pair[c], sq);
  }
  if (full) {
    // Each pair gets a share sign·length/S of d. Summed over the four pairs, (yaw0 + yaw3) − (yaw2
    // + yaw1) changes by exactly −d. Example: four equal lengths give shares of d/4 each.
    const float d = AngleDiffWrapped(s.pair[0].yaw + s.pair[3].yaw, s.pair[2].yaw + s.pair[1].yaw);
    const float S = s.pair[0].length + s.pair[1].length + s.pair[2].length + s.pair[3].length;
    // With all lengths zero there is no division and no correction.
    if (S > 0.0f) {
      const float sign[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
      for (int c = 0; c < 4; ++c)
        BlockPair_AddYaw(&s.pair[c], s.T[2 * c], s.T[2 * c + 1], sign[c] * s.pair[c].length / S * d, sq);
    }
  }
  // Global block 0 is the block-frame square itself, block 1 comes from pair 0 and block 2 from
  // pair 2.
  float g[12];
  Block_Square(sq, g);
  SetGlobal(o, 0, g);
  SetGlobal(o, 1, s.pair[0].corners);
  float g2[12];
  memcpy(g2, s.pair[2].corners, sizeof g2);
  float B[12], A[12], g3[12];
  // B reaches block 3 through pair 0's chain. In mode 0, A reaches it through pair 2's chain
  // instead.
  BlockPair_TransformCorners(s.pair[0].rot, s.T[0], s.T[1], s.pair[3].corners, B);
  float delta[2] = {0.0f, 0.0f};
  if (full) {
    BlockPair_TransformCorners(s.pair[2].rot, s.T[4], s.T[5], s.pair[1].corners, A);
    for (int i = 0; i < 12; ++i) {
      // Block 3 takes the mean of both chains, and block 2 is shifted by half their disagreement.
      g3[i] = (A[i] + B[i]) / 2.0f;
      g2[i] += (B[i] - A[i]) / 2.0f;
    }
    // Entries 9 and 10 are x and y of the fourth corner. Half its gap also moves P[1] and P[3]
    // below.
    delta[0] = (B[9] - A[9]) / 2.0f;
    delta[1] = (B[10] - A[10]) / 2.0f;
  } else {
    // Outside mode 0, only the chain through pair 0 is used.
    memcpy(g3, B, sizeof g3);
  }
  SetGlobal(o, 2, g2);
  SetGlobal(o, 3, g3);

  // Camera positions (the block fits' -T) in the frame of global block 0.
  Pt P[4];
  P[0] = {-s.T[0][0], -s.T[0][1]};
  P[2] = {-s.T[4][0], -s.T[4][1]};
  float v[3];
  const float d3[3] = {s.T[1][0] - s.T[6][0], s.T[1][1] - s.T[6][1], s.T[1][2] - s.T[6][2]};
  Mat3_MulVec(s.pair[0].rot, d3, v);
  P[3] = {v[0] - s.T[0][0], v[1] - s.T[0][1]};
  // P[1] stays at the origin outside mode 0, so the length there is measured to P[2] instead.
  P[1] = {0.0f, 0.0f};
  if (full) {
    const float d1[3] = {s.T[5][0] - s.T[2][0], s.T[5][1] - s.T[2][1], s.T[5][2] - s.T[2][2]};
    Mat3_MulVec(s.pair[2].rot, d1, v);
    P[1] = {v[0] - s.T[4][0] + delta[0], v[1] - s.T[4][1] + delta[1]};
    P[3].x -= delta[0];
    P[3].y -= delta[1];
  }

  float theta;
  Pt centre;
  if (full && o->alignMethod != 0) {
    // The front-to-back direction, averaged with the left-to-right one
    // turned by a quarter turn.
    const Pt fb = {P[1].x - P[0].x, P[1].y - P[0].y}, lr = {P[3].x - P[2].x, P[3].y - P[2].y};
    // (−lr.y, lr.x) is lr turned a quarter turn counter-clockwise. θ = π/2 − atan2 then turns the
    // mean direction onto +y. Example: a mean along +x gives θ = π/2.
    const Pt mean = {(fb.x - lr.y) / 2.0f, (fb.y + lr.x) / 2.0f};
    theta = kPi / 2.0f - std::atan2(mean.y, mean.x);
    centre = {(P[0].x + P[1].x + P[2].x + P[3].x) / 4.0f, (P[0].y + P[1].y + P[2].y + P[3].y) / 4.0f};
  } else if (full) {
    theta = kPi / 2.0f - std::atan2(P[1].y - P[0].y, P[1].x - P[0].x);
    // The centre takes x from the side cameras and y from the front and back cameras.
    centre = {(P[2].x + P[3].x) / 2.0f, (P[0].y + P[1].y) / 2.0f};
  } else {
    // Turn the left-to-right direction onto the x axis.
    theta = -std::atan2(P[3].y - P[2].y, P[3].x - P[2].x);
    // Here the centre's y comes from P[0] and P[2], since P[1] is unused.
    centre = {(P[2].x + P[3].x) / 2.0f, (P[0].y + P[2].y) / 2.0f};
  }
  // After this, the corners and P are relative to the centre and aligned to the axes.
  AlignAndMeasure(o->globalX, o->globalY, 16, theta, centre, P, 4);
  // The extents are the spans between opposite cameras with either
  // alignment. (Halving the sums of two such differences, as for four points
  // at the corners of a rectangle, measures half the vehicle here: the
  // reference points are the cameras, one on each side.)
  const float width = P[3].x - P[2].x + 200.0f;
  const float length = (full ? P[1].y : P[2].y) - P[0].y + 400.0f;
  return Extents(width, length, &o->widthTerm, &o->lengthTerm);
}

int32_t CalcGlobalPhyCoord_Mode2(BlockCalib4* o) {
  BlockSet& s = o->blocks;
  const float sq = o->header.squareSize;
  // Mode 2 computes pairs 1 to 3 only. Pairs 2 and 3 take their slots in reversed order (5 before
  // 4, 7 before 6), and global block 2 is the base square.
  BlockPair_Compute(s.R[2], s.T[2], s.R[3], s.T[3], &s.pair[1], sq);
  BlockPair_Compute(s.R[5], s.T[5], s.R[4], s.T[4], &s.pair[2], sq);
  BlockPair_Compute(s.R[7], s.T[7], s.R[6], s.T[6], &s.pair[3], sq);
  float g[12];
  Block_Square(sq, g);
  SetGlobal(o, 2, g);
  SetGlobal(o, 0, s.pair[2].corners);
  SetGlobal(o, 3, s.pair[1].corners);
  // Block 1 is reached by carrying pair 3's corners through pair 1's chain. The buffer g is reused
  // for the result.
  BlockPair_TransformCorners(s.pair[1].rot, s.T[2], s.T[3], s.pair[3].corners, g);
  SetGlobal(o, 1, g);
  Pt P[4];
  P[0] = {0.0f, 0.0f};
  P[1] = {-s.T[2][0], -s.T[2][1]};
  P[2] = {-s.T[5][0], -s.T[5][1]};
  float v[3];
  const float d3[3] = {s.T[3][0] - s.T[7][0], s.T[3][1] - s.T[7][1], s.T[3][2] - s.T[7][2]};
  Mat3_MulVec(s.pair[1].rot, d3, v);
  P[3] = {v[0] - s.T[2][0], v[1] - s.T[2][1]};
  // The left-to-right direction P[3] − P[2] is turned onto +x, and the length runs from P[2] to
  // P[1].
  const float theta = -std::atan2(P[3].y - P[2].y, P[3].x - P[2].x);
  const Pt centre = {(P[2].x + P[3].x) / 2.0f, (P[1].y + P[2].y) / 2.0f};
  AlignAndMeasure(o->globalX, o->globalY, 16, theta, centre, P, 4);
  return Extents(P[3].x - P[2].x + 200.0f, P[1].y - P[2].y + 400.0f, &o->widthTerm, &o->lengthTerm);
}

int32_t CalcGlobalPhyCoord_ByMode(BlockCalib4* o) {
  return o->mode == 2 ? CalcGlobalPhyCoord_Mode2(o) : CalcGlobalPhyCoord(o);
}

int32_t BestCalibResult(BlockCalib4* o) {
  // Outside mode 0, nothing is refit and the result is 0.
  if (o->mode != 0) return 0;
  BlockSet& s = o->blocks;
  AvmLog("============================================================== \n");
  // The two global blocks seen by each camera: camera 0 sees 0 and 1, camera 1 sees 2 and 3,
  // camera 2 sees 0 and 2, camera 3 sees 1 and 3.
  static const int32_t kGlobal[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
  float worst = 0.0f;
  for (int c = 0; c < 4; ++c) {
    const int32_t a = 2 * c, b = a + 1;
    float world[8 * 3], image[8 * 2];
    for (int half = 0; half < 2; ++half) {
      float g[12];
      GetGlobal(o, kGlobal[c][half], g);
      for (int k = 0; k < 4; ++k) {
        world[3 * (4 * half + k)] = g[3 * k];
        world[3 * (4 * half + k) + 1] = g[3 * k + 1];
        // The world points are forced onto the ground plane.
        world[3 * (4 * half + k) + 2] = 0.0f;
      }
    }
    // The image points follow the same order as the world points: slot a's four corners, then slot
    // b's.
    memcpy(image, s.points[a], 8 * sizeof(float));
    memcpy(image + 8, s.points[b], 8 * sizeof(float));
    const float err = BlockFit_Points(o->header, &s, a, world, image, 8, 0, 1, o->cameraValue[c]);
    AvmLog("T61~~~~~~~~ 0%d %f %f %f %f %f %f %f \n", c, err, s.D[a][0], s.D[a][1], s.K[a][0], s.K[a][2],
           s.K[a][5], s.T[a][2]);
    // Slot b starts from the joint eight-point solution of slot a before the two slots are refit
    // apart with mode 3.
    memcpy(s.K[b], s.K[a], sizeof s.K[a]);
    memcpy(s.D[b], s.D[a], sizeof s.D[a]);
    memcpy(s.R[b], s.R[a], sizeof s.R[a]);
    memcpy(s.T[b], s.T[a], sizeof s.T[a]);
    for (int half = 0; half < 2; ++half) {
      const int32_t slot = a + half;
      float corners[8];
      memcpy(corners, s.points[slot], sizeof corners);
      const float e = BlockFit_Square(o->header, &s, slot, corners, 3, 0, o->cameraValue[c]);
      AvmLog("T62~~~~~~~~ %d%d %f %f %f %f %f %f %f \n", c, half, e, s.D[slot][0], s.D[slot][1], s.K[slot][0],
             s.K[slot][2], s.K[slot][5], s.T[slot][2]);
      // A failed fit (NaN, FLT_MAX) counts as the worst.
      if (!(e <= worst)) worst = e;
    }
  }
  // A NaN worst error also fails this test. The function then returns 0, the same value
  // CalcGlobalPhyCoord returns on success.
  if (worst < kBestRefitLimit) return CalcGlobalPhyCoord(o);
  return 0;
}
