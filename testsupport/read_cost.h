#pragma once
// What a call costs the process in bytes read and in peak resident memory,
// for tests that a reader takes no more of a file than its content (a small
// header at the start of a huge sparse file): a reader that takes the whole
// file reads every byte of it and holds it, whatever the bytes are.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testsupport {

// The number after key ("rchar:", "VmHWM:") in a /proc/self file; -1 when
// there is none.
inline long long ProcSelfNumber(const char* file, const char* key) {
  FILE* f = fopen(file, "r");
  if (f == nullptr) return -1;
  char line[256];
  long long value = -1;
  const size_t n = strlen(key);
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, key, n) == 0) {
      value = strtoll(line + n, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

struct ReadCost {
  long long bytesRead = -1;   // bytes the process read meanwhile (all its reads)
  long long peakGrowth = -1;  // bytes its peak resident size rose above the size before
};

// Runs call and says what it cost; a field stays -1 where the system does
// not count it (no /proc/self/io, a peak that cannot be restarted).
template <class Call>
ReadCost MeasureReadCost(Call call) {
  ReadCost cost;
  // Restarts the peak at the current resident size.
  bool restarted = false;
  if (FILE* clear = fopen("/proc/self/clear_refs", "w")) {
    const bool put = fputs("5", clear) >= 0;
    restarted = fclose(clear) == 0 && put;
  }
  const long long resident = ProcSelfNumber("/proc/self/status", "VmRSS:");
  const long long read = ProcSelfNumber("/proc/self/io", "rchar:");
  call();
  const long long readAfter = ProcSelfNumber("/proc/self/io", "rchar:");
  const long long peak = ProcSelfNumber("/proc/self/status", "VmHWM:");
  if (read >= 0 && readAfter >= 0) cost.bytesRead = readAfter - read;
  if (restarted && resident >= 0 && peak >= 0) cost.peakGrowth = (peak - resident) * 1024;
  return cost;
}

}  // namespace testsupport
