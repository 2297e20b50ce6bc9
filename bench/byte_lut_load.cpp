// Loading the CPU stitcher from a byte LUT file (KRV_GlobalImage_InitMergerCPUOB's
// road: the LUT configuration, the KRVImage planes, the stitcher's tables)
// and freeing it again, for four 1280 x 720 cameras at three output sizes.
// Beside the time, "kept_MB" is the heap the loaded object holds (the
// allocator's count of bytes in use), "peak_MB" the peak resident growth of
// the first load in the process (later loads reuse the pages the allocator
// kept; run one size at a time for it) and "file_MB" the byte LUT's size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera/lut_config_file.h"
#include "frame/global_variables.h"
#include "surround/cpu_merger.h"
#include "surround/krv_image.h"

namespace {

constexpr int32_t kCw = 1280, kCh = 720;

// A temporary directory with the configuration and a byte LUT of W x H: four
// bands of a quarter of each side around the car, corners blended.
struct ByteLutFiles {
  std::string dir;
  ByteLutFiles(int32_t W, int32_t H) {
    GlobalVariables_InitRuntimeDefaults();
    char tmpl[] = "/tmp/avmbytelutXXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    LutConfigFileData d{};
    d.quadWidth = 2 * kCw;
    d.quadHeight = 2 * kCh;
    d.model = 2;
    d.cornerCount[1] = 4;
    LutConfigFile_Write(Config().c_str(), d, gv().pointsPerCamera, gv().maxPoints);
    const int32_t top = H / 4, bottom = H / 4, left = W / 4, right = W / 4;
    const size_t n = static_cast<size_t>(W) * H;
    std::vector<float> maps[6];
    for (auto& m : maps) m.assign(n, 0.0f);
    const float offX[4] = {0, kCw, 0, kCw}, offY[4] = {0, 0, kCh, kCh};
    for (int32_t r = 0; r < H; ++r)
      for (int32_t c = 0; c < W; ++c) {
        const size_t i = static_cast<size_t>(r) * W + c;
        const int end = r < top ? 0 : (r >= H - bottom ? 1 : -1);
        const int side = c < left ? 2 : (c >= W - right ? 3 : -1);
        const float u = (c + 0.5f) / W, v = (r + 0.5f) / H;
        if (end >= 0) {
          maps[0][i] = offX[end] + 8 + u * (kCw - 16);
          maps[1][i] = offY[end] + 8 + v * (kCh - 16);
        }
        if (side >= 0) {
          const int slot = end >= 0 ? 2 : 0;
          maps[slot][i] = offX[side] + 8 + v * (kCw - 16);
          maps[slot + 1][i] = offY[side] + 8 + u * (kCh - 16);
        }
        maps[4][i] = end >= 0 && side >= 0 ? 0.5f : 1.0f;
        maps[5][i] = u;
      }
    std::vector<uint8_t> planes[4];
    ImageU8 p[4];
    for (int k = 0; k < 4; ++k) {
      planes[k].assign(2 * n, 0);
      p[k] = ImageU8{W, 2 * H, planes[k].data()};
    }
    Matrix m[6];
    for (int k = 0; k < 6; ++k) m[k] = Matrix{W, H, maps[k].data()};
    LUT_PackBytePlanes(&p[0], &p[1], &p[2], &p[3], &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], 2 * kCw, 2 * kCh);
    const int32_t pair1[2] = {top, left}, pair2[2] = {H - bottom, W - right};
    KRVImage_Save(&p[0], &p[1], &p[2], &p[3], pair1, pair2, Lut().c_str());
  }
  ~ByteLutFiles() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string Config() const { return dir + "/lut_config.krv"; }
  std::string Lut() const { return dir + "/lut.krv"; }
};

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t len = std::char_traits<char>::length(key);
  while (std::getline(in, line))
    if (line.compare(0, len, key) == 0) return std::stol(line.substr(len));
  return 0;
}

// Heap bytes in use.
double HeapMb() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// Restarts the peak resident size at the current one.
void ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

void BM_ByteLutLoad(benchmark::State& state) {
  const int32_t W = static_cast<int32_t>(state.range(0)), H = static_cast<int32_t>(state.range(1));
  const ByteLutFiles files(W, H);
  double peak = -1.0, kept = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    const double heapBefore = HeapMb();
    state.ResumeTiming();
    MergerCPUOB o;
    int32_t w = 0, h = 0;
    if (LUTCPU_InitFromFile(&o, files.Lut().c_str(), files.Config().c_str(), 0, kCw, kCh, 0, &w, &h) != 1) {
      state.SkipWithError("byte LUT not loaded");
      break;
    }
    state.PauseTiming();
    if (peak < 0.0) peak = (StatusKb("VmHWM:") - before) / 1024.0;
    kept = HeapMb() - heapBefore;
    state.ResumeTiming();
    LUTCPU_Release(&o);
  }
  state.counters["peak_MB"] = peak;
  state.counters["kept_MB"] = kept;
  state.counters["file_MB"] = 8.0 * W * H / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_ByteLutLoad)->Args({720, 960})->Args({1440, 1920})->Args({4096, 4096})->Unit(benchmark::kMillisecond);
