/*
 * Finds and tracks textured stretches along one zone image. Each step reduces rows to 64 levels
 * and measures the relative spread of the levels below the mean in every 11-row window. It then
 * sets thresholds from the mean spread and cuts runs into candidates with near and far positions.
 * Targets keep Kalman-filtered near and far ends. Candidates are matched to targets in two passes,
 * unmatched candidates start new targets, and unmatched targets are dropped. A target with a
 * confirmed end sets the zone result and narrows its position bounds.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/log.h"
#include "pipeline/bsds.h"

namespace {

// Predict and correct with one measurement; position and rate from the
// corrected state.
void Filter(BSDSEnd* e, int32_t measured) {
  // Without a filter block the measurement is taken as it is, with rate 0, so the rate limits
  // never reject such an end.
  if (e->filter.block == nullptr) {
    e->position = static_cast<float>(measured);
    e->rate = 0;
    return;
  }
  // Predicts with no control input, then corrects with the single position measurement; the state
  // holds position, then rate.
  KalmanFilter_Predict(&e->filter, nullptr);
  float m = static_cast<float>(measured);
  Matrix z{1, 1, &m};
  const Matrix* s = KalmanFilter_Correct(&e->filter, &z);
  e->position = s->data[0];
  e->rate = s->data[1];
}

// The first pass clears every match flag and tries all targets; the second retries only the
// targets still unmatched. Each target takes its nearest candidate by that pass's distance, even
// one already taken. It is matched only when the distance is at most 1999 and the update succeeds.
void MatchPass(BSDSTracker* zone, BSDSCandidate* cands, int32_t count, bool secondPass) {
  for (BSDSTarget& t : zone->targets) {
    if (secondPass && t.matched != 0) continue;
    if (!secondPass) t.matched = 0;
    int32_t best = -1, bestD = 0;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t d = BSDS_TargetDistance(secondPass ? 1 : 0, &t, &cands[i]);
      // On a tie the earlier candidate is kept.
      if (best < 0 || d < bestD) {
        best = i;
        bestD = d;
      }
    }
    if (best < 0 || bestD > 1999) continue;
    if (BSDS_UpdateTarget(zone, &t, &cands[best]) != 0) {
      t.matched = 1;
      cands[best].taken = 1;
    }
  }
}

}  // namespace

int32_t BSDS_UpdateTarget(BSDSTracker* zone, BSDSTarget* t, const BSDSCandidate* candidate) {
  if (zone == nullptr || t == nullptr || candidate == nullptr) return 0;
  const BSDSCandidate& c = *candidate;
  // Read before BSDS_TrackAlt clears isNew, so a target's first update never returns 0. Both ends
  // are always updated, even when the call then returns 0.
  const bool bothOld = t->nearEnd.isNew == 0 && t->farEnd.isNew == 0;
  const bool okNear = BSDS_TrackAlt(zone, &t->nearEnd, c.first, &zone->settings) != 0;
  const bool okFar = BSDS_TrackAlt(zone, &t->farEnd, c.second, &zone->settings) != 0;
  if (bothOld && !okNear && !okFar) return 0;
  BSDS_TrackAltCheck(zone, &t->nearEnd, &t->farEnd, &zone->settings);
  BSDS_TrackAltCheck(zone, &t->farEnd, &t->nearEnd, &zone->settings);
  bool counts;
  // Cross zones count any confirmed end. Other zones need the far end confirmed, or the near end
  // confirmed with its last position below farDistance - 1.
  if (zone->kind == 2)
    counts = t->nearEnd.confirmed != 0 || t->farEnd.confirmed != 0;
  else
    counts = (t->nearEnd.confirmed != 0 && t->nearEnd.lastPosition < zone->farDistance - 1) ||
             t->farEnd.confirmed != 0;
  if (counts) {
    zone->result |= 1;
    // Across counting targets, position rises to the largest near end and farLimit falls to the
    // smallest far end. BSDS_UpdateTargets resets both each step.
    zone->position = std::max(zone->position, t->nearEnd.lastPosition);
    zone->farLimit = std::min(zone->farLimit, t->farEnd.lastPosition);
  }
  return 1;
}

// A first sighting seeds the filter with the position and zero rate. Later calls filter the
// measurement, reject rates outside -700..1200, and then count approaches while unconfirmed or
// leaves while confirmed. For example, with the side settings a rate of 25 and a larger position
// raise approachCount.
int32_t BSDS_TrackAlt(const BSDSTracker* zone, BSDSEnd* e, int32_t measured, const BSDSSettings* settings) {
  if (zone == nullptr || e == nullptr || settings == nullptr) return 0;
  const BSDSSettings& st = *settings;
  if (e->isNew != 0) {
    e->isNew = 0;
    if (e->filter.block != nullptr) {
      // Seeded before Filter so the first prediction starts from the measurement rather than from
      // 0.
      e->filter.statePost.data[0] = static_cast<float>(measured);
      e->filter.statePost.data[1] = 0;
    }
    Filter(e, measured);
    e->lastPosition = measured;
    return 1;
  }
  Filter(e, measured);
  if (e->rate < -700.0f || e->rate > 1200.0f) {
    e->confirmed = 0;
    e->approachCount = 0;
    e->lastPosition = measured;
    return 0;
  }
  if (e->confirmed == 0) {
    if (e->rate > st.approachRate && measured > e->lastPosition) {
      // startPosition is the previous position when it lay within 2000 mm of the near distance,
      // otherwise the current one. BSDS_TrackAltCheck needs 1300 mm of travel from it.
      if (++e->approachCount == 1)
        e->startPosition = e->lastPosition <= zone->nearDistance + 2000 ? e->lastPosition : measured;
    } else if ((e->rate > st.approachRate && measured < e->lastPosition - 4) || e->rate <= st.approachRate) {
      e->approachCount = 0;
    }
  } else {
    // A slow rate or a drop of 5 mm or more adds a leave. Otherwise one leave is taken back,
    // except when the measurement equals farDistance exactly.
    if (e->rate <= st.leaveRate || measured <= e->lastPosition - 5)
      ++e->leaveCount;
    else if (measured != zone->farDistance && e->leaveCount > 0)
      --e->leaveCount;
    // Reaching S1 leaves (12 in both preset settings) drops the confirmation.
    if (e->leaveCount >= st.S1) {
      e->confirmed = 0;
      e->approachCount = 0;
    }
  }
  e->lastPosition = measured;
  return 1;
}

void BSDS_TrackAltCheck(const BSDSTracker* zone, BSDSEnd* e, const BSDSEnd* other, const BSDSSettings* settings) {
  if (zone == nullptr || e == nullptr || other == nullptr || settings == nullptr) return;
  const BSDSSettings& st = *settings;
  // Confirmation needs 1300 mm of travel from startPosition. For example, in a side zone whose
  // other end is unconfirmed it takes 7 approaches alone, or 5 on both ends.
  if (e->confirmed != 0 || e->lastPosition < e->startPosition + 1300) return;
  bool ok;
  if (other->confirmed != 0)
    ok = e->approachCount >= st.S4;
  else
    ok = (e->approachCount >= st.S2 && other->approachCount >= st.S2) || e->approachCount >= st.S3;
  if (ok) {
    e->confirmed = 1;
    e->leaveCount = 0;
  }
}

// The first pass measures only confirmed ends, taking the nearer gap when both are confirmed. With
// neither confirmed it returns 2001, beyond the 1999 limit, so such targets match only in the
// second pass. That pass averages both gaps when neither end is confirmed, so gaps of 600 and 1400
// give 1000.
int32_t BSDS_TargetDistance(int32_t secondPass, const BSDSTarget* t, const BSDSCandidate* c) {
  if (t == nullptr || c == nullptr) return 2001;
  // 64-bit: positions handed in from outside the road may lie far apart.
  const int64_t dn = std::llabs(static_cast<int64_t>(t->nearEnd.lastPosition) - c->first);
  const int64_t df = std::llabs(static_cast<int64_t>(t->farEnd.lastPosition) - c->second);
  const bool nc = t->nearEnd.confirmed != 0, fc = t->farEnd.confirmed != 0;
  int64_t d;
  if (secondPass == 0) {
    if (nc)
      d = fc ? std::min(dn, df) : dn;
    else
      d = fc ? df : 2001;
  } else {
    d = (nc || fc) ? std::min(dn, df) : (dn + df) / 2;
  }
  // Clamped so that far-apart positions still fit in int32.
  return static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX));
}

// A run starts at a value above high and continues while values stay at or above low. Values
// between low and high extend it without moving lastHigh. For example, with cell 200, first 3 and
// last high 9, 6 x 200 = 1200 > 1000 gives {near + 1800, near + 600}.
void BSDS_FindRuns(int32_t count, const float* values, int32_t nearDistance, int32_t cell, int32_t* maxCount,
                   BSDSCandidate* candidates, double high, double low) {
  if (maxCount == nullptr) return;
  const int32_t room = *maxCount;
  *maxCount = 0;
  if (count < 1 || values == nullptr || candidates == nullptr || room < 1) return;
  // Positions near + cell x i for every i must be representable.
  const int64_t lastPos = static_cast<int64_t>(nearDistance) + static_cast<int64_t>(cell) * (count - 1);
  if (lastPos < INT32_MIN || lastPos > INT32_MAX) {
    AvmLog("BSDS_FindRuns: positions %d + %d x %d out of range, no runs\n", nearDistance, cell, count - 1);
    return;
  }
  int32_t found = 0;
  int32_t i = 0;
  while (i < count && found < room) {
    if (values[i] <= high) {
      ++i;
      continue;
    }
    const int32_t first = i;
    int32_t lastHigh = i;
    int32_t j = i + 1;
    for (; j < count; ++j) {
      if (values[j] < low) break;
      if (values[j] > high) lastHigh = j;
    }
    // The 64-bit product keeps the length test from overflowing.
    if (static_cast<int64_t>(lastHigh - first) * cell > 1000) {
      BSDSCandidate& c = candidates[found++];
      c.first = nearDistance + cell * lastHigh;
      c.second = nearDistance + cell * first;
      c.taken = 0;
    }
    // Also skips the value that ended the run; it lay below low, so with low at most high it could
    // not start a run.
    i = j + 1;
  }
  *maxCount = found;
}

// Each end gets a level-and-rate filter, which the destructor frees. Copying is deleted, so each
// filter is freed once.
BSDSTarget::BSDSTarget() {
  KalmanFilter_InitLevelRate(&nearEnd.filter, 0.001f, 0.01f);
  KalmanFilter_InitLevelRate(&farEnd.filter, 0.001f, 0.01f);
}

BSDSTarget::~BSDSTarget() {
  KalmanFilter_Free(&nearEnd.filter);
  KalmanFilter_Free(&farEnd.filter);
}

void BSDS_ClearTargets(std::list<BSDSTarget>* list) {
  if (list != nullptr) list->clear();
}

void BSDS_ReleaseTracker(BSDSTracker* zone) {
  if (zone == nullptr) return;
  // Swapping with empty vectors frees capacity. The slot pointers are nulled because they pointed
  // into slotStorage_.
  zone->targets.clear();
  std::vector<uint8_t>().swap(zone->slotStorage_);
  for (uint8_t*& s : zone->slots) s = nullptr;
  std::vector<int32_t>().swap(zone->rowSums);
  std::vector<int32_t>().swap(zone->rowHist);
  std::vector<float>().swap(zone->variation);
  std::vector<float>().swap(zone->mean);
  zone->candidateCount = 0;
  zone->result = 0;
}

void BSDS_InitTracker(BSDSTracker* zone, int32_t kind, int32_t width, int32_t rows, int32_t offset, int32_t cell,
                      const char* name, const BSDSSettings* settings) {
  if (zone == nullptr) return;
  BSDS_ReleaseTracker(zone);
  memset(zone->name, 0, sizeof(zone->name));
  if (name != nullptr) strncpy(zone->name, name, sizeof(zone->name) - 1);
  zone->kind = kind;
  // A size below 1 on either axis makes both 0, so the zone has no slots and no windows.
  if (width < 1 || rows < 1) width = rows = 0;
  zone->width = width;
  zone->rows = rows;
  zone->cell = cell;
  // For example, cell 100, offset -3000 and rows 61 give near 500 - 3000 = -2500 and far -2500 +
  // 50 x 100 = 2500.
  zone->nearDistance = 5 * cell + offset;
  zone->farDistance = zone->nearDistance + (rows - 11) * cell;
  zone->writeSlot = zone->readSlot = 0;
  zone->settings = settings != nullptr ? *settings : BSDSSettings{};
  const size_t n = static_cast<size_t>(width) * rows;
  zone->slotStorage_.assign(n * kBsdsRingSlots, 0);
  // One storage block holds the three ring slots back to back.
  for (int k = 0; k < kBsdsRingSlots; ++k) zone->slots[k] = n > 0 ? zone->slotStorage_.data() + n * k : nullptr;
  zone->rowSums.assign(static_cast<size_t>(rows), 0);
  zone->rowHist.assign(static_cast<size_t>(rows) * 64, 0);
  // One position per 11-row window, so rows - 10.
  const size_t positions = rows > 10 ? static_cast<size_t>(rows - 10) : 0;
  zone->variation.assign(positions, 0.0f);
  zone->mean.assign(positions, 0.0f);
  zone->result = 0;
  zone->position = -1000000;
  zone->farLimit = 1000000;
}

void BSDS_UpdateTargets(BSDSTracker* zone, BSDSCandidate* candidates, int32_t count) {
  // Reset each step, so they describe only this step's counting targets.
  zone->result = 0;
  zone->position = -1000000;
  zone->farLimit = 1000000;
  MatchPass(zone, candidates, count, false);
  MatchPass(zone, candidates, count, true);
  for (int32_t i = 0; i < count; ++i) {
    if (candidates[i].taken != 0) continue;
    // Each untaken candidate seeds a new target, whose first update always succeeds.
    zone->targets.emplace_back();
    BSDSTarget& t = zone->targets.back();
    t.matched = 1;
    BSDS_UpdateTarget(zone, &t, &candidates[i]);
  }
  // Drops the targets that were neither matched this step nor newly created.
  zone->targets.remove_if([](const BSDSTarget& t) { return t.matched == 0; });
}

void BSDS_TrackTargets(int32_t night, BSDSTracker* zone) {
  if (zone == nullptr) return;
  const int32_t w = zone->width, rows = zone->rows;
  const int32_t positions = rows > 10 ? rows - 10 : 0;
  zone->candidateCount = 0;
  const int32_t slot = zone->readSlot;
  // A zone without images or windows still runs matching with no candidates, which drops every
  // target.
  if (w < 1 || positions < 1 || slot < 0 || slot >= kBsdsRingSlots || zone->slots[slot] == nullptr) {
    BSDS_UpdateTargets(zone, zone->candidates, 0);
    return;
  }
  const uint8_t* img = zone->slots[slot];
  // Rows reduced to 64 levels, their sums and histograms.
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* p = img + static_cast<size_t>(r) * w;
    int32_t* hist = &zone->rowHist[static_cast<size_t>(r) * 64];
    std::fill(hist, hist + 64, 0);
    int32_t sum = 0;
    for (int32_t x = 0; x < w; ++x) {
      // Levels 0..63: edge pixels take their own value / 4, and inner pixels the sum with their
      // left neighbour / 8, which is at most 510 / 8 = 63.
      const int32_t v = (x == 0 || x == w - 1) ? p[x] >> 2 : (p[x] + p[x - 1]) >> 3;
      sum += v;
      ++hist[v];
    }
    zone->rowSums[r] = sum;
  }
  // Windows of 11 rows.
  const double area = 11.0 * w;
  double meanV = 0;
  for (int32_t i = 0; i < positions; ++i) {
    int64_t wsum = 0;
    std::fill(zone->windowHist, zone->windowHist + 64, 0);
    for (int32_t r = i; r < i + 11; ++r) {
      wsum += zone->rowSums[r];
      const int32_t* hist = &zone->rowHist[static_cast<size_t>(r) * 64];
      for (int b = 0; b < 64; ++b) zone->windowHist[b] += hist[b];
    }
    const double m = wsum / area;
    const int32_t top = static_cast<int32_t>(std::lround(m));
    double acc = 0;
    int64_t counted = 0;
    // Accumulates the spread over levels below the rounded mean, stopping once more than 30% of
    // the window's pixels are counted. Dividing by the mean makes it relative.
    for (int32_t b = 0; b < top && b < 64; ++b) {
      acc += zone->windowHist[b] / area * (b - m) * (b - m);
      counted += zone->windowHist[b];
      if (counted > 0.3 * area) break;
    }
    const double v = std::sqrt(acc) / (m + 0.000001);
    zone->mean[i] = static_cast<float>(m);
    zone->variation[i] = static_cast<float>(v);
    meanV += v;
  }
  const double x = meanV / positions;
  // high is the mean spread plus offset, kept between floor and cap; low is the mean spread, at
  // least floor. For example, by day a mean of 0.10 gives high 0.15 and low 0.13, and a mean of
  // 0.14 gives high 0.17 (capped) and low 0.13.
  const double offset = night != 0 ? 0.01 : 0.05, cap = night != 0 ? 0.11 : 0.17, floor = night != 0 ? 0.1 : 0.13;
  double high, low;
  if (x + offset >= cap) {
    high = cap;
    low = floor;
  } else if (x + offset <= floor) {
    high = low = floor;
  } else {
    high = x + offset;
    low = std::max(floor, x);
  }
  // Runs above the high threshold, ended below the low one.
  int32_t count = kBsdsMaxCandidates;
  BSDS_FindRuns(positions, zone->variation.data(), zone->nearDistance, zone->cell, &count, zone->candidates, high,
                low);
  // In kind-1 zones a single run reaching from the near distance to the far distance is discarded.
  if (zone->kind == 1 && count == 1 && zone->candidates[0].first >= zone->farDistance &&
      zone->candidates[0].second <= zone->nearDistance)
    count = 0;
  zone->candidateCount = count;
  BSDS_UpdateTargets(zone, zone->candidates, count);
}

// A zone's near and far distances (5 cells past the offset, then one cell a
// row) must stay inside the tracker's +-1000000 "no target" sentinels.
// A zone without columns or rows has none (as the tracker takes it).
bool BSDS_ZoneDistancesFit(int32_t cell, int64_t offset, int32_t cols, int32_t rows) {
  // Bounding cell and offset first keeps the 64-bit products below from overflowing.
  if (cell <= -1000000 || cell >= 1000000 || offset <= -1000000 || offset >= 1000000) return false;
  // rows becomes 0 as in BSDS_InitTracker, giving far = near - 11 cells.
  if (cols < 1 || rows < 1) rows = 0;
  const int64_t nearD = 5 * static_cast<int64_t>(cell) + offset;
  const int64_t farD = nearD + (static_cast<int64_t>(rows) - 11) * cell;
  return nearD > -1000000 && nearD < 1000000 && farD > -1000000 && farD < 1000000;
}
