#pragma once
// The set-up record of the cut set-up fuzz target, shared with the seed
// writer (avmsample fuzz-seeds): which cut set-up export, its integers and
// its eight floats, little-endian and packed, missing bytes read as zero.
#include <cstdint>
#include <cstring>
#include <string>

namespace cutsetup {

struct Record {
  uint8_t form = 3;  // 0 SetCutParam, 1 _EX, 2 _EXD, 3 _EXDD (taken modulo 4)
  int8_t camera = 3;
  int8_t cutType = 1;
  uint16_t width = 32, height = 24;
  int32_t xShift = 0, yShift = 0;  // a8, a9 of _EXDD
  // x, y, z angle (deg), focal reference, aspect, edge terms 1 and 2, z offset
  float f[8] = {0, 0, 0, 1, 1, 0, 0, 200};
};

constexpr size_t kRecordBytes = 3 + 2 * 2 + 2 * 4 + 8 * 4;

inline Record Decode(const std::string& bytes) {
  uint8_t b[kRecordBytes] = {};
  memcpy(b, bytes.data(), bytes.size() < kRecordBytes ? bytes.size() : kRecordBytes);
  Record r;
  r.form = b[0];
  r.camera = static_cast<int8_t>(b[1]);
  r.cutType = static_cast<int8_t>(b[2]);
  memcpy(&r.width, b + 3, 2);
  memcpy(&r.height, b + 5, 2);
  memcpy(&r.xShift, b + 7, 4);
  memcpy(&r.yShift, b + 11, 4);
  memcpy(r.f, b + 15, sizeof r.f);
  return r;
}

inline std::string Encode(const Record& r) {
  uint8_t b[kRecordBytes];
  b[0] = r.form;
  b[1] = static_cast<uint8_t>(r.camera);
  b[2] = static_cast<uint8_t>(r.cutType);
  memcpy(b + 3, &r.width, 2);
  memcpy(b + 5, &r.height, 2);
  memcpy(b + 7, &r.xShift, 4);
  memcpy(b + 11, &r.yShift, 4);
  memcpy(b + 15, r.f, sizeof r.f);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

}  // namespace cutsetup
