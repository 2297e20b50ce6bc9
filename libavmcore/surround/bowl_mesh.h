#pragma once
// Bowl surface and camera meshes: every node of the bowl grid is cast onto a
// bowl around the vehicle (a flat elliptic floor rising into a curved wall
// and a vertical rim), projected into its cameras and cut into triangles.
#include <cstdint>

#include "surround/bowl_grid.h"

// Cast of the bowl grid onto one bowl surface. Quadrant mode 0 casts all
// four quadrants and leaves nodes over the vehicle box at 0; 1 casts
// quadrants 0 and 1, 2 quadrants 2 and 3. X, Y, Z: cols x rows floats.
void Bowl_CastGrid(int32_t cols, int32_t rows, int32_t projType, float* X, float* Y, float* Z, int32_t mode,
                   float f, float H, float W, float L, const float insets[4], const BowlShape& shape);

// Horizontal direction per unit of depth (dx, dy) of the ray of grid node
// (o, p) from the centre of a virtual top view of focal factor f: type 1
// equidistant, 2 spherical, 3 pinhole. false for other types (dx, dy are
// left as they were).
bool Bowl_NodeRay(int32_t projType, int32_t o, int32_t p, float f, double* dx, double* dy);

// The bowl one cast meets: view height H, floor ellipse semi-axes A and B,
// wall height h and reach k, the vehicle box (x from box[0] to box[1], y
// from box[2] to box[3]) and the quadrant mode (0 skips the box's floor
// nodes).
struct BowlCastSurface {
  double H, A, B, h, k;
  float box[4];
  int32_t mode;
};
enum BowlRowState : int32_t { kBowlRowNone, kBowlRowFloor, kBowlRowWall };
// What the cast carries from node to node within a quadrant.
struct BowlCastWalk {
  BowlRowState state = kBowlRowNone;
  bool rim = false;                       // a node of this row went to the vertical rim
  double pw = 0.0, px = 0.0, py = 0.0;    // previous accepted solution
  double lw = 0.0, lx = 0.0, ly = 0.0;    // last accepted wall solution
  bool haveWall = false;
  float prev[3] = {0.0f, 0.0f, 0.0f};     // previous node's point
};
// One node of the cast for the ray (dx, dy): the floor point, nothing over
// the vehicle box (returns 0, out untouched), else the wall or vertical-rim
// point, or the previous node's point when no solve converges. The caller
// ends each row with state floor and rim false.
int32_t Bowl_CastNode(const BowlCastSurface& s, double dx, double dy, BowlCastWalk* walk, float out[3]);

// Newton solves of a ray (depth w below the view at height H, horizontal
// direction (dx, dy) per unit of depth) with the bowl of floor semi-axes A
// and B and wall (h, k): on the curved wall and on the vertical rim. (w, x,
// y) hold the start and receive the solution (x, y the rim point on the
// floor ellipse). 1 when converged within 16 steps.
int32_t Bowl_SolveWall(double dx, double dy, double H, double A, double B, double h, double k, double* w,
                       double* x, double* y);
int32_t Bowl_SolveRim(double dx, double dy, double H, double A, double B, double h, double k, double* w,
                      double* x, double* y);

// Whether the point 50 m above the ground over the vehicle's centre lies on
// the side of the plane through nodes i0, i1, i2 (of the cast grids X, Y, Z,
// millimetres) that its normal (p1 - p0) x (p2 - p0) points to; a point on
// the plane counts. 1 or 0.
int32_t Bowl_PointAbovePlane(int32_t i0, int32_t i1, int32_t i2, const float* X, const float* Y,
                             const float* Z);

// Casts, projects and triangulates the four camera meshes (once per object).
void D3DGrid_GenerateMeshes(D3DGrid* grid);

// Copies camera (1..3, any other value 4) mesh's triangles of the parts in
// mask (bit 0 seam, bit 1 full coverage): count triangles, 9 vertex and 12
// texture floats each. An object that is not ready gives count 0.
void Generate3DTrian(D3DGrid* grid, int32_t camera, int32_t mask, uint32_t* count, float* vertices,
                     float* texture);
