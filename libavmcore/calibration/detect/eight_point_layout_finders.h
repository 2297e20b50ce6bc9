#pragma once
// Layouts whose target is two small boards, one in each half of the picture
// (layouts 10 and 12, and layout 23's front and rear cameras), and the
// placement of their eight points in the camera's world-point order, with
// the family's small point helpers.
#include <cstdint>

#include "calibration/detect/layout_finders.h"

// Adds colOffset to the columns of src points 4..7, sets the camera's
// corner count to 8 and writes the eight points into points as (row x
// rowScale, column x colScale) in the camera's order (source point by output
// position: camera 1 0..7, camera 2 7..0, camera 3 5 7 4 6 1 3 0 2, camera 4
// 2 0 3 1 6 4 7 5). 8, or 0 (nothing changed) for a null lut, src or points
// or a camera outside 1..4.
int32_t CalibFind_PlaceEightPointsNoSolve(LUTOB* lut, uint32_t camera, float* src, float* points, float colOffset,
                                          float colScale, float rowScale);
// The same placement, then the solve with flag; the solve's result
// (non-zero: solved), 0 when nothing could be placed.
int32_t CalibFind_PlaceEightPoints(LUTOB* lut, uint32_t camera, float* src, float* points, float colOffset,
                                   int32_t flag, float colScale, float rowScale);
// A 3 x 3-square board in each half of the picture: 8 or 0. Turns the
// camera to its second point set (world points 16..23 over 0..7).
AVM_LAYOUT_FINDER(CalibFind_Layout10Halves);
// The same on a 900-column copy of the picture: 8 or 0.
AVM_LAYOUT_FINDER(CalibFind_Layout12Halves);

// Small point helpers of the family (points are two floats).
// Gives p to its nearest candidate (Euclidean; a candidate 10000 or farther
// is nobody's nearest) when p is nearer to it than the distance stored in
// bestDist for it: bestDist[k] gets the distance and assigned[k] (two floats)
// gets p. Returns the candidate k that took p, or -1 (nothing changed).
int32_t CalibFind_AssignNearest(const float* p, int32_t n, float* bestDist, const float* candidates,
                                float* assigned);
// Index of the record (28 floats each, position x at float 3 and y at float
// 4) nearest to (x, y), other than skip and nearer than *maxDist; *maxDist
// then becomes its distance. -1 (and *maxDist unchanged) when none is.
int32_t CalibFind_NearestRecord(const float* records, int32_t n, float* maxDist, int32_t skip, float x, float y);
// box = (min x - mx, min y - my, max x + mx, max y + my) of the n points
// (xs[k], ys[k]); returns n. With n < 1 the box is (100000 - mx,
// 100000 - my, mx, my), a box no point lies in. Null xs or ys with n >= 1:
// that empty box, 0 and a log line; a null box: 0 and a log line.
int32_t CalibFind_PointsBox(int32_t n, const float* xs, const float* ys, float* box, float mx, float my);
// Orders two 16-byte point records (8 floats, each record's first two
// floats its point's two coordinates), swapping the records whole. Mode 1,
// or mode 0 when the first coordinates differ less than the second ones:
// the first record gets the smaller second coordinate, result 1. Otherwise
// the first record gets the smaller first coordinate, result 2. Equal
// coordinates stay in place. A null pair: 0.
int32_t CalibFind_OrderPair(float* pair, int32_t mode);
