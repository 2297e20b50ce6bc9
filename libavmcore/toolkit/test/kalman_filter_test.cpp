/*
 * Tests the Kalman filter's C interface, whose calls run in a fixed order: Init sizes one block
 * that holds every matrix, the model is then written either through the struct's matrix fields or
 * through KalmanFilter_Set, Predict and Correct alternate, and Free releases the block. Each test
 * checks numbers that can be traced by hand. The cases cover a worked gain and state, prediction
 * without correction, convergence on a noisy track, a control input with more measurements than
 * states, rejected sizes, and Set's index and shape checks against a copy of the whole block.
 */
#include "toolkit/kalman_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Writes a position-and-rate model for n = 2, m = 1 in row-major order: F = [[1,1],[0,1]] adds the
// rate to the position each step, H = [1,0] observes position only, Q = q·I, R = r and P = I. The
// filter reads the transposes from their own fields, so each must be written to match its matrix.
void SetConstantVelocity(KalmanFilter* kf, float q, float r) {
  float* F = kf->transitionMatrix.data;
  F[0] = 1; F[1] = 1; F[2] = 0; F[3] = 1;
  float* Ft = kf->transitionMatrixT.data;
  Ft[0] = 1; Ft[1] = 0; Ft[2] = 1; Ft[3] = 1;
  kf->measurementMatrix.data[0] = 1;
  kf->measurementMatrix.data[1] = 0;
  kf->measurementMatrixT.data[0] = 1;
  kf->measurementMatrixT.data[1] = 0;
  float* Q = kf->processNoiseCov.data;
  Q[0] = q; Q[1] = 0; Q[2] = 0; Q[3] = q;
  kf->measurementNoiseCov.data[0] = r;
  float* P = kf->errorCovPost.data;
  P[0] = 1; P[1] = 0; P[2] = 0; P[3] = 1;
}

// With Q = 0, R = 1 and P = I, prediction gives P = F P Fᵀ = [[2,1],[1,1]] and leaves the state at
// zero. Then S = 2 + 1 = 3, K = (2, 1) / 3 = (2/3, 1/3), and the residual 2 gives the state (4/3,
// 2/3).
TEST(KalmanFilter, WorkedExampleGainAndState) {
  KalmanFilter kf{};
  KalmanFilter_Init(&kf, 2, 1, 0);
  ASSERT_NE(kf.block, nullptr);
  EXPECT_EQ(kf.initialised, 1);
  SetConstantVelocity(&kf, 0.0f, 1.0f);
  // A null control leaves out the control term.
  KalmanFilter_Predict(&kf, nullptr);
  float z = 2.0f;
  // Matrix is given as {cols, rows, data}, so this is a 1 × 1 measurement that points at z.
  Matrix meas{1, 1, &z};
  const Matrix* post = KalmanFilter_Correct(&kf, &meas);
  EXPECT_NEAR(kf.gain.data[0], 2.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(kf.gain.data[1], 1.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(post->data[0], 4.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(post->data[1], 2.0f / 3.0f, 1e-6f);
  EXPECT_EQ(kf.corrections, 1);
  KalmanFilter_Free(&kf);
  // Free nulls the block pointer, which is what the second call below relies on.
  EXPECT_EQ(kf.block, nullptr);
  KalmanFilter_Free(&kf);  // second free is harmless
}

// From (5, 2), F predicts (7, 2). Predict also copies the prediction into statePost, so predicting
// again without a correction extrapolates from it.
TEST(KalmanFilter, PredictWithoutCorrectKeepsThePrediction) {
  KalmanFilter kf{};
  KalmanFilter_Init(&kf, 2, 1, 0);
  SetConstantVelocity(&kf, 0.01f, 1.0f);
  kf.statePost.data[0] = 5.0f;
  kf.statePost.data[1] = 2.0f;
  const Matrix* pre = KalmanFilter_Predict(&kf, nullptr);
  EXPECT_FLOAT_EQ(pre->data[0], 7.0f);
  EXPECT_FLOAT_EQ(pre->data[1], 2.0f);
  EXPECT_FLOAT_EQ(kf.statePost.data[0], 7.0f);
  EXPECT_FLOAT_EQ(kf.statePost.data[1], 2.0f);
  // Reset clears the correction count and the posterior state.
  KalmanFilter_Reset(&kf);
  EXPECT_EQ(kf.corrections, 0);
  EXPECT_EQ(kf.statePost.data[0], 0.0f);
  KalmanFilter_Free(&kf);
}

// Two hundred steps of x = 10 + 1.5k with noise of deviation 2 (variance 4, which equals r). The
// fixed seed makes the run repeat exactly, and the final position should be near 310.
TEST(KalmanFilter, ConstantVelocityTrackConvergesOnNoisyMeasurements) {
  KalmanFilter kf{};
  KalmanFilter_Init(&kf, 2, 1, 0);
  SetConstantVelocity(&kf, 1e-4f, 4.0f);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 2.0f);
  const float x0 = 10.0f, v = 1.5f;
  for (int k = 1; k <= 200; ++k) {
    KalmanFilter_Predict(&kf, nullptr);
    float z = x0 + v * k + noise(rng);
    Matrix meas{1, 1, &z};
    KalmanFilter_Correct(&kf, &meas);
  }
  EXPECT_NEAR(kf.statePost.data[0], x0 + v * 200, 1.0f);
  EXPECT_NEAR(kf.statePost.data[1], v, 0.05f);
  EXPECT_LT(kf.errorCovPost.data[0], 1.0f);  // the position variance has shrunk
  KalmanFilter_Free(&kf);
}

TEST(KalmanFilter, ControlInputAndLargeMeasurementVector) {
  // m = 3 > n = 2 with c = 3 needs more than the 16 n^2 floats of a fixed
  // block; the filter must size its block from all three sizes.
  KalmanFilter kf{};
  KalmanFilter_Init(&kf, 2, 3, 3);
  ASSERT_NE(kf.block, nullptr);
  // Measurements 0 and 2 observe the position (column 0) and measurement 1 observes the rate
  // (column 1). Hᵀ is 2 × 3, so entry (i % 2, i) sits at (i % 2) * 3 + i.
  for (int i = 0; i < 3; ++i) {
    kf.measurementMatrix.data[i * 2 + (i % 2)] = 1.0f;
    kf.measurementMatrixT.data[(i % 2) * 3 + i] = 1.0f;
  }
  kf.controlMatrix.data[0] = 1.0f;  // control 0 pushes the position
  kf.errorCovPost.data[0] = 1.0f;
  kf.errorCovPost.data[3] = 1.0f;
  float u[3] = {3.0f, 0.0f, 0.0f};
  Matrix control{1, 3, u};
  // A control of (3, 0, 0) through controlMatrix[0][0] moves the predicted position from 0 to 3.
  const Matrix* pre = KalmanFilter_Predict(&kf, &control);
  EXPECT_FLOAT_EQ(pre->data[0], 3.0f);
  // Both position measurements equal the predicted 3, while the rate is measured at 1 against a
  // predicted 0, so only the rate is pulled upward.
  float z[3] = {3.0f, 1.0f, 3.0f};
  Matrix meas{1, 3, z};
  const Matrix* post = KalmanFilter_Correct(&kf, &meas);
  EXPECT_NEAR(post->data[0], 3.0f, 1e-5f);  // measured where predicted
  EXPECT_GT(post->data[1], 0.0f);
  KalmanFilter_Free(&kf);
}

TEST(KalmanFilter, BadSizesLeaveTheFilterUntouched) {
  KalmanFilter kf{};
  // A sentinel value: it survives only if the rejected Init calls write nothing.
  kf.stateSize = 42;
  KalmanFilter_Init(&kf, 0, 1, 0);
  KalmanFilter_Init(&kf, 2, 0, 0);
  EXPECT_EQ(kf.block, nullptr);
  EXPECT_EQ(kf.stateSize, 42);
  KalmanFilter_Init(&kf, 2, 1, -1);  // c < 0 means c = n
  EXPECT_EQ(kf.controlSize, 2);
  KalmanFilter_Free(&kf);
}


// A level rising by a constant step: the level-and-rate filter's rate settles
// on the step and its level on the last measurement.
TEST(KalmanFilterLevelRate, FollowsAConstantRamp) {
  KalmanFilter kf{};
  KalmanFilter_InitLevelRate(&kf, 1e-4f, 0.1f);
  ASSERT_NE(kf.block, nullptr);
  // meas points at m, so changing m each step changes the measurement without rebuilding the
  // Matrix.
  float m = 0.0f;
  Matrix meas{1, 1, &m};
  const Matrix* post = nullptr;
  for (int i = 0; i < 200; ++i) {
    m = 10.0f + 0.5f * i;
    KalmanFilter_Predict(&kf, nullptr);
    post = KalmanFilter_Correct(&kf, &meas);
  }
  // The last measurement is 10 + 0.5 × 199 = 109.5.
  EXPECT_NEAR(post->data[0], m, 0.05f);
  EXPECT_NEAR(post->data[1], 0.5f, 0.01f);
  KalmanFilter_Free(&kf);
}

// Each `which` reaches the record's matrix of that place and only it; a
// filter of n = 3, m = 2, c = 1 gives the matrices different shapes.
TEST(KalmanFilter, SetReachesTheMatrixOfItsPlaceInTheRecord) {
  KalmanFilter kf{};
  KalmanFilter_Init(&kf, 3, 2, 1);
  ASSERT_NE(kf.block, nullptr);
  // The array's order is the order of the which indices 0 to 11 that Set takes.
  const Matrix* record[] = {&kf.statePre,          &kf.statePost,     &kf.transitionMatrix, &kf.transitionMatrixT,
                            &kf.controlMatrix,      &kf.measurementMatrix, &kf.measurementMatrixT,
                            &kf.processNoiseCov,    &kf.measurementNoiseCov, &kf.errorCovPre, &kf.gain,
                            &kf.errorCovPost};
  // For n = 3, m = 2, c = 1 this sum comes to 103 floats. The test compares all of them, so a
  // write outside the target matrix shows up.
  const size_t blockFloats = static_cast<size_t>(6 * 9 + 5 * 2 * 3 + 2 * 4 + 3 + 2 * 3 + 2);
  for (int32_t which = 0; which < 12; ++which) {
    SCOPED_TRACE(which);
    const Matrix* target = record[which];
    std::vector<float> values(static_cast<size_t>(target->rows) * target->cols);
    // Values differ for each which and each position, so a write to the wrong matrix or the wrong
    // offset is seen.
    for (size_t i = 0; i < values.size(); ++i) values[i] = 100.0f * (which + 1) + i;
    Matrix given{target->cols, target->rows, values.data()};
    std::vector<float> want(kf.block, kf.block + blockFloats);
    // The expected block is the old block with only the target's span replaced, found through its
    // data pointer's offset within the block.
    memcpy(&want[target->data - kf.block], values.data(), sizeof(float) * values.size());
    ASSERT_EQ(0, KalmanFilter_Set(&kf, which, &given));
    EXPECT_EQ(want, std::vector<float>(kf.block, kf.block + blockFloats));
    // The wrong shape, including the transposed one of a non-square matrix.
    std::vector<float> big(values.size() + 8, -7.0f);
    // One extra row, one extra column, and the transposed shape. big has 8 spare floats, so
    // reading any of these shapes stays inside it.
    const Matrix wrong[] = {{target->cols, target->rows + 1, big.data()},
                            {target->cols + 1, target->rows, big.data()},
                            {target->rows, target->cols, big.data()}};
    for (const Matrix& w : wrong) {
      // For square and 1 × 1 targets the transposed shape equals the right one, so it is not a
      // wrong shape.
      if (w.cols == target->cols && w.rows == target->rows) continue;
      EXPECT_EQ(-1, KalmanFilter_Set(&kf, which, &w)) << w.rows << " x " << w.cols;
    }
    EXPECT_EQ(want, std::vector<float>(kf.block, kf.block + blockFloats));
  }
  float one = 1.0f;
  const Matrix scalar{1, 1, &one};
  const std::vector<float> before(kf.block, kf.block + blockFloats);
  // Indices outside 0 to 11 are rejected.
  for (int32_t which : {-1, 12, 13, 1000}) EXPECT_EQ(-1, KalmanFilter_Set(&kf, which, &scalar)) << which;
  EXPECT_EQ(-1, KalmanFilter_Set(&kf, kKalmanTransition, nullptr));
  const Matrix noData{3, 3, nullptr};
  EXPECT_EQ(-1, KalmanFilter_Set(&kf, kKalmanTransition, &noData));
  EXPECT_EQ(before, std::vector<float>(kf.block, kf.block + blockFloats));
  KalmanFilter_Free(&kf);
  // Without its block, and without a control matrix, there is nothing to set.
  float nine[9] = {};
  const Matrix square{3, 3, nine};
  EXPECT_EQ(-1, KalmanFilter_Set(&kf, kKalmanTransition, &square));
  KalmanFilter plain{};
  // With c = 0 there is no control matrix to set, while the 3 × 1 posterior state is accepted.
  KalmanFilter_Init(&plain, 3, 1, 0);
  const Matrix column{1, 3, nine};
  EXPECT_EQ(-1, KalmanFilter_Set(&plain, kKalmanControl, &column));
  EXPECT_EQ(0, KalmanFilter_Set(&plain, kKalmanStatePost, &column));
  KalmanFilter_Free(&plain);
}

// The worked example of a position and its rate, with every model matrix
// given through KalmanFilter_Set: gain (2/3, 1/3), state (4/3, 2/3).
TEST(KalmanFilter, SetModelGivesTheWorkedExample) {
  KalmanFilter kf{};
  KalmanFilter_Init(&kf, 2, 1, 0);
  float F[4] = {1, 1, 0, 1}, Ft[4] = {1, 0, 1, 1}, H[2] = {1, 0}, Q[4] = {0, 0, 0, 0}, R[1] = {1},
        P[4] = {1, 0, 0, 1};
  // ht reuses H's two floats as a 2 × 1 matrix, because a row vector and a column vector share the
  // same layout.
  const Matrix f{2, 2, F}, ft{2, 2, Ft}, h{2, 1, H}, ht{1, 2, H}, q{2, 2, Q}, r{1, 1, R}, p{2, 2, P};
  ASSERT_EQ(0, KalmanFilter_Set(&kf, kKalmanTransition, &f));
  ASSERT_EQ(0, KalmanFilter_Set(&kf, kKalmanTransitionT, &ft));
  ASSERT_EQ(0, KalmanFilter_Set(&kf, kKalmanMeasurement, &h));
  ASSERT_EQ(0, KalmanFilter_Set(&kf, kKalmanMeasurementT, &ht));
  ASSERT_EQ(0, KalmanFilter_Set(&kf, kKalmanProcessNoiseCov, &q));
  ASSERT_EQ(0, KalmanFilter_Set(&kf, kKalmanMeasurementNoiseCov, &r));
  ASSERT_EQ(0, KalmanFilter_Set(&kf, kKalmanErrorCovPost, &p));
  KalmanFilter_Predict(&kf, nullptr);
  float z = 2.0f;
  const Matrix meas{1, 1, &z};
  const Matrix* post = KalmanFilter_Correct(&kf, &meas);
  EXPECT_NEAR(kf.gain.data[0], 2.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(kf.gain.data[1], 1.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(post->data[0], 4.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(post->data[1], 2.0f / 3.0f, 1e-6f);
  KalmanFilter_Free(&kf);
}

}  // namespace
