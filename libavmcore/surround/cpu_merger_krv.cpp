// CPU stitching objects loaded from a KRVImage byte LUT.
#include <cstdio>
#include <vector>

#include "surround/cpu_merger.h"
#include "surround/krv_image.h"
#include "camera/lut_config.h"
#include "frame/log.h"

// Loads a stitching byte LUT from a KRV image and a LUT configuration, then builds a CPU merger
// object from it. LUTCPU_LoadByteLut checks the configuration against the camera size, reads the
// four byte planes and fills the geometry (output size, quad size, car box). LUTCPU_InitFromFile
// calls it, hands the plane pointers and geometry to LUTCPU_InitFromBytePlanes, and reports the
// output size only on success.
int LUTCPU_LoadByteLut(const char* krvImagePath, const char* lutConfigPath, int32_t cameraWidth,
                       int32_t cameraHeight, std::vector<uint8_t> planes[4], ByteLutGeometry* geometry) {
  LutConfigInfo info;
  CameraParamSet params;
  if (lutConfigPath == nullptr || LoadLUTConfig(&info, &params, lutConfigPath, nullptr) == 0) {
    AvmLog("LUTCPU_InitFromFile LoadParam Failed %s \n", lutConfigPath != nullptr ? lutConfigPath : "(null)");
    return 0;
  }
  // The configuration's quad size must be twice the camera size; integer halving lets a quadWidth
  // of 2560 or 2561 both match a cameraWidth of 1280.
  if (static_cast<int32_t>(info.quadWidth / 2) != cameraWidth ||
      static_cast<int32_t>(info.quadHeight / 2) != cameraHeight) {
    AvmLog("LUTCPU_InitFromFile Width Height Not Right \n");
    return 0;
  }
  int32_t pair1[2] = {0, 0}, pair2[2] = {0, 0}, w = 0, h2 = 0;
  // The planes as stored: the stitcher's tables are made from the bytes.
  if (krvImagePath == nullptr || KRVImage_LoadBytes(krvImagePath, planes, &w, &h2, pair1, pair2) == 0) {
    AvmLog("LUTCPU_InitFromFile LoadKRVImage Failed %s \n", krvImagePath != nullptr ? krvImagePath : "(null)");
    return 0;
  }
  geometry->W = w;
  // The output height is half the height the loader reports; h2 = 1440 gives H = 720.
  geometry->H = h2 / 2;
  geometry->qw = static_cast<int32_t>(info.quadWidth);
  geometry->qh = static_cast<int32_t>(info.quadHeight);
  int32_t* carBox = geometry->carBox;
  // The file carries carLeft, carTop, carRight, carBottom; the loader
  // hands them back as the writer's pairs {top, left}, {bottom, right}.
  carBox[0] = pair1[1];
  carBox[1] = pair1[0];
  carBox[2] = pair2[1];
  carBox[3] = pair2[0];
  return 1;
}

int LUTCPU_InitFromFile(MergerCPUOB* obj, const char* krvImagePath, const char* lutConfigPath, int32_t userValue1,
                        int32_t cameraWidth, int32_t cameraHeight, int32_t userValue2, int32_t* outWidth,
                        int32_t* outHeight) {
  if (obj == nullptr) return 0;
  // An already loaded object reports success at once, without reading either file or writing
  // outWidth and outHeight.
  if (obj->loaded) return 1;
  std::vector<uint8_t> bytes[4];
  ByteLutGeometry geometry{0, 0, 0, 0, {}};
  if (!LUTCPU_LoadByteLut(krvImagePath, lutConfigPath, cameraWidth, cameraHeight, bytes, &geometry)) return 0;
  // These pointers point into the local vectors, so they stay valid only until this function
  // returns.
  const uint8_t* planes[4] = {bytes[0].data(), bytes[1].data(), bytes[2].data(), bytes[3].data()};
  const int ok = LUTCPU_InitFromBytePlanes(obj, planes, geometry, cameraWidth, cameraHeight, userValue1, userValue2);
  // The output size is written only when the build succeeded, and only through non-null pointers.
  if (ok && outWidth != nullptr) *outWidth = geometry.W;
  if (ok && outHeight != nullptr) *outHeight = geometry.H;
  return ok;
}
