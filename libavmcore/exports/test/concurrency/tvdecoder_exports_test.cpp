#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "exports/tvdecoder_instance.h"
#include "frame/data_directory.h"
#include "testsupport/config_state.h"
#include "tvdecoder_api.h"

namespace {

struct SixCall {
  int32_t ref, ref2;
  uint64_t addr, addr2;
  int32_t w, h;
  uint64_t user;
};
std::mutex g_mutex;
std::vector<SixCall> g_calls;

int SixCallback(int32_t, int32_t ref, uint64_t addr, int32_t ref2, uint64_t addr2, int32_t w, int32_t h, uint64_t user) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_calls.push_back(SixCall{ref, ref2, addr, addr2, w, h, user});
  return 1;
}
int FourCallback(int32_t, int32_t ref, uint64_t addr, int32_t w, int32_t h, uint64_t user) {
  return SixCallback(0, ref, addr, 0, 0, w, h, user);
}
void CalibDone(int32_t, int32_t, uint64_t) {}

// An input call that must be taken waits up to 10 s here, not the product's
// 100 ms, which a loaded machine under the sanitizers misses now and then.
// Only the calling thread reads the wait.
void WaitLongForInputs() { TVDecoder_Instance()->timing.inputTimeoutMs = 10000; }
void AdasEvent(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, void*) {}

class TVDecoderExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> l(g_mutex);
    g_calls.clear();
  }
  void TearDown() override { KRV_TVDecoder_Release(); }
  ScopedConfigState state_;
};

// Every export without the object, against the header's list: 0 and no
// effect, except the refusals of StartRecordEx and Better (and the data
// directory, tested below).
TEST_F(TVDecoderExportsTest, WithoutTheObjectEveryCallIsANoOpButTheTwoRefusals) {
  ASSERT_EQ(TVDecoder_Instance(), nullptr);
  struct Call {
    const char* name;
    int (*call)();
    int want;
  };
  const Call calls[] = {
      {"Release", [] { return KRV_TVDecoder_Release(); }, 0},
      {"InputVideoData", [] { return KRV_TVDecoder_InputVideoData(1, 2); }, 0},
      {"InputVideoDataEx", [] { return KRV_TVDecoder_InputVideoDataEx(1, 2, 3); }, 0},
      {"InputSixVideoData", [] { return KRV_TVDecoder_InputSixVideoData(1, 2, 3, 4); }, 0},
      {"InputSixVideoDataEx", [] { return KRV_TVDecoder_InputSixVideoDataEx(1, 2, 3, 4, 5, 6); }, 0},
      {"RequestVideo", [] { return KRV_TVDecoder_RequestVideo(FourCallback, 1); }, 0},
      {"RequestSixVideo", [] { return KRV_TVDecoder_RequestSixVideo(SixCallback, 1); }, 0},
      {"RequestADASEvent", [] { return KRV_TVDecoder_RequestADASEvent(AdasEvent, nullptr); }, 0},
      {"SetEXParam", [] { return KRV_TVDecoder_SetEXParam(2, 8); }, 0},
      {"GetEXResult", [] { return KRV_TVDecoder_GetEXResult(4); }, 0},
      // Nothing records and no job starts: refused, so the caller does not
      // wait for a recording or a callback.
      {"StartRecordEx", [] { return KRV_TVDecoder_StartRecordEx("/tmp/x.avi", 0); }, KRV_TVDECODER_REFUSED},
      {"Better", [] { return KRV_TVDecoder_Better(1, 10, "a", "b", "c", CalibDone, 0); }, KRV_TVDECODER_REFUSED},
      // The void exports: nothing happens, nothing is created.
      {"StopRecordEx", [] { return KRV_TVDecoder_StopRecordEx(0), 0; }, 0},
      {"OnVideoDataOver", [] { return KRV_TVDecoder_OnVideoDataOver(), 0; }, 0},
      {"CaptureFileEx (a capture)", [] { return KRV_TVDecoder_CaptureFileEx("/tmp/x.bmp", 0, 1, 0), 0; }, 0},
  };
  for (const Call& c : calls) {
    EXPECT_EQ(c.call(), c.want) << c.name;
    EXPECT_EQ(TVDecoder_Instance(), nullptr) << c.name;
  }
  float values[132];
  for (float& v : values) v = -5.0f;
  KRV_TVDecoder_GetColorCorrectValue(values);
  KRV_TVDecoder_GetSixExColorCorrectValue(values);
  for (float v : values) EXPECT_EQ(v, -5.0f);
  std::lock_guard<std::mutex> l(g_mutex);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(TVDecoderExportsTest, SecondInitKeepsTheFirstObject) {
  ASSERT_EQ(KRV_TVDecoder_Init(1, 64, 32), 0);
  TVDecoderBase* first = TVDecoder_Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(KRV_TVDecoder_Init(0, 128, 64), 0);
  EXPECT_EQ(TVDecoder_Instance(), first);
  EXPECT_EQ(first->width, 64);
  EXPECT_EQ(first->layout, 1);  // always layout 1
  float values[132];
  KRV_TVDecoder_GetColorCorrectValue(values);
  for (float v : values) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(KRV_TVDecoder_GetEXResult(4), 0);
  EXPECT_EQ(KRV_TVDecoder_Release(), 0);
  EXPECT_EQ(TVDecoder_Instance(), nullptr);
}

// A whole 2 x 2 picture (24 bits, rows padded to 4 bytes), for a capture
// over an earlier one.
std::string SmallBmp() {
  std::string b(54 + 16, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  b[26] = 1;
  b[28] = 24;
  put32(34, 16);
  for (size_t i = 54; i < b.size(); ++i) b[i] = static_cast<char>(0x40 + i);
  return b;
}

// The picture a capture of type 0 leaves when no frame came over an
// earlier one: the earlier picture's size, every pixel black.
bool BlackedOut(const std::string& now, const std::string& earlier) {
  auto le32 = [](const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(k)]);
    return v;
  };
  if (now.size() != earlier.size() || now.size() < 54 || now.compare(0, 2, "BM") != 0) return false;
  if (le32(now, 18) != le32(earlier, 18) || le32(now, 22) != le32(earlier, 22)) return false;
  const uint32_t data = le32(now, 10);
  return data >= 54 && data < now.size() && now.find_first_not_of('\0', data) == std::string::npos;
}

// A caller that waits for its capture reads the capture's fate in errno,
// each outcome its own value: the picture written (0), the write's reason,
// no decoder yet, a path the capture buffer does not take, no frame within
// the wait (also over an earlier picture, which is no success: a request of
// type 1 leaves it as it was, one of type 0 blacks it out), and a request
// replaced before a frame took it.
TEST_F(TVDecoderExportsTest, AWaitingCaptureTellsItsFateInErrno) {
  enum Then { kNothing, kFrames, kCancels };  // what the test does while the call waits
  const struct Row {
    const char* name;
    bool init;
    std::string path;
    Then then;
    int want;
    std::string earlier;  // a picture at the path before the call
    int type = 1;
  } rows[] = {
      {"written", true, state_.Path("w.bmp"), kFrames, 0, ""},
      {"onto a device that takes nothing", true, "/dev/full", kFrames, ENOSPC, ""},
      {"before Init", false, state_.Path("n.bmp"), kNothing, ENODEV, ""},
      {"a path over 255 characters", true, state_.dir() + "/" + std::string(300, 'p') + ".bmp", kNothing, ENAMETOOLONG,
       ""},
      {"no frame within the wait", true, state_.Path("t.bmp"), kNothing, ETIMEDOUT, ""},
      {"no frame within the wait, over an earlier picture", true, state_.Path("e.bmp"), kNothing, ETIMEDOUT,
       SmallBmp()},
      {"no frame within the wait, type 0, over an earlier picture", true, state_.Path("e.bmp"), kNothing, ETIMEDOUT,
       SmallBmp(), 0},
      {"replaced by a request that cancels it", true, state_.Path("c.bmp"), kCancels, ECANCELED, ""},
  };
  std::vector<uint8_t> frame(64 * 32 * 3 / 2, 50);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.earlier.empty()) state_.WriteFile("e.bmp", r.earlier);
    if (r.init) {
      ASSERT_EQ(KRV_TVDecoder_Init(1, 64, 32), 0);
      WaitLongForInputs();
      // A wait without frames ends at once; the others end by the frames
      // or the cancels, long before their 30 s bound.
      if (r.then == kNothing) TVDecoder_Instance()->timing.capturePolls = 2;
    }
    std::atomic<bool> done{false};
    int got = -1;
    std::thread waiter([&] {
      errno = 0;
      KRV_TVDecoder_CaptureFileEx(r.path.c_str(), 0, r.type, 1);
      got = errno;
      done = true;
    });
    // Frames or cancels until the call returns: one made before its request
    // is only a frame without a capture, or a request it replaces.
    while (!done.load()) {
      if (r.then == kFrames)
        KRV_TVDecoder_InputVideoData(1, reinterpret_cast<uintptr_t>(frame.data()));
      else if (r.then == kCancels)
        KRV_TVDecoder_CaptureFileEx("", 0, 1, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(got, r.want) << strerror(got);
    if (r.want == 0) {
      EXPECT_GT(std::filesystem::file_size(r.path), 64u * 32u * 3u);
    }
    if (!r.earlier.empty() && r.type != 0) {
      EXPECT_TRUE(state_.ReadFile("e.bmp") == r.earlier) << "the earlier picture was changed";
    }
    if (!r.earlier.empty() && r.type == 0) {
      EXPECT_TRUE(BlackedOut(state_.ReadFile("e.bmp"), r.earlier)) << "the earlier picture was not blacked out";
    }
    KRV_TVDecoder_Release();
  }
  EXPECT_FALSE(state_.Exists("t.bmp"));
  EXPECT_FALSE(state_.Exists("c.bmp"));
}

TEST_F(TVDecoderExportsTest, DataDirectoryBeforeInitIsWhereInitReads) {
  ScopedConfigState other;
  other.WriteFile("globalimage_base.txt", "2000,200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,0");
  KRV_TVDecoder_CaptureFileEx(other.dir().c_str(), 0, 152, 0);
  EXPECT_STREQ(DataDirectory(), other.dir().c_str());
  ASSERT_EQ(KRV_TVDecoder_Init(1, 64, 32), 0);
  EXPECT_EQ(gv().loaded, 1);
}

TEST_F(TVDecoderExportsTest, InputsHandTheirValuesToTheCallbacks) {
  ASSERT_EQ(KRV_TVDecoder_Init(1, 64, 32), 0);
  WaitLongForInputs();
  std::vector<uint8_t> a(64 * 32 * 3 / 2, 50), b(64 * 16 * 3 / 2, 50);
  const uint64_t pa = reinterpret_cast<uintptr_t>(a.data()), pb = reinterpret_cast<uintptr_t>(b.data());
  KRV_TVDecoder_RequestSixVideo(SixCallback, 99);
  // (a, b, c, d) are the values (a, b, 0, c, d, 0): no reference, so the
  // encoder addresses stand in for them.
  ASSERT_EQ(KRV_TVDecoder_InputSixVideoData(0x1234, pa, 0x5678, pb), 0);
  ASSERT_EQ(KRV_TVDecoder_InputSixVideoDataEx(0x1234, pa, 0x77, 0x5678, pb, 0x88), 0);
  KRV_TVDecoder_RequestVideo(FourCallback, 7);
  ASSERT_EQ(KRV_TVDecoder_InputVideoDataEx(0x1234, pa, 0x99), 0);
  ASSERT_EQ(KRV_TVDecoder_InputVideoData(0x4321, pa), 0);
  std::lock_guard<std::mutex> l(g_mutex);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].ref, 0x1234);
  EXPECT_EQ(g_calls[0].ref2, 0x5678);
  EXPECT_EQ(g_calls[0].addr, pa);
  EXPECT_EQ(g_calls[0].addr2, pb);
  EXPECT_EQ(g_calls[0].w, 64);
  EXPECT_EQ(g_calls[0].h, 32);
  EXPECT_EQ(g_calls[1].ref, 0x77);
  EXPECT_EQ(g_calls[1].ref2, 0x88);
  EXPECT_EQ(g_calls[2].ref, 0x99);
  EXPECT_EQ(g_calls[2].user, 7u);
  EXPECT_EQ(g_calls[3].ref, 0x4321);
}

TEST_F(TVDecoderExportsTest, CalibrationJobIsRefusedWithBadArgumentsOrCameraFile) {
  ASSERT_EQ(KRV_TVDecoder_Init(1, 64, 32), 0);
  EXPECT_EQ(KRV_TVDecoder_Better(2, 10, "a", "b", "c", CalibDone, 0), -1);
  EXPECT_EQ(KRV_TVDecoder_Better(1, 10, nullptr, "b", "c", CalibDone, 0), -1);
  EXPECT_EQ(KRV_TVDecoder_Better(1, 10, "a", "b", "c", nullptr, 0), -1);
  // A camera file that cannot be read: the job does not start.
  EXPECT_EQ(KRV_TVDecoder_Better(1, 10, "a", "b", "c", CalibDone, 0), -1);
}

TEST_F(TVDecoderExportsTest, RecordingNeedsAStartableEncoder) {
  ASSERT_EQ(KRV_TVDecoder_Init(1, 63, 32), 0);  // an odd width the encoder refuses
  EXPECT_EQ(KRV_TVDecoder_StartRecordEx(state_.Path("r.avi").c_str(), 0), KRV_TVDECODER_RECORD_ENCODER_FAILED);
  EXPECT_FALSE(state_.Exists("r.avi"));
}

// The display application's shutdown with an output callback that never
// returns: Release returns after its bounded stop; the decoder, which the
// blocked main thread still uses, is kept until that thread has left and
// then freed by the next Init.
std::mutex g_blockMutex;
std::condition_variable g_blockCv;
bool g_blocking = false, g_blocked = false;

int BlockingCallback(int32_t, int32_t, uint64_t, int32_t, int32_t, uint64_t) {
  std::unique_lock<std::mutex> l(g_blockMutex);
  g_blocked = true;
  g_blockCv.notify_all();
  g_blockCv.wait(l, [] { return !g_blocking; });
  return 1;
}

void Unblock() {
  std::lock_guard<std::mutex> l(g_blockMutex);
  g_blocking = false;
  g_blockCv.notify_all();
}

TEST_F(TVDecoderExportsTest, ReleaseWithACallbackThatNeverReturnsDoesNotHang) {
  ASSERT_EQ(KRV_TVDecoder_Init(1, 64, 32), 0);
  TVDecoder_Instance()->timing.stopPolls = 2;  // the default bound is 3 s
  {
    std::lock_guard<std::mutex> l(g_blockMutex);
    g_blocking = true;
    g_blocked = false;
  }
  KRV_TVDecoder_RequestVideo(BlockingCallback, 0);
  std::vector<uint8_t> frame(64 * 32 * 3 / 2, 50);
  EXPECT_EQ(KRV_TVDecoder_InputVideoData(1, reinterpret_cast<uintptr_t>(frame.data())), 1);
  {
    std::unique_lock<std::mutex> l(g_blockMutex);
    ASSERT_TRUE(g_blockCv.wait_for(l, std::chrono::seconds(5), [] { return g_blocked; }));
  }
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::thread releaser([&] {
    KRV_TVDecoder_Release();
    std::lock_guard<std::mutex> l(m);
    released = true;
    cv.notify_all();
  });
  bool returned;
  {
    std::unique_lock<std::mutex> l(m);
    returned = cv.wait_for(l, std::chrono::seconds(10), [&] { return released; });
  }
  EXPECT_TRUE(returned) << "Release waited for the blocked callback";
  EXPECT_EQ(TVDecoder_Instance(), nullptr);
  // Every export is a no-op again.
  EXPECT_EQ(KRV_TVDecoder_InputVideoData(1, reinterpret_cast<uintptr_t>(frame.data())), 0);
  Unblock();
  releaser.join();
  // The kept decoder is freed once its main thread has left.
  int32_t kept = 1;
  for (int i = 0; i < 1000 && kept != 0; ++i) {
    kept = TVDecoder_ReclaimAbandoned();
    if (kept != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(kept, 0);
  // A new decoder starts and runs normally.
  ASSERT_EQ(KRV_TVDecoder_Init(1, 64, 32), 0);
  WaitLongForInputs();
  KRV_TVDecoder_RequestVideo(FourCallback, 1);
  EXPECT_EQ(KRV_TVDecoder_InputVideoData(1, reinterpret_cast<uintptr_t>(frame.data())), 0);
}

}  // namespace
