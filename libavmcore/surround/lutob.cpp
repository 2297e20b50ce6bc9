/*
 * Builds, loads and saves the calibration object LUTOB. The three builds (an 8-bit frame, a float
 * frame, hand-entered points) each free the previous build's points and camera images, then set up
 * the configuration and pose headers. They take the camera size as half the quad frame, allocate
 * point buffers of the global maxPoints and compute each camera's target world points. They then
 * fill the image points by chessboard detection or from the entered arrays. Global state is shared
 * throughout: the layout code, the camera mask (a single-camera frame sets it to 2), the one-shot
 * pre-filter flag and the point counts that fix the parameter file's layout.
 */
#include "surround/lutob.h"
#include "frame/log.h"
#include "frame/checked_int.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frame/global_variables.h"
#include "surround/calibration_services.h"
#include "camera/grid_lut_file.h"
#include "camera/lut_config_file.h"
#include "surround/mab_lutob.h"
#include "toolkit/image_ops.h"
#include "toolkit/matrix_alloc.h"
#include "toolkit/sampling.h"
#include "frame/placing_record.h"
#include "frame/read_open.h"

namespace {

// Point arrays beyond this are a corrupt configuration, not a target.
constexpr int32_t kMaxPointsSane = 4096;

// Gives the global maxPoints only when it lies in 1..kMaxPointsSane, else 0. With 0, AllocPoints
// still makes one-point buffers and ClampCount turns every count into 0, so a corrupt value such
// as 5000 yields empty point sets instead of overruns.
int32_t MaxPoints() {
  const int32_t m = gv().maxPoints;
  return (m >= 1 && m <= kMaxPointsSane) ? m : 0;
}

void SetPoseHeaders(LUTOB* lut) { CameraParamSet_SetHeaders(&lut->params, &lut->poses); }

// Resetting to a 0 x 0 matrix with no data lets AllocPreview and repeated releases find the
// preview empty after a free.
void FreePreview(LUTOB* lut) {
  Matrix_FreeData(&lut->previewImage);
  lut->previewImage = Matrix{0, 0, nullptr};
}

// Everything a build allocates besides the LutConfig maps, so that a second
// build on one object does not leak the first one's buffers.
void FreeOwned(LUTOB* lut) {
  LUTOB_FreePoints(lut);
  LUTOB_FreeCameraImages(lut);
}

// The preview is as wide as the car rectangle's third entry and as high as the output height. A
// negative value gives a zero side, and any earlier preview is freed first.
void AllocPreview(LUTOB* lut) {
  FreePreview(lut);
  const int32_t w = std::max(lut->cfg.carRect[2], 0), h = std::max(lut->cfg.outHeight, 0);
  Matrix_NewData(&lut->previewImage, w, h);
}

// Each camera's world buffer is viewed as 3 columns by m rows, one point a row. The camera number
// passed on is 1-based. AllocPoints(m) must have run first.
void ComputeWorld(LUTOB* lut, int32_t m) {
  for (int c = 0; c < 4; ++c) {
    Matrix world{3, m, lut->worldPoints[c]};
    ComputeTargetWorldPoints(&lut->cfg, c + 1, &world);
  }
}

// Quadrant of camera index c in a quad frame: 0 top-left, 1 top-right, 2 bottom-left, 3
// bottom-right.
constexpr int kQuadX[4] = {0, 1, 0, 1};
constexpr int kQuadY[4] = {0, 0, 1, 1};

// Quadrant of camera c (0..3) of an 8-bit quad frame, as luma / 255.
void QuadrantToFloat(const ImageU8* frame, int c, int32_t w, int32_t h, float* out) {
  // With 720 x 576 quadrants, camera 3 starts at (720, 576). Rows step by the full frame width,
  // and the output is dense with stride w and values in 0..1.
  const int32_t x0 = kQuadX[c] * w, y0 = kQuadY[c] * h;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* in = frame->data + static_cast<size_t>(y0 + r) * frame->width + x0;
    float* o = out + static_cast<size_t>(r) * w;
    for (int32_t x = 0; x < w; ++x) o[x] = static_cast<float>(in[x]) / 255.0f;
  }
}

// Same quadrant layout as QuadrantToFloat, copying float rows. The source stride is the frame's
// column count.
void QuadrantCopyF32(const Matrix* frame, int c, int32_t w, int32_t h, float* out) {
  const int32_t x0 = kQuadX[c] * w, y0 = kQuadY[c] * h;
  for (int32_t r = 0; r < h; ++r)
    memcpy(out + static_cast<size_t>(r) * w, frame->data + static_cast<size_t>(y0 + r) * frame->cols + x0,
           sizeof(float) * w);
}

// The one-shot pre-filter request of the configuration, on an 8-bit frame.
void PreFilterU8(ImageU8* image) {
  // The float copy lives only for this call; the 8-bit frame is overwritten with the filtered
  // result.
  const size_t n = static_cast<size_t>(image->width) * image->height;
  std::vector<float> f(n);
  Matrix m{image->width, image->height, f.data()};
  ImageU8_ToMatrix(image, &m);
  Image_RaiseToCornerMin(&m, &m);
  Matrix_ToImageU8(&m, image);
}

// At least 2 x 2 so that each half-size quadrant is at least 1 x 1.
bool UsableFrame(int32_t w, int32_t h) { return w >= 2 && h >= 2; }

// Clamps a count into 0..m: -3 gives 0, and 70 with m = 59 gives 59.
int32_t ClampCount(int32_t n, int32_t m) { return std::min(std::max(n, 0), m); }

}  // namespace

// Plain new throws on failure rather than returning null. extraValue starts at 50 until a loaded
// file replaces it.
LUTOB* LUTOB_Create() {
  LUTOB* lut = new LUTOB();
  lut->cfg.extraValue = 50;
  return lut;
}

// New buffers are made before the old ones are freed, so a failed allocation throws with the
// object's buffers unchanged and the partial ones released. An m below 1 still gives one-point
// buffers, 2 floats a point for images and 3 for worlds; make_unique value-initialises them to
// zero.
void LUTOB_AllocPoints(LUTOB* lut, int32_t m) {
  const size_t n = static_cast<size_t>(std::max(m, 1));
  std::unique_ptr<float[]> image[4], world[4];
  for (int c = 0; c < 4; ++c) {
    image[c] = std::make_unique<float[]>(2 * n);
    world[c] = std::make_unique<float[]>(3 * n);
  }
  LUTOB_FreePoints(lut);
  for (int c = 0; c < 4; ++c) {
    lut->imagePoints[c] = image[c].release();
    lut->worldPoints[c] = world[c].release();
  }
}

// Pointers are nulled so later frees and null checks see no stale buffers.
void LUTOB_FreePoints(LUTOB* lut) {
  for (int c = 0; c < 4; ++c) {
    delete[] lut->imagePoints[c];
    delete[] lut->worldPoints[c];
    lut->imagePoints[c] = nullptr;
    lut->worldPoints[c] = nullptr;
  }
}

void LUTOB_Destroy(LUTOB* lut) {
  if (lut == nullptr) return;
  LUTOB_ReleaseBuffers(lut);
  delete lut;
}

// Takes only 1280- or 1920-wide frames that are shorter than wide and makes a quad frame of twice
// each side. Null otherwise; the caller owns the result.
ImageU8* QuadFrame_FromSingleU8(const ImageU8* image) {
  if (image == nullptr || image->data == nullptr) return nullptr;
  if ((image->width != 1280 && image->width != 1920) || image->height >= image->width || image->height < 1)
    return nullptr;
  const int32_t w = image->width, h = image->height;
  ImageU8* f = ImageU8_New(2 * w, 2 * h);
  ImageU8_CopyBlock(image, f, w, h, 0, 0, w, 0);
  return f;
}

// Row r of the image goes to row r of the quad frame at column w, the top-right quadrant, which is
// camera index 1, the one bit 2 of the camera mask selects. A 1280 x 720 image gives a 2560 x 1440
// frame.
Matrix* QuadFrame_FromSingleF32(const Matrix* image) {
  if (image == nullptr || image->data == nullptr) return nullptr;
  if ((image->cols != 1280 && image->cols != 1920) || image->rows >= image->cols || image->rows < 1)
    return nullptr;
  const int32_t w = image->cols, h = image->rows;
  Matrix* f = Matrix_New(2 * w, 2 * h);
  for (int32_t r = 0; r < h; ++r)
    memcpy(f->data + static_cast<size_t>(r) * 2 * w + w, image->data + static_cast<size_t>(r) * w,
           sizeof(float) * w);
  return f;
}

// The 8-bit build passes pass mode 1; the float build calls BlockCalib4_RunAuto directly with 0.
int32_t LUTOB_RunBlockCalib4(int32_t model, int32_t passMode, const ImageU8* image) {
  return BlockCalib4_RunAuto(model, passMode, image);
}

// 0 on success. 17 for a missing or too-small image, 17 + c when camera c finds no corners under
// checkCorners, or the block calibration's nonzero result.
int32_t LUTOB_BuildFromImage(LUTOB* lut, int32_t carWidth, int32_t carLength, int32_t carBoxParam,
                             int32_t frontOverhang, int32_t wheelBase, int32_t model, ImageU8* image,
                             int32_t /*ignored*/, int32_t checkCorners) {
  GlobalVariables& g = gv();
  if (lut == nullptr || image == nullptr || image->data == nullptr || !UsableFrame(image->width, image->height)) {
    AvmLog("LUTOB_BuildFromImage: no image\n");
    return 17;
  }
  // The pre-filter is one-shot: clearing the flag keeps the next build from filtering again.
  if (g.advValue8 != 0) {
    PreFilterU8(image);
    g.advValue8 = 0;
  }
  // For layout 29 the block calibration's failure only ends the build when checkCorners is set;
  // otherwise the build continues.
  if (g.CalibLayoutCode == 29) {
    const int32_t r = LUTOB_RunBlockCalib4(model, 1, image);
    if (r != 0 && checkCorners != 0) return r;
  }
  // Frees the previous build's points and images before the new setup so a second build on one
  // object leaks nothing; the configuration maps are not freed here.
  FreeOwned(lut);
  LutConfig_Init(&lut->cfg, carWidth, carLength, carBoxParam, frontOverhang, wheelBase, model, 1, g.advValue15, 0);
  SetPoseHeaders(lut);
  // A single-camera frame is expanded, and the global camera mask becomes 2 (camera index 1 only).
  // That change outlasts this call.
  ImageU8Ptr single(QuadFrame_FromSingleU8(image));
  const ImageU8* frame = image;
  if (single != nullptr) {
    g.cameraMask = 2;
    frame = single.get();
  }
  // A 2880 x 2304 frame gives 1440 x 1152 cameras.
  const int32_t w = frame->width / 2, h = frame->height / 2;
  lut->camW = w;
  lut->camH = h;
  const int32_t m = MaxPoints();
  // One float buffer serves every camera in turn. cameraImages[c] points at the local matrix only
  // during detection and is nulled right after, so no pointer to the stack stays in the object.
  std::vector<float> work(static_cast<size_t>(w) * h);
  Matrix workImage{w, h, work.data()};
  LUTOB_AllocPoints(lut, m);
  ComputeWorld(lut, m);
  for (int c = 0; c < 4; ++c) {
    if ((g.cameraMask & (1 << c)) == 0) continue;
    QuadrantToFloat(frame, c, w, h, work.data());
    lut->cameraImages[c] = &workImage;
    FindAllChessboardCorners(lut, static_cast<uint32_t>(c + 1));
    lut->cameraImages[c] = nullptr;
    // Counts are clamped to the point buffers. A camera with none under checkCorners drops every
    // buffer: camera index 2 returns 19.
    lut->cornerCounts[c] = ClampCount(lut->cornerCounts[c], m);
    if (lut->cornerCounts[c] == 0 && checkCorners != 0) {
      LUTOB_ReleaseBuffers(lut);
      return 17 + c;
    }
  }
  // Except for layouts 52 and 29, all four quadrants, whatever the mask, are kept as object-owned
  // float camera images.
  if (g.CalibLayoutCode != 52 && g.CalibLayoutCode != 29) {
    for (int c = 0; c < 4; ++c) {
      lut->cameraImages[c] = Matrix_New(w, h);
      QuadrantToFloat(frame, c, w, h, lut->cameraImages[c]->data);
    }
  }
  return 0;
}

// Unlike the 8-bit build, the pre-filter works in place on the caller's matrix and a layout-29
// failure always ends the build. A preview is allocated, and all four quadrants are copied into
// owned images before detection for every layout.
int32_t LUTOB_BuildFromImageF32(LUTOB* lut, int32_t carWidth, int32_t carLength, int32_t carBoxParam,
                                int32_t frontOverhang, int32_t wheelBase, int32_t model, Matrix* image,
                                int32_t /*ignored*/, int32_t checkCorners) {
  GlobalVariables& g = gv();
  if (lut == nullptr || image == nullptr || image->data == nullptr || !UsableFrame(image->cols, image->rows)) {
    AvmLog("LUTOB_BuildFromImage: no image\n");
    return 17;
  }
  if (g.advValue8 != 0) {
    Image_RaiseToCornerMin(image, image);
    g.advValue8 = 0;
  }
  if (g.CalibLayoutCode == 29) {
    const int32_t r = BlockCalib4_RunAuto(model, 0, image);
    if (r != 0) return r;
  }
  FreeOwned(lut);
  LutConfig_Init(&lut->cfg, carWidth, carLength, carBoxParam, frontOverhang, wheelBase, model, 1, g.advValue15, 0);
  AllocPreview(lut);
  SetPoseHeaders(lut);
  MatrixPtr single(QuadFrame_FromSingleF32(image));
  const Matrix* frame = image;
  if (single != nullptr) {
    g.cameraMask = 2;
    frame = single.get();
  }
  const int32_t w = frame->cols / 2, h = frame->rows / 2;
  lut->camW = w;
  lut->camH = h;
  const int32_t m = MaxPoints();
  for (int c = 0; c < 4; ++c) {
    lut->cameraImages[c] = Matrix_New(w, h);
    QuadrantCopyF32(frame, c, w, h, lut->cameraImages[c]->data);
  }
  // The expanded single frame is no longer needed once its quadrants are copied.
  single.reset();
  LUTOB_AllocPoints(lut, m);
  ComputeWorld(lut, m);
  for (int c = 0; c < 4; ++c) {
    if ((g.cameraMask & (1 << c)) == 0) continue;
    FindAllChessboardCorners(lut, static_cast<uint32_t>(c + 1));
    lut->cornerCounts[c] = ClampCount(lut->cornerCounts[c], m);
    if (lut->cornerCounts[c] == 0 && checkCorners != 0) {
      LUTOB_ReleaseBuffers(lut);
      return 17 + c;
    }
  }
  return 0;
}

// 0, 17 for null arrays or a quad side outside 2..kLutobMaxQuadSide, or the layout-29 hand
// calibration's result. The camera images are only allocated at half the quad size; the points
// come from SetHandPoints.
int32_t LUTOB_BuildFromHand(LUTOB* lut, int32_t carWidth, int32_t carLength, int32_t carBoxParam,
                            int32_t frontOverhang, int32_t wheelBase, int32_t model, int32_t quadWidth,
                            int32_t quadHeight, const float* first, const float* second) {
  GlobalVariables& g = gv();
  if (lut == nullptr || first == nullptr || second == nullptr) return 17;
  if (quadWidth < 2 || quadHeight < 2 || quadWidth > kLutobMaxQuadSide || quadHeight > kLutobMaxQuadSide) {
    AvmLog("LUTOB_BuildFromHand: quad size %d x %d out of range, refused\n", quadWidth, quadHeight);
    return 17;
  }
  if (g.CalibLayoutCode == 29) {
    const int32_t r = BlockCalib4_RunHand(model, quadWidth / 2, quadHeight / 2, first, second);
    if (r != 0) return r;
  }
  FreeOwned(lut);
  LutConfig_Init(&lut->cfg, carWidth, carLength, carBoxParam, frontOverhang, wheelBase, model, 1, g.advValue15, 0);
  lut->cfg.handEntered = 1;
  AllocPreview(lut);
  SetPoseHeaders(lut);
  lut->camW = std::max(quadWidth / 2, 0);
  lut->camH = std::max(quadHeight / 2, 0);
  for (int c = 0; c < 4; ++c) lut->cameraImages[c] = Matrix_New(lut->camW, lut->camH);
  const int32_t m = MaxPoints();
  LUTOB_AllocPoints(lut, m);
  ComputeWorld(lut, m);
  LUTOB_SetHandPoints(lut, first, second);
  return 0;
}

// The arrays are camera-major with kLutobHandPoints entries a camera. Each stored pair is (second,
// first), the reverse of the array order. At most min(MaxPoints, kLutobHandPoints) points are
// copied. A camera without a buffer ends the call, leaving earlier cameras copied and the counts
// unchanged.
void LUTOB_SetHandPoints(LUTOB* lut, const float* first, const float* second) {
  const GlobalVariables& g = gv();
  if (lut == nullptr || first == nullptr || second == nullptr) return;
  // The arrays hold 59 points per camera, the point buffers M.
  const int32_t m = std::min(MaxPoints(), kLutobHandPoints);
  for (int c = 0; c < 4; ++c) {
    if (lut->imagePoints[c] == nullptr) return;
    for (int k = 0; k < m; ++k) {
      lut->imagePoints[c][2 * k] = second[kLutobHandPoints * c + k];
      lut->imagePoints[c][2 * k + 1] = first[kLutobHandPoints * c + k];
    }
  }
  // Default counts come from the globals, with cameras 3 and 4 sharing one. Layouts 4 and 13 also
  // reorder points: with layout 4, camera 0's new point 0 is entered point 2 and new point 1 is
  // entered point 3.
  int32_t counts[4] = {g.cornerCount1, g.cornerCount2, g.cornerCount34, g.cornerCount34};
  const int* order[4] = {nullptr, nullptr, nullptr, nullptr};
  static const int kL4[4][8] = {{2, 3, 1, 0, 7, 5, 4, 6},
                                {5, 4, 6, 7, 0, 2, 3, 1},
                                {7, 5, 4, 6, 1, 0, 2, 3},
                                {0, 2, 3, 1, 6, 7, 5, 4}};
  static const int kL13Cam4[4] = {1, 0, 3, 2};
  int orderLength = 0;
  switch (g.CalibLayoutCode) {
    case 4:
      for (int c = 0; c < 4; ++c) counts[c] = 8, order[c] = kL4[c];
      orderLength = 8;
      break;
    case 9:
      for (int32_t& n : counts) n = 14;
      break;
    case 12:
    case 15:
      for (int32_t& n : counts) n = 8;
      break;
    case 13:
      for (int32_t& n : counts) n = 4;
      order[3] = kL13Cam4;
      orderLength = 4;
      break;
    case 22:
      for (int32_t& n : counts) n = 5;
      break;
    default:
      break;
  }
  // The reorder runs only when its length fits the buffers. The copy holds at most 8 points (16
  // floats), the longest order used.
  if (orderLength <= m) {
    for (int c = 0; c < 4; ++c) {
      if (order[c] == nullptr) continue;
      float entered[16];
      memcpy(entered, lut->imagePoints[c], sizeof(float) * 2 * orderLength);
      for (int i = 0; i < orderLength; ++i) {
        lut->imagePoints[c][2 * i] = entered[2 * order[c][i]];
        lut->imagePoints[c][2 * i + 1] = entered[2 * order[c][i] + 1];
      }
    }
  }
  // Only cameras in the global mask get a count, clamped to the buffers; the others get 0.
  for (int c = 0; c < 4; ++c)
    lut->cornerCounts[c] = (g.cameraMask & (1 << c)) != 0 ? ClampCount(counts[c], m) : 0;
}

// 1 when loaded; 0 with nothing changed for impossible point counts, an unopenable or foreign file
// or an out-of-range word. A read error after the object was reset also gives 0. The layout
// offsets come from the global pointsPerCamera and maxPoints.
int LUTOB_LoadConfig(LUTOB* lut, const char* path, const Matrix* frame) {
  const GlobalVariables& g = gv();
  if (lut == nullptr || path == nullptr) return 0;
  const int32_t n = g.pointsPerCamera, m = g.maxPoints;
  LutConfigLayout lay;
  if (!LutConfigLayout_Make(n, m, &lay) || m > kMaxPointsSane) {
    AvmLog("LUTOB_LoadConfig: impossible point counts %d %d\n", n, m);
    return 0;
  }
  Placing_SettleFolderOf(path);  // a set a run left half placed: finished first
  FILE* f = ReadOpen_FileLogged(path, "rb");
  if (f == nullptr) {
    AvmLog("open file failed %s \n", path);
    return 0;
  }
  // A read that failed is said as such and refuses the file: an I/O error
  // is no short or foreign file, and no default stands in for it.
  auto readFailed = [&] {
    if (ferror(f) == 0) return false;
    const int err = errno != 0 ? errno : EIO;
    AvmLog("LUTOB_LoadConfig: cannot read %s: %s\n", path, strerror(err));
    fclose(f);
    errno = err;
    return true;
  };
  // readFailed closes the file itself, so no return after it may close it again.
  uint32_t head[5];
  errno = 0;
  const bool headRead = fread(head, sizeof head, 1, f) == 1;
  if (readFailed()) return 0;
  if (!headRead || head[0] != kLutConfigMagic) {
    AvmLog("LUTOB_LoadConfig: %s is not a camera parameter file\n", path);
    fclose(f);
    return 0;
  }
  // The words later formulas use are checked before the object changes:
  // the car box of the header, the tail's sizes and the band sizes (each
  // as far as the file holds it).
  LutConfigInfo check{};
  check.carWidth = head[1];
  check.carLength = head[2];
  check.carBoxParam = head[3];
  // A file ending before its tail keeps the default quad size.
  check.quadWidth = 1440;
  check.quadHeight = 1152;
  int32_t tailWords[4];
  // At the layout's tail offset sit the quad width, quad height and front overhang; a short file
  // keeps the defaults set above. Unreadable band sizes count as 0.
  if (fseek(f, lay.quadWidth, SEEK_SET) == 0 && fread(tailWords, sizeof tailWords, 1, f) == 1) {
    check.quadWidth = static_cast<uint32_t>(tailWords[0]);
    check.quadHeight = static_cast<uint32_t>(tailWords[1]);
    check.frontOverhang = static_cast<uint32_t>(tailWords[2]);
  }
  if (fseek(f, lay.bandSizes, SEEK_SET) != 0 || fread(check.bandSizes, sizeof check.bandSizes, 1, f) != 1)
    for (uint32_t& b : check.bandSizes) b = 0;
  if (readFailed()) return 0;
  const char* bad = LutConfigInfo_BadWord(check);
  // Seeking back to just past the five header words starts the sequential body reads.
  if (bad != nullptr || fseek(f, sizeof head, SEEK_SET) != 0) {
    AvmLog("LUTOB_LoadConfig: %s has %s out of range, file refused\n", path, bad != nullptr ? bad : "no body");
    fclose(f);
    return 0;
  }
  const int32_t carWidth = static_cast<int32_t>(head[1]), carLength = static_cast<int32_t>(head[2]);
  const int32_t carBox = static_cast<int32_t>(head[3]);
  // A model word of 0 in the file means model 2.
  const int32_t model = head[4] == 0 ? 2 : static_cast<int32_t>(head[4]);
  FreeOwned(lut);
  // The overhang 500 and wheel base 2500 passed here are replaced from the file's tail below.
  LutConfig_Init(&lut->cfg, carWidth, carLength, carBox, 500, 2500, model, 1, 0, 1);
  AllocPreview(lut);
  SetPoseHeaders(lut);
  // The camera size comes from a usable frame, else from the file's quad size further down.
  lut->camW = lut->camH = 0;
  if (frame != nullptr && frame->data != nullptr && UsableFrame(frame->cols, frame->rows)) {
    lut->camW = frame->cols / 2;
    lut->camH = frame->rows / 2;
    for (int c = 0; c < 4; ++c) {
      lut->cameraImages[c] = Matrix_New(lut->camW, lut->camH);
      QuadrantCopyF32(frame, c, lut->camW, lut->camH, lut->cameraImages[c]->data);
    }
  }
  // Counts are zeroed so a file ending early leaves none from an earlier build.
  for (int32_t& k : lut->cornerCounts) k = 0;
  LUTOB_AllocPoints(lut, m);

  // Sequential reads: once the file ends, the remaining fields keep their
  // defaults.
  bool more = true;
  // After one short read every later read is skipped, so each remaining field keeps its prior
  // value: zero-filled points, the initialised configuration or the defaults below.
  auto rd = [&](void* dst, size_t bytes) {
    if (more && bytes > 0) more = fread(dst, 1, bytes, f) == bytes;
    return more;
  };
  LutConfig& cfg = lut->cfg;
  int32_t words[8];
  // After the lens slots, eight words follow: view range, extra value, group number, split length
  // and the four corner counts.
  if (rd(cfg.lensSlot, sizeof cfg.lensSlot) && rd(words, sizeof words)) {
    cfg.viewRange = words[0];
    cfg.extraValue = words[1];
    cfg.groupNumber = words[2];
    cfg.splitLength = words[3];
    // Counts index the point arrays: never beyond them.
    for (int c = 0; c < 4; ++c) lut->cornerCounts[c] = ClampCount(words[4 + c], m);
  }
  // Only the first n points of each camera are here; points n..m-1 follow the seam angles.
  for (int c = 0; c < 4; ++c) rd(lut->imagePoints[c], sizeof(float) * 2 * n);
  for (int c = 0; c < 4; ++c) rd(lut->worldPoints[c], sizeof(float) * 3 * n);
  CameraParamSet ps;
  // The parameter set is taken only when fully read, so a partial record never lands in the
  // object.
  if (rd(&ps, sizeof ps)) lut->params = ps;
  // Defaults for quad width, quad height, front overhang and wheel base.
  int32_t tail[4] = {0, 0, 500, 3000};
  for (int32_t& t : tail) rd(&t, 4);
  // A wheel base outside 1..25000 becomes 3000.
  cfg.wheelBase = (tail[3] > 0 && !(static_cast<float>(tail[3]) > 25000.0f)) ? tail[3] : 3000;
  cfg.frontOverhang = tail[2];
  // An overhang below 501, including the default 500, is derived: car length 4600 with table
  // values 800 and 900 and wheel base 2700 gives (4600 - 800 - 900 - 2700) / 2 = 100, computed in
  // 64 bits and saturated.
  if (cfg.frontOverhang < 501)
    cfg.frontOverhang = SaturateToInt32(
        (static_cast<int64_t>(cfg.carLength) - g.f20_23[0] - g.f20_23[1] - cfg.wheelBase) / 2);
  // A quad size of 1440 x 1152 gives 720 x 576 cameras; without a frame or a tail the size stays
  // 0.
  if (lut->camW == 0) {
    lut->camW = std::max(tail[0] / 2, 0);
    lut->camH = std::max(tail[1] / 2, 0);
  }
  rd(lut->seamAngles, sizeof lut->seamAngles);
  for (int c = 0; c < 4; ++c) rd(lut->imagePoints[c] + 2 * n, sizeof(float) * 2 * (m - n));
  for (int c = 0; c < 4; ++c) rd(lut->worldPoints[c] + 3 * n, sizeof(float) * 3 * (m - n));
  rd(lut->blendWidths, sizeof lut->blendWidths);
  rd(lut->bandSizes, sizeof lut->bandSizes);
  // Zero when the file ends before this word.
  cfg.extraParam = 0;
  rd(&cfg.extraParam, sizeof cfg.extraParam);
  if (readFailed()) return 0;  // every caller drops the object then
  fclose(f);
  return 1;
}

// 1 when written. Point arrays go to the writer as the object's own pointers, and the quad size is
// twice the camera size. The blend widths are the object's only when both are positive, else the
// global ones, which the log line always shows. A maxPoints outside 1..kMaxPointsSane refuses the
// write.
int SaveLUTConfig(const LUTOB* lut, const char* path) {
  const GlobalVariables& g = gv();
  if (lut == nullptr || path == nullptr) return 0;
  const LutConfig& cfg = lut->cfg;
  LutConfigFileData d{};
  d.carWidth = cfg.carWidth;
  d.carLength = cfg.carLength;
  d.carBoxParam = cfg.carBoxParam;
  d.model = cfg.model[0];
  for (int c = 0; c < 4; ++c) d.lensSlot[c] = static_cast<uint32_t>(cfg.lensSlot[c]);
  d.viewRange = cfg.viewRange;
  d.extraValue = cfg.extraValue;
  d.groupNumber = cfg.groupNumber;
  d.splitLength = cfg.splitLength;
  for (int c = 0; c < 4; ++c) {
    d.cornerCount[c] = lut->cornerCounts[c];
    d.image[c] = lut->imagePoints[c];
    d.world[c] = lut->worldPoints[c];
    d.bandSizes[c] = lut->bandSizes[c];
    d.seamAngles[c] = lut->seamAngles[c];
  }
  d.params = lut->params;
  d.quadWidth = 2 * lut->camW;
  d.quadHeight = 2 * lut->camH;
  d.frontOverhang = cfg.frontOverhang;
  d.wheelBase = cfg.wheelBase;
  AvmLog("SaveLUTConfig LW %s %d %d \n", path, g.extraConfig.frontBlendWidth, g.extraConfig.rearBlendWidth);
  const bool own = lut->blendWidths[0] > 0 && lut->blendWidths[1] > 0;
  d.frontBlendWidth = own ? lut->blendWidths[0] : g.extraConfig.frontBlendWidth;
  d.rearBlendWidth = own ? lut->blendWidths[1] : g.extraConfig.rearBlendWidth;
  d.extraParam = cfg.extraParam;
  if (MaxPoints() == 0) return 0;
  return LutConfigFile_Write(path, d, g.pointsPerCamera, g.maxPoints) ? 1 : 0;
}

namespace {

// The four candidate maps of one size and the camera size the grid-LUT
// strips are cut by; a log line names the caller when they are missing.
bool HasStitchedMaps(const LUTOB* lut, const char* who) {
  const LutConfig& c = lut->cfg;
  const Matrix* maps[4] = {&c.X1, &c.Y1, &c.X2, &c.Y2};
  for (const Matrix* m : maps) {
    // All four maps need data and the same positive size as X1.
    if (m->data == nullptr || m->cols < 1 || m->rows < 1 || m->cols != c.X1.cols || m->rows != c.X1.rows) {
      AvmLog("%s: the object has no stitched maps\n", who);
      return false;
    }
  }
  if (lut->camW < 1 || lut->camH < 1) {
    AvmLog("%s: the object has no camera size\n", who);
    return false;
  }
  return true;
}

}  // namespace

// 1 when the strips were written. Null or empty paths are passed on as null. The band sizes the
// builder reports are stored in the object for a later SaveLUTConfig.
int LUTOB_WriteGridStrips(LUTOB* lut, int32_t shift, const char* pathTop, const char* pathBottom,
                          const char* pathLeft, const char* pathRight) {
  if (lut == nullptr) return 0;
  if (!HasStitchedMaps(lut, "LUTOB_WriteGridStrips")) return 0;
  const LutConfig& c = lut->cfg;
  auto path = [](const char* p) { return p != nullptr && p[0] != '\0' ? p : nullptr; };
  uint32_t sizes[4];
  const int ok = GridLUT_BuildAndWrite(lut->camW, lut->camH, &c.X1, &c.Y1, &c.X2, &c.Y2, shift, path(pathTop),
                                       path(pathBottom), path(pathLeft), path(pathRight), sizes, 0);
  for (int k = 0; k < 4; ++k) lut->bandSizes[k] = static_cast<int32_t>(sizes[k]);
  return ok != 0 ? 1 : 0;
}

// 0 when every requested file was written, else -1 with a log line naming the failures. The grid
// strips must come first because their band sizes go into the configuration file. An empty MAB or
// configuration path counts as done; the MAB generator signals success with 0.
int32_t LUTOB_SaveGridAndConfig(LUTOB* lut, const char* configPath, int32_t shift, const char* mabPath,
                                const char* pathTop, const char* pathBottom, const char* pathLeft,
                                const char* pathRight) {
  if (lut == nullptr) return -1;
  if (!HasStitchedMaps(lut, "LUTOB_SaveGridAndConfig")) return -1;
  // Each writer runs whatever an earlier one did: a failing grid path does
  // not cost the MAB and configuration files. The band sizes the grid
  // writer finds go into the configuration file.
  const bool grid = LUTOB_WriteGridStrips(lut, shift, pathTop, pathBottom, pathLeft, pathRight) != 0;
  const bool mab = mabPath == nullptr || mabPath[0] == '\0' || GenerateMABFile(lut, mabPath) == 0;
  const bool config = configPath == nullptr || configPath[0] == '\0' || SaveLUTConfig(lut, configPath) != 0;
  if (grid && mab && config) return 0;
  AvmLog("LUTOB_SaveGridAndConfig: not written:%s%s%s\n", grid ? "" : " grid LUT", mab ? "" : " MAB",
         config ? "" : " config");
  return -1;
}

// The inverse of SetHandPoints' layout, copying at most kLutobHandPoints points a camera. counts
// must not be null: all four are always written. Cameras with no count, or null arrays, leave the
// arrays untouched.
void LUTOB_GetCorners(const LUTOB* lut, int32_t counts[4], float* first, float* second) {
  if (lut == nullptr) return;
  for (int c = 0; c < 4; ++c) {
    counts[c] = lut->cornerCounts[c];
    if (lut->cornerCounts[c] <= 0 || lut->imagePoints[c] == nullptr || first == nullptr || second == nullptr)
      continue;
    const int32_t n = std::min(lut->cornerCounts[c], kLutobHandPoints);
    for (int32_t k = 0; k < n; ++k) {
      first[kLutobHandPoints * c + k] = lut->imagePoints[c][2 * k + 1];
      second[kLutobHandPoints * c + k] = lut->imagePoints[c][2 * k];
    }
  }
}

// Snapshots up to kLutobWorldCompareLimit points of each camera and recomputes the targets from
// the current configuration, then compares the bytes. 1 when any point differs. The recomputed
// points stay in the object either way.
int LUTOB_WorldPointsChanged(LUTOB* lut) {
  if (lut == nullptr) return 0;
  const int32_t m = MaxPoints();
  std::vector<float> saved(static_cast<size_t>(4) * kLutobWorldCompareLimit * 3);
  int32_t n[4];
  for (int c = 0; c < 4; ++c) {
    n[c] = lut->worldPoints[c] != nullptr ? ClampCount(std::min(lut->cornerCounts[c], kLutobWorldCompareLimit), m)
                                          : 0;
    if (n[c] > 0)
      memcpy(&saved[static_cast<size_t>(c) * kLutobWorldCompareLimit * 3], lut->worldPoints[c],
             sizeof(float) * 3 * n[c]);
  }
  for (int c = 0; c < 4; ++c) {
    if (lut->worldPoints[c] == nullptr) continue;
    Matrix world{3, m, lut->worldPoints[c]};
    ComputeTargetWorldPoints(&lut->cfg, c + 1, &world);
  }
  int changed = 0;
  for (int c = 0; c < 4; ++c)
    if (n[c] > 0 && memcmp(&saved[static_cast<size_t>(c) * kLutobWorldCompareLimit * 3], lut->worldPoints[c],
                           sizeof(float) * 3 * n[c]) != 0)
      changed = 1;
  return changed;
}

// Also frees the preview; pointers are nulled so a repeat call is harmless.
void LUTOB_FreeCameraImages(LUTOB* lut) {
  if (lut == nullptr) return;
  FreePreview(lut);
  for (Matrix*& m : lut->cameraImages) {
    Matrix_Delete(m);
    m = nullptr;
  }
}

// Zeroing the camera size makes HasStitchedMaps refuse the object until it is built again.
void LUTOB_ReleaseBuffers(LUTOB* lut) {
  if (lut == nullptr) return;
  LutConfig_Release(&lut->cfg, 1);
  LUTOB_FreePoints(lut);
  LUTOB_FreeCameraImages(lut);
  lut->camW = 0;
  lut->camH = 0;
}

// Index is 1-based; anything outside 1..4, or a null object, gives 0.
int32_t LUTOB_GetCameraWord(const LUTOB* lut, int32_t index) {
  if (lut == nullptr || index < 1 || index > 4) return 0;
  return lut->singleFitFlags[index - 1];
}

// Shifts all four cameras' first translation component by one delta so the front camera lands on
// the global x and the cameras keep their relative positions: front at 1.2 with target 1.5 adds
// 0.3 to each.
void LUTOB_SetFrontCameraX(LUTOB* lut) {
  const GlobalVariables& g = gv();
  if (lut == nullptr || g.frontCameraXFixed == 0) return;
  AvmLog("FrontCameraX %f \n", static_cast<double>(lut->params.T[0][0]));
  const float delta = g.frontCameraX - lut->params.T[0][0];
  for (int c = 0; c < 4; ++c) lut->params.T[c][0] += delta;
}
