/*
 * Produces the four-camera sample data directory and the rendered pictures used by the other
 * samples. WriteSampleRig writes the base configuration first, then points the library's data
 * directory at it and initialises the global variables, so the camera parameter file it writes
 * next uses the point counts that configuration yields. RenderSampleQuad renders each rig camera's
 * view of the chessboard floor and tiles the four pictures into one grey frame; WriteSampleRig
 * saves it unshifted, and the play sample calls it with a shifted floor.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/avmsample/sample_rig.h"
#include "tools/avmhost/host_files.h"
#include "tools/avmhost/host_image.h"
#include "camera/lut_config_file.h"
#include "frame/data_directory.h"
#include "frame/global_variables.h"
#include "testsupport/scene_renderer.h"

namespace {

SceneCamera RigCamera(int camera) { return SampleRigCamera(camera); }

TargetSpec Floor() { return SampleRigFloor(); }

const char kBaseText[] = "2000,200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,0";

}  // namespace

HostCamera SampleCamera(int camera) {
  const SceneCamera c = RigCamera(camera);
  HostCamera h;
  h.model = c.model;
  for (int i = 0; i < 9; ++i) h.K[i] = c.K[i];
  for (int i = 0; i < 8; ++i) h.D[i] = c.D[i];
  for (int i = 0; i < 3; ++i) h.r[i] = c.r[i];
  for (int i = 0; i < 3; ++i) h.T[i] = c.T[i];
  return h;
}

bool WriteSampleText(const std::string& path, const std::string& text) {
  std::string why;
  if (HostFile_WriteWhole(path, std::vector<uint8_t>(text.begin(), text.end()), &why)) return true;
  fprintf(stderr, "avmsample: cannot write %s: %s\n", path.c_str(), why.c_str());
  return false;
}

bool WriteSampleRig(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Must precede SetDataDirectory and GlobalVariables_Init, which take their configuration from
  // this directory.
  if (!WriteSampleText(dir + "/globalimage_base.txt", kBaseText)) return false;

  // The point counts of the camera file follow the configuration the
  // library will read from this directory.
  SetDataDirectory(dir.c_str());
  GlobalVariables_InitRuntimeDefaults();
  GlobalVariables_Init(1);
  // Value-initialised, so every field not set below is zero.
  LutConfigFileData d{};
  d.carWidth = 1800;
  d.carLength = 4600;
  d.carBoxParam = 1200;
  d.model = 2;
  for (int c = 0; c < 4; ++c) {
    // As a calibration leaves it: the stitch treats a camera without corners
    // as absent (its ground goes to the end cameras), and its seams follow
    // the recorded angles.
    d.cornerCount[c] = gv().pointsPerCamera;
    d.seamAngles[c] = gv().config.seamAngle[c];
    // Slots in the file are 0-based while rig cameras are numbered 1 to 4.
    const SceneCamera cam = RigCamera(c + 1);
    for (int i = 0; i < 9; ++i) d.params.K[c][i] = cam.K[i];
    for (int i = 0; i < 8; ++i) d.params.D[c][i] = cam.D[i];
    for (int i = 0; i < 3; ++i) d.params.R[c][i] = cam.r[i];
    for (int i = 0; i < 3; ++i) d.params.T[c][i] = cam.T[i];
  }
  d.quadWidth = 2 * kSampleCamW;
  d.quadHeight = 2 * kSampleCamH;
  d.frontOverhang = 900;
  d.wheelBase = 2700;
  const std::string cfg = dir + "/lut_config.krv";
  if (!LutConfigFile_Write(cfg.c_str(), d, gv().pointsPerCamera, gv().maxPoints)) {
    fprintf(stderr, "avmsample: cannot write %s\n", cfg.c_str());
    return false;
  }

  return HostImage_WriteBmp(dir + "/quad.bmp", RenderSampleQuad(0.0f, 3));
}

HostImage RenderSampleQuad(float floorShiftY, int32_t supersample) {
  // Quad frame: camera k's picture in quadrant k.
  HostImage quad;
  quad.width = 2 * kSampleCamW;
  quad.height = 2 * kSampleCamH;
  quad.data.assign(static_cast<size_t>(quad.width) * quad.height, 0);
  RenderOptions opt;
  opt.width = kSampleCamW;
  opt.height = kSampleCamH;
  opt.supersample = supersample;
  opt.background = 100;
  opt.blurSigma = 0.8f;  // the softness of a real lens
  TargetSpec floor = Floor();
  // Moving the floor origin along y, not the cameras, keeps the rig's poses fixed between frames.
  floor.origin[1] += floorShiftY;
  for (int c = 0; c < 4; ++c) {
    // The copy below assumes each picture is kSampleCamW x kSampleCamH grey bytes, row by row.
    const std::vector<uint8_t> pic = Scene_RenderGrey(RigCamera(c + 1), floor, opt);
    // Camera c+1 goes to quadrant (c % 2, c / 2): camera 1 top-left, 2 top-right, 3 bottom-left, 4
    // bottom-right.
    const int ox = (c % 2) * kSampleCamW, oy = (c / 2) * kSampleCamH;
    for (int y = 0; y < kSampleCamH; ++y)
      for (int x = 0; x < kSampleCamW; ++x)
        quad.data[static_cast<size_t>(oy + y) * quad.width + ox + x] = pic[static_cast<size_t>(y) * kSampleCamW + x];
  }
  return quad;
}
