// One step of the moving-object detector: block selection, ego motion, the
// per-block detection, hit histories and the alarms (with the parking radar
// as second opinion near the bumpers).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/log.h"
#include "pipeline/mod_object.h"

namespace {

// Mean step time over 200 steps (the worker is the only caller).
uint64_t g_stepSum = 0;
// Together with g_stepSum, counts steps since the last timing log; MOD_Process logs the mean at
// 200 and resets both.
int32_t g_stepCount = 0;

// Radar bits that cover the lateral position x (mm) of an object at a
// bumper, or -1 when x lies beyond the radar's reach.
int32_t RadarBits(int32_t x, int32_t half) {
  // half is CW/2 from the caller. The band from 0.7 to 1.8 half on the positive side, the centre
  // band within 0.7, and the band on the negative side each get their own nibble. With half 900,
  // x=1000 gives 0xF00, x=0 gives 0x0F0 and x=2000 gives -1.
  const float h = static_cast<float>(half), fx = static_cast<float>(x);
  if (fx > 0.7f * h && fx < 1.8f * h) return 0xF00;
  if (std::abs(x) <= 0.7f * h) return 0x0F0;
  if (fx > -1.8f * h && fx < -0.7f * h) return 0x00F;
  return -1;
}

}  // namespace

// dist is the travel over one frame gap in the block's pixel scale, with PPP held to at least 1 so
// it never divides by zero. A gap of 66, speed 36 and PPP 10 give 66*36/36 = 66.
void MOD_ComputeMotion(const MODBlock* block, const MODVehicleState* vehicle, MODMotion* motion) {
  const int32_t PPP = block->PPP > 0 ? block->PPP : 1;
  const float dist = static_cast<float>(vehicle->frameGap) * static_cast<float>(vehicle->speed) /
                     (static_cast<float>(PPP) * 3.6f);
  float* m = motion->m;
  std::memset(m, 0, sizeof motion->m);
  if (std::fabs(static_cast<float>(vehicle->angle)) < 2.5f) {
    m[1] = dist;
    return;
  }
  // Otherwise the block turns about a centre at radius R, and the arc dist/R is the turn angle.
  // LL, CL and DL are divided by PPP in integers before conversion, so fractions are dropped.
  const float t = std::tan(static_cast<float>(vehicle->angle) * 3.1415927f / 180.0f);
  const float R = static_cast<float>(vehicle->LL / PPP) / t;
  const float s = std::sin(dist / R), c = std::cos(dist / R);
  float x0 = -R;
  float y0 = static_cast<float>(vehicle->CL / PPP) / 2.0f - static_cast<float>(vehicle->DL / PPP);
  const float alongY = static_cast<float>(block->height / 2) + static_cast<float>(vehicle->CL / PPP) / 2.0f;
  const float alongX = static_cast<float>(block->width / 2) + static_cast<float>(vehicle->CW / PPP) / 2.0f;
  // The block centre is offset by half the block plus half CL or CW: id 1 toward +y, id 2 toward
  // -y, id 4 toward +x, and any other id toward -x.
  switch (block->id) {
    case 1: y0 += alongY; break;
    case 2: y0 -= alongY; break;
    case 4: x0 += alongX; break;
    default: x0 -= alongX; break;
  }
  // m holds a shift and the rotation minus the identity. A point (cx, cy) therefore moves by (m0 +
  // m2*cx + m3*cy, m1 + m4*cx + m5*cy), which is the form MODTrack_AddPoint applies.
  m[0] = s * y0 + (1.0f - c) * x0;
  m[1] = (1.0f - c) * y0 - s * x0;
  m[2] = c - 1.0f;
  m[3] = -s;
  m[4] = s;
  m[5] = c - 1.0f;
}

void MOD_StepBlock(MODBlock* block, MODVehicleState* vehicle) {
  if (block == nullptr || vehicle == nullptr || block->frames[block->readPos] == nullptr) return;
  uint8_t* data = block->frames[block->readPos];
  if (block->id == 1) data += static_cast<size_t>(kModBlock1SkipRows) * block->width;
  ImageU8 image{block->width, block->height, data};

  const uint64_t stamp = block->frameTimes[block->readPos];
  // The unsigned 32-bit difference survives a wrap of the stamp. A gap of 0 or over 200 falls back
  // to 66 and empties the hit history, so old hits do not count against new frames.
  const uint32_t gap = static_cast<uint32_t>(stamp) - static_cast<uint32_t>(block->lastTime);
  if (gap >= 1 && gap <= 200) {
    vehicle->frameGap = static_cast<int32_t>(gap);
  } else {
    vehicle->frameGap = 66;
    block->history = 0;
    block->hits = 0;
  }
  block->lastSlot = block->readPos;
  block->lastTime = stamp;

  MOD_ComputeMotion(block, vehicle, &block->motion);
  if ((g_modTuning.debugFlags & 1) != 0)
    AvmLog("==> TTT = %d, fps=%.2f\n", vehicle->frameGap, 1000.0 / vehicle->frameGap);

  block->tracker.motion = block->motion.m;
  block->tracker.vehicle = vehicle;
  MOD_DetectAndKeep(&block->tracker, &image);

  // For the first 30 steps detection runs but the history is left untouched.
  if (block->warmup < 30) {
    ++block->warmup;
    return;
  }
  // history is a window of detection bits and hits counts its set bits. The top bit is about to be
  // shifted out, so its hit is dropped first. With mask 31 and top bit 16, 10110 plus a detection
  // becomes 01101 and hits stays 3.
  if ((block->history & static_cast<uint32_t>(g_modTuning.historyTopBit)) != 0) block->hits -= 1;
  block->history = (block->history << 1) & static_cast<uint32_t>(g_modTuning.historyMask);
  if (block->tracker.detected != 0) {
    block->history |= 1;
    block->hits += 1;
  }
}

// Returns the ids of blocks whose alarm turned on or off, plus 8 whenever block 8's reported
// position moved.
uint32_t MOD_UpdateAlarms(MODObject* object, int hit1, int hit2, int hit4, int hit8) {
  if (object == nullptr) return 0;
  MODVehicleState& v = object->vehicle;
  const uint64_t now = MOD_Now();
  const int hit[4] = {hit1, hit2, hit4, hit8};
  uint32_t changes = 0;
  for (int b = 0; b < 4; ++b) {
    MODAlarm& a = v.alarms[b];
    MODBlockTracker& t = object->blocks[b].tracker;
    const int32_t id = kModBlockIds[b];
    if (!hit[b]) {
      // 32-bit difference: the clock wraps.
      if (a.alarm == 1 && static_cast<uint32_t>(now - a.alarmTime) > v.keepTime.load()) {
        a.alarm = 0;
        changes |= static_cast<uint32_t>(id);
      }
      continue;
    }
    bool raise = true;
    if (id == 1 || id == 2) {
      // beyond is how far resultY lies past half CL on the block's side. With CL 4000 and resultY
      // -3500 for block 1 it is 1500, so the radar is consulted.
      const int32_t beyond = id == 1 ? -t.resultY - v.CL / 2 : t.resultY - v.CL / 2;
      if (beyond < 1800) {
        const int32_t bits = RadarBits(t.resultX, v.CW / 2);
        const uint32_t word = v.radar[id == 1 ? 0 : 1].load(std::memory_order_relaxed);
        // The alarm goes through when the object lies outside the radar's reach, when the radar
        // word is all ones, or when any bit of the object's band is set.
        raise = bits < 0 || word == 0xFFFFFFFFu || (word & static_cast<uint32_t>(bits)) != 0;
      }
    }
    if (!raise) continue;
    // Every hit refreshes alarmTime, so a standing alarm only lapses after keepTime passes without
    // hits.
    if (a.alarm == 0) changes |= static_cast<uint32_t>(id);
    a.alarmTime = now;
    a.alarm = 1;
    if (id == 8 && (t.resultX != t.lastReported[0] || t.resultY != t.lastReported[1])) {
      changes |= 8u;
      t.lastReported[0] = t.resultX;
      t.lastReported[1] = t.resultY;
    }
  }
  return changes;
}

uint32_t MOD_Process(MODObject* object) {
  if (object == nullptr || object->initialised == 0) return 0;
  const uint32_t start = MOD_Now();
  MODVehicleState& v = object->vehicle;
  if ((g_modTuning.debugFlags & 8) != 0) AvmLog("Speed = %d, Ag = %d\n", v.speed, v.angle);

  // Gear 1 picks block 1, and gear 2 picks block 2 with the speed made negative. Otherwise the
  // sign of the speed decides, and standstill picks all four blocks.
  uint32_t base;
  if (v.gear == 1) {
    base = 1;
  } else if (v.gear == 2) {
    base = 2;
    if (v.speed > 0) v.speed = -v.speed;
  } else {
    base = v.speed > 0 ? 1u : v.speed < 0 ? 2u : 15u;
  }
  const uint32_t mask = v.mask.load(std::memory_order_relaxed);
  // The high nibble of mask is always on and the low nibble is struck from base: mask 0x21 with
  // base 1 gives selection 2.
  const uint32_t always = (mask >> 4) & 15u, removed = mask & 15u;
  const float s0 = v.sideSignal0.load(std::memory_order_relaxed), s1 = v.sideSignal1.load(std::memory_order_relaxed);
  uint32_t selection;
  if (v.speed == 0)
    selection = s0 > 0.0f || s1 > 0.0f ? always : always | (base & ~removed);
  else
    selection = s0 >= 0.0001f || s1 >= 0.0001f ? always | (base & ~removed) : always;
  object->activeBlocks.store(selection, std::memory_order_relaxed);

  const int32_t readPos = object->readPos.load(std::memory_order_relaxed);
  uint32_t changes = 0;
  // Unselected blocks lose their history at once, and any alarm they hold drops and is reported as
  // a change.
  for (int b = 0; b < 4; ++b) {
    MODBlock& blk = object->blocks[b];
    blk.readPos = readPos;
    if ((selection & static_cast<uint32_t>(kModBlockIds[b])) != 0) {
      MOD_StepBlock(&blk, &v);
    } else {
      blk.history = 0;
      blk.hits = 0;
      if (v.alarms[b].alarm == 1) {
        v.alarms[b].alarm = 0;
        changes |= static_cast<uint32_t>(kModBlockIds[b]);
      }
    }
  }

  g_stepSum += MOD_Now() - start;
  if (++g_stepCount == 200) {
    AvmLog("modt : %lu\n", static_cast<unsigned long>(g_stepSum / 200));
    g_stepSum = 0;
    g_stepCount = 0;
  }
  const int32_t threshold = g_modTuning.hitThreshold;
  changes |= MOD_UpdateAlarms(object, object->blocks[0].hits >= threshold, object->blocks[1].hits >= threshold,
                              object->blocks[2].hits >= threshold, object->blocks[3].hits >= threshold);
  return changes;
}
