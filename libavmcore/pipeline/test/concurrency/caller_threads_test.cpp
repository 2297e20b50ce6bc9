// Calls of the display application's threads that meet the decoder's own
// threads while frames flow: output callbacks registered anew, reloads of
// the mix-area tables, the hold of SetEXParam 9.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../decoder_test_support.h"
#include "toolkit/bmp_file.h"

namespace {

// Two output callbacks, each registered with its own user value; a call
// with any other value is counted as wrong.
constexpr uint64_t kUserA = 0xA11CE, kUserB = 0xB0B;
std::atomic<int> g_calls{0}, g_wrongUser{0};

int CallbackA(int32_t, int32_t, uint64_t, int32_t, int32_t, uint64_t user) {
  ++g_calls;
  if (user != kUserA) ++g_wrongUser;
  return 1;
}
int CallbackB(int32_t, int32_t, uint64_t, int32_t, int32_t, uint64_t user) {
  ++g_calls;
  if (user != kUserB) ++g_wrongUser;
  return 1;
}

class CallerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeEncoder::Get().Reset();
    g_calls = 0;
    g_wrongUser = 0;
  }
  ScopedConfigState state_;
  FakeAnalysis analysis_;
};

}  // namespace

// The application switches its output callback (and unregisters it) while
// frames are delivered: each call carries the user value registered with
// that callback, never the one of the next registration (or the 0 of an
// unregistration).
TEST_F(CallerThreadsTest, OutputCallbackAlwaysGetsItsOwnUserValue) {
  FramePool pool(64, 32, 2);
  auto d = StartDecoder(64, 32, &analysis_);
  d->RequestVideo(CallbackA, kUserA);
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    while (!stop.load()) {
      d->RequestVideo(CallbackB, kUserB);
      d->RequestVideo(nullptr, 0);
      d->RequestVideo(CallbackA, kUserA);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (int i = 0; i < 1000 && g_wrongUser.load() == 0 && std::chrono::steady_clock::now() < deadline; ++i)
    InputFrame(d.get(), pool.Addr(i % 2));
  stop = true;
  switcher.join();
  EXPECT_GT(g_calls.load(), 0);
  EXPECT_EQ(g_wrongUser.load(), 0) << "of " << g_calls.load() << " calls";
}

// Reloads of the mix-area tables that overlap each other or a hold set by
// SetEXParam 9 while the main thread is inside an output callback: each
// ends as asked, the hold of id 9 kept, no hold left behind by the reloads.
TEST_F(CallerThreadsTest, OverlappingReloadsLeaveTheHoldAsAsked) {
  FramePool pool(64, 32, 2);
  DecoderTiming t = LongWaitTiming();
  t.reloadPolls = 1000;  // a reload waits up to 10 s for the main thread here
  auto d = StartDecoder(64, 32, &analysis_, t);
  BlockingOutput out;
  d->RequestVideo(BlockingOutput::Callback, reinterpret_cast<uintptr_t>(&out));
  struct Case {
    const char* name;
    int reloads;   // SetEXParam 47 calls from threads of their own
    int holdDuring;  // SetEXParam 9 with this while they wait (-1 none)
    int wantHold;
  };
  const Case cases[] = {
      {"two reloads", 2, -1, 0},      {"three reloads", 3, -1, 0}, {"a hold set meanwhile", 1, 1, 1},
      {"two reloads again", 2, -1, 0}, {"four reloads", 4, -1, 0},
  };
  int entered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d->SetEXParam(9, 0);
    // The main thread is held in the output callback of a frame.
    out.gate.Close();
    out.block = true;
    std::thread feeder([&] { InputFrame(d.get(), pool.Addr(0)); });
    ASSERT_TRUE(out.gate.WaitEntered(++entered, 10000));
    std::vector<std::thread> reloads;
    for (int k = 0; k < c.reloads; ++k) {
      reloads.emplace_back([&] { d->SetEXParam(47, 0); });
      // Each begins while the ones before still wait for the main thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (c.holdDuring >= 0) d->SetEXParam(9, c.holdDuring);
    out.block = false;
    out.gate.Open();
    for (std::thread& r : reloads) r.join();
    feeder.join();
    EXPECT_EQ(d->holdFrames.load(), c.wantHold);
    // A frame handed in now is delivered unless the hold asks otherwise.
    const int64_t before = d->Counters().framesOut;
    ASSERT_EQ(InputFrame(d.get(), pool.Addr(1)), 0);
    EXPECT_EQ(d->Counters().framesOut - before, c.wantHold != 0 ? 0 : 1);
  }
}

namespace {

int g_eventTagA = 0, g_eventTagB = 0;
std::atomic<int> g_events{0}, g_wrongEventUser{0};

void EventA(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, void* user) {
  ++g_events;
  if (user != &g_eventTagA) ++g_wrongEventUser;
}
void EventB(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, void* user) {
  ++g_events;
  if (user != &g_eventTagB) ++g_wrongEventUser;
}

}  // namespace

// The same for the driver-assistance event callback: a worker sending an
// event while the application registers another callback (or none) calls
// one callback with its own user pointer.
TEST_F(CallerThreadsTest, EventCallbackAlwaysGetsItsOwnUserPointer) {
  g_events = 0;
  g_wrongEventUser = 0;
  ADASManager a;
  ADAS_SetEventCallback(EventA, &g_eventTagA);
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    while (!stop.load()) {
      ADAS_SetEventCallback(EventB, &g_eventTagB);
      ADAS_SetEventCallback(nullptr, nullptr);
      ADAS_SetEventCallback(EventA, &g_eventTagA);
    }
  });
  // A worker's pass that clears a sent lane warning sends one event.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (int i = 0; i < 20000 && g_wrongEventUser.load() == 0 && std::chrono::steady_clock::now() < deadline; ++i) {
    a.ldwsLastResult = 1;
    a.ldwsCtl.changed = 1;
    ADAS_LDWSPass(&a);
  }
  stop = true;
  switcher.join();
  ADAS_SetEventCallback(nullptr, nullptr);
  EXPECT_GT(g_events.load(), 0);
  EXPECT_EQ(g_wrongEventUser.load(), 0) << "of " << g_events.load() << " events";
}

// Two application threads set the decoder's own numbered parameters (all
// but the hold and the reload, tested above) while frames flow.
TEST_F(CallerThreadsTest, ParametersFromTwoThreadsWhileFramesFlow) {
  FramePool pool(64, 32, 2);
  auto d = StartDecoder(64, 32, &analysis_);
  d->RequestVideo(CallbackA, kUserA);
  const int32_t ids[] = {2, 3, 10, 11, 12, 21, 29, 30, 41, 45, 212};
  std::atomic<bool> stop{false};
  auto setter = [&](int32_t base) {
    for (int k = 0; !stop.load() && k < 300; ++k)
      for (int32_t id : ids) d->SetEXParam(id, id == 3 ? 0 : base + k % 5);
  };
  std::thread one(setter, 10), two(setter, 20);
  for (int i = 0; i < 200 && !stop.load(); ++i) InputFrame(d.get(), pool.Addr(i % 2));
  stop = true;
  one.join();
  two.join();
  EXPECT_EQ(g_wrongUser.load(), 0);
  const int32_t p29 = d->param29;
  EXPECT_TRUE((p29 >= 10 && p29 < 15) || (p29 >= 20 && p29 < 25)) << p29;
  // The output still flows.
  const int64_t before = d->Counters().framesOut;
  ASSERT_EQ(InputFrame(d.get(), pool.Addr(0)), 0);
  EXPECT_EQ(d->Counters().framesOut - before, 1);
}

// Two application threads hand frames in at once: a call that returns 0
// had its own frame taken, so each such frame reaches the output callback.
TEST_F(CallerThreadsTest, FramesFromTwoThreadsReturnZeroOnlyForTheirOwnFrame) {
  FramePool pool(64, 32, 8);
  auto d = StartDecoder(64, 32, &analysis_);
  OutputLog out;
  d->RequestVideo(OutputLog::Callback, reinterpret_cast<uintptr_t>(&out));
  std::vector<uint64_t> taken[2];
  auto feeder = [&](int t) {
    for (int i = 0; i < 150; ++i) {
      const uint64_t addr = pool.Addr(t * 4 + i % 4);
      // The reference tells the calls apart (the output callback gets it).
      if (InputFrame(d.get(), addr, static_cast<uint64_t>(t * 1000 + i + 1)) == 0) taken[t].push_back(addr);
    }
  };
  std::thread one(feeder, 0), two(feeder, 1);
  one.join();
  two.join();
  const std::vector<uint64_t> delivered = out.Get();
  for (int t = 0; t < 2; ++t) {
    const size_t mine = static_cast<size_t>(std::count_if(delivered.begin(), delivered.end(), [&](uint64_t a) {
      for (int k = 0; k < 4; ++k)
        if (a == pool.Addr(t * 4 + k)) return true;
      return false;
    }));
    EXPECT_EQ(taken[t].size(), mine) << "thread " << t;
  }
}

// A capture asked for while the main thread writes the one before is kept
// for the next frame: the end of the earlier write does not clear it. The
// earlier capture goes to a pipe, so the test holds the main thread inside
// its write (the picture is larger than a pipe takes at once).
TEST_F(CallerThreadsTest, CaptureAskedForDuringAnotherIsNotLost) {
  const int32_t w = 256, h = 128;  // a 96 KiB picture
  FramePool pool(w, h, 2);
  auto d = StartDecoder(w, h, &analysis_);
  const std::string pipe = state_.Path("first.bmp"), second = state_.Path("second.bmp");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  d->CaptureFileEx(pipe.c_str(), 0, 1, 0);
  std::thread feeder([&] { EXPECT_EQ(InputFrame(d.get(), pool.Addr(0)), 0); });
  // Open once the main thread has opened it for the first capture's write.
  const int fd = open(pipe.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  d->CaptureFileEx(second.c_str(), 0, 1, 0);
  std::vector<char> buf(4096);
  size_t got = 0;
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) got += static_cast<size_t>(n);
  close(fd);
  feeder.join();
  EXPECT_GT(got, static_cast<size_t>(w) * h * 3);
  ASSERT_EQ(InputFrame(d.get(), pool.Addr(1)), 0);
  const Rgb24ImagePtr pic(Bmp_LoadRGB24(second.c_str()));
  ASSERT_NE(pic, nullptr) << "the second capture was not written";
  EXPECT_EQ(pic->width, w);
}
