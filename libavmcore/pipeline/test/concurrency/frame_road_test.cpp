#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "../decoder_test_support.h"
#include "testsupport/six_colour_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Ten times the product's input wait. An input call that times out returns
// far sooner on any load; one that waits this long waits wrongly.
constexpr int64_t kWrongWaitMs = 1000;

// The product's waits, held here as numbers: the defaults of DecoderTiming
// are what these tests check.
constexpr int64_t kInputWaitMs = 100;
constexpr int64_t kSlotWaitMs = 20 * 5;
constexpr int64_t kSyncSecondMs = 100 * 10;
// A timed wait is taken as the shortest of this many tries (load only adds
// time) and must come out below half-way to twice its length.
constexpr int kTries = 5;
constexpr int64_t Below(int64_t waitMs) { return waitMs * 3 / 2; }

// Polls every millisecond, for at most 10 s, until done() holds.
template <typename Fn>
bool PollUntil(Fn done) {
  const auto t0 = Clock::now();
  while (!done()) {
    if (MsSince(t0) > 10000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class FrameRoadTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeEncoder::Get().Reset(); }
  ScopedConfigState state_;
  FakeAnalysis analysis_;
  OutputLog out_;
};

TEST_F(FrameRoadTest, EveryFrameReachesTheCallbackOnceAndInOrder) {
  FramePool pool(64, 32, 40);
  auto d = StartDecoder(64, 32, &analysis_);
  d->RequestVideo(OutputLog::Callback, reinterpret_cast<uintptr_t>(&out_));
  std::vector<uint64_t> sent;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(InputFrame(d.get(), pool.Addr(i)), 0) << i;
    sent.push_back(pool.Addr(i));
    // When the input returns, its own frame has been delivered.
    ASSERT_EQ(out_.Get().back(), pool.Addr(i));
  }
  EXPECT_EQ(out_.Get(), sent);
  EXPECT_EQ(d->Counters().framesDropped, 0);
  // The corner marks are painted into each frame: dark grey luma, neutral chroma.
  EXPECT_EQ(pool.frames[0][0], 77);
  EXPECT_EQ(pool.frames[0][31 * 64 + 1], 77);
  EXPECT_EQ(pool.frames[0][64 * 32], 128);
}

TEST_F(FrameRoadTest, NoCallbackStillTakesFramesAndAllOnesSkipsTheMarks) {
  FramePool pool(64, 32, 3);
  auto d = StartDecoder(64, 32, &analysis_);
  const uint64_t v[6] = {~0ull, pool.Addr(0), 0, 0, 0, 0};
  EXPECT_EQ(d->Input(v), 0);
  EXPECT_EQ(pool.frames[0][0], 60);  // untouched
  EXPECT_EQ(InputFrame(d.get(), pool.Addr(1)), 0);
  EXPECT_EQ(d->Counters().framesIn, 2);
  EXPECT_EQ(d->Counters().framesOut, 0);
}

// The slow call waits the product's 100 ms against a 3 s callback, longer
// than any wrong wait this test is to catch: such a wait also ends by its
// time-out, not by the callback's return, and shows in the call's time.
TEST_F(FrameRoadTest, SlowCallbackTimesTheInputOutAndTheNextInputWaitsForItsOwnFrame) {
  FramePool pool(64, 32, 6);
  auto d = StartDecoder(64, 32, &analysis_);
  d->RequestVideo(OutputLog::Callback, reinterpret_cast<uintptr_t>(&out_));
  ASSERT_EQ(InputFrame(d.get(), pool.Addr(0)), 0);
  out_.slowMs = 3000;
  out_.slowAddress = pool.Addr(1);
  d->timing.inputTimeoutMs = DecoderTiming{}.inputTimeoutMs;
  const auto t0 = Clock::now();
  EXPECT_EQ(InputFrame(d.get(), pool.Addr(1)), 1);  // the callback takes longer than the wait
  EXPECT_LT(MsSince(t0), kWrongWaitMs);
  d->timing.inputTimeoutMs = LongWaitTiming().inputTimeoutMs;
  // The next input returns only once its own frame was delivered, after
  // the slow callback, not on the late post of the slow one.
  EXPECT_EQ(InputFrame(d.get(), pool.Addr(2)), 0);
  EXPECT_EQ(out_.Get(), (std::vector<uint64_t>{pool.Addr(0), pool.Addr(1), pool.Addr(2)}));
  ASSERT_EQ(InputFrame(d.get(), pool.Addr(3)), 0);
  EXPECT_EQ(out_.Get().back(), pool.Addr(3));
  EXPECT_EQ(out_.Get().size(), 4u);
}

TEST_F(FrameRoadTest, WithoutAMainThreadTheInputTimesOutAndTheFrameIsWithdrawn) {
  FramePool pool(64, 32, 2);
  auto d = StartDecoder(64, 32, &analysis_, DecoderTiming{});  // the product's 100 ms
  d->RequestVideo(OutputLog::Callback, reinterpret_cast<uintptr_t>(&out_));
  d->execDisconnect();  // no threads
  const int64_t ms = ShortestMs(kTries, Below(kInputWaitMs), [&] {
    const auto t0 = Clock::now();
    EXPECT_EQ(InputFrame(d.get(), pool.Addr(0)), 1);
    const int64_t tryMs = MsSince(t0);
    EXPECT_GE(tryMs, kInputWaitMs);
    return tryMs;
  });
  EXPECT_LT(ms, Below(kInputWaitMs));
  EXPECT_TRUE(out_.Get().empty());
}

TEST_F(FrameRoadTest, BusySubThreadsSplitByParityDropAfterTheSlotWaitAndEncodeInOrder) {
  FramePool pool(64, 32, 12);
  DecoderTiming t = LongWaitTiming();
  t.slotPolls = DecoderTiming{}.slotPolls;  // the product's slot wait
  auto d = StartDecoder(64, 32, &analysis_, t);
  d->RequestVideo(OutputLog::Callback, reinterpret_cast<uintptr_t>(&out_));
  d->encoderReady = 1;
  d->recordFrameRate = 25;  // every frame to the encoder
  FakeEncoder& enc = FakeEncoder::Get();
  enc.recording = 1;
  analysis_.active = 1;
  enc.gate.Close();
  analysis_.gate.Close();
  // Frame 0 goes to both sub-threads, which then hang in their work.
  ASSERT_EQ(InputFrame(d.get(), pool.Addr(0)), 0);
  ASSERT_TRUE(enc.gate.WaitEntered(1));
  ASSERT_TRUE(analysis_.gate.WaitEntered(1));
  // Frame 1 (frame counter 2, even): both busy, so it goes to analysis only.
  ASSERT_EQ(InputFrame(d.get(), pool.Addr(1)), 0);
  // Frame 2 finds slot 0 still busy: dropped after 20 x 5 ms, no callback.
  // The slot wait is as long as the product's input wait, so the caller
  // may see its time-out first; the next input waits for its own frame
  // anyway.
  d->timing.inputTimeoutMs = DecoderTiming{}.inputTimeoutMs;
  const auto t0 = Clock::now();
  const int32_t r = InputFrame(d.get(), pool.Addr(2));
  d->timing.inputTimeoutMs = LongWaitTiming().inputTimeoutMs;
  EXPECT_TRUE(r == 0 || r == 1);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 90);
  for (int i = 0; i < 100 && d->Counters().framesDropped == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(d->Counters().framesDropped, 1);
  EXPECT_EQ(out_.Get(), (std::vector<uint64_t>{pool.Addr(0), pool.Addr(1)}));
  enc.gate.Open();
  analysis_.gate.Open();
  for (int i = 3; i < 12; ++i) {
    ASSERT_EQ(InputFrame(d.get(), pool.Addr(i)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  d->execDisconnect();
  const std::vector<uint64_t> encoded = enc.Encoded();
  const std::vector<uint64_t> analysed = analysis_.Analysed();
  ASSERT_GE(encoded.size(), 2u);
  EXPECT_EQ(encoded[0], pool.Addr(0));
  EXPECT_EQ(std::count(encoded.begin(), encoded.end(), pool.Addr(1)), 0);  // parity: analysis only
  EXPECT_EQ(std::count(analysed.begin(), analysed.end(), pool.Addr(1)), 1);
  EXPECT_EQ(std::count(encoded.begin(), encoded.end(), pool.Addr(2)), 0);  // dropped
  EXPECT_EQ(std::count(analysed.begin(), analysed.end(), pool.Addr(2)), 0);
  // Encoded frames keep the input order.
  std::vector<int> order;
  for (uint64_t a : encoded)
    for (int i = 0; i < 12; ++i)
      if (pool.Addr(i) == a) order.push_back(i);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// A frame that finds its slot still flagged waits 20 x 5 ms for it, then is
// dropped. Timed from the hand-in to the drop, whatever the caller sees.
TEST_F(FrameRoadTest, AFrameMeetingABusySlotIsDroppedAfterTheSlotWait) {
  FramePool pool(64, 32, 3);
  DecoderTiming t = LongWaitTiming();
  t.slotPollMs = DecoderTiming{}.slotPollMs;
  t.slotPolls = DecoderTiming{}.slotPolls;
  auto d = StartDecoder(64, 32, &analysis_, t);
  analysis_.active = 1;
  analysis_.gate.Close();
  // Frame 0 holds slot 0 in the analysis, frame 1 takes slot 1: every later
  // frame meets slot 0 busy.
  ASSERT_EQ(InputFrame(d.get(), pool.Addr(0)), 0);
  ASSERT_TRUE(analysis_.gate.WaitEntered(1));
  ASSERT_EQ(InputFrame(d.get(), pool.Addr(1)), 0);
  // A call that meets the busy slot returns only by its time-out; 300 ms
  // leaves the main thread time to take the frame on a busy machine, and
  // the drop is timed on the main thread's side whatever the caller sees.
  d->timing.inputTimeoutMs = 300;
  const int64_t ms = ShortestMs(kTries, Below(kSlotWaitMs), [&] {
    const int64_t before = d->Counters().framesDropped;
    const auto t0 = Clock::now();
    std::thread caller([&] { InputFrame(d.get(), pool.Addr(2)); });
    const bool dropped = PollUntil([&] { return d->Counters().framesDropped > before; });
    const int64_t tryMs = MsSince(t0);
    caller.join();
    EXPECT_TRUE(dropped);
    EXPECT_GE(tryMs, kSlotWaitMs);
    return dropped ? tryMs : INT64_MAX;
  });
  EXPECT_LT(ms, Below(kSlotWaitMs));
  EXPECT_EQ(out_.Get().size(), 0u);
  EXPECT_TRUE(analysis_.Analysed().empty());
  analysis_.gate.Open();
}

TEST_F(FrameRoadTest, HeldFramesAreTakenQuicklyAndNotProcessed) {
  FramePool pool(64, 32, 6);
  auto d = StartDecoder(64, 32, &analysis_);
  d->RequestVideo(OutputLog::Callback, reinterpret_cast<uintptr_t>(&out_));
  d->SetEXParam(9, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(InputFrame(d.get(), pool.Addr(i)), 0);
  EXPECT_EQ(d->Counters().framesIn, 0);
  EXPECT_TRUE(out_.Get().empty());
  EXPECT_EQ(pool.frames[0][0], 60);
  d->SetEXParam(9, 0);
  EXPECT_EQ(InputFrame(d.get(), pool.Addr(3)), 0);
  EXPECT_EQ(out_.Get(), std::vector<uint64_t>{pool.Addr(3)});
}

TEST_F(FrameRoadTest, MixAreaReloadWhileStreamingKeepsAHoldAndTheRoadGoing) {
  FramePool pool(64, 32, 4);
  auto d = StartDecoder(64, 32, &analysis_);
  d->RequestVideo(OutputLog::Callback, reinterpret_cast<uintptr_t>(&out_));
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread feeder([&] {
    for (int i = 0; !stop.load(); ++i)
      if (InputFrame(d.get(), pool.Addr(i % 4)) == 0) ++taken;
  });
  // Records on file only now: every reload takes them, held or handed to
  // the main thread.
  MixAreaInfo mix = SixColourScene_MixArea(16, 8, 4);
  ASSERT_EQ(MixAreaInfo_Save(&mix, state_.Path("lut_mixareainfo.krv").c_str()), 1);
  MixAreaInfo_Release(&mix);
  MixAreaSixEx six = SixColourScene_SixEx(16, 8, 6);
  ASSERT_EQ(MixAreaSixEx_Save(&six, state_.Path("lut_mixareainfo_sixex.krv").c_str()), 1);
  MixAreaSixEx_Free(&six);
  ASSERT_EQ(d->mixAreaInfo.valid, 0u);
  ASSERT_EQ(d->mixAreaSixEx.valid, 0u);
  for (int k = 0; k < 5; ++k) d->SetEXParam(47, 0);
  EXPECT_EQ(d->holdFrames.load(), 0);
  // A hold set by id 9 outlives the reload.
  d->SetEXParam(9, 1);
  d->SetEXParam(47, 0);
  EXPECT_EQ(d->holdFrames.load(), 1);
  d->SetEXParam(9, 0);
  // The road goes on: a frame comes out after the hold is lifted (the
  // bound only ends a hang).
  const size_t before = out_.Get().size();
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (out_.Get().size() <= before && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  feeder.join();
  EXPECT_GT(out_.Get().size(), before);
  EXPECT_GT(taken.load(), 0);
  // The feeder's frames after the reloads are done: the records are in.
  EXPECT_EQ(d->mixAreaInfo.valid, 1u);
  EXPECT_EQ(d->mixAreaSixEx.valid, 1u);
  EXPECT_EQ(d->mixAreaSixEx.tables[0].width, 6);
}

// Every idle wait of the decoder's threads lasts 10 s here, the sync
// thread's second among them: a thread that sleeps one out instead of
// leaving it at the stop holds the release for seconds. A release that
// wakes them all at once is done in a few milliseconds; one whose sync
// thread leaves its second only 250 ms or more after the stop fails.
TEST_F(FrameRoadTest, ReleaseWithWellBehavedThreadsIsQuick) {
  constexpr int64_t kQuickMs = 250;
  FramePool pool(64, 32, 2);
  DecoderTiming t = LongWaitTiming();
  t.frameWaitMs = 10000;
  t.idleSleepMs = 10000;
  t.subIdleMs = 10000;
  t.syncTicks = 1000;  // 1000 x 10 ms
  const int64_t ms = ShortestMs(kTries, kQuickMs, [&] {
    auto d = StartDecoder(64, 32, &analysis_, t);
    EXPECT_EQ(InputFrame(d.get(), pool.Addr(0)), 0);
    // The stop comes while the sync thread is inside its first second.
    EXPECT_TRUE(PollUntil([&] { return d->SyncSecondsBegun() > 0; }));
    EXPECT_EQ(d->SyncSecondsBegun(), 1);
    const auto t0 = Clock::now();
    d.reset();
    return MsSince(t0);
  });
  EXPECT_LT(ms, kQuickMs);
}

TEST_F(FrameRoadTest, DeletingDirectlyWaitsForAThreadStuckPastTheBound) {
  FramePool pool(64, 32, 2);
  DecoderTiming t = LongWaitTiming();
  t.stopPolls = 2;  // a 60 ms bound
  auto d = StartDecoder(64, 32, &analysis_, t);
  analysis_.active = 1;
  analysis_.gate.Close();
  ASSERT_EQ(InputFrame(d.get(), pool.Addr(0)), 0);
  ASSERT_TRUE(analysis_.gate.WaitEntered(1));
  const auto t0 = Clock::now();  // before the opener starts its 250 ms
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    analysis_.gate.Open();
  });
  d.reset();  // a direct delete must not free the object under the analysis thread
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 200);
  opener.join();
  EXPECT_EQ(analysis_.Analysed().size(), 1u);
}

// An output callback that never returns: the release of the export returns
// after its bounded stop and keeps the object, which the blocked main thread
// still uses, until that thread has left; then it is freed.
TEST_F(FrameRoadTest, ReleaseReturnsWithinItsBoundAndKeepsTheDecoderForACallbackThatBlocks) {
  FramePool pool(64, 32, 2);
  DecoderTiming t;
  t.stopPolls = 2;  // a 110 ms bound
  TVDecoderBase* d = StartDecoder(64, 32, &analysis_, t).release();
  BlockingOutput out;
  out.gate.Close();
  out.block = true;
  d->RequestVideo(BlockingOutput::Callback, reinterpret_cast<uintptr_t>(&out));
  EXPECT_EQ(InputFrame(d, pool.Addr(0)), 1);
  ASSERT_TRUE(out.gate.WaitEntered(1));
  {
    // The mix-area reload does not wait for the blocked main thread either.
    BoundedCall reload([d] { d->SetEXParam(47, 0); });
    const bool returned = reload.Wait(10000);
    if (!returned) out.gate.Open();
    ASSERT_TRUE(returned) << "SetEXParam 47 waited for the blocked callback";
  }
  EXPECT_EQ(d->holdFrames.load(), 0);
  bool returned;
  {
    BoundedCall release([d] { TVDecoder_Release(d); });
    returned = release.Wait(10000);
    // Kept, not freed, while the callback blocks.
    if (returned) {
      EXPECT_EQ(TVDecoder_ReclaimAbandoned(), 1);
    }
    out.gate.Open();
  }
  EXPECT_TRUE(returned) << "the release waited for the blocked callback";
  int32_t kept = 1;
  for (int i = 0; i < 1000 && kept != 0; ++i) {
    kept = TVDecoder_ReclaimAbandoned();
    if (kept != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(kept, 0);
}

// With the product's period the sync thread checks the recording once a
// second, each second counted from the end of the last check.
TEST_F(FrameRoadTest, SyncThreadChecksTheRecordingOnceASecond) {
  FakeEncoder::Get().recording = 1;
  const auto t0 = Clock::now();
  auto d = StartDecoder(64, 32, &analysis_);
  d->encoderReady = 1;
  ASSERT_TRUE(PollUntil([] { return FakeEncoder::Get().SyncTimes().size() >= 3; }));
  d.reset();
  std::vector<Clock::time_point> times = FakeEncoder::Get().SyncTimes();
  times.insert(times.begin(), t0);
  int64_t shortest = INT64_MAX;
  for (size_t i = 1; i < times.size(); ++i) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count();
    EXPECT_GE(ms, kSyncSecondMs) << "period " << i;
    shortest = std::min(shortest, ms);
  }
  EXPECT_LT(shortest, Below(kSyncSecondMs));
}

TEST_F(FrameRoadTest, RecordingResultFollowsTheSyncThread) {
  DecoderTiming t = LongWaitTiming();
  t.syncTicks = 2;  // a 20 ms "second"
  auto d = StartDecoder(64, 32, &analysis_, t);
  EXPECT_EQ(d->GetEXResult(4), 0);
  d->encoderReady = 1;
  FakeEncoder::Get().recording = 1;
  const auto until = [&](int want) {
    for (int i = 0; i < 200 && d->GetEXResult(4) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return d->GetEXResult(4);
  };
  EXPECT_EQ(until(1), 1);
  EXPECT_GT(FakeEncoder::Get().syncs.load(), 0);
  // Frames keep coming: their hand-overs must not shorten the sync period.
  FramePool pool(64, 32, 2);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (int i = 0; !stop.load(); ++i) InputFrame(d.get(), pool.Addr(i % 2));
  });
  // The first sync step that counts reads the flag after this store.
  const auto t0 = Clock::now();
  FakeEncoder::Get().recording = 0;
  EXPECT_EQ(until(0), 0);
  // About three periods after the stop.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 40);
  stop = true;
  feeder.join();
}

}  // namespace
