#pragma once
// Corner operations of the quad detector family beside its own: an outline quad,
// sub-pixel corner refiners of other kinds than the detector's own, a
// digital-circle junction test and two corner response maps. Points are
// (row, column) f32 pairs; grey images are float matrices with values 0..1,
// binary images hold 0.0 and 1.0 (bright above 0.5). A refiner leaves a
// point where it was when the point's window would leave the image or the
// window holds no corner to refine on.
//
// Measured on checker junctions (contrast 0.6) rendered by area coverage at
// sub-pixel positions, four junctions turned by -0.55 .. 0.78 rad, three
// starts each 1.08 px off on average; error after refining, mean / worst
// in pixels. "Skewed": lines crossing at 60 instead of 90 degrees; "blur":
// Gaussian sigma 1.5; "noise": 3 grey levels (of 255) standard deviation.
//
//   refiner                sharp        skewed       blur         blur+noise   skewed+blur+noise
//   gradient               0.03/0.04    0.04/0.07    0.02/0.04    0.15/0.22    0.22/0.31
//   symmetry grid          0.06/0.09    0.06/0.11    0.06/0.09    0.06/0.09    0.05/0.09
//   symmetry blur, 1 step  0.34/0.48    0.40/0.57    0.33/0.47    0.33/0.48    0.37/0.54
//   symmetry blur, 15 x    0.001/0.002  0.001/0.002  0.001/0.001  0.02/0.03    0.03/0.03
//   least squares          0.09/0.15    0.09/0.24    0.05/0.08    0.06/0.10    0.07/0.14
//   least squares sampled  0.006/0.012  0.008/0.017  0.003/0.004  0.03/0.04    0.03/0.05
//   multi-scale            0.002/0.003  0.002/0.005  0.002/0.002  0.02/0.03    0.03/0.03
//   by response            0.03/0.06    0.35/0.60    0.05/0.07    0.15/0.25    1.52/1.64
//
// The by-response refiner is exact only on right-angled junctions: on a
// skewed one the product of the two responses peaks off the junction, and
// blurred and noisy it ends farther off than it started.
#include <cstdint>

#include "frame/matrix_types.h"
#include "toolkit/blobs.h"

// Quad of four outline points: corner 0 nearest to the image origin, 1
// farthest from the bottom-left pixel (rows - 1, 0), 2 nearest to it and 3
// farthest from the origin (first of equals), so that the outline runs
// 0, 1, 3, 2 for a blob seen roughly square-on. 1, or 0 for an empty outline.
int32_t Blob_DiagonalQuad(const Blob* blob, int32_t rows, float quad[8]);

// Iterative refinement (at most 20 steps, until a step is below 0.01
// pixels) toward the point where the 3 x 3 (Sobel) gradients of the 7 x 7
// window around it, weighted by exp(-d^2 / 9), are orthogonal to their
// offsets. A point that would end more than 3 pixels from its start stays.
void Corners_RefineGradient(const Matrix* image, float* points, int32_t count);

// Staged grid search for the centre of point symmetry: candidates 0.08
// apart on 5 x 5, then 0.34 on 7 x 7, 0.2 and 0.12 on 3 x 3, each around the
// best so far. A candidate's score is the mean Patch_SymmetryScore (15 x 15
// patch, radius 7) over a 5 x 5 grid 0.25 pixels apart around it; the best
// above -100 moves the point. The stage's centre is scored first and only
// a higher score replaces it, so equal scores keep the point.
void Corners_RefineSymmetryGrid(const Matrix* image, float* points, int32_t count);

// One centroid step of the detector's refinement over all 49 shifts of the
// 7 x 7 grid, on the image blurred with sigma 2 and rescaled to 0..1, with
// weights the scores less their minimum.
void Corners_RefineSymmetryBlur(const Matrix* image, float* points, int32_t count);

// Saddle point of a quadratic surface fitted by least squares to the 7 x 7
// pixels around the point's nearest pixel, on a patch stretched to 0..1,
// smoothed 3 x 3 and box-averaged 3 x 3; repeated (at most 5 times) while
// the nearest pixel changes.
void Corners_RefineLeastSquares(const Matrix* image, float* points, int32_t count);

// The saddle fit on a 9 x 9 patch sampled bilinearly around the point
// itself, repeated (at most 10 times) until a step is below 0.01 pixels.
void Corners_RefineLeastSquaresSampled(const Matrix* image, float* points, int32_t count);

// The sampled saddle fit on copies blurred with sigma 4, 2 and 1, each
// smoothed 3 x 3 and rescaled to 0..1, coarse to fine: the wide blurs reach
// corners farther from the start, the narrow one places them.
void Corners_RefineMultiScale(const Matrix* image, float* points, int32_t count);

// Moves each point to the dark pixel (0.5 or below) of the 37-pixel disc
// (radius 3.5) around its nearest pixel whose own disc holds the fewest dark
// pixels (first in row order): the tip of a dark corner. A point whose disc
// holds no dark pixel with its disc inside the image stays.
void Corners_SnapToJunction(const Matrix* binary, float* points, int32_t count);

// Junction test on the digital circle of the given radius (2 .. 499) around
// (row, col) of a binary image. Light/dark crossings are taken between
// consecutive circle points; two crossings fewer than 3 circle points apart
// (a speck) cancel. With exactly four crossings left whose opposite pairs
// each lie within 0.5 rad of a straight line through the centre, the result
// is the sum of both pairs' angles short of pi (0 for a straight cross);
// otherwise, or when the circle leaves the image, 1000.
float Corner_CircleTransitions(const Matrix* binary, int32_t row, int32_t col, int32_t radius);

// Corner_CircleTransitions at each point's nearest pixel on the image
// binarised by Image_HistStretch(0.5). scores (count values, may be null)
// receives each result; returns how many points scored below 1000.
int32_t Corners_CheckByCircle(const Matrix* image, const float* points, int32_t count, int32_t radius,
                              float* scores);

// Saddle response max(0, Ixy^2 - Ixx Iyy) of the second derivatives (3 x 3
// filters) of the image blurred with sigma 1.5, rescaled to 0..1. response
// has the image's size; it may not be the image.
void Corner_ResponseA(const Matrix* image, Matrix* response);
// Structure-tensor response max(0, det - 0.04 trace^2) of the 3 x 3
// gradients of the image blurred with sigma 1, the gradient products
// blurred with sigma 1.5, rescaled to 0..1.
void Corner_ResponseB(const Matrix* image, Matrix* response);
// Moves each point to the largest value of the product of both responses
// within 3 pixels of its nearest pixel, placed to sub-pixel by a parabola
// through the maximum and its neighbours along each axis. That maximum is
// the junction only where the junction's lines cross at right angles (see
// the table above: 0.35 px off on average at 60 degrees, 1.5 px once blurred
// and noisy).
void Corners_RefineByResponse(const Matrix* image, float* points, int32_t count);
