// avmhost config: set the data directory, Init, print the configuration records.
#include <cstdio>

#include "avm_library.h"
#include "commands.h"
#include "host_files.h"
#include "host_reads.h"

namespace {

// Prints the label left-justified in a 20-column field, then n values on one line; with n of 0
// only the label and newline appear.
void PrintInts(const char* name, const int32_t* v, int n) {
  printf("  %-20s", name);
  for (int i = 0; i < n; ++i) printf(" %d", v[i]);
  printf("\n");
}

void PrintFloats(const char* name, const float* v, int n) {
  printf("  %-20s", name);
  for (int i = 0; i < n; ++i) printf(" %g", static_cast<double>(v[i]));
  printf("\n");
}

// Shared by the Config and AdvCameraConfig printers: each scalar is taken by value and its address
// passed as a one-element array to the array printers.
void PrintTracking(int32_t count, int32_t width, int32_t height, float cx, float cy, float sx, float sy) {
  PrintInts("trackCount", &count, 1);
  PrintInts("trackWidth", &width, 1);
  PrintInts("trackHeight", &height, 1);
  PrintFloats("centreX", &cx, 1);
  PrintFloats("centreY", &cy, 1);
  PrintFloats("scaleX", &sx, 1);
  PrintFloats("scaleY", &sy, 1);
}

// The element counts here are fixed: three for zoneDistance and four each for seamAngle and
// seamFraction.
void PrintConfig(const Config& c) {
  printf("Config:\n");
  PrintInts("zoneDistance", c.zoneDistance, 3);
  PrintInts("lateralMargin", &c.lateralMargin, 1);
  PrintInts("staticStyle", &c.staticStyle, 1);
  PrintInts("dynamicStyle", &c.dynamicStyle, 1);
  PrintFloats("seamAngle", c.seamAngle, 4);
  PrintFloats("seamFraction", c.seamFraction, 4);
  PrintTracking(c.trackCount, c.trackWidth, c.trackHeight, c.centreX, c.centreY, c.scaleX, c.scaleY);
}

void PrintExtraConfig(const ExtraConfig& e) {
  printf("ExtraConfig:\n");
  PrintInts("frontLineStart", &e.frontLineStart, 1);
  PrintInts("rearLineStart", &e.rearLineStart, 1);
  PrintInts("frontBlendWidth", &e.frontBlendWidth, 1);
  PrintInts("rearBlendWidth", &e.rearBlendWidth, 1);
  PrintInts("layoutMode", &e.layoutMode, 1);
  PrintInts("nearMark", &e.nearMark, 1);
  PrintInts("derivedSizePercent", &e.derivedSizePercent, 1);
  PrintInts("traceOffset", &e.traceOffset, 1);
  PrintInts("spare8", &e.spare8, 1);
  PrintInts("spare9", &e.spare9, 1);
}

void PrintAdvCameraConfig(const AdvCameraConfig& a) {
  printf("AdvCameraConfig:\n");
  PrintInts("value0", &a.value0, 1);
  // cameraBits is printed in hexadecimal, unlike every other field in these records.
  printf("  %-20s 0x%x\n", "cameraBits", a.cameraBits);
  PrintTracking(a.trackCount, a.trackWidth, a.trackHeight, a.centreX, a.centreY, a.scaleX, a.scaleY);
}

}  // namespace

int RunConfig(AvmLibrary& lib, const std::vector<std::string>& args) {
  std::string dir = OptionValue(args, "--data", AVMHOST_SAMPLE_DATA);
  // Both checks on the directory must pass; failing either returns 1 before any library entry
  // point is looked up.
  if (!HostData_CheckFolderName(dir) || !HostData_CheckBaseFile(dir)) return 1;
  auto setDir = AVM_ENTRY(lib, KRV_TVDecoder_CaptureFileEx);
  auto init = AVM_ENTRY(lib, KRV_GlobalImage_Init);
  auto getConfig = AVM_ENTRY(lib, KRV_GlobalImage_GetConfig);
  auto getExtra = AVM_ENTRY(lib, KRV_GlobalImage_GetExtraConfig);
  auto getAdv = AVM_ENTRY(lib, KRV_GlobalImage_GetAdvCameraConfig);
  // Any entry point that could not be resolved aborts the command with the library's error text,
  // so none of them is called.
  if (setDir == nullptr || init == nullptr || getConfig == nullptr || getExtra == nullptr || getAdv == nullptr) {
    fprintf(stderr, "avmhost: %s\n", lib.error().c_str());
    return 1;
  }
  setDir(dir.c_str(), 0, 152, 0);
  printf("data directory: %s\n", dir.c_str());
  // A nonzero Init result is printed but does not stop the records from being read; it only
  // affects the exit status.
  int rc = init();
  printf("KRV_GlobalImage_Init: %d\n", rc);

  // Zero-initialised, so any field a getter leaves untouched prints as 0.
  Config config = {};
  ExtraConfig extra = {};
  AdvCameraConfig adv = {};
  // The getters run in order and stop at the first nonzero result, so later ones are skipped and
  // nothing is printed.
  if (getConfig(&config) != 0 || getExtra(&extra) != 0 || getAdv(&adv) != 0) {
    fprintf(stderr, "avmhost: reading the configuration records failed\n");
    return 1;
  }
  PrintConfig(config);
  PrintExtraConfig(extra);
  PrintAdvCameraConfig(adv);
  // Returns 1 when Init failed, even though the records were printed.
  return rc == 0 ? 0 : 1;
}
