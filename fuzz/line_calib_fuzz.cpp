// The still-picture line calibration: the input is a camera parameter file
// and a BMP (see fuzz_input.h), handed to the export as the display
// application does. The picture of any size reaches the line search, whose
// warp must keep every sample inside it.
#include "frame/global_variables.h"
#include "fuzz/fuzz_support.h"
#include "globalimage_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetConfiguration();
  // A small bird's-eye output: the LUT object's maps are set up for every
  // input, and small maps keep the runs fast.
  gv().f3 = 64;
  gv().f5 = 96;
  const std::vector<std::string> files = fuzzinput::Split(data, size, 2);
  const std::string config = fuzz::WriteFile("lut_config.krv", files[0]);
  const std::string picture = fuzz::WriteFile("picture.bmp", files[1]);
  uint32_t err = 0;
  LUTOB* lut = KRV_GlobalImage_InitLUTOBLine(config.c_str(), picture.c_str(), 0, 0, 0, &err);
  KRV_GlobalImage_UnInitLUTOB(lut);
  return 0;
}
