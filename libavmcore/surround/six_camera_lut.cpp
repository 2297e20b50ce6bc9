/*
 * Builds and saves the two four-camera groups of the six-camera LUT. BuildBothGroups runs the
 * sequence both builders share. It narrows the camera mask, builds group A and generates its
 * merger LUT. When all four output paths are given, it saves group A's files while collecting
 * mix-area data. It then does the same for group B, whose save adds the files both groups share
 * and commits the file set. GroupScope restores the configuration words on every exit. The save
 * chains also run alone on built objects, and LUTSix_SaveRunTables runs every writer even after
 * one fails.
 */
#include "surround/six_camera_lut.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/data_directory.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "frame/whole_file.h"
#include "surround/byte_lut_file.h"
#include "surround/calibration_services.h"
#include "surround/cpu_merger_six.h"
#include "surround/lutob.h"
#include "surround/mab_lutob.h"
#include "surround/merger_lut.h"
#include "surround/mix_area_info.h"
#include "surround/mix_area_six_ex.h"
#include "surround/six_lut_services.h"
#include "toolkit/bmp_file.h"
#include "toolkit/image_ops.h"
#include "toolkit/sampling.h"

namespace {

// Upper and lower 16-bit halves of a packed pair, each in 0..65535: 0x00640032 gives High 100 and
// Low 50. High is never negative, so High(pairA) <= 0 below means it is 0.
int32_t High(int32_t v) { return (v >> 16) & 0xFFFF; }
int32_t Low(int32_t v) { return v & 0xFFFF; }

std::string InDataDirectory(const char* name) { return std::string(DataDirectory()) + "/" + name; }

bool Given(const char* p) { return p != nullptr && p[0] != '\0'; }

// Restores the configuration words a build changes, however it ends.
struct GroupScope {
  int32_t mask, group;
  // The mask and group are read once, at construction. Enter always masks the saved mask, not the
  // current one, so group B does not inherit group A's narrowing: with a saved mask of 63,
  // Enter(1, 15) gives 15 and Enter(2, 14) gives 14.
  GroupScope() : mask(gv().cameraMask), group(gv().groupNumber) {}
  ~GroupScope() {
    gv().cameraMask = mask;
    gv().groupNumber = group;
  }
  void Enter(int32_t number, int32_t cameras) {
    gv().groupNumber = number;
    gv().cameraMask = mask & cameras;
  }
};

// The output files of both groups, when all four are given: group A's are
// held unnamed while group B is built, and every file of the save takes its
// name only once all are whole; a failure leaves every earlier file.
bool AllGiven(const char* a, const char* b, const char* c, const char* d) {
  return Given(a) && Given(b) && Given(c) && Given(d);
}

// The returned matrix points into buf, so it stays valid only while buf lives and is not
// reassigned; it lets group A's Y1 outlive LUTOB_ReleaseBuffers.
Matrix CopyOf(const Matrix& m, std::vector<float>* buf) {
  buf->assign(m.data, m.data + static_cast<size_t>(m.cols) * m.rows);
  return Matrix{m.cols, m.rows, buf->data()};
}

// A splitLength of 0 means the car's middle. Group 1 stores carLength / 2 back through the pointer
// (4600 gives 2300) and skips LUTSix_SetSplit, so group 2 then receives that value and calls it.
void ApplySplit(LUTOB* lut, int32_t group, int32_t* splitLength, int32_t pairA, int32_t pairB) {
  if (*splitLength == 0) {
    if (group == 1) *splitLength = lut->cfg.carLength / 2;
    return;
  }
  LUTSix_SetSplit(lut, group, *splitLength, pairA, pairB);
}

// Where both builders put their results: the byte LUT and configuration
// files of each group (all four given, or group A is not saved) and the
// split point.
struct GroupOutputs {
  const char* byteLutPathA;
  const char* byteLutPathB;
  const char* configPathA;
  const char* configPathB;
  float* splitPoint;
};

// What the two builders share after their calibration step. buildGroup
// fills one group's object (1 or 2) and returns 0 or its code.
template <typename Build>
int32_t BuildBothGroups(LUTOB* lutA, LUTOB* lutB, int32_t splitLength, int32_t pairA, int32_t pairB,
                        const GroupOutputs& out, Build buildGroup,
                        const std::function<void(LUTOB*, int32_t)>& afterGenerate) {
  float* splitPoint = out.splitPoint;
  GroupScope scope;
  // Saving needs all four paths; otherwise nothing is written and group A keeps its maps for the
  // caller.
  const bool saving = AllGiven(out.byteLutPathA, out.byteLutPathB, out.configPathA, out.configPathB);
  std::unique_ptr<WholeFileSet> files;
  MixAreaInfo infoA = MixAreaInfo_Empty();
  MixAreaSixEx sixEx = MixAreaSixEx_Empty();
  std::vector<float> y1Copy;
  Matrix testMap{0, 0, nullptr};
  // Every failure path releases both objects' buffers and the accumulators and drops the file set
  // without committing it; GroupScope's destructor then restores cameraMask and groupNumber.
  auto fail = [&](int32_t code) {
    LUTOB_ReleaseBuffers(lutA);
    LUTOB_ReleaseBuffers(lutB);
    MixAreaInfo_Release(&infoA);
    MixAreaSixEx_Free(&sixEx);
    files.reset();
    return code;
  };

  scope.Enter(1, 15);
  int32_t r = buildGroup(lutA, 1);
  if (r != 0) return fail(r);
  // The split is applied after the build and before LUT_GenerateMergerLUT runs.
  ApplySplit(lutA, 1, &splitLength, pairA, pairB);
  r = LUT_GenerateMergerLUT(lutA, 2, 2);
  if (r != 0) return fail(r);
  afterGenerate(lutA, 1);
  // splitLength is stored as ApplySplit left it, which is carLength / 2 for a request of 0.
  lutA->cfg.groupNumber = 1;
  lutA->cfg.splitLength = splitLength;
  if (saving) {
    // Group A's Y1 is copied before its buffers are released, so that it can serve as group B's
    // test map.
    testMap = CopyOf(lutA->cfg.Y1, &y1Copy);
    files.reset(new WholeFileSet());
    r = LUTSix_SaveGroupA(lutA, out.byteLutPathA, out.configPathA, &infoA, &sixEx, splitPoint);
    LUTOB_ReleaseBuffers(lutA);
    if (r != 0) return fail(r);
  } else {
    // Without a save only the camera images are freed; the maps stay for the caller.
    LUTOB_FreeCameraImages(lutA);
  }

  scope.Enter(2, 14);
  r = buildGroup(lutB, 2);
  if (r != 0) return fail(r);
  ApplySplit(lutB, 2, &splitLength, pairA, pairB);
  r = LUT_GenerateMergerLUT(lutB, 2, 0);
  if (r != 0) return fail(r);
  afterGenerate(lutB, 2);
  lutB->cfg.groupNumber = 2;
  lutB->cfg.splitLength = splitLength;
  if (saving) {
    r = LUTSix_SaveGroupB(lutB, out.byteLutPathB, out.configPathB, &infoA, &sixEx, &testMap, nullptr, nullptr);
    LUTOB_ReleaseBuffers(lutB);
    // The accumulators are released here whatever r is.
    MixAreaInfo_Release(&infoA);
    MixAreaSixEx_Free(&sixEx);
    // A shared file that failed after group B's own (-2) leaves the whole
    // save out: the groups' files and the shared ones come from one build.
    if (r == -2) r = -1;
    if (r != 0) return fail(r);
    // A commit failure returns -1 directly, because buffers and accumulators are already released
    // at this point.
    if (!files->Commit()) {
      AvmLog("LUTSix: the files of the two groups could not take their names\n");
      return -1;
    }
    // sync() flushes the written files to storage before the function returns.
    sync();
  }
  return 0;
}

}  // namespace

// Group 1 sets overhang = carLength - Low(pairB) - High(pairA) and wheel base = Low(pairB); any
// other group sets overhang = Low(pairA) and wheel base = carLength - splitLength - Low(pairA) -
// High(pairB). For example, carLength 12000, split 6000, pairA (high 1000, low 900) and pairB
// (high 1500, low 6000) give group 1 overhang 5000 and wheel base 6000, and group 2 overhang 900
// and wheel base 3600.
void LUTSix_SetSplit(LUTOB* lut, int32_t group, int32_t splitLength, int32_t pairA, int32_t pairB) {
  if (lut == nullptr || splitLength <= 0 || High(pairA) <= 0) return;
  LutConfig& c = lut->cfg;
  if (group == 1) {
    c.frontOverhang = c.carLength - Low(pairB) - High(pairA);
    c.wheelBase = Low(pairB);
  } else {
    c.frontOverhang = Low(pairA);
    c.wheelBase = c.carLength - splitLength - Low(pairA) - High(pairB);
  }
}

// The negated test also turns a NaN scale into 0. carTop 50, splitLength 2300 and 20 mm per pixel
// give 50 + 115 = 165.
float LUTSix_SplitRow(const LutConfig* cfg) {
  if (cfg == nullptr || !(cfg->mmPerPixel > 0.0f)) return 0.0f;
  return static_cast<float>(cfg->carTop) + static_cast<float>(cfg->splitLength) / cfg->mmPerPixel;
}

int32_t LUTSix_SaveGroupA(LUTOB* lutA, const char* byteLutPath, const char* configPath, MixAreaInfo* info,
                          MixAreaSixEx* sixEx, float* splitPoint) {
  if (lutA == nullptr) return -1;
  // Only this step's failure gives -1; the later steps do not change the result.
  if (LUT_GenerateByteLUTFile(lutA, byteLutPath, configPath) != 0) return -1;
  if (splitPoint != nullptr) {
    // This is the integer half of the map width: 401 columns give 200.
    splitPoint[0] = static_cast<float>(lutA->cfg.X1.cols / 2);
    splitPoint[1] = LUTSix_SplitRow(&lutA->cfg);
  }
  // The mix-area data is built for the quad frame, twice the camera size each way.
  const int32_t qw = 2 * lutA->camW, qh = 2 * lutA->camH;
  if (info != nullptr) MixAreaInfo_Build(info, &lutA->cfg, qw, qh, 8, lutA->cornerCounts[1]);
  // Group A adds its table only while the extension is not yet marked valid.
  if (sixEx != nullptr && sixEx->valid == 0) MixAreaSixEx_AddGroup(sixEx, 1, &lutA->cfg, qw, qh);
  const int32_t code = gv().CalibLayoutCode;
  // Layout codes 53 and 54 write ADAS tables from group A. For group B, 53 writes another pair, 54
  // writes none and every other code writes (0, 0), so other layouts get them from group B only.
  if (code == 53 || code == 54) LUTSix_WriteAdasTables(lutA, 4, 4);
  return 0;
}

int32_t LUTSix_SaveGroupB(LUTOB* lutB, const char* byteLutPath, const char* configPath, const MixAreaInfo* groupAInfo,
                          MixAreaSixEx* sixEx, const Matrix* testMap, const char* mixAreaPath,
                          const char* sixExPath) {
  if (lutB == nullptr) return -1;
  if (LUT_GenerateByteLUTFile(lutB, byteLutPath, configPath) != 0) return -1;
  int32_t result = 0;
  // A test map without data is passed on as null.
  const Matrix* map = testMap != nullptr && testMap->data != nullptr ? testMap : nullptr;
  // From here on the group's own files have landed: a failure is -2.
  if (SaveDynAlphaFile(lutB, InDataDirectory("lut_dyncalpha.krv").c_str(), map) != 0) result = -2;
  std::string mixPath = InDataDirectory("lut_mixareainfo.krv"), sixPath = InDataDirectory("lut_mixareainfo_sixex.krv");
  // Both paths must be given to replace the defaults; one alone is ignored.
  if (mixAreaPath != nullptr && sixExPath != nullptr) {
    mixPath = mixAreaPath;
    sixPath = sixExPath;
  }
  const int32_t qw = 2 * lutB->camW, qh = 2 * lutB->camH;
  MixAreaInfo infoB = MixAreaInfo_Empty(), merged = MixAreaInfo_Empty();
  MixAreaInfo_Build(&infoB, &lutB->cfg, qw, qh, 8, lutB->cornerCounts[1]);
  if (groupAInfo != nullptr) {
    MixAreaInfo_Merge(&merged, groupAInfo, &infoB);
    // A 0 from MixAreaInfo_Save counts as failure here, whereas a 0 from LUT_GenerateByteLUTFile
    // is success.
    if (MixAreaInfo_Save(&merged, mixPath.c_str()) == 0) result = -2;
  }
  MixAreaInfo_Release(&merged);
  MixAreaInfo_Release(&infoB);
  if (sixEx != nullptr) {
    // The extension is completed with group B only while it is not valid and its first table has
    // data. It is saved when valid and freed here in every case.
    if (sixEx->valid == 0 && sixEx->tables[0].data != nullptr) {
      MixAreaSixEx_AddGroup(sixEx, 0, &lutB->cfg, qw, qh);
      sixEx->valid = 1;
    }
    if (sixEx->valid != 0 && MixAreaSixEx_Save(sixEx, sixPath.c_str()) == 0) result = -2;
    MixAreaSixEx_Free(sixEx);
  }
  const int32_t code = gv().CalibLayoutCode;
  if (code == 53) LUTSix_WriteAdasTables(lutB, 2, 6);
  else if (code != 54) LUTSix_WriteAdasTables(lutB, 0, 0);
  return result;
}

int32_t LUTSix_SaveBothGroups(LUTOB* lutA, LUTOB* lutB, const char* byteLutPathA, const char* byteLutPathB,
                              const char* configPathA, const char* configPathB, float* splitPoint,
                              const char* mixAreaPath, const char* sixExPath) {
  // Group B is saved only after group A succeeded, and a -2 from B is reported as -1 like any
  // other failure. The accumulators are released and the disk synced either way.
  if (lutA == nullptr || lutB == nullptr) return -1;
  MixAreaInfo infoA = MixAreaInfo_Empty();
  MixAreaSixEx sixEx = MixAreaSixEx_Empty();
  int32_t r = LUTSix_SaveGroupA(lutA, byteLutPathA, configPathA, &infoA, &sixEx, splitPoint);
  // Group A's own Y1 is the test map, so lutA's buffers must still hold it; SaveGroupA does not
  // release them.
  if (r == 0) r = LUTSix_SaveGroupB(lutB, byteLutPathB, configPathB, &infoA, &sixEx, &lutA->cfg.Y1, mixAreaPath,
                                    sixExPath);
  if (r != 0) r = -1;
  MixAreaInfo_Release(&infoA);
  MixAreaSixEx_Free(&sixEx);
  AvmLog("begin sync \n");
  sync();
  return r;
}

int32_t LUTSix_SaveRunTables(LUTOB* lutA, LUTOB* lutB, const char* mab6Path, const char* mabPathA,
                             const char* mabPathB, int32_t shiftA, const char* topA, const char* bottomA,
                             const char* leftA, const char* rightA, int32_t shiftB, const char* topB,
                             const char* bottomB, const char* leftB, const char* rightB, const char* configPathA,
                             const char* configPathB) {
  if (lutA == nullptr || lutB == nullptr) return -1;
  // Each flag covers one kind of file and picks the words of the closing log line.
  bool grid = true, mab = true, config = true, mix = true;
  // The strips first: their sizes go into the run tables and configuration
  // files. A group without strip paths keeps the band sizes it has; one that
  // never had any (a fresh build) has them found without writing a strip,
  // else its run tables would hold no camera run at all.
  auto strips = [&](LUTOB* lut, int32_t shift, const char* top, const char* bottom, const char* left,
                    const char* right) {
    // Returns false only when strips were asked for and writing them failed; the result of the
    // size-only call is ignored.
    if (Given(top) || Given(bottom) || Given(left) || Given(right))
      return LUTOB_WriteGridStrips(lut, shift, top, bottom, left, right) != 0;
    if (lut->bandSizes[0] == 0 && lut->bandSizes[1] == 0 && lut->bandSizes[2] == 0 && lut->bandSizes[3] == 0)
      LUTOB_WriteGridStrips(lut, shift, nullptr, nullptr, nullptr, nullptr);
    return true;
  };
  if (!strips(lutA, shiftA, topA, bottomA, leftA, rightA)) grid = false;
  if (!strips(lutB, shiftB, topB, bottomB, leftB, rightB)) grid = false;
  if (Given(mab6Path) && GenerateMAB6File(lutA, lutB, mab6Path) != 0) mab = false;
  if (Given(mabPathA) && GenerateMABFile(lutA, mabPathA) != 0) mab = false;
  if (Given(mabPathB) && GenerateMABFile(lutB, mabPathB) != 0) mab = false;
  // SaveLUTConfig reports success as 1, whereas the MAB writers report it as 0.
  if (Given(configPathA) && SaveLUTConfig(lutA, configPathA) != 1) config = false;
  if (Given(configPathB) && SaveLUTConfig(lutB, configPathB) != 1) config = false;
  MixAreaInfo a = MixAreaInfo_Empty(), b = MixAreaInfo_Empty(), merged = MixAreaInfo_Empty();
  MixAreaInfo_Build(&a, &lutA->cfg, 2 * lutA->camW, 2 * lutA->camH, 8, lutA->cornerCounts[1]);
  MixAreaInfo_Build(&b, &lutB->cfg, 2 * lutB->camW, 2 * lutB->camH, 8, lutB->cornerCounts[1]);
  MixAreaInfo_Merge(&merged, &a, &b);
  // This file is always rebuilt from both objects and written to the data directory.
  if (MixAreaInfo_Save(&merged, InDataDirectory("lut_mixareainfo.krv").c_str()) == 0) mix = false;
  MixAreaInfo_Release(&merged);
  MixAreaInfo_Release(&a);
  MixAreaInfo_Release(&b);
  AvmLog("begin sync \n");
  sync();
  if (grid && mab && config && mix) return 0;
  // For example, a failed MAB and configuration logs "not written: MAB config".
  AvmLog("LUTSix_SaveRunTables: not written:%s%s%s%s\n", grid ? "" : " grid LUT", mab ? "" : " MAB",
         config ? "" : " config", mix ? "" : " mix area");
  return -1;
}

int32_t LUTSix_InitMergerLUTOBByHand(LUTOB* lutA, LUTOB* lutB, int32_t carWidth, int32_t carLength,
                                     int32_t splitLength, int32_t pairA, int32_t pairB, int32_t model,
                                     int32_t cameraWidth, int32_t cameraHeight, const float* pointsA1,
                                     const float* pointsA2, const float* pointsB1, const float* pointsB2,
                                     const char* byteLutPathA, const char* byteLutPathB, const char* configPathA,
                                     const char* configPathB, float* splitPoint) {
  // Missing points, or a camera size outside 1..kLutobMaxQuadSide / 2, give 1 before any
  // calibration runs.
  if (lutA == nullptr || lutB == nullptr || pointsA1 == nullptr || pointsA2 == nullptr || pointsB1 == nullptr ||
      pointsB2 == nullptr)
    return 1;
  // The groups are built as quad frames of twice the camera size.
  if (cameraWidth < 1 || cameraHeight < 1 || cameraWidth > kLutobMaxQuadSide / 2 ||
      cameraHeight > kLutobMaxQuadSide / 2) {
    AvmLog("LUTSix_InitMergerLUTOBByHand: camera size %d x %d out of range, refused\n", cameraWidth, cameraHeight);
    return 1;
  }
  // A non-zero calibration result is returned as it is, with neither object built.
  const int32_t calib =
      BlockCalib6_RunHand(model, cameraWidth, cameraHeight, pointsA1, pointsA2, pointsB1, pointsB2);
  if (calib != 0) return calib;
  // Both groups use the same doubled camera size; only the point sets differ by group.
  auto build = [&](LUTOB* lut, int32_t group) {
    return LUTOB_BuildFromHand(lut, carWidth, carLength, 0, pairA, pairB, model, 2 * cameraWidth,
                               2 * cameraHeight, group == 1 ? pointsA1 : pointsB1, group == 1 ? pointsA2 : pointsB2);
  };
  return BuildBothGroups(lutA, lutB, splitLength, pairA, pairB,
                         {byteLutPathA, byteLutPathB, configPathA, configPathB, splitPoint}, build,
                         [](LUTOB*, int32_t) {});
}

int32_t LUTSix_InitMergerLUTOBByFile(LUTOB* lutA, LUTOB* lutB, int32_t carWidth, int32_t carLength,
                                     int32_t splitLength, int32_t pairA, int32_t pairB, int32_t model,
                                     const char* imagePath1, const char* imagePath2, int32_t* cameraSize,
                                     float* cornersA1, float* cornersA2, float* cornersB1, float* cornersB2,
                                     const char* byteLutPathA, const char* byteLutPathB, const char* configPathA,
                                     const char* configPathB, float* splitPoint) {
  if (lutA == nullptr || lutB == nullptr) return 1;
  ImageU8Ptr image1(imagePath1 != nullptr ? Bmp_LoadGrayU8(imagePath1) : nullptr);
  if (image1 == nullptr) {
    AvmLog("LUTSix_InitMergerLUTOBByFile No File1 %s \n", imagePath1 != nullptr ? imagePath1 : "(null)");
    return 1;
  }
  ImageU8Ptr image2(imagePath2 != nullptr ? Bmp_LoadGrayU8(imagePath2) : nullptr);
  if (image2 == nullptr) {
    AvmLog("LUTSix_InitMergerLUTOBByFile No File2 %s \n", imagePath2 != nullptr ? imagePath2 : "(null)");
    return 1;
  }
  // Group B's quad frame takes the second frame's top half as its bottom
  // half: both must be quad frames of one size.
  if (image1->width != image2->width || image1->height != image2->height || image1->height < 4) {
    AvmLog("LUTSix_InitMergerLUTOBByFile: %s and %s differ in size\n", imagePath1, imagePath2);
    return 1;
  }
  GlobalVariables& g = gv();
  // The corner raise runs on one call only, because the flag is cleared after both images are
  // raised.
  if (g.advValue8 != 0) {
    ImageU8_RaiseToCornerMin(image1.get());
    ImageU8_RaiseToCornerMin(image2.get());
    g.advValue8 = 0;
  }
  int32_t r = BlockCalib6_RunAuto(model, image1.get(), image2.get());
  if (r != 0) {
    // On calibration failure, the four corner buffers are handed to LUTSix_MergeHelper with 0
    // before the code is returned.
    LUTSix_MergeHelper(cornersA1, cornersA2, cornersB1, cornersB2, 0);
    return r;
  }
  auto build = [&](LUTOB* lut, int32_t group) {
    // image1 is overwritten in place for group B, so this relies on BuildBothGroups building group
    // A first. The width is rounded down to even, and half the height is copied.
    if (group == 2)
      ImageU8_CopyBlock(image2.get(), image1.get(), image2->width & ~1, image2->height / 2, 0, 0, 0, image1->height / 2);
    return LUTOB_BuildFromImage(lut, carWidth, carLength, 0, pairA, pairB, model, image1.get(), 0, 1);
  };
  auto corners = [&](LUTOB* lut, int32_t group) {
    // The camera size comes from group A only.
    if (group == 1 && cameraSize != nullptr) {
      cameraSize[0] = lut->camW;
      cameraSize[1] = lut->camH;
    }
    float* first = group == 1 ? cornersA1 : cornersB1;
    float* second = group == 1 ? cornersA2 : cornersB2;
    // Corners are read only when both buffers of the group are given, and the counts are not
    // passed on.
    if (first != nullptr && second != nullptr) {
      int32_t counts[4];
      LUTOB_GetCorners(lut, counts, first, second);
    }
  };
  r = BuildBothGroups(lutA, lutB, splitLength, pairA, pairB,
                      {byteLutPathA, byteLutPathB, configPathA, configPathB, splitPoint}, build, corners);
  return r;
}
