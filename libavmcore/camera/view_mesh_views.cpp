// Meshes of the undistorted, cut and wide views of a view object, built
// from the same source maps as the views' LUTs.
#include <memory>

#include "camera/view_lut.h"
#include "camera/view_mesh.h"
#include "camera/view_object.h"
#include "camera/view_source_maps.h"
#include "frame/global_variables.h"

namespace {

struct OwnedMaps {
  Matrix x{0, 0, nullptr}, y{0, 0, nullptr};
  std::unique_ptr<float[]> xData, yData;
  // Takes over maps the map builders allocated for their caller.
  void Adopt(const Matrix& mx, const Matrix& my) {
    xData.reset(mx.data);
    yData.reset(my.data);
    x = mx;
    y = my;
  }
};

bool HoleFillOn() { return gv().CutIfFill != 0; }

}  // namespace

int UndistView_GenerateTrian(UndistOB* view, int32_t camera, uint32_t* count, float* positions, float* texture) {
  if (view == nullptr) return 0;
  Matrix mx{0, 0, nullptr}, my{0, 0, nullptr};
  const int kind = UndistView_BuildMaps(view, camera, &mx, &my);
  if (kind == 0) return 0;
  OwnedMaps own;  // frees maps built for us (kind 1); type 2 maps stay the block's
  if (kind == 1) own.Adopt(mx, my);
  if (HoleFillOn()) ViewMap_FillHoles(&mx, &my);
  return GenerateTrian(view->frameWidth, view->frameHeight, camera, &mx, &my, 0, mx.cols - 1, count, positions,
                       texture);
}

int CutView_GenerateTrian(UndistOB* view, int32_t camera, uint32_t* count, float* positions, float* texture) {
  if (view == nullptr) return 0;
  Matrix mx{0, 0, nullptr}, my{0, 0, nullptr};
  if (CutView_BuildMaps(view, camera, &mx, &my) == 0) return 0;
  OwnedMaps own;
  own.Adopt(mx, my);
  if (HoleFillOn()) CutView_FillHoles(&own.x, &own.y, camera);
  return GenerateTrian(view->frameWidth, view->frameHeight, camera, &own.x, &own.y, 0, own.x.cols - 1, count,
                       positions, texture);
}

int WideView_GenerateTrian(UndistOB* view, int32_t camera, int32_t W, int32_t H, int32_t mode, uint32_t* count,
                           float* positions, float* texture, float scale, float p1, float p2, float p3) {
  if (view == nullptr || (mode != 1 && mode != 2) || W < 2 || H < 2) return 0;
  // p1, p2 and p3 are the shift, distance and height scale of the builders.
  Matrix mx{0, 0, nullptr}, my{0, 0, nullptr};
  const int built = mode == 1 ? WideView_SideFoldMap(view, camera, W, H, scale, p2, p3, &mx, &my)
                              : WideView_BuildPlaneMaps(view, camera, W, H, scale, p1, p2, p3, &mx, &my);
  if (built == 0) return 0;
  OwnedMaps m;
  m.Adopt(mx, my);
  if (HoleFillOn()) ViewMap_FillHoles(&m.x, &m.y);
  const int32_t Wq = view->frameWidth, Hq = view->frameHeight;
  if (mode == 2) return GenerateTrian(Wq, Hq, camera, &m.x, &m.y, 0, W - 1, count, positions, texture);

  // Mode 1: left, centre and right panel one after the other. With
  // AdvanceCtrl 9 on, the centre and right meshes start one column after
  // the panel edges; off, neighbouring panels share their edge column.
  const int32_t xL = (W / 4) & ~1, xR = (3 * W / 4) & ~1;
  const int32_t e = gv().advValue9 != 0 ? 1 : 0;
  const bool write = positions != nullptr && texture != nullptr;
  uint32_t cl = 0, cc = 0, cr = 0;
  if (!GenerateTrian_Step(Wq, Hq, camera, &m.x, &m.y, 0, xL, 8, 1, &cl, positions, texture)) return 0;
  if (!GenerateTrian(Wq, Hq, camera, &m.x, &m.y, xL + e, xR, &cc, write ? positions + 9 * cl : nullptr,
                     write ? texture + 6 * cl : nullptr))
    return 0;
  if (!GenerateTrian_Step(Wq, Hq, camera, &m.x, &m.y, xR + e, W - 1, 8, 1, &cr,
                          write ? positions + 9 * (cl + cc) : nullptr, write ? texture + 6 * (cl + cc) : nullptr))
    return 0;
  if (count != nullptr) *count = cl + cc + cr;
  return 1;
}
