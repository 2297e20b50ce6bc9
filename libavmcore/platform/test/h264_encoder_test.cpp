/*
 * Drives the encoder entry points end to end. The tests encode synthetic NV12 frames into an AVI
 * and inspect the result with the media probe helpers: codec, size, rate, frame count, and PSNR of
 * the first decoded frame against its source. Further tests cover the scaling path and the
 * refusals. A forked child with a file size limit checks that the stop reports EFBIG and leaves an
 * earlier file under the name untouched. The fixture gives each test a fresh temporary directory
 * and a constant clock for the AVI writer, and it calls uninit in TearDown so the global encoder
 * starts uninitialised for the next test.
 */
#include "platform/h264_encoder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/avi_writer.h"
#include "testsupport/media_probe.h"

namespace {

// A constant clock keeps the writer's timestamp from varying between runs.
uint32_t FixedClock() { return 5000; }

// A moving gradient with a bright square: something for the encoder to do.
std::vector<uint8_t> TestFrame(int32_t w, int32_t h, int32_t t) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The maximum is 40+127+63 = 230, so the sum fits a byte. The gradient shifts 2 pixels per
      // step, and the 230 square shifts 1 pixel right per step.
      uint8_t v = static_cast<uint8_t>(40 + (x + 2 * t) % 128 + y % 64);
      if (x > w / 4 + t && x < w / 2 + t && y > h / 4 && y < h / 2) v = 230;
      f[static_cast<size_t>(y) * w + x] = v;
    }
  uint8_t* uv = f.data() + static_cast<size_t>(w) * h;
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w / 2; ++x) {
      // The chroma rows are w bytes wide, with U at even offsets and V at odd ones.
      uv[static_cast<size_t>(y) * w + 2 * x] = static_cast<uint8_t>(100 + x % 40);
      uv[static_cast<size_t>(y) * w + 2 * x + 1] = static_cast<uint8_t>(150 - y % 30);
    }
  return f;
}

class H264EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Media_ToolsAvailable()) GTEST_SKIP() << "ffprobe/ffmpeg not installed (scripts/setup.sh)";
    AviWriter_SetClock(FixedClock);
    char tmpl[] = "/tmp/avmencXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Uninit resets the process-wide encoder, so the refusal test below really starts
    // uninitialised.
    T7H264EncFactory_uninit();
    AviWriter_SetClock(nullptr);
    if (!dir_.empty()) system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

TEST_F(H264EncoderTest, RecordingIsAnH264AviThatFfprobeReads) {
  const int32_t w = 320, h = 240;
  ASSERT_EQ(T7H264EncFactory_init(w, h, w, h, 16, 16.0), 0);
  EXPECT_EQ(T7H264EncFactory_isRecording(), 0);
  const std::string path = dir_ + "/rec.avi";
  ASSERT_EQ(T7H264EncFactory_startRecord(path.c_str()), 0);
  EXPECT_NE(T7H264EncFactory_isRecording(), 0);
  std::vector<uint8_t> first;
  for (int t = 0; t < 12; ++t) {
    std::vector<uint8_t> f = TestFrame(w, h, t);
    // The source frame is kept so the decoded first frame can be compared with it.
    if (t == 0) first = f;
    const uint64_t y = reinterpret_cast<uintptr_t>(f.data());
    // The chroma plane starts w*h bytes (76800 here) after the luma.
    ASSERT_EQ(T7H264EncFactory_updateAddrAndEncodeFrame(0, 0, y, y + static_cast<uint64_t>(w) * h), 0);
  }
  // The test expects one output chunk per encode call, 12 in all.
  EXPECT_EQ(T7H264EncFactory_framesEncoded(), 12);
  ASSERT_EQ(T7H264EncFactory_stopRecord(), 0);
  EXPECT_EQ(T7H264EncFactory_isRecording(), 0);
  // After the stop no file is open, so a second stop is refused.
  EXPECT_EQ(T7H264EncFactory_stopRecord(), -1);

  const std::vector<ProbedStream> s = Media_Probe(path, true);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].codecName, "h264");
  EXPECT_EQ(s[0].width, w);
  EXPECT_EQ(s[0].height, h);
  // With a rate of 16 the file's frame rate reads back as 16/1.
  EXPECT_EQ(s[0].frameRate, "16/1");
  EXPECT_EQ(s[0].frames, 12);
  const std::vector<uint8_t> decoded = Media_DecodeFrameNV12(path, 0);
  ASSERT_EQ(decoded.size(), first.size());
  // PSNR is taken over the w*h luma bytes only.
  EXPECT_GT(Media_Psnr(decoded.data(), first.data(), static_cast<size_t>(w) * h), 35.0);
}

TEST_F(H264EncoderTest, FramesAreScaledToTheEncodeSize) {
  ASSERT_EQ(T7H264EncFactory_init(640, 480, 320, 240, 8, 8.0), 0);
  const std::string path = dir_ + "/small.avi";
  ASSERT_EQ(T7H264EncFactory_startRecord(path.c_str()), 0);
  std::vector<uint8_t> f = TestFrame(640, 480, 0);
  const uint64_t y = reinterpret_cast<uintptr_t>(f.data());
  // A 640x480 source encoded at 320x240 exercises ScaleNV12.
  ASSERT_EQ(T7H264EncFactory_updateAddrAndEncodeFrame(0, 0, y, y + 640 * 480), 0);
  ASSERT_EQ(T7H264EncFactory_stopRecord(), 0);
  const std::vector<ProbedStream> s = Media_Probe(path, true);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].width, 320);
  EXPECT_EQ(s[0].height, 240);
  EXPECT_EQ(s[0].frames, 1);
}

TEST_F(H264EncoderTest, RefusesBadSizesAndFramesWithoutARecording) {
  // A zero width and an odd width (321) are both refused.
  EXPECT_EQ(T7H264EncFactory_init(0, 240, 320, 240, 16, 16.0), -1);
  EXPECT_EQ(T7H264EncFactory_init(321, 240, 320, 240, 16, 16.0), -1);
  // This is refused only because TearDown of an earlier test, or process start, left the encoder
  // uninitialised.
  EXPECT_EQ(T7H264EncFactory_startRecord((dir_ + "/x.avi").c_str()), -1);  // not initialised
  ASSERT_EQ(T7H264EncFactory_init(320, 240, 320, 240, 16, 16.0), 0);
  std::vector<uint8_t> f = TestFrame(320, 240, 0);
  const uint64_t y = reinterpret_cast<uintptr_t>(f.data());
  // An initialised encoder with no recording refuses frames.
  EXPECT_EQ(T7H264EncFactory_updateAddrAndEncodeFrame(0, 0, y, y + 320 * 240), -1);
  // A path whose directory does not exist makes the writer fail, and isRecording must stay 0.
  EXPECT_EQ(T7H264EncFactory_startRecord((dir_ + "/no/such/dir.avi").c_str()), -1);
  EXPECT_EQ(T7H264EncFactory_isRecording(), 0);
}

// A disk that fills up while recording (a file size limit that takes the
// header but not the frames), in a child: the stop says the file was not
// written whole (-1, errno EFBIG), the recording already under the name
// stays as it was, and nothing is left beside it.
TEST(H264EncoderFile, ARecordingNotWrittenWholeIsToldAtTheStopAndLeftOut) {
  char tmpl[] = "/tmp/avmencfullXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, path = dir + "/rec.avi";
  const std::string earlier = "an earlier recording";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs(earlier.c_str(), f);
  fclose(f);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, exceeding the limit makes the write fail with EFBIG instead of killing
    // the child.
    signal(SIGXFSZ, SIG_IGN);
    // A 4096-byte limit lets the header through but not the frames.
    const rlimit lim{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
    const int32_t w = 320, h = 240;
    // _exit is used so the child skips gtest teardown. Exit codes tell the parent what happened:
    // 10 means setrlimit failed, 11 means init or start failed, 12 means the stop claimed success,
    // 13 means another failure, and 0 means -1 with EFBIG.
    if (T7H264EncFactory_init(w, h, w, h, 16, 16.0) != 0 || T7H264EncFactory_startRecord(path.c_str()) != 0) _exit(11);
    for (int t = 0; t < 12; ++t) {
      std::vector<uint8_t> frame = TestFrame(w, h, t);
      const uint64_t luma = reinterpret_cast<uintptr_t>(frame.data());
      // Results are ignored, since writes are expected to start failing.
      T7H264EncFactory_updateAddrAndEncodeFrame(0, 0, luma, luma + static_cast<uint64_t>(w) * h);
    }
    errno = 0;
    const int rc = T7H264EncFactory_stopRecord();
    _exit(rc == -1 && errno == EFBIG ? 0 : rc == 0 ? 12 : 13);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  std::string kept(64, '\0');
  f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Up to 64 bytes are read back, which is enough to tell the earlier text from an AVI.
  kept.resize(fread(&kept[0], 1, kept.size(), f));
  fclose(f);
  EXPECT_EQ(kept, earlier);
  int entries = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.' || strlen(e->d_name) > 2 ? 1 : 0;
    closedir(d);
  }
  // Exactly one entry means no partial file was left beside the earlier recording.
  EXPECT_EQ(entries, 1) << "a file other than the earlier recording";
  system(("rm -rf " + dir).c_str());
}

}  // namespace
