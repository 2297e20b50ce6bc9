/*
 * Writes the surround view's lookup maps to a byte LUT image file and, if asked, writes the
 * configuration file too. PackAndSave packs six float maps (two X/Y coordinate pairs and two
 * weights) into four byte planes through LUT_PackBytePlanes, then saves them with the car-body
 * rectangle through KRVImage_Save. LUT_GenerateByteLUTFile packs the maps already held in the
 * LUT's configuration. LUT_GenerateNewByteLUTFile first builds a ground grid of a chosen size into
 * scratch buffers and then packs that grid. Each returns 0 on success and -1 on failure.
 */
#include "surround/byte_lut_file.h"
#include "frame/log.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "surround/ground_grid.h"
#include "surround/krv_image.h"
#include "surround/lutob.h"

namespace {

// Sizes come from X1 alone. Each plane is W wide and 2H tall, so 100x80 maps give four zero-filled
// 100x160 planes of 16000 bytes each. The vectors own those bytes until the save returns. The
// result is 0 only when KRVImage_Save reports 1.
int32_t PackAndSave(const LUTOB* lut, const Matrix& X1, const Matrix& Y1, const Matrix& X2, const Matrix& Y2,
                    const Matrix& W1, const Matrix& W2, const int32_t body[4], const char* path) {
  const int32_t W = X1.cols, H = X1.rows;
  std::vector<uint8_t> bytes[4];
  ImageU8 planes[4];
  for (int k = 0; k < 4; ++k) {
    bytes[k].assign(static_cast<size_t>(W) * 2 * H, 0);
    planes[k] = ImageU8{W, 2 * H, bytes[k].data()};
  }
  // The coordinate limits passed are twice the LUT's camera width and height.
  LUT_PackBytePlanes(&planes[0], &planes[1], &planes[2], &planes[3], &X1, &Y1, &X2, &Y2, &W1, &W2, 2 * lut->camW,
                     2 * lut->camH);
  // Each pair is written second word first: the file carries left, top,
  // right, bottom.
  const int32_t pair1[2] = {body[1], body[0]};
  const int32_t pair2[2] = {body[3], body[2]};
  return KRVImage_Save(&planes[0], &planes[1], &planes[2], &planes[3], pair1, pair2, path) == 1 ? 0 : -1;
}

}  // namespace

// Each output is optional: a null or empty path skips it. The result is -1 if any requested step
// fails.
int32_t LUT_GenerateByteLUTFile(LUTOB* lut, const char* krvPath, const char* cfgPath) {
  if (lut == nullptr) return -1;
  int32_t result = 0;
  int err = 0;  // the first failed write's reason
  const LutConfig& c = lut->cfg;
  if (krvPath != nullptr && krvPath[0] != '\0') {
    // With no maps nothing is packed, and err stays 0, so errno is left as it was. The
    // configuration is still attempted.
    if (c.X1.data == nullptr) {
      AvmLog("LUT_GenerateByteLUTFile: no maps\n");
      result = -1;
    } else {
      const int32_t body[4] = {c.carLeft, c.carTop, c.carRight, c.carBottom};
      if (PackAndSave(lut, c.X1, c.Y1, c.X2, c.Y2, c.W1, c.W2, body, krvPath) != 0) {
        result = -1;
        err = errno;
      }
    }
  }
  // The configuration is written even when the byte LUT failed; errno then
  // keeps the byte LUT's reason, not what the later step left in it.
  if (cfgPath != nullptr && cfgPath[0] != '\0' && SaveLUTConfig(lut, cfgPath) != 1) {
    if (result == 0) err = errno;
    result = -1;
  }
  if (err != 0) errno = err;
  return result;
}

// The box is copied out before the path check, so a caller gets it even when no file is written; a
// null path still returns -1.
int32_t LUT_GenerateNewByteLUTFile(LUTOB* lut, const char* path, int32_t width, int32_t height, int32_t margin,
                                   int32_t yOffset, int32_t box[4]) {
  AvmLog("LUT_GenerateNewByteLUTFile %d %d %d %d \n", width, height, margin, yOffset);
  if (lut == nullptr || width < 1 || height < 1) return -1;
  // Each of the six maps gets n floats, e.g. 640x480 gives 307200 per map. The maps[] order
  // decides which buffer backs which map.
  const size_t n = static_cast<size_t>(width) * height;
  std::vector<float> buf[6];
  for (auto& b : buf) b.assign(n, 0.0f);
  GroundGridMaps m{};
  Matrix* maps[6] = {&m.W1, &m.W2, &m.X1, &m.Y1, &m.X2, &m.Y2};
  for (int k = 0; k < 6; ++k) *maps[k] = Matrix{width, height, buf[k].data()};
  LUT_BuildGroundGrid(lut, width, height, margin, yOffset, &m);
  if (box != nullptr)
    for (int k = 0; k < 4; ++k) box[k] = m.box[k];
  if (path == nullptr) return -1;
  // m.box is passed as the body, in the same order as the rectangle in LUT_GenerateByteLUTFile.
  return PackAndSave(lut, m.X1, m.Y1, m.X2, m.Y2, m.W1, m.W2, m.box, path);
}
