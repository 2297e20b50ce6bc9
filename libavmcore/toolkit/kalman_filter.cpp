/*
 * Runs a linear Kalman filter whose matrices all live in one calloc'd block, which Init carves in
 * a fixed order and Free releases. Init or InitLevelRate must come first. The model matrices are
 * then written directly or through Set, which copies into the slot numbered by the KalmanMatrix
 * order. Each cycle calls Predict, which fills statePre and errorCovPre from statePost and
 * errorCovPost, and then optionally Correct, which builds the gain from errorCovPre and writes
 * statePost and errorCovPost. The temp matrices are scratch space shared by Predict and Correct.
 */
#include "toolkit/kalman_filter.h"

#include <cstdlib>
#include <cstring>

#include "frame/log.h"
#include "toolkit/matrix.h"
#include "toolkit/svd.h"

void KalmanFilter_Init(KalmanFilter* kf, int32_t n, int32_t m, int32_t c) {
  // Rejected sizes return before any field of kf is written.
  if (n < 1 || m <= 0) return;
  // A negative control size defaults to the state size; zero means no control matrix at all.
  if (c < 0) c = n;
  kf->initialised = 1;
  kf->measureSize = m;
  kf->stateSize = n;
  kf->controlSize = c;
  // Sized from all three dimensions: a fixed 16 n^2 block is too small when
  // m or c outgrows n.
  const size_t floats = static_cast<size_t>(6 * n * n + 5 * m * n + 2 * m * m + n * c + 2 * n + m);
  // The count is the exact sum of the carved sizes: for n = 2, m = 1, c = 0 it is 24 + 10 + 2 + 0
  // + 4 + 1 = 41 floats. calloc zeroes them, so every matrix not set below starts at zero.
  kf->block = static_cast<float*>(calloc(floats, sizeof(float)));
  float* p = kf->block;
  // Hands out consecutive rows x cols slices of the block in call order, so the order of the calls
  // below fixes where each matrix lives.
  auto carve = [&p](Matrix* mat, int32_t rows, int32_t cols) {
    Matrix_Init(mat, cols, rows, p);
    p += static_cast<size_t>(rows) * cols;
  };
  carve(&kf->statePre, n, 1);
  carve(&kf->statePost, n, 1);
  carve(&kf->transitionMatrix, n, n);
  carve(&kf->transitionMatrixT, n, n);
  carve(&kf->processNoiseCov, n, n);
  carve(&kf->measurementMatrix, m, n);
  carve(&kf->measurementMatrixT, n, m);
  carve(&kf->measurementNoiseCov, m, m);
  carve(&kf->errorCovPre, n, n);
  carve(&kf->errorCovPost, n, n);
  carve(&kf->gain, n, m);
  if (c > 0)
    carve(&kf->controlMatrix, n, c);
  else
    Matrix_Init(&kf->controlMatrix, 0, 0, nullptr);
  carve(&kf->temp1, n, n);
  carve(&kf->temp2, m, n);
  carve(&kf->temp3, m, m);
  carve(&kf->temp4, m, n);
  carve(&kf->temp5, m, 1);

  // Transition, its transpose and both noise covariances start as identity; the states, error
  // covariances and gain stay zero.
  Matrix_SetDiagonal(&kf->transitionMatrix, 1.0f);
  Matrix_SetDiagonal(&kf->transitionMatrixT, 1.0f);
  Matrix_SetDiagonal(&kf->processNoiseCov, 1.0f);
  Matrix_SetDiagonal(&kf->measurementNoiseCov, 1.0f);
}

void KalmanFilter_Free(KalmanFilter* kf) {
  if (kf->block) {
    free(kf->block);
    kf->block = nullptr;
  }
}

// Only the estimates, the gain and the correction count are cleared; the model matrices keep their
// values.
void KalmanFilter_Reset(KalmanFilter* kf) {
  kf->initialised = 1;
  kf->corrections = 0;
  Matrix_Fill(&kf->statePre, 0.0f);
  Matrix_Fill(&kf->statePost, 0.0f);
  Matrix_Fill(&kf->errorCovPre, 0.0f);
  Matrix_Fill(&kf->errorCovPost, 0.0f);
  Matrix_Fill(&kf->gain, 0.0f);
}

const Matrix* KalmanFilter_Predict(KalmanFilter* kf, const Matrix* control) {
  // statePre is the transition times statePost; the control term is then added on top, with
  // statePre as the third operand.
  Matrix_Multiply(&kf->transitionMatrix, &kf->statePost, nullptr, &kf->statePre);
  if (kf->controlSize > 0 && control)
    Matrix_Multiply(&kf->controlMatrix, control, &kf->statePre, &kf->statePre);
  // errorCovPre is built in two steps through temp1: transition times errorCovPost, then times
  // transitionMatrixT plus processNoiseCov. This relies on transitionMatrixT being the transpose.
  Matrix_Multiply(&kf->transitionMatrix, &kf->errorCovPost, nullptr, &kf->temp1);
  Matrix_Multiply(&kf->temp1, &kf->transitionMatrixT, &kf->processNoiseCov, &kf->errorCovPre);
  // Copying the prediction into statePost lets Predict be called repeatedly without Correct and
  // still advance from the latest estimate.
  Matrix_Copy(&kf->statePre, &kf->statePost);
  return &kf->statePre;
}

const Matrix* KalmanFilter_Correct(KalmanFilter* kf, const Matrix* measurement) {
  // temp2 holds measurementMatrix times errorCovPre and is reused below for both the gain and the
  // covariance update. temp3 is the m x m innovation covariance with measurementNoiseCov added.
  Matrix_Multiply(&kf->measurementMatrix, &kf->errorCovPre, nullptr, &kf->temp2);
  Matrix_Multiply(&kf->temp2, &kf->measurementMatrixT, &kf->measurementNoiseCov, &kf->temp3);
  // Pseudo-inversion in place lets a singular innovation covariance still give a gain.
  Matrix_PseudoInverse(&kf->temp3);
  Matrix_Multiply(&kf->temp3, &kf->temp2, nullptr, &kf->temp4);
  // The gain is the transpose of temp3 times temp2, which yields n x m.
  Matrix_Transpose(&kf->temp4, &kf->gain);
  // temp5 becomes the measurement minus the predicted measurement: the product is negated, then
  // the measurement is added.
  Matrix_Multiply(&kf->measurementMatrix, &kf->statePre, nullptr, &kf->temp5);
  Matrix_Scale(&kf->temp5, -1.0f);
  Matrix_Add(measurement, &kf->temp5);
  // statePost is statePre plus the gain times the residual.
  Matrix_Multiply(&kf->gain, &kf->temp5, &kf->statePre, &kf->statePost);
  // errorCovPost is errorCovPre minus the gain times temp2, formed by negating the product and
  // adding errorCovPre.
  Matrix_Multiply(&kf->gain, &kf->temp2, nullptr, &kf->errorCovPost);
  Matrix_Scale(&kf->errorCovPost, -1.0f);
  Matrix_Add(&kf->errorCovPre, &kf->errorCovPost);
  kf->corrections += 1;
  return &kf->statePost;
}

void KalmanFilter_InitLevelRate(KalmanFilter* kf, float q, float r) {
  KalmanFilter_Init(kf, 2, 1, 0);
  if (kf->block == nullptr) return;
  // Row-major [1 1; 0 1] and its transpose, so the level advances by the rate each step.
  const float a[4] = {1, 1, 0, 1}, at[4] = {1, 0, 1, 1};
  memcpy(kf->transitionMatrix.data, a, sizeof(a));
  memcpy(kf->transitionMatrixT.data, at, sizeof(at));
  // Only the first entry of the 1 x 2 measurement matrix is set; the rate entry stays zero from
  // calloc.
  kf->measurementMatrix.data[0] = 1;
  kf->measurementMatrixT.data[0] = 1;
  // Entries 0 and 3 are the diagonal of a 2 x 2 matrix; q replaces the identity that Init set.
  kf->processNoiseCov.data[0] = kf->processNoiseCov.data[3] = q;
  kf->measurementNoiseCov.data[0] = r;
  kf->errorCovPost.data[0] = kf->errorCovPost.data[3] = 1.0f;
}

int32_t KalmanFilter_Set(KalmanFilter* kf, int32_t which, const Matrix* matrix) {
  if (kf == nullptr || kf->block == nullptr) {
    AvmLog("KalmanFilter_Set: the filter is not set up\n");
    return -1;
  }
  // The slots are listed in KalmanMatrix order, so which indexes them directly.
  Matrix* const slots[] = {&kf->statePre,         &kf->statePost,  &kf->transitionMatrix,
                           &kf->transitionMatrixT, &kf->controlMatrix, &kf->measurementMatrix,
                           &kf->measurementMatrixT, &kf->processNoiseCov, &kf->measurementNoiseCov,
                           &kf->errorCovPre,       &kf->gain,       &kf->errorCovPost};
  constexpr int32_t kSlots = static_cast<int32_t>(sizeof slots / sizeof slots[0]);
  // The control slot of a filter built with c = 0 has null data and is refused here.
  if (which < 0 || which >= kSlots || slots[which]->data == nullptr) {
    AvmLog("KalmanFilter_Set: no matrix %d in this filter\n", which);
    return -1;
  }
  Matrix* target = slots[which];
  if (matrix == nullptr || matrix->data == nullptr || matrix->rows != target->rows ||
      matrix->cols != target->cols) {
    AvmLog("KalmanFilter_Set: matrix %d is %d x %d, given %d x %d\n", which, target->rows, target->cols,
           matrix != nullptr ? matrix->rows : 0, matrix != nullptr ? matrix->cols : 0);
    return -1;
  }
  // memmove allows matrix to share storage with the target.
  memmove(target->data, matrix->data, sizeof(float) * static_cast<size_t>(target->rows) * target->cols);
  return 0;
}
