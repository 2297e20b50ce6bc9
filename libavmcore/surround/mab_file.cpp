// MAB and MAB6 run-table files.
#include "surround/mab_file.h"
#include "frame/log.h"
#include "frame/whole_file.h"
#include "frame/read_open.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Largest output side a run-table file may claim.
constexpr int32_t kMaxOutputSide = 16384;

// Per-row state: at most one camera run and one seam run are open. Each pointer names the table
// whose last element is the open run.
struct RunBuilder {
  std::vector<CPUStitchRun>* camRun = nullptr;    // table of the open camera run
  int32_t camOpen = 0;                            // camera 1..4 of the open run, 0 none
  std::vector<CPUStitchRun>* blendRun = nullptr;  // table of the open blend run

  void CloseCamera() {
    camRun = nullptr;
    camOpen = 0;
  }
  void CloseBlend() { blendRun = nullptr; }
};

// Each camera owns one border band: camera 1 the top bandSizes[0] rows, camera 2 the bottom rows,
// camera 3 the left columns, camera 4 the right columns. For example, W 800 and bandSizes[3] 200
// give camera 4 columns 600..799.
bool InsideBox(const StitchMaps& m, int32_t cam, int32_t r, int32_t c, int32_t W, int32_t H) {
  switch (cam) {
    case 1: return r < m.bandSizes[0];
    case 2: return r >= H - m.bandSizes[1];
    case 3: return c < m.bandSizes[2];
    case 4: return c >= W - m.bandSizes[3];
    default: return false;
  }
}

// The camera pair is unordered: {1,3} gives 0, {1,4} gives 1, {2,3} gives 2, and every other pair,
// including {2,4}, gives 3.
int32_t SeamOf(int32_t a, int32_t b) {
  if (a > b) {
    int32_t t = a;
    a = b;
    b = t;
  }
  if (a == 1 && b == 3) return 0;
  if (a == 1 && b == 4) return 1;
  if (a == 2 && b == 3) return 2;
  return 3;
}

bool SameShape(const Matrix* a, const Matrix* b) {
  return a != nullptr && b != nullptr && a->data != nullptr && b->data != nullptr && a->cols == b->cols &&
         a->rows == b->rows;
}

// X1 must have sides of 1..16384, and all six maps must have data and the same shape, because
// every map is indexed with X1's row-major index.
bool MapsUsable(const StitchMaps& m) {
  const Matrix* x = m.X1;
  return x != nullptr && x->cols > 0 && x->rows > 0 && x->cols <= kMaxOutputSide && x->rows <= kMaxOutputSide &&
         SameShape(x, m.Y1) && SameShape(x, m.X2) && SameShape(x, m.Y2) && SameShape(x, m.W1) &&
         SameShape(x, m.W2);
}

// Band sizes all 0 give no camera area: every pixel would be a gap and the
// file would hold no run.
bool HasCameraAreas(const StitchMaps& m) {
  return m.bandSizes[0] > 0 || m.bandSizes[1] > 0 || m.bandSizes[2] > 0 || m.bandSizes[3] > 0;
}

// Little-endian on any host; GetU32 reads the same order back.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  out->insert(out->end(), b, b + 4);
}

void PutRuns(std::vector<uint8_t>* out, const std::vector<CPUStitchRun>& runs) {
  for (const CPUStitchRun& r : runs) {
    PutU32(out, static_cast<uint32_t>(r.row));
    PutU32(out, static_cast<uint32_t>(r.col));
    PutU32(out, static_cast<uint32_t>(r.length));
  }
}

// Returns 0 when written and 1 otherwise; WriteFileSynced's 0 (null path or open failure) and -1
// (write failure) produce different log lines.
int WriteOrReport(const char* tag, const char* path, const std::vector<uint8_t>& bytes) {
  int w = WriteFileSynced(path, bytes.data(), bytes.size());
  if (w == 1) return 0;
  if (w == 0)
    AvmLog("%s open %s failed \n", tag, path);
  else
    AvmLog("%s write %s failed \n", tag, path);
  return 1;
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The bytes of a run-table file of tableCount tables and the given magic:
// the header first, then no more than its counts, sizes and map take. Bytes
// past them are left unread (the file is taken as before); memory stays at
// what the header describes, however long the file. A file of another
// magic, a size the parse refuses, or a file shorter than its header's
// content is left to the parse with the header alone, which says why.
bool ReadRunTableFile(const char* path, uint32_t magic, int tableCount, std::vector<uint8_t>* out) {
  // Returns false only when open, seek, tell or read fails. First the header is read (12 +
  // 4·tableCount bytes, or fewer for a short file). Then, only for a matching magic and a
  // plausible size, whole = header + 12·runs + map bytes is read. Example for MAB: header 44, 3
  // runs, W 4, H 2 gives 44 + 36 + 12 = 92.
  FILE* f = ReadOpen_FileLogged(path, "rb");
  if (f == nullptr) return false;
  long long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    AvmLog("run-table file %s cannot be read\n", path);
    fclose(f);
    return false;
  }
  const size_t header = 12 + 4 * static_cast<size_t>(tableCount);
  out->assign(static_cast<size_t>(std::min<long long>(size, static_cast<long long>(header))), 0);
  out->resize(fread(out->data(), 1, out->size(), f));
  bool ok = ferror(f) == 0;
  if (ok && out->size() == header && GetU32(out->data()) == magic) {
    const int32_t w = static_cast<int32_t>(GetU32(&(*out)[4])), h = static_cast<int32_t>(GetU32(&(*out)[8]));
    if (w >= 1 && h >= 1 && w <= kMaxOutputSide && h <= kMaxOutputSide) {
      uint64_t total = 0;
      for (int t = 0; t < tableCount; ++t) total += GetU32(&(*out)[12 + 4 * t]);
      // The sum is 64-bit, so tableCount counts of up to 2^32-1 times 12 cannot overflow.
      const uint64_t whole = header + total * 12 + MAB_WeightMapBytes(w, h);
      if (whole <= static_cast<uint64_t>(size)) {
        const size_t rest = static_cast<size_t>(whole) - header;
        out->resize(static_cast<size_t>(whole));
        // A short read shrinks the buffer, and ParseTables then reports the file as shorter than
        // its counts.
        out->resize(header + fread(out->data() + header, 1, rest, f));
        ok = ferror(f) == 0;
      }
    }
  }
  fclose(f);
  if (!ok) AvmLog("run-table file %s cannot be read\n", path);
  return ok;
}

// Parses the tables and map of a run-table file whose magic matched.
bool ParseTables(const std::vector<uint8_t>& bytes, int tableCount, const char* path, int32_t* W, int32_t* H,
                 std::vector<CPUStitchRun>* const* tables, std::vector<uint8_t>* map) {
  // On failure, tables may already be partly filled, but W, H and map are written only on success.
  const size_t header = 12 + 4 * static_cast<size_t>(tableCount);
  if (bytes.size() < header) {
    AvmLog("run-table file %s is truncated\n", path);
    return false;
  }
  int32_t w = static_cast<int32_t>(GetU32(&bytes[4])), h = static_cast<int32_t>(GetU32(&bytes[8]));
  if (w < 1 || h < 1 || w > kMaxOutputSide || h > kMaxOutputSide) {
    AvmLog("run-table file %s has an impossible size %d x %d\n", path, w, h);
    return false;
  }
  size_t pos = header;
  uint64_t total = 0;
  std::vector<uint32_t> counts(tableCount);
  for (int t = 0; t < tableCount; ++t) {
    counts[t] = GetU32(&bytes[12 + 4 * t]);
    total += counts[t];
  }
  const size_t mapBytes = MAB_WeightMapBytes(w, h);
  // The division test runs first, so the subtraction that follows cannot wrap. For example, 40
  // bytes after the header and 4 runs give 40/12 = 3 < 4, which is rejected.
  if (total > (bytes.size() - header) / 12 || bytes.size() - header - total * 12 < mapBytes) {
    AvmLog("run-table file %s is shorter than its counts say\n", path);
    return false;
  }
  for (int t = 0; t < tableCount; ++t) {
    std::vector<CPUStitchRun>& list = *tables[t];
    list.resize(counts[t]);
    for (uint32_t i = 0; i < counts[t]; ++i, pos += 12) {
      CPUStitchRun run{static_cast<int32_t>(GetU32(&bytes[pos])), static_cast<int32_t>(GetU32(&bytes[pos + 4])),
                       static_cast<int32_t>(GetU32(&bytes[pos + 8]))};
      // Every run must lie inside one output row (an empty run, as a
      // middle band of zero width gives, covers nothing).
      if (run.row < 0 || run.row >= h || run.col < 0 || run.length < 0 || run.col > w ||
          run.length > w - run.col) {
        AvmLog("run-table file %s: run (%d, %d, %d) lies outside the %d x %d output\n", path, run.row, run.col,
               run.length, w, h);
        return false;
      }
      list[i] = run;
    }
  }
  // Only mapBytes are taken; any trailing bytes are ignored.
  map->assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
              bytes.begin() + static_cast<std::ptrdiff_t>(pos + mapBytes));
  *W = w;
  *H = h;
  return true;
}

}  // namespace

// Returns 0 for a null path or a failed open, 1 when all bytes were written and Finish succeeded,
// and -1 otherwise. A size of 0 skips fwrite.
int WriteFileSynced(const char* path, const void* data, size_t size) {
  if (path == nullptr) return 0;
  WholeFile out(path);
  if (out.file() == nullptr) return 0;
  return out.Finish(size == 0 || fwrite(data, 1, size, out.file()) == size) ? 1 : -1;
}

// 12 bits per pixel, 3 bytes per pixel pair; W 5, H 1 gives 15/2 = 7 by integer division.
size_t MAB_WeightMapBytes(int32_t W, int32_t H) {
  return static_cast<size_t>(3) * static_cast<size_t>(W) * static_cast<size_t>(H) / 2;
}

size_t MAB_WeightMapRowStart(int32_t W, int32_t r) {
  return static_cast<size_t>(3) * static_cast<size_t>(W) * static_cast<size_t>(r) / 2;
}

// Maps 0..1 to 0..31 with rounding: 0.5 gives 15.5 + 0.5 = 16. Negative weights truncate toward
// zero and clamp to 0.
int32_t MAB_WeightCode(float weight) {
  int32_t k = static_cast<int32_t>(weight * 31.0f + 0.5f);
  return k < 0 ? 0 : (k > 31 ? 31 : k);
}

// 7-bit code: 0.5 gives 63.5 + 0.5 = 64, and the result is clamped to 0..127.
int32_t MAB_W2Code(float w2) {
  // W2 is -1 where no seam ramp reaches; such pixels store code 0.
  int32_t a = static_cast<int32_t>(w2 * 127.0f + 0.5f);
  return a < 0 ? 0 : (a > 127 ? 127 : a);
}

// Must be called in increasing column order within a row, with the pending values reset per row.
// An even column only stores into pending; the odd column writes both pixels. Byte 0 holds the
// even pixel's k bit 4 plus a<<1, byte 1 the same for the odd pixel, and byte 2 the odd pixel's
// low k nibble under the even pixel's. For example, even k 31 with a 64 gives byte 0 = 1 | 128 =
// 129.
void MAB_PackPixel(uint8_t* map, int32_t W, int32_t r, int32_t c, int32_t k, int32_t a, int32_t* pendingK,
                   int32_t* pendingA) {
  if ((c & 1) == 0) {
    *pendingK = k;
    *pendingA = a;
    return;
  }
  uint8_t* p = map + MAB_WeightMapRowStart(W, r) + static_cast<size_t>(c - 1) / 2 * 3;
  const int32_t ke = *pendingK, ae = *pendingA;
  p[0] = static_cast<uint8_t>(((ke >> 4) & 1) | (ae << 1));
  p[1] = static_cast<uint8_t>(((k >> 4) & 1) | (a << 1));
  p[2] = static_cast<uint8_t>((k & 15) | ((ke & 15) << 4));
}

// Quadrant of the quad frame: a value equal to camW or camH counts as left or top. For example, x
// 1300, y 100 and camW 1280 give camera 2.
int32_t MAB_CameraOf(float x, float y, int32_t camW, int32_t camH) {
  const bool right = x > static_cast<float>(camW);
  const bool bottom = y > static_cast<float>(camH);
  return 1 + (right ? 1 : 0) + (bottom ? 2 : 0);
}

// Clears every table and the whole map even when only rows firstRow..endRow-1 are built. Each
// pixel's case is chosen from W1. A weight of at least 0.9999 belongs to q1 when q1's band holds
// the pixel. When only one source lies in its band, that camera gets full weight. When both do,
// the pixel goes to their seam with the blended weight. Otherwise the pixel is a gap.
int BuildMABTables(const StitchMaps& m, MABTables* tables, uint8_t* map, int32_t firstRow, int32_t endRow) {
  if (tables == nullptr || map == nullptr || !MapsUsable(m)) return -1;
  const int32_t W = m.X1->cols, H = m.X1->rows;
  for (auto& t : tables->camera) t.clear();
  for (auto& t : tables->seam) t.clear();
  memset(map, 0, MAB_WeightMapBytes(W, H));
  if (firstRow < 0) firstRow = 0;
  if (endRow > H) endRow = H;
  for (int32_t r = firstRow; r < endRow; ++r) {
    RunBuilder rb;
    int32_t pendK = 0, pendA = 0;
    for (int32_t c = 0; c < W; ++c) {
      const size_t i = static_cast<size_t>(r) * W + c;
      const int32_t q1 = MAB_CameraOf(m.X1->data[i], m.Y1->data[i], m.camW, m.camH);
      const int32_t q2 = MAB_CameraOf(m.X2->data[i], m.Y2->data[i], m.camW, m.camH);
      const bool in1 = InsideBox(m, q1, r, c, W, H), in2 = InsideBox(m, q2, r, c, W, H);
      const float w = m.W1->data[i];
      // W1 weights the first source when it is camera 1 or 2; for cameras 3 and 4, the complement
      // is used.
      const float blendWeight = (q1 == 1 || q1 == 2) ? w : 1.0f - w;
      int32_t camera = 0, seam = -1;
      float weight;
      if (w >= 0.9999f) {
        weight = w;
        if (in1) camera = q1;
      } else if (in1 && !in2) {
        camera = q1;
        weight = 1.0f;
      } else if (in2 && !in1) {
        camera = q2;
        weight = 1.0f;
      } else {
        weight = blendWeight;
        if (in1 && in2) seam = SeamOf(q1, q2);
      }
      // A camera pixel extends the run only when the same camera is open; otherwise it starts a
      // run at (r, c). The builder is reset per row, so no run crosses rows.
      if (camera != 0) {
        if (rb.camOpen == camera) {
          rb.camRun->back().length++;
        } else {
          if (rb.camOpen == 0) rb.CloseBlend();
          rb.camRun = &tables->camera[camera - 1];
          rb.camRun->push_back(CPUStitchRun{r, c, 1});
          rb.camOpen = camera;
        }
      } else if (seam >= 0) {
        if (rb.blendRun != nullptr) {
          rb.blendRun->back().length++;
        } else {
          rb.CloseCamera();
          rb.blendRun = &tables->seam[seam];
          rb.blendRun->push_back(CPUStitchRun{r, c, 1});
        }
      } else {
        // A gap closes both runs, so the next covered pixel starts a new one.
        rb.CloseBlend();
        rb.CloseCamera();
      }
      // Every column is packed, gaps included, so the map covers the whole output.
      MAB_PackPixel(map, W, r, c, MAB_WeightCode(weight), MAB_W2Code(m.W2->data[i]), &pendK, &pendA);
    }
  }
  return 0;
}

// Layout: magic, W, H, then the counts of camera tables 1..4 and seams 0..3, then each run as row,
// col, length, in the same table order, then the map. Returns -1 when refused, 0 when written, 1
// when the write failed.
int GenerateMABFileFromMaps(const StitchMaps& maps, const char* path) {
  if (!MapsUsable(maps)) {
    AvmLog("GenerateMABFile: no usable maps\n");
    return -1;
  }
  if (!HasCameraAreas(maps)) {
    AvmLog("GenerateMABFile: the band sizes are all 0 (no grid strips found yet), %s not written\n",
           path != nullptr ? path : "(null)");
    return -1;
  }
  const int32_t W = maps.X1->cols, H = maps.X1->rows;
  MABTables tables;
  std::vector<uint8_t> map(MAB_WeightMapBytes(W, H));
  BuildMABTables(maps, &tables, map.data(), 0, H);
  std::vector<uint8_t> bytes;
  PutU32(&bytes, kMABMagic);
  PutU32(&bytes, static_cast<uint32_t>(W));
  PutU32(&bytes, static_cast<uint32_t>(H));
  for (auto& t : tables.camera) PutU32(&bytes, static_cast<uint32_t>(t.size()));
  for (auto& t : tables.seam) PutU32(&bytes, static_cast<uint32_t>(t.size()));
  for (auto& t : tables.camera) PutRuns(&bytes, t);
  for (auto& t : tables.seam) PutRuns(&bytes, t);
  bytes.insert(bytes.end(), map.begin(), map.end());
  return WriteOrReport("GenerateMABFile", path, bytes);
}

int GenerateMAB6FileFromMaps(const StitchMaps& a, const StitchMaps& b, const char* path) {
  if (!MapsUsable(a) || !MapsUsable(b) || a.X1->cols != b.X1->cols || a.X1->rows != b.X1->rows) {
    AvmLog("GenerateMAB6File: the two groups' maps are missing or differ in size\n");
    return -1;
  }
  if (!HasCameraAreas(a) || !HasCameraAreas(b)) {
    AvmLog("GenerateMAB6File: a group's band sizes are all 0 (no grid strips found yet), %s not written\n",
           path != nullptr ? path : "(null)");
    return -1;
  }
  const int32_t W = a.X1->cols, H = a.X1->rows;
  const int32_t mid = H / 2;
  // At least 20 rows are needed: H 19 gives mid 9 and is refused.
  if (mid - 10 < 0 || mid + 10 > H) {
    AvmLog("GenerateMAB6File: output of %d rows has no room for the middle band\n", H);
    return -1;
  }
  const size_t mapBytes = MAB_WeightMapBytes(W, H);
  MABTables ta, tb;
  std::vector<uint8_t> mapA(mapBytes), map(mapBytes);
  BuildMABTables(a, &ta, mapA.data(), 0, mid - 10);
  // Group a builds rows 0..mid-11 and group b rows mid+10..H-1; for H 720 the middle band is rows
  // 350..369.
  BuildMABTables(b, &tb, map.data(), mid + 10, H);
  // Runs the file has no table for: camera 2 and seams 2, 3 in the front
  // part; camera 1 and seams 0, 1 in the rear part.
  const size_t dropped = ta.camera[1].size() + ta.seam[2].size() + ta.seam[3].size() + tb.camera[0].size() +
                         tb.seam[0].size() + tb.seam[1].size();
  if (dropped > 0) AvmLog("GenerateMAB6File: %zu runs outside their group's cameras dropped\n", dropped);
  // Must follow both builds, because each build zeroed its whole map; this copies group a's top
  // rows over b's zeros.
  memcpy(map.data(), mapA.data(), MAB_WeightMapRowStart(W, mid - 10));

  std::vector<CPUStitchRun> midLeft, midRight;
  for (int32_t k = 0; k < 20; ++k) {
    const int32_t r = mid - 10 + k;
    // Fades from code 31 at k 0 down to 2 at k 19 (0.05·31 + 0.5 = 2.05).
    const int32_t code = MAB_WeightCode(1.0f - static_cast<float>(k) / 20.0f);
    int32_t pendK = 0, pendA = 0;
    for (int32_t c = 0; c < W; ++c)
      MAB_PackPixel(map.data(), W, r, c, code, MAB_W2Code(a.W2->data[static_cast<size_t>(r) * W + c]), &pendK,
                    &pendA);
    // Both edge runs of the middle band use group a's band sizes; a width of 0 gives empty runs,
    // which the reader accepts.
    midLeft.push_back(CPUStitchRun{r, 0, a.bandSizes[2]});
    midRight.push_back(CPUStitchRun{r, W - a.bandSizes[3], a.bandSizes[3]});
  }
  // The twelve tables are written in this order: counts first, then runs, and MAB6File_Read fills
  // d.tables in the same order.
  const std::vector<CPUStitchRun>* order[12] = {&ta.camera[0], &tb.camera[1], &ta.camera[2], &ta.camera[3],
                                                &tb.camera[2], &tb.camera[3], &ta.seam[0],   &ta.seam[1],
                                                &tb.seam[2],   &tb.seam[3],   &midLeft,      &midRight};
  std::vector<uint8_t> bytes;
  PutU32(&bytes, kMAB6Magic);
  PutU32(&bytes, static_cast<uint32_t>(W));
  PutU32(&bytes, static_cast<uint32_t>(H));
  for (auto* t : order) PutU32(&bytes, static_cast<uint32_t>(t->size()));
  for (auto* t : order) PutRuns(&bytes, *t);
  bytes.insert(bytes.end(), map.begin(), map.end());
  return WriteOrReport("GenerateMAB6File", path, bytes);
}

// Magic is checked again because ReadRunTableFile also succeeds with just the header of a file
// with another magic. Parsing goes into a local object, so *out is replaced only when 1 is
// returned.
int MABFile_Read(const char* path, MABFileData* out) {
  if (path == nullptr || out == nullptr) return 0;
  std::vector<uint8_t> bytes;
  if (!ReadRunTableFile(path, kMABMagic, 8, &bytes) || bytes.size() < 4 || GetU32(bytes.data()) != kMABMagic) return 0;
  MABFileData d;
  std::vector<CPUStitchRun>* tables[8];
  // Table order matches the writer: cameras 1..4, then seams 0..3.
  for (int t = 0; t < 4; ++t) {
    tables[t] = &d.tables.camera[t];
    tables[4 + t] = &d.tables.seam[t];
  }
  if (!ParseTables(bytes, 8, path, &d.width, &d.height, tables, &d.weightMap)) return 0;
  *out = std::move(d);
  return 1;
}

int MAB6File_Read(const char* path, MAB6FileData* out) {
  if (path == nullptr || out == nullptr) return 0;
  std::vector<uint8_t> bytes;
  if (!ReadRunTableFile(path, kMAB6Magic, 12, &bytes) || bytes.size() < 4 || GetU32(bytes.data()) != kMAB6Magic) return 0;
  MAB6FileData d;
  std::vector<CPUStitchRun>* tables[12];
  for (int t = 0; t < 12; ++t) tables[t] = &d.tables[t];
  if (!ParseTables(bytes, 12, path, &d.width, &d.height, tables, &d.weightMap)) return 0;
  *out = std::move(d);
  return 1;
}
