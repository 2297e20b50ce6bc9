/*
 * Builds a lens's lookup tables from two text files. The descriptor gives a kind flag and two
 * sensor values, and the curve gives one image height per line. The height table and the angle
 * table are filled, with the old tables freed only after both new ones exist. Any rejected input
 * leaves the slot as it was.
 */
#include "camera/lens_curve.h"
#include "frame/log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/lens_table.h"
#include "frame/read_open.h"

namespace {

// One line of at most 63 characters without its line feed; false at the end.
bool ReadLine(FILE* f, char* buf) {
  // fgets stops at 63 characters, so a longer line comes back in pieces on the next calls.
  if (fgets(buf, 64, f) == nullptr) return false;
  const size_t n = strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
  return true;
}

// An empty line counts as blank, so it is skipped like whitespace.
bool BlankLine(const char* s) {
  for (; *s != '\0'; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r') return false;
  return true;
}

}  // namespace

int32_t LensCurve_LoadText(LensTableSlot* slot, const char* curvePath, const char* descriptorPath) {
  FILE* df = ReadOpen_FileLogged(descriptorPath, "r");
  if (df == nullptr) return 0;
  char line[64] = {};
  // Kind stays 2 when the first line is missing or matches neither word.
  uint32_t kind = 2;
  if (ReadLine(df, line)) {
    if (strncmp(line, "true", 4) == 0 || line[0] == '1')
      kind = 1;
    else if (strncmp(line, "false", 5) == 0 || line[0] == '0')
      kind = 0;
  }
  double sensorA = 0.0, sensorB = 0.0;
  if (ReadLine(df, line)) sensorA = atof(line);
  if (ReadLine(df, line)) sensorB = atof(line);
  fclose(df);

  FILE* cf = ReadOpen_FileLogged(curvePath, "r");
  if (cf == nullptr) return 0;
  std::vector<float> h;
  h.reserve(kLensCurveMaxLines);
  // Lines past kLensCurveMaxLines are not read.
  while (static_cast<int32_t>(h.size()) < kLensCurveMaxLines && ReadLine(cf, line)) {
    if (BlankLine(line)) continue;
    h.push_back(static_cast<float>(atof(line)));
  }
  fclose(cf);

  // Input that would index outside the tables is refused.
  const int32_t n = static_cast<int32_t>(h.size());
  if (n < 2) {
    AvmLog("lens curve %s: %d lines, at least 2 needed \n", curvePath, n);
    return 0;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!(h[i] >= 0.0f && h[i] * 1000.0f + 0.5f < static_cast<float>(kLensCurveAngleCount))) {
      AvmLog("lens curve %s: height %f on line %d outside 0 .. 15 \n", curvePath, h[i], i + 1);
      return 0;
    }
  if (!(sensorA >= 2.0 && std::isfinite(sensorA))) {
    AvmLog("lens curve %s: sensor value %f below 2 \n", descriptorPath, sensorA);
    return 0;
  }

  // Height at half of sensorA, in whole degrees.
  const double kd = std::trunc(sensorA * 0.5) * 10.0 - 1.0;
  // For example, sensorA 5.0 gives trunc(2.5) 2, so kd is 19, and with 12 lines k is clamped to
  // 11. Because sensorA is at least 2, kd is at least 9.
  const int32_t k = kd >= static_cast<double>(n) ? n - 1 : static_cast<int32_t>(kd);

  float* angle = static_cast<float*>(calloc(kLensCurveAngleCount, sizeof(float)));
  float* height = static_cast<float*>(malloc(sizeof(float) * 40 * static_cast<size_t>(n)));
  if (angle == nullptr || height == nullptr) {  // the slot keeps its tables
    AvmLog("lens curve %s: no memory for %d heights \n", curvePath, n);
    free(angle);
    free(height);
    return 0;
  }
  int32_t p = -1;
  // Line i stands for i tenths of a degree. Entries p+1..e (height in thousandths) rise from that
  // angle towards the next tenth. For example, p 0 and e 2 give entries 1 and 2 of 0.1 and 0.15
  // degrees. A height no greater than the last adds nothing but still resets p.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t e = static_cast<int32_t>(h[i] * 1000.0f + 0.5f);
    if (e > p) {
      const float a = static_cast<float>(i) * 0.1f / 180.0f * 3.1415927f;
      const float s = 0.0017453294f / static_cast<float>(e - p);
      float v = a;
      for (int32_t j = p + 1; j <= e; ++j) {
        angle[j] = v;
        v += s;
      }
    }
    p = e;
  }
  for (int32_t i = 0; i + 1 < n; ++i) {
    const float prev = i == 0 ? 0.0f : h[i - 1];
    for (int32_t j = 0; j < 40; ++j) height[i * 40 + j] = prev + static_cast<float>(j) * (h[i] - prev) / 40.0f;
  }
  memcpy(height + (n - 1) * 40, height + (n - 2) * 40, 40 * sizeof(float));

  LensCurve_Free(slot);
  slot->kind = kind;
  slot->sensorA = static_cast<float>(sensorA);
  slot->sensorB = static_cast<float>(sensorB);
  slot->unitSize = h[k];
  slot->heightTable = height;
  slot->heightCount = 40 * n;
  slot->angleTable = angle;
  slot->angleCount = kLensCurveAngleCount;
  return 1;
}

// Pointers are nulled, so a second call frees nothing twice.
void LensCurve_Free(LensTableSlot* slot) {
  free(slot->heightTable);
  free(slot->angleTable);
  slot->heightTable = nullptr;
  slot->angleTable = nullptr;
}
