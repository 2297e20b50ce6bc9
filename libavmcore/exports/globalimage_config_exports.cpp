// Configuration exports of the KRV_GlobalImage_* family.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "exports/export_guard.h"
#include "frame/base_file.h"
#include "frame/global_variables.h"
#include "globalimage_api.h"
#include "frame/log.h"

namespace {

// Returned by the Set/Get exports when a required pointer is null, in place of the
// kGlobalImageFailed code that AVM_EXPORT_CATCH gives for a thrown exception.
constexpr int kNullArgument = -1;

// Always returns true, so it can sit after `ptr == nullptr &&` in a condition: the log line is
// written only when the pointer is null, and the condition stays true.
bool Refuse(const char* what) {
  AvmLog("%s: null argument\n", what);
  return true;
}

// The file edit writes nothing when a value is outside its field's range or
// the file cannot be read, and says so only in the log: the export checks
// the same first, so that the caller hears it. Fields as the edit sets them:
// f0 = a; and, only when b, c, d and e are all given, f3 = d (even), f5 = e,
// f7 = b, f8 = c.
bool KeyParamsWritable(const char* exportName, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  // The values read are not used; the read only proves the base file can be read before the range
  // checks run.
  int32_t f[kBaseFileFieldCount];
  if (!BaseFile_ReadValues(f)) {
    AvmLog("%s: globalimage_base.txt cannot be read, refused\n", exportName);
    return false;
  }
  // With a = 5 and b = 0, `all` is false, so only f0 is checked; one zero among b, c, d and e
  // skips the checks of f3, f5, f7 and f8.
  const bool all = b != 0 && c != 0 && d != 0 && e != 0;
  struct Field {
    int index;
    int32_t value;
    bool set;
  } const fields[] = {{0, a, a != 0}, {3, d & ~1, all}, {5, e, all}, {7, b, all}, {8, c, all}};
  for (const Field& fd : fields) {
    const BaseFileFieldRange& r = kBaseFileFieldRanges[fd.index];
    // A field that will not be written is never compared, so a zero a or an incomplete b..e set
    // cannot cause a refusal.
    if (fd.set && (fd.value < r.lo || fd.value > r.hi)) {
      AvmLog("%s: f%d = %d outside %d .. %d, refused\n", exportName, fd.index, fd.value, r.lo, r.hi);
      return false;
    }
  }
  return true;
}

}  // namespace

// The runtime defaults are set before the load with argument 0; ModGlobalVariablesFile reloads
// with argument 1 instead.
AVM_EXPORT int KRV_GlobalImage_Init() try {
  GlobalVariables_InitRuntimeDefaults();
  GlobalVariables_Init(0);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_Release() try {
  GlobalVariables_Release();
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_SetConfig(Config* cfg) try {
  if (cfg == nullptr && Refuse("KRV_GlobalImage_SetConfig")) return kNullArgument;
  GlobalVariables_SetConfig(cfg);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GetConfig(Config* cfg) try {
  if (cfg == nullptr && Refuse("KRV_GlobalImage_GetConfig")) return kNullArgument;
  // Copies the whole shared configuration into caller storage, which must hold sizeof(Config)
  // bytes.
  memcpy(cfg, &gv().config, sizeof(Config));
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_SetExtraConfig(ExtraConfig* cfg) try {
  if (cfg == nullptr && Refuse("KRV_GlobalImage_SetExtraConfig")) return kNullArgument;
  GlobalVariables_SetExtraConfig(cfg);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GetExtraConfig(ExtraConfig* cfg) try {
  if (cfg == nullptr && Refuse("KRV_GlobalImage_GetExtraConfig")) return kNullArgument;
  memcpy(cfg, &gv().extraConfig, sizeof(ExtraConfig));
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_SetAdvCameraConfig(AdvCameraConfig* cfg) try {
  if (cfg == nullptr && Refuse("KRV_GlobalImage_SetAdvCameraConfig")) return kNullArgument;
  GlobalVariables_SetAdvCameraConfig(cfg);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GetAdvCameraConfig(AdvCameraConfig* cfg) try {
  if (cfg == nullptr && Refuse("KRV_GlobalImage_GetAdvCameraConfig")) return kNullArgument;
  memcpy(cfg, &gv().advCameraConfig, sizeof(AdvCameraConfig));
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_ModGlobalVariablesFile(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) try {
  int result = 0;
  // When all five are zero the file is left alone and only the reload below runs, returning 0.
  if (a != 0 || b != 0 || c != 0 || d != 0 || e != 0) {
    if (KeyParamsWritable(__func__, a, b, c, d, e)) {
      ModFileKeyParam(a, b, c, d & ~1, e);
      // Flushes the edited file to disk before the reload below reads it.
      sync();
    } else {
      result = kGlobalImageFailed;
    }
  }
  // Runs even after a refusal, so the state is re-read from the unchanged file while
  // kGlobalImageFailed is still returned.
  GlobalVariables_Init(1);
  return result;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_ModChessParam(int32_t* params, int32_t* offsets, int32_t* outWidth,
                                             int32_t* outLength) try {
  // No pointer is checked here; all four go to GlobalVariables_ModChessParam as given.
  GlobalVariables_ModChessParam(params, offsets, outWidth, outLength);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_AdvanceCtrl(int32_t id, int32_t value) try {
  GlobalVariables& g = gv();
  // Ids not listed, such as 0, 2, 10 or anything above 15, change nothing and still return 0.
  switch (id) {
    case 1: LoadTableUser(1); break;
    case 3:
      g.SpaceIndex = value;
      AvmLog("SetSpaceIndex %d \n ", value);
      break;
    case 4:
      g.JDSpecial = value;
      AvmLog("SetJDSpecial %d \n ", value);
      break;
    case 5:
      g.CutIfFill = value;
      AvmLog("SetCutIfFill %d \n ", value);
      break;
    case 6:
      g.HZCheckHigh = value;
      AvmLog("SetHZCheckHigh %d \n ", value);
      break;
    // A value of 900 is 90.0 degrees, giving about 1.5707964 radians.
    case 7: g.advAngle = static_cast<float>(value) / 10.0f / 180.0f * 3.1415927f; break;  // tenths of a degree
    case 8: g.advValue8 = value; break;
    case 9: g.advValue9 = value; break;
    case 11: g.advValue11 = value; break;
    case 12: g.advValue12 = static_cast<float>(value); break;
    case 13: g.advValue13 = static_cast<float>(value); break;
    case 14: g.advValue14 = value; break;
    case 15: g.advValue15 = value; break;
    default: break;
  }
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GetLastCalibResult(float* out) try {
  if (out == nullptr && Refuse("KRV_GlobalImage_GetLastCalibResult")) return kNullArgument;
  // The caller's buffer must hold the whole lastCalibResult array, sizeof gv().lastCalibResult
  // bytes.
  memcpy(out, gv().lastCalibResult, sizeof gv().lastCalibResult);
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)

AVM_EXPORT int KRV_GlobalImage_GetCalibResult(const float* record, int32_t camera, int32_t kind, float* out) try {
  if ((record == nullptr || out == nullptr) && Refuse("KRV_GlobalImage_GetCalibResult")) return kNullArgument;
  // Cameras 2, 3 and 4 map to k = 1, 2 and 3; any other camera, 1 included, maps to k = 0.
  int k = (camera >= 2 && camera <= 4) ? camera - 1 : 0;
  int base;
  if (kind == 1) {
    // Camera 3 gives k = 2, so base is 100 and record[100..102] is read.
    base = 94 + 3 * k;
  } else if (kind == 2) {
    base = 82 + 3 * k;
  } else {
    // Any kind other than 1 or 2 leaves out untouched and still reports success.
    return 0;
  }
  // Each of the three values is returned with its sign flipped.
  for (int i = 0; i < 3; ++i) out[i] = -record[base + i];
  return 0;
}
AVM_EXPORT_CATCH(kGlobalImageFailed)
