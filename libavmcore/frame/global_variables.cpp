/*
 * Owns the single GlobalVariables record and the steps that fill it. Run-time defaults are set
 * once per process. globalimage_base.txt is then parsed into a copy, and no field is stored until
 * the copy passes the range check; after that the presets are applied and both lens-table slots
 * are flagged for reload. The setters copy the Config, ExtraConfig and AdvCameraConfig records in
 * and push their tracking fields into slot 0 or 1. Car-image sizes are derived from the range and
 * output size and cached through f6. User lens tables are loaded under a mutex, kept alive until
 * release and handed to lock-free readers through an atomic pointer.
 */
#include "frame/global_variables.h"
#include "frame/log.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/block_calib_services.h"
#include "frame/base_file.h"
#include "frame/data_directory.h"
#include "frame/user_lens_table.h"

namespace {

GlobalVariables gGlobalVariables;

// A user lens table owning the table reader's malloc blocks.
struct OwnedUserTable : UserLensTable {
  // Takes over the slot's two blocks, so the caller must not free them afterwards; gen numbers
  // this table among those loaded.
  OwnedUserTable(const LensTableSlot& s, uint64_t gen)
      : UserLensTable{s.angleTable, s.angleCount, s.heightTable, s.heightCount, s.unitSize, gen} {}
  ~OwnedUserTable() {
    free(const_cast<float*>(angleTable));
    free(const_cast<float*>(heightTable));
  }
  OwnedUserTable(const OwnedUserTable&) = delete;
  OwnedUserTable& operator=(const OwnedUserTable&) = delete;
  // Compares content byte for byte. unitSize goes through memcmp, so its bit pattern decides: a
  // NaN matches itself, while 0.0 and -0.0 differ.
  bool Holds(const LensTableSlot& s) const {
    return angleCount == s.angleCount && heightCount == s.heightCount &&
           memcmp(&unitSize, &s.unitSize, sizeof unitSize) == 0 &&
           memcmp(angleTable, s.angleTable, sizeof(float) * static_cast<size_t>(angleCount)) == 0 &&
           memcmp(heightTable, s.heightTable, sizeof(float) * static_cast<size_t>(heightCount)) == 0;
  }
};

// Every table loaded since the last release (the one in force among them),
// changed only under the lock; the one in force is published through the
// atomic, which calls read without the lock.
std::mutex gUserTableLock;
// Earlier tables stay allocated after a reload publishes another, so a reader still holding an
// older pointer from the atomic never sees it freed before FreeUserTables.
std::vector<std::unique_ptr<OwnedUserTable>> gUserTables;
std::atomic<const UserLensTable*> gUserTable{nullptr};
// Incremented only for a table not already kept, so the first one loaded is 1.
uint64_t gUserTableGeneration = 0;

// Under the lock.
void PublishUserTable(GlobalVariables& g, const UserLensTable* t) {
  // On null the pointers and counts are cleared, but userTableValue keeps its last value.
  g.userTable1 = const_cast<float*>(t != nullptr ? t->angleTable : nullptr);
  g.userTable1Count = t != nullptr ? t->angleCount : 0;
  g.userTable2 = const_cast<float*>(t != nullptr ? t->heightTable : nullptr);
  g.userTable2Count = t != nullptr ? t->heightCount : 0;
  if (t != nullptr) g.userTableValue = t->unitSize;
  // The release store pairs with the acquire loads, so a reader that sees the pointer also sees
  // the table built before it.
  gUserTable.store(t, std::memory_order_release);
}

// The user lens tables: freed only here, with no call reading them.
void FreeUserTables(GlobalVariables& g) {
  std::lock_guard<std::mutex> lock(gUserTableLock);
  // Unpublishing first means neither the record nor the atomic points at blocks the clear frees.
  PublishUserTable(g, nullptr);
  gUserTables.clear();
}

// Works for any record with these seven member names. Config feeds slot 0 and AdvCameraConfig
// feeds slot 1.
template <typename Record>
void CopyTracking(LensTableSlot* slot, const Record& r) {
  slot->trackCount = r.trackCount;
  slot->trackWidth = r.trackWidth;
  slot->trackHeight = r.trackHeight;
  slot->centreX = r.centreX;
  slot->centreY = r.centreY;
  slot->scaleX = r.scaleX;
  slot->scaleY = r.scaleY;
}

void ApplyCameraBits(GlobalVariables& g) {
  uint32_t bits = g.advCameraConfig.cameraBits;
  // Example: bits 0x2D (101101b) gives cameraEnabled {1,0,1,1}, cameraBit4 0 and cameraBit5 1.
  for (int n = 0; n < 4; ++n) g.cameraEnabled[n] = (bits >> n) & 1u;
  g.cameraBit4 = (bits >> 4) & 1u;
  g.cameraBit5 = (bits >> 5) & 1u;
}

// Float to integer, truncating toward zero; values no integer can hold
// (a zero output width, say) give 0 instead of undefined behaviour.
int32_t TruncToInt(float v) {
  // The negated test also maps NaN to 0, because every comparison with NaN is false.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

GlobalVariables& gv() { return gGlobalVariables; }

void GlobalVariables_InitRuntimeDefaults() {
  GlobalVariables& g = gGlobalVariables;
  // Later calls keep whatever the setters have applied since.
  if (g.runtimeDefaultsDone != 0) return;
  for (int32_t& e : g.cameraEnabled) e = 0;
  g.cameraBit4 = 0;
  g.cameraBit5 = 0;

  Config& c = g.config;
  c = Config{};
  c.zoneDistance[0] = 500;
  c.zoneDistance[1] = 1400;
  c.zoneDistance[2] = 3000;
  c.seamAngle[0] = 72.0f;
  c.seamAngle[1] = 72.0f;
  c.seamAngle[2] = 42.0f;
  c.seamAngle[3] = 42.0f;
  c.seamFraction[0] = 0.55f;
  c.seamFraction[1] = 0.75f;
  c.seamFraction[2] = 0.3f;
  c.seamFraction[3] = 0.5f;
  // Depends on the layout code in force at this moment: codes 1, 2 and 24 start with no tracking.
  c.trackCount = IsLayoutCode_1_2_24(g.CalibLayoutCode) ? 0 : 1;

  ExtraConfig& e = g.extraConfig;
  e = ExtraConfig{};
  e.frontBlendWidth = 30;
  e.rearBlendWidth = 45;
  e.layoutMode = 2;
  e.nearMark = 500;
  e.derivedSizePercent = 50;

  AdvCameraConfig& a = g.advCameraConfig;
  a = AdvCameraConfig{};
  a.value0 = 1;
  a.trackCount = 1;

  CopyTracking(&g.lensTableSlot[0], c);
  CopyTracking(&g.lensTableSlot[1], a);
  g.runtimeDefaultsDone = 1;
}

int GlobalVariables_Init(int force) {
  GlobalVariables& g = gGlobalVariables;
  AvmLog("GlobalVariables_Init %d %d %s %s \n", force, g.loaded, kGlobalVariablesVersion, DataDirectory());
  // With force non-zero the file is read again even when already loaded.
  if (force == 0 && g.loaded == 1) return 1;

  char path[kDataDirectorySize + 64];
  char text[kBaseFileReadLimit];
  long n = -1;
  // A path that does not fit leaves n at -1 and is handled like an unreadable file.
  if (DataFilePath(path, sizeof path, kBaseFileName)) n = BaseFile_ReadText(path, text, sizeof text);
  if (n < 0) {
    AvmLog("GlobalVariables_Init fail\n");
    return 0;
  }
  // Parsed into a copy: fields the text lacks keep the record's values, and
  // a file with a field out of range changes nothing.
  int32_t values[kBaseFileFieldCount];
  int32_t* dst[kBaseFileFieldCount];
  for (int i = 0; i < kBaseFileFieldCount; ++i) {
    values[i] = *BaseFile_RecordField(g, i);
    dst[i] = &values[i];
  }
  // The parse count only feeds the log. When parsing stops early, the remaining fields keep the
  // record's values, and the range check decides alone.
  BaseFile_SayUnusable(path, n, BaseFile_Parse(text, static_cast<size_t>(n), dst));
  const int bad = BaseFile_FirstBadField(values);
  if (bad >= 0) {
    AvmLog("GlobalVariables_Init %s: field f%d = %d outside %d .. %d, file refused\n", path, bad, values[bad],
           kBaseFileFieldRanges[bad].lo, kBaseFileFieldRanges[bad].hi);
    return 0;
  }
  // Only now are all 24 fields committed.
  for (int i = 0; i < kBaseFileFieldCount; ++i) *BaseFile_RecordField(g, i) = values[i];

  // Presets follow the new fields; both slots are then flagged and the selection reset before the
  // record counts as loaded.
  GlobalVariables_ApplyModelPresets();
  g.lensTableSlot[0].reloadFlag = 1;
  g.lensTableSlot[1].reloadFlag = 1;
  LensTable_Select(-1);
  g.loaded = 1;
  g.calibState = 0;
  return 1;
}

void GlobalVariables_Release() {
  GlobalVariables& g = gGlobalVariables;
  // The pointers are nulled so the record never holds a destroyed block.
  BlockCalib4_Destroy(g.blockCalib4);
  g.blockCalib4 = nullptr;
  BlockCalib6_Destroy(g.blockCalib6);
  g.blockCalib6 = nullptr;
  // Freed slots are also marked empty so that the next selection loads them
  // again instead of keeping a table number without tables.
  LensTable_FreeSlot(&g.lensTableSlot[0]);
  LensTable_FreeSlot(&g.lensTableSlot[1]);
  LensTable_Select(-1);
  FreeUserTables(g);
  // With loaded at 0, the next Init rereads the file even with force 0.
  g.loaded = 0;
}

namespace {

// Example with f0 2000, f3 350, f5 600, percent 50, span1 1400 and span2 4130: mmPerPixel is
// 5400/350 = 15.43, so f4 = 93 & 0xFFFC = 92. mmPerPixel then becomes 15.217 and h = 9130. That
// gives d = 2500 and f6 = 165 & 0xFFFE = 164.
int32_t CalcDerivedSizes(GlobalVariables& g, int32_t span1, int32_t span2) {
  float mmPerPixel = (2.0f * static_cast<float>(g.f0) + static_cast<float>(span1)) / static_cast<float>(g.f3);
  g.f4 = (TruncToInt(static_cast<float>(span1) / mmPerPixel + 3.0f)) & 0xFFFC;
  // A zero f4 keeps the first estimate rather than dividing by zero.
  if (g.f4 != 0) mmPerPixel = static_cast<float>(span1) / static_cast<float>(g.f4);
  int32_t h = TruncToInt(static_cast<float>(g.f5) * mmPerPixel);
  int64_t d = (static_cast<int64_t>(h) - span2) * g.extraConfig.derivedSizePercent / 100;
  // When h <= span2, f6 comes out as 1 & 0xFFFE = 0, so nothing is cached and the next call
  // recomputes.
  if (d < 0) d = 0;
  g.f6 = TruncToInt(static_cast<float>(d) / mmPerPixel + 1.0f) & 0xFFFE;
  return g.f6;
}

}  // namespace

int32_t GlobalVariables_CalcDerivedSizes(int32_t span1, int32_t span2) {
  GlobalVariables& g = gGlobalVariables;
  // A non-zero f6 means the sizes are cached; the spans are then ignored.
  if (g.f6 != 0) return g.f6;
  return CalcDerivedSizes(g, span1, span2);
}

// Used by the board-parameter edit, which recomputes even cached sizes.
int32_t GlobalVariables_RecalcDerivedSizes(int32_t span1, int32_t span2) {
  return CalcDerivedSizes(gGlobalVariables, span1, span2);
}

void GlobalVariables_SetConfig(const Config* cfg) {
  GlobalVariables& g = gGlobalVariables;
  AvmLog("SetConfig %d %d %d %f %f %f %f %f %f \n", cfg->trackCount, cfg->trackWidth, cfg->trackHeight,
         cfg->centreX, cfg->centreY, cfg->seamFraction[0], cfg->seamFraction[1], cfg->seamFraction[2],
         cfg->seamFraction[3]);
  // The whole record is replaced, then slot 0 takes its tracking fields.
  memcpy(&g.config, cfg, sizeof(Config));
  CopyTracking(&g.lensTableSlot[0], g.config);
}

void GlobalVariables_SetExtraConfig(ExtraConfig* cfg) {
  GlobalVariables& g = gGlobalVariables;
  const ExtraConfig& cur = g.extraConfig;
  AvmLog("SetExtraConfig %d %d \n", cfg->frontBlendWidth, cfg->rearBlendWidth);
  // A value out of range is replaced by the current one, in the caller's record as well. For
  // example, a derivedSizePercent of 0 or 100 keeps the present value.
  if (cfg->frontBlendWidth < 1) cfg->frontBlendWidth = cur.frontBlendWidth;
  if (cfg->rearBlendWidth < 1) cfg->rearBlendWidth = cur.rearBlendWidth;
  if (cfg->nearMark < 1) cfg->nearMark = cur.nearMark;
  if (cfg->derivedSizePercent < 1 || cfg->derivedSizePercent > 99) cfg->derivedSizePercent = cur.derivedSizePercent;
  if (cfg->traceOffset < -999 || cfg->traceOffset > 2999) cfg->traceOffset = cur.traceOffset;
  memcpy(&g.extraConfig, cfg, sizeof(ExtraConfig));
}

void GlobalVariables_SetAdvCameraConfig(const AdvCameraConfig* cfg) {
  GlobalVariables& g = gGlobalVariables;
  AvmLog("SetAdvCameraConfig %x %d %d %d %f %f \n", cfg->cameraBits, cfg->trackCount, cfg->trackWidth,
         cfg->trackHeight, cfg->centreX, cfg->centreY);
  memcpy(&g.advCameraConfig, cfg, sizeof(AdvCameraConfig));
  ApplyCameraBits(g);
  CopyTracking(&g.lensTableSlot[1], g.advCameraConfig);
}

void LoadTableUser(int force) {
  // The first check avoids the lock once a table is published; the second, under the lock,
  // prevents a duplicate load.
  if (force == 0 && gUserTable.load(std::memory_order_acquire) != nullptr) return;
  GlobalVariables& g = gGlobalVariables;
  std::lock_guard<std::mutex> lock(gUserTableLock);
  // Another thread may have loaded it while this one waited.
  if (force == 0 && gUserTable.load(std::memory_order_relaxed) != nullptr) return;
  char path[kDataDirectorySize + 64];
  // A path that does not fit, or a failed load below, leaves the table in force unchanged.
  if (!DataFilePath(path, sizeof path, "tableuser.krv")) return;
  LensTableSlot fresh;
  if (LensTable_LoadFile(&fresh, path) != 1) return;
  // Reloading an identical file reuses the kept table: the fresh blocks are freed, so the list
  // does not grow and the generation is not bumped.
  for (const std::unique_ptr<OwnedUserTable>& kept : gUserTables)
    if (kept->Holds(fresh)) {
      free(fresh.angleTable);
      free(fresh.heightTable);
      PublishUserTable(g, kept.get());
      return;
    }
  gUserTables.push_back(std::make_unique<OwnedUserTable>(fresh, ++gUserTableGeneration));
  PublishUserTable(g, gUserTables.back().get());
}

const UserLensTable* UserLensTable_Current() { return gUserTable.load(std::memory_order_acquire); }

const UserLensTable* UserLensTable_Loaded() {
  // Loads on first use only; afterwards this is just the atomic read.
  if (const UserLensTable* t = gUserTable.load(std::memory_order_acquire)) return t;
  LoadTableUser(0);
  return gUserTable.load(std::memory_order_acquire);
}

bool IsLayoutCode_1_2_24(int32_t code) { return code == 1 || code == 2 || code == 24; }

bool IsLayoutCode_29_52(int32_t code) { return code == 29 || code == 52; }

// The comparison is done in float, so f0 7500 gives false and 7501 gives true.
bool GlobalVariables_IsRangeAbove7500() { return static_cast<float>(gGlobalVariables.f0) > 7500.0f; }

LensTableSlot* GlobalVariables_ApplyConfigTracking() {
  GlobalVariables& g = gGlobalVariables;
  CopyTracking(&g.lensTableSlot[0], g.config);
  return &g.lensTableSlot[0];
}

void GlobalVariables_ApplyAdvCameraConfig() {
  GlobalVariables& g = gGlobalVariables;
  ApplyCameraBits(g);
  CopyTracking(&g.lensTableSlot[1], g.advCameraConfig);
}
