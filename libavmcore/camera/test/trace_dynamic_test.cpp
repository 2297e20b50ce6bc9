#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "camera/test/trace_test_fixture.h"

namespace {

class TraceDynamic : public TraceFixture {
 protected:
  const TracePointList& Run(int camera, float angle) {
    Trace_DynamicLines(&model_, camera, lin_.View(), angle);
    return camera == 2 ? model_.undistB : model_.undistA;
  }
  void ExpectInside(const TracePointList& l) {
    for (int i = 0; i < l.count; ++i) {
      const int ix = static_cast<int>(std::floor(l.x[i] + 0.5f)), iy = static_cast<int>(std::floor(l.y[i] + 0.5f));
      EXPECT_GE(ix, 0);
      EXPECT_LT(ix, lin_.w - 1);
      EXPECT_GE(iy, 0);
      EXPECT_LT(iy, lin_.h - 1);
    }
  }
  // Column spread of the path points (the side lines), marks left out: the
  // path points come first in the list, before any mark row.
  float PathSpread(const TracePointList& l, int camera) {
    const TraceEdgeSet& e = camera == 2 ? model_.rear : model_.front;
    float px, py;
    LinearView::Compute(&lin_, 0, static_cast<float>(e.bumperY + e.dir * (e.d0 - 100)), &px, &py);
    // Points of the first path below the first mark row.
    float lo = 1e9f, hi = -1e9f;
    const float firstX = l.x[0];
    for (int i = 0; i < l.count; ++i) {
      if (std::fabs(l.x[i] - firstX) > 60.0f) break;  // reached the other side or a mark
      if (l.y[i] < py) continue;
      lo = std::min(lo, l.x[i]);
      hi = std::max(hi, l.x[i]);
    }
    return hi - lo;
  }
};

TEST_F(TraceDynamic, StraightBelowTheBoundTurningFromIt) {
  for (int camera : {1, 2}) {
    for (float a : {0.0f, 0.3f, -0.3f, 0.39f, -0.39f}) {
      const TracePointList& l = Run(camera, a);
      ASSERT_GT(l.count, 100) << a;
      ExpectInside(l);
      EXPECT_LT(PathSpread(l, camera), 0.01f) << "straight at " << a;
      // Straight: two columns for the side lines only (marks aside).
      std::set<int> cols;
      for (int i = 0; i < l.count; ++i) cols.insert(static_cast<int>(std::lround(l.x[i] * 100)));
      EXPECT_GE(cols.size(), 2u);
    }
    for (float a : {0.4f, -0.4f, 0.41f, 5.0f, -5.0f, 30.0f, -45.0f}) {
      const TracePointList& l = Run(camera, a);
      ASSERT_GT(l.count, 10) << a;
      ExpectInside(l);
      EXPECT_GT(PathSpread(l, camera), 0.02f) << "turning at " << a;
    }
  }
}

TEST_F(TraceDynamic, TurningBendsTowardTheSteeringSide) {
  // Rear view, a > 0: the centre lies at negative x, the paths bend toward it.
  const TracePointList& l = Run(2, 10.0f);
  ASSERT_GT(l.count, 10);
  // The first point is near the start, later points of the same path lie
  // further left.
  float firstX = l.x[0], minX = firstX;
  for (int i = 1; i < l.count && std::fabs(l.x[i] - firstX) < 80.0f; ++i) minX = std::min(minX, l.x[i]);
  EXPECT_LT(minX, firstX - 1.0f);
}

TEST_F(TraceDynamic, ListChoiceAnchorsAndCapacity) {
  Run(2, 0.0f);
  EXPECT_GT(model_.undistB.count, 0);
  model_.undistA.count = 0;
  Run(3, 0.0f);
  EXPECT_GT(model_.undistA.count, 0);
  const int32_t fromThree = model_.undistA.count;
  Run(1, 0.0f);
  EXPECT_EQ(model_.undistA.count, fromThree);  // camera 3 uses the front set as camera 1

  // Bit 7 reserves entries 0-2 for the zone-mark anchors, kinds 4, 5, 6.
  model_.dynStyle = 0x80 | 2;
  const TracePointList& l = Run(2, 0.0f);
  ASSERT_GT(l.count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(l.kind[i], 4 + i);
  ExpectInside(l);

  // Kinds are zone kinds or the colour byte.
  for (int style : {0, 2, 3, 4, 5, 6, 7, 0x40 | 2, 0x40 | 6}) {
    model_.dynStyle = style;
    for (float a : {0.0f, 12.0f}) {
      const TracePointList& k = Run(2, a);
      for (int i = 0; i < k.count; ++i) {
        EXPECT_GE(k.kind[i], 4) << style;
        EXPECT_LE(k.kind[i], 7) << style;
      }
      ExpectInside(k);
    }
  }
  EXPECT_EQ(Trace_ColourByte(), 4);  // back after style 3

  // A small list is filled to its capacity and no further.
  TracePointList saved = model_.undistB;
  model_.undistB.capacity = 7;
  model_.dynStyle = 0;
  Run(2, 0.0f);
  EXPECT_EQ(model_.undistB.count, 7);
  model_.undistB = saved;
}

TEST_F(TraceDynamic, SimpleBuilderSetsItsZoneDistances) {
  model_.dynStyle = 0x100;  // style 0 with bits 8-11 = 1
  for (float a : {0.0f, 8.0f, -8.0f}) {
    const TracePointList& l = Run(2, a);
    EXPECT_GT(l.count, 10);
    ExpectInside(l);
  }
  EXPECT_EQ(model_.rear.d0, 500);
  EXPECT_EQ(model_.rear.d1, 1000);
  EXPECT_EQ(model_.rear.d2, 2000);
}

TEST_F(TraceDynamic, BirdsEyeLinesStayInsideTheDisplay) {
  for (int camera : {1, 2}) {
    for (float a : {0.0f, 0.3f, 0.4f, 10.0f, -25.0f}) {
      model_.dynStyle = 0x20 | 2;
      EXPECT_GT(CalcDynamicMergerTracePoint(&model_, camera, a), 0) << a;
      const TracePointList& l = camera == 2 ? model_.mergerB : model_.mergerA;
      for (int i = 0; i < l.count; ++i) {
        EXPECT_GE(l.x[i], 5.0f);
        EXPECT_LT(l.x[i], model_.f3 - 6.0f);
        EXPECT_GE(l.y[i], 5.0f);
        EXPECT_LT(l.y[i], model_.f5 - 6.0f);
      }
      if (std::fabs(a) < 0.4f) {
        // Straight: every path point on one of the two side columns.
        std::set<int> cols;
        for (int i = 0; i < l.count; ++i)
          if (l.kind[i] == 4) cols.insert(static_cast<int>(std::lround(l.x[i])));
        EXPECT_LE(cols.size(), 2u + 21u * 8u);  // side columns plus the 20 px marks
      }
    }
  }
  EXPECT_EQ(TraceTurnRadius(&model_, 2, 0, 0.4f), 1.0f);
  EXPECT_GT(TraceTurnRadius(&model_, 2, 0, 0.5f), 1000.0f);
}

// The bird's-eye paths turn from the same bound as the camera views': below
// 0.4 degrees the two side lines are straight, each on its side's display
// column; from 0.4 on each path lies on its circle about the turning centre
// (at 0.4 degrees it bends by 0.7 px (rear) and 2 px (front) over the
// display). Style 0 draws the paths alone.
TEST_F(TraceDynamic, BirdsEyeStraightBelowTheBoundTurningFromIt) {
  const double pi = std::acos(-1.0), mpp = model_.mmPerPixel;
  const auto col = [&](double x) { return BirdsEyeColumn(x); };
  const auto row = [&](double y) { return BirdsEyeRow(y); };
  // Float centre (some 25,000 px out at 0.4 degrees), radii and roots.
  constexpr double kOnCirclePx = 0.02;
  model_.dynStyle = 0;
  for (int camera : {1, 2}) {
    const TraceEdgeSet& e = camera == 2 ? model_.rear : model_.front;
    const TracePointList& l = camera == 2 ? model_.mergerB : model_.mergerA;
    const double xL = e.xLeft - e.margin, xR = e.xRight + e.margin, h = (xR - xL) / 2.0;
    for (float a : {0.0f, 0.3f, -0.3f, 0.39f, -0.39f, 0.4f, -0.4f, 0.41f, 5.0f, -5.0f}) {
      SCOPED_TRACE(::testing::Message() << "camera " << camera << " angle " << a);
      CalcDynamicMergerTracePoint(&model_, camera, a);
      ASSERT_GT(l.count, 200);
      if (std::fabs(a) < 0.4f) {
        for (int i = 0; i < l.count; ++i)
          EXPECT_LT(std::min(std::fabs(l.x[i] - col(xL)), std::fabs(l.x[i] - col(xR))), 1e-3) << "point " << i;
        continue;
      }
      const double Rw = model_.limit2 / std::tan(a * pi / 180.0);
      const double cx = col(-Rw), cy = row(e.axleY), d = e.turnDist11;
      const double radius[2] = {std::hypot(h - Rw, d) / mpp, std::hypot(-Rw - h, d) / mpp};
      double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
      for (int i = 0; i < l.count; ++i) {
        const double r = std::hypot(l.x[i] - cx, l.y[i] - cy);
        const int side = std::fabs(r - radius[0]) < std::fabs(r - radius[1]) ? 0 : 1;
        EXPECT_NEAR(r, radius[side], kOnCirclePx) << "point " << i << " at " << l.x[i] << ", " << l.y[i];
        lo[side] = std::min(lo[side], static_cast<double>(l.x[i]));
        hi[side] = std::max(hi[side], static_cast<double>(l.x[i]));
      }
      for (int side = 0; side < 2; ++side) EXPECT_GT(hi[side] - lo[side], 0.5) << "side " << side << " bends";
    }
  }
}

// A bird's-eye straight line whose far end lies past the display is walked
// only over the display, its end held just past it: the line is drawn one
// point a row through the display's last row (f5 - 7; inside is
// 5 <= y < f5 - 6) for the rear lines (their far end 3000 mm behind the
// bumper already lies below the display) and from its first row (5) for
// the front lines, however far out the end lies.
TEST_F(TraceDynamic, BirdsEyeStraightLinesReachTheDisplaysEdge) {
  const auto row = [&](double y) { return BirdsEyeRow(y); };
  const int firstRow = 5, lastRow = model_.f5 - 7;
  model_.dynStyle = 0;
  for (int32_t farDist : {3000, 100000, 2000000000}) {
    for (int camera : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "camera " << camera << " far end " << farDist << " mm");
      TraceEdgeSet& e = camera == 2 ? model_.rear : model_.front;
      e.d2 = farDist;
      const double farRow = row(e.bumperY + e.dir * static_cast<double>(farDist)), startRow = row(e.startY);
      ASSERT_TRUE(camera == 2 ? farRow > lastRow + 2 : farRow < firstRow - 2) << "the far end lies past the display";
      ASSERT_TRUE(startRow > firstRow + 10 && startRow < lastRow - 10);
      CalcDynamicMergerTracePoint(&model_, camera, 0.0f);
      const TracePointList& l = camera == 2 ? model_.mergerB : model_.mergerA;
      std::map<float, std::vector<float>> rowsOfColumn;
      for (int i = 0; i < l.count; ++i) rowsOfColumn[l.x[i]].push_back(l.y[i]);
      ASSERT_EQ(rowsOfColumn.size(), 2u) << "the two side lines";
      for (auto& c : rowsOfColumn) {
        std::vector<float>& rows = c.second;
        std::sort(rows.begin(), rows.end());
        for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], rows[i - 1] + 1.0f) << "column " << c.first;
        // From the start row (its end itself excluded in the front lines) to
        // the display's edge.
        if (camera == 2) {
          EXPECT_NEAR(rows.front(), startRow, 1.0);
          EXPECT_EQ(rows.back(), static_cast<float>(lastRow)) << "column " << c.first;
        } else {
          EXPECT_EQ(rows.front(), static_cast<float>(firstRow)) << "column " << c.first;
          EXPECT_NEAR(rows.back(), startRow - 1.0, 1.0);
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(TraceDynamic, AngleWalkerMarksTheSecondPath) {
  // Bit 6: the second path is walked from behind the start and marks where
  // it passes the arc angles of the first path's marks.
  model_.dynStyle = 0x40 | 6;
  const TracePointList& with = Run(2, 10.0f);
  const int32_t n = with.count;
  ASSERT_GT(n, 20);
  // Style 6 draws kind 5 nowhere else: it is the walker's mark at d0.
  int marked = 0;
  for (int i = 0; i < n; ++i) marked += with.kind[i] == 5;
  EXPECT_EQ(marked, 1);
  for (int i = 0; i < n; ++i) {
    const int ix = static_cast<int>(std::floor(with.x[i] + 0.5f)), iy = static_cast<int>(std::floor(with.y[i] + 0.5f));
    EXPECT_TRUE(ix >= 0 && ix < lin_.w - 1 && iy >= 0 && iy < lin_.h - 1);
  }
  // Straight steering ignores the walker choice.
  model_.dynStyle = 0x40 | 6;
  const int32_t straightWith = Run(2, 0.0f).count;
  model_.dynStyle = 6;
  EXPECT_EQ(Run(2, 0.0f).count, straightWith);
}

}  // namespace

namespace {

TEST_F(TraceDynamic, NonFiniteAngleDrawsNothing) {
  const float nan = std::nanf("");
  EXPECT_EQ(Trace_DynamicLines(&model_, 2, lin_.View(), nan), 0);
  EXPECT_EQ(Trace_DynamicLines(&model_, 2, lin_.View(), INFINITY), 0);
  EXPECT_EQ(CalcDynamicMergerTracePoint(&model_, 1, nan), 0);
  float x[4], y[4];
  EXPECT_EQ(Direct_TraceLP(&model_, 2, nullptr, {4, x, y, nullptr}, nan, {0.0f, 2500.0f, 4000.0f}), 0);
}

// A level camera at the car's end looking out along it (focal length 500 px,
// 1 m above the ground, horizon on row 137 of a 600 x 400 view): ground
// kilometres out lies within a pixel of the horizon, inside the view.
struct LevelFarView {
  int32_t w = 600, h = 400;
  static int Map(const void* ctx, float x, float y, float* px, float* py) {
    const LevelFarView* v = static_cast<const LevelFarView*>(ctx);
    const float ahead = std::fabs(y);
    if (!(ahead > 1.0f)) return 0;
    *px = static_cast<float>(v->w) / 2.0f + 500.0f * x / ahead;
    *py = 137.0f + 500.0f * 1000.0f / ahead;
    return *px >= 0.0f && *px <= static_cast<float>(v->w - 1) && *py <= static_cast<float>(v->h - 1);
  }
  TraceView View() const {
    TraceView v;
    v.width = w;
    v.height = h;
    v.map = Map;
    v.mapRaw = Map;
    v.ctx = this;
    return v;
  }
};

// A line that starts 80 km out (its far end near the car, so it is walked
// toward the car, in layout mode 0 on a circle of some 80 km radius): past
// 2^26 mm float rows lie 8 mm apart, and the walks' first step of 3 mm does
// not move the row. Each walk ends at its first sample instead of drawing it
// again: one point a path. The angle walker's first sample, 1000 mm past the rear start, lies on
// its circle at 0.4 degrees (the circle reaches some 1150 mm past the start
// there); the front one starts 1500 mm past and finds no circle.
TEST_F(TraceDynamic, WalksEndWhereTheirFloatRowNoLongerMoves) {
  constexpr int32_t kFarStart = 80000000;  // mm from the car's centre
  static_assert(kFarStart > (1 << 26) && kFarStart < (1 << 27), "rows 8 mm apart");
  Undist4Camera_ReleaseModel(&model_);
  memset(&model_, 0, sizeof model_);
  gv().extraConfig.frontLineStart = 2300 - kFarStart;  // front start at -kFarStart
  gv().extraConfig.rearLineStart = 2300 - kFarStart;   // rear start at +kFarStart
  ASSERT_EQ(TraceModel_Create(&model_, reinterpret_cast<UndistOB*>(&owner_), 1280, 720, 1800, 4600, 500, 3000), 1);
  ASSERT_EQ(model_.rear.startY, kFarStart);
  ASSERT_EQ(model_.front.startY, -kFarStart);
  const LevelFarView view;
  struct Case {
    int camera;
    int32_t style;
    int points;
  };
  const Case cases[] = {
      {2, 0, 2},     // two circle walks from the start
      {1, 0, 2},
      {2, 0x40, 2},  // a circle walk and the angle walk
      {1, 0x40, 1},  // the angle walk finds no circle
  };
  for (const Case& c : cases) {
    for (float a : {0.4f, -0.4f}) {
      SCOPED_TRACE(::testing::Message() << "camera " << c.camera << " style 0x" << std::hex << c.style << std::dec
                                        << " angle " << a);
      model_.dynStyle = c.style;
      Trace_DynamicLines(&model_, c.camera, view.View(), a);
      const TracePointList& l = c.camera == 2 ? model_.undistB : model_.undistA;
      EXPECT_EQ(l.count, c.points);
      for (int i = 0; i < l.count; ++i) {
        EXPECT_NEAR(l.y[i], 137.0f, 0.01f) << "at the horizon";
        if (i > 0) {
          EXPECT_FALSE(l.x[i] == l.x[i - 1] && l.y[i] == l.y[i - 1]) << "point " << i << " repeated";
        }
      }
    }
  }
}

}  // namespace

namespace {

// The simple builder (style 0, bits 8-11 = 1) with and without the angle
// walker for the second path (bit 6), checked in the linear view, where a
// pixel goes back to the ground exactly.
constexpr int32_t kSimpleArcStyle = 0x100;
constexpr int32_t kSimpleArcAngleBit = 0x40;
// Mark distances of the simple builder from the bumper.
constexpr int32_t kSimpleArcMarkDist[6] = {500, 1000, 2000, 3000, 4000, 5000};
// The walk's step keeps consecutive view points within 1 px (10 mm of ground
// here, the view being linear); 5% for the slope change over one step.
constexpr double kSimpleArcStepMm = 10.5;
// Float rounding of the circle points and of the pixels (ground within
// about 1e-2 mm at a centre 20 m away).
constexpr double kSimpleArcRoundMm = 0.05;

struct SimpleArcGround {
  double x, y;
};

// The turning geometry of the steering model: centre on the rear axle row,
// the radius of each side through its side line at the longitudinal
// distance; the outer path is walked first.
struct SimpleArcTurn {
  double cx, cy, rOuter, rInner;
  int side;
};

class TraceSimpleArcAngles : public TraceDynamic {
 protected:
  const TraceEdgeSet& Set(int camera) const { return camera == 2 ? model_.rear : model_.front; }
  SimpleArcGround Ground(int camera, float px, float py) const {
    const double ay = 2000.0 + (static_cast<double>(lin_.h - 1) - py) * 10.0;
    return {(static_cast<double>(px) - lin_.w / 2.0) * 10.0, Set(camera).dir * ay};
  }
  SimpleArcTurn Turn(int camera, double a) const {
    const TraceEdgeSet& e = Set(camera);
    const double xL = e.xLeft - e.margin, xR = e.xRight + e.margin, h = (xR - xL) / 2.0;
    const double rw = model_.limit2 / std::tan(a * std::acos(-1.0) / 180.0);
    const double rLeft = std::hypot(h - rw, e.turnDist10), rRight = std::hypot(-rw - h, e.turnDist10);
    return {-rw, static_cast<double>(e.axleY), std::max(rLeft, rRight), std::min(rLeft, rRight), a > 0 ? 2 : 1};
  }
  // Point of the circle at radius r on the turn's side at row y.
  static SimpleArcGround OnCircle(const SimpleArcTurn& t, double r, double y) {
    const double q = std::sqrt(r * r - (y - t.cy) * (y - t.cy));
    return {t.side == 1 ? t.cx - q : t.cx + q, y};
  }
  // Starts of the mark pieces (kinds 5 and 6): each piece is one ground row
  // walked in steps of at most a pixel, so a run of one kind and one pixel
  // row without gaps; its first point is the mark.
  std::vector<std::pair<SimpleArcGround, uint8_t>> MarkStarts(int camera, const TracePointList& l) const {
    std::vector<std::pair<SimpleArcGround, uint8_t>> out;
    for (int i = 0; i < l.count; ++i) {
      if (l.kind[i] < 5) continue;
      if (i > 0 && l.kind[i - 1] == l.kind[i] && l.y[i - 1] == l.y[i] && std::fabs(l.x[i] - l.x[i - 1]) < 2.0f)
        continue;
      out.push_back({Ground(camera, l.x[i], l.y[i]), l.kind[i]});
    }
    return out;
  }
  // Inside the view with a margin of 2 px and past the lines' start.
  bool Visible(int camera, const SimpleArcGround& p) const {
    const double px = lin_.w / 2.0 + p.x / 10.0, py = (lin_.h - 1) - (std::fabs(p.y) - 2000.0) / 10.0;
    return px > 2 && px < lin_.w - 3 && py > 2 && py < lin_.h - 3 && std::fabs(p.y) > std::fabs(Set(camera).startY);
  }
  std::vector<float> Copy(const TracePointList& l) const {
    std::vector<float> v;
    for (int i = 0; i < l.count; ++i) v.insert(v.end(), {l.x[i], l.y[i], static_cast<float>(l.kind[i])});
    return v;
  }
  // The cross bar: kind-4 points between the two circles (the paths lie on
  // them, the bar runs across from one to the other).
  std::vector<SimpleArcGround> Bar(int camera, const TracePointList& l, const SimpleArcTurn& t,
                                   double onCircle) const {
    std::vector<SimpleArcGround> v;
    for (int i = 0; i < l.count; ++i) {
      if (l.kind[i] != 4) continue;
      const SimpleArcGround g = Ground(camera, l.x[i], l.y[i]);
      const double d = std::hypot(g.x - t.cx, g.y - t.cy);
      if (d > t.rInner + onCircle && d < t.rOuter - onCircle) v.push_back(g);
    }
    return v;
  }
};

// With bit 6 the second path is walked by the angle walker, and marked where
// it reaches each mark distance, as without the bit: the cross bar lies
// level on the 500-mm row and each mark piece starts on its row.
TEST_F(TraceSimpleArcAngles, SecondPathMarksOnTheMarkRows) {
  struct Case {
    int camera;
    float a;
  };
  const Case cases[] = {{2, 10.0f}, {2, -10.0f}, {2, 20.0f}, {2, -20.0f}, {2, 0.4f},
                        {1, 10.0f}, {1, -10.0f}, {1, 20.0f}, {1, -0.4f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "camera " << c.camera << " angle " << c.a);
    model_.dynStyle = kSimpleArcStyle | kSimpleArcAngleBit;
    const TracePointList& l = Run(c.camera, c.a);
    const TraceEdgeSet& e = Set(c.camera);
    const SimpleArcTurn t = Turn(c.camera, c.a);
    // The float centre and radii are a few ulps of the centre distance off.
    const double onCircle = kSimpleArcRoundMm + 16.0 * std::fabs(t.cx) * FLT_EPSILON;
    const int count = e.dir > 0 ? 6 : 4;
    // The cross bar lies level on the 500-mm row, from one path to the other.
    const double row0 = e.bumperY + e.dir * kSimpleArcMarkDist[0];
    const SimpleArcGround barA = OnCircle(t, t.rOuter, row0), barB = OnCircle(t, t.rInner, row0);
    ASSERT_TRUE(Visible(c.camera, barA) && Visible(c.camera, barB));
    const std::vector<SimpleArcGround> bar = Bar(c.camera, l, t, onCircle);
    ASSERT_GE(bar.size(), static_cast<size_t>(std::fabs(barA.x - barB.x) / 10.0) - 2);
    double barLo = 1e9, barHi = -1e9;
    for (const SimpleArcGround& g : bar) {
      EXPECT_NEAR(g.y, row0, kSimpleArcRoundMm) << "bar point at x " << g.x;
      barLo = std::min(barLo, g.x);
      barHi = std::max(barHi, g.x);
    }
    EXPECT_LT(barLo - std::min(barA.x, barB.x), kSimpleArcStepMm);
    EXPECT_LT(std::max(barA.x, barB.x) - barHi, kSimpleArcStepMm);
    // Every mark piece runs along a mark row; where both paths reach a row
    // (and for the last row) each path's piece starts on its circle there.
    const auto starts = MarkStarts(c.camera, l);
    for (const auto& s : starts) {
      bool onRow = false;
      for (int i = 1; i < count; ++i)
        onRow |= std::fabs(s.first.y - (e.bumperY + e.dir * kSimpleArcMarkDist[i])) < onCircle;
      EXPECT_TRUE(onRow) << "piece start off the mark rows at (" << s.first.x << ", " << s.first.y << ")";
    }
    int checked = 0;
    for (int i = 1; i < count; ++i) {
      const double row = e.bumperY + e.dir * kSimpleArcMarkDist[i];
      ASSERT_LT(std::fabs(row - t.cy), t.rInner);
      const uint8_t kind = i == 1 ? 5 : 6;
      for (double r : {t.rOuter, t.rInner}) {
        const SimpleArcGround mark = OnCircle(t, r, row);
        if (!Visible(c.camera, mark)) continue;
        bool found = false;
        for (const auto& s : starts) {
          found |= s.second == kind && std::fabs(s.first.x - mark.x) < onCircle &&
                   std::fabs(s.first.y - mark.y) < onCircle;
        }
        EXPECT_TRUE(found) << "mark " << i << " on the circle of radius " << r;
        ++checked;
      }
    }
    EXPECT_GE(checked, 4);
    // The second path itself: drawn from the lines' start, and when its far
    // end is in the view, 100 mm past the last mark row.
    double nearAbs = 1e9, farAbs = 0;
    int drawn = 0;
    for (int i = 0; i < l.count; ++i) {
      const SimpleArcGround g = Ground(c.camera, l.x[i], l.y[i]);
      if (l.kind[i] != 4 || std::fabs(std::hypot(g.x - t.cx, g.y - t.cy) - t.rInner) > onCircle) continue;
      nearAbs = std::min(nearAbs, std::fabs(g.y));
      farAbs = std::max(farAbs, std::fabs(g.y));
      ++drawn;
    }
    EXPECT_GT(drawn, 200);
    EXPECT_GT(nearAbs, std::fabs(e.startY));
    EXPECT_LT(nearAbs, std::fabs(e.startY) + kSimpleArcStepMm);
    const double pastFar = e.bumperY + e.dir * (kSimpleArcMarkDist[count - 1] + 100);
    if (Visible(c.camera, OnCircle(t, t.rInner, pastFar))) {
      EXPECT_LE(farAbs, std::fabs(pastFar) + onCircle);
      EXPECT_GT(farAbs, std::fabs(pastFar) - kSimpleArcStepMm);
    }
  }
}

// Bit 6 selects the walk of the second path only: the first path and every
// mark (the cross bar, each piece point for point) are those of the builder
// without the bit.
TEST_F(TraceSimpleArcAngles, AngleWalkerKeepsThePathsMarks) {
  for (int camera : {2, 1}) {
    for (float a : {12.0f, -12.0f, 30.0f, -30.0f}) {
      SCOPED_TRACE(::testing::Message() << "camera " << camera << " angle " << a);
      const SimpleArcTurn t = Turn(camera, a);
      const double onCircle = kSimpleArcRoundMm + 16.0 * std::fabs(t.cx) * FLT_EPSILON;
      auto onOuter = [&](const TracePointList& l, int i) {
        const SimpleArcGround g = Ground(camera, l.x[i], l.y[i]);
        return std::fabs(std::hypot(g.x - t.cx, g.y - t.cy) - t.rOuter) < onCircle;
      };
      // The first (outer) path's points: the run of points on its circle.
      auto outerPath = [&](const TracePointList& l) {
        std::vector<float> v;
        int i = 0;
        while (i < l.count && !onOuter(l, i)) ++i;
        for (; i < l.count && onOuter(l, i) && l.kind[i] == 4; ++i) v.insert(v.end(), {l.x[i], l.y[i]});
        return v;
      };
      // The mark pieces (kinds 5 and 6) in list order, and the bar.
      auto marks = [&](const TracePointList& l) {
        std::vector<float> v;
        for (int i = 0; i < l.count; ++i)
          if (l.kind[i] >= 5) v.insert(v.end(), {l.x[i], l.y[i], static_cast<float>(l.kind[i])});
        for (const SimpleArcGround& g : Bar(camera, l, t, onCircle))
          v.insert(v.end(), {static_cast<float>(g.x), static_cast<float>(g.y)});
        return v;
      };
      model_.dynStyle = kSimpleArcStyle;
      const TracePointList& off = Run(camera, a);
      const std::vector<float> pathOff = outerPath(off), marksOff = marks(off);
      model_.dynStyle = kSimpleArcStyle | kSimpleArcAngleBit;
      const TracePointList& on = Run(camera, a);
      ASSERT_GT(pathOff.size(), 200u);
      ASSERT_GT(marksOff.size(), 60u);
      EXPECT_EQ(outerPath(on), pathOff);
      EXPECT_EQ(marks(on), marksOff);
    }
  }
}

TEST_F(TraceSimpleArcAngles, StraightSteeringIgnoresTheAngleWalker) {
  for (int camera : {2, 1}) {
    for (float a : {0.0f, 0.3f, -0.39f}) {
      model_.dynStyle = kSimpleArcStyle;
      const std::vector<float> off = Copy(Run(camera, a));
      model_.dynStyle = kSimpleArcStyle | kSimpleArcAngleBit;
      const std::vector<float> on = Copy(Run(camera, a));
      ASSERT_GT(off.size(), 300u);
      EXPECT_EQ(on, off) << "camera " << camera << " angle " << a;
    }
  }
}

}  // namespace

namespace {

// The full builder's angle walker (bit 6) in a view narrowed so that the
// second path's mark at d1 lies a few pixels past the view's side edge while
// its mark line, drawn inward, reaches into the view. Style 4 draws each
// side's marks without offsets, the d1 marks with kind 5.
constexpr int32_t kFullArcAngleStyle = 0x40 | 4;

class TraceFullArcAngles : public TraceSimpleArcAngles {
 protected:
  // The first (outer) path's d1 mark: the first kind-5 point on its circle,
  // where its mark line starts.
  bool OuterMark(int camera, const SimpleArcTurn& t, double onCircle, SimpleArcGround* mark) const {
    const TracePointList& l = camera == 2 ? model_.undistB : model_.undistA;
    for (int i = 0; i < l.count; ++i) {
      if (l.kind[i] != 5) continue;
      const SimpleArcGround g = Ground(camera, l.x[i], l.y[i]);
      if (std::fabs(std::hypot(g.x - t.cx, g.y - t.cy) - t.rOuter) < onCircle) {
        *mark = g;
        return true;
      }
    }
    return false;
  }
  // The inner circle's point at the arc angle of the outer mark, on the far
  // side of the centre row (where the marks lie).
  static SimpleArcGround InnerAtAngleOf(const SimpleArcTurn& t, int dir, const SimpleArcGround& outer) {
    const double angle = std::atan2(std::fabs(outer.y - t.cy), std::fabs(outer.x - t.cx));
    return OnCircle(t, t.rInner, t.cy + dir * t.rInner * std::sin(angle));
  }
};

TEST_F(TraceFullArcAngles, ASecondPathMarkPastTheViewEdgeStillDrawsItsMarkLine) {
  struct Case {
    int camera;
    float a;
  };
  const Case cases[] = {{2, 20.0f}, {2, -20.0f}, {1, 20.0f}, {1, -20.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "camera " << c.camera << " angle " << c.a);
    const TraceEdgeSet& e = Set(c.camera);
    const SimpleArcTurn t = Turn(c.camera, c.a);
    const double onCircle = kSimpleArcRoundMm + 16.0 * std::fabs(t.cx) * FLT_EPSILON;
    const double inward = 0.12 * ((e.xRight + e.margin) - (e.xLeft - e.margin));
    model_.dynStyle = kFullArcAngleStyle;
    lin_.w = 600;
    Run(c.camera, c.a);
    SimpleArcGround outer{};
    ASSERT_TRUE(OuterMark(c.camera, t, onCircle, &outer));
    // Narrow the view (it stays centred) so that the inner mark lies about
    // 5 px past its side edge.
    const SimpleArcGround guess = InnerAtAngleOf(t, e.dir, outer);
    lin_.w = 2 * static_cast<int32_t>(std::floor(std::fabs(guess.x) / 10.0)) - 10;
    ASSERT_GT(lin_.w, 2 * inward / 10.0);
    Run(c.camera, c.a);
    ASSERT_TRUE(OuterMark(c.camera, t, onCircle, &outer)) << "the first path's mark is in the view";
    const SimpleArcGround inner = InnerAtAngleOf(t, e.dir, outer);
    // Where the view's pixels stop rounding inside: x >= -0.5 and x < w - 1.5.
    const double edgeX = ((inner.x < 0 ? -0.5 : lin_.w - 1.5) - lin_.w / 2.0) * 10.0;
    ASSERT_GT(std::fabs(inner.x), std::fabs(edgeX) + 20.0) << "the mark lies outside the view";
    // The mark line runs from the mark toward the car centre line.
    const double endX = inner.x + (inner.x > 0 ? -inward : inward);
    const TracePointList& l = c.camera == 2 ? model_.undistB : model_.undistA;
    std::vector<SimpleArcGround> line;
    for (int i = 0; i < l.count; ++i) {
      if (l.kind[i] != 5) continue;
      const SimpleArcGround g = Ground(c.camera, l.x[i], l.y[i]);
      if (std::fabs(g.y - inner.y) < 3.0 * kSimpleArcStepMm &&
          std::fabs(g.x - (inner.x + endX) / 2.0) < inward / 2.0 + kSimpleArcStepMm)
        line.push_back(g);
    }
    ASSERT_GE(line.size(), static_cast<size_t>(std::fabs(endX - edgeX) / 10.0) - 2);
    // One ground row: the walk's first point at or past the outer mark's
    // angle, so at most a step further from the car.
    for (const SimpleArcGround& g : line) {
      EXPECT_EQ(g.y, line[0].y);
      EXPECT_GT((g.y - inner.y) * e.dir, -onCircle);
      EXPECT_LT((g.y - inner.y) * e.dir, kSimpleArcStepMm + onCircle);
    }
    // From the view's edge (the first pixel that rounds inside) to the inner
    // end of the line through the walked mark.
    const SimpleArcGround mark = OnCircle(t, t.rInner, line[0].y);
    const double markEndX = mark.x + (mark.x > 0 ? -inward : inward);
    double nearEdge = 1e9, nearEnd = 1e9;
    for (const SimpleArcGround& g : line) {
      nearEdge = std::min(nearEdge, std::fabs(g.x - edgeX));
      nearEnd = std::min(nearEnd, std::fabs(g.x - markEndX));
    }
    EXPECT_LT(nearEdge, kSimpleArcStepMm + onCircle);
    EXPECT_LT(nearEnd, kSimpleArcStepMm + onCircle);
  }
}

}  // namespace

namespace {

// Mark lines in the linear view: runs of at least kMarkRunMin consecutive
// points of one kind on one ground row (one float pixel row); a path has no
// two points on one row. A line drawn without offsets starts at its mark.
constexpr int kMarkRunMin = 10;

struct MarkRun {
  SimpleArcGround start;
  uint8_t kind;
  int n;
};

class TraceAngleWalk : public TraceFullArcAngles {
 protected:
  std::vector<MarkRun> Runs(int camera, const TracePointList& l) const {
    std::vector<MarkRun> out;
    int i = 0;
    while (i < l.count) {
      int j = i + 1;
      while (j < l.count && l.kind[j] == l.kind[i] && l.y[j] == l.y[i]) ++j;
      if (j - i >= kMarkRunMin) out.push_back({Ground(camera, l.x[i], l.y[i]), l.kind[i], j - i});
      i = j;
    }
    return out;
  }
  // Runs of one kind starting on the circle of radius r.
  std::vector<MarkRun> RunsOn(const std::vector<MarkRun>& runs, uint8_t kind, const SimpleArcTurn& t, double r,
                              double onCircle) const {
    std::vector<MarkRun> out;
    for (const MarkRun& m : runs)
      if (m.kind == kind && std::fabs(std::hypot(m.start.x - t.cx, m.start.y - t.cy) - r) < onCircle) out.push_back(m);
    return out;
  }
  // The second (inner) path's points: the longest run of consecutive list
  // entries on its circle.
  std::vector<SimpleArcGround> InnerPath(int camera, const TracePointList& l, const SimpleArcTurn& t,
                                         double onCircle, std::vector<int>* index = nullptr) const {
    std::vector<SimpleArcGround> best, cur;
    std::vector<int> bestIdx, curIdx;
    for (int i = 0; i <= l.count; ++i) {
      bool on = false;
      SimpleArcGround g{0, 0};
      if (i < l.count) {
        g = Ground(camera, l.x[i], l.y[i]);
        on = std::fabs(std::hypot(g.x - t.cx, g.y - t.cy) - t.rInner) < onCircle;
      }
      if (on) {
        cur.push_back(g);
        curIdx.push_back(i);
        continue;
      }
      if (cur.size() > best.size()) {
        best = cur;
        bestIdx = curIdx;
      }
      cur.clear();
      curIdx.clear();
    }
    if (index != nullptr) *index = bestIdx;
    return best;
  }
  void MoveStart(int32_t startAbs) {
    model_.rear.startY = startAbs;
    model_.front.startY = -startAbs;
  }
};

// At full lock the rear walk starts on the car's side of the turning
// centre's row, where the unsigned arc angle first falls through the first
// path's d0 and near-mark angles (inside the car's footprint). The second
// path's marks are where the angle grows past them: both d0 lines are drawn,
// and style 3's near-mark lines (no offsets beyond 38 degrees).
TEST_F(TraceAngleWalk, RearMarksAtFullLockOnBothPaths) {
  for (float a : {45.0f, -45.0f, 40.0f, -40.0f}) {
    for (int32_t style : {0x40 | 2, 0x40 | 3, 0x40 | 4}) {
      SCOPED_TRACE(::testing::Message() << "angle " << a << " style 0x" << std::hex << style);
      model_.dynStyle = style;
      const TracePointList& l = Run(2, a);
      const TraceEdgeSet& e = Set(2);
      const SimpleArcTurn t = Turn(2, a);
      const double onCircle = kSimpleArcRoundMm + 16.0 * std::fabs(t.cx) * FLT_EPSILON;
      const std::vector<MarkRun> runs = Runs(2, l);
      // d0 lines (kind 4) and, for style 3, the near-mark lines (the colour
      // byte, 7 while style 3 runs).
      std::vector<uint8_t> kinds = {4};
      if ((style & 7) == 3) kinds.push_back(7);
      for (uint8_t kind : kinds) {
        const std::vector<MarkRun> outer = RunsOn(runs, kind, t, t.rOuter, onCircle);
        const std::vector<MarkRun> inner = RunsOn(runs, kind, t, t.rInner, onCircle);
        ASSERT_EQ(outer.size(), 1u) << "kind " << int(kind);
        ASSERT_EQ(inner.size(), 1u) << "kind " << int(kind) << ": the inner path's mark line";
        // At or just past the angle of the outer path's mark, along the walk.
        const SimpleArcGround expected = InnerAtAngleOf(t, e.dir, outer[0].start);
        EXPECT_GT((inner[0].start.y - expected.y) * e.dir, -onCircle);
        EXPECT_LT((inner[0].start.y - expected.y) * e.dir, kSimpleArcStepMm + onCircle);
        EXPECT_GT(std::fabs(inner[0].start.y), std::fabs(e.startY));
      }
    }
  }
}

// A view whose raw mapping records every sample (the angle walks map
// through it alone) and sends a band of |y| to a negative row, so the step
// restarts there.
struct WalkLogView {
  LinearView lin;
  float restartFrom = 0.0f, restartTo = 0.0f;
  std::vector<float> ys;
  static int MapRaw(const void* ctx, float x, float y, float* px, float* py) {
    WalkLogView* v = const_cast<WalkLogView*>(static_cast<const WalkLogView*>(ctx));
    v->ys.push_back(y);
    LinearView::Compute(&v->lin, x, y, px, py);
    if (std::fabs(y) >= v->restartFrom && std::fabs(y) < v->restartTo) *py = -5.0f;
    return 0;
  }
  static int Map(const void* ctx, float x, float y, float* px, float* py) {
    return LinearView::Map(&static_cast<const WalkLogView*>(ctx)->lin, x, y, px, py);
  }
  TraceView View() const {
    TraceView v;
    v.width = lin.w;
    v.height = lin.h;
    v.map = Map;
    v.mapRaw = MapRaw;
    v.ctx = this;
    return v;
  }
};

// The angle walks start 1000 mm (rear) or 1500 mm (front) behind startY with
// a 3-mm step; a sample mapped to a negative coordinate sets the step to
// 5 mm, and the first pixel after it to 1 mm.
TEST_F(TraceAngleWalk, WalkStepsFromThreeMillimetresAndRestarts) {
  for (int32_t style : {0x40 | 6, kSimpleArcStyle | kSimpleArcAngleBit}) {
    for (int camera : {2, 1}) {
      SCOPED_TRACE(::testing::Message() << "camera " << camera << " style 0x" << std::hex << style);
      const TraceEdgeSet& e = Set(camera);
      const float sign = static_cast<float>(e.dir);
      const float startY = static_cast<float>(e.startY);
      const float from = startY - sign * (camera == 2 ? 1000.0f : 1500.0f);
      constexpr float kTol = 1e-3f;  // float rounding of y near 5 m
      model_.dynStyle = style;
      WalkLogView plain;
      Trace_DynamicLines(&model_, camera, plain.View(), 10.0f);
      ASSERT_GT(plain.ys.size(), 100u);
      EXPECT_EQ(plain.ys[0], from);
      EXPECT_NEAR((plain.ys[1] - plain.ys[0]) * sign, 3.0f, kTol) << "the first step";
      // A band 400 to 600 mm behind startY restarts the step.
      WalkLogView banded;
      banded.restartFrom = std::fabs(startY) - 600.0f;
      banded.restartTo = std::fabs(startY) - 400.0f;
      Trace_DynamicLines(&model_, camera, banded.View(), 10.0f);
      const std::vector<float>& ys = banded.ys;
      size_t k = 0;
      while (k < ys.size() && std::fabs(ys[k]) < banded.restartFrom) ++k;
      ASSERT_LT(k + 3, ys.size());
      int inBand = 0;
      for (; k + 1 < ys.size() && std::fabs(ys[k]) < banded.restartTo; ++k, ++inBand)
        EXPECT_NEAR((ys[k + 1] - ys[k]) * sign, 5.0f, kTol) << "in the band at " << ys[k];
      EXPECT_GT(inBand, 30);
      ASSERT_LT(k + 2, ys.size());
      EXPECT_NEAR((ys[k + 1] - ys[k]) * sign, 1.0f, kTol) << "after the first pixel past the band";
      EXPECT_GT((ys[k + 2] - ys[k + 1]) * sign, 1.0f - kTol) << "the step adapts from there";
    }
  }
}

// With startY behind the view's bottom row (|y| = 2000 mm) the second path
// enters the view past startY. The walk maps without the view test, so its
// step has settled (about a pixel) when the path enters: the first points in
// the view are spaced like the rest, not 1 mm (0.1 px) apart as after a
// restart.
TEST_F(TraceAngleWalk, StepHasSettledWhereThePathEntersTheView) {
  for (int32_t style : {0x40 | 6, kSimpleArcStyle | kSimpleArcAngleBit}) {
    for (int camera : {2, 1}) {
      for (float a : {10.0f, -10.0f, 25.0f, -25.0f}) {
        SCOPED_TRACE(::testing::Message() << "camera " << camera << " angle " << a << " style 0x" << std::hex
                                          << style);
        MoveStart(1700);
        model_.dynStyle = style;
        const TracePointList& l = Run(camera, a);
        const SimpleArcTurn t = Turn(camera, a);
        const double onCircle = kSimpleArcRoundMm + 16.0 * std::fabs(t.cx) * FLT_EPSILON;
        std::vector<int> idx;
        const std::vector<SimpleArcGround> path = InnerPath(camera, l, t, onCircle, &idx);
        ASSERT_GT(path.size(), 100u);
        EXPECT_GT(l.y[idx[0]], lin_.h - 3.0f) << "enters through the bottom row";
        for (int k = 1; k <= 10; ++k) {
          const float d = std::hypot(l.x[idx[k]] - l.x[idx[k - 1]], l.y[idx[k]] - l.y[idx[k - 1]]);
          EXPECT_GT(d, 0.6f) << "entry point " << k;
          EXPECT_LT(d, 1.2f) << "entry point " << k;
        }
      }
    }
  }
}

// Every point the angle walkers give lies inside the view, also where the
// raw mapping runs past the bottom and side edges: startY behind the bottom
// row, a narrowed view, both steering signs up to full lock.
TEST_F(TraceAngleWalk, OutputsStayInsideTheView) {
  std::vector<int32_t> styles = {kSimpleArcStyle | kSimpleArcAngleBit};
  for (int32_t s = 0; s < 8; ++s) styles.push_back(0x40 | s);
  for (int32_t width : {600, 300}) {
    for (int32_t start : {0, 1700}) {
      for (int32_t style : styles) {
        for (int camera : {2, 1}) {
          for (float a : {0.4f, -0.4f, 10.0f, -10.0f, 25.0f, -25.0f, 45.0f, -45.0f}) {
            lin_.w = width;
            if (start != 0) MoveStart(start);
            model_.dynStyle = style;
            const TracePointList& l = Run(camera, a);
            int outside = 0;
            for (int i = 0; i < l.count; ++i) {
              const int ix = static_cast<int>(std::floor(l.x[i] + 0.5f));
              const int iy = static_cast<int>(std::floor(l.y[i] + 0.5f));
              outside += ix < 0 || ix >= lin_.w - 1 || iy < 0 || iy >= lin_.h - 1;
            }
            EXPECT_GT(l.count, 50);
            EXPECT_EQ(outside, 0) << "width " << width << " start " << start << " style 0x" << std::hex << style
                                  << std::dec << " camera " << camera << " angle " << a;
          }
        }
      }
    }
  }
}

// The second path runs from startY (the first point within a step past it)
// to 100 mm past its far end, and the full builder's far mark is the first
// walked point at or past the far end. startY is moved out so that points
// up to 500 mm before it lie in the view.
TEST_F(TraceAngleWalk, SecondPathFromStartYToPastTheFarEnd) {
  int pastChecked = 0, farChecked = 0;
  for (int32_t style : {0x40 | 4, kSimpleArcStyle | kSimpleArcAngleBit}) {
    for (int camera : {2, 1}) {
      for (float a : {10.0f, -10.0f, 25.0f, -25.0f}) {
        SCOPED_TRACE(::testing::Message() << "camera " << camera << " angle " << a << " style 0x" << std::hex
                                          << style);
        MoveStart(2500);
        model_.dynStyle = style;
        const TracePointList& l = Run(camera, a);
        const TraceEdgeSet& e = Set(camera);
        const SimpleArcTurn t = Turn(camera, a);
        const double onCircle = kSimpleArcRoundMm + 16.0 * std::fabs(t.cx) * FLT_EPSILON;
        const std::vector<SimpleArcGround> path = InnerPath(camera, l, t, onCircle);
        ASSERT_GT(path.size(), 100u);
        double nearAbs = 1e9, farAbs = 0;
        for (const SimpleArcGround& g : path) {
          nearAbs = std::min(nearAbs, std::fabs(g.y));
          farAbs = std::max(farAbs, std::fabs(g.y));
        }
        EXPECT_GT(nearAbs, 2500.0);
        EXPECT_LT(nearAbs, 2500.0 + kSimpleArcStepMm);
        const bool simple = (style & kSimpleArcStyle) != 0;
        const int32_t farDist = simple ? kSimpleArcMarkDist[camera == 2 ? 5 : 3] : e.d2;
        const double yEnd = e.bumperY + e.dir * farDist, yPast = yEnd + e.dir * 100.0;
        // (On a small front circle the path turns back before the far end.)
        if (std::fabs(yPast - t.cy) < t.rInner && Visible(camera, OnCircle(t, t.rInner, yPast))) {
          EXPECT_LE(farAbs, std::fabs(yPast) + onCircle);
          EXPECT_GT(farAbs, std::fabs(yPast) - kSimpleArcStepMm);
          ++pastChecked;
        }
        if (simple || std::fabs(yEnd - t.cy) >= t.rInner) continue;
        // Style 4 draws the far marks (kind 6) without offsets.
        const std::vector<MarkRun> far = RunsOn(Runs(camera, l), 6, t, t.rInner, onCircle);
        ASSERT_EQ(far.size(), 1u);
        EXPECT_GT((far[0].start.y - yEnd) * e.dir, -onCircle);
        EXPECT_LT((far[0].start.y - yEnd) * e.dir, kSimpleArcStepMm + onCircle);
        ++farChecked;
      }
    }
  }
  EXPECT_GE(pastChecked, 8);
  EXPECT_GE(farChecked, 6);
}

// The second path's walker (bit 6) gives the point where it passes each of
// the first path's marks the kind of that mark's zone: the near mark 4, d0
// 5, d1 6, the far end 6. Style 3 draws the paths in the colour byte (7
// while it runs), so along the second path exactly these points differ, in
// the walk's order near mark, d0, d1, far end (those past startY); each lies
// at or within a step past the second circle's point at the angle of the
// first path's mark (which lies within a step past its own place: the arc
// length from startY to the zone's row, or the far end). The first path,
// walked before it, is in the colour byte throughout.
TEST_F(TraceAngleWalk, SecondPathPassKindsFollowTheirZones) {
  model_.dynStyle = 0x40 | 3;
  const double pi = std::acos(-1.0);
  int checked[4] = {0, 0, 0, 0};
  for (int camera : {2, 1}) {
    for (float a : {10.0f, -10.0f, 20.0f, -20.0f}) {
      SCOPED_TRACE(::testing::Message() << "camera " << camera << " angle " << a);
      const TracePointList& l = Run(camera, a);
      const TraceEdgeSet& e = Set(camera);
      const SimpleArcTurn t = Turn(camera, a);
      const double onCircle = kSimpleArcRoundMm + 16.0 * std::fabs(t.cx) * FLT_EPSILON;
      std::vector<int> index;
      const std::vector<SimpleArcGround> path = InnerPath(camera, l, t, onCircle, &index);
      ASSERT_GT(path.size(), 100u);
      int outerPoints = 0;
      for (int i = 0; i < l.count; ++i) {
        const SimpleArcGround g = Ground(camera, l.x[i], l.y[i]);
        if (std::fabs(std::hypot(g.x - t.cx, g.y - t.cy) - t.rOuter) >= onCircle) continue;
        EXPECT_EQ(l.kind[i], 7) << "first path at (" << g.x << ", " << g.y << ")";
        ++outerPoints;
      }
      EXPECT_GT(outerPoints, 100);
      // The first (outer) path's marks in the walk's order.
      const double y0 = e.startY;
      const double phi0 = std::asin((y0 - t.cy) * e.dir / t.rOuter);
      std::vector<SimpleArcGround> outer;
      for (int32_t dist : {model_.nearMark, e.d0, e.d1}) {
        const double phi = phi0 + std::fabs(e.bumperY + e.dir * static_cast<double>(dist) - y0) / t.rOuter;
        ASSERT_LT(phi, pi / 2);
        outer.push_back(OnCircle(t, t.rOuter, t.cy + e.dir * t.rOuter * std::sin(phi)));
      }
      outer.push_back(OnCircle(t, t.rOuter, e.bumperY + e.dir * static_cast<double>(e.d2)));
      const uint8_t kinds[4] = {4, 5, 6, 6};  // near mark, d0, d1, far end
      std::vector<std::pair<SimpleArcGround, uint8_t>> passes;
      for (size_t i = 0; i < path.size(); ++i)
        if (l.kind[index[i]] != 7) passes.push_back({path[i], l.kind[index[i]]});
      // The marks whose pass points lie past startY (appended); on the front
      // circles, whose centre row is the rear axle's, the near mark's angle
      // meets the second circle behind startY.
      const double within = 2.0 * kSimpleArcStepMm + onCircle;
      std::vector<int> drawn;
      for (int k = 0; k < 4; ++k) {
        const double past = std::fabs(InnerAtAngleOf(t, e.dir, outer[k]).y) - std::fabs(y0);
        ASSERT_TRUE(past > onCircle || past < -within) << "mark " << k << " at startY";
        if (past > 0) drawn.push_back(k);
      }
      ASSERT_EQ(passes.size(), drawn.size());
      for (size_t i = 0; i < drawn.size(); ++i) {
        const int k = drawn[i];
        SCOPED_TRACE(::testing::Message() << "mark " << k);
        EXPECT_EQ(passes[i].second, kinds[k]);
        const SimpleArcGround expected = InnerAtAngleOf(t, e.dir, outer[k]);
        const double along = (passes[i].first.y - expected.y) * e.dir;
        EXPECT_GT(along, -onCircle);
        EXPECT_LT(along, (k < 3 ? 2.0 : 1.0) * kSimpleArcStepMm + onCircle);
        ++checked[k];
      }
    }
  }
  for (int k = 0; k < 4; ++k) EXPECT_GE(checked[k], 4) << "mark " << k;
}

}  // namespace
