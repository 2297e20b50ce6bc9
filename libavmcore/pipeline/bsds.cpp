/*
 * Drives the five blind-spot zones of a BSDSState. BSDS_Init sizes each zone from the ADAS
 * configuration and precomputes the frame offset of every table entry for each zone. The Input
 * functions resample one frame through those offsets into every zone's write slot and then advance
 * the write index. BSDS_StepAt tracks each zone on its read slot and folds the zone results into
 * left and right values, which BSDS_Hold keeps alive. The write and read indices form a three-slot
 * ring shared by the feeding and stepping sides. Steering angle and night mode decide which zone
 * results count.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "frame/clock.h"
#include "frame/log.h"
#include "pipeline/bsds.h"

namespace {

// Used for BR, BL, XR and XL. An end loses confirmation after 12 leave counts. It is confirmed
// after 7 approaches alone, 5 when both ends approach, or 4 once the other end is confirmed. The
// two rates are compared with the filtered rate in mm per frame.
constexpr BSDSSettings kSideSettings{12, 5, 7, 4, 20.0f, 20.0f};
// Used for BC. It has the same leave limit but lower approach counts (4, 6, 3). Its rate
// thresholds are near zero, so any positive filtered rate counts as approaching.
constexpr BSDSSettings kCentreSettings{12, 4, 6, 3, 0.01f, 0.01f};

// Zone -> table of the configuration (BR B2, BL B1, XR B5, XL B4, BC B3).
constexpr int kZoneTable[kBsdsZoneCount] = {1, 0, 4, 3, 2};
// Copied into each tracker, where BSDS_InitTracker keeps at most 7 characters.
constexpr const char* kZoneName[kBsdsZoneCount] = {"BR", "BL", "XR", "XL", "BC"};

// These zones are skipped by input and by stepping while rearCameraAbsent is set.
bool RearZone(int z) { return z == kBsdsBR || z == kBsdsBL || z == kBsdsBC; }

// Entries checked against the frame once: a position outside it reads as
// nothing rather than past the frame.
void BuildOffsets(std::vector<int32_t>* out, const ImageI32& t, const BSDSTracker& zone, int32_t fw, int32_t fh) {
  // Every entry starts as -1, so a table that is missing or sized differently from the zone leaves
  // the whole zone reading zeros.
  const size_t n = static_cast<size_t>(zone.width) * zone.rows;
  out->assign(n, -1);
  if (t.data == nullptr || t.width != zone.width || t.height != zone.rows) return;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t e = static_cast<uint32_t>(t.data[i]);
    // Column from the low and row from the high 16 bits. For example, 0x00020003 gives x 3 and y
    // 2, that is offset 2 x fw + 3. Both halves are unsigned, so only the upper bounds need a
    // test.
    const int32_t x = static_cast<int32_t>(e & 0xFFFFu), y = static_cast<int32_t>(e >> 16);
    if (x < fw && y < fh) (*out)[i] = y * fw + x;
  }
}

// Copies one byte per precomputed offset into each zone's write slot through fetch, writing 0
// where the offset is -1. It then advances the write index once for all zones. An uninitialised
// state is left untouched.
template <typename Fetch>
void Input(BSDSState* s, Fetch fetch) {
  if (s->inited == 0) return;
  // Read once so that every zone fills the same slot.
  const int32_t w = s->writeIndex.load(std::memory_order_relaxed);
  for (int z = 0; z < kBsdsZoneCount; ++z) {
    if (s->rearCameraAbsent != 0 && RearZone(z)) continue;
    BSDSTracker& zone = s->zones[z];
    uint8_t* dst = zone.slots[w];
    // A zone sized below 1 has no slot buffers and is skipped.
    if (dst == nullptr) continue;
    const std::vector<int32_t>& off = s->offsets_[z];
    for (size_t i = 0; i < off.size(); ++i) dst[i] = off[i] >= 0 ? fetch(off[i]) : 0;
  }
  // Advances unconditionally; BSDS_CanWrite is the test for free room.
  BSDS_AdvanceWrite(s);
}


}  // namespace

// Returns 0 and leaves the state as it is when the configuration is not loaded, has no BSDS, or
// would put a zone's distances outside the +-1000000 sentinels. Otherwise it releases any earlier
// set-up, sizes the zones and builds their offsets.
int32_t BSDS_Init(BSDSState* s, const ADASConfig* c) {
  if (s == nullptr || c == nullptr || c->C[kAdasLoaded] == 0 || c->C[kAdasBsdsPresent] == 0) return 0;
  const int32_t cell = c->C[25];
  // Negated in 64 bits, so negating INT32_MIN cannot overflow before the range check.
  const int64_t rearOffset64 = -static_cast<int64_t>(c->C[28]);
  const int64_t crossOffset64 = -static_cast<int64_t>(c->C[kAdasBsdsRearExtent]);
  // The rear test uses the wider of the side and centre column counts. Columns only matter there
  // as a test for zero, so one call covers BR, BL and BC.
  if (!BSDS_ZoneDistancesFit(cell, rearOffset64, std::max(c->C[kAdasBsdsCols], c->C[kAdasBsdsCols3]),
                        c->C[kAdasBsdsRows]) ||
      !BSDS_ZoneDistancesFit(cell, crossOffset64, c->C[kAdasBsdsCrossCols], c->C[kAdasBsdsCrossRows])) {
    AvmLog("BSDS_Init: zone distances out of range (cell %d), blind-spot detection off\n", cell);
    return 0;
  }
  // This narrowing is exact because the range checks keep both offsets inside +-1000000.
  const int32_t rearOffset = static_cast<int32_t>(rearOffset64);
  const int32_t crossOffset = static_cast<int32_t>(crossOffset64);
  BSDS_Release(s);
  // A clear bit 1 in the camera mask marks BR, BL and BC as absent.
  s->rearCameraAbsent = (c->C[kAdasCameraMask] & 2) == 0 ? 1 : 0;
  for (int z = 0; z < kBsdsZoneCount; ++z) {
    const bool cross = z == kBsdsXR || z == kBsdsXL;
    // XR and XL get kind 2, the cross sizes and the cross offset. BC takes its own column count
    // and the centre settings. BR and BL share the side column count.
    const int32_t w = cross ? c->C[kAdasBsdsCrossCols] : (z == kBsdsBC ? c->C[kAdasBsdsCols3] : c->C[kAdasBsdsCols]);
    const int32_t rows = cross ? c->C[kAdasBsdsCrossRows] : c->C[kAdasBsdsRows];
    BSDS_InitTracker(&s->zones[z], cross ? 2 : 1, w, rows, cross ? crossOffset : rearOffset, cell, kZoneName[z],
                     z == kBsdsBC ? &kCentreSettings : &kSideSettings);
  }
  s->frameWidth_ = c->C[kAdasFrameWidth];
  s->frameHeight_ = c->C[kAdasFrameHeight];
  // Zone z reads table kZoneTable[z] of the configuration.
  for (int z = 0; z < kBsdsZoneCount; ++z)
    BuildOffsets(&s->offsets_[z], c->bsds[kZoneTable[z]], s->zones[z], s->frameWidth_, s->frameHeight_);
  s->writeIndex = 0;
  s->readIndex = 0;
  s->leftResult = s->rightResult = 0;
  // Set last; Input and StepAt do nothing until it is set.
  s->inited = 1;
  return 1;
}

// Swapping with an empty vector frees the offsets' capacity, which clear would keep. Input and
// StepAt do nothing afterwards.
void BSDS_Release(BSDSState* s) {
  if (s == nullptr) return;
  for (int z = 0; z < kBsdsZoneCount; ++z) {
    BSDS_ReleaseTracker(&s->zones[z]);
    std::vector<int32_t>().swap(s->offsets_[z]);
  }
  s->inited = 0;
}

int32_t BSDS_HasFrame(const BSDSState* s) {
  // Gives the number of filled slots not yet read: write minus read, modulo 3, made non-negative
  // because % keeps the dividend's sign. For example, write 0 and read 2 give -2, then -2 % 3 =
  // -2, plus 3 is 1, so one frame waits.
  const int32_t d = s->writeIndex.load(std::memory_order_acquire) - s->readIndex.load(std::memory_order_relaxed);
  return ((d % 3) + 3) % 3 > 0 ? 1 : 0;
}

int32_t BSDS_CanWrite(const BSDSState* s) {
  // At most two slots may be filled, so one stays free between writer and reader. For example,
  // write 2 and read 0 give 2, and writing is refused.
  const int32_t d = s->writeIndex.load(std::memory_order_relaxed) - s->readIndex.load(std::memory_order_acquire);
  return ((d % 3) + 3) % 3 < 2 ? 1 : 0;
}

void BSDS_AdvanceRead(BSDSState* s) {
  // Each zone's readSlot mirrors the index, and BSDS_TrackTargets reads that slot. The release
  // store comes last and hands the freed slot to the writer.
  const int32_t r = (s->readIndex.load(std::memory_order_relaxed) + 1) % 3;
  for (BSDSTracker& z : s->zones) z.readSlot = r;
  s->readIndex.store(r, std::memory_order_release);
}

void BSDS_AdvanceWrite(BSDSState* s) {
  // Zone writeSlots change before the release store, so a reader acquiring the new index also sees
  // them. BSDS_InputFetch fills zone->writeSlot.
  const int32_t w = (s->writeIndex.load(std::memory_order_relaxed) + 1) % 3;
  for (BSDSTracker& z : s->zones) z.writeSlot = w;
  s->writeIndex.store(w, std::memory_order_release);
}

void BSDS_InputLuma(BSDSState* s, const uint8_t* luma) {
  // Planar luma: the offset indexes the byte directly.
  if (luma != nullptr) Input(s, [luma](int32_t o) { return luma[o]; });
}
void BSDS_InputLumaB(BSDSState* s, const uint8_t* luma) { BSDS_InputLuma(s, luma); }
void BSDS_InputUYVY(BSDSState* s, const uint8_t* f) {
  // UYVY has two bytes a pixel with luma second, so pixel o reads byte 2o + 1. The size_t cast
  // keeps the doubling from overflowing int.
  if (f != nullptr) Input(s, [f](int32_t o) { return f[2 * static_cast<size_t>(o) + 1]; });
}
void BSDS_InputYUYV(BSDSState* s, const uint8_t* f) {
  // YUYV has luma first, so pixel o reads byte 2o.
  if (f != nullptr) Input(s, [f](int32_t o) { return f[2 * static_cast<size_t>(o)]; });
}
// The offset is split back into frame x and y. The quadrant picks the plane (0 top-left, 1
// top-right, 2 bottom-left, 3 bottom-right), and the position is taken inside that quarter-size
// plane. For example, with fw 1280 and fh 720, o = 400 x 1280 + 700 gives x 700 and y 400, so
// plane 3 at index 40 x 640 + 60.
void BSDS_InputPlanes(BSDSState* s, const uint8_t* const* planes) {
  if (planes == nullptr) return;
  const int32_t fw = s->frameWidth_, hw = fw / 2, hh = s->frameHeight_ / 2;
  // A frame narrower or shorter than 2 pixels has no half size and is ignored.
  if (hw < 1 || hh < 1) return;
  Input(s, [=](int32_t o) -> uint8_t {
    const int32_t x = o % fw, y = o / fw;
    const int32_t p = (x >= hw ? 1 : 0) + (y >= hh ? 2 : 0);
    // A missing plane reads as 0 for its whole quadrant.
    if (planes[p] == nullptr) return 0;
    return planes[p][static_cast<size_t>(y % hh) * hw + (x % hw)];
  });
}

// A zone fed through a caller's pixel source instead of a packed frame.
int32_t BSDS_InputFetch(BSDSTracker* zone, const ImageI32* table, int32_t width, void* user, BSDSFetch fetch) {
  // Fills only the zone's current write slot and advances no index. Each entry's row (high 16
  // bits) and column (low) go to fetch together with the caller's width and user pointer. Nothing
  // here checks them against a frame.
  if (zone == nullptr || table == nullptr || fetch == nullptr) {
    AvmLog("BSDS_InputFetch: missing %s\n", zone == nullptr ? "zone" : (table == nullptr ? "table" : "fetch"));
    return 0;
  }
  const int32_t slot = zone->writeSlot;
  // A write slot outside 0..2, or a zone without buffers, counts as not fitting.
  uint8_t* dst = slot >= 0 && slot < kBsdsRingSlots ? zone->slots[slot] : nullptr;
  if (dst == nullptr || table->data == nullptr || table->width != zone->width || table->height != zone->rows) {
    AvmLog("BSDS_InputFetch: table %d x %d does not fit zone %s of %d x %d\n", table->width, table->height,
           zone->name, zone->width, zone->rows);
    return 0;
  }
  const size_t n = static_cast<size_t>(zone->width) * zone->rows;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t e = static_cast<uint32_t>(table->data[i]);
    dst[i] = fetch(user, width, static_cast<int32_t>(e >> 16), static_cast<int32_t>(e & 0xFFFFu));
  }
  return 1;
}

void BSDS_SetNight(BSDSState* s, int32_t night) {
  // Logs only on a change. Night mode narrows thresholds in BSDS_TrackTargets and adds time tests
  // in BSDS_StepAt.
  if (night != s->night) AvmLog("BSDS Change Night %d \n", night);
  s->night = night;
}
void BSDS_SetSteering(BSDSState* s, float angle) { s->steering = angle; }
void BSDS_SetRespRate(BSDSState* s, int32_t rate) {
  AvmLog("bsds SetRespRate %d \n", rate);
  s->respRate = rate;
}
// Milliseconds a side result outlives its deadline once the inputs fall to 0.
void BSDS_SetHold(BSDSState* s, int32_t ms) { s->extraHoldMs = ms; }
// Clears both side results; deadlines and noted times stay as they are.
void BSDS_Reset(BSDSState* s) { s->leftResult = s->rightResult = 0; }

// For each side, a nonzero value is taken at once. Bit 0 notes the time and sets the deadline 600
// ms ahead; bit 1 only notes its time. A zero value clears the result only once now lies more than
// extraHoldMs past the deadline. For example, bit 0 at 1000 gives deadline 1600, and with a hold
// of 600 a zero first clears it at 2201. The return has bit 1 set for a left change and bit 2 for
// a right change.
int32_t BSDS_Hold(BSDSState* s, int32_t left, int32_t right, uint32_t now) {
  int32_t changed = 0;
  auto side = [&](int32_t value, std::atomic<int32_t>* result, uint32_t* deadline, uint32_t* bit0, uint32_t* bit1, int32_t bit) {
    const int32_t before = result->load();
    if (value != 0) {
      result->store(value);
      if ((value & 1) != 0) {
        *bit0 = now;
        *deadline = now + 600;
      }
      if ((value & 2) != 0) *bit1 = now;
      // A passed deadline is pulled up to now, so a value without bit 0 keeps the result for
      // extraHoldMs from now. The signed differences keep these tests right across tick
      // wrap-around.
      if (static_cast<int32_t>(*deadline - now) < 0) *deadline = now;
    } else if (result->load() != 0 && static_cast<int32_t>(now - *deadline) > s->extraHoldMs.load()) {
      result->store(0);
    }
    if (result->load() != before) changed |= bit;
  };
  side(left, &s->leftResult, &s->leftDeadline, &s->leftBit0Time, &s->leftBit1Time, 1);
  side(right, &s->rightResult, &s->rightDeadline, &s->rightBit0Time, &s->rightBit1Time, 2);
  return changed;
}

// Tracks every present zone on its read slot. It then sets bit 1 from XR and XL and bit 0 from BR
// and BL on the right and left values, and passes them through BSDS_Hold. It does not advance the
// read index.
int32_t BSDS_StepAt(BSDSState* s, uint32_t now) {
  if (s == nullptr || s->inited == 0) return 0;
  const int32_t night = s->night;
  if (s->rearCameraAbsent == 0) {
    BSDS_TrackTargets(night, &s->zones[kBsdsBR]);
    BSDS_TrackTargets(night, &s->zones[kBsdsBL]);
    BSDS_TrackTargets(night, &s->zones[kBsdsBC]);
  }
  BSDS_TrackTargets(night, &s->zones[kBsdsXR]);
  BSDS_TrackTargets(night, &s->zones[kBsdsXL]);

  const float a = std::fabs(s->steering);
  // Steering beyond 4.6 either way suppresses all detections; the results then only age out
  // through BSDS_Hold.
  if (a > 4.6f) return BSDS_Hold(s, 0, 0, now);
  // Age test of a noted time; 0 means never noted.
  auto within = [now](uint32_t t, uint32_t ms) { return t != 0 && now - t <= ms; };
  int32_t left = 0, right = 0;
  // A rear zone is dropped in three cases: steering is above 3.4 and its counting position lies
  // within 6999 mm of the near distance; at night the position is within 2000 mm of the far
  // distance and that side noted no bit 0 in the last 4 s; or BC counts a position less than 2500
  // mm below this zone's.
  auto rearCounts = [&](const BSDSTracker& z, uint32_t bit0Time) {
    if (s->rearCameraAbsent != 0 || z.result == 0) return false;
    if (a > 3.4f && z.position - z.nearDistance <= 6999) return false;
    if (night != 0 && z.farDistance - z.position <= 2000 && !within(bit0Time, 4000)) return false;
    const BSDSTracker& centre = s->zones[kBsdsBC];
    if (centre.result != 0 && z.position - centre.position < 2500) return false;
    return true;
  };
  // At night a cross zone counts only if its side noted bit 0 within 4 s or bit 1 within 1 s.
  // Those times come from earlier BSDS_Hold calls.
  auto crossCounts = [&](const BSDSTracker& z, uint32_t bit0Time, uint32_t bit1Time) {
    if (z.result == 0) return false;
    if (night != 0) return within(bit0Time, 4000) || within(bit1Time, 1000);
    return true;
  };
  // Uses the side times noted before this step; BSDS_Hold updates them afterwards.
  if (crossCounts(s->zones[kBsdsXR], s->rightBit0Time, s->rightBit1Time)) right |= 2;
  if (crossCounts(s->zones[kBsdsXL], s->leftBit0Time, s->leftBit1Time)) left |= 2;
  if (rearCounts(s->zones[kBsdsBR], s->rightBit0Time)) right |= 1;
  if (rearCounts(s->zones[kBsdsBL], s->leftBit0Time)) left |= 1;
  return BSDS_Hold(s, left, right, now);
}

// Uses the millisecond tick clock as now.
int32_t BSDS_Step(BSDSState* s) { return BSDS_StepAt(s, GetTickMs()); }
