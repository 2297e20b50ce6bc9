// Every export that takes a size refuses sizes no picture has (0, negative,
// INT32_MAX, one beyond the largest side) with its failure value, before
// anything is allocated; and no exception leaves an export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/solve/am_measure.h"
#include "exports/export_guard.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "globalimage_api.h"
#include "surround/bowl_grid.h"
#include "surround/lut3d.h"
#include "testsupport/bowl_rig.h"
#include "testsupport/view_test_fixture.h"
#include "tvdecoder_api.h"

namespace {

// Every log line seen by the current probe, collected through the sink installed by the fixture or
// the guard test; each probe clears it first, so a check sees only the lines of its own call.
std::vector<std::string> g_sizeLogLines;
// The log sink: emplace_back builds a std::string from the pointer, so each line is kept as its
// own copy.
void Collect(const char* line) { g_sizeLogLines.emplace_back(line); }

// Each test gets a fresh undistortion view built from a written rig file and a bowl configuration
// file on disk; the global variables, the log sink and both temporary files are put back or
// removed afterwards.
class ExportSizes : public ::testing::Test {
 protected:
  // Copied when the fixture is constructed, before SetUp resets the runtime defaults, so TearDown
  // can assign back the exact globals the test found.
  GlobalVariables saved = gv();
  std::string viewPath = view_fixture::TempFile("sizes_view_config.krv");
  std::string bowlPath = view_fixture::TempFile("sizes_bowl_config.krv");
  UndistOB* view = nullptr;
  AvmLogSink oldSink = nullptr;
  // The order matters: defaults first, then the layout code, then the rig file and the view that
  // reads it. The sink is installed last, so setup's own log lines go to the previous sink and not
  // into g_sizeLogLines.
  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    gv().CalibLayoutCode = 3;  // no lock
    ASSERT_TRUE(view_fixture::WriteRig(viewPath));
    view = KRV_GlobalImage_InitUndistOB(viewPath.c_str());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(BowlRig_WriteConfig(bowlPath));
    g_sizeLogLines.clear();
    // The previous sink is kept so TearDown can reinstall it.
    oldSink = AvmLog_SetSink(Collect);
  }
  // Undoes SetUp in reverse: the sink first, then the view, the temporary files and finally the
  // globals.
  void TearDown() override {
    AvmLog_SetSink(oldSink);
    KRV_GlobalImage_UnInitUndistOB(view);
    unlink(viewPath.c_str());
    unlink(bowlPath.c_str());
    gv() = saved;
  }
};

TEST_F(ExportSizes, OutOfRangeSizesGiveTheFailureValue) {
  // Small valid buffers: a refused size must not reach them.
  std::vector<uint8_t> frame(64 * 48 * 2, 0);
  // Filled with a marker value that is checked after every case. A refused size must return before
  // any LUT is written into this buffer.
  std::vector<uint32_t> lutOut(64 * 48, 0xABCDu);
  std::vector<float> floats(64 * 48 * 9, 0.0f), points(4 * 59, 100.0f);
  uint32_t count = 0;
  uint32_t err = 0;
  // Used as a prefix for the output file names of the merger and ROI cases.
  const std::string dir = view_fixture::TempFile("");
  // A path in a directory that is not expected to exist, so a save can leave no picture on disk.
  const char* bmp = "/nonexistent/out.bmp";
  // Refusal means a null object together with err 1. Whatever came back is released, so a size
  // accepted by mistake costs no leak. err is reset before each probe, so a stale 1 cannot make a
  // later probe pass.
  auto lutob = [&](LUTOB* l) {
    // Null with err 1 (an out-of-range argument).
    const bool refused = l == nullptr && err == 1u;
    KRV_GlobalImage_UnInitLUTOB(l);
    return refused;
  };
  struct Case {
    const char* name;
    std::function<bool(int32_t)> refuses;  // called with the size; true when refused as documented
  };
  // Each case varies one size and holds the other at a small valid value. A refusal can therefore
  // only come from the argument being probed.
  const Case cases[] = {
      {"Init3DLutOB width",
       [&](int32_t v) {
         // This export hands out an object even when it refuses. The refusal shows as valid 0 with
         // no U1 map allocated, not as a null pointer.
         LUT3DOB* l = KRV_GlobalImage_Init3DLutOB(bowlPath.c_str(), v, 48, 1000, 1000, 1000, 1, 1000, 1000, 1000, 1);
         // Handed out, but invalid: no map allocated.
         const bool r = l != nullptr && l->valid == 0 && l->U1.empty();
         KRV_GlobalImage_UnInit3DLutOB(l);
         return r;
       }},
      {"Init3DLutOB height",
       [&](int32_t v) {
         LUT3DOB* l = KRV_GlobalImage_Init3DLutOB(bowlPath.c_str(), 64, v, 1000, 1000, 1000, 1, 1000, 1000, 1000, 1);
         // Handed out, but invalid: no map allocated.
         const bool r = l != nullptr && l->valid == 0 && l->U1.empty();
         KRV_GlobalImage_UnInit3DLutOB(l);
         return r;
       }},
      {"GenerateWideLUT_EX width",
       [&](int32_t v) { return KRV_GlobalImage_GenerateWideLUT_EX(view, 1, v, 48, lutOut.data(), 1, 0, 0) == 1; }},
      {"GenerateWideLUT_EX height",
       [&](int32_t v) { return KRV_GlobalImage_GenerateWideLUT_EX(view, 1, 64, v, lutOut.data(), 1, 0, 0) == 1; }},
      {"GenerateWideLUT_New width",
       [&](int32_t v) {
         // The buffer holds only 64 x 48 words, so an accepted width of 70000 would write past it.
         // Only a refusal keeps the marker intact.
         return KRV_GlobalImage_GenerateWideLUT_New(view, 1, v, 48, 1, lutOut.data(), 1, 0, 0, 1) == 1;
       }},
      {"GenerateWideLUT_New height",
       [&](int32_t v) {
         return KRV_GlobalImage_GenerateWideLUT_New(view, 1, 64, v, 1, lutOut.data(), 1, 0, 0, 1) == 1;
       }},
      {"GenerateWideTrian width",
       [&](int32_t v) {
         // The same float buffer serves as both outputs; a refusal must return before either is
         // written.
         return KRV_GlobalImage_GenerateWideTrian(view, 1, v, 48, 1, &count, floats.data(), floats.data(), 1) == 1;
       }},
      {"GenerateWideTrian_New height",
       [&](int32_t v) {
         return KRV_GlobalImage_GenerateWideTrian_New(view, 1, 64, v, 1, &count, floats.data(), floats.data(), 1, 0,
                                                      0, 1) == 1;
       }},
      {"SetUndistParam width",
       [&](int32_t v) { return KRV_GlobalImage_SetUndistParam(view, 1, v, 48, 0, 0, 0, 0, 90, 1, 0, 0) == 1; }},
      {"SetUndistParam_EX height",
       [&](int32_t v) { return KRV_GlobalImage_SetUndistParam_EX(view, 1, 64, v, 0, 0, 0, 0, 90, 1, 0, 0, 1) == 1; }},
      {"SetUndistParam_EXD width",
       [&](int32_t v) {
         return KRV_GlobalImage_SetUndistParam_EXD(view, 1, v, 48, 1, 0, 0, 0, 90, 1, 0, 0, 1, 0) == 1;
       }},
      {"SetUndistParam_EXDD height",
       [&](int32_t v) {
         return KRV_GlobalImage_SetUndistParam_EXDD(view, 1, 64, v, 1, 0, 0, 0, 0, 90, 1, 0, 0, 1, 0, 0, 0) == 1;
       }},
      {"SetUndistParam_EXDDD width",
       [&](int32_t v) {
         return KRV_GlobalImage_SetUndistParam_EXDDD(view, 1, v, 48, 1, 0, 0, 0, 0, 0, 0, 90, 1, 0, 0, 1, 0, 0, 0) ==
                1;
       }},
      {"SetCutParam width", [&](int32_t v) { return KRV_GlobalImage_SetCutParam(view, 3, v, 48, 1, 0, 0, 0) == 1; }},
      {"SetCutParam_EX height",
       [&](int32_t v) { return KRV_GlobalImage_SetCutParam_EX(view, 3, 64, v, 1, 0, 0, 0, 300, 1) == 1; }},
      {"SetCutParam_EXD width",
       [&](int32_t v) { return KRV_GlobalImage_SetCutParam_EXD(view, 3, v, 48, 1, 0, 0, 0, 300, 1, 0, 0) == 1; }},
      {"SetCutParam_EXDD height",
       [&](int32_t v) {
         return KRV_GlobalImage_SetCutParam_EXDD(view, 3, 64, v, 1, 0, 0, 0, 0, 0, 0, 0, 0, 300, 1, 0, 0, 0) == 1;
       }},
      {"SetZoominParam width",
       [&](int32_t v) { return KRV_GlobalImage_SetZoominParam(view, 1, v, 48, 0, 0, 0.1f, 0.1f, 0.1f, 0.1f) == 1; }},
      {"SetZoominParam height",
       [&](int32_t v) { return KRV_GlobalImage_SetZoominParam(view, 1, 64, v, 0, 0, 0.1f, 0.1f, 0.1f, 0.1f) == 1; }},
      {"SaveVideoImage width",
       [&](int32_t v) { return KRV_GlobalImage_SaveVideoImage(0, frame.data(), v, 48, bmp) == 1; }},
      {"SaveVideoImage height",
       [&](int32_t v) { return KRV_GlobalImage_SaveVideoImage(1, frame.data(), 64, v, bmp) == 1; }},
      {"InitLUTOB_New width",
       [&](int32_t v) {
         // The frame is 64 x 48 x 2 bytes; the probed size must be rejected before it is used to
         // read that frame.
         return lutob(KRV_GlobalImage_InitLUTOB_New(0, frame.data(), v, 48, 1800, 4500, 1200, 900, 2700, 2, 0, &err));
       }},
      {"InitLUTOB_New height",
       [&](int32_t v) {
         return lutob(KRV_GlobalImage_InitLUTOB_New(1, frame.data(), 64, v, 1800, 4500, 1200, 900, 2700, 2, 0, &err));
       }},
      {"InitLUTOBLine_New width",
       [&](int32_t v) {
         return lutob(KRV_GlobalImage_InitLUTOBLine_New(viewPath.c_str(), 0, frame.data(), v, 48, 0, 0, 0, &err));
       }},
      {"InitLUTOBLine_New height",
       [&](int32_t v) {
         return lutob(KRV_GlobalImage_InitLUTOBLine_New(viewPath.c_str(), 1, frame.data(), 64, v, 0, 0, 0, &err));
       }},
      {"InitLUTOB_Hand quad width",
       [&](int32_t v) {
         // The other side is held at 128 x 96 here, not 64 x 48, with the same point array passed
         // for both point arguments.
         return lutob(KRV_GlobalImage_InitLUTOB_Hand(1800, 4500, 1200, 900, 2700, v, 96, points.data(), points.data(),
                                                     2, &err));
       }},
      {"InitLUTOB_Hand quad height",
       [&](int32_t v) {
         return lutob(KRV_GlobalImage_InitLUTOB_Hand(1800, 4500, 1200, 900, 2700, 128, v, points.data(), points.data(),
                                                     2, &err));
       }},
      {"BuildSixLUTByHand camera width",
       [&](int32_t v) {
         // All the trailing outputs are null, so the call passes only if it refuses before
         // reaching them.
         return KRV_GlobalImage_BuildSixLUTByHand(1800, 6000, 3000, 1, 2, 2, v, 48, points.data(), points.data(),
                                                  points.data(), points.data(), nullptr, nullptr, nullptr, nullptr,
                                                  nullptr) == 1;
       }},
      {"BuildSixLUTByHand camera height",
       [&](int32_t v) {
         return KRV_GlobalImage_BuildSixLUTByHand(1800, 6000, 3000, 1, 2, 2, 64, v, points.data(), points.data(),
                                                  points.data(), points.data(), nullptr, nullptr, nullptr, nullptr,
                                                  nullptr) == 1;
       }},
      {"CalcCarImagePos width", [&](int32_t v) { return KRV_GlobalImage_CalcCarImagePos(v, 48, nullptr) == 1; }},
      {"CalcCarImagePos height", [&](int32_t v) { return KRV_GlobalImage_CalcCarImagePos(64, v, nullptr) == 1; }},
      {"GenerateNewMergerLUTFile width",
       [&](int32_t v) {
         // The output file name is built from the temporary prefix; a refused size must fail with
         // 1 before the output is produced.
         return KRV_GlobalImage_GenerateNewMergerLUTFile(viewPath.c_str(), (dir + "n.krv").c_str(), v, 48, 0, 0, 0) ==
                1;
       }},
      {"GenerateNewMergerLUTFile height",
       [&](int32_t v) {
         return KRV_GlobalImage_GenerateNewMergerLUTFile(viewPath.c_str(), (dir + "n.krv").c_str(), 64, v, 0, 0, 0) ==
                1;
       }},
      // The step is in millimetres: the sizes taken as metres.
      {"GenerateROIFile step",
       [&](int32_t v) {
         // The step is v times 1000 as a float. For example, v = -1 gives -1000 and v = 0 gives 0,
         // while INT32_MAX gives about 2.1e12. The bounds span -3000 to 3000 and -4000 to 4000.
         return KRV_GlobalImage_GenerateROIFile(viewPath.c_str(), (dir + "roi.txt").c_str(), 15, 0,
                                                1000.0f * static_cast<float>(v), -3000, -4000, 3000, 4000) == 1;
       }},
      {"InitMergerBalance width",
       [&](int32_t v) { return KRV_GlobalImage_InitMergerBalance(v, 48, 8, 8, 16, 16, nullptr, nullptr) == nullptr; }},
      {"InitMergerBalance height",
       [&](int32_t v) { return KRV_GlobalImage_InitMergerBalance(64, v, 8, 8, 16, 16, nullptr, nullptr) == nullptr; }},
      {"InitMergerCPUOB camera width",
       [&](int32_t v) {
         // The rig file is passed for both paths and every output pointer is null. A refused
         // camera size must give nullptr before either is touched.
         return KRV_GlobalImage_InitMergerCPUOB(viewPath.c_str(), viewPath.c_str(), 0, v, 48, 0, nullptr, nullptr) ==
                nullptr;
       }},
      {"InitMergerCPUOB_YW camera height",
       [&](int32_t v) {
         return KRV_GlobalImage_InitMergerCPUOB_YW(viewPath.c_str(), viewPath.c_str(), nullptr, nullptr, nullptr,
                                                   nullptr, 0, 64, v, 0, nullptr, nullptr) == nullptr;
       }},
      {"TVDecoder_Init width", [&](int32_t v) { return KRV_TVDecoder_Init(1, v, 720) == 1; }},
      {"TVDecoder_Init height", [&](int32_t v) { return KRV_TVDecoder_Init(1, 1280, v) == 1; }},
  };
  // Six sizes per case: both int32 extremes, one beyond the largest side, 70000, zero and -1. Each
  // must give the failure value and leave at least one log line.
  for (const Case& c : cases)
    for (int32_t v : {INT32_MAX, kExportMaxSide + 1, 70000, 0, -1, INT32_MIN}) {
      // Reset so the lutob helper judges only this call's err.
      err = 0;
      g_sizeLogLines.clear();
      EXPECT_TRUE(c.refuses(v)) << c.name << " " << v;
      EXPECT_FALSE(g_sizeLogLines.empty()) << c.name << " " << v << ": refused without a log line";
    }
  // The views refused every size: the buffers were not written.
  for (uint32_t w : lutOut) ASSERT_EQ(w, 0xABCDu);
}

// Counts and strides no real call passes: a count above what the meshes or
// views hold (it says how far the caller's buffers are read, and one export
// sizes buffers by it), a stride outside the rows of real frames. Each is
// refused with the export's failure value and a log line, before a buffer is
// touched. The buffers hold every finite refused count and a count no buffer
// holds meets null arrays (nothing to do for every call), so that a call
// whose bound is lost fails its own row instead of reading or writing past
// the buffers or filling gigabytes.
TEST_F(ExportSizes, ImplausibleCountsAndStridesGiveTheFailureValue) {
  // The bowl mesh whose triangle count bounds the two triangle cases below.
  D3DGrid* grid = KRV_GlobalImage_Init3DTrianOB(bowlPath.c_str());
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(grid->ready, 0);
  // Each grid cell counts as two triangles, widened to 64 bits before multiplying. For example, 10
  // cols and 5 rows give 100.
  const int64_t gridTriangles = 2 * static_cast<int64_t>(grid->cols) * grid->rows;
  // A small AM model written to a file and loaded back through the export, so the AM object comes
  // through the same path a caller uses.
  AMModel model;
  model.width = 64;
  model.height = 48;
  model.a = 100;
  model.b = 300;
  // Fills model.world from a and b before the model is saved.
  AM_WorldCorners(model.a, model.b, model.world);
  const int32_t window[4] = {8, 8, 56, 40};
  memcpy(model.window, window, sizeof window);
  model.K[0] = model.K[4] = 40.0f;
  model.K[8] = 1.0f;
  model.T[2] = 1000.0f;
  model.d = 6.0f;
  const std::string amPath = view_fixture::TempFile("sizes_am_model.bin");
  ASSERT_TRUE(AM_SaveModelFile(model, amPath.c_str()));
  AMObject* am = KRV_GlobalImage_AMInitOB(amPath.c_str());
  ASSERT_NE(am, nullptr);

  // The largest point count the point exports take: line is accepted further down, and line + 1 is
  // refused.
  const int64_t line = 2 * static_cast<int64_t>(kExportMaxSide);
  // Room for line + 1 points (x, y pairs) and gridTriangles + 1 triangles (9
  // floats in, 9 + 6 out), and for frame rows one beyond the largest stride.
  const int64_t items = std::max(line, gridTriangles) + 1;
  // in holds 1000 everywhere. out holds the marker -7, which must survive every refused call.
  std::vector<float> in(static_cast<size_t>(9 * items), 1000.0f), out(static_cast<size_t>(9 * items), -7.0f);
  // Enough rows for all 48 lines of the model at a stride one beyond the largest, so that stride
  // still meets a real buffer.
  std::vector<uint8_t> luma(static_cast<size_t>(kExportMaxSide + 1) * model.height, 128);
  // The arrays for n items of `per` floats (frame rows of `per` bytes), or
  // null when n of them do not fit.
  auto fits = [](int64_t n, int64_t per, size_t size) { return n >= 0 && n * per <= static_cast<int64_t>(size); };
  // For v = line + 1 with per 1 the real buffer is passed, so only the export's own bound can
  // refuse it. For v = -1 the array is null.
  auto I = [&](int64_t n, int64_t per) -> const float* { return fits(n, per, in.size()) ? in.data() : nullptr; };
  auto O = [&](int64_t n, int64_t per) -> float* { return fits(n, per, out.size()) ? out.data() : nullptr; };
  // A stride fits when stride times the 48 model rows fits in luma.
  auto rows = [&](int64_t stride) -> const uint8_t* {
    return fits(stride, model.height, luma.size()) ? luma.data() : nullptr;
  };
  // The refused values differ per export, since not every export refuses negatives or zero. Each
  // row therefore lists its own.
  struct Case {
    const char* name;
    std::vector<int64_t> refused;
    std::function<bool(int32_t)> refuses;  // true when refused as documented
  };
  const Case cases[] = {
      {"DirectCalcPhyTracePoints count", {INT32_MAX, line + 1, -1, INT32_MIN},
       [&](int32_t v) {
         // Two output floats per point here; the input arrays take one float per point each.
         return KRV_GlobalImage_DirectCalcPhyTracePoints(view, 1, v, 0, I(v, 1), I(v, 1), O(v, 2), 0.1) == 1;
       }},
      {"DirectCalcUndistPoints count", {INT32_MAX, line + 1, -1},
       [&](int32_t v) {
         return KRV_GlobalImage_DirectCalcUndistPoints(view, 1, 0, v, I(v, 1), I(v, 1), O(v, 1), O(v, 1), 0.1) == 1;
       }},
      {"DirectCalcMergerPoints count", {INT32_MAX, line + 1},
       [&](int32_t v) {
         return KRV_GlobalImage_DirectCalcMergerPoints(view, 1, 0, v, I(v, 1), I(v, 1), O(v, 1), O(v, 1), 0.1) == 1;
       }},
      {"DirectCalcUndistTraceLP count", {INT32_MAX, line + 1},
       [&](int32_t v) {
         // The third output is null and the failure value is kTraceLPFailed, not 1.
         return KRV_GlobalImage_DirectCalcUndistTraceLP(view, 1, 0, v, O(v, 1), O(v, 1), nullptr, 0.1, 900.0f, 1000.0f,
                                                        3000.0f) == kTraceLPFailed;
       }},
      {"DirectCalcMergerTraceLP count", {INT32_MAX, line + 1},
       [&](int32_t v) {
         return KRV_GlobalImage_DirectCalcMergerTraceLP(view, 1, 0, v, O(v, 1), O(v, 1), nullptr, 0.1, 900.0f, 1000.0f,
                                                        3000.0f) == kTraceLPFailed;
       }},
      {"DirectCalcPhyTraceLP count", {INT32_MAX, line + 1},
       [&](int32_t v) {
         return KRV_GlobalImage_DirectCalcPhyTraceLP(view, 1, v, O(v, 1), O(v, 1), 0.1, 900.0f, 1000.0f, 3000.0f) == 0;
       }},
      {"DirectCalcPhyTraceLP_EX count", {INT32_MAX, line + 1},
       [&](int32_t v) {
         return KRV_GlobalImage_DirectCalcPhyTraceLP_EX(view, 1, v, O(v, 1), O(v, 1), O(v, 1), 0.1, 900.0f, 1000.0f,
                                                        3000.0f) == 0;
       }},
      {"SetCustom3DTrian count", {INT32_MAX, gridTriangles + 1},
       [&](int32_t v) { return KRV_GlobalImage_SetCustom3DTrian(grid, I(v, 9), v, 0) == 1; }},
      {"GenerateCustomTBTrian count", {INT32_MAX, gridTriangles + 1},
       [&](int32_t v) {
         int32_t n = v;
         // A refused call must also leave the caller's count unchanged.
         return KRV_GlobalImage_GenerateCustomTBTrian(grid, 1, I(v, 9), &n, O(v, 9), O(v, 9)) == 1 && n == v;
       }},
      {"TrackPhyTransfer count", {INT32_MAX, line + 1},
       [&](int32_t v) {
         return KRV_GlobalImage_TrackPhyTransfer(grid, 1, 1, v, 0, I(v, 1), I(v, 1), O(v, 1), O(v, 1), O(v, 1)) == 1;
       }},
      {"AMInputVideo stride", {INT32_MAX, kExportMaxSide + 1, 63, 0, -1, INT32_MIN},
       [&](int32_t v) { return KRV_GlobalImage_AMInputVideo(am, nullptr, rows(v), v) == kAMNotFollowed; }},
  };
  // Every listed value fits in int32, so the cast keeps it unchanged.
  for (const Case& c : cases)
    for (int64_t v : c.refused) {
      g_sizeLogLines.clear();
      EXPECT_TRUE(c.refuses(static_cast<int32_t>(v))) << c.name << " " << v;
      // The refusal must be logged with "out of range" specifically, not just with any line.
      const bool logged = std::any_of(g_sizeLogLines.begin(), g_sizeLogLines.end(), [](const std::string& l) {
        return l.find("out of range") != std::string::npos;
      });
      EXPECT_TRUE(logged) << c.name << " " << v << ": refused without a log line";
    }
  // No refused call wrote a single output float.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -7.0f; }));

  // The ends of the ranges are taken.
  g_sizeLogLines.clear();
  // x values in the first half and y values in the second. The output goes back into the start of
  // the same array.
  std::vector<float> many(static_cast<size_t>(2 * line), 500.0f);
  // A count of exactly line is accepted: the call returns 0.
  EXPECT_EQ(KRV_GlobalImage_DirectCalcPhyTracePoints(view, 1, static_cast<int32_t>(line), 0, many.data(),
                                                     many.data() + line, many.data(), 0.1),
            0);
  // Strides of the model width and of the largest side are both the ends of the range. Only the
  // absence of an "out of range" line is checked.
  KRV_GlobalImage_AMInputVideo(am, nullptr, luma.data(), model.width);
  KRV_GlobalImage_AMInputVideo(am, nullptr, luma.data(), kExportMaxSide);
  for (const std::string& l : g_sizeLogLines) EXPECT_EQ(l.find("out of range"), std::string::npos) << l;

  // The AM object and the mesh are released, then the model file is removed.
  KRV_GlobalImage_AMReleaseOB(am);
  KRV_GlobalImage_UnInit3DTrianOB(grid);
  unlink(amPath.c_str());
}

// The ends of the range are taken: a view of the largest side is set up.
TEST_F(ExportSizes, LargestSideIsTaken) {
  // Width at the largest side with height 1 is accepted.
  EXPECT_EQ(KRV_GlobalImage_SetZoominParam(view, 1, kExportMaxSide, 1, 0, 0, 0.1f, 0.1f, 0.1f, 0.1f), 0);
  int32_t out[8] = {};
  // The largest side is taken as the height; out gives the call room for its eight values.
  EXPECT_EQ(KRV_GlobalImage_CalcCarImagePos(1, kExportMaxSide, out), 0);
}

// An export body that throws: the guard logs and returns the failure value.
int ThrowingExport(int kind) try {
  // Kind 0 throws bad_alloc, 1 a std::runtime_error and 2 a non-standard int. Kind 3 returns
  // normally.
  if (kind == 0) throw std::bad_alloc();
  if (kind == 1) throw std::runtime_error("broken");
  if (kind == 2) throw 7;
  return 0;
}
// The handler of the function-try-block: a caught exception becomes -9 and one log line.
AVM_EXPORT_CATCH(-9)

void ThrowingVoidExport() try { throw std::bad_alloc(); }
// The void form logs and returns nothing.
AVM_EXPORT_CATCH_VOID

TEST(ExportGuard, ExceptionsBecomeTheFailureValueAndALogLine) {
  g_sizeLogLines.clear();
  AvmLogSink old = AvmLog_SetSink(Collect);
  struct Case {
    int kind;
    int result;
    const char* logged;
  } cases[] = {{0, -9, "out of memory"}, {1, -9, "broken"}, {2, -9, "failed"}, {3, 0, nullptr}};
  for (const Case& c : cases) {
    g_sizeLogLines.clear();
    EXPECT_EQ(ThrowingExport(c.kind), c.result) << c.kind;
    if (c.logged == nullptr) {
      EXPECT_TRUE(g_sizeLogLines.empty());
    } else {
      ASSERT_EQ(g_sizeLogLines.size(), 1u) << c.kind;
      // The log line names the export that threw, as well as what was caught.
      EXPECT_NE(g_sizeLogLines[0].find("ThrowingExport"), std::string::npos) << g_sizeLogLines[0];
      EXPECT_NE(g_sizeLogLines[0].find(c.logged), std::string::npos) << g_sizeLogLines[0];
    }
  }
  g_sizeLogLines.clear();
  ThrowingVoidExport();
  // The void guard also logs exactly one line.
  EXPECT_EQ(g_sizeLogLines.size(), 1u);
  // The sink in place before the test is restored.
  AvmLog_SetSink(old);
}

}  // namespace
