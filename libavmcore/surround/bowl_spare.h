#pragma once
// Bowl and TB-surface operations the library offers beside its main road:
// a plane-side test of three cast nodes, second forms of the TB grid casts
// and track mappers (Newton solves of the surfaces' own equations, started
// as the node and point rules say, where the main forms search along the
// ray), and TB mesh builds that bypass the per-handle cache.
#include <cstdint>

#include "surround/bowl_grid.h"

// Whether the point 50 m above the ground over the vehicle's centre lies on
// the side of the plane through nodes i0, i1, i2 (of the cast grids X, Y, Z,
// millimetres) that its normal (p1 - p0) x (p2 - p0) points to; a point on
// the plane counts. 1 or 0.
int32_t Bowl_PointAbovePlane(int32_t i0, int32_t i1, int32_t i2, const float* X, const float* Y,
                             const float* Z);

// Second forms of the TBA (trough inside the floor ellipse 9400 + W/2 by
// 3400 + L/2, vertical wall outside it) and TBB (sunken cone inside the
// ellipse 9400 + W/2 by 5200 + L/2, arc and vertical cylinder outside it)
// grid casts: into tb's X, Y, Z (cols x rows, sized by the caller), each
// written node (dx w, dy w, w - H); half 1 casts quadrants 0 and 1, 2
// quadrants 2 and 3, other values all four. A node no solve reaches stays
// as it was and is logged.
void TBA_CastGridAlt(TBMeshBlock* tb, int32_t half, float W, float L);
void TBB_CastGridAlt(TBMeshBlock* tb, int32_t half, float W, float L);

// Second forms of the track mappers: n ground points (x, y) lifted onto the
// TBA trough (TBAT) or the TBB cone (TBBT) along the rays of camera 1
// (camera 1) or camera 2 (other values). A TBAT point no solve places
// inside the depth window comes back on the ground; a TBBT point keeps the
// last converged solve (on the ground when none converged).
void TBAT_MapPointsAlt(const D3DGrid* grid, int32_t camera, int32_t n, const float* x,
                       const float* y, float* outX, float* outY, float* outZ);
void TBBT_MapPointsAlt(const D3DGrid* grid, int32_t camera, int32_t n, const float* x,
                       const float* y, float* outX, float* outY, float* outZ);

// camera (1..3, other 4)'s TBA or TBB mesh built into the handle's TB block
// whatever it held (the block then serves that pair as GetTBTrian's cache).
// An object that is not ready builds nothing.
void TBMesh_BuildTBA(D3DGrid* grid, int32_t camera);
void TBMesh_BuildTBB(D3DGrid* grid, int32_t camera);
