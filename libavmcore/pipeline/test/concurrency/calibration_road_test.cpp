// The live line calibration road: KRV_TVDecoder_Better starts the Best3
// job, the decoder's frames feed it, its poll writes the files and the
// decoder reports through the callback. Frames are rendered quad frames of
// the stripe site; the job runs on an injected millisecond clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <list>
#include <cstdio>
#include <string>

#include "../decoder_test_support.h"
#include "camera/rotation.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "frame/thread_start.h"
#include "pipeline/best3_job.h"
#include "surround/lutob.h"
#include "testsupport/best3_site.h"

namespace {

std::atomic<uint32_t> g_nowMs{0};
uint32_t FakeClock() { return g_nowMs.load(); }

// Log lines of the job, for the order of its steps.
std::mutex g_logMutex;
std::vector<std::string> g_log;
void Capture(const char* line) {
  std::lock_guard<std::mutex> l(g_logMutex);
  g_log.emplace_back(line);
}
std::vector<std::string> Log() {
  std::lock_guard<std::mutex> l(g_logMutex);
  return g_log;
}
bool Logged(const std::string& prefix) {
  for (const std::string& s : Log())
    if (s.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

struct CalibLog {
  std::atomic<int> calls{0};
  std::atomic<int> kind{-1}, outcome{-1};
  std::atomic<uint64_t> user{0};
};
CalibLog g_calib;
void OnCalib(int32_t kind, int32_t outcome, uint64_t user) {
  g_calib.kind = kind;
  g_calib.outcome = outcome;
  g_calib.user = user;
  ++g_calib.calls;
}

// NV12 quad frame of the site (neutral chroma).
std::vector<uint8_t> Nv12(const std::vector<uint8_t>& luma) {
  std::vector<uint8_t> f(luma.size() * 3 / 2, 128);
  std::copy(luma.begin(), luma.end(), f.begin());
  return f;
}

// Grey quad frame of the site, rendered once.
const std::vector<uint8_t>& RoadSiteQuadLuma() {
  static const std::vector<uint8_t> l = Best3Site_RenderQuad(Best3Site());
  return l;
}

const std::vector<uint8_t>& SiteFrame() {
  static const std::vector<uint8_t> f = Nv12(RoadSiteQuadLuma());
  return f;
}

// The quad luma packed in a decoder frame layout. The chroma bytes hold two
// levels far from each other and from the picture's, so a frame read in
// another layout's byte order gives another picture.
constexpr uint8_t kRoadU = 40, kRoadV = 250;
std::vector<uint8_t> RoadPackFrame(int32_t layout, const std::vector<uint8_t>& luma, int32_t w, int32_t h) {
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<uint8_t> f;
  if (layout == 0 || layout == 3) {  // packed 4:2:2, U Y V Y or Y U Y V
    f.resize(2 * n);
    for (size_t p = 0; p + 1 < n; p += 2) {
      uint8_t* q = f.data() + 2 * p;
      const uint8_t quad[2][4] = {{kRoadU, luma[p], kRoadV, luma[p + 1]}, {luma[p], kRoadU, luma[p + 1], kRoadV}};
      std::copy(quad[layout == 0 ? 0 : 1], quad[layout == 0 ? 0 : 1] + 4, q);
    }
  } else {  // semi-planar 4:2:0, UV (NV12) or VU (NV21) behind the luma
    f.resize(n * 3 / 2);
    std::copy(luma.begin(), luma.end(), f.begin());
    for (size_t i = n; i + 1 < f.size(); i += 2) {
      f[i] = layout == 1 ? kRoadU : kRoadV;
      f[i + 1] = layout == 1 ? kRoadV : kRoadU;
    }
  }
  return f;
}

// Thread starts of which those in failMask (bit k: the k-th call after
// arming, 0-based) fail; the others start as the library does.
std::atomic<int> g_startCalls{0};
int g_failMask = 0;
int StartFailingSome(ThreadRoutine routine, void* arg) {
  if ((g_failMask >> g_startCalls++) & 1) return 11;  // EAGAIN
  Thread_SetStartOverride(nullptr);
  const int rc = Thread_CreateDetached(nullptr, routine, arg);
  Thread_SetStartOverride(StartFailingSome);
  return rc;
}

class Best3Road : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeEncoder::Get().Reset();
    g_calib.calls = 0;
    {
      std::lock_guard<std::mutex> l(g_logMutex);
      g_log.clear();
    }
    prevSink_ = AvmLog_SetSink(Capture);
    Best3Ctrl_SetClock(FakeClock);
    state_.WriteFile("globalimage_base.txt", site_.BaseText());
    ScopedConfigState::ResetConfiguration();
    GlobalVariables_InitRuntimeDefaults();
    GlobalVariables_Init(1);
    for (int c = 0; c < 4; ++c) truth_[c] = Best3Site_Camera(site_, c + 1);
    // The camera file holds the front camera 1.5 degrees and 40 mm off.
    SceneCamera start[4] = {truth_[0], truth_[1], truth_[2], truth_[3]};
    float turn = 1.5f * 3.14159265f / 180.0f;
    float rv[3] = {turn, 0.0f, 0.0f}, Q[9], Rm[9], RQ[9];
    Matrix mq{1, 3, rv}, MQ{3, 3, Q}, mr{1, 3, start[0].r}, MR{3, 3, Rm};
    RodriguesToMatrix(&mq, &MQ);
    RodriguesToMatrix(&mr, &MR);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) RQ[3 * i + j] = Rm[3 * i] * Q[j] + Rm[3 * i + 1] * Q[3 + j] + Rm[3 * i + 2] * Q[6 + j];
    Matrix mrq{3, 3, RQ};
    RotationToAxisAngle(&mrq, &mr, 0);
    start[0].T[2] += 40.0f;
    LUTOB* lut = Best3Site_MakeLut(site_, start);
    ASSERT_EQ(SaveLUTConfig(lut, state_.Path("lut_config.krv").c_str()), 1);
    LUTOB_Destroy(lut);
  }
  void TearDown() override {
    decoder_.reset();
    Best3Ctrl_SetClock(nullptr);
    AvmLog_SetSink(prevSink_);
  }

  void StartDecoderAt(int32_t w, int32_t h) { decoder_ = StartDecoder(w, h, nullptr); }

  // A decoder running the given frame layout: Init takes its layout
  // argument only while the layout is unset.
  void StartDecoderWithLayout(int32_t layout, int32_t w, int32_t h) {
    decoder_.reset(new TVDecoderMain);
    decoder_->timing = LongWaitTiming();
    decoder_->platform = FakeEncoder::Platform();
    decoder_->layout = kLayoutUnset;
    decoder_->Init(layout, w, h);
  }

  int32_t Better(int32_t timeout, const std::string& lutOut, const std::string& cfgOut, uint64_t user) {
    return decoder_->Better(1, timeout, state_.Path("lut_config.krv").c_str(), lutOut.c_str(), cfgOut.c_str(),
                            OnCalib, user);
  }

  // The job's frame state, under the decoder's lock; -1 without a job.
  int64_t FrameState() {
    std::lock_guard<std::mutex> l(decoder_->best3Mutex);
    return decoder_->best3Job != nullptr ? static_cast<int64_t>(decoder_->best3Job->frameState.load()) : -1;
  }
  bool ImageReady() {
    std::lock_guard<std::mutex> l(decoder_->best3Mutex);
    return decoder_->best3Job != nullptr && decoder_->best3Job->imageReady.load() == 1;
  }

  // One decoder frame at the current fake time; waits until the job has
  // taken an accepted frame into its ring. True when it was accepted.
  bool Feed(uint64_t addr) {
    InputFrame(decoder_.get(), addr);
    bool accepted = false;
    for (int i = 0; i < 2000; ++i) {
      const int64_t s = FrameState();
      if (s == 2) accepted = true;
      if (s != 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return accepted;
  }

  // A frame buffer outlives the decoder, which may still work on it.
  uint64_t KeepFrame(std::vector<uint8_t> f) {
    frames_.push_back(std::move(f));
    return reinterpret_cast<uintptr_t>(frames_.back().data());
  }

  ScopedConfigState state_;
  Best3Site site_;
  SceneCamera truth_[4];
  std::list<std::vector<uint8_t>> frames_;
  std::unique_ptr<TVDecoderMain> decoder_;
  AvmLogSink prevSink_ = nullptr;
};

std::vector<int> SecondLines(const std::vector<std::string>& log, std::vector<int>* frames) {
  std::vector<int> order;
  for (const std::string& s : log) {
    int idx = 0, n = 0, ready = 0;
    if (sscanf(s.c_str(), "Best3Ctrl Sec %d %d %d", &idx, &n, &ready) == 3) {
      order.push_back(idx);
      frames->push_back(n);
    }
  }
  return order;
}

// Frames every 40 ms: one in five passes the 191 ms gate, each second's
// slot averages five, the first solve starts once the sixth slot closed, and
// the solved poses are saved before the callback reports (1, 0, user).
TEST_F(Best3Road, LiveFramesCalibrateAndSaveBeforeTheCallback) {
  StartDecoderAt(2 * site_.camW, 2 * site_.camH);
  const std::string lutOut = state_.Path("out_lut.krv"), cfgOut = state_.Path("out_config.krv");
  g_nowMs = 5000000;
  ASSERT_EQ(Better(99, lutOut, cfgOut, 42), 0);
  EXPECT_EQ(Better(5, lutOut, cfgOut, 43), 0);  // one job at a time
  const uint64_t addr = KeepFrame(SiteFrame());
  int accepted = 0, offered = 0;
  bool solving = false;
  for (int i = 0; i < 400 && g_calib.calls.load() == 0; ++i) {
    if (!solving) {
      ++offered;
      if (Feed(addr)) ++accepted;
      solving = ImageReady();
      if (!solving) g_nowMs += 40;
    } else {
      // The solve runs on its own thread: the clock stands still meanwhile.
      InputFrame(decoder_.get(), addr);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i == 399) ADD_FAILURE() << "no result";
    }
  }
  ASSERT_EQ(g_calib.calls.load(), 1);
  EXPECT_EQ(g_calib.kind.load(), 1);
  EXPECT_EQ(g_calib.outcome.load(), 0);
  EXPECT_EQ(g_calib.user.load(), 42u);
  const std::vector<std::string> log = Log();
  std::vector<int> frames;
  const std::vector<int> secs = SecondLines(log, &frames);
  ASSERT_GE(secs.size(), 6u);
  // The job's own per-second counts say which frames it kept; watching the
  // hand-off from this thread can miss one that the job took at once.
  int kept = 0;
  for (int n : frames) kept += n;
  printf("%d frames offered, %d seen accepted, %d kept by the job\n", offered, accepted, kept);
  EXPECT_NEAR(kept * 5, offered, 5);
  for (size_t k = 1; k < secs.size(); ++k) EXPECT_EQ(frames[k], 5) << k;  // the first second is partial
  // The first solve follows the close of the sixth slot (index 5).
  size_t firstSolve = log.size(), sixthClose = log.size(), sync = log.size();
  for (size_t k = 0; k < log.size(); ++k) {
    if (firstSolve == log.size() && log[k].rfind("NewImage Time1", 0) == 0) firstSolve = k;
    if (sixthClose == log.size() && log[k].rfind("Best3Ctrl Sec 5 ", 0) == 0) sixthClose = k;
    if (log[k].rfind("begin sync", 0) == 0) sync = k;
  }
  EXPECT_LT(sixthClose, firstSolve);
  EXPECT_LT(sync, log.size());

  // The files: the camera file holds the solved front camera.
  EXPECT_TRUE(state_.Exists("out_lut.krv"));
  EXPECT_TRUE(state_.Exists("lut_mixareainfo.krv"));
  LUTOB* saved = LUTOB_Create();
  ASSERT_EQ(LUTOB_LoadConfig(saved, cfgOut.c_str(), nullptr), 1);
  EXPECT_LE(std::fabs(saved->params.T[0][2] - truth_[0].T[2]), 25.0f);
  float gap = 0.0f;
  for (int k = 0; k < 3; ++k) gap = std::max(gap, std::fabs(saved->params.R[0][k] - truth_[0].r[k]));
  EXPECT_LE(gap, 0.3f * 3.14159265f / 180.0f * 2.0f);
  LUTOB_Destroy(saved);
}

// Each frame layout reaches its own feeder: the site's quad frame, packed
// in the decoder's layout, gives the job the luma of every second pixel of
// every second row of the rendered picture. Read through another layout's
// byte order the same bytes give the chroma levels or a torn picture.
TEST_F(Best3Road, EachFrameLayoutReachesItsOwnFeeder) {
  const int32_t qw = 2 * site_.camW, qh = 2 * site_.camH;
  const std::vector<uint8_t>& luma = RoadSiteQuadLuma();
  ASSERT_EQ(luma.size(), static_cast<size_t>(qw) * qh);
  g_nowMs = 7000000;
  for (int32_t layout : {0, 1, 3, 4}) {
    SCOPED_TRACE(layout);
    StartDecoderWithLayout(layout, qw, qh);
    ASSERT_EQ(decoder_->layout, layout);
    g_nowMs += 5000;  // past the job's frame gate
    ASSERT_EQ(Better(30, state_.Path("l.krv"), state_.Path("c.krv"), 3), 0);
    const uint64_t addr = KeepFrame(RoadPackFrame(layout, luma, qw, qh));
    InputFrame(decoder_.get(), addr);
    // The feeder runs on the decoder's thread under the job's lock; the
    // frame may still be on its way after a timed-out input call.
    size_t bad = 1, first = 0;
    for (int tries = 0; tries < 300 && bad != 0; ++tries) {
      {
        std::lock_guard<std::mutex> l(decoder_->best3Mutex);
        ASSERT_NE(decoder_->best3Job, nullptr);
        const Best3Ctrl& job = *decoder_->best3Job;
        ASSERT_EQ(job.srcW, site_.camW);
        ASSERT_EQ(job.srcH, site_.camH);
        bad = 0;
        for (int32_t y = 0; y < job.srcH; ++y)
          for (int32_t x = 0; x < job.srcW; ++x) {
            const size_t i = static_cast<size_t>(y) * job.srcW + x;
            // The decoder's corner marks (luma 77) in rows 0 and 1 and the
            // last two of the quad frame's first two pixels.
            const bool mark = x == 0 && (y == 0 || y == job.srcH - 1);
            const uint8_t want = mark ? 77 : luma[static_cast<size_t>(2 * y) * qw + 2 * x];
            if (job.srcBuf[i] != want && bad++ == 0) first = i;
          }
      }
      if (bad != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(bad, 0u) << "first wrong source pixel " << first % site_.camW << "," << first / site_.camW;
    decoder_.reset();
  }
}

// Frames of the wrong size never reach the job: it times out, with the
// time-out clamped to 10 s, across the wrap of the millisecond tick, and
// no file is written.
TEST_F(Best3Road, WrongSizeFramesTimeOutAfterTheClampedTime) {
  StartDecoderAt(64, 32);
  const uint64_t small = KeepFrame(std::vector<uint8_t>(64 * 32 * 3 / 2, 90));
  g_nowMs = 0xFFFFFFFFu - 3000u;  // the tick wraps 3 s into the job
  const uint32_t start = g_nowMs.load();
  ASSERT_EQ(Better(5, state_.Path("l.krv"), state_.Path("c.krv"), 7), 0);
  for (uint32_t ms = 0; ms <= 10900; ms += 100) {
    g_nowMs = start + ms;
    InputFrame(decoder_.get(), small);
  }
  EXPECT_EQ(g_calib.calls.load(), 0);
  g_nowMs = start + 11000;
  // The decoder's main thread polls the job; a frame offered while it is
  // busy is dropped, so offer until the report comes.
  for (int i = 0; i < 300 && g_calib.calls.load() == 0; ++i) {
    InputFrame(decoder_.get(), small);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(g_calib.calls.load(), 1);
  EXPECT_EQ(g_calib.outcome.load(), 1);
  EXPECT_EQ(g_calib.user.load(), 7u);
  EXPECT_FALSE(state_.Exists("l.krv"));
  EXPECT_FALSE(Logged("NewImage Time1"));
}

// A job thread that cannot be started ends the job at the next frame with
// the failure report (1, 1, user); the release waits only for the thread
// that runs.
TEST_F(Best3Road, JobThreadThatDoesNotStartReportsFailure) {
  StartDecoderAt(64, 32);
  const uint64_t small = KeepFrame(std::vector<uint8_t>(64 * 32 * 3 / 2, 90));
  g_nowMs = 5000;
  for (int failMask : {1, 2, 3}) {  // accumulation thread, execution thread, both
    SCOPED_TRACE(failMask);
    g_calib.calls = 0;
    g_startCalls = 0;
    g_failMask = failMask;
    Thread_SetStartOverride(StartFailingSome);
    const int32_t r = Better(30, state_.Path("l.krv"), state_.Path("c.krv"), 5);
    Thread_SetStartOverride(nullptr);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(g_startCalls.load(), 2);
    for (int i = 0; i < 300 && g_calib.calls.load() == 0; ++i) {
      InputFrame(decoder_.get(), small);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(g_calib.calls.load(), 1);
    EXPECT_EQ(g_calib.outcome.load(), 1);
    EXPECT_EQ(g_calib.user.load(), 5u);
    EXPECT_TRUE(Logged("Best3Ctrl_Init: a calibration thread was not started"));
  }
}

TEST_F(Best3Road, StartIsRefusedWithoutACameraFileOrArguments) {
  StartDecoderAt(64, 32);
  EXPECT_EQ(decoder_->Better(1, 10, state_.Path("missing.krv").c_str(), "a", "b", OnCalib, 0), -1);
  EXPECT_EQ(decoder_->Better(0, 10, state_.Path("lut_config.krv").c_str(), "a", "b", OnCalib, 0), -1);
  EXPECT_EQ(decoder_->Better(1, 10, state_.Path("lut_config.krv").c_str(), nullptr, "b", OnCalib, 0), -1);
  EXPECT_FALSE(Logged("S_Best3Ctrl_Thread_Linux Thread Start"));
}

// A solved job whose byte LUT cannot be written reports failure (1, 1).
TEST_F(Best3Road, UnwritableOutputReportsFailure) {
  StartDecoderAt(2 * site_.camW, 2 * site_.camH);
  g_nowMs = 100000;
  ASSERT_EQ(Better(30, state_.Path("no/such/dir/lut.krv"), state_.Path("no/such/dir/cfg.krv"), 9), 0);
  const uint64_t addr = KeepFrame(SiteFrame());
  for (int i = 0; i < 400 && g_calib.calls.load() == 0; ++i) {
    if (!ImageReady()) {
      Feed(addr);
      if (!ImageReady()) g_nowMs += 200;
    } else {
      InputFrame(decoder_.get(), addr);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_EQ(g_calib.calls.load(), 1);
  EXPECT_EQ(g_calib.outcome.load(), 1);
  EXPECT_TRUE(Logged("NewImage Time2 0"));
}

// Releasing the decoder while the solve runs waits for both threads before
// the buffers go.
TEST_F(Best3Road, ReleaseDuringTheSolveIsClean) {
  StartDecoderAt(2 * site_.camW, 2 * site_.camH);
  g_nowMs = 200000;
  ASSERT_EQ(Better(30, state_.Path("l.krv"), state_.Path("c.krv"), 1), 0);
  const uint64_t addr = KeepFrame(SiteFrame());
  for (int i = 0; i < 100 && !Logged("NewImage Time1"); ++i) {
    Feed(addr);
    g_nowMs += 200;
  }
  ASSERT_TRUE(Logged("NewImage Time1"));
  decoder_.reset();
  EXPECT_TRUE(Logged("S_Best3Ctrl_Thread_Linux Thread End"));
  EXPECT_TRUE(Logged("S_Best3Ctrl_ExecThread_Linux Thread End"));
  EXPECT_EQ(g_calib.calls.load(), 0);  // no callback on release
}

}  // namespace

namespace {

// An application whose callbacks start the next job, on a thread of its own
// that the callback waits for (at most 5 s): a callback called while the
// decoder holds the job's lock would wait out the bound.
struct Retry {
  TVDecoderBase* decoder = nullptr;
  std::string cfg, lut, out;
  std::atomic<int> started{0}, inTime{0}, results{0};
  std::atomic<bool> fromOutput{false};
  // Set once a start that missed the bound has returned at last.
  std::atomic<bool> lateDone{true};
  void StartAndWait() {
    struct Call {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    };
    auto call = std::make_shared<Call>();
    std::thread t([this, call] {
      const int32_t r = decoder->Better(1, 30, cfg.c_str(), lut.c_str(), out.c_str(), OnCalib, 0);
      if (r == 0) ++results;
      std::lock_guard<std::mutex> l(call->m);
      call->done = true;
      call->cv.notify_all();
      lateDone = true;
    });
    ++started;
    std::unique_lock<std::mutex> l(call->m);
    if (call->cv.wait_for(l, std::chrono::seconds(5), [&] { return call->done; })) {
      ++inTime;
      l.unlock();
      t.join();
    } else {
      // Still waiting for the lock this thread holds: it goes on after.
      lateDone = false;
      t.detach();
    }
  }
};

void RetryOnEnd(int32_t, int32_t, uint64_t user) { reinterpret_cast<Retry*>(static_cast<uintptr_t>(user))->StartAndWait(); }

int RetryOnFrame(int32_t, int32_t, uint64_t, int32_t, int32_t, uint64_t user) {
  Retry* r = reinterpret_cast<Retry*>(static_cast<uintptr_t>(user));
  if (r->fromOutput.exchange(false)) r->StartAndWait();
  return 1;
}

}  // namespace

// The end report of a job and the output callback on the calibration road
// may start a job: the decoder does not hold the job's lock while it calls
// them.
TEST_F(Best3Road, CallbacksMayStartTheNextJob) {
  StartDecoderAt(64, 32);
  const uint64_t small = KeepFrame(std::vector<uint8_t>(64 * 32 * 3 / 2, 90));
  g_nowMs = 5000;
  Retry retry;
  retry.decoder = decoder_.get();
  retry.cfg = state_.Path("lut_config.krv");
  retry.lut = state_.Path("l.krv");
  retry.out = state_.Path("c.krv");
  decoder_->RequestVideo(RetryOnFrame, reinterpret_cast<uintptr_t>(&retry));
  // A first job whose thread does not start ends at the next frame.
  g_startCalls = 0;
  g_failMask = 1;
  Thread_SetStartOverride(StartFailingSome);
  const int32_t r = decoder_->Better(1, 30, retry.cfg.c_str(), retry.lut.c_str(), retry.out.c_str(), RetryOnEnd,
                                     reinterpret_cast<uintptr_t>(&retry));
  Thread_SetStartOverride(nullptr);
  ASSERT_EQ(r, 0);
  for (int i = 0; i < 300 && retry.started.load() == 0; ++i) InputFrame(decoder_.get(), small);
  ASSERT_EQ(retry.started.load(), 1);
  EXPECT_EQ(retry.inTime.load(), 1) << "the end report held the job's lock";
  // The retried job runs: a frame's output callback asks for a job again
  // (already running: 0).
  retry.fromOutput = true;
  for (int i = 0; i < 300 && retry.started.load() == 1; ++i) InputFrame(decoder_.get(), small);
  ASSERT_EQ(retry.started.load(), 2);
  EXPECT_EQ(retry.inTime.load(), 2) << "the output callback held the job's lock";
  EXPECT_EQ(retry.results.load(), 2);
  EXPECT_EQ(FrameState() >= 0, true);  // the retried job is the one running
  for (int i = 0; i < 500 && !retry.lateDone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
