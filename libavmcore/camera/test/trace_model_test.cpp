#include "camera/trace_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/test/trace_test_fixture.h"
#include "camera/trace_lines.h"
#include "frame/global_variables.h"

namespace {

// Keeps the global configuration of the other tests.
class TraceModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const GlobalVariables& g = gv();
    savedF4_ = g.f4;
    savedF6_ = g.f6;
    savedBlind_[0] = g.f20_23[0];
    savedBlind_[1] = g.f20_23[1];
    savedConfig_ = g.config;
    savedExtra_ = g.extraConfig;
    GlobalVariables_InitRuntimeDefaults();
    gv().f6 = 0;  // derived sizes recomputed for our car
    memset(&model_, 0, sizeof model_);
  }
  void TearDown() override {
    Undist4Camera_ReleaseModel(&model_);
    GlobalVariables& g = gv();
    g.f4 = savedF4_;
    g.f6 = savedF6_;
    g.f20_23[0] = savedBlind_[0];
    g.f20_23[1] = savedBlind_[1];
    g.config = savedConfig_;
    g.extraConfig = savedExtra_;
  }
  int32_t savedF4_ = 0, savedF6_ = 0, savedBlind_[2] = {0, 0};
  Config savedConfig_{};
  ExtraConfig savedExtra_{};
  TraceModel model_;
};

TEST_F(TraceModelTest, EdgeSetsFromConfiguration) {
  GlobalVariables& g = gv();
  g.config.zoneDistance[0] = 500;
  g.config.zoneDistance[1] = 1400;
  g.config.zoneDistance[2] = 3000;
  g.config.lateralMargin = 50;
  g.extraConfig.frontLineStart = 100;
  g.extraConfig.rearLineStart = 200;
  g.extraConfig.layoutMode = 0;
  g.extraConfig.nearMark = 300;
  g.f20_23[0] = 0;
  g.f20_23[1] = 0;
  int dummyOwner = 0;
  UndistOB* owner = reinterpret_cast<UndistOB*>(&dummyOwner);
  ASSERT_EQ(TraceModel_Create(&model_, owner, 1280, 720, 1800, 4600, 500, 3000), 1);
  EXPECT_EQ(model_.owner, owner);
  const TraceEdgeSet& r = model_.rear;
  const TraceEdgeSet& f = model_.front;
  EXPECT_EQ(r.dir, 1);
  EXPECT_EQ(f.dir, -1);
  EXPECT_EQ(r.edgeY, 2300);
  EXPECT_EQ(f.edgeY, -2300);
  EXPECT_EQ(r.startY, 2300 - 200);
  EXPECT_EQ(f.startY, -2300 + 100);
  EXPECT_EQ(r.d1, 1400);
  EXPECT_EQ(f.margin, 50);
  // Rear axle line: L/2 - f21 - limit1, the same row for both sets.
  EXPECT_EQ(r.axleY, 1800);
  EXPECT_EQ(f.axleY, 1800);
  EXPECT_EQ(r.turnDist10, std::abs(1800 - 2100));
  EXPECT_EQ(f.turnDist11, std::abs(1800 + 2300));
  // The sides sit symmetric about the car centre line, about half a car
  // width out (pixel rounding of the bird's-eye car image).
  EXPECT_NEAR(r.xRight, -r.xLeft, 2 * model_.mmPerPixel + 1);
  EXPECT_NEAR(r.xRight, 900, 2 * model_.mmPerPixel + 1);
  // Bumpers near the car-box edges, rear behind, front ahead.
  EXPECT_NEAR(r.bumperY, 2300, 2 * model_.mmPerPixel + 1);
  EXPECT_NEAR(f.bumperY, -2300, 2 * model_.mmPerPixel + 1);
  EXPECT_EQ(model_.nearMark, 300);
  EXPECT_EQ(model_.undistA.capacity, 12800);
  EXPECT_EQ(model_.mergerB.capacity, 10240);
  EXPECT_EQ(model_.undistB.count, 0);

  // A second create keeps what is there.
  TracePointList before = model_.undistA;
  ASSERT_EQ(TraceModel_Create(&model_, owner, 640, 480, 1, 1, 1, 1), 1);
  EXPECT_EQ(model_.undistA.x, before.x);
  EXPECT_EQ(model_.frameWidth, 1280);
}

TEST_F(TraceModelTest, LayoutModesAndBlindOffsets) {
  GlobalVariables& g = gv();
  g.f20_23[0] = 40;
  g.f20_23[1] = 60;
  struct Case {
    int mode;
    int rear10, front10;
  } cases[] = {{1, 0, 3000}, {2, 500, 4600 - 40 - 60 - 500}};
  int dummyOwner = 0;
  for (const Case& c : cases) {
    g.extraConfig.layoutMode = c.mode;
    memset(&model_, 0, sizeof model_);
    ASSERT_EQ(TraceModel_Create(&model_, reinterpret_cast<UndistOB*>(&dummyOwner), 1280, 720, 1800, 4600, 500, 3000), 1);
    EXPECT_EQ(model_.rear.turnDist10, c.rear10);
    EXPECT_EQ(model_.rear.turnDist11, c.rear10);
    EXPECT_EQ(model_.front.turnDist10, c.front10);
    EXPECT_EQ(model_.layoutMode, c.mode);
    Undist4Camera_ReleaseModel(&model_);
  }
  // Mode 3 leaves the blind-area offsets out of the bumpers and is stored as 0.
  g.extraConfig.layoutMode = 3;
  TraceModel withOffsets;
  memset(&withOffsets, 0, sizeof withOffsets);
  memset(&model_, 0, sizeof model_);
  ASSERT_EQ(TraceModel_Create(&model_, reinterpret_cast<UndistOB*>(&dummyOwner), 1280, 720, 1800, 4600, 500, 3000), 1);
  g.extraConfig.layoutMode = 0;
  ASSERT_EQ(TraceModel_Create(&withOffsets, reinterpret_cast<UndistOB*>(&dummyOwner), 1280, 720, 1800, 4600, 500, 3000), 1);
  EXPECT_EQ(model_.layoutMode, 0);
  EXPECT_EQ(withOffsets.rear.bumperY, model_.rear.bumperY - 60);
  EXPECT_EQ(withOffsets.front.bumperY, model_.front.bumperY + 40);
  Undist4Camera_ReleaseModel(&withOffsets);
  Undist4Camera_ReleaseModel(&withOffsets);  // twice is harmless
  EXPECT_EQ(withOffsets.owner, nullptr);
}

// The integers that enter the model's sums: the start offsets (any int32 from
// the caller), the lateral margin (Config, unchecked), the blind-area offsets
// (any value from -9999 up through the board-parameter edit), the car box and
// overhang (camera file, up to 100 m) and the wheel base (camera file,
// unchecked). Each at the ends of int32 on an otherwise ordinary car.
struct ModelIntInputs {
  int32_t front = 100, rear = 200, margin = 50, f20 = 40, f21 = 60;
  int32_t width = 1800, length = 4600, limit1 = 500, limit2 = 3000;
};
struct ModelIntCase {
  const char* what;
  int32_t ModelIntInputs::*field;
};
const ModelIntCase kModelIntCases[] = {
    {"front start", &ModelIntInputs::front},
    {"rear start", &ModelIntInputs::rear},
    {"margin", &ModelIntInputs::margin},
    {"front blind offset", &ModelIntInputs::f20},
    {"rear blind offset", &ModelIntInputs::f21},
    {"car width", &ModelIntInputs::width},
    {"car length", &ModelIntInputs::length},
    {"overhang", &ModelIntInputs::limit1},
    {"wheel base", &ModelIntInputs::limit2},
};
const int32_t kModelIntEnds[] = {INT_MIN, INT_MIN + 1, -2147481348, -2000000000, 2000000000, INT_MAX};

int64_t ModelIntHeld(int64_t v) { return std::clamp<int64_t>(v, INT_MIN, INT_MAX); }

// Runs every line builder of both ends over a linear view; returns the
// points that are no numbers or lie off their view.
std::vector<std::string> ModelIntLineFaults(TraceModel* m, const LinearView& lin) {
  std::vector<std::string> faults;
  auto check = [&](const char* what, float x, float y, float w, float h) {
    if (!(std::isfinite(x) && std::isfinite(y) && x >= 0.0f && x <= w && y >= 0.0f && y <= h))
      faults.push_back(std::string(what) + " (" + std::to_string(x) + ", " + std::to_string(y) + ")");
  };
  const TraceView v = lin.View();
  const float vw = static_cast<float>(v.width - 1), vh = static_cast<float>(v.height - 1);
  std::vector<float> x1(kStaticSegmentCapacity), y1(kStaticSegmentCapacity), x2(kStaticSegmentCapacity),
      y2(kStaticSegmentCapacity);
  std::vector<uint8_t> kind(kStaticSegmentCapacity);
  for (int camera : {1, 2}) {
    const TraceEdgeSet& e = camera == 1 ? m->front : m->rear;
    TraceSegmentList list{kStaticSegmentCapacity, 0, x1.data(), y1.data(), x2.data(), y2.data(), kind.data()};
    Trace_StaticLines(e, m->style, m->nearMark, v, &list);
    for (int i = 0; i < list.count; ++i) {
      check("static", x1[i], y1[i], vw, vh);
      check("static", x2[i], y2[i], vw, vh);
    }
    for (float a : {0.0f, 10.0f, -10.0f}) {
      const int n = Trace_DynamicLines(m, camera, v, a);
      const TracePointList& l = camera == 2 ? m->undistB : m->undistA;
      for (int i = 0; i < n; ++i) check("dynamic", l.x[i], l.y[i], vw, vh);
    }
    // Turning only: the straight bird's-eye lines walk every row from the
    // start, a long way for a start thousands of km out.
    for (float a : {10.0f, -10.0f}) {
      const int n = CalcDynamicMergerTracePoint(m, camera, a);
      const TracePointList& l = camera == 2 ? m->mergerB : m->mergerA;
      for (int i = 0; i < n; ++i)
        check("bird's-eye", l.x[i], l.y[i], static_cast<float>(m->f3), static_cast<float>(m->f5));
      float xs[8], ys[8], third[8];
      const float s = camera == 2 ? 1.0f : -1.0f;
      for (int32_t mode : {0, 0x10, 0x100}) {
        const int32_t end = (camera == 2 ? 2 : 1) | mode;
        if (Direct_TraceLP(m, end, &v, {8, xs, ys, third}, a, {800.0f, s * 2500.0f, s * 5000.0f}) != 0)
          for (int i = 0; i < 8; ++i)
            if (!std::isfinite(xs[i]) || !std::isfinite(ys[i]) || !std::isfinite(third[i]))
              faults.push_back("direct line");
        if (DirectCalcPhyTraceLP(m, end, 8, xs, ys, third, a, 800.0f, s * 2500.0f, s * 5000.0f) != 0)
          for (int i = 0; i < 8; ++i)
            if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) faults.push_back("ground line");
      }
    }
  }
  return faults;
}

TEST_F(TraceModelTest, IntegerSettingsAtTheEndsOfInt32) {
  GlobalVariables& g = gv();
  const LinearView lin;
  int dummyOwner = 0;
  for (const ModelIntCase& c : kModelIntCases) {
    for (int32_t end : kModelIntEnds) {
      for (int32_t layoutMode : {0, 2}) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(end) + ", layout mode " + std::to_string(layoutMode));
        ModelIntInputs in;
        in.*c.field = end;
        g.extraConfig.frontLineStart = in.front;
        g.extraConfig.rearLineStart = in.rear;
        g.extraConfig.layoutMode = layoutMode;
        g.config.lateralMargin = in.margin;
        g.config.dynamicStyle = 0x62;
        g.f20_23[0] = in.f20;
        g.f20_23[1] = in.f21;
        g.f6 = 0;
        memset(&model_, 0, sizeof model_);
        ASSERT_EQ(TraceModel_Create(&model_, reinterpret_cast<UndistOB*>(&dummyOwner), 1280, 720, in.width,
                                    in.length, in.limit1, in.limit2),
                  1);
        // Every sum as in 64 bits, held at the ends of int32.
        const int64_t L = in.length, half = L / 2;
        const TraceEdgeSet& r = model_.rear;
        const TraceEdgeSet& f = model_.front;
        EXPECT_EQ(r.startY, ModelIntHeld(half - in.rear));
        EXPECT_EQ(f.startY, ModelIntHeld(-half + in.front));
        EXPECT_EQ(r.axleY, ModelIntHeld(half - in.f21 - in.limit1));
        EXPECT_EQ(f.axleY, ModelIntHeld(L - half - in.f21 - in.limit1));
        for (const TraceEdgeSet* e : {&r, &f}) {
          if (layoutMode == 0) {
            EXPECT_EQ(e->turnDist10, ModelIntHeld(std::abs(int64_t{e->axleY} - e->startY)));
            EXPECT_EQ(e->turnDist11, ModelIntHeld(std::abs(int64_t{e->axleY} - e->edgeY)));
          }
          // The margin is kept wherever the sides it makes fit in int32.
          const int64_t left = int64_t{e->xLeft} - e->margin, right = int64_t{e->xRight} + e->margin;
          EXPECT_EQ(left, ModelIntHeld(left));
          EXPECT_EQ(right, ModelIntHeld(right));
          if (ModelIntHeld(int64_t{e->xLeft} - in.margin) == int64_t{e->xLeft} - in.margin &&
              ModelIntHeld(int64_t{e->xRight} + in.margin) == int64_t{e->xRight} + in.margin) {
            EXPECT_EQ(e->margin, in.margin);
          }
        }
        if (layoutMode == 2) {
          EXPECT_EQ(f.turnDist10, ModelIntHeld(L - in.f20 - in.f21 - in.limit1));
        }
        if (layoutMode == 0) {
          for (const std::string& fault : ModelIntLineFaults(&model_, lin)) ADD_FAILURE() << fault;
        }
        Undist4Camera_ReleaseModel(&model_);
      }
    }
  }
}

TEST_F(TraceModelTest, ZeroCarWidthStaysFinite) {
  int dummyOwner = 0;
  ASSERT_EQ(TraceModel_Create(&model_, reinterpret_cast<UndistOB*>(&dummyOwner), 0, 0, 0, 0, 0, 0), 1);
  EXPECT_TRUE(std::isfinite(model_.mmPerPixel));
  EXPECT_EQ(model_.undistA.capacity, 0);
}

}  // namespace
