// The blind-spot zone's parts as operations: one target's update, end
// tracking, confirmation, target distance and run finding.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/log.h"
#include "pipeline/adas_config.h"
#include "pipeline/bsds.h"
#include "testsupport/adas_road_scene.h"

namespace {

constexpr BSDSSettings kBsdsZoneOpsSide{12, 5, 7, 4, 20.0f, 20.0f};
constexpr BSDSSettings kBsdsZoneOpsCentre{12, 4, 6, 3, 0.01f, 0.01f};

// A zone of 80 rows of 100 mm from 3000 mm behind: near -2500, far 4400.
struct BsdsZoneOpsZone {
  BSDSTracker zone;
  BsdsZoneOpsZone() { BSDS_InitTracker(&zone, 1, 20, 80, -3000, 100, "BR", &kBsdsZoneOpsSide); }
  ~BsdsZoneOpsZone() { BSDS_ReleaseTracker(&zone); }
};

// An old end whose filter predicts exactly `measured` at `rate`: the
// correction then leaves the rate as it is, so each rule meets a known rate.
void BsdsZoneOpsPrime(BSDSEnd* e, int32_t measured, float rate) {
  e->isNew = 0;
  e->filter.statePost.data[0] = static_cast<float>(measured) - rate;
  e->filter.statePost.data[1] = rate;
}

}  // namespace

// One target against one candidate: the update's failure rule and the
// contribution of a target to its zone, by kind. Each end is primed at the
// candidate's value and a rate; the zone's result starts cleared.
TEST(BsdsZoneTest, UpdateTargetFailsOnlyWithBothOldEndsOutOfRangeAndCountsByKind) {
  struct Case {
    const char* what;
    int32_t kind;
    bool oldEnds;  // primed ends; otherwise both new
    int32_t nearConfirmed, farConfirmed;
    float nearRate, farRate;
    int32_t first, second;
    int32_t ret, result, position, farLimit;
  };
  // Zone: near -2500, far 4400 (far - 1 = 4399); a confirmed end keeps its
  // confirmation at a rate above L.
  const Case cases[] = {
      {"a new target only takes its positions", 1, false, 0, 0, 0, 0, 1000, 500, 1, 0, -1000000, 1000000},
      {"both old ends out of range fail", 1, true, 1, 1, 1300, -800, 1000, 500, 0, 0, -1000000, 1000000},
      {"one end in range is enough", 1, true, 1, 0, 1300, 30, 1000, 500, 1, 0, -1000000, 1000000},
      {"a confirmed near end below far - 1 counts", 1, true, 1, 0, 30, 30, 1000, 500, 1, 1, 1000, 500},
      {"a confirmed near end at far - 1 does not count behind", 1, true, 1, 0, 30, 30, 4399, 500, 1, 0, -1000000,
       1000000},
      {"a confirmed far end counts behind", 1, true, 0, 1, 30, 30, 4399, 500, 1, 1, 4399, 500},
      {"the cross zone counts a confirmed near end anywhere", 2, true, 1, 0, 30, 30, 4399, 500, 1, 1, 4399, 500},
      {"unconfirmed ends count nowhere", 2, true, 0, 0, 30, 30, 1000, 500, 1, 0, -1000000, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BSDSTracker zone;
    BSDS_InitTracker(&zone, c.kind, 20, 80, -3000, 100, "BR", &kBsdsZoneOpsSide);
    BSDSTarget t;
    if (c.oldEnds) {
      BsdsZoneOpsPrime(&t.nearEnd, c.first, c.nearRate);
      BsdsZoneOpsPrime(&t.farEnd, c.second, c.farRate);
      t.nearEnd.lastPosition = c.first;
      t.farEnd.lastPosition = c.second;
      t.nearEnd.confirmed = c.nearConfirmed;
      t.farEnd.confirmed = c.farConfirmed;
    }
    const BSDSCandidate cand{c.first, c.second, 0};
    EXPECT_EQ(BSDS_UpdateTarget(&zone, &t, &cand), c.ret);
    EXPECT_EQ(zone.result, c.result);
    EXPECT_EQ(zone.position, c.position);
    EXPECT_EQ(zone.farLimit, c.farLimit);
    EXPECT_EQ(t.nearEnd.lastPosition, c.first);
    EXPECT_EQ(t.farEnd.lastPosition, c.second);
    BSDS_ReleaseTracker(&zone);
  }
  BSDSTracker zone;
  BSDSTarget t;
  const BSDSCandidate cand{0, 0, 0};
  EXPECT_EQ(BSDS_UpdateTarget(nullptr, &t, &cand), 0);
  EXPECT_EQ(BSDS_UpdateTarget(&zone, nullptr, &cand), 0);
  EXPECT_EQ(BSDS_UpdateTarget(&zone, &t, nullptr), 0);
}

TEST(BsdsZoneTest, TrackAltFollowsTheEndRules) {
  struct Case {
    const char* what;
    bool centre;  // the centre zone's settings instead of the side zone's
    int32_t confirmed, approach, leave, start, last;
    float rate;
    int32_t measured;
    int32_t ret, wantConfirmed, wantApproach, wantLeave, wantStart;
  };
  // Zone: near -2500 (start rule limit -500), far 4400; A = L = 20, S1 = 12.
  const Case cases[] = {
      {"first approach close to the zone start notes the last position", false, 0, 0, 0, 0, -1000, 30, -970, 1, 0, 1,
       0, -1000},
      {"first approach at the limit", false, 0, 0, 0, 0, -500, 30, -470, 1, 0, 1, 0, -500},
      {"first approach farther in notes the measured position", false, 0, 0, 0, 0, 0, 30, 30, 1, 0, 1, 0, 30},
      {"a later approach keeps the start", false, 0, 2, 0, -7777, 100, 30, 130, 1, 0, 3, 0, -7777},
      {"five back at a rising rate resets", false, 0, 3, 0, 7, 100, 30, 95, 1, 0, 0, 0, 7},
      {"four back keeps the count", false, 0, 3, 0, 7, 100, 30, 96, 1, 0, 3, 0, 7},
      {"standing keeps the count", false, 0, 3, 0, 7, 100, 30, 100, 1, 0, 3, 0, 7},
      {"a rate of exactly A resets", false, 0, 3, 0, 7, 100, 20, 120, 1, 0, 0, 0, 7},
      {"the centre zone's A of 0.01 takes a slow approach", true, 0, 3, 0, 7, 100, 10, 110, 1, 0, 4, 0, 7},
      {"rate above 1200 fails and drops the confirmation", false, 1, 4, 6, 7, 100, 1201, 1301, 0, 0, 0, 6, 7},
      {"rate below -700 fails", false, 0, 4, 0, 7, 100, -701, -601, 0, 0, 0, 0, 7},
      {"rate -700 is in range (and not an approach)", false, 0, 2, 0, 7, 100, -700, -600, 1, 0, 0, 0, 7},
      {"confirmed: a rate of exactly L counts a leave", false, 1, 5, 3, 7, 100, 20, 120, 1, 1, 5, 4, 7},
      {"confirmed: five back counts a leave", false, 1, 5, 3, 7, 100, 30, 95, 1, 1, 5, 4, 7},
      {"confirmed: four back counts down", false, 1, 5, 3, 7, 100, 30, 96, 1, 1, 5, 2, 7},
      {"confirmed: moving on counts down", false, 1, 5, 3, 7, 100, 30, 130, 1, 1, 5, 2, 7},
      {"confirmed: never below zero", false, 1, 5, 0, 7, 100, 30, 130, 1, 1, 5, 0, 7},
      {"confirmed: at the far distance no count-down", false, 1, 5, 3, 7, 4370, 30, 4400, 1, 1, 5, 3, 7},
      {"confirmed: the twelfth leave drops the confirmation", false, 1, 5, 11, 7, 100, 10, 110, 1, 0, 0, 12, 7},
  };
  for (const Case& k : cases) {
    BsdsZoneOpsZone z;
    BSDSTarget t;
    BSDSEnd& e = t.nearEnd;
    BsdsZoneOpsPrime(&e, k.measured, k.rate);
    e.confirmed = k.confirmed;
    e.approachCount = k.approach;
    e.leaveCount = k.leave;
    e.startPosition = k.start;
    e.lastPosition = k.last;
    EXPECT_EQ(BSDS_TrackAlt(&z.zone, &e, k.measured, k.centre ? &kBsdsZoneOpsCentre : &kBsdsZoneOpsSide), k.ret)
        << k.what;
    EXPECT_FLOAT_EQ(e.rate, k.rate) << k.what;
    EXPECT_EQ(e.confirmed, k.wantConfirmed) << k.what;
    EXPECT_EQ(e.approachCount, k.wantApproach) << k.what;
    EXPECT_EQ(e.leaveCount, k.wantLeave) << k.what;
    EXPECT_EQ(e.startPosition, k.wantStart) << k.what;
    EXPECT_EQ(e.lastPosition, k.measured) << k.what;
  }
}

TEST(BsdsZoneTest, TrackAltStartsANewEndAtItsMeasurement) {
  BsdsZoneOpsZone z;
  BSDSTarget t;
  t.nearEnd.approachCount = 2;
  EXPECT_EQ(BSDS_TrackAlt(&z.zone, &t.nearEnd, 3000, &kBsdsZoneOpsSide), 1);
  EXPECT_EQ(t.nearEnd.isNew, 0);
  EXPECT_EQ(t.nearEnd.lastPosition, 3000);
  EXPECT_FLOAT_EQ(t.nearEnd.position, 3000.0f);
  EXPECT_FLOAT_EQ(t.nearEnd.rate, 0.0f);
  EXPECT_EQ(t.nearEnd.approachCount, 2);  // a new end only takes its place
  EXPECT_EQ(BSDS_TrackAlt(nullptr, &t.nearEnd, 3000, &kBsdsZoneOpsSide), 0);
  EXPECT_EQ(BSDS_TrackAlt(&z.zone, &t.nearEnd, 3000, nullptr), 0);
}

TEST(BsdsZoneTest, TrackAltCheckConfirmsByTravelAndCounts) {
  struct Case {
    const char* what;
    bool centre;
    int32_t travel, approach, otherConfirmed, otherApproach;
    int32_t want;
  };
  // Side zones: 7 alone, 5 both, 4 after the other end; centre: 6, 4, 3.
  const Case cases[] = {
      {"1299 mm is too short", false, 1299, 9, 0, 9, 0},
      {"1300 mm and 7 approaches alone", false, 1300, 7, 0, 0, 1},
      {"6 approaches alone are too few", false, 1300, 6, 0, 0, 0},
      {"5 and 5", false, 1300, 5, 0, 5, 1},
      {"5 and 4", false, 1300, 5, 0, 4, 0},
      {"4 after the other end", false, 1300, 4, 1, 0, 1},
      {"3 after the other end", false, 1300, 3, 1, 0, 0},
      {"more than S4 after the other end", false, 1300, 7, 1, 9, 1},
      {"centre: 6 alone", true, 1300, 6, 0, 0, 1},
      {"centre: 5 alone", true, 1300, 5, 0, 0, 0},
      {"centre: 4 and 4", true, 1300, 4, 0, 4, 1},
      {"centre: 3 after the other end", true, 1300, 3, 1, 0, 1},
      {"centre: 2 after the other end", true, 1300, 2, 1, 0, 0},
  };
  for (const Case& k : cases) {
    BsdsZoneOpsZone z;
    BSDSEnd e, other;
    e.startPosition = -2000;
    e.lastPosition = -2000 + k.travel;
    e.approachCount = k.approach;
    e.leaveCount = 5;
    other.confirmed = k.otherConfirmed;
    other.approachCount = k.otherApproach;
    BSDS_TrackAltCheck(&z.zone, &e, &other, k.centre ? &kBsdsZoneOpsCentre : &kBsdsZoneOpsSide);
    EXPECT_EQ(e.confirmed, k.want) << k.what;
    EXPECT_EQ(e.leaveCount, k.want != 0 ? 0 : 5) << k.what;  // confirmation clears it
  }
  // An end already confirmed keeps its leave count.
  BsdsZoneOpsZone z;
  BSDSEnd e, other;
  e.confirmed = 1;
  e.leaveCount = 5;
  e.lastPosition = 5000;
  e.approachCount = 9;
  BSDS_TrackAltCheck(&z.zone, &e, &other, &kBsdsZoneOpsSide);
  EXPECT_EQ(e.leaveCount, 5);
}

TEST(BsdsZoneTest, TargetDistanceByPassAndConfirmation) {
  struct Case {
    int32_t secondPass, nearConfirmed, farConfirmed;
    BSDSCandidate cand;
    int32_t want;
  };
  // Target: near end last at 1000, far end at -2000.
  const Case cases[] = {
      // near 300 away, far 601 away
      {0, 1, 1, {1300, -2601, 0}, 300},
      {0, 1, 0, {1300, -2601, 0}, 300},
      {0, 0, 1, {1300, -2601, 0}, 601},
      {0, 0, 0, {1300, -2601, 0}, 2001},
      {1, 1, 0, {1300, -2601, 0}, 300},
      {1, 0, 1, {1300, -2601, 0}, 300},
      {1, 0, 0, {1300, -2601, 0}, 450},  // (300 + 601) / 2, integer
      // near 2000 away, far 1 away
      {0, 1, 1, {3000, -2001, 0}, 1},
      {0, 1, 0, {3000, -2001, 0}, 2000},
      {1, 1, 0, {3000, -2001, 0}, 1},
      {1, 0, 0, {3000, -2001, 0}, 1000},
      {1, 0, 0, {-1000, -5000, 1}, 2500},  // taken or not, all the same
  };
  for (const Case& k : cases) {
    BSDSTarget t;
    t.nearEnd.lastPosition = 1000;
    t.farEnd.lastPosition = -2000;
    t.nearEnd.confirmed = k.nearConfirmed;
    t.farEnd.confirmed = k.farConfirmed;
    EXPECT_EQ(BSDS_TargetDistance(k.secondPass, &t, &k.cand), k.want)
        << k.secondPass << k.nearConfirmed << k.farConfirmed << " " << k.cand.first;
  }
  // Positions a whole range apart give a large distance, not a wrapped one.
  BSDSTarget t;
  t.nearEnd.lastPosition = INT32_MAX;
  t.nearEnd.confirmed = 1;
  const BSDSCandidate far{INT32_MIN, 0, 0};
  EXPECT_EQ(BSDS_TargetDistance(0, &t, &far), INT32_MAX);
}

TEST(BsdsZoneTest, FindRunsByThresholdsAndExtent) {
  // Values by letter: H above high (0.5), h exactly high, m between, w
  // exactly low (0.2), l below low. Positions: 1000 + 100 x index.
  auto values = [](const std::string& s) {
    std::vector<float> v;
    for (char c : s) v.push_back(c == 'H' ? 0.9f : c == 'h' ? 0.5f : c == 'm' ? 0.3f : c == 'w' ? 0.2f : 0.1f);
    return v;
  };
  struct Case {
    const char* pattern;
    int32_t room;
    std::vector<std::pair<int32_t, int32_t>> want;  // {first, second}
  };
  const Case cases[] = {
      {"llHHHHHHHHHHHHll", 8, {{2300, 1200}}},                      // 12 positions: 1100 mm
      {"llHHHHHHHHHHHll", 8, {}},                                   // 11 positions: 1000 mm, not more
      {"lHHHHHmmmHHHHHHHmmmml", 8, {{2500, 1100}}},                 // ends at the last high position
      {"hhhhhhhhhhhhhhhhh", 8, {}},                                 // exactly high does not start one
      {"HwwwwwwwwwwwHl", 8, {{2200, 1000}}},                        // exactly low does not end one
      {"HmmmmmmmmmmmmmmH", 8, {{2500, 1000}}},
      {"lllHHHHHHHHHHHH", 8, {{2400, 1300}}},                       // runs to the last position
      {"HHHHHHHHHHHHlHHHHHHHHHHHH", 8, {{2100, 1000}, {3400, 2300}}},
      {"HHHHHHHHHHHHlHHHHHHHHHHHH", 1, {{2100, 1000}}},
      {"HHlHHHHHHHHHHHHH", 8, {{2500, 1300}}},                      // a short run first
      {"HHHHHHHHHHHHlHHHHHHHHHHHH", 0, {}},
      {"", 8, {}},
  };
  for (const Case& k : cases) {
    const std::vector<float> v = values(k.pattern);
    BSDSCandidate c[kBsdsMaxCandidates];
    for (BSDSCandidate& x : c) x = {-1, -1, 7};
    int32_t n = k.room;
    BSDS_FindRuns(static_cast<int32_t>(v.size()), v.data(), 1000, 100, &n, c, 0.5, 0.2);
    ASSERT_EQ(n, static_cast<int32_t>(k.want.size())) << k.pattern;
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(c[i].first, k.want[static_cast<size_t>(i)].first) << k.pattern << " #" << i;
      EXPECT_EQ(c[i].second, k.want[static_cast<size_t>(i)].second) << k.pattern << " #" << i;
      EXPECT_EQ(c[i].taken, 0);
    }
    if (n < kBsdsMaxCandidates) {
      EXPECT_EQ(c[n].taken, 7) << "written past the runs found: " << k.pattern;
    }
  }
  // Positions that do not fit 32 bits give no runs (and a log line).
  const std::vector<float> v = values("HHHHHHHHHHHHHHHH");
  BSDSCandidate c[kBsdsMaxCandidates];
  int32_t n = kBsdsMaxCandidates;
  AvmLogSink previous = AvmLog_SetSink([](const char*) {});
  BSDS_FindRuns(static_cast<int32_t>(v.size()), v.data(), INT32_MAX - 1000, 100, &n, c, 0.5, 0.2);
  AvmLog_SetSink(previous);
  EXPECT_EQ(n, 0);
}
