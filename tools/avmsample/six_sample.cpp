/*
 * Writes a six-camera sample directory: the four-camera base configuration, two group parameter
 * files and two grey frames rendered by SixCameraRig. The globals are initialised from that
 * configuration before the rig is built, because the rig takes gv().f3 and gv().f5.
 */
#include "tools/avmsample/six_sample.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "frame/data_directory.h"
#include "frame/global_variables.h"
#include "testsupport/six_camera_rig.h"
#include "tools/avmhost/host_image.h"
#include "tools/avmsample/sample_rig.h"

namespace {

constexpr int32_t kCamW = 640, kCamH = 360;
// The four-camera sample's configuration: 200 x 600 picture, 2 m each side.
const char kBaseText[] = "2000,200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,0";

HostImage Picture(const std::vector<uint8_t>& grey, int32_t w, int32_t h) {
  HostImage img;
  img.width = w;
  img.height = h;
  img.data = grey;
  return img;
}

}  // namespace

bool WriteSixSample(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!WriteSampleText(dir + "/globalimage_base.txt", kBaseText)) return false;
  SetDataDirectory(dir.c_str());
  GlobalVariables_InitRuntimeDefaults();
  GlobalVariables_Init(1);
  const SixCameraRig rig(kCamW, kCamH, gv().f3, gv().f5);
  // Groups 1 and 2 go to separate files; failure of either stops the sample.
  if (!rig.WriteGroupConfig(1, dir + "/lut_config_a.krv") || !rig.WriteGroupConfig(2, dir + "/lut_config_b.krv")) {
    fprintf(stderr, "avmsample: cannot write the group parameter files into %s\n", dir.c_str());
    return false;
  }
  std::vector<uint8_t> frame1, frame2;
  rig.RenderFrames(&frame1, &frame2);
  // The two frames differ in size: frame1 is 2 kCamW x 2 kCamH, frame2 only 2 kCamW x kCamH.
  return HostImage_WriteBmp(dir + "/frame1.bmp", Picture(frame1, 2 * kCamW, 2 * kCamH)) &&
         HostImage_WriteBmp(dir + "/frame2.bmp", Picture(frame2, 2 * kCamW, kCamH));
}
