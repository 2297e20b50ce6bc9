/*
 * Writes seed inputs for fuzz targets into dir/<target>/<name>. Most bytes come from the library's
 * own writers: Written runs a writer into dir/.scratch/file and reads the file back. Inputs a
 * target takes together are joined with fuzzinput::Join. A writer that fails gives an empty
 * string, and WriteFuzzSeeds' put counts that as failure. After the first failure, put writes
 * nothing more. The shared stitch maps and the 64 x 48 camera file are built once and reused by
 * several targets. The scratch files are removed by name at the end.
 */
#include "tools/avmsample/fuzz_seeds.h"

#include <new>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cerrno>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/solve/am_measure.h"
#include "calibration/solve/corner_tracker.h"
#include "camera/grid_lut_file.h"
#include "camera/lut_config_file.h"
#include "frame/base_file.h"
#include "frame/lens_table.h"
#include "fuzz/cut_setup_input.h"
#include "fuzz/float_exports_input.h"
#include "fuzz/fuzz_input.h"
#include "pipeline/adas_config.h"
#include "pipeline/fast_boot_image.h"
#include "surround/krv_image.h"
#include "surround/mab_file.h"
#include "surround/mix_area_info.h"
#include "surround/mix_area_six_ex.h"
#include "toolkit/bmp_file.h"
#include "toolkit/matrix_alloc.h"
#include "testsupport/best3_site.h"
#include "testsupport/rot_template_model.h"
#include "tools/avmhost/host_image.h"

namespace {

// The small set-up every stitching seed describes: 32 x 24 cameras in a
// 64 x 48 quad frame, a 20 x 28 output with bands of 6, 6, 5 and 5.
constexpr int kCw = 32, kCh = 24, kQw = 2 * kCw, kQh = 2 * kCh;
constexpr int kW = 20, kH = 28;
// These bands leave rows 6 to 21 and columns 5 to 14 in the middle. Maps gives those pixels source
// (0, 0), a first weight of 1 and only the column-based second weight.
constexpr int kTop = 6, kBottom = 6, kLeft = 5, kRight = 5;

// Every temporary file goes under this folder, and WriteFuzzSeeds removes it at the end.
std::string Scratch(const std::string& dir) { return dir + "/.scratch"; }

// mkdir makes one level only, so the parent must already exist. EEXIST counts as success, so a
// second run into the same folder goes on.
bool MakeDir(const std::string& d) { return mkdir(d.c_str(), 0755) == 0 || errno == EEXIST; }

// A file that cannot be opened reads as an empty string, which the callers treat as failure.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The result is the stream's state after the write, so a failed open or a failed write gives
// false.
bool Put(const std::string& dir, const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string d = dir + "/" + target;
  if (!MakeDir(d)) return false;
  std::ofstream out(d + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// Runs a writer into a scratch file and returns what it wrote ("" when it
// failed).
template <typename Writer>
std::string Written(const std::string& dir, Writer write) {
  const std::string path = Scratch(dir) + "/file";
  // The earlier scratch file is removed first, so the bytes read back are only what this writer
  // made.
  remove(path.c_str());
  if (!write(path.c_str())) return "";
  return ReadAll(path);
}

// The six kW x kH planes are: first source x and y, second source x and y, and two weights. The
// Matrix entries point into this object's own vectors, so they stay valid only while it lives
// unchanged.
struct Maps {
  std::vector<float> x1, y1, x2, y2, w1, w2;
  Matrix m[6];
  Maps() {
    const size_t n = static_cast<size_t>(kW) * kH;
    x1.assign(n, 0);
    y1.assign(n, 0);
    x2.assign(n, 0);
    y2.assign(n, 0);
    w1.assign(n, 1.0f);
    w2.assign(n, 0.0f);
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) {
        const size_t i = static_cast<size_t>(r) * kW + c;
        // The second weight rises across the columns, from 0 at column 0 to 1 at column 19.
        w2[i] = static_cast<float>(c) / (kW - 1);
        const bool top = r < kTop, bottom = r >= kH - kBottom, left = c < kLeft, right = c >= kW - kRight;
        // Front and back sources lie in the upper half of the quad frame, the back one shifted by
        // kCw. Side sources lie in the lower half (y from kCh). Example, pixel r = 27, c = 19: ex
        // = 32 + 3 + 19 = 54, ey = 3 + 5 = 8; sx = 32 + 2 + 13.5 = 47.5, sy = 24 + 3 + 4 = 31. All
        // of these stay inside 64 x 48.
        const float ex = (bottom ? kCw : 0) + 3.0f + c, ey = 3.0f + (bottom ? r - (kH - kBottom) : r);
        const float sx = (right ? kCw : 0) + 2.0f + 0.5f * r, sy = kCh + 3.0f + (right ? c - (kW - kRight) : c);
        // Corner pixels get both sources. Their first weight cycles through (r + c) % 31 / 31; for
        // r = 27, c = 19 that is 15/31.
        if ((top || bottom) && (left || right)) {
          x1[i] = ex, y1[i] = ey, x2[i] = sx, y2[i] = sy;
          w1[i] = static_cast<float>((r + c) % 31) / 31.0f;
        } else if (top || bottom) {
          x1[i] = ex, y1[i] = ey;
        } else if (left || right) {
          x1[i] = sx, y1[i] = sy;
        }
      }
    float* d[6] = {x1.data(), y1.data(), x2.data(), y2.data(), w1.data(), w2.data()};
    for (int k = 0; k < 6; ++k) m[k] = Matrix{kW, kH, d[k]};
  }
  // The returned maps point into m, so they are usable only while this Maps lives.
  StitchMaps Stitch() const {
    StitchMaps s{};
    s.camW = kCw;
    s.camH = kCh;
    s.bandSizes[0] = kTop;
    s.bandSizes[1] = kBottom;
    s.bandSizes[2] = kLeft;
    s.bandSizes[3] = kRight;
    s.X1 = &m[0];
    s.Y1 = &m[1];
    s.X2 = &m[2];
    s.Y2 = &m[3];
    s.W1 = &m[4];
    s.W2 = &m[5];
    return s;
  }
};

// Each camera has 59 points laid out on 8 columns. Point i goes to column i % 8 and row i / 8. For
// i = 58 that is column 2, row 7: image (140, 305) and world (-1000, 5800). The world z values
// stay 0, as resize zero-fills them.
std::string LutConfigBytes(const std::string& dir, int quadW, int quadH) {
  std::vector<float> image[4], world[4];
  LutConfigFileData d{};
  d.carWidth = 1864;
  d.carLength = 4950;
  d.model = 2;
  d.viewRange = 2000;
  d.extraValue = 50;
  for (int c = 0; c < 4; ++c) {
    d.lensSlot[c] = 0;
    d.cornerCount[c] = 8;
    image[c].resize(2 * 59);
    world[c].resize(3 * 59);
    for (int i = 0; i < 59; ++i) {
      image[c][2 * i] = 100.0f + 20.0f * (i % 8);
      image[c][2 * i + 1] = 200.0f + 15.0f * (i / 8);
      world[c][3 * i] = 500.0f * (i % 8) - 2000.0f;
      world[c][3 * i + 1] = 3000.0f + 400.0f * (i / 8);
    }
    d.image[c] = image[c].data();
    d.world[c] = world[c].data();
    for (int k = 0; k < 9; ++k) d.params.K[c][k] = k == 0 || k == 4 ? 300.0f : k == 8 ? 1.0f : 0.0f;
    // The principal point is the centre of one camera's quarter of the quad. For 64 x 48 that is
    // (16, 12).
    d.params.K[c][2] = quadW / 4.0f;
    d.params.K[c][5] = quadH / 4.0f;
    d.params.D[c][0] = 50.0f;
    d.params.R[c][0] = 1.2f;
    d.params.T[c][2] = 1000.0f;
  }
  d.quadWidth = quadW;
  d.quadHeight = quadH;
  d.frontOverhang = 900;
  d.wheelBase = 2850;
  for (int c = 0; c < 4; ++c) d.seamAngles[c] = 45.0f;
  d.frontBlendWidth = 30;
  d.rearBlendWidth = 45;
  d.bandSizes[0] = kTop;
  d.bandSizes[1] = kBottom;
  d.bandSizes[2] = kLeft;
  d.bandSizes[3] = kRight;
  // The counts 43 and 59 are the same ones LutConfigLayout_Make is given in WriteFuzzSeeds. Its
  // field offsets therefore fit these bytes.
  return Written(dir, [&](const char* p) { return LutConfigFile_Write(p, d, 43, 59); });
}

std::string KrvImageBytes(const std::string& dir, const Maps& maps) {
  std::vector<uint8_t> planes[4];
  ImageU8 img[4];
  for (int k = 0; k < 4; ++k) {
    // Each plane is kW wide and 2 * kH tall and starts zeroed. LUT_PackBytePlanes then packs all
    // six maps into the four planes.
    planes[k].assign(static_cast<size_t>(kW) * 2 * kH, 0);
    img[k] = ImageU8{kW, 2 * kH, planes[k].data()};
  }
  LUT_PackBytePlanes(&img[0], &img[1], &img[2], &img[3], &maps.m[0], &maps.m[1], &maps.m[2], &maps.m[3],
                     &maps.m[4], &maps.m[5], kQw, kQh);
  // The pairs are row and column: (6, 5), where the middle region begins, and (22, 15), where the
  // bottom and right bands begin.
  const int32_t pair1[2] = {kTop, kLeft}, pair2[2] = {kH - kBottom, kW - kRight};
  return Written(dir, [&](const char* p) {
    return KRVImage_Save(&img[0], &img[1], &img[2], &img[3], pair1, pair2, p) == 1;
  });
}

// Grid LUT of one camera strip (rows x cols) with camera-local sources.
std::string GridBytes(const std::string& dir, int rows, int cols, int32_t shift, float dx) {
  std::vector<float> X(static_cast<size_t>(rows) * cols), Y(X.size());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // Sources step by 1.1 per column and 0.7 per row. For 9 x 11 with dx = 3, the last entry is
      // (14, 7.6).
      X[static_cast<size_t>(r) * cols + c] = dx + 1.1f * c;
      Y[static_cast<size_t>(r) * cols + c] = 2.0f + 0.7f * r;
    }
  Matrix mx{cols, rows, X.data()}, my{cols, rows, Y.data()};
  return Written(dir, [&](const char* p) { return GridLUT_WriteFile(&mx, &my, shift, p) == 1; });
}

std::string MabBytes(const std::string& dir, const Maps& maps, bool six) {
  return Written(dir, [&](const char* p) {
    // These generators report success as 0, unlike the writers elsewhere here that return 1.
    return six ? GenerateMAB6FileFromMaps(maps.Stitch(), maps.Stitch(), p) == 0
               : GenerateMABFileFromMaps(maps.Stitch(), p) == 0;
  });
}

std::string BaseText(const std::vector<int32_t>& v) {
  char text[512];
  // The vector must hold every value BaseFile_Format reads; each caller passes 24. A result of 0
  // or less gives "", which put rejects.
  const int n = BaseFile_Format(text, sizeof text, v.data());
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

std::string LensTableBytes(const std::string& dir, int nAngle, int nHeight) {
  std::vector<float> angle(static_cast<size_t>(nAngle)), height(static_cast<size_t>(nHeight));
  // Both tables rise from 0 in equal steps: 0.001 per angle entry and 0.0015 per height entry.
  for (int i = 0; i < nAngle; ++i) angle[static_cast<size_t>(i)] = 0.001f * i;
  for (int i = 0; i < nHeight; ++i) height[static_cast<size_t>(i)] = 0.0015f * i;
  LensTableSlot s;
  s.kind = 1;
  s.sensorA = 4.0f;
  s.sensorB = 3.0f;
  s.unitSize = 0.003f;
  s.angleTable = angle.data();
  s.angleCount = nAngle;
  s.heightTable = height.data();
  s.heightCount = nHeight;
  std::string bytes = Written(dir, [&](const char* p) { return LensTable_SaveFile(&s, p) == 1; });
  s.angleTable = s.heightTable = nullptr;  // not the slot's to free
  return bytes;
}

std::string MixAreaBytes(const std::string& dir, int frontRows, int rearRows, int32_t quadW, int32_t quadH) {
  MixAreaInfo info = MixAreaInfo_Empty();
  std::vector<int32_t> store[16];
  for (int k = 0; k < 16; ++k) {
    // Front and rear tables differ only in their row count.
    const int rows = MixAreaInfo_IsFrontTable(k) ? frontRows : rearRows;
    store[k].resize(static_cast<size_t>(kMixAreaBandColumns) * rows);
    for (size_t i = 0; i < store[k].size(); ++i)
      store[k][i] = static_cast<int32_t>((k % 2 == 0 ? quadW : quadH) / 4 + static_cast<int32_t>(i % 37));
    info.tables[k] = ImageI32{kMixAreaBandColumns, rows, store[k].data()};
  }
  info.valid = 1;
  info.quadWidth = quadW;
  info.quadHeight = quadH;
  info.frontSeamAngle = 60.0f;
  info.rearSeamAngle = 45.0f;
  info.bandColumns = kMixAreaBandColumns;
  info.frontRows = frontRows;
  info.rearRows = rearRows;
  info.coverageMode = 1;
  return Written(dir, [&](const char* p) { return MixAreaInfo_Save(&info, p) == 1; });
}

// Writes the driver-assistance files of a configuration with small tables
// and returns them in the order of adas_config_fuzz.cpp.
std::vector<std::string> AdasFiles(const std::string& dir, int cols, int rows) {
  ADASConfig c{};
  c.C[kAdasLoaded] = 1;
  c.C[kAdasFrameWidth] = kQw;
  c.C[kAdasFrameHeight] = kQh;
  c.C[kAdasCarWidth] = 1864;
  c.C[kAdasCarLength] = 4950;
  c.C[kAdasFrontOverhang] = 900;
  c.C[kAdasWheelBase] = 2850;
  c.C[kAdasCameraMask] = 15;
  for (int w : {kAdasLdwsPresent, kAdasBsdsPresent, kAdasModsPresent, kAdasRctaPresent, kAdasLvsaPresent,
                kAdasApaPresent})
    c.C[w] = 1;
  for (int w : {kAdasLdwsCols, kAdasBsdsCols, kAdasBsdsCols3, kAdasBsdsCrossCols, kAdasApaCols, kAdasModsCols,
                kAdasModsSideCols, kAdasRctaCols, kAdasLvsaCols})
    c.C[w] = cols;
  for (int w : {kAdasLdwsRows, kAdasBsdsRows, kAdasBsdsCrossRows, kAdasApaRows, kAdasModsRows, kAdasModsSideRows,
                kAdasRctaRows, kAdasLvsaRows})
    c.C[w] = rows;
  // All twelve tables — ldws, apa, lvsa and every bsds, mods and rcta table — share one size and
  // one filling.
  std::vector<ImageI32*> tables = {&c.ldws, &c.apa, &c.lvsa};
  for (ImageI32& t : c.bsds) tables.push_back(&t);
  for (ImageI32& t : c.mods) tables.push_back(&t);
  for (ImageI32& t : c.rcta) tables.push_back(&t);
  int seed = 1;
  for (ImageI32* t : tables) {
    // A failed allocation escapes as std::bad_alloc. Nothing here catches it, so it leaves
    // WriteFuzzSeeds too.
    if (!ImageI32_NewData(t, cols, rows)) throw std::bad_alloc();
    for (int i = 0; i < cols * rows; ++i) {
      // Each entry packs a column below kQw into the low 16 bits and a row below kQh above them.
      // The seed differs per table, so no two tables match. Example, seed 1 and i = 0: column 7,
      // row 5, giving 7 | 5 << 16 = 327687.
      const int32_t col = (seed * 7 + i * 3) % kQw, row = (seed * 5 + i) % kQh;
      t->data[i] = col | (row << 16);
    }
    ++seed;
  }
  const std::string d = Scratch(dir) + "/adas";
  MakeDir(d);
  const int32_t mask = kAdasLDWS | kAdasBSDS | kAdasMODS | kAdasAPA | kAdasRCTA | kAdasLVSA | kAdasDirty;
  std::vector<std::string> out;
  // A failed save leaves the vector empty, and WriteFuzzSeeds rejects any size but 7.
  if (ADASConfig_Save(&c, d.c_str(), mask) == 1)
    for (const char* name : {"adas_base.krv", "adas_ldws.krv", "adas_bsds.krv", "adas_mods.krv", "adas_rcta.krv",
                             "adas_lvsa.krv", "adas_apa.krv"})
      out.push_back(ReadAll(d + "/" + name));
  // The tables are freed whether or not the save worked.
  ADASConfig_Free(&c);
  return out;
}

// The six-camera extension of the small quad frame: 4 columns per table,
// entries inside their frames (the second frame's rows less half the quad).
std::string MixAreaSixBytes(const std::string& dir) {
  MixAreaSixEx six = MixAreaSixEx_Empty();
  std::vector<int32_t> store[8];
  for (int k = 0; k < 8; ++k) {
    store[k].resize(4 * kMixAreaSixExRows);
    for (size_t i = 0; i < store[k].size(); ++i)
      store[k][i] = k % 2 == 0 ? static_cast<int32_t>(i % 4) * 3 + (k >= 4 ? kCw : 0)
                               : static_cast<int32_t>(i / 4) % kCh + ((k / 2) % 2 == 0 ? kCh : 0);
    six.tables[k] = ImageI32{4, kMixAreaSixExRows, store[k].data()};
  }
  six.valid = 1;
  six.quadWidth = kQw;
  six.quadHeight = kQh;
  return Written(dir, [&](const char* p) { return MixAreaSixEx_Save(&six, p) == 1; });
}

// A 24 x 16 screen, its left 12 columns the bird's-eye part.
std::string FastBootBytes(const std::string& dir) {
  FastBootImage m;
  m.W = 24;
  m.H = 16;
  m.Wb = 12;
  m.Hb = 8;
  m.QW = kQw;
  m.QH = kQh;
  m.P = 4;
  m.Q = 20.0f;
  m.CW = 6;
  m.CH = 8;
  m.lut.resize(static_cast<size_t>(m.Wb) * m.H);
  // The table covers Wb x H = 192 entries. Every seventh entry has no source. The others pack a
  // column, (i * 5) % 64, above a row, i % 48; entry 1 is (5 << 16) | 1.
  for (size_t i = 0; i < m.lut.size(); ++i)
    m.lut[i] = i % 7 == 0 ? kFastBootNoSource : (static_cast<uint32_t>(i * 5 % kQw) << 16) | static_cast<uint32_t>(i % kQh);
  // Both pictures use 2 bytes a pixel: 6 x 8 for the first and 12 x 8 for the second, each filled
  // with one value.
  m.picture1.assign(static_cast<size_t>(m.CW) * m.CH * 2, 90);
  m.picture2.assign(static_cast<size_t>(m.W - m.Wb) * (m.H - m.Hb) * 2, 160);
  return Written(dir, [&](const char* p) { return FastBoot_Save(&m, p) == 1; });
}

bool WriteBmpSeeds(const std::string& dir) {
  std::vector<uint8_t> r(6 * 5), g(r.size()), b(r.size()), a(r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<uint8_t>(i * 9);
    g[i] = static_cast<uint8_t>(255 - i * 5);
    // i * i wraps at 8 bits; i = 29 gives 841 % 256 = 73.
    b[i] = static_cast<uint8_t>(i * i);
    a[i] = static_cast<uint8_t>(128 + i);
  }
  ImageU8 ri{6, 5, r.data()}, gi{6, 5, g.data()}, bi{6, 5, b.data()}, ai{6, 5, a.data()};
  std::vector<uint8_t> rgb(7 * 3 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 11);
  Rgb24Image img{};
  img.width = 7;
  img.height = 3;
  // The stride is exactly 7 x 3 bytes, so the source rows carry no padding.
  img.stride = 21;
  img.data = rgb.data();
  const std::string s24 = Written(dir, [&](const char* p) { return Bmp_SaveOverlayU8(&ri, &gi, &bi, p) == 1; });
  const std::string s32 = Written(dir, [&](const char* p) { return Bmp_SaveRGBA32(&ri, &gi, &bi, &ai, p) == 1; });
  const std::string odd = Written(dir, [&](const char* p) { return Bmp_SaveRGB24(&img, p) == 1; });
  // All three files must be written before any is placed, so a failure leaves none of them in
  // bmp_fuzz.
  return !s24.empty() && !s32.empty() && !odd.empty() && Put(dir, "bmp_fuzz", "rgb24.bmp", s24) &&
         Put(dir, "bmp_fuzz", "rgba32.bmp", s32) && Put(dir, "bmp_fuzz", "odd_width.bmp", odd);
}

// A small marker-angle model (64 x 48 frame) and a corner tracker file, by
// their own writers.
std::string AMModelBytes(const std::string& dir) {
  AMModel m;
  m.width = 64;
  m.height = 48;
  m.a = 100;
  m.b = 300;
  AM_WorldCorners(m.a, m.b, m.world);
  for (int i = 0; i < 8; ++i) {
    // The x coordinates alternate 20 and 24 in pairs, and y steps by 4: the eight corners are
    // (20,10), (20,14), (24,18), (24,22)…
    m.image[i][0] = 20.0f + 4 * (i / 2 % 2);
    m.image[i][1] = 10.0f + 4 * i;
  }
  // Unit focal length with the principal point at the middle of the 64 x 48 frame, (63 / 2, 47 /
  // 2).
  const float K[9] = {1, 0, 31.5f, 0, 1, 23.5f, 0, 0, 1};
  std::copy(K, K + 9, m.K);
  m.D[0] = 30.0f;
  m.T[2] = 800.0f;
  const int32_t window[4] = {10, 10, 54, 38};
  std::copy(window, window + 4, m.window);
  m.d = 4.0f;
  m.s = 100.0f;
  // This writer takes the path directly rather than going through Written. WriteFuzzSeeds removes
  // am_model.krv by name.
  const std::string path = Scratch(dir) + "/am_model.krv";
  return AM_SaveModelFile(m, path.c_str()) ? ReadAll(path) : std::string();
}

std::string CornerTrackerBytes(const std::string& dir, int32_t width, int32_t height) {
  CornerTracker t;
  t.width = width;
  t.height = height;
  t.a = 100;
  t.b = 300;
  AM_WorldCorners(t.a, t.b, t.world);
  t.h = 800.0f;
  t.T[2] = 800.0f;
  const std::string path = Scratch(dir) + "/corner_tracker.krv";
  return CornerTracker_Save(t, path.c_str()) ? ReadAll(path) : std::string();
}

// bytes with the little-endian 32-bit word at offset replaced.
// The camera parameter file of a Best3 stripe site (its cameras at their
// true poses), with the point counts of the default configuration.
std::string Best3ConfigBytes(const std::string& dir, const Best3Site& site) {
  LutConfigFileData d{};
  d.carWidth = site.carWidth;
  d.carLength = site.carLength;
  d.model = static_cast<uint32_t>(site.model);
  for (int c = 0; c < 4; ++c) {
    // Best3Site_Camera numbers the cameras from 1, so record c holds camera c + 1.
    const SceneCamera cam = Best3Site_Camera(site, c + 1);
    memcpy(d.params.K[c], cam.K, sizeof cam.K);
    memcpy(d.params.D[c], cam.D, sizeof cam.D);
    memcpy(d.params.R[c], cam.r, sizeof cam.r);
    memcpy(d.params.T[c], cam.T, sizeof cam.T);
  }
  // The quad frame is two cameras wide and two high.
  d.quadWidth = 2 * site.camW;
  d.quadHeight = 2 * site.camH;
  d.frontOverhang = 900;
  d.wheelBase = 2700;
  return Written(dir, [&](const char* p) { return LutConfigFile_Write(p, d, 43, 59); });
}

std::string WithWord(std::string bytes, size_t offset, int32_t value) {
  // When the word does not fit, the result is empty, which put rejects. The bytes are written
  // little-endian on any host; for example, -4 becomes FC FF FF FF.
  if (bytes.size() < offset + 4) return std::string();
  for (int b = 0; b < 4; ++b) bytes[offset + b] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * b)) & 0xFF);
  return bytes;
}

// Vehicle profile texts: the five lines of the longest line-by-line
// profile (front and rear boards, the side boards, the marks, the offsets)
// and a four-value region profile.
bool WriteProfileSeeds(const std::string& dir) {
  const std::string kelvor =
      "100.0,200.0,300.0;110.0,210.0,310.0;120.0,220.0,320.0;130.0,230.0,330.0\n"
      "140.0,240.0,340.0;150.0,250.0,350.0;160.0,260.0,360.0;170.0,270.0,370.0\n"
      "1.0,2.0,3.0,4.0;5.0,6.0,7.0,8.0;9.0,10.0,11.0,12.0;13.0,14.0,15.0,16.0\n"
      "600.0,800.0;1.0,2.0,3.0,4.0;5.0,6.0,7.0,8.0;9.0,10.0,11.0,12.0\n"
      "40.0,60.0;80.0,100.0\n";
  // Six lines of four values each.
  const std::string region = "10,20,30,40\n50,60,70,80\n90,100,110,120\n130,140,150,160\n170,180,190,200\n"
                             "210,220,230,240\n";
  // The first byte picks the profile: 0 the five-line one, 11 a region one.
  return Put(dir, "calib_profile_fuzz", "five_lines.txt", std::string(1, '\0') + kelvor) &&
         Put(dir, "calib_profile_fuzz", "regions.txt", std::string(1, '\x0b') + region);
}

// A BMP of w x h whose colour follows the position, as the BMP writer
// writes it.
std::string IconBytes(const std::string& dir, int32_t w, int32_t h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      // The first byte steps by 40 per column and wraps (x = 7 gives 24). The second alternates 0
      // and 200 by row, and the third is always 90.
      p[0] = static_cast<uint8_t>((x * 40) & 0xFF);
      p[1] = static_cast<uint8_t>(y % 2 == 0 ? 0 : 200);
      p[2] = 90;
    }
  const Rgb24Image img{w, h, 0, px.data(), 3 * w};
  return Written(dir, [&](const char* p) { return Bmp_SaveRGB24(&img, p) == 1; });
}

// Overlay icons: 8 x 12 glyphs and a 16 x 8 camera name.
bool WriteIconSeeds(const std::string& dir) {
  const std::string glyph = IconBytes(dir, 8, 12), camera = IconBytes(dir, 16, 8);
  // The glyph appears twice, followed by the camera name, all as one joined input.
  return !glyph.empty() && !camera.empty() &&
         Put(dir, "osd_icons_fuzz", "glyphs_and_camera", fuzzinput::Join({glyph, glyph, camera}));
}

// Parameter-file set-up: four camera records of a 64 x 48 camera and the
// car sizes.
bool WriteParamSetupSeeds(const std::string& dir) {
  std::vector<std::string> files;
  for (int c = 0; c < 4; ++c) {
    std::ostringstream o;
    o << "{\n  \"width\": 64,\n  \"height\": 48,\n  \"params\": [";
    // Per camera, values 9, 10, 12 and 17 change with c (1.5 - c, 0.8c, 10c and 90c); the rest are
    // the same for all four.
    const float values[27] = {1.2f, 32.0f, 24.0f, 30.0f, 30.0f, 0.01f, -0.02f, 0.001f, 0.0f, 1.5f - c,
                              0.8f * c, 0.0f, 10.0f * c, 5.0f, -3.0f, 0, 0, 90.0f * c, 0, 0,
                              0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 27; ++k) o << (k > 0 ? ", " : "") << values[k];
    o << "]\n}\n";
    files.push_back(o.str());
  }
  // The car sizes come after the four camera records, as one more joined part.
  files.push_back("1864,4950,2850,1053\n");
  return Put(dir, "lut_param_setup_fuzz", "four_cameras", fuzzinput::Join(files));
}

// avmhost's frames: 24 bits by avmhost's own writer, bottom-up and turned
// top-down (rows reversed, negative height), 32 bits by the library's, 8
// bits (no writer makes them) with a palette of colours and without one
// (grey levels), and the 24-bit one cut short of its last row.
bool WriteHostFrameSeeds(const std::string& dir) {
  constexpr int w = 5, h = 4;
  HostImage img;
  img.width = w;
  img.height = h;
  img.channels = 3;
  img.data.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>(i * 13);
  const std::string s24 = Written(dir, [&](const char* p) { return HostImage_WriteBmp(p, img); });
  std::vector<uint8_t> grey(static_cast<size_t>(w) * h), alpha(grey.size(), 200);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 17);
  ImageU8 gi{w, h, grey.data()}, ai{w, h, alpha.data()};
  const std::string s32 = Written(dir, [&](const char* p) { return Bmp_SaveRGBA32(&gi, &gi, &gi, &ai, p) == 1; });
  // Rows of 16 bytes (15 and padding) from byte 54.
  const size_t row = 16;
  // A 5-pixel row is 15 bytes padded to 16 after the 54-byte header, so the 24-bit file must be 54
  // + 64 = 118 bytes. Any other size stops here, before the offsets below are used.
  if (s24.size() != 54 + row * h || s32.empty()) return false;
  // The height at BMP offset 22 becomes -4, and the rows are copied in reverse order, so the top
  // row comes first.
  std::string top = WithWord(s24, 22, -h);
  for (int y = 0; y < h; ++y) top.replace(54 + y * row, row, s24, 54 + (h - 1 - y) * row, row);
  // 8 bits: rows of 8 bytes (5 and padding) after the palette, if any.
  auto eight = [&](bool palette) {
    const size_t offset = palette ? 54 + 4 * 256 : 54, row8 = 8;
    std::string f = s24.substr(0, 54);
    // The standard BMP header fields are rewritten: the file size at offset 2, the data offset at
    // 10 and the image size at 34. With a palette the file is 1078 + 32 = 1110 bytes; without one
    // it is 54 + 32 = 86.
    f = WithWord(f, 2, static_cast<int32_t>(offset + row8 * h));
    f = WithWord(f, 10, static_cast<int32_t>(offset));
    f = WithWord(f, 34, static_cast<int32_t>(row8 * h));
    // Offset 28 is the bits per pixel.
    f[28] = 8;
    for (int i = 0; palette && i < 256; ++i)
      f += std::string{static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2), '\0'};
    for (int y = 0; y < h; ++y) {
      f.append(reinterpret_cast<const char*>(&grey[static_cast<size_t>(y) * w]), static_cast<size_t>(w));
      f.append(row8 - static_cast<size_t>(w), '\0');
    }
    return f;
  };
  // The cut-short copy drops the last 16-byte row, leaving 102 bytes.
  return Put(dir, "host_frame_fuzz", "rgb24.bmp", s24) && Put(dir, "host_frame_fuzz", "rgb24_top_down.bmp", top) &&
         Put(dir, "host_frame_fuzz", "rgba32.bmp", s32) && Put(dir, "host_frame_fuzz", "palette8.bmp", eight(true)) &&
         Put(dir, "host_frame_fuzz", "grey8.bmp", eight(false)) &&
         Put(dir, "host_frame_fuzz", "rgb24_cut_short.bmp", s24.substr(0, s24.size() - row));
}

}  // namespace

bool WriteFuzzSeeds(const std::string& dir) {
  // The scratch folder must exist before any Written call.
  if (!MakeDir(dir) || !MakeDir(Scratch(dir))) return false;
  bool ok = true;
  auto put = [&](const char* target, const char* name, const std::string& bytes) {
    // Once ok is false, the && skips Put, so no later seed is written.
    ok = ok && !bytes.empty() && Put(dir, target, name, bytes);
  };
  // One set of maps, shared by the krv image, the mab files and the six-camera merger.
  const Maps maps;

  put("base_file_fuzz", "defaults.txt",
      BaseText({2000, 200, 100, 350, 0, 600, 0, 900, 600, 1, 8, 6, 35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Small bird's-eye outputs, for which the fuzz target also makes maps.
  put("base_file_fuzz", "layout0.txt",
      BaseText({2500, 200, 100, 64, 0, 96, 0, 1280, 720, 0, 8, 6, 35, 0, 0, 0, 0, 0, 0, 0, 100, 150, 50, 50}));
  put("base_file_fuzz", "layout10.txt",
      BaseText({3000, 400, 300, 80, 0, 120, 0, 1280, 720, 10, 8, 6, 35, 800, 900, 600, 600, 4000, 7000, 1200,
                0, 0, 0, 0}));

  // A set's placing left by a killed run: forward, back, and one whose
  // paths go through a link (refused).
  put("placing_record_fuzz", "forward",
      "avm-set 2 forward\nR\t.avm1-1.tmp\ta.krv\t.avm-kept-1-1\t-\t1:3\t2:3\n"
      "N\t.avmhost-1-1-set/b\tb.krv\t-\t-\t3:6\t-\nend\n");
  put("placing_record_fuzz", "back",
      "avm-set 2 back\nR\t.avm1-1.tmp\ta.krv\t.avm-kept-1-1\t-\t1:3\t2:3\n"
      "N\t.avmhost-1-1-set/b\tb.krv\t-\t-\t3:6\t-\nend\n");
  put("placing_record_fuzz", "through_links",
      "avm-set 2 forward\nL\t-\tlnk\t.avm-kept-1-1\t.avm1-2.tmp\t4:3\t5:7\n"
      "M\t-\tc.krv\t-\t.avm1-3.tmp\t6:3\t-\nend\n");
  // The present form, which also knows each second name's own file.
  put("placing_record_fuzz", "forward_3",
      "avm-set 3 forward\nR\t.avm1-1.tmp\ta.krv\t.avm-kept-1-1\t-\t1:3\t2:3\t2:3\n"
      "N\t.avmhost-1-1-set/b\tb.krv\t-\t-\t3:6\t-\t-\nend\n");
  put("placing_record_fuzz", "back_3",
      "avm-set 3 back\nR\t.avmhost-1-1-set/a\ta.krv\t.avmhost-1-1-set/.kept-a.krv\t-\t1:3\t2:3\t7:3\n"
      "L\t-\tlnk\t.avm-kept-1-1\t.avm1-2.tmp\t4:3\t5:7\t8:7\nend\n");

  // One lens table, placed alone and also after each of the two text heads.
  const std::string table = LensTableBytes(dir, 40, 30);
  put("lens_table_fuzz", "table.krv", table);
  put("table_txt_fuzz", "both_slots", fuzzinput::Join({"table1,table1\n", table}));
  put("table_txt_fuzz", "upper_case", fuzzinput::Join({"  TABLE1\r\n", table}));

  put("mod_tuning_fuzz", "defaults.txt", "31,3,64,4,0.500000,10,1\n25\n0\n");
  put("mod_tuning_fuzz", "longer_window.txt", "63,4,64,4,0.5,10,1\n17\n24\n");

  put("lens_curve_fuzz", "curve",
      fuzzinput::Join({"0.000\n0.017\n0.035\n0.052\n0.070\n0.087\n0.105\n0.122\n0.140\n0.157\n0.175\n0.192\n",
                       "true\n2.4\n3.6\n"}));

  // The 64 x 48 camera file, reused by the config, view, cut, float-export, merger and CPU-merger
  // seeds.
  const std::string cfg = LutConfigBytes(dir, kQw, kQh);
  put("lut_config_fuzz", "lut_config.krv", cfg);
  // A quad size 0: refused (the view LUT divided by it once).
  LutConfigLayout lay;
  // The layout gives this file's field offsets for the counts LutConfigBytes used, so WithWord
  // patches exactly the quad size.
  LutConfigLayout_Make(43, 59, &lay);
  const std::string quadZero = WithWord(cfg, lay.quadWidth, 0);
  put("lut_config_fuzz", "quad_width_0.krv", quadZero);
  put("view_object_fuzz", "lut_config.krv", cfg);
  put("view_object_fuzz", "quad_width_0.krv", quadZero);
  put("view_object_fuzz", "quad_height_0.krv", WithWord(cfg, lay.quadHeight, 0));
  // A position of camera 3 that is not a number: refused (its cut view
  // turned it into an angle that was converted to a table index).
  put("view_object_fuzz", "position_nan.krv",
      WithWord(cfg, static_cast<size_t>(lay.paramSet) + 4 * (4 * 9 + 4 * 8 + 4 * 3 + 2 * 3), 0x7FC00000));
  // Cut set-ups on the same file: one of each builder, then, for each float
  // position of the full form, a value that is not a number and a huge one,
  // and shifts at the ends of int32 for a table-projected view (all refused).
  for (int type : {1, 4, 5, 11, 16}) {
    cutsetup::Record r;
    r.cutType = static_cast<int8_t>(type);
    // Type 16 uses camera 4; every other type uses camera 3.
    r.camera = static_cast<int8_t>(type == 16 ? 4 : 3);
    put("cut_setup_fuzz", ("type" + std::to_string(type)).c_str(), fuzzinput::Join({cutsetup::Encode(r), cfg}));
  }
  // 8 positions x 2 kinds make 16 seeds, named f0_nan to f7_huge.
  for (int k = 0; k < 8; ++k)
    for (const char* kind : {"nan", "huge"}) {
      cutsetup::Record r;
      r.cutType = 11;
      r.f[k] = kind[0] == 'n' ? std::numeric_limits<float>::quiet_NaN() : 1e30f;
      put("cut_setup_fuzz", ("f" + std::to_string(k) + "_" + kind).c_str(),
          fuzzinput::Join({cutsetup::Encode(r), cfg}));
    }
  {
    cutsetup::Record r;
    r.xShift = INT32_MAX;
    r.yShift = INT32_MIN;
    put("cut_setup_fuzz", "shifts_int32_ends", fuzzinput::Join({cutsetup::Encode(r), cfg}));
    // Each value at its range's end, together beyond int32 for the virtual
    // view's origin: a tall view of the shortest focus and the widest aspect.
    r = cutsetup::Record();
    r.cutType = 11;
    r.height = 8192;
    r.f[3] = 0.001f;
    r.f[4] = 1000.0f;
    put("cut_setup_fuzz", "virtual_origin_beyond_int32", fuzzinput::Join({cutsetup::Encode(r), cfg}));
  }
  // The float exports on the same file: each group's plain call, then in
  // each float position it reads a value that is not a number, either
  // infinity and a huge one.
  {
    using floatexports::Record;
    // The order must match the group indices, as names[g] names plain[g].
    const char* names[floatexports::kGroups] = {"undist", "zoom",   "wide",  "matrix", "lut3d",
                                                "bowl",   "custom", "track", "adjust"};
    Record plain[floatexports::kGroups];
    const auto setFloats = [](Record* r, std::initializer_list<float> v) { std::copy(v.begin(), v.end(), r->f); };
    plain[floatexports::kUndistSetUp].form = 2;  // _EXD: the view type from the record
    setFloats(&plain[floatexports::kUndistSetUp], {70, 1, 0, 0, 1, 0, 0, 0});
    setFloats(&plain[floatexports::kZoomSetUp], {0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
    setFloats(&plain[floatexports::kWideLuts], {1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1});
    setFloats(&plain[floatexports::kViewMatrix], {1.4f, 0, 0, 0.6f, 1.1f, 8000, 0, 0, 1});
    plain[floatexports::kLut3D].type = 4;  // step
    plain[floatexports::kLut3D].flag = 1;  // second weight
    setFloats(&plain[floatexports::kLut3D],
              {2400, 5400, 6000, 1, 2400, 3400, 4000, 1, 1, 1, 0, 0, 0.5f, 1.1f, 16000, 0, 0});
    plain[floatexports::kBowlShape].form = 1;  // the meshes too
    setFloats(&plain[floatexports::kBowlShape], {2400, 5400, 6000, 1, 2400, 3400, 4000, 1, 0, 0, 0, 0});
    setFloats(&plain[floatexports::kCustomMesh], {0, -4000, 0, 300, -4000, 0, 0, -3700, 0, 1.2f, 0, 0, 0, 0, 1000});
    setFloats(&plain[floatexports::kTrack],
              {-600, -300, 0, 300, 600, -600, 0, 600, -3000, -3200, -3400, -3600, -3800, -4000, -4200, -4400});
    plain[floatexports::kAdjust].camera = 0;
    setFloats(&plain[floatexports::kAdjust], {10, 0.01f, -5, 0.02f});
    for (int g = 0; g < floatexports::kGroups; ++g) {
      // The group is set before the copies below, so every variant made from plain[g] keeps it.
      plain[g].group = static_cast<uint8_t>(g);
      const std::string name = names[g];
      put("float_exports_fuzz", (name + "_plain").c_str(), fuzzinput::Join({floatexports::Encode(plain[g]), cfg}));
      // Each group yields one plain seed plus four per float it reads.
      for (int k = 0; k < floatexports::kFloatsOf[g]; ++k) {
        const struct {
          const char* kind;
          float value;
        } odd[] = {{"nan", std::numeric_limits<float>::quiet_NaN()},
                   {"inf", std::numeric_limits<float>::infinity()},
                   {"minus_inf", -std::numeric_limits<float>::infinity()},
                   {"huge", 1e30f}};
        for (const auto& o : odd) {
          Record r = plain[g];
          r.f[k] = o.value;
          // The bowl meshes take 0.4 s an input in the fuzz build: cast for
          // a shape value that is not a number only.
          if (g == floatexports::kBowlShape) r.form = k < 8 && o.kind[0] == 'n' ? 1 : 0;
          put("float_exports_fuzz", (name + "_f" + std::to_string(k) + "_" + o.kind).c_str(),
              fuzzinput::Join({floatexports::Encode(r), cfg}));
        }
      }
    }
    // The adjustment in linked mode, saved.
    Record linked = plain[floatexports::kAdjust];
    linked.flag = 1;
    linked.form = 1;
    put("float_exports_fuzz", "adjust_linked_saved", fuzzinput::Join({floatexports::Encode(linked), cfg}));
    // A panorama (view type 2) of the undistorted set-up.
    Record panorama = plain[floatexports::kUndistSetUp];
    panorama.type = 2;
    put("float_exports_fuzz", "undist_panorama", fuzzinput::Join({floatexports::Encode(panorama), cfg}));
  }
  // The stripe site's parameter file (poses that see the floor patches of
  // the line search) with its rendered quad picture, and with one of 2 x 1
  // pixels (too small for the search's warp).
  Best3Site site;
  site.camW = kCw;
  site.camH = kCh;
  const std::string best3 = Best3ConfigBytes(dir, site);
  const std::vector<uint8_t> quad = Best3Site_RenderQuad(site);
  const std::vector<uint8_t> tiny = {90, 200};
  const std::string quadBmp =
      Written(dir, [&](const char* p) { return Bmp_SaveGrayU8(kQw, kQh, kQw, quad.data(), p) == 1; });
  const std::string tinyBmp =
      Written(dir, [&](const char* p) { return Bmp_SaveGrayU8(2, 1, 2, tiny.data(), p) == 1; });
  // The explicit emptiness check is needed because a join of empty parts need not be empty.
  put("line_calib_fuzz", "stripe_site", best3.empty() || quadBmp.empty() ? "" : fuzzinput::Join({best3, quadBmp}));
  put("line_calib_fuzz", "picture_2x1", best3.empty() || tinyBmp.empty() ? "" : fuzzinput::Join({best3, tinyBmp}));
  // The six-camera merger takes both groups of maps followed by the camera file twice.
  put("six_merger_fuzz", "two_groups", fuzzinput::Join({MabBytes(dir, maps, true), cfg, cfg}));
  // A 1280 x 720 quad, unlike the small cfg.
  put("calibration_lock_fuzz", "lut_config.krv", LutConfigBytes(dir, 1280, 720));

  put("grid_lut_fuzz", "step8.lut", GridBytes(dir, 9, 11, -1, 3.0f));
  put("grid_lut_fuzz", "step16.lut", GridBytes(dir, 20, 18, 0, 1.0f));

  // These two call Put themselves and so bypass put. Their result is folded into ok, and they run
  // only while ok holds.
  if (ok) ok = WriteBmpSeeds(dir) && WriteHostFrameSeeds(dir);

  put("am_model_fuzz", "am_model.krv", AMModelBytes(dir));
  put("corner_tracker_fuzz", "corner_tracker.krv", CornerTrackerBytes(dir, 640, 360));
  // A frame small enough for the target to track one.
  put("corner_tracker_fuzz", "small_frame.krv", CornerTrackerBytes(dir, 64, 48));

  const std::string krv = KrvImageBytes(dir, maps);
  put("krv_image_fuzz", "krvimage.krv", krv);

  const std::string mab = MabBytes(dir, maps, false);
  put("mab_fuzz", "four.mab", mab);
  put("mab_fuzz", "six.mab", MabBytes(dir, maps, true));

  const std::string mixA = MixAreaBytes(dir, 3, 2, kQw, kQh), mixB = MixAreaBytes(dir, 2, 3, kQw, kQh);
  put("mix_area_fuzz", "two_groups", fuzzinput::Join({mixA, mixB}));
  put("mix_area_six_fuzz", "six_cameras", fuzzinput::Join({mixA, MixAreaSixBytes(dir)}));
  const std::string fastBoot = FastBootBytes(dir);
  put("fast_boot_fuzz", "small_screen", fastBoot);
  // The car picture's row far beyond the screen: refused (its row
  // arithmetic overflowed once).
  put("fast_boot_fuzz", "car_row_int32_max", WithWord(fastBoot, 28, INT32_MAX));

  // AdasFiles may throw std::bad_alloc, which leaves this function.
  const std::vector<std::string> adas = AdasFiles(dir, 3, 2);
  ok = ok && adas.size() == 7;
  if (ok) put("adas_config_fuzz", "all_functions", fuzzinput::Join(adas));
  if (ok) put("adas_run_fuzz", "all_functions", fuzzinput::Join(adas));

  if (ok) ok = WriteProfileSeeds(dir) && WriteIconSeeds(dir) && WriteParamSetupSeeds(dir);

  // The strips match the bands: front and back are kTop and kBottom rows by kW, and the sides are
  // kH rows by kLeft and kRight columns.
  const std::string front = GridBytes(dir, kTop, kW, -1, 3.0f), back = GridBytes(dir, kBottom, kW, -1, 3.0f);
  const std::string left = GridBytes(dir, kH, kLeft, -1, 2.0f), right = GridBytes(dir, kH, kRight, -1, 2.0f);
  put("cpu_merger_fuzz", "set_up", fuzzinput::Join({cfg, krv, mab, front, back, left, right}));

  // A small rotation-sweep model (40 x 32 frames, 4 x 4 windows) and a 7 x 7
  // template.
  RotTemplateModelSpec rot;
  rot.frameWidth = 40;
  rot.frameHeight = 32;
  rot.channelWidth = 20;
  rot.channelHeight = 16;
  // Square 4 x 4 windows.
  rot.windowHeight = rot.windowWidth = 4;
  rot.nodes = 3;
  rot.feature = 5;
  const std::vector<uint8_t> rotModel = RotTemplateModel_Bytes(rot);
  const std::string rotTemplate =
      Written(dir, [&](const char* p) { return RotTemplateModel_WriteTemplate(p, 7); });
  put("rot_template_fuzz", "stumps", fuzzinput::Join({std::string(rotModel.begin(), rotModel.end()), rotTemplate}));

  // The cleanup removes each scratch file by name, then the folders, innermost first. Its results
  // do not change the value returned.
  std::remove((Scratch(dir) + "/file").c_str());
  std::remove((Scratch(dir) + "/adas").c_str());
  for (const char* name : {"adas_base.krv", "adas_ldws.krv", "adas_bsds.krv", "adas_mods.krv", "adas_rcta.krv",
                           "adas_lvsa.krv", "adas_apa.krv"})
    std::remove((Scratch(dir) + "/adas/" + name).c_str());
  std::remove((Scratch(dir) + "/adas").c_str());
  for (const char* name : {"am_model.krv", "corner_tracker.krv"}) std::remove((Scratch(dir) + "/" + name).c_str());
  // The scratch folder goes last and stays only if something is left in it.
  std::remove(Scratch(dir).c_str());
  return ok;
}
