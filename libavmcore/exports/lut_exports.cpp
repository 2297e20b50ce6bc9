// Exports of the LUT object of the bird's-eye view and the LUT save chain.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exports/export_guard.h"
#include "calibration/solve/best3_solve.h"
#include "calibration/solve/block_calib.h"
#include "calibration/solve/block_calib_run.h"
#include "calibration/solve/new_lut_corner_search.h"
#include "frame/global_variables.h"
#include "globalimage_api.h"
#include "exports/lut_exports.h"
#include "pipeline/adas_config.h"
#include "frame/data_directory.h"
#include "surround/byte_lut_file.h"
#include "surround/mab_lutob.h"
#include "surround/ground_grid.h"
#include "camera/lut_config.h"
#include "surround/lutob.h"
#include "surround/lutob_param_file.h"
#include "surround/lutob_preview.h"
#include "surround/six_camera_lut.h"
#include "surround/merger_lut.h"
#include "surround/mix_area_info.h"
#include "toolkit/bmp_file.h"
#include "toolkit/frame_statistics.h"
#include "toolkit/matrix_alloc.h"
#include "toolkit/pixel_formats.h"
#include "frame/log.h"
#include "frame/whole_file.h"

namespace {

// The error output is optional; a negative code is stored as its unsigned bit pattern.
void SetErr(uint32_t* err, int32_t value) {
  if (err != nullptr) *err = static_cast<uint32_t>(value);
}

// Camera mask of the image-based builders: option bits 4 and up, 0 = all.
void SetCameraMaskFromOption(int32_t option) {
  // Option 0x25 gives mask 2; option 5 gives 0, so mask 15 is used. All bits from 4 up are kept
  // here, whereas the BuildSix exports keep only bits 4 to 7.
  const int32_t mask = option >> 4;
  gv().cameraMask = mask == 0 ? 15 : mask;
}

// Joins the data directory and the name with a single "/".
std::string InDataDirectory(const char* name) { return std::string(DataDirectory()) + "/" + name; }

// Mix-area information of the object, written to path. 0 or kSaveMixArea.
int32_t SaveMixArea(LUTOB* lut, const char* path) {
  MixAreaInfo info = MixAreaInfo_Empty();
  // The info is built from twice the stored camera width and height and from the corner counts of
  // the first two cameras only.
  MixAreaInfo_Build(&info, &lut->cfg, 2 * lut->camW, 2 * lut->camH, lut->cornerCounts[0], lut->cornerCounts[1]);
  const int ok = MixAreaInfo_Save(&info, path);
  // The info is released whether or not the save succeeded; MixAreaInfo_Save reports success as
  // nonzero.
  MixAreaInfo_Release(&info);
  return ok ? 0 : kLutSaveMixAreaFailed;
}

// A frame of the _New exports as a float picture (luma / 255); null for an
// unsupported format or size.
MatrixPtr FrameToMatrix(const char* exportName, int32_t format, uint8_t* frame, int32_t width, int32_t height) {
  // Formats 0, 1 and 4 are accepted; format 0 is a packed frame of two bytes per pixel (640 wide
  // gives a 1280-byte stride), while 1 and 4 are read as a plain luma plane.
  if (frame == nullptr || (format != 0 && format != 1 && format != 4)) return nullptr;
  // The size is checked before Matrix_New allocates width by height floats.
  if (!ExportPictureOk(exportName, width, height)) return nullptr;
  MatrixPtr m(Matrix_New(width, height));
  if (m == nullptr) return nullptr;
  if (format == 0) {
    PackedFrame src{width, height, frame, 2 * width};
    ImageToMatrix(&src, m.get());
  } else {
    LumaToMatrix(width, height, frame, m.get());
  }
  return m;
}

// Loads a parameter file into a new object; null when it cannot be read.
LutobPtr LoadLocal(const char* paramPath) {
  LutobPtr lut(LUTOB_Create());
  // LUTOB_LoadConfig reports failure as 0; no image is given, unlike KRV_GlobalImage_LoadLUTOB.
  if (LUTOB_LoadConfig(lut.get(), paramPath, nullptr) == 0) return nullptr;
  return lut;
}

}  // namespace

// err receives 2 when the parameter file cannot be loaded, 17 when the Best3 work area cannot be
// created, or otherwise the nonzero code of CalibBest3_Run.
LutobPtr GlobalImage_InitLUTOBLineCore(const char* paramPath, Matrix* image, int32_t option, uint32_t* err) {
  LutobPtr lut(LUTOB_Create());
  if (LUTOB_LoadConfig(lut.get(), paramPath, nullptr) == 0) {
    SetErr(err, 2);
    return nullptr;
  }
  Best3Work work;
  // Best3Ctrl_CreateWork reports success as nonzero; the work is destroyed on both paths,
  // including after a failed create.
  const int32_t r = Best3Ctrl_CreateWork(&work, lut.get()) != 0 ? CalibBest3_Run(&work, image, option) : 17;
  Best3Ctrl_DestroyWork(&work);
  if (r != 0) {
    SetErr(err, r);
    return nullptr;
  }
  return lut;
}

// Bit 0x80 of mask adds the dynamic alpha file, and the mask also goes to the driver-assistance
// tables; a non-empty path2 adds the mix-area and driver-assistance files. Null paths are passed
// on as empty strings.
int32_t GlobalImage_SaveLUTResult(LUTOB* lut, const char* path1, const char* path2, uint32_t mask) {
  if (lut == nullptr) return kLutSaveNoObject;
  int32_t result = 0;
  // The byte LUT, the configuration, the dynamic alpha, the mix-area and the
  // driver-assistance files are one calibration: they take their names
  // together once all are whole, or all earlier files stay. No step reads a
  // file an earlier step of this call wrote.
  WholeFileSet files;
  AvmLog("begin lut \n");
  // Each later step runs only while result is still 0, so the first failure decides the returned
  // code.
  if (LUT_GenerateByteLUTFile(lut, path1 != nullptr ? path1 : "", path2 != nullptr ? path2 : "") != 0)
    result = kLutSaveByteLutFailed;
  if (result == 0 && (mask & 0x80u) != 0) {
    const std::string p = InDataDirectory("lut_dyncalpha.krv");
    if (SaveDynAlphaFile(lut, p.c_str(), nullptr) != 0) result = kLutSaveDynAlphaFailed;
  }
  AvmLog("begin adas \n");
  if (result == 0 && path2 != nullptr && path2[0] != '\0') {
    const std::string p = InDataDirectory("lut_mixareainfo.krv");
    result = SaveMixArea(lut, p.c_str());
    if (result == 0) {
      ADASConfig cfg{};
      ADAS_GenerateTables(&cfg, lut, static_cast<int32_t>(mask));
      // ADASConfig_Save reports failure as 0; the result of ADAS_GenerateTables is not checked.
      if (ADASConfig_Save(&cfg, DataDirectory(), static_cast<int32_t>(mask)) == 0) result = kLutSaveAdasFailed;
      ADASConfig_Free(&cfg);
    }
  }
  // The first failed write's errno tells why, whatever the later steps and
  // the log lines left in it; a failure only the naming met is the byte
  // LUT's code.
  int err = files.error() != 0 ? files.error() : errno;
  if (result == 0 && !files.Commit()) {
    result = kLutSaveByteLutFailed;
    err = errno;
  }
  if (result != 0) AvmLog("LUT save chain stopped (%d)\n", result);
  AvmLog("begin sync \n");
  // The flush runs on both success and failure.
  sync();
  // errno is set last so that neither AvmLog nor sync can overwrite the reason handed back to the
  // caller.
  if (result != 0) errno = err;
  return result;
}

// Returns a new object owned by the caller, to be freed through KRV_GlobalImage_UnInitLUTOB; null
// covers missing paths, an unreadable picture, a bad parameter file or a failed merger LUT.
AVM_EXPORT LUTOB* KRV_GlobalImage_LoadLUTOB(const char* bmpPath, const char* paramPath, const char* previewPath) try {
  if (bmpPath == nullptr || paramPath == nullptr) return nullptr;
  MatrixPtr image(Bmp_LoadGrayFloat(bmpPath, 0));
  if (image == nullptr) return nullptr;
  LutobPtr lut(LUTOB_Create());
  const int loaded = LUTOB_LoadConfig(lut.get(), paramPath, image.get());
  // The picture is needed only by LUTOB_LoadConfig and is freed before the merger LUT is built.
  image.reset();
  // Merger mode 0 is used here, whereas the builder exports use mode 2.
  if (loaded == 0 || LUT_GenerateMergerLUT(lut.get(), 0, 0) != 0) return nullptr;
  if (previewPath != nullptr) {
    LUTOB_RenderPreview(lut.get(), 0);
    // A preview that cannot be written is only logged; the object is still returned.
    if (Bmp_SaveFloatPlanes(&lut->previewImage, previewPath) == 0) AvmLog("preview %s not written\n", previewPath);
  }
  return lut.release();
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT LUTOB* KRV_GlobalImage_InitLUTOB(const char* bmpPath, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                            int32_t a5, int32_t option, int32_t /*reserved*/, uint32_t* err) try {
  // err is 0 on success, 1 for a null path, 2 for an unreadable bitmap, and otherwise the
  // builder's or merger's code.
  SetErr(err, 0);
  if (bmpPath == nullptr) {
    SetErr(err, 1);
    return nullptr;
  }
  ImageU8Ptr image(Bmp_LoadGrayU8(bmpPath));
  if (image == nullptr) {
    SetErr(err, 2);
    return nullptr;
  }
  SetCameraMaskFromOption(option);
  LutobPtr lut(LUTOB_Create());
  // Only the low four option bits reach the builder; the trailing 0, 1 differ from the 0, 0 that
  // DirectGetCorner_EX passes.
  int32_t r = LUTOB_BuildFromImage(lut.get(), a1, a2, a3, a4, a5, option & 15, image.get(), 0, 1);
  if (r == 0) r = LUT_GenerateMergerLUT(lut.get(), 2, 0);
  image.reset();
  if (r != 0) {
    SetErr(err, r);
    return nullptr;
  }
  return lut.release();
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT LUTOB* KRV_GlobalImage_InitLUTOB_New(int32_t format, uint8_t* frame, int32_t width, int32_t height,
                                                int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                                int32_t option, int32_t /*reserved*/, uint32_t* err) try {
  SetErr(err, 0);
  // err 1 covers a null frame, an unsupported format, a refused size and a failed allocation.
  MatrixPtr image = FrameToMatrix(__func__, format, frame, width, height);
  if (image == nullptr) {
    SetErr(err, 1);
    return nullptr;
  }
  SetCameraMaskFromOption(option);
  LutobPtr lut(LUTOB_Create());
  int32_t r = InitLUTOB_New_DetectCorners(lut.get(), a1, a2, a3, a4, a5, option & 15, image.get());
  if (r == 0) r = LUT_GenerateMergerLUT(lut.get(), 2, 0);
  image.reset();
  if (r != 0) {
    SetErr(err, r);
    return nullptr;
  }
  return lut.release();
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT LUTOB* KRV_GlobalImage_InitLUTOB_Hand(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                                 int32_t quadWidth, int32_t quadHeight, const float* first,
                                                 const float* second, int32_t option, uint32_t* err) try {
  SetErr(err, 0);
  // The quad frame holds four camera pictures of half its sides.
  if (first == nullptr || second == nullptr ||
      !ExportArgInRange(__func__, "quad width", quadWidth, 2, kExportMaxSide) ||
      !ExportArgInRange(__func__, "quad height", quadHeight, 2, kExportMaxSide)) {
    SetErr(err, 1);
    return nullptr;
  }
  SetCameraMaskFromOption(option);
  LutobPtr lut(LUTOB_Create());
  int32_t r = LUTOB_BuildFromHand(lut.get(), a1, a2, a3, a4, a5, option & 15, quadWidth, quadHeight, first, second);
  if (r == 0) r = LUT_GenerateMergerLUT(lut.get(), 2, 0);
  if (r != 0) {
    SetErr(err, r);
    return nullptr;
  }
  return lut.release();
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT LUTOB* KRV_GlobalImage_InitLUTOB_ParamFile(int32_t variant, const char* paramPath, int32_t a2,
                                                      int32_t a3, uint32_t* err, uint32_t* out1, uint32_t* out2,
                                                      uint32_t* out3, uint32_t* out4) try {
  SetErr(err, 0);
  // The set-ups take their parameters from fixed values and the data
  // directory; paramPath, a2 and a3 select nothing.
  (void)paramPath;
  (void)a2;
  (void)a3;
  if (variant != 1 && variant != 2) {
    SetErr(err, 1);
    return nullptr;
  }
  LutobPtr lut(LUTOB_Create());
  // Variant 1 uses set-up A and variant 2 uses set-up CC.
  int32_t r = variant == 1 ? InitLUTOB_ParamFileA(lut.get()) : InitLUTOB_ParamFileCC(lut.get());
  if (r == 0) {
    // The sizes the set-up stored: car width and length, front overhang,
    // wheel base.
    if (out1 != nullptr) *out1 = static_cast<uint32_t>(lut->cfg.carWidth);
    if (out2 != nullptr) *out2 = static_cast<uint32_t>(lut->cfg.carLength);
    if (out3 != nullptr) *out3 = static_cast<uint32_t>(lut->cfg.frontOverhang);
    if (out4 != nullptr) *out4 = static_cast<uint32_t>(lut->cfg.wheelBase);
    r = LUT_GenerateMergerLUT(lut.get(), 2, 0);
  }
  if (r != 0) {
    SetErr(err, r);
    return nullptr;
  }
  return lut.release();
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT LUTOB* KRV_GlobalImage_InitLUTOBLine(const char* paramPath, const char* bmpPath, int32_t option,
                                                int32_t /*reserved1*/, int32_t /*reserved2*/, uint32_t* err) try {
  SetErr(err, 0);
  if (paramPath == nullptr || bmpPath == nullptr) {
    SetErr(err, 1);
    return nullptr;
  }
  MatrixPtr image(Bmp_LoadGrayFloat(bmpPath, 0));
  if (image == nullptr) {
    SetErr(err, 2);
    return nullptr;
  }
  // The core sets err itself on failure; ownership passes to the caller.
  return GlobalImage_InitLUTOBLineCore(paramPath, image.get(), option, err).release();
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT LUTOB* KRV_GlobalImage_InitLUTOBLine_New(const char* paramPath, int32_t format, uint8_t* frame,
                                                    int32_t width, int32_t height, int32_t option,
                                                    int32_t /*reserved1*/, int32_t /*reserved2*/, uint32_t* err) try {
  SetErr(err, 0);
  // A null paramPath skips the conversion and is reported as err 1, the same as a bad frame.
  MatrixPtr image = paramPath != nullptr ? FrameToMatrix(__func__, format, frame, width, height) : nullptr;
  if (image == nullptr) {
    SetErr(err, 1);
    return nullptr;
  }
  return GlobalImage_InitLUTOBLineCore(paramPath, image.get(), option, err).release();
}
AVM_EXPORT_CATCH(nullptr)

AVM_EXPORT int KRV_GlobalImage_GetLUTOBResult(LUTOB* lut, const char* path1, const char* path2) try {
  // Mask 15 lacks bit 0x80, so this form never writes the dynamic alpha file.
  return GlobalImage_SaveLUTResult(lut, path1, path2, 15);
}
AVM_EXPORT_CATCH(kLutSaveByteLutFailed)

AVM_EXPORT int KRV_GlobalImage_GetLUTOBResult_EX(LUTOB* lut, const char* path1, const char* path2, uint32_t mask) try {
  return GlobalImage_SaveLUTResult(lut, path1, path2, mask);
}
AVM_EXPORT_CATCH(kLutSaveByteLutFailed)

AVM_EXPORT int KRV_GlobalImage_UnInitLUTOB(LUTOB* lut) try {
  // Frees an object returned by the LoadLUTOB or InitLUTOB exports; the call always reports 0.
  LUTOB_Destroy(lut);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GenerateMergerLUTFile(const char* paramPath, const char* path1) try {
  if (paramPath == nullptr || path1 == nullptr) return kGlobalImageFailed;
  LutobPtr lut = LoadLocal(paramPath);
  if (lut == nullptr) return kGlobalImageFailed;
  // Seam angles from the shared configuration replace the loaded ones, so
  // KRV_GlobalImage_SetConfig must run first to take effect here.
  for (int k = 0; k < 4; ++k) lut->seamAngles[k] = gv().config.seamAngle[k];
  // Mode 2 is used when LUTOB_WorldPointsChanged reports a change, otherwise mode 0.
  int32_t r = LUT_GenerateMergerLUT(lut.get(), LUTOB_WorldPointsChanged(lut.get()) ? 2 : 0, 0);
  if (r == 0 && LUT_GenerateByteLUTFile(lut.get(), path1, paramPath) != 0) r = kLutSaveByteLutFailed;
  // The mix-area file goes to the data directory only after both the merger LUT and the byte LUT
  // file succeeded.
  if (r == 0) r = SaveMixArea(lut.get(), InDataDirectory("lut_mixareainfo.krv").c_str());
  return r;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GenerateNewMergerLUTFile(const char* paramPath, const char* path1, int32_t w0,
                                                        int32_t w1, int32_t w2, int32_t w3, int32_t /*extra*/) try {
  // Only w0 and w1 are checked, as a picture width and height; w2 and w3 pass through unchecked,
  // and the box argument is all zeros.
  if (paramPath == nullptr || path1 == nullptr || !ExportPictureOk(__func__, w0, w1)) return kGlobalImageFailed;
  LutobPtr lut = LoadLocal(paramPath);
  if (lut == nullptr) return kGlobalImageFailed;
  int32_t box[4] = {0, 0, 0, 0};
  return LUT_GenerateNewByteLUTFile(lut.get(), path1, w0, w1, w2, w3, box) != 0 ? kLutSaveByteLutFailed : 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GenerateROIFile(const char* paramPath, const char* roiPath, int32_t a, int32_t b,
                                               float c, float d, float e, float f, float g) try {
  if (paramPath == nullptr || roiPath == nullptr) return kGlobalImageFailed;
  // Step and corners in millimetres on the ground, as the camera file's
  // lengths; checked as floats, before they become integers.
  const float mm = static_cast<float>(kLutConfigMaxMm);
  // The negated form also refuses NaN, because every comparison with NaN is false; c = NaN makes
  // `!(c >= 1.0f)` true.
  if (!(c >= 1.0f && c <= mm) || !(d >= -mm && d <= mm) || !(e >= -mm && e <= mm) || !(f >= -mm && f <= mm) ||
      !(g >= -mm && g <= mm)) {
    AvmLog("%s: step %g or corners %g %g %g %g out of range, refused\n", __func__, static_cast<double>(c),
           static_cast<double>(d), static_cast<double>(e), static_cast<double>(f), static_cast<double>(g));
    return kGlobalImageFailed;
  }
  LutobPtr lut = LoadLocal(paramPath);
  if (lut == nullptr) return kGlobalImageFailed;
  // The casts truncate toward zero, so a step of 12.7 becomes 12 and a corner of -3.9 becomes -3.
  const int32_t r = GenerateROIFile(lut.get(), roiPath, a, b, static_cast<int32_t>(c), static_cast<int32_t>(d),
                                    static_cast<int32_t>(e), static_cast<int32_t>(f), static_cast<int32_t>(g));
  return r != 0 ? kLutSaveRoiFailed : 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_CalcCarImagePos(int32_t width, int32_t height, int32_t* out) try {
  if (!ExportPictureOk(__func__, width, height)) return kGlobalImageFailed;
  LutConfig cfg{};
  // Car box from a set-up with fixed arguments at the given picture size; out must hold eight
  // ints, mixing four shared-state fields with that car box.
  LutConfig_Init(&cfg, width, height, 0, 500, 2600, 0, 0, 0, 0);
  // A null out still runs the set-up and its release and returns 0.
  if (out != nullptr) {
    const GlobalVariables& g = gv();
    out[0] = g.f7;
    out[1] = g.f8;
    out[2] = g.f3;
    out[3] = cfg.carBox[0];
    out[4] = cfg.carBox[1];
    out[5] = cfg.carBox[2];
    out[6] = cfg.carBox[3];
    out[7] = g.f5;
  }
  LutConfig_Release(&cfg, 1);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_BuildSixLUTByImage(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                                  int32_t option, const char* imagePath1, const char* imagePath2,
                                                  int32_t* cameraSize, float* cornersA1, float* cornersA2,
                                                  float* cornersB1, float* cornersB2, const char* byteLutPathA,
                                                  const char* byteLutPathB, const char* configPathA,
                                                  const char* configPathB, float* splitPoint) try {
  // Only bits 4 to 7 form the camera mask here; 0 selects all four cameras.
  const int32_t mask = (option >> 4) & 15;
  gv().cameraMask = mask == 0 ? 15 : mask;
  LutobPtr lutA(LUTOB_Create());
  LutobPtr lutB(LUTOB_Create());
  // Both objects live only for this call; results reach the caller through the output arrays and
  // the files named.
  const int32_t r = LUTSix_InitMergerLUTOBByFile(lutA.get(), lutB.get(), a0, a1, a2, a3, a4, option & 15, imagePath1,
                                                 imagePath2, cameraSize, cornersA1, cornersA2, cornersB1, cornersB2,
                                                 byteLutPathA, byteLutPathB, configPathA, configPathB, splitPoint);
  return r;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_BuildSixLUTByHand(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                                 int32_t option, int32_t cameraWidth, int32_t cameraHeight,
                                                 const float* pointsA1, const float* pointsA2,
                                                 const float* pointsB1, const float* pointsB2,
                                                 const char* byteLutPathA, const char* byteLutPathB,
                                                 const char* configPathA, const char* configPathB,
                                                 float* splitPoint) try {
  // Each camera picture is a quarter of a quad frame of at most the largest
  // picture side.
  if (!ExportArgInRange(__func__, "camera width", cameraWidth, 1, kExportMaxSide / 2) ||
      !ExportArgInRange(__func__, "camera height", cameraHeight, 1, kExportMaxSide / 2))
    return kGlobalImageFailed;
  const int32_t mask = (option >> 4) & 15;
  gv().cameraMask = mask == 0 ? 15 : mask;
  LutobPtr lutA(LUTOB_Create());
  LutobPtr lutB(LUTOB_Create());
  const int32_t r = LUTSix_InitMergerLUTOBByHand(lutA.get(), lutB.get(), a0, a1, a2, a3, a4, option & 15, cameraWidth,
                                                 cameraHeight, pointsA1, pointsA2, pointsB1, pointsB2, byteLutPathA,
                                                 byteLutPathB, configPathA, configPathB, splitPoint);
  return r;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_DirectGetCorner_EX(const char* bmpPath, int32_t a1, int32_t a2, int32_t a3,
                                                  int32_t a4, int32_t a5, int32_t option, uint32_t* counts,
                                                  float* xs, float* ys, int32_t* size) try {
  if (bmpPath == nullptr) return kGlobalImageFailed;
  ImageU8Ptr image(Bmp_LoadGrayU8(bmpPath));
  if (image == nullptr) return kGlobalImageFailed;
  SetCameraMaskFromOption(option);
  // Quick corner mode is left at 1 after this call; nothing here resets it for later builds.
  gv().cornerQuickMode = 1;
  LutobPtr lut(LUTOB_Create());
  const int32_t r = LUTOB_BuildFromImage(lut.get(), a1, a2, a3, a4, a5, option & 15, image.get(), 0, 0);
  if (r == 0) {
    int32_t n[4] = {0, 0, 0, 0};
    // With both coordinate arrays, LUTOB_GetCorners fills them and the counts; otherwise the
    // counts come from the stored corner counts.
    if (xs != nullptr && ys != nullptr) LUTOB_GetCorners(lut.get(), n, xs, ys);
    else for (int k = 0; k < 4; ++k) n[k] = lut->cornerCounts[k];
    if (counts != nullptr)
      for (int k = 0; k < 4; ++k) counts[k] = static_cast<uint32_t>(n[k]);
    if (size != nullptr) {
      size[0] = lut->camW;
      size[1] = lut->camH;
    }
  } else if (gv().CalibLayoutCode == 29) {
    // The four-block calibration kept what it found; it exists only once
    // that calibration ran.
    BlockCalib4* block = gv().blockCalib4;
    if (block != nullptr) {
      if (xs != nullptr && ys != nullptr) BlockCalib4_GetCorners(block, xs, ys, 0);
      if (counts != nullptr)
        for (int k = 0; k < 4; ++k) counts[k] = block->blocks.counts[k];
    }
    if (size != nullptr) {
      // Each camera is a quarter of the quad picture: 1280 by 960 gives 640 by 480.
      size[0] = image->width / 2;
      size[1] = image->height / 2;
    }
  }
  return r;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_DirectGetCorner(const char* bmpPath, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                               int32_t a5, int32_t option, uint32_t* counts, float* xs, float* ys) try {
  // The same search without the camera size output.
  return KRV_GlobalImage_DirectGetCorner_EX(bmpPath, a1, a2, a3, a4, a5, option, counts, xs, ys, nullptr);
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_ModLUTConfigFile(const char* path, int32_t a, int32_t b, int32_t c) try {
  if (path == nullptr) return kGlobalImageFailed;
  // ModLUTConfigFile reports success as nonzero; the remaining arguments are fixed at zero or
  // null.
  return ModLUTConfigFile(path, a, b, c, 0, nullptr, nullptr, nullptr, 0) != 0 ? 0
                                                                               : kGlobalImageFailed;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)
