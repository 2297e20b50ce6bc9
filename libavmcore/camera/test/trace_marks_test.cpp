// Where the zone-mark anchors (bit 7) come from, and the kinds of the
// bird's-eye zone marks (bit 5).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/test/trace_test_fixture.h"

namespace {

// The linear stand-in view moved over the ground: moving it sideways puts
// one side's marks outside the view.
using MarksShiftedView = LinearView;

// The view's pixel of a ground point, worked out in double for the
// expectations.
void MarksPixel(const MarksShiftedView& v, double x, double y, double* px, double* py) {
  *px = v.w / 2.0 + (x - v.shiftX) / 10.0;
  *py = (v.h - 1) - (std::fabs(y) - 2000.0 - v.shiftY) / 10.0;
}

// A mark's ground point as the steering model places it.
struct MarksGround {
  double x = 0, y = 0;
  bool set = false;
};

// One side's path: the circle about the turning centre through the side
// line at the longitudinal distance, walked from startY toward the far end.
struct MarksPath {
  double cx, cy, r;
  int side;  // 1: x = cx - root, 2: x = cx + root
  int dir;   // the edge set's direction
  // Angle from the centre row, growing along the walk.
  double AngleAtY(double y) const { return std::asin(std::clamp((y - cy) * dir / r, -1.0, 1.0)); }
  MarksGround AtAngle(double phi) const {
    const double x = side == 1 ? cx - r * std::cos(phi) : cx + r * std::cos(phi);
    return {x, cy + dir * r * std::sin(phi), true};
  }
  bool Reaches(double y) const { return std::fabs(y - cy) <= r; }
};

// Angles above this lie near the top of a circle, where one row step of the
// walk covers a long arc: marks there are left out of the comparison.
constexpr double kMarksSteepAngle = 1.2;
// The walks sample the path about every pixel (10 mm here): a mark lies
// within a step of its exact place. Compared within 2.5 px; a mark nearer
// than 4 px to a view edge (or 40 mm to startY) counts as undecided.
constexpr double kMarksTolerancePx = 2.5;
constexpr double kMarksMarginPx = 4.0;

enum class MarksSeen { kDrawn, kNotDrawn, kUndecided };

class TraceMarks : public TraceFixture {
 protected:
  const TraceEdgeSet& Set(int camera) const { return camera == 2 ? model_.rear : model_.front; }

  // The zone marks (d0, d1, far end) of the first path walked (the outer
  // one when turning, the left when straight) and of the other side, with
  // an exact place for each and whether the walk's place may differ in a
  // way that matters (near the top of the circle).
  struct ZoneMarks {
    MarksGround first[3], other[3];
    bool steep[3] = {false, false, false};
  };
  ZoneMarks Expected(int camera, float a, int32_t style) const {
    const TraceEdgeSet& e = Set(camera);
    const double xL = e.xLeft - e.margin, xR = e.xRight + e.margin, y0 = e.startY;
    const double rows[3] = {e.bumperY + e.dir * static_cast<double>(e.d0),
                            e.bumperY + e.dir * static_cast<double>(e.d1),
                            e.bumperY + e.dir * static_cast<double>(e.d2)};
    ZoneMarks z;
    if (std::fabs(a) < 0.4f) {
      for (int i = 0; i < 3; ++i) {
        z.first[i] = {xL, rows[i], true};
        z.other[i] = {xR, rows[i], true};
      }
      return z;
    }
    const double wb = model_.limit2, t = std::tan(a * std::acos(-1.0) / 180.0);
    const double cx = -wb / t, cy = e.axleY, h = (xR - xL) / 2.0, d = e.turnDist10;
    const double rLeft = std::hypot(h - wb / t, d), rRight = std::hypot(-wb / t - h, d);
    const int side = a > 0 ? 2 : 1;
    const MarksPath first{cx, cy, a > 0 ? rRight : rLeft, side, e.dir};
    const MarksPath other{cx, cy, a > 0 ? rLeft : rRight, side, e.dir};
    const bool onlyFirst = (style & 7) == 5 && camera == 1;
    const bool angleWalker = (style & 0x40) != 0;
    double firstAngle[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      // Arc-length marks: |row - startY| walked along the circle.
      const double len = std::fabs(rows[i] - y0);
      if (!first.Reaches(y0) || !(len > 0)) continue;
      firstAngle[i] = first.AngleAtY(y0) + len / first.r;
      z.steep[i] = z.steep[i] || firstAngle[i] > kMarksSteepAngle;
      if (firstAngle[i] < std::acos(-1.0) / 2) z.first[i] = first.AtAngle(firstAngle[i]);
    }
    if (first.Reaches(rows[2])) z.first[2] = first.AtAngle(first.AngleAtY(rows[2]));
    z.steep[2] = z.first[2].set && first.AngleAtY(rows[2]) > kMarksSteepAngle;
    if (onlyFirst) return z;
    for (int i = 0; i < 2; ++i) {
      if (angleWalker) {
        // Where the other path passes the angle of the first path's mark.
        if (z.first[i].set) z.other[i] = other.AtAngle(firstAngle[i]);
        continue;
      }
      const double len = std::fabs(rows[i] - y0);
      if (!other.Reaches(y0) || !(len > 0)) continue;
      const double phi = other.AngleAtY(y0) + len / other.r;
      z.steep[i] = z.steep[i] || phi > kMarksSteepAngle;
      if (phi < std::acos(-1.0) / 2) z.other[i] = other.AtAngle(phi);
    }
    if (other.Reaches(rows[2])) {
      z.other[2] = other.AtAngle(other.AngleAtY(rows[2]));
      z.steep[2] = z.steep[2] || other.AngleAtY(rows[2]) > kMarksSteepAngle;
    }
    return z;
  }

  // Drawn: past startY and mapped to a pixel that rounds inside the view.
  MarksSeen Seen(int camera, const MarksShiftedView& v, const MarksGround& g) const {
    if (!g.set) return MarksSeen::kNotDrawn;
    const double past = std::fabs(g.y) - std::fabs(static_cast<double>(Set(camera).startY));
    if (std::fabs(past) < 10.0 * kMarksMarginPx) return MarksSeen::kUndecided;
    if (past < 0) return MarksSeen::kNotDrawn;
    double px, py;
    MarksPixel(v, g.x, g.y, &px, &py);
    // Inside: rounds to 0 .. w - 2 and 0 .. h - 2, so -0.5 <= p < size - 1.5.
    const double inX = std::min(px + 0.5, v.w - 1.5 - px), inY = std::min(py + 0.5, v.h - 1.5 - py);
    const double in = std::min(inX, inY);
    if (std::fabs(in) < kMarksMarginPx) return MarksSeen::kUndecided;
    return in > 0 ? MarksSeen::kDrawn : MarksSeen::kNotDrawn;
  }
  // Set, behind startY by more than the margin, and mapped well inside.
  bool BehindStartInView(int camera, const MarksShiftedView& v, const MarksGround& g) const {
    if (!g.set || std::fabs(g.y) > std::fabs(static_cast<double>(Set(camera).startY)) - 10.0 * kMarksMarginPx)
      return false;
    double px, py;
    MarksPixel(v, g.x, g.y, &px, &py);
    return std::min(std::min(px + 0.5, v.w - 1.5 - px), std::min(py + 0.5, v.h - 1.5 - py)) > kMarksMarginPx;
  }
};

// Bit 7: entry i of the list is the anchor of zone mark i. It comes from
// the first path's mark when that is drawn, else from the other side's,
// and is (0, 0) only when neither side's mark is drawn. Checked over the
// styles with bit 7 (with and without the angle walker), both cameras, both
// steering signs and views that leave out one side, the far rows or both.
TEST_F(TraceMarks, AnchorsComeFromADrawnMarkOfTheirZone) {
  struct ViewCase {
    double shiftX, shiftY;
  };
  // Centred; the left side out; the right side out; the far marks out
  // (rows beyond 3000 mm); the near marks below the bottom row; nothing of
  // the lines in the view.
  const ViewCase views[] = {{0, 0}, {2400, 0}, {-2400, 0}, {0, -1700}, {0, 1300}, {2400, 1300}, {-2400, 1300},
                            {0, 6000}};
  const float angles[] = {0.0f, 0.3f, -0.3f, 3.0f, 8.0f, 15.0f, 25.0f, 35.0f, 45.0f};
  std::map<std::pair<MarksSeen, MarksSeen>, int> seen;
  int checked = 0, undecided = 0, behindInView = 0;
  for (int32_t s7 = 0; s7 < 8; ++s7) {
    for (int32_t walker : {0, 0x40}) {
      model_.dynStyle = 0x80 | walker | s7;
      for (int camera : {1, 2}) {
        for (const ViewCase& vc : views) {
          MarksShiftedView v;
          v.shiftX = vc.shiftX;
          v.shiftY = vc.shiftY;
          for (float magnitude : angles) {
            for (float a : {magnitude, -magnitude}) {
              if (magnitude == 0.0f && a != 0.0f) continue;
              Trace_DynamicLines(&model_, camera, v.View(), a);
              const TracePointList& l = camera == 2 ? model_.undistB : model_.undistA;
              const ZoneMarks z = Expected(camera, a, model_.dynStyle);
              for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << model_.dynStyle << std::dec
                                                  << " camera " << camera << " view (" << vc.shiftX << ", "
                                                  << vc.shiftY << ") angle " << a << " zone " << i);
                ASSERT_GE(l.count, 3);
                EXPECT_EQ(l.kind[i], 4 + i);
                const MarksSeen f = Seen(camera, v, z.first[i]), o = Seen(camera, v, z.other[i]);
                if (z.steep[i] || f == MarksSeen::kUndecided ||
                    (f == MarksSeen::kNotDrawn && o == MarksSeen::kUndecided)) {
                  ++undecided;
                  continue;
                }
                ++seen[{f, o}];
                ++checked;
                behindInView += f == MarksSeen::kNotDrawn && BehindStartInView(camera, v, z.other[i]);
                const MarksGround* from = f == MarksSeen::kDrawn ? &z.first[i]
                                          : o == MarksSeen::kDrawn ? &z.other[i]
                                                                   : nullptr;
                if (from == nullptr) {
                  EXPECT_EQ(l.x[i], 0.0f);
                  EXPECT_EQ(l.y[i], 0.0f);
                  continue;
                }
                double px, py;
                MarksPixel(v, from->x, from->y, &px, &py);
                EXPECT_NEAR(l.x[i], px, kMarksTolerancePx) << (from == &z.first[i] ? "first path" : "other side");
                EXPECT_NEAR(l.y[i], py, kMarksTolerancePx) << (from == &z.first[i] ? "first path" : "other side");
              }
            }
          }
        }
      }
    }
  }
  // The table reaches every combination that decides the rule.
  const MarksSeen kD = MarksSeen::kDrawn, kN = MarksSeen::kNotDrawn;
  EXPECT_GT((seen[{kD, kD}]), 100);
  EXPECT_GT((seen[{kD, kN}]), 100);
  EXPECT_GT((seen[{kN, kD}]), 100);
  EXPECT_GT((seen[{kN, kN}]), 100);
  EXPECT_GT(checked, 4 * undecided);
  // The other side's mark lies behind startY although its pixel is in the
  // view (the front set's inner path with the angle walker): not an anchor.
  EXPECT_GT(behindInView, 10);
}

// The anchors at the straight bound. A steering signal in 0.1-degree steps
// reaches the dynamic lines as raw x 0.1 narrowed to float (the export
// narrows the caller's double): 0.4 already turns, and the outer path is
// walked first (the right side for a >= 0.4, the left for a <= -0.4), so its
// marks are the anchors; at +-0.3 the lines run straight and the left side's
// marks are. In the centred view every mark is drawn, and the two sides lie
// a car's width (180 px) apart.
TEST_F(TraceMarks, AnchorsAtTheStraightBoundComeFromTheOuterPath) {
  const MarksShiftedView v;
  for (int raw : {3, 4, 5, -3, -4, -5}) {
    const float a = static_cast<float>(raw * 0.1);
    const bool rightFirst = raw >= 4;
    for (int32_t s7 = 0; s7 < 8; ++s7) {
      for (int32_t walker : {0, 0x40}) {
        model_.dynStyle = 0x80 | walker | s7;
        for (int camera : {1, 2}) {
          Trace_DynamicLines(&model_, camera, v.View(), a);
          const TracePointList& l = camera == 2 ? model_.undistB : model_.undistA;
          ASSERT_GE(l.count, 3);
          const ZoneMarks z = Expected(camera, a, model_.dynStyle);
          for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << model_.dynStyle << std::dec << " camera "
                                              << camera << " angle " << a << " zone " << i);
            ASSERT_FALSE(z.steep[i]);
            ASSERT_EQ(Seen(camera, v, z.first[i]), MarksSeen::kDrawn);
            double px, py;
            MarksPixel(v, z.first[i].x, z.first[i].y, &px, &py);
            ASSERT_EQ(px > v.w / 2.0, rightFirst) << "the side walked first";
            EXPECT_NEAR(l.x[i], px, kMarksTolerancePx);
            EXPECT_NEAR(l.y[i], py, kMarksTolerancePx);
            EXPECT_EQ(l.kind[i], 4 + i);
          }
        }
      }
    }
  }
}

// Bit 5 draws the zone marks in the bird's-eye view; style 3 adds the near
// mark. It lies within d0 (the near distance is at most d0), so it takes the
// near zone's kind like the d0 mark, and never the far zone's. The near
// mark's points are what style 3 draws beyond style 2 (the same paths and
// zone marks otherwise).
TEST_F(TraceMarks, BirdsEyeNearMarkTakesTheNearZonesKind) {
  using Point = std::pair<float, float>;
  for (int32_t nearSetting : {300, 250, 500}) {
    Undist4Camera_ReleaseModel(&model_);
    memset(&model_, 0, sizeof model_);
    gv().extraConfig.nearMark = nearSetting;
    ASSERT_EQ(TraceModel_Create(&model_, reinterpret_cast<UndistOB*>(&owner_), 1280, 720, 1800, 4600, 500, 3000), 1);
    ASSERT_EQ(model_.nearMark, nearSetting);
    for (int camera : {1, 2}) {
      const TraceEdgeSet& e = Set(camera);
      const TracePointList& l = camera == 2 ? model_.mergerB : model_.mergerA;
      const double mpp = model_.mmPerPixel;
      const double rowBase = model_.f6 + (model_.carBottomPx - model_.f6) / 2;
      auto row = [&](double y) { return y / mpp + rowBase; };
      const double nearRow = row(e.bumperY + e.dir * static_cast<double>(model_.nearMark));
      const double startRow = row(e.startY);
      for (float a : {0.0f, 0.3f, -0.3f, 5.0f, -5.0f, 15.0f, -15.0f, 30.0f, -30.0f}) {
        SCOPED_TRACE(::testing::Message() << "near mark " << nearSetting << " camera " << camera << " angle " << a);
        for (int32_t extra : {0, 0x80, 0x18}) {
          model_.dynStyle = 0x20 | 2 | extra;
          CalcDynamicMergerTracePoint(&model_, camera, a);
          std::multiset<Point> without;
          for (int i = 0; i < l.count; ++i) without.insert({l.x[i], l.y[i]});
          model_.dynStyle = 0x20 | 3 | extra;
          CalcDynamicMergerTracePoint(&model_, camera, a);
          int nearPoints = 0;
          for (int i = 0; i < l.count; ++i) {
            const auto it = without.find({l.x[i], l.y[i]});
            if (it != without.end()) {
              without.erase(it);
              continue;
            }
            ++nearPoints;
            EXPECT_EQ(l.kind[i], 4) << "near mark point " << l.x[i] << ", " << l.y[i];
            if (std::fabs(a) < 0.4f) {
              EXPECT_NEAR(l.y[i], nearRow, 0.02);
              const double colL = (e.xLeft - e.margin) / mpp + model_.f3 / 2.0;
              const double colR = (e.xRight + e.margin) / mpp + model_.f3 / 2.0;
              EXPECT_LE(std::min(std::fabs(l.x[i] - colL), std::fabs(l.x[i] - colR)), 11.0);
            } else {
              // Along the path from the start row, no further than the near
              // mark's distance.
              EXPECT_LE(std::fabs(l.y[i] - startRow), std::fabs(nearRow - row(e.edgeY)) + 0.5);
            }
          }
          EXPECT_TRUE(without.empty()) << "style 3 draws all that style 2 draws";
          EXPECT_GE(nearPoints, 2 * 18) << "both sides' near marks";
        }
      }
    }
  }
}

// A bird's-eye mark line: 20 points one column apart across a path at the
// mark's row, from the column of the mark - 10 (truncated) on.
struct BirdsEyeMarkLine {
  double x, y;  // the mark, within half a column
  uint8_t kind;
};
constexpr int kBirdsEyeMarkPoints = 20;

// The mark lines of a bird's-eye list: runs of points one column apart on
// one row (a path moves at least a tenth of a row from point to point).
std::vector<BirdsEyeMarkLine> BirdsEyeMarkLines(const TracePointList& l) {
  std::vector<BirdsEyeMarkLine> out;
  int i = 0;
  while (i < l.count) {
    int j = i + 1;
    while (j < l.count && l.x[j] == l.x[j - 1] + 1.0f && std::fabs(l.y[j] - l.y[j - 1]) < 0.002f) ++j;
    if (j - i > 2) {
      EXPECT_EQ(j - i, kBirdsEyeMarkPoints) << "a whole mark line at " << l.x[i] << ", " << l.y[i];
      for (int k = i; k < j; ++k) EXPECT_EQ(l.kind[k], l.kind[i]) << "one kind along a mark line";
      out.push_back({l.x[i] + 10.5, l.y[i], l.kind[i]});
    }
    i = j;
  }
  return out;
}

// Bit 5: each bird's-eye zone mark takes the kind of its zone: d0 4, d1 5,
// the far end 6, and style 3's near mark 4. Straight, the marks lie on their
// zones' display rows at the two side columns; turning, the d0, d1 and near
// marks lie where each path's pixel arc from the start row reaches the
// zone's distance in rows from the car edge, and the far marks lie beyond
// the d1 marks. Worked out from the model; the lists are matched mark by
// mark.
TEST_F(TraceMarks, BirdsEyeZoneMarksTakeTheirZonesKinds) {
  // The far end at 2000 mm past the bumper, so that it lies in the display
  // (600 rows of 16.7 mm about the car's centre).
  Undist4Camera_ReleaseModel(&model_);
  memset(&model_, 0, sizeof model_);
  gv().config.zoneDistance[2] = 2000;
  ASSERT_EQ(TraceModel_Create(&model_, reinterpret_cast<UndistOB*>(&owner_), 1280, 720, 1800, 4600, 500, 3000), 1);
  const double pi = std::acos(-1.0), mpp = model_.mmPerPixel;
  const auto col = [&](double x) { return BirdsEyeColumn(x); };
  const auto row = [&](double y) { return BirdsEyeRow(y); };
  const uint8_t zoneKind[4] = {4, 5, 6, 4};  // d0, d1, far end, near mark
  // A placed mark: a row in 0.1 steps, the arc length summed in float.
  constexpr double kRowTol = 0.15;
  int matched[4] = {0, 0, 0, 0};
  for (int camera : {1, 2}) {
    const TraceEdgeSet& e = Set(camera);
    const TracePointList& l = camera == 2 ? model_.mergerB : model_.mergerA;
    const double xL = e.xLeft - e.margin, xR = e.xRight + e.margin;
    const double zoneY[4] = {e.bumperY + e.dir * static_cast<double>(e.d0),
                             e.bumperY + e.dir * static_cast<double>(e.d1),
                             e.bumperY + e.dir * static_cast<double>(e.d2),
                             e.bumperY + e.dir * static_cast<double>(model_.nearMark)};
    const double edgeRow = row(e.edgeY), startRow = row(e.startY);
    const double s = row(zoneY[2]) >= startRow ? 1.0 : -1.0;
    for (float a : {0.0f, 0.3f, -0.3f, 5.0f, -5.0f, 15.0f, -15.0f, 30.0f, -30.0f}) {
      for (int32_t s7 : {2, 3, 4}) {
        for (int32_t extra : {0, 0x18}) {
          model_.dynStyle = 0x20 | s7 | extra;
          SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << model_.dynStyle << std::dec << " camera "
                                            << camera << " angle " << a);
          CalcDynamicMergerTracePoint(&model_, camera, a);
          const std::vector<BirdsEyeMarkLine> got = BirdsEyeMarkLines(l);
          const int zones = s7 == 3 ? 4 : 3;
          ASSERT_EQ(got.size(), static_cast<size_t>(2 * zones));
          std::vector<bool> used(got.size(), false);
          // The row along each path (in the walk's direction) of its d1 mark.
          double d1Along[2] = {0, 0};
          const bool straight = std::fabs(a) < 0.4f;
          const double Rw = straight ? 0.0 : model_.limit2 / std::tan(a * pi / 180.0);
          const double h = (xR - xL) / 2.0, d = e.turnDist11;
          const double radius[2] = {std::hypot(h - Rw, d) / mpp, std::hypot(-Rw - h, d) / mpp};  // left, right
          const double cx = col(-Rw), cy = row(e.axleY);
          for (int k : {0, 1, 2, 3}) {
            if (k >= zones || (k == 2 && !straight)) continue;
            for (int side = 0; side < 2; ++side) {
              double x, y, xTol = 0.5 + 1e-3, yTol = 1e-3;
              if (straight) {
                x = col(side == 0 ? xL : xR);
                y = row(zoneY[k]);
              } else {
                const double R = radius[side], len = std::fabs(row(zoneY[k]) - edgeRow);
                const double phi = std::asin((startRow - cy) / R) + s * len / R;
                ASSERT_LT(std::fabs(phi), 1.2);
                y = cy + R * std::sin(phi);
                x = a > 0 ? cx + R * std::cos(phi) : cx - R * std::cos(phi);
                yTol = kRowTol;
                xTol += kRowTol * std::fabs(std::tan(phi));
              }
              int hits = 0;
              for (size_t g = 0; g < got.size(); ++g) {
                if (std::fabs(got[g].x - x) > xTol || std::fabs(got[g].y - y) > yTol) continue;
                ++hits;
                used[g] = true;
                EXPECT_EQ(got[g].kind, zoneKind[k]) << "zone " << k << " side " << side;
                ++matched[k];
              }
              EXPECT_EQ(hits, 1) << "zone " << k << " side " << side << " at " << x << ", " << y;
              if (k == 1) d1Along[side] = (y - startRow) * s;
            }
          }
          // Turning, the far marks: one on each path beyond its d1 mark.
          for (size_t g = 0; g < got.size(); ++g) {
            if (used[g]) continue;
            EXPECT_EQ(got[g].kind, zoneKind[2]) << "far mark at " << got[g].x << ", " << got[g].y;
            ++matched[2];
            const double fromCentre = std::hypot(got[g].x - cx, got[g].y - cy);
            const int side = std::fabs(fromCentre - radius[0]) < std::fabs(fromCentre - radius[1]) ? 0 : 1;
            EXPECT_GT((got[g].y - startRow) * s, d1Along[side]) << "far mark on side " << side;
          }
        }
      }
    }
  }
  for (int k = 0; k < 4; ++k) EXPECT_GT(matched[k], 50) << "zone " << k;
}


// A bird's-eye list as (x, y, kind) entries, and the entries of its mark
// lines: runs of more than two points one column apart on one row (a path
// moves at least a tenth of a row from point to point). A mark line at the
// display's edge is cut short, so runs of any length count.
using BirdsEyeEntry = std::tuple<float, float, int>;

std::vector<BirdsEyeEntry> BirdsEyeEntries(const TracePointList& l) {
  std::vector<BirdsEyeEntry> v;
  for (int i = 0; i < l.count; ++i) v.emplace_back(l.x[i], l.y[i], l.kind[i]);
  return v;
}

// Start and end index of each mark line of a list (end excluded).
std::vector<std::pair<int, int>> BirdsEyeMarkRuns(const TracePointList& l) {
  std::vector<std::pair<int, int>> out;
  int i = 0;
  while (i < l.count) {
    int j = i + 1;
    while (j < l.count && l.x[j] == l.x[j - 1] + 1.0f && std::fabs(l.y[j] - l.y[j - 1]) < 0.002f) ++j;
    if (j - i > 2) out.push_back({i, j});
    i = j;
  }
  return out;
}

// Bit 5 with style 4: a bird's-eye zone mark is drawn only where both paths
// recorded it; style 2 draws the mark of each path that recorded it (the
// walks, paths and marks are otherwise the same). A path records a zone's
// mark where its pixel arc from the start row reaches the zone's distance in
// rows from the car edge (the far end's less 5), unless its walk stopped
// before: at the circle's end, at the display's side columns (x <= 5 or
// x >= f3 - 6), at the far end's row or past 1.2 times the row span. Near full
// lock the inner path meets the display's side before its far mark (camera
// 1 from about 40 degrees, camera 2 at 45): style 2 draws one far mark
// there, style 4 none. A recorded mark may lie off the display and draw
// nothing, so the other side's mark is still drawn in style 4. Style 4's list
// is style 2's without the mark lines of the zones that only one path
// recorded.
TEST_F(TraceMarks, BirdsEyeStyleFourDrawsAZoneMarkOnlyWhereBothPathsRecordedIt) {
  const double pi = std::acos(-1.0), mpp = model_.mmPerPixel;
  const auto col = [&](double x) { return BirdsEyeColumn(x); };
  const auto row = [&](double y) { return BirdsEyeRow(y); };
  // A decision nearer than this to a bound (in pixels) is left out.
  constexpr double kMarginPx = 1.0;
  int oneSided = 0, oneSidedAt40 = 0, undecided = 0, compared = 0;
  for (int camera : {1, 2}) {
    const TraceEdgeSet& e = Set(camera);
    const TracePointList& l = camera == 2 ? model_.mergerB : model_.mergerA;
    const double xL = e.xLeft - e.margin, xR = e.xRight + e.margin, h = (xR - xL) / 2.0;
    const double zoneY[3] = {e.bumperY + e.dir * static_cast<double>(e.d0),
                             e.bumperY + e.dir * static_cast<double>(e.d1),
                             e.bumperY + e.dir * static_cast<double>(e.d2)};
    const double edgeRow = row(e.edgeY), startRow = row(e.startY), endRow = row(zoneY[2]);
    const double s = endRow >= startRow ? 1.0 : -1.0, span = std::fabs(endRow - startRow);
    for (float a : {15.0f, -15.0f, 30.0f, -30.0f, 40.0f, -40.0f, 45.0f, -45.0f}) {
      const double Rw = model_.limit2 / std::tan(a * pi / 180.0);
      const double cx = col(-Rw), cy = row(e.axleY), d = e.turnDist11;
      const double radius[2] = {std::hypot(h - Rw, d) / mpp, std::hypot(-Rw - h, d) / mpp};  // left, right
      // Whether each side's walk records each zone's mark.
      bool recorded[2][3];
      bool decided = true;
      for (int side = 0; side < 2; ++side) {
        const double R = radius[side];
        const double phi0 = std::asin(std::clamp((startRow - cy) / R, -1.0, 1.0));
        const auto xAt = [&](double phi) { return a > 0 ? cx + R * std::cos(phi) : cx - R * std::cos(phi); };
        for (int k = 0; k < 3; ++k) {
          const double len = std::fabs(row(zoneY[k]) - edgeRow) - (k == 2 ? 5.0 : 0.0);
          const double phi = phi0 + s * len / R;
          // The walk's x over the arc: cos is largest at phi = 0.
          double xLo = std::min(xAt(phi0), xAt(phi)), xHi = std::max(xAt(phi0), xAt(phi));
          if ((phi0 < 0.0) != (phi < 0.0)) {
            xLo = std::min(xLo, xAt(0.0));
            xHi = std::max(xHi, xAt(0.0));
          }
          // Room left before each stop, in pixels (negative: stopped).
          const double room[4] = {(pi / 2 - std::fabs(phi)) * R, std::min(xLo - 5.0, model_.f3 - 6.0 - xHi),
                                  (endRow - (cy + R * std::sin(phi))) * s, 1.2 * span - len};
          recorded[side][k] = true;
          for (double r : room) {
            recorded[side][k] = recorded[side][k] && r > 0.0;
            decided = decided && std::fabs(r) > kMarginPx;
          }
        }
      }
      if (!decided) {
        ++undecided;
        continue;
      }
      for (int32_t extra : {0, 0x18}) {
        SCOPED_TRACE(::testing::Message() << "camera " << camera << " angle " << a << " extra 0x" << std::hex
                                          << extra);
        model_.dynStyle = 0x20 | 2 | extra;
        CalcDynamicMergerTracePoint(&model_, camera, a);
        const std::vector<BirdsEyeEntry> two = BirdsEyeEntries(l);
        std::vector<bool> drop(two.size(), false);
        for (const auto& r : BirdsEyeMarkRuns(l)) {
          const int k = l.kind[r.first] - 4;
          ASSERT_TRUE(k >= 0 && k < 3) << "kind " << int(l.kind[r.first]);
          if (recorded[0][k] && recorded[1][k]) continue;
          ASSERT_TRUE(recorded[0][k] || recorded[1][k]) << "zone " << k << " drawn but recorded by neither path";
          ++oneSided;
          oneSidedAt40 += std::fabs(a) == 40.0f;
          for (int i = r.first; i < r.second; ++i) drop[i] = true;
        }
        std::vector<BirdsEyeEntry> expected;
        for (size_t i = 0; i < two.size(); ++i)
          if (!drop[i]) expected.push_back(two[i]);
        model_.dynStyle = 0x20 | 4 | extra;
        CalcDynamicMergerTracePoint(&model_, camera, a);
        EXPECT_EQ(BirdsEyeEntries(l), expected);
        ++compared;
      }
    }
  }
  EXPECT_GE(oneSidedAt40, 4) << "camera 1 at +-40 degrees, with and without the extra paths";
  EXPECT_GT(oneSided, oneSidedAt40);
  EXPECT_GE(compared, 4 * (undecided + 1));
}

}  // namespace
