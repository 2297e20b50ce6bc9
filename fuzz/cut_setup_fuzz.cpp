// The cut set-up exports with the display application's values taken from
// the input: a set-up record (cut_setup_input.h) and a camera parameter file
// (see fuzz_input.h). A set-up the export takes is then built: its LUT, its
// mesh and a few ground points through it, so that every integer the
// builders make of the view's values is made.
#include <cstring>
#include <vector>

#include "frame/global_variables.h"
#include "fuzz/cut_setup_input.h"
#include "fuzz/fuzz_support.h"
#include "globalimage_api.h"

namespace {

// Views beyond this many pixels are set up but not built (time per input).
constexpr int32_t kMaxBuiltPixels = 64 * 64;

int SetUp(UndistOB* view, const cutsetup::Record& r) {
  const float* f = r.f;
  const int32_t c = r.camera, w = r.width, h = r.height, t = r.cutType;
  switch (r.form % 4) {
    case 0: return KRV_GlobalImage_SetCutParam(view, c, w, h, t, f[0], f[1], f[2]);
    case 1: return KRV_GlobalImage_SetCutParam_EX(view, c, w, h, t, f[0], f[1], f[2], f[3], f[4]);
    case 2: return KRV_GlobalImage_SetCutParam_EXD(view, c, w, h, t, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    default:
      return KRV_GlobalImage_SetCutParam_EXDD(view, c, w, h, t, 0, 0, 0, r.xShift, r.yShift, f[0], f[1], f[2], f[3],
                                              f[4], f[5], f[6], f[7]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetConfiguration();
  gv().CalibLayoutCode = 3;  // the file as it stands, no lock calibration
  const std::vector<std::string> files = fuzzinput::Split(data, size, 2);
  const cutsetup::Record r = cutsetup::Decode(files[0]);
  const std::string path = fuzz::WriteFile("lut_config.krv", files[1]);
  UndistOB* view = KRV_GlobalImage_InitUndistOB(path.c_str());
  if (view == nullptr) return 0;
  // In 64 bits: two 16-bit sides' product does not fit an int.
  const int64_t pixels = static_cast<int64_t>(r.width) * r.height;
  if (SetUp(view, r) == 0 && pixels <= kMaxBuiltPixels) {
    // Camera 3 sets up camera 3's view, every other number camera 4's.
    const int32_t camera = r.camera == 3 ? 3 : 4;
    std::vector<uint32_t> lut(static_cast<size_t>(pixels));
    KRV_GlobalImage_GenerateCutLUT(view, camera, lut.data());
    uint32_t count = 0;
    if (KRV_GlobalImage_GenerateCutTrian(view, camera, &count, nullptr, nullptr) == 0) {
      std::vector<float> positions(9 * static_cast<size_t>(count)), texture(6 * static_cast<size_t>(count));
      KRV_GlobalImage_GenerateCutTrian(view, camera, &count, positions.data(), texture.data());
    }
    float x = 0, y = 0;
    const float side = camera == 3 ? -1.0f : 1.0f;
    KRV_GlobalImage_Physical2DispPoint(view, camera, 0, side * 2500.0f, 1000.0f, 0.0f, &x, &y);
    KRV_GlobalImage_Physical2DispPoint(view, camera, 0, side * 1500.0f, -2000.0f, -500.0f, &x, &y);
    KRV_GlobalImage_Physical2DispLine(view, camera, 0, side * 2000.0f, 1000.0f, side * 2000.0f, 1200.0f, 64, nullptr,
                                      nullptr);
  }
  KRV_GlobalImage_UnInitUndistOB(view);
  return 0;
}
