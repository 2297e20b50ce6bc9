// The small point helpers of the two-board layouts: nearest candidate,
// nearest record, bounding box and pair order, each against cases worked
// out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calibration/detect/eight_point_layout_finders.h"

namespace {

// Three candidates; a point goes to its nearest one only, and only when it
// is nearer than what that candidate holds.
TEST(LayoutPointHelpers, AssignNearestGivesThePointToItsNearestCandidateOnly) {
  const float candidates[6] = {0, 0, 10, 0, 0, 20};
  struct Case {
    float p[2];
    float best[3];  // stored distances before the call
    int32_t taker;  // -1: nobody takes it
    float d;        // the taker's new distance
  };
  const Case cases[] = {
      {{1, 1}, {5, 10000, 10000}, 0, std::sqrt(2.0f)},
      {{9, 1}, {5, 10000, 10000}, 1, std::sqrt(2.0f)},
      {{6, 0}, {10000, 10000, 10000}, 1, 4.0f},
      // Exactly as near as the stored distance: not nearer.
      {{3, 4}, {5, 10000, 10000}, -1, 0},
      // The nearest holds a nearer point: the second nearest does not get it.
      {{2, 0}, {1, 10000, 10000}, -1, 0},
      // 10000 or farther from every candidate: nobody's nearest.
      {{20000, 0}, {1e30f, 1e30f, 1e30f}, -1, 0},
      {{0, 10020}, {1e30f, 1e30f, 1e30f}, -1, 0},
      {{0, 10019}, {1e30f, 1e30f, 1e30f}, 2, 9999.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p[0] << "," << c.p[1]);
    float best[3] = {c.best[0], c.best[1], c.best[2]};
    float assigned[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(c.taker, CalibFind_AssignNearest(c.p, 3, best, candidates, assigned));
    for (int k = 0; k < 3; ++k) {
      if (k == c.taker) {
        EXPECT_FLOAT_EQ(c.d, best[k]);
        EXPECT_EQ(c.p[0], assigned[2 * k]);
        EXPECT_EQ(c.p[1], assigned[2 * k + 1]);
      } else {
        EXPECT_EQ(c.best[k], best[k]) << k;
        EXPECT_EQ(-1.0f, assigned[2 * k]) << k;
      }
    }
  }
  float best[1] = {5};
  float assigned[2] = {0, 0};
  const float p[2] = {0, 0};
  EXPECT_EQ(-1, CalibFind_AssignNearest(p, 0, best, candidates, assigned));
  EXPECT_EQ(-1, CalibFind_AssignNearest(nullptr, 3, best, candidates, assigned));
}

// Records of 28 floats with their position at floats 3 and 4; the other
// floats hold decoys that a wrong slot would read.
TEST(LayoutPointHelpers, NearestRecordSkipsOneAndKeepsTheLimitStrict) {
  const float positions[4][2] = {{0, 0}, {3, 4}, {6, 8}, {0, -1}};
  std::vector<float> records(4 * 28, 0.0f);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 28; ++i) records[28 * k + i] = 500.0f + 7.0f * k + i;
    records[28 * k + 3] = positions[k][0];
    records[28 * k + 4] = positions[k][1];
  }
  struct Case {
    float x, y;
    int32_t skip;
    float maxDist;
    int32_t nearest;
    float after;  // *maxDist after the call
  };
  const Case cases[] = {
      {0, 0, -1, 100, 0, 0},
      {0, 0, 0, 100, 3, 1},
      {0, 0, 0, 0.5f, -1, 0.5f},
      // x against float 3, y against float 4: (4, 3) is sqrt(2) from (3, 4).
      {4, 3, -1, 100, 1, std::sqrt(2.0f)},
      {3, 4.5f, 1, 100, 2, std::sqrt(9.0f + 12.25f)},
      // A record exactly maxDist away is not closer than it.
      {0, 0, 0, 1, -1, 1},
      {6, 8, 2, 5, -1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " skip " << c.skip);
    float maxDist = c.maxDist;
    EXPECT_EQ(c.nearest, CalibFind_NearestRecord(records.data(), 4, &maxDist, c.skip, c.x, c.y));
    EXPECT_FLOAT_EQ(c.after, maxDist);
  }
  float maxDist = 100;
  EXPECT_EQ(-1, CalibFind_NearestRecord(records.data(), 0, &maxDist, -1, 0, 0));
  EXPECT_EQ(100.0f, maxDist);
}

TEST(LayoutPointHelpers, PointsBoxIsTheMarginedHullOrTheEmptyBox) {
  const float xs[3] = {-5, 3, -1}, ys[3] = {-7, -2, -4};
  const float far[2] = {150000, 120000}, farY[2] = {200000, 90000};
  struct Case {
    int32_t n;
    const float* xs;
    const float* ys;
    float mx, my;
    int32_t result;
    float box[4];
  };
  const Case cases[] = {
      {3, xs, ys, 1, 2, 3, {-6, -9, 4, 0}},
      {1, xs + 1, ys + 1, 0, 0, 1, {3, -2, 3, -2}},
      {2, far, farY, 10, 20, 2, {119990, 89980, 150010, 200020}},
      {0, xs, ys, 1, 2, 0, {99999, 99998, 1, 2}},
      {-3, nullptr, nullptr, 30, 40, -3, {99970, 99960, 30, 40}},
      // Coordinates missing: the empty box and 0.
      {2, nullptr, ys, 1, 2, 0, {99999, 99998, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    float box[4] = {-1, -1, -1, -1};
    EXPECT_EQ(c.result, CalibFind_PointsBox(c.n, c.xs, c.ys, box, c.mx, c.my));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.box[k], box[k]) << k;
  }
  EXPECT_EQ(0, CalibFind_PointsBox(3, xs, ys, nullptr, 1, 2));
}

// Two 16-byte records: (first, second, tag, tag); the tags travel with their
// point.
TEST(LayoutPointHelpers, OrderPairByModeAndSpread) {
  struct Case {
    float a[2], b[2];
    int32_t mode;
    int32_t result;
    bool swapped;
  };
  const Case cases[] = {
      // Mode 0: the coordinate that differs more decides which one orders.
      {{5, 1}, {1, 9}, 0, 1, false},
      {{5, 9}, {1, 1}, 0, 1, true},
      {{9, 5}, {1, 4}, 0, 2, true},
      {{1, 5}, {9, 4}, 0, 2, false},
      // Equal spreads: the first coordinate orders.
      {{4, 4}, {0, 0}, 0, 2, true},
      // Mode 1 orders by the second coordinate whatever the spreads.
      {{0, 9}, {100, 1}, 1, 1, true},
      {{5, 3}, {1, 3}, 1, 1, false},
      // Any other mode orders by the first coordinate.
      {{3, 0}, {2, 100}, 2, 2, true},
      {{2, 0}, {3, 100}, -1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " a " << c.a[0] << "," << c.a[1]);
    float pair[8] = {c.a[0], c.a[1], 11, 12, c.b[0], c.b[1], 21, 22};
    EXPECT_EQ(c.result, CalibFind_OrderPair(pair, c.mode));
    const float* first = c.swapped ? c.b : c.a;
    const float* second = c.swapped ? c.a : c.b;
    const float firstTag = c.swapped ? 21.0f : 11.0f, secondTag = c.swapped ? 11.0f : 21.0f;
    EXPECT_EQ(first[0], pair[0]);
    EXPECT_EQ(first[1], pair[1]);
    EXPECT_EQ(firstTag, pair[2]);
    EXPECT_EQ(firstTag + 1, pair[3]);
    EXPECT_EQ(second[0], pair[4]);
    EXPECT_EQ(second[1], pair[5]);
    EXPECT_EQ(secondTag, pair[6]);
    EXPECT_EQ(secondTag + 1, pair[7]);
  }
  EXPECT_EQ(0, CalibFind_OrderPair(nullptr, 0));
}

}  // namespace
