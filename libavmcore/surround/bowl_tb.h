#pragma once
// TB half-bowl surfaces: two single-camera surface shapes (TBA, a trough
// inside an elliptic rim closed by a vertical wall; TBB, a sunken cone
// rising into an arc and a vertical cylinder), cast from a fixed virtual top
// view and textured from one camera, and the lifting of ground track points
// onto them as a camera sees them.
#include <cstdint>

#include "surround/bowl_grid.h"

constexpr int32_t kTBCols = 280, kTBRows = 300;

// Casts tb's shape 1 (TBA, floor extension in y 3400) or 2 (TBB, 5200)
// into its X, Y, Z (cols x rows, sized by the caller): each node (dx w,
// dy w, w - H) at the depth w where its ray meets the surface. half 1 casts
// quadrants 0 and 1, 2 quadrants 2 and 3, other values all four.
void TB_CastGrid(TBMeshBlock* tb, int32_t half, float W, float L, float extY);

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

// Lifts n ground points (x, y) onto shape 1 (TBAT) or 2 (TBBT) along the
// rays of camera 1 (camera 1) or camera 2 (other values).
void TrackPhyTransfer(const D3DGrid* grid, int32_t camera, int32_t shape, int32_t n, const float* x, const float* y,
                      float* outX, float* outY, float* outZ);

// The Newton forms of the grid casts (bowl_tb_newton.cpp): TBA (trough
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
