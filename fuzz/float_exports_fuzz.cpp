// The exports that take the display application's floats, other than the
// cut set-up (cut_setup_fuzz): the undistorted and zoom set-ups, the wide
// LUTs, the 3-D view matrix, the 3-D LUT object and its table computation
// (beside the exports), the bowl object's shape and insets, custom
// triangles, track transfer and the manual adjustment steps. The
// input is a call record (float_exports_input.h) and a camera parameter
// file (see fuzz_input.h). Whatever a set-up answers, the LUT and mesh calls
// after it write into buffers of exactly the size the record asks for, as a
// caller that does not look at the result would.
#include <cstring>
#include <vector>

#include "frame/global_variables.h"
#include "fuzz/float_exports_input.h"
#include "fuzz/fuzz_support.h"
#include "globalimage_api.h"
#include "surround/bowl_grid.h"
#include "surround/lut3d.h"

namespace {

using floatexports::Record;

// Views beyond this many pixels are set up but not built (time per input).
constexpr int64_t kMaxBuiltPixels = 64 * 64;
// Side of the 3-D LUT's output (time per input).
constexpr int32_t kLut3DSide = 24;

bool SizeOk(int32_t w, int32_t h) { return w >= 1 && h >= 1 && w <= 8192 && h <= 8192; }

// The undistorted view's LUT and its mesh (count first, then arrays of
// that count).
void BuildUndistView(UndistOB* view, int32_t camera, int32_t w, int32_t h) {
  if (!SizeOk(w, h) || static_cast<int64_t>(w) * h > kMaxBuiltPixels) return;
  std::vector<uint32_t> lut(static_cast<size_t>(w) * static_cast<size_t>(h));
  KRV_GlobalImage_GenerateUndistLUT(view, camera, lut.data());
  uint32_t count = 0;
  if (KRV_GlobalImage_GenerateUndistTrian(view, camera, &count, nullptr, nullptr) == 0) {
    std::vector<float> positions(9 * static_cast<size_t>(count)), texture(6 * static_cast<size_t>(count));
    KRV_GlobalImage_GenerateUndistTrian(view, camera, &count, positions.data(), texture.data());
  }
}

// Ground points and a line through the view, and its static trace lines.
void MapPoints(UndistOB* view, int32_t camera, int32_t zoom) {
  float x = 0, y = 0;
  KRV_GlobalImage_Physical2DispPoint(view, camera, zoom, 0.0f, -3000.0f, 0.0f, &x, &y);
  KRV_GlobalImage_Physical2DispPoint(view, camera, zoom, -2000.0f, 2500.0f, 0.0f, &x, &y);
  float xs[64], ys[64];
  KRV_GlobalImage_Physical2DispLine(view, camera, zoom, -1000.0f, -3000.0f, 1000.0f, -3200.0f, 64, xs, ys);
  std::vector<float> a(256), b(256), c(256), d(256);
  std::vector<uint8_t> kinds(256);
  uint32_t n = 0;
  KRV_GlobalImage_CalcUndistStaticTraceLine(view, camera, zoom, &n, a.data(), b.data(), c.data(), d.data(),
                                            kinds.data());
}

void UndistSetUp(const std::string& path, const Record& r) {
  UndistOB* view = KRV_GlobalImage_InitUndistOB(path.c_str());
  if (view == nullptr) return;
  const float* f = r.f;
  const int32_t c = r.camera, w = r.width, h = r.height, t = r.type, flip = r.flag;
  switch (r.form % 5) {
    case 0: KRV_GlobalImage_SetUndistParam(view, c, w, h, flip, 0, 0, 0, f[0], f[1], f[2], f[3]); break;
    case 1: KRV_GlobalImage_SetUndistParam_EX(view, c, w, h, flip, 0, 0, 0, f[0], f[1], f[2], f[3], f[4]); break;
    case 2:
      KRV_GlobalImage_SetUndistParam_EXD(view, c, w, h, t, flip, 0, 0, f[0], f[1], f[2], f[3], f[4], f[5]);
      break;
    case 3:
      KRV_GlobalImage_SetUndistParam_EXDD(view, c, w, h, t, flip, 0, 0, 0, f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                                          f[7]);
      break;
    default:
      KRV_GlobalImage_SetUndistParam_EXDDD(view, c, w, h, t, flip, 0, 0, 0, 0, 0, f[0], f[1], f[2], f[3], f[4], f[5],
                                           f[6], f[7]);
      break;
  }
  BuildUndistView(view, c, w, h);
  MapPoints(view, c, 0);
  KRV_GlobalImage_UnInitUndistOB(view);
}

void ZoomSetUp(const std::string& path, const Record& r) {
  UndistOB* view = KRV_GlobalImage_InitUndistOB(path.c_str());
  if (view == nullptr) return;
  const float* f = r.f;
  KRV_GlobalImage_SetZoominParam(view, r.camera, r.width, r.height, r.flag, f[0], f[1], f[2], f[3], f[4]);
  MapPoints(view, r.camera, 1);
  KRV_GlobalImage_UnInitUndistOB(view);
}

void WideLuts(const std::string& path, const Record& r) {
  UndistOB* view = KRV_GlobalImage_InitUndistOB(path.c_str());
  if (view == nullptr) return;
  const float* f = r.f;
  const int32_t c = r.camera, w = r.width, h = r.height;
  if (SizeOk(w, h) && static_cast<int64_t>(w) * h <= kMaxBuiltPixels) {
    std::vector<uint32_t> lut(static_cast<size_t>(w) * static_cast<size_t>(h));
    KRV_GlobalImage_GenerateWideLUT_EX(view, c, w, h, lut.data(), f[0], f[1], f[2]);
    KRV_GlobalImage_GenerateWideLUT_New(view, c, w, h, r.type, lut.data(), f[3], f[4], f[5], f[6]);
    uint32_t count = 0;
    if (KRV_GlobalImage_GenerateWideTrian(view, c, w, h, r.type, &count, nullptr, nullptr, f[7]) == 0) {
      std::vector<float> p(9 * static_cast<size_t>(count)), t(6 * static_cast<size_t>(count));
      KRV_GlobalImage_GenerateWideTrian(view, c, w, h, r.type, &count, p.data(), t.data(), f[7]);
    }
    if (KRV_GlobalImage_GenerateWideTrian_New(view, c, w, h, r.type, &count, nullptr, nullptr, f[8], f[9], f[10],
                                              f[11]) == 0) {
      std::vector<float> p(9 * static_cast<size_t>(count)), t(6 * static_cast<size_t>(count));
      KRV_GlobalImage_GenerateWideTrian_New(view, c, w, h, r.type, &count, p.data(), t.data(), f[8], f[9], f[10],
                                            f[11]);
    }
  }
  KRV_GlobalImage_UnInitUndistOB(view);
}

void ViewMatrix(const Record& r) {
  const float* f = r.f;
  float mvp[16];
  KRV_GlobalImage_Generate3DMVP(nullptr, mvp, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
  KRV_GlobalImage_Generate3DMVP_EX(nullptr, mvp, nullptr, nullptr, 0, 0, f[8], f[0], f[1], f[2], f[3], f[4], f[5],
                                   f[6], f[7]);
}

void Lut3D(const std::string& path, const Record& r) {
  const float* f = r.f;
  LUT3DOB* lut =
      KRV_GlobalImage_Init3DLutOB(path.c_str(), kLut3DSide, kLut3DSide, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
  if (lut == nullptr) return;
  // No export computes the table: the computation beside them, on the
  // object the export made.
  float mvp[16];
  Lut3D_ComputeEx(lut, r.type, mvp, r.flag, nullptr, nullptr, nullptr, nullptr, f[8], f[9], f[10], f[11], f[12], f[13],
                  f[14], f[15], f[16]);
  KRV_GlobalImage_UnInit3DLutOB(lut);
}

void BowlObject(const std::string& path, const Record& r) {
  const float* f = r.f;
  D3DGrid* grid = KRV_GlobalImage_Init3DTrianOB_EXD(path.c_str(), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
                                                    f[9], f[10], f[11]);
  if (grid == nullptr) return;
  // The meshes of the smallest grid only (time per input: a larger one is
  // cast the same way, on more nodes).
  if (r.form % 2 == 1 && grid->cols <= 200) {
    uint32_t count = 0;
    KRV_GlobalImage_Generate3DTrian(grid, r.camera, 3, &count, nullptr, nullptr);
  }
  KRV_GlobalImage_UnInit3DTrianOB(grid);
}

void CustomMesh(const std::string& path, const Record& r) {
  D3DGrid* grid = KRV_GlobalImage_Init3DTrianOB(path.c_str());
  if (grid == nullptr) return;
  const float* f = r.f;
  KRV_GlobalImage_SetCustom3DTrian(grid, f, 1, r.flag);
  uint32_t count = 0;
  if (KRV_GlobalImage_Generate3DTrian(grid, r.camera, 3, &count, nullptr, nullptr) == 0 && count <= 1) {
    float v[9], t[12];
    KRV_GlobalImage_Generate3DTrian(grid, r.camera, 3, &count, v, t);
  }
  int32_t kept = 1;
  float v[9], t[6];
  KRV_GlobalImage_GenerateCustomTBTrian(grid, r.camera, f, &kept, v, t);
  KRV_GlobalImage_Mod3DTrian(grid, r.camera, f + 9, f + 12);
  KRV_GlobalImage_UnInit3DTrianOB(grid);
}

void Track(const std::string& path, const Record& r) {
  D3DGrid* grid = KRV_GlobalImage_Init3DTrianOB(path.c_str());
  if (grid == nullptr) return;
  float x[8], y[8], z[8];
  KRV_GlobalImage_TrackPhyTransfer(grid, r.camera, r.type, 8, 0, r.f, r.f + 8, x, y, z);
  KRV_GlobalImage_UnInit3DTrianOB(grid);
}

void Adjust(const std::string& path, const Record& r) {
  const int32_t linked = r.flag & 1;
  ModCPObject* o = KRV_GlobalImage_ModCPInit(path.c_str(), nullptr, linked);
  if (o == nullptr) return;
  float rot[18], pos[18];
  // The step mode of the record, then the others in turn.
  for (int k = 0; k < 4; ++k)
    KRV_GlobalImage_ModCPExec(o, r.camera, k == 0 ? r.type : 1 + (r.type + k) % 6, linked, rot, pos, r.f[k]);
  if (r.form % 2 == 1) {
    const std::string lut = fuzz::Dir() + "/lut.krv";
    KRV_GlobalImage_ModCPSaveConfig(o, lut.c_str(), nullptr, path.c_str(), nullptr);
  }
  KRV_GlobalImage_ModCPReset(o, r.camera, rot, pos);
  KRV_GlobalImage_ModCPRelease(o);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetConfiguration();
  gv().CalibLayoutCode = 3;  // the file as it stands, no lock calibration
  const std::vector<std::string> files = fuzzinput::Split(data, size, 2);
  const Record r = floatexports::Decode(files[0]);
  const std::string path = fuzz::WriteFile("lut_config.krv", files[1]);
  switch (r.group % floatexports::kGroups) {
    case floatexports::kUndistSetUp: UndistSetUp(path, r); break;
    case floatexports::kZoomSetUp: ZoomSetUp(path, r); break;
    case floatexports::kWideLuts: WideLuts(path, r); break;
    case floatexports::kViewMatrix: ViewMatrix(r); break;
    case floatexports::kLut3D: Lut3D(path, r); break;
    case floatexports::kBowlShape: BowlObject(path, r); break;
    case floatexports::kCustomMesh: CustomMesh(path, r); break;
    case floatexports::kTrack: Track(path, r); break;
    default: Adjust(path, r); break;
  }
  return 0;
}
