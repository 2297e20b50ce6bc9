#pragma once
// Whole files as bytes, for tests that check what was written.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it cannot be opened.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  // In large pieces: tests compare whole trees of pictures before and after a run.
  std::vector<uint8_t> buf(size_t{1} << 16);
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) bytes.insert(bytes.end(), buf.data(), buf.data() + n);
  fclose(f);
  return bytes;
}

}  // namespace testsupport
