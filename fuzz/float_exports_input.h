#pragma once
// The call record of the float exports fuzz target, shared with the seed
// writer (avmsample fuzz-seeds): which group of exports, its integers and
// twenty floats, little-endian and packed, missing bytes read as zero.
#include <cstdint>
#include <cstring>
#include <string>

namespace floatexports {

// The export groups the target drives (Record::group modulo kGroups), and
// which floats each takes (f[0] on).
enum Group : uint8_t {
  kUndistSetUp,  // form % 5: SetUndistParam .. _EXDDD; floats f0..f7
  kZoomSetUp,    // SetZoominParam; f0 angle, f1..f4 crop
  kWideLuts,     // GenerateWideLUT_EX f0..f2, _New f3..f6, WideTrian f7, _New f8..f11
  kViewMatrix,   // Generate3DMVP f0..f7 (aspect, off x, off y, pitch, yaw, distance, target), _EX zoom f8
  kLut3D,        // Init3DLutOB shape f0..f7; Lut3D_ComputeEx zoom, aspect, off x, off y, pitch, yaw,
                 // distance, target x, y: f8..f16
  kBowlShape,    // Init3DTrianOB_EXD shape f0..f7, insets f8..f11 (form odd: the meshes too)
  kCustomMesh,   // SetCustom3DTrian / GenerateCustomTBTrian triangle f0..f8, Mod3DTrian r f9..f11, t f12..f14
  kTrack,        // TrackPhyTransfer x f0..f7, y f8..f15
  kAdjust,       // ModCPExec steps f0..f3 (form odd: ModCPSaveConfig too)
  kGroups
};

// How many floats each group reads.
constexpr int kFloatsOf[kGroups] = {8, 5, 12, 9, 17, 12, 15, 16, 4};

constexpr int kFloats = 20;

struct Record {
  uint8_t group = kUndistSetUp;
  uint8_t form = 0;
  int8_t camera = 1;
  int8_t type = 1;  // view type, wide mode, 3-D LUT step, TB shape or step mode
  uint16_t width = 32, height = 24;
  uint8_t flag = 0;  // flip, second weight, group mode or linked
  float f[kFloats] = {};
};

constexpr size_t kRecordBytes = 5 + 2 * 2 + 4 * kFloats;

inline Record Decode(const std::string& bytes) {
  uint8_t b[kRecordBytes] = {};
  memcpy(b, bytes.data(), bytes.size() < kRecordBytes ? bytes.size() : kRecordBytes);
  Record r;
  r.group = b[0];
  r.form = b[1];
  r.camera = static_cast<int8_t>(b[2]);
  r.type = static_cast<int8_t>(b[3]);
  memcpy(&r.width, b + 4, 2);
  memcpy(&r.height, b + 6, 2);
  r.flag = b[8];
  memcpy(r.f, b + 9, sizeof r.f);
  return r;
}

inline std::string Encode(const Record& r) {
  uint8_t b[kRecordBytes];
  b[0] = r.group;
  b[1] = r.form;
  b[2] = static_cast<uint8_t>(r.camera);
  b[3] = static_cast<uint8_t>(r.type);
  memcpy(b + 4, &r.width, 2);
  memcpy(b + 6, &r.height, 2);
  b[8] = r.flag;
  memcpy(b + 9, r.f, sizeof r.f);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

}  // namespace floatexports
