#pragma once
// TB half-bowl surfaces: two single-camera surface shapes (TBA, a trough
// inside an elliptic rim closed by a vertical wall; TBB, a sunken cone
// rising into an arc and a vertical cylinder), cast from a fixed virtual top
// view and textured from one camera, and the lifting of ground track points
// onto them as a camera sees them.
#include <cstdint>

#include "surround/bowl_grid.h"

constexpr int32_t kTBCols = 280, kTBRows = 300;

// Cast the TBA surface (floor ellipse 9400 + W/2 by 3400 + L/2) or the TBB
// surface (9400 + W/2 by 5200 + L/2) into tb's X, Y, Z (cols x rows, sized
// by the caller): each node (dx w, dy w, w - H) at the depth w where its ray
// meets the surface, found in closed form or by a bracketed root along the
// ray. half 1 casts quadrants 0 and 1, 2 quadrants 2 and 3, other values all
// four.
void TBA_CastGrid(TBMeshBlock* tb, int32_t half, float W, float L);
void TBB_CastGrid(TBMeshBlock* tb, int32_t half, float W, float L);

// Casts shape 1 or 2 for camera (1..3, other 4), projects the cast into
// that camera and builds the block's triangles, whatever the block held.
void TBMesh_Build(D3DGrid* grid, int32_t camera, int32_t shape);
// camera's TBA or TBB mesh built as TBMesh_Build does, whatever the block
// held (the block then serves that pair as GetTBTrian's cache). An object
// that is not ready builds nothing.
void TBMesh_BuildTBA(D3DGrid* grid, int32_t camera);
void TBMesh_BuildTBB(D3DGrid* grid, int32_t camera);

// camera (1..3, other 4)'s TB mesh of shape 1 or 2, cast once and reused
// while the same pair is requested. count receives the triangle count;
// vertices (9 floats a triangle) and texture (6) when not null. Another
// shape writes nothing.
void GetTBTrian(D3DGrid* grid, int32_t camera, int32_t shape, uint32_t* count, float* vertices, float* texture);

// Lift n ground points (x, y) onto the TBA trough (TBAT) or the TBB cone
// (TBBT) along the rays of camera 1 (camera 1) or camera 2 (other values),
// each by a bracketed root along its ray. A TBAT point outside the depth
// window comes back on the ground, as does a TBBT point no root was found
// for. n < 1 or a null array writes nothing.
void TBAT_MapPoints(const D3DGrid* grid, int32_t camera, int32_t n, const float* x, const float* y, float* outX,
                    float* outY, float* outZ);
void TBBT_MapPoints(const D3DGrid* grid, int32_t camera, int32_t n, const float* x, const float* y, float* outX,
                    float* outY, float* outZ);
// TBAT_MapPoints for shape 1, TBBT_MapPoints for shape 2; other shapes do
// nothing.
void TrackPhyTransfer(const D3DGrid* grid, int32_t camera, int32_t shape, int32_t n, const float* x, const float* y,
                      float* outX, float* outY, float* outZ);

// Newton solves of the TB surfaces (bowl_tb_newton.cpp). v holds the start
// and receives the solution; 1 when it converged (squared step below 0.001,
// or below 1.0 after the last step), 0 otherwise. A top-view ray has the
// horizontal direction (dx, dy) per unit of depth w below the view at height
// H: its point is (dx w, dy w) at height offset w - H. A camera ray through
// the ground point (x, y) from the camera at -T has a = (T0 + x) / T2 and
// b = (T1 + y) / T2: its point is (a w - T0, b w - T1) at w - T2, the ground
// point at w = T2. A, B are the floor ellipse's semi-axes; the rim line of
// the troughs and of the TBBT cone runs from the far point (0, F).
//
// TBA vertical wall, v = (w, X, Y): (X, Y) = (dx w, dy w) on the ellipse.
// 16 steps.
int32_t TBA_Solve1(double dx, double dy, double A, double B, double v[3]);
// TBA trough, v = (w, X, Y, r, s): the rim point (X, Y) on the ellipse and on
// the line from (0, F) through the ray point P, r = |P - (X, Y)| (taken
// positive before each step), w - H = r (1 + 0.6 s^2), s = Px / A. 32 steps.
int32_t TBA_Solve2(double dx, double dy, double H, double A, double B, double F, double v[5]);
// The TBA trough along a camera ray (TBAT), unknowns as TBA_Solve2's.
int32_t TBAT_Solve(double a, double b, const double T[3], double A, double B, double F, double v[5]);
// TBB sunken cone, v = (w, X, Y): the rim point on the ellipse in the ray's
// vertical plane, |P - (X, Y)| = 2 (w - H). 16 steps.
int32_t TBB_Solve1(double dx, double dy, double H, double A, double B, double v[3]);
// TBB arc beyond the rim, v = (w, X, Y, Qx, Qy): the rim point R on the
// ellipse in the ray's vertical plane, the centre Q on R's radial line
// 2000 / sqrt(5) inside it and 4000 / sqrt(5) above the ground, the ray
// point 2000 from Q. 16 steps.
int32_t TBB_Solve2(double dx, double dy, double H, double A, double B, double v[5]);
// TBB vertical cylinder above the arc: as TBB_Solve2, the ray point 2000
// from Q horizontally. 16 steps, squared step below 0.0001.
int32_t TBB_Solve3(double dx, double dy, double H, double A, double B, double v[5]);
// The TBB cone along a camera ray (TBBT), v = (w, X, Y): the rim point on the
// ellipse and on the line from (0, F) through P, |P - (X, Y)| = 2 (w - T2).
int32_t TBBT_Solve(double a, double b, const double T[3], double A, double B, double F, double v[3]);

// The Newton forms of the grid casts: TBA (trough
// inside the floor ellipse 9400 + W/2 by 3400 + L/2, vertical wall outside
// it) and TBB (sunken cone inside the ellipse 9400 + W/2 by 5200 + L/2, arc
// and vertical cylinder outside it), into tb's X, Y, Z (cols x rows, sized
// by the caller), each written node (dx w, dy w, w - H); half 1 casts
// quadrants 0 and 1, 2 quadrants 2 and 3, other values all four. A node no
// solve reaches stays as it was and is logged.
void TBA_CastGridAlt(TBMeshBlock* tb, int32_t half, float W, float L);
void TBB_CastGridAlt(TBMeshBlock* tb, int32_t half, float W, float L);

// The Newton forms of the track mappers: n ground points (x, y) lifted onto
// the TBA trough (TBAT) or the TBB cone (TBBT) along the rays of camera 1
// (camera 1) or camera 2 (other values). A TBAT point no solve places inside
// the depth window comes back on the ground; a TBBT point keeps the last
// converged solve (on the ground when none converged).
void TBAT_MapPointsAlt(const D3DGrid* grid, int32_t camera, int32_t n, const float* x, const float* y,
                       float* outX, float* outY, float* outZ);
void TBBT_MapPointsAlt(const D3DGrid* grid, int32_t camera, int32_t n, const float* x, const float* y,
                       float* outX, float* outY, float* outZ);
