// Ground point to view pixel, per call, for each kind of single-camera view
// on the test rig (four 1280 x 720 fisheye cameras): the undistorted types
// 1, 3 and 4, the panorama (type 2), the zoom view, the cut types 1 to 3 and
// a virtual cut view (type 16). The calls cycle, in a fixed mixed order,
// through a grid of ground points every 250 mm over +-12 m around the car.
// The "all" runs take every grid point (most lie outside the view or behind
// the camera), the "shown" runs only those the view reports (from a grid
// every 25 mm where the view shows fewer than 200 of the coarse grid's
// points). "reported" is the share of calls that returned a pixel, "points"
// the size of the cycle.
//
// The panorama maps a point through the inverse of its own maps, so it runs
// at sizes from 600 x 400 to 8192 x 8192; the other kinds run at 600 x 400
// and 1920 x 1080. BM_PanoramaLine walks one ground line across the
// panorama (y = -3000 mm, x over the whole float range, which the walk
// clips to the ground it covers), also on wide and thin panoramas.
// BM_FirstCall times the first mapping call after each set-up alone (the
// view set up with other values in between, untimed); BM_SetUpAndPoint a
// caller that issues the same set-up every frame and maps one point;
// BM_LutThenPoint the view's LUT and then one point, beside BM_Lut, the LUT
// alone. BM_Largest* time the first call and the LUT at the largest sizes a
// view takes, with the memory each keeps ("kept_MB": resident growth after
// it) and needs at its peak ("peak_MB": the peak resident size above the
// size before it).
// The Cut3/focal_* runs take cut type 3 at focal references 0.5, 1 and 2
// from 600 x 400 to 1920 x 1080, also over the grid 800 mm above the ground,
// and at focal reference 0.5 also at 3840 x 2160 and 8192 x 8192.
//
// Filter with --benchmark_filter, e.g. 'Panorama.*8192x8192' for the largest
// view alone (its maps take 512 MiB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/view_object.h"
#include "camera/view_point_mapping.h"
#include "camera/view_source_maps.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "testsupport/config_state.h"
#include "testsupport/lens_table_fixture.h"
#include "testsupport/view_test_fixture.h"

namespace {

enum class Kind { kUndist, kZoom, kCut };

struct ViewSpec {
  const char* name;
  Kind kind;
  int camera;
  int type;     // undistorted and cut view type
  float angle;  // undistorted: view angle (degrees); cut: focal reference
  float turn = 0.0f;  // cut: first turn angle (degrees)
};

const ViewSpec kViews[] = {
    {"Undist1", Kind::kUndist, 1, 1, 65.0f}, {"Undist3", Kind::kUndist, 1, 3, 65.0f},
    {"Undist4", Kind::kUndist, 1, 4, 65.0f}, {"Panorama", Kind::kUndist, 1, 2, 100.0f},
    {"Zoom", Kind::kZoom, 1, 0, 0.0f},       {"Cut1", Kind::kCut, 4, 1, 0.5f},
    {"Cut2", Kind::kCut, 4, 2, 0.5f},        {"Cut3", Kind::kCut, 4, 3, 0.5f},
    {"Cut16", Kind::kCut, 4, 16, 2.0f},
    // Turned past the horizon: cells where the rays leave the ground smear,
    // and only their clear display pixels are indexed.
    {"Cut3Turned90", Kind::kCut, 4, 3, 1.0f, 90.0f},
};

struct Size {
  int w, h;
};
const Size kSizes[] = {{600, 400}, {1920, 1080}};
const Size kPanoramaSizes[] = {{600, 400}, {1920, 1080}, {8192, 4096}, {8192, 8192}};
// Wide and thin panoramas for the line walk.
const Size kLineSizes[] = {{8192, 1024}, {8192, 256}, {8192, 32}, {1920, 32}};

constexpr int kGridStep = 250, kGridEnd = 12000;  // mm
constexpr size_t kFewShown = 200;

struct GroundPoint {
  float x, y;
};

// The rig's view object. One view is set up at a time: the undistorted
// views and the panorama share camera 1's block, and the large panoramas'
// maps are kept only while their runs last.
class Rig {
 public:
  Rig() {
    AvmLog_SetSink([](const char*) {});  // the set-ups' log lines
    gv().CalibLayoutCode = 3;            // no lock: parameters stay as stored
    gv().CutIfFill = 0;
    // Cut types 1 and 2 project through the user lens table of the data
    // directory.
    EquidistantTable table;
    userTable_ = LensTableFixture_WriteUser(state_.dir(), table);
    const std::string path = view_fixture::TempFile("bench_point_mapping.krv");
    view_fixture::WriteRig(path);
    view_ = UndistOB_Create();
    ok_ = Undist4Camera_Init(view_, path.c_str()) == 1;
    unlink(path.c_str());
    for (int gy = -kGridEnd; gy <= kGridEnd; gy += kGridStep)
      for (int gx = -kGridEnd; gx <= kGridEnd; gx += kGridStep)
        grid_.push_back({static_cast<float>(gx), static_cast<float>(gy)});
    Shuffle(&grid_);
  }
  ~Rig() { UndistOB_Destroy(view_); }

  UndistOB* view() const { return view_; }

  // Sets the view up unless it is the one set up last; false when refused.
  bool Use(const ViewSpec& v, Size s) {
    if (current_ == &v && size_.w == s.w && size_.h == s.h) return true;
    current_ = nullptr;
    shown_.clear();
    const bool set = SetUp(v, s);
    if (!set) return false;
    current_ = &v;
    size_ = s;
    for (const GroundPoint& p : grid_) {
      float X, Y;
      if (Map(p, &X, &Y) == 1) shown_.push_back(p);
    }
    // A view that shows only a patch of ground (the table-projected cut
    // views look down right beside their camera) takes its shown points
    // from a grid ten times finer.
    if (shown_.size() < kFewShown) {
      shown_.clear();
      for (int gy = -kGridEnd; gy <= kGridEnd; gy += kGridStep / 10)
        for (int gx = -kGridEnd; gx <= kGridEnd; gx += kGridStep / 10) {
          const GroundPoint p{static_cast<float>(gx), static_cast<float>(gy)};
          float X, Y;
          if (Map(p, &X, &Y) == 1) shown_.push_back(p);
        }
    }
    Shuffle(&shown_);
    return true;
  }

  // Sets the view up again (same values), with no mapping call after it.
  bool SetUpAgain() {
    if (current_ != nullptr && SetUp(*current_, size_)) return true;
    current_ = nullptr;
    return false;
  }

  // Sets the view up with other values (shifted by a pixel), then with its
  // own again: whatever the view kept for its values is gone.
  bool SetUpAfresh() {
    if (current_ != nullptr && SetUp(*current_, size_, 1.0f) && SetUp(*current_, size_)) return true;
    current_ = nullptr;
    return false;
  }

  // The set-up view's LUT into out (width x height words).
  int Lut(uint32_t* out) const {
    return current_->kind == Kind::kCut ? CutView_GenerateLUT(view_, current_->camera, out)
                                        : UndistView_GenerateLUT(view_, current_->camera, out);
  }
  Size size() const { return size_; }

  // The set-up view's point mapping, with the in-view check.
  int Map(const GroundPoint& p, float* X, float* Y) const {
    const int slot = View_CameraSlot(current_->camera);
    switch (current_->kind) {
      case Kind::kUndist:
        return UndistView_Physical2Disp(&view_->undist[slot], p.x, p.y, 0.0f, 1, X, Y);
      case Kind::kZoom:
        return ZoomView_MapPoint(X, Y, &view_->zoom[slot], 1, p.x, p.y, 0.0f);
      default:
        return CutView_Physical2Disp(X, Y, &view_->cut[slot], 1, p.x, p.y, 0.0f);
    }
  }

  // A fixed order that mixes near and far, seen and unseen points, so that a
  // run too short for the whole cycle still takes a fair sample of it.
  static void Shuffle(std::vector<GroundPoint>* pts) {
    std::mt19937 rng(12345);
    for (size_t i = pts->size(); i > 1; --i) std::swap((*pts)[i - 1], (*pts)[rng() % i]);
  }

  const std::vector<GroundPoint>& Grid() const { return grid_; }
  const std::vector<GroundPoint>& Shown() const { return shown_; }

 private:
  bool SetUp(const ViewSpec& v, Size s, float shift = 0.0f) {
    if (!ok_ || (v.kind == Kind::kCut && v.type <= 2 && !userTable_)) return false;
    if (v.kind == Kind::kUndist) {
      UndistViewParam p{v.camera, s.w, s.h, v.type, 0, v.angle, 1.0f, shift, 0, 1.0f, 0, 0, 0, 0, 0, 0};
      return UndistView_Configure(view_, p) == 1;
    }
    if (v.kind == Kind::kZoom)
      return UndistView_SetZoominParam(view_, v.camera, s.w, s.h, 0, 0.0f, 0.05f + shift * 0.001f, 0.1f, 0.1f,
                                       0.05f) == 1;
    CutViewParam p{v.camera, s.w, s.h, v.type, v.angle, shift, 0, 1.0f, v.turn, 0, 0, 0, 0, 0};
    return CutView_Configure(view_, p) == 1;
  }

  ScopedConfigState state_;  // a data directory of its own, the configuration restored after
  bool userTable_ = false;
  UndistOB* view_ = nullptr;
  bool ok_ = false;
  std::vector<GroundPoint> grid_, shown_;
  const ViewSpec* current_ = nullptr;
  Size size_{0, 0};
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void PointCalls(benchmark::State& st, const ViewSpec* v, Size s, bool shownOnly) {
  Rig& rig = TheRig();
  if (!rig.Use(*v, s)) {
    st.SkipWithError("view set-up refused");
    return;
  }
  const std::vector<GroundPoint>& pts = shownOnly ? rig.Shown() : rig.Grid();
  if (pts.empty()) {
    st.SkipWithError("the view reports no grid point");
    return;
  }
  size_t i = 0;
  int64_t reported = 0;
  for (auto _ : st) {
    float X, Y;
    reported += rig.Map(pts[i], &X, &Y);
    benchmark::DoNotOptimize(X);
    benchmark::DoNotOptimize(Y);
    if (++i == pts.size()) i = 0;
  }
  st.counters["reported"] =
      benchmark::Counter(static_cast<double>(reported) / static_cast<double>(st.iterations()));
  st.counters["points"] = static_cast<double>(pts.size());
}

// The first mapping call after a set-up (a point the view shows), which
// may build what later calls look up; the set-up itself is not timed.
// Few iterations: each sets the view up, which takes up to seconds.
void FirstCall(benchmark::State& st, const ViewSpec* v, Size s) {
  Rig& rig = TheRig();
  if (!rig.Use(*v, s) || rig.Shown().empty()) {
    st.SkipWithError("view set-up refused, or the view reports no grid point");
    return;
  }
  const GroundPoint p = rig.Shown().front();
  int reported = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const bool set = rig.SetUpAfresh();
    st.ResumeTiming();
    if (!set) {
      st.SkipWithError("view set-up refused");
      break;
    }
    float X, Y;
    reported += rig.Map(p, &X, &Y);
    benchmark::DoNotOptimize(X);
    benchmark::DoNotOptimize(Y);
  }
  st.counters["reported"] =
      benchmark::Counter(static_cast<double>(reported) / static_cast<double>(st.iterations()));
}

// One ground line across the panorama: about 400,000 point mappings, one
// per millimetre of the walk.
void LineCall(benchmark::State& st, const ViewSpec* v, Size s) {
  Rig& rig = TheRig();
  if (!rig.Use(*v, s)) {
    st.SkipWithError("view set-up refused");
    return;
  }
  const int32_t maxPoints = 1 << 20;  // never the bound: the walk runs to its end
  std::vector<float> xs(maxPoints), ys(maxPoints);
  int32_t n = 0;
  for (auto _ : st) {
    n = UndistView_Physical2DispLine(rig.view(), v->camera, 0, -1.0e30f, -3000.0f, 1.0e30f,
                                     -3000.0f, maxPoints, xs.data(), ys.data());
    benchmark::DoNotOptimize(xs.data());
  }
  st.counters["pixels"] = static_cast<double>(n);
}

// A caller that issues its set-up every frame (the same values) and maps
// one point the view shows.
void SetUpAndPoint(benchmark::State& st, const ViewSpec* v, Size s) {
  Rig& rig = TheRig();
  if (!rig.Use(*v, s) || rig.Shown().empty()) {
    st.SkipWithError("view set-up refused, or the view reports no grid point");
    return;
  }
  const std::vector<GroundPoint>& pts = rig.Shown();
  size_t i = 0;
  int64_t reported = 0;
  for (auto _ : st) {
    if (!rig.SetUpAgain()) {
      st.SkipWithError("view set-up refused");
      break;
    }
    float X, Y;
    reported += rig.Map(pts[i], &X, &Y);
    benchmark::DoNotOptimize(X);
    benchmark::DoNotOptimize(Y);
    if (++i == pts.size()) i = 0;
  }
  st.counters["reported"] =
      benchmark::Counter(static_cast<double>(reported) / static_cast<double>(std::max<int64_t>(1, st.iterations())));
}

// The view's LUT after a fresh set-up, then (with `point`) one point the
// view shows.
void LutThenPoint(benchmark::State& st, const ViewSpec* v, Size s, bool point) {
  Rig& rig = TheRig();
  if (!rig.Use(*v, s) || rig.Shown().empty()) {
    st.SkipWithError("view set-up refused, or the view reports no grid point");
    return;
  }
  const GroundPoint p = rig.Shown().front();
  std::vector<uint32_t> lut(static_cast<size_t>(s.w) * static_cast<size_t>(s.h));
  int reported = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const bool set = rig.SetUpAfresh();
    st.ResumeTiming();
    if (!set || rig.Lut(lut.data()) != 1) {
      st.SkipWithError("view set-up or LUT refused");
      break;
    }
    if (point) {
      float X, Y;
      reported += rig.Map(p, &X, &Y);
      benchmark::DoNotOptimize(X);
    }
    benchmark::DoNotOptimize(lut.data());
  }
  if (point)
    st.counters["reported"] =
        benchmark::Counter(static_cast<double>(reported) / static_cast<double>(std::max<int64_t>(1, st.iterations())));
}

// Resident and peak resident size (kB) from /proc/self/status; the peak is
// reset through /proc/self/clear_refs where the kernel allows it.
long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, n) == 0) {
      kb = std::atol(line + n);
      break;
    }
  std::fclose(f);
  return kb;
}
bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The first call (or the LUT) at one of the largest sizes a view takes:
// time, memory kept after it and peak memory during it.
void Largest(benchmark::State& st, const ViewSpec* v, Size s, bool lutOnly) {
  Rig& rig = TheRig();
  if (!rig.Use(*v, s) || rig.Shown().empty()) {
    st.SkipWithError("view set-up refused, or the view reports no grid point");
    return;
  }
  const GroundPoint p = rig.Shown().front();
  std::vector<uint32_t> lut(lutOnly ? static_cast<size_t>(s.w) * static_cast<size_t>(s.h) : 0);
  double kept = 0.0, peak = 0.0;
  for (auto _ : st) {
    st.PauseTiming();
    const bool set = rig.SetUpAfresh();
    const long before = StatusKb("VmRSS:");
    const bool reset = ResetPeak();
    st.ResumeTiming();
    if (!set) {
      st.SkipWithError("view set-up refused");
      break;
    }
    if (lutOnly) {
      benchmark::DoNotOptimize(rig.Lut(lut.data()));
    } else {
      float X, Y;
      benchmark::DoNotOptimize(rig.Map(p, &X, &Y));
    }
    st.PauseTiming();
    kept = (StatusKb("VmRSS:") - before) / 1024.0;
    peak = reset ? (StatusKb("VmHWM:") - before) / 1024.0 : -1.0;
    st.ResumeTiming();
  }
  st.counters["kept_MB"] = kept;
  st.counters["peak_MB"] = peak;
}

std::string SizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// Cut type 3 at focal references 0.5, 1 and 2 and sizes up to 1920 x 1080:
// the ground grid, the same grid 800 mm above the ground (the rig's z points
// down) and the ground points the view shows.
const ViewSpec kCut3Focals[] = {{"Cut3/focal_0.5", Kind::kCut, 4, 3, 0.5f},
                                {"Cut3/focal_1", Kind::kCut, 4, 3, 1.0f},
                                {"Cut3/focal_2", Kind::kCut, 4, 3, 2.0f}};
const Size kCut3Sizes[] = {{600, 400}, {1280, 720}, {1920, 1080}};
// Larger views at focal reference 0.5 alone: the cost of a shown point grows
// with the view's size (its index outgrows the processor's caches).
const Size kCut3LargeSizes[] = {{3840, 2160}, {8192, 8192}};
void Cut3Calls(benchmark::State& st, const ViewSpec* v, Size s, bool shownOnly, float z) {
  Rig& rig = TheRig();
  if (!rig.Use(*v, s) || rig.Shown().empty()) {
    st.SkipWithError("view set-up refused, or the view reports no grid point");
    return;
  }
  const std::vector<GroundPoint>& pts = shownOnly ? rig.Shown() : rig.Grid();
  CutViewBlock* cut = &rig.view()->cut[View_CameraSlot(v->camera)];
  size_t i = 0;
  int64_t reported = 0;
  for (auto _ : st) {
    float X, Y;
    reported += CutView_Physical2Disp(&X, &Y, cut, 1, pts[i].x, pts[i].y, z);
    benchmark::DoNotOptimize(X);
    benchmark::DoNotOptimize(Y);
    if (++i == pts.size()) i = 0;
  }
  st.counters["reported"] =
      benchmark::Counter(static_cast<double>(reported) / static_cast<double>(st.iterations()));
  st.counters["points"] = static_cast<double>(pts.size());
}

const ViewSpec* ViewNamed(const char* name) {
  for (const ViewSpec& v : kViews)
    if (std::strcmp(v.name, name) == 0) return &v;
  return nullptr;
}

const bool kRegistered = [] {
  for (const ViewSpec& v : kViews) {
    const bool panorama = v.kind == Kind::kUndist && v.type == 2;
    const Size* begin = panorama ? std::begin(kPanoramaSizes) : std::begin(kSizes);
    const Size* end = panorama ? std::end(kPanoramaSizes) : std::end(kSizes);
    for (const Size* s = begin; s != end; ++s) {
      for (int shown = 0; shown < 2; ++shown) {
        const std::string name = std::string("BM_GroundToView/") + v.name + "/" + SizeName(*s) +
                                 (shown ? "/shown" : "/all");
        benchmark::RegisterBenchmark(name.c_str(), PointCalls, &v, *s, shown == 1)
            ->Unit(benchmark::kNanosecond);
      }
      benchmark::RegisterBenchmark(
          (std::string("BM_FirstCall/") + v.name + "/" + SizeName(*s)).c_str(), FirstCall, &v, *s)
          ->Iterations(5)
          ->Unit(benchmark::kMicrosecond);
      // Beside the point runs of the same size, so that each panorama is set
      // up for them once.
      if (panorama)
        benchmark::RegisterBenchmark(("BM_PanoramaLine/" + SizeName(*s)).c_str(), LineCall, &v, *s)
            ->Unit(benchmark::kMillisecond);
    }
  }
  const auto cut3Runs = {std::make_tuple("all", false, 0.0f),
                         std::make_tuple("all_800mm_up", false, -800.0f),
                         std::make_tuple("shown", true, 0.0f)};
  const auto registerCut3 = [&cut3Runs](const ViewSpec& v, Size s) {
    for (const auto& run : cut3Runs) {
      const std::string name =
          "BM_GroundToView/" + std::string(v.name) + "/" + SizeName(s) + "/" + std::get<0>(run);
      benchmark::RegisterBenchmark(name.c_str(), Cut3Calls, &v, s, std::get<1>(run),
                                   std::get<2>(run))
          ->Unit(benchmark::kNanosecond);
    }
  };
  for (const ViewSpec& v : kCut3Focals)
    for (const Size& s : kCut3Sizes) registerCut3(v, s);
  for (const Size& s : kCut3LargeSizes) registerCut3(kCut3Focals[0], s);
  const ViewSpec* panorama = ViewNamed("Panorama");
  for (const Size& s : kLineSizes)
    benchmark::RegisterBenchmark(("BM_PanoramaLine/" + SizeName(s)).c_str(), LineCall, panorama, s)
        ->Unit(benchmark::kMillisecond);
  for (const char* name : {"Undist1", "Cut3", "Cut16"})
    for (const Size& s : kSizes) {
      const ViewSpec* v = ViewNamed(name);
      const std::string tail = std::string(name) + "/" + SizeName(s);
      benchmark::RegisterBenchmark(("BM_SetUpAndPoint/" + tail).c_str(), SetUpAndPoint, v, s)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("BM_Lut/" + tail).c_str(), LutThenPoint, v, s, false)
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_LutThenPoint/" + tail).c_str(), LutThenPoint, v, s, true)
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
    }
  // The largest views: one iteration each (seconds, hundreds of MB).
  const struct {
    const char* name;
    Size size;
  } largest[] = {{"Cut16", {8192, 4096}}, {"Cut16", {8192, 8192}}, {"Panorama", {8192, 8192}}};
  for (const auto& l : largest) {
    const std::string tail = std::string(l.name) + "/" + SizeName(l.size);
    benchmark::RegisterBenchmark(("BM_LargestFirstCall/" + tail).c_str(), Largest, ViewNamed(l.name), l.size, false)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_LargestLut/" + tail).c_str(), Largest, ViewNamed(l.name), l.size, true)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
