#pragma once
#include <cstdint>

#include "camera/view_lut.h"
#include "camera/view_object.h"

struct UserLensTable;

// Source maps (one camera-picture source point per output pixel, -2 where
// there is none) and ViewLUT words of the views of an UndistOB. Maps are
// built on grids and completed by map repair. With the configuration's
// CutIfFill non-zero the random hole fill runs before encoding.

// out: width x height words of the camera's view. 1 done, 0 when the view
// type has no builder or memory runs out. A view left by a refused set-up
// (Undist: `empty`; cut: type 0) is all holes: 1.
int UndistView_GenerateLUT(UndistOB* view, int32_t camera, uint32_t* out);
int CutView_GenerateLUT(UndistOB* view, int32_t camera, uint32_t* out);
// Wide front (camera 1) or rear (other cameras) view; mode 1 fold, mode 2
// plane. f1 and f2 are not used.
int WideView_GenerateLUT(UndistOB* view, int32_t camera, int32_t width, int32_t height, int32_t mode,
                         uint32_t* out, float f0, float f1, float f2, float f3, float f4, float f5);

// Maps without hole fill and encoding. Undistorted: 1 with maps allocated
// for the caller (delete[] the data), 2 with headers over the block's own
// type-2 maps (not to be freed), 0 otherwise. Cut: 1 after allocating.
int UndistView_BuildMaps(UndistOB* view, int32_t camera, Matrix* mapX, Matrix* mapY);
int CutView_BuildMaps(UndistOB* view, int32_t camera, Matrix* mapX, Matrix* mapY);
// Cut types 11 and above at step 2, repaired; maps sized by the caller.
void CutView_BuildMapsParam(CutViewBlock* block, Matrix* mapX, Matrix* mapY);

// Build the maps as the LUT calls do and write them as a grid-LUT file
// (shift -1). 1 written, 0 otherwise.
int UndistView_SaveGridLUT(UndistOB* view, int32_t camera, const char* path);
int CutView_SaveGridLUT(UndistOB* view, int32_t camera, const char* path);
int WideView_SaveGridLUT(UndistOB* view, int32_t camera, int32_t width, int32_t height, int32_t mode,
                         float scale, float shift, float distance, float heightScale, const char* path);

// Builders of the undistorted types 1, 3 and 4 (camera picture camW x camH)
// on maps of the block's size: every element is written (grid samples, then
// map repair), so the maps may be reused between builds without clearing.
void UndistView_BuildMapsType1(const UndistViewBlock* b, int32_t camW, int32_t camH, Matrix* mapX,
                               Matrix* mapY);
void UndistView_BuildMapsType3(const UndistViewBlock* b, int32_t camW, int32_t camH, Matrix* mapX,
                               Matrix* mapY);
void UndistView_BuildMapsType4(const UndistViewBlock* b, int32_t camW, int32_t camH, Matrix* mapX,
                               Matrix* mapY);
// Type 2: the block's own maps (run by the set-up).
void UndistView_BuildCurvedMaps(const UndistOB* view, UndistViewBlock* b);
// Keeps the grid samples of type 2 maps just built for the block's index
// still to be built (run by the set-up once the index is made ready): the
// first call then samples nothing, and a LUT build that fills the maps'
// holes later leaves the samples as built.
void UndistView_KeepCurvedSamples(const UndistViewBlock* b);
// Source point of the panorama's ray through display column cc (the flip
// already applied) and row r, with r0 the view's first usable row.
void UndistView_CurvedRay(const UndistViewBlock* b, int32_t cc, int32_t r, int32_t r0, float* sx, float* sy);
// Source point the builder of the block's undistorted type computes for
// display pixel (c, r), and whether the builder keeps it: the grid samples
// of the block's maps, the rest being repaired from them. Types 1 to 4.
bool UndistView_GridSource(const UndistViewBlock* b, int32_t c, int32_t r, float* sx, float* sy);
void CutView_BuildMapsSphere(const UndistOB* view, CutViewBlock* c, Matrix* mapX, Matrix* mapY);
// The sphere builder's source of pixel (col, r) of a cut view of types 1 to
// 3, and whether the builder keeps it (false for other types).
bool CutView_GridSource(const CutViewBlock* c, int32_t col, int32_t r, float* sx, float* sy);
// The same over the given user lens table (UserLensTable_Loaded() of the
// caller; null when none is loaded).
bool CutView_GridSourceOver(const CutViewBlock* c, const UserLensTable* table, int32_t col, int32_t r, float* sx,
                            float* sy);
// The point mapping's grid samples and cell index of a view (see
// ViewPointIndex): undistorted types 1 to 4 at step 8, cut types 1 to 3 at
// step 8 and 11 and above at step 2; other views get none. The set-up runs
// the Prepare calls once its values are in place; the index is built on
// first use.
// A set-up whose values, camera and calibration are those the block's
// index was made ready for keeps that index.
void UndistView_PreparePointIndex(UndistViewBlock* b);
void CutView_PreparePointIndex(CutViewBlock* c);
// Called when a view object takes a new calibration: no index made ready
// before is kept by a later set-up.
void View_CalibrationChanged();
// The block's index when it was made ready for the block's present values
// (built now if it is the first use), else null: the mapping then works from
// its formula alone.
const ViewPointIndex* UndistView_PointIndex(const UndistViewBlock* b);
// A cut view of types 1 and 2 projecting through the user lens table takes
// the table the caller read (UserLensTable_Loaded()): the index is built over
// it, and is none while another table is in force.
const ViewPointIndex* CutView_PointIndex(const CutViewBlock* c, const UserLensTable* table = nullptr);
// Whether the block's index was made ready for its present values (nothing
// is built).
bool UndistView_PointIndexCurrent(const UndistViewBlock* b);
void CutView_BuildMapsWall(const UndistOB* view, CutViewBlock* c, Matrix* mapX, Matrix* mapY);
void CutView_BuildMapsRotated(UndistOB* view, CutViewBlock* c, Matrix* mapX, Matrix* mapY);

// Wide view maps of width x height, allocated for the caller (delete[] the
// data); camera 1 takes camera 1's calibration, any other camera camera 2's.
// 1 built, 0 for a null view, a height below 2 or when memory runs out.
// Mode 1, the fold: a flat centre panel between two side panels turned away
// from the camera, sampled on rows at step 8 and even columns, then
// repaired. scale, distance and heightScale are the LUT's f0, f4 and f5; with
// dividers the three columns around each panel edge take the source (1, 3).
int WideView_BuildFoldMaps(UndistOB* view, int32_t camera, int32_t width, int32_t height, float scale,
                           float distance, float heightScale, bool dividers, Matrix* mapX, Matrix* mapY);
// The built-in map of the wide mesh's mode 1: the fold without dividers.
int WideView_SideFoldMap(UndistOB* view, int32_t camera, int32_t width, int32_t height, float scale,
                         float distance, float heightScale, Matrix* mapX, Matrix* mapY);
// Mode 2, the plane: every pixel through the lens model, no repair. scale,
// shift, distance and heightScale are the LUT's f0, f3, f4 and f5.
int WideView_BuildPlaneMaps(UndistOB* view, int32_t camera, int32_t width, int32_t height, float scale,
                            float shift, float distance, float heightScale, Matrix* mapX, Matrix* mapY);
