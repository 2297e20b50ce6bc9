// Exports of the 3-D bowl view: the bowl object and its meshes, the view
// matrix, and the 3-D LUT object.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "exports/export_guard.h"
#include "frame/log.h"
#include "globalimage_api.h"
#include "surround/bowl_mesh.h"
#include "surround/bowl_tb.h"
#include "surround/lut3d.h"
#include "surround/view_matrix.h"

namespace {

// The handles are held by these until handed to the caller, so that a
// failure half-way (also an exception) frees everything taken so far.
struct GridDeleter {
  void operator()(D3DGrid* grid) const {
    D3DGrid_Release(grid);
    delete grid;
  }
};
using GridPtr = std::unique_ptr<D3DGrid, GridDeleter>;

struct Lut3DDeleter {
  void operator()(LUT3DOB* lut) const {
    UnInit3DLut(lut);
    delete lut;
  }
};
using Lut3DPtr = std::unique_ptr<LUT3DOB, Lut3DDeleter>;

D3DGrid* CreateGrid(const char* path, const float shape[8], const float insets[4]) {
  GridPtr grid(new (std::nothrow) D3DGrid());
  if (!grid) return nullptr;
  // A handle whose file was not read has no grid: refused here rather than
  // handed out to mesh requests.
  if (D3DGrid_Init_New(grid.get(), path, shape, insets) == 0) return nullptr;
  return grid.release();
}

// A caller's mesh finer than two triangles per bowl grid node has nothing
// of the bowl to show; no real call passes one, and the count says how far
// the caller's buffer is read.
bool TriangleCountOk(const char* exportName, const D3DGrid* grid, int32_t n) {
  return ExportArgInRange(exportName, "triangle count", n, INT32_MIN,
                          2 * static_cast<int64_t>(grid->cols) * grid->rows);
}

// The view's yaw has a wrapped angle only when it is a number.
bool YawOk(const char* exportName, float yaw) {
  if (std::isfinite(yaw)) return true;
  AvmLog("%s: yaw %g is not a finite number, refused\n", exportName, static_cast<double>(yaw));
  return false;
}

// Every coordinate of n caller triangles (9 floats each) a number: a corner
// that is not has no bowl grid node.
bool TrianglesFinite(const char* exportName, const float* triangles, int32_t n) {
  if (triangles == nullptr || n < 1) return true;
  const size_t values = static_cast<size_t>(n) * 9;
  for (size_t i = 0; i < values; ++i)
    if (!std::isfinite(triangles[i])) {
      AvmLog("%s: triangle %zu corner %zu coordinate %zu is %g, not a finite number, refused\n", exportName, i / 9,
             i % 9 / 3, i % 3, static_cast<double>(triangles[i]));
      return false;
    }
  return true;
}

}  // namespace

AVM_EXPORT D3DGrid* KRV_GlobalImage_Init3DTrianOB(const char* path) try {
  const float insets[4] = {0, 0, 0, 0};
  return CreateGrid(path, kBowlDefaultShape, insets);
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT D3DGrid* KRV_GlobalImage_Init3DTrianOB_EX(const char* path, float s0, float s1, float s2, float s3,
                                                     float s4, float s5, float s6, float s7) try {
  const float shape[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  const float insets[4] = {0, 0, 0, 0};
  return CreateGrid(path, shape, insets);
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT D3DGrid* KRV_GlobalImage_Init3DTrianOB_EXD(const char* path, float s0, float s1, float s2, float s3,
                                                      float s4, float s5, float s6, float s7, float inset0,
                                                      float inset1, float inset2, float inset3) try {
  const float shape[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  const float insets[4] = {inset0, inset1, inset2, inset3};
  return CreateGrid(path, shape, insets);
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT int KRV_GlobalImage_UnInit3DTrianOB(D3DGrid* grid) try {
  if (grid == nullptr) return 0;
  GridDeleter()(grid);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_Generate3DTrian(D3DGrid* grid, int32_t camera, int32_t mask, uint32_t* count,
                                               float* vertices, float* texture) try {
  if (grid == nullptr) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  Generate3DTrian(grid, camera, mask, count, vertices, texture);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_Generate3DMVP(D3DGrid* /*grid*/, float* mvp, float aspect, float offX, float offY,
                                             float pitch, float yaw, float distance, float targetX, float targetY) try {
  if (!YawOk(__func__, yaw)) return kGlobalImageFailed;
  if (mvp != nullptr) Generate3DMVP(mvp, 1.0f, aspect, offX, offY, pitch, yaw, distance, targetX, targetY);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_Generate3DMVP_EX(D3DGrid* /*grid*/, float* mvp, float* /*unused1*/,
                                                float* /*unused2*/, int32_t /*unused3*/, int32_t /*unused4*/,
                                                float zoom, float aspect, float offX, float offY, float pitch,
                                                float yaw, float distance, float targetX, float targetY) try {
  if (!YawOk(__func__, yaw)) return kGlobalImageFailed;
  if (mvp != nullptr) Generate3DMVP(mvp, zoom, aspect, offX, offY, pitch, yaw, distance, targetX, targetY);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_Mod3DTrian(D3DGrid* grid, int32_t camera, const float* rvec, const float* tvec) try {
  if (grid != nullptr && rvec != nullptr && tvec != nullptr && grid->ready != 0)
    Mod3DTrianProject(grid, camera, rvec, tvec, 0);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_SetCustom3DTrian(D3DGrid* grid, const float* triangles, int32_t n,
                                                int32_t groupMode) try {
  if (grid != nullptr && grid->ready != 0 &&
      (!TriangleCountOk(__func__, grid, n) || !TrianglesFinite(__func__, triangles, n)))
    return kGlobalImageFailed;
  if (grid != nullptr) SetCustom3DTrian(grid, triangles, n, groupMode);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GenerateCustomTBTrian(D3DGrid* grid, int32_t camera, const float* triangles,
                                                     int32_t* count, float* vertices, float* texture) try {
  if (grid == nullptr || grid->ready == 0) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  if (count != nullptr && !TriangleCountOk(__func__, grid, *count)) return kGlobalImageFailed;
  GenerateCustomTBTrian(grid, camera, triangles, count, vertices, texture);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GenerateTBTrian(D3DGrid* grid, int32_t camera, int32_t shape, uint32_t* count,
                                               float* vertices, float* texture) try {
  if (grid == nullptr) return 0;
  GetTBTrian(grid, camera, shape, count, vertices, texture);
  if (count != nullptr) AvmLog("GenerateTBTrian %d %d %d \n", camera, shape, static_cast<int32_t>(*count));
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_TrackPhyTransfer(D3DGrid* grid, int32_t camera, int32_t shape, int32_t n,
                                                int32_t /*unused*/, const float* x, const float* y, float* outX,
                                                float* outY, float* outZ) try {
  // A track is a guide line: no more points than two sides of the largest
  // view cross.
  if (!ExportArgInRange(__func__, "point count", n, INT32_MIN, 2 * static_cast<int64_t>(kExportMaxSide)))
    return kGlobalImageFailed;
  if (grid != nullptr && grid->ready != 0) TrackPhyTransfer(grid, camera, shape, n, x, y, outX, outY, outZ);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT LUT3DOB* KRV_GlobalImage_Init3DLutOB(const char* path, int32_t outW, int32_t outH, float s0, float s1,
                                                float s2, float s3, float s4, float s5, float s6, float s7) try {
  Lut3DPtr lut(new (std::nothrow) LUT3DOB());
  if (!lut) return nullptr;
  const float shape[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  Init3DLut(lut.get(), path, outW, outH, shape);
  return lut.release();
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT int KRV_GlobalImage_Calc3DLut(LUT3DOB* /*lut*/, int32_t /*step*/, float* /*mvp*/, int32_t /*flag*/,
                                         int32_t* /*out0*/, int32_t* /*out1*/, int32_t* /*out2*/,
                                         int32_t* /*out3*/, int32_t /*reserved*/) try {
  Calc3DLut();
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_UnInit3DLutOB(LUT3DOB* lut) try {
  if (lut == nullptr) return 0;
  Lut3DDeleter()(lut);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)
