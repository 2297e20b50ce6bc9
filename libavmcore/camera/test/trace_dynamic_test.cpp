#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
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
  // Angle from the centre row, growing away from the car.
  static double AngleOf(const SimpleArcTurn& t, int dir, const SimpleArcGround& p) {
    return std::atan2((p.y - t.cy) * dir, std::fabs(p.x - t.cx));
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
};

TEST_F(TraceSimpleArcAngles, SecondPathMarksOnTheRadiusOfTheFirstPathMarks) {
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
    const auto starts = MarkStarts(c.camera, l);
    const int count = e.dir > 0 ? 6 : 4;
    int checked = 0;
    for (int i = 1; i < count; ++i) {
      const double row = e.bumperY + e.dir * kSimpleArcMarkDist[i];
      ASSERT_LT(std::fabs(row - t.cy), t.rOuter);
      const SimpleArcGround outer = OnCircle(t, t.rOuter, row);
      const SimpleArcGround inner = OnCircle(t, t.rInner, t.cy + (row - t.cy) * t.rInner / t.rOuter);
      if (!Visible(c.camera, outer) || !Visible(c.camera, inner)) continue;
      const uint8_t kind = i == 1 ? 5 : 6;
      bool outerFound = false, innerFound = false;
      for (const auto& s : starts) {
        if (s.second != kind) continue;
        const double d = std::hypot(s.first.x - t.cx, s.first.y - t.cy);
        if (std::fabs(s.first.x - outer.x) < onCircle && std::fabs(s.first.y - outer.y) < onCircle) outerFound = true;
        if (std::fabs(d - t.rInner) > onCircle) continue;
        // Along the walk: at or just past the radius through the outer mark.
        const double arc = t.rInner * (AngleOf(t, e.dir, s.first) - AngleOf(t, e.dir, inner));
        if (arc > -onCircle && arc < kSimpleArcStepMm + onCircle) innerFound = true;
      }
      EXPECT_TRUE(outerFound) << "outer mark " << i;
      EXPECT_TRUE(innerFound) << "inner mark " << i;
      ++checked;
    }
    EXPECT_GE(checked, 2);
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

TEST_F(TraceSimpleArcAngles, AngleWalkerMovesOnlyTheSecondPathsMarks) {
  for (int camera : {2, 1}) {
    for (float a : {12.0f, -12.0f}) {
      SCOPED_TRACE(::testing::Message() << "camera " << camera << " angle " << a);
      const TraceEdgeSet& e = Set(camera);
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
      // Mark starts on one circle (a piece whose mark lies outside the view
      // starts elsewhere and is left out).
      auto startsOn = [&](const TracePointList& l, double r) {
        std::vector<std::pair<SimpleArcGround, uint8_t>> v;
        for (const auto& s : MarkStarts(camera, l))
          if (std::fabs(std::hypot(s.first.x - t.cx, s.first.y - t.cy) - r) < onCircle) v.push_back(s);
        return v;
      };
      model_.dynStyle = kSimpleArcStyle;
      const TracePointList& off = Run(camera, a);
      const std::vector<float> pathOff = outerPath(off);
      const auto outerOff = startsOn(off, t.rOuter), innerOff = startsOn(off, t.rInner);
      model_.dynStyle = kSimpleArcStyle | kSimpleArcAngleBit;
      const TracePointList& on = Run(camera, a);
      const std::vector<float> pathOn = outerPath(on);
      const auto outerOn = startsOn(on, t.rOuter), innerOn = startsOn(on, t.rInner);
      ASSERT_GT(pathOff.size(), 200u);
      EXPECT_EQ(pathOn, pathOff);
      ASSERT_EQ(outerOn.size(), outerOff.size());
      for (size_t k = 0; k < outerOn.size(); ++k) {  // the first path's marks stay
        EXPECT_EQ(outerOn[k].first.x, outerOff[k].first.x);
        EXPECT_EQ(outerOn[k].first.y, outerOff[k].first.y);
        EXPECT_EQ(outerOn[k].second, outerOff[k].second);
      }
      // Nearer the car, the second path's marks stay in the view at least as
      // long; the marks come in order from the nearest.
      ASSERT_GE(innerOn.size(), innerOff.size());
      int moved = 0;
      for (size_t k = 0; k < innerOff.size(); ++k) {
        const SimpleArcGround& p = innerOff[k].first;
        const SimpleArcGround& q = innerOn[k].first;
        EXPECT_EQ(innerOn[k].second, innerOff[k].second);
        // Without the bit the second path marks the mark row; with it the
        // row is left behind by more than a step (the radius through the
        // outer mark crosses the inner circle nearer the car).
        bool onRow = false;
        for (int32_t dist : kSimpleArcMarkDist) onRow |= std::fabs(p.y - (e.bumperY + e.dir * dist)) < onCircle;
        EXPECT_TRUE(onRow) << p.y;
        EXPECT_LT((q.y - p.y) * e.dir, -kSimpleArcStepMm) << q.y;
        ++moved;
      }
      EXPECT_GE(moved, 2);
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
    SimpleArcGround outer;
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
