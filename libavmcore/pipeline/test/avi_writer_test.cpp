#include "pipeline/avi_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/config_state.h"
#include "testsupport/file_bytes.h"
#include "testsupport/media_probe.h"

namespace {

std::atomic<uint32_t> g_aviNow{1000};
uint32_t AviClock() { return g_aviNow.load(); }

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
std::string Tag(const std::string& b, size_t at) { return b.substr(at, 4); }

class AviWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_aviNow = 1000;
    AviWriter_SetClock(AviClock);
  }
  void TearDown() override { AviWriter_SetClock(nullptr); }
  std::string Bytes(const std::string& name) {
    std::ifstream in(state_.Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ScopedConfigState state_;
};

TEST_F(AviWriterTest, ByteLayoutOfAVideoFile) {
  AviWriter* w = AviWriter_Open(state_.Path("v.avi").c_str(), 16, 8, "H264", 25.0f);
  ASSERT_NE(w, nullptr);
  const std::string a(10, 'a'), b(7, 'b'), c(20, 'c');
  ASSERT_EQ(AviWriter_WriteVideo(w, a.data(), 10, nullptr, 0, 1), 0);
  ASSERT_EQ(AviWriter_WriteVideo(w, b.data(), 7, nullptr, 0, 0), 0);  // odd: padded
  ASSERT_EQ(AviWriter_WriteVideo(w, c.data(), 10, c.data() + 10, 10, 0), 0);  // with extra bytes
  ASSERT_EQ(AviWriter_Close(w), 0);  // no time passed: the stored rate stays
  EXPECT_EQ(AviWriter_LastFrameCount(), 3);
  const std::string f = Bytes("v.avi");
  const size_t chunks = (8 + 10) + (8 + 8) + (8 + 20);
  ASSERT_EQ(f.size(), 2048 + chunks + 8 + 3 * 16);
  EXPECT_EQ(Tag(f, 0), "RIFF");
  EXPECT_EQ(U32(f, 4), f.size() - 8);
  EXPECT_EQ(Tag(f, 8), "AVI ");
  EXPECT_EQ(Tag(f, 12), "LIST");
  EXPECT_EQ(U32(f, 16), 192u);
  EXPECT_EQ(Tag(f, 20), "hdrl");
  EXPECT_EQ(Tag(f, 24), "avih");
  EXPECT_EQ(U32(f, 28), 56u);
  EXPECT_EQ(U32(f, 32), 40000u);  // microseconds per frame
  EXPECT_EQ(U32(f, 36), 10000000u);
  EXPECT_EQ(U32(f, 44), 0x10010u);  // capture file, has index
  EXPECT_EQ(U32(f, 48), 3u);
  EXPECT_EQ(U32(f, 56), 1u);  // streams
  EXPECT_EQ(U32(f, 64), 16u);
  EXPECT_EQ(U32(f, 68), 8u);
  EXPECT_EQ(Tag(f, 88), "LIST");
  EXPECT_EQ(U32(f, 92), 116u);
  EXPECT_EQ(Tag(f, 96), "strl");
  EXPECT_EQ(Tag(f, 100), "strh");
  EXPECT_EQ(Tag(f, 108), "vids");
  EXPECT_EQ(Tag(f, 112), "H264");
  EXPECT_EQ(U32(f, 128), 40000u);    // scale
  EXPECT_EQ(U32(f, 132), 1000000u);  // rate
  EXPECT_EQ(U32(f, 140), 3u);        // length
  EXPECT_EQ(U32(f, 148), 0xFFFFFFFFu);
  EXPECT_EQ(Tag(f, 164), "strf");
  EXPECT_EQ(U32(f, 168), 40u);
  EXPECT_EQ(U32(f, 172), 40u);
  EXPECT_EQ(Tag(f, 188), "H264");
  EXPECT_EQ(U32(f, 192), 16u * 8u);
  EXPECT_EQ(Tag(f, 212), "JUNK");
  EXPECT_EQ(U32(f, 216), 1816u);
  EXPECT_EQ(Tag(f, 2036), "LIST");
  EXPECT_EQ(U32(f, 2040), 2048 + chunks - 2044);
  EXPECT_EQ(Tag(f, 2044), "movi");
  EXPECT_EQ(Tag(f, 2048), "00db");
  EXPECT_EQ(U32(f, 2052), 10u);
  EXPECT_EQ(U32(f, 2048 + 18 + 4), 8u);  // 7 rounded up to even
  EXPECT_EQ(f[2048 + 18 + 8 + 7], '\0');
  const size_t idx = 2048 + chunks;
  EXPECT_EQ(Tag(f, idx), "idx1");
  EXPECT_EQ(U32(f, idx + 4), 48u);
  const uint32_t want[3][4] = {{0, 16, 2048, 10}, {0, 16, 2048 + 18, 7}, {0, 16, 2048 + 34, 20}};
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(Tag(f, idx + 8 + 16 * e), "00db");
    for (int k = 1; k < 4; ++k) EXPECT_EQ(U32(f, idx + 8 + 16 * e + 4 * k), want[e][k]) << e << " " << k;
  }
}

// The header rate is the rate the frames were written at, first frame to
// last: neither the wait before the first frame nor a late close counts.
TEST_F(AviWriterTest, MeasuredRateComesFromTheFramesWritten) {
  const struct {
    const char* what;
    float nominal;
    uint32_t lead, gap, tail;  // ms before the first frame, between frames, after the last
    int frames;
    uint32_t usPerFrame;
  } cases[] = {
      {"fed faster than nominal, closed late", 10.0f, 300, 20, 1200, 25, 20000},
      {"fed slower than nominal, closed late", 25.0f, 0, 60, 1200, 10, 60000},
      {"fed at nominal, closed at once", 25.0f, 0, 40, 0, 5, 40000},
      {"one frame: nothing to measure", 16.0f, 0, 60, 1200, 1, 62500},
      {"no time between frames: nominal kept", 25.0f, 0, 0, 500, 3, 40000},
  };
  for (const auto& c : cases) {
    g_aviNow = 1000;
    AviWriter* w = AviWriter_Open(state_.Path("r.avi").c_str(), 16, 8, "H264", c.nominal);
    ASSERT_NE(w, nullptr) << c.what;
    g_aviNow += c.lead;
    for (int i = 0; i < c.frames; ++i) {
      if (i > 0) g_aviNow += c.gap;
      ASSERT_EQ(AviWriter_WriteVideo(w, "xx", 2, nullptr, 0, 1), 0) << c.what;
    }
    g_aviNow += c.tail;
    ASSERT_EQ(AviWriter_Close(w), 0) << c.what;
    const std::string f = Bytes("r.avi");
    EXPECT_EQ(U32(f, 32), c.usPerFrame) << c.what;   // main header
    EXPECT_EQ(U32(f, 128), c.usPerFrame) << c.what;  // stream scale
  }
}

// Frames fed at 16.7 per second and a Stop 1.2 s after the last one: a
// player reads the rate they were fed at.
TEST_F(AviWriterTest, LateCloseKeepsTheFedRateForFfprobe) {
  if (!Media_ToolsAvailable()) GTEST_SKIP() << "ffprobe not installed (scripts/setup.sh)";
  const int32_t w = 16, h = 8;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h, 90);  // raw grey ("Y800")
  AviWriter* avi = AviWriter_Open(state_.Path("late.avi").c_str(), w, h, "Y800", 16.0f);
  ASSERT_NE(avi, nullptr);
  for (int i = 0; i < 40; ++i) {
    if (i > 0) g_aviNow += 60;
    ASSERT_EQ(AviWriter_WriteVideo(avi, frame.data(), static_cast<int32_t>(frame.size()), nullptr, 0, 1), 0);
  }
  g_aviNow += 1200;
  ASSERT_EQ(AviWriter_Close(avi), 0);
  const std::vector<ProbedStream> s = Media_Probe(state_.Path("late.avi"), true);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].frames, 40);
  double num = 0, den = 0;
  ASSERT_EQ(sscanf(s[0].frameRate.c_str(), "%lf/%lf", &num, &den), 2) << s[0].frameRate;
  ASSERT_GT(den, 0.0);
  EXPECT_NEAR(num / den, 1000.0 / 60.0, 0.05 * 1000.0 / 60.0) << s[0].frameRate;
}

TEST_F(AviWriterTest, VideoWithAndWithoutAudioReadByFfprobe) {
  if (!Media_ToolsAvailable()) GTEST_SKIP() << "ffprobe not installed (scripts/setup.sh)";
  const int32_t w = 16, h = 8;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h);  // raw grey ("Y800")
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> block(256, 0);  // silent IMA ADPCM blocks
  for (bool audio : {false, true}) {
    const std::string name = audio ? "av.avi" : "v.avi";
    AviWriter* avi = AviWriter_Open(state_.Path(name).c_str(), w, h, "Y800", 10.0f);
    ASSERT_NE(avi, nullptr);
    if (audio) AviWriter_SetAudio(avi, 17, 1, 16000, 4);
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(AviWriter_WriteFrameAudio(avi, frame.data(), static_cast<int32_t>(frame.size()), block.data(), 256,
                                          audio ? 3 : 1),
                0);
    ASSERT_EQ(AviWriter_Close(avi), 0);
    const std::vector<ProbedStream> s = Media_Probe(state_.Path(name), true);
    ASSERT_EQ(s.size(), audio ? 2u : 1u) << name;
    EXPECT_EQ(s[0].codecType, "video");
    EXPECT_EQ(s[0].width, w);
    EXPECT_EQ(s[0].height, h);
    EXPECT_EQ(s[0].frameRate, "10/1");
    EXPECT_EQ(s[0].frames, 5);
    if (audio) {
      EXPECT_EQ(s[1].codecType, "audio");
      EXPECT_EQ(s[1].codecName, "adpcm_ima_wav");
      EXPECT_EQ(U32(Bytes(name), 16), 296u);
      EXPECT_EQ(U32(Bytes(name), 56), 2u);
      EXPECT_EQ(Tag(Bytes(name), 316), "JUNK");
    }
  }
}

TEST_F(AviWriterTest, SizeLimitAndWriteFailuresSetTheErrorWord) {
  AviWriter* w = AviWriter_Open(state_.Path("s.avi").c_str(), 16, 8, "H264", 25.0f);
  ASSERT_NE(w, nullptr);
  w->sizeLimit = 2048 + 16 + 50 + 16 + 16;
  ASSERT_EQ(AviWriter_WriteVideo(w, std::string(50, 'x').data(), 50, nullptr, 0, 1), 0);
  const int64_t at = w->position;
  EXPECT_EQ(AviWriter_WriteVideo(w, "y", 1, nullptr, 0, 1), -1);
  EXPECT_EQ(AviWriter_LastError(), kAviErrorSizeLimit);
  EXPECT_EQ(w->position, at);
  EXPECT_EQ(w->frames, 1);
  ASSERT_EQ(AviWriter_Close(w), 0);
  EXPECT_EQ(AviWriter_LastFrameCount(), 1);

  EXPECT_EQ(AviWriter_Open(state_.Path("no/dir.avi").c_str(), 16, 8, "H264", 25.0f), nullptr);
  EXPECT_EQ(AviWriter_LastError(), kAviErrorOpen);
  EXPECT_EQ(AviWriter_Open("/dev/full", 16, 8, "H264", 25.0f), nullptr);  // the header cannot be written
  EXPECT_EQ(AviWriter_LastError(), kAviErrorWrite);

  // A device that fills up mid-recording: the chunk write fails and the
  // position stays at the end of the last good chunk.
  w = AviWriter_Open(state_.Path("f.avi").c_str(), 16, 8, "H264", 25.0f);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(AviWriter_WriteVideo(w, "abcd", 4, nullptr, 0, 1), 0);
  ASSERT_NE(freopen("/dev/full", "wb", w->file), nullptr);
  setvbuf(w->file, nullptr, _IONBF, 0);
  const int64_t good = w->position;
  EXPECT_EQ(AviWriter_WriteVideo(w, "efgh", 4, nullptr, 0, 1), -1);
  EXPECT_EQ(AviWriter_LastError(), kAviErrorWrite);
  EXPECT_EQ(w->position, good);
  errno = 0;
  EXPECT_EQ(AviWriter_Close(w), -1);
  EXPECT_EQ(errno, ENOSPC);
  // A recording that lost a chunk is not left under its name as if whole.
  EXPECT_FALSE(std::filesystem::exists(state_.Path("f.avi")));
}

}  // namespace

namespace {

// A recording to the regular file open on standard output (a redirect, a
// group of commands with its own lines) is written through it: the lines
// before and after stay, and the bytes between are a whole AVI that ffprobe
// reads with every frame. A file open for appending, where the header
// cannot be patched, is refused at the start as a pipe is, and keeps its
// bytes.
TEST_F(AviWriterTest, ARecordingToStandardOutputsOwnFileIsWholeBetweenTheShellsLines) {
  if (!Media_ToolsAvailable()) GTEST_SKIP() << "ffprobe not installed (scripts/setup.sh)";
  const int32_t w = 16, h = 8;
  const std::vector<uint8_t> frame(static_cast<size_t>(w) * h, 77);
  const struct Case {
    const char* name;
    const char* path;
    bool append;
  } cases[] = {
      {"/dev/stdout in a group", "/dev/stdout", false},
      {"/proc/self/fd/1 in a group", "/proc/self/fd/1", false},
      {"appended after earlier bytes", "/dev/stdout", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string g = state_.Path("g");
    {
      std::ofstream(g, std::ios::binary | std::ios::trunc) << "previous\n";
    }
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(g.c_str(), O_WRONLY | (c.append ? O_APPEND : O_TRUNC));
      if (fd < 0 || dup2(fd, 1) != 1 || write(1, "head\n", 5) != 5) _exit(3);
      AviWriter* avi = AviWriter_Open(c.path, w, h, "Y800", 10.0f);
      if (avi == nullptr) _exit(write(1, "tail\n", 5) == 5 ? 1 : 3);
      for (int i = 0; i < 24; ++i)
        if (AviWriter_WriteVideo(avi, frame.data(), static_cast<int32_t>(frame.size()), nullptr, 0, 1) != 0) _exit(3);
      if (AviWriter_Close(avi) != 0) _exit(4);
      // The shell's file is handed back as it came: still appending.
      if (c.append && (fcntl(1, F_GETFL) & O_APPEND) == 0) _exit(5);
      _exit(write(1, "tail\n", 5) == 5 ? 0 : 3);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    const std::string all = Bytes("g");
    EXPECT_EQ(WEXITSTATUS(st), 0);
    const std::string before = c.append ? "previous\nhead\n" : "head\n";
    ASSERT_GT(all.size(), before.size() + 5);
    EXPECT_EQ(all.substr(0, before.size()), before);
    EXPECT_EQ(all.substr(all.size() - 5), "tail\n");
    const std::string avi = all.substr(before.size(), all.size() - before.size() - 5);
    EXPECT_EQ(Tag(avi, 0), "RIFF");
    EXPECT_EQ(U32(avi, 4), avi.size() - 8) << "the RIFF size covers the AVI and no more";
    {
      std::ofstream(state_.Path("cut.avi"), std::ios::binary | std::ios::trunc) << avi;
    }
    const std::vector<ProbedStream> s = Media_Probe(state_.Path("cut.avi"), true);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].frames, 24);
  }
}

}  // namespace

namespace {

// A recording through standard output's own file that fails part way (a
// file size limit with SIGXFSZ ignored, as a full disk) takes itself back
// out wherever the descriptor stood (1<> f at any offset of an earlier file,
// write only, past its end, >>): right after it the file holds what it held
// before, byte for byte and of its earlier length (the bytes the recording
// went over put back, a hole it made past the end cut with what it wrote,
// none cut that it did not write), and the offset stands where the
// recording began, so the next line written through the descriptor lands
// there (a file open for appending keeps appending).
TEST_F(AviWriterTest, AFailedRecordingThroughStandardOutputsOwnFileIsCutBack) {
  const int32_t w = 16, h = 8;  // 8 + 128 bytes a frame chunk
  const std::vector<uint8_t> frame(static_cast<size_t>(w) * h, 77);
  const std::string previous = "previous\n";
  const int64_t e = static_cast<int64_t>(previous.size());
  std::string big(200 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 253) % 26);
  const int64_t m = 100 * 1024, b = static_cast<int64_t>(big.size());
  const int64_t frameLimit = 2048 + 5 * 136 + 50, indexLimit = 2048 + 24 * 136 + 100;
  enum Outcome { kStartRefused = 1, kCloseFailed = 2 };
  const struct Case {
    const char* name;
    const std::string* earlier;
    int flags;
    int64_t at;     // the descriptor's offset (a >> file's end is used)
    int64_t limit;  // file size limit
    Outcome outcome;
  } cases[] = {
      {"appended, the header past the limit", &previous, O_WRONLY | O_APPEND, 0, e + 1000, kStartRefused},
      {"appended, a frame past the limit", &previous, O_WRONLY | O_APPEND, 0, e + frameLimit, kCloseFailed},
      {"at the end, a frame past the limit", &previous, O_WRONLY, e, e + frameLimit, kCloseFailed},
      {"at the end, the index past the limit", &previous, O_WRONLY, e, e + indexLimit, kCloseFailed},
      {"1<> f at its start, a frame past the limit", &big, O_RDWR, 0, frameLimit, kCloseFailed},
      {"1<> f in the middle, a frame past the limit", &big, O_RDWR, m, m + frameLimit, kCloseFailed},
      {"1<> f in the middle, the index past the limit", &big, O_RDWR, m, m + indexLimit, kCloseFailed},
      {"1<> f in the middle, the header past the limit", &big, O_RDWR, m, m + 1000, kStartRefused},
      {"write only in the middle, a frame past the limit", &big, O_WRONLY, m, m + frameLimit, kCloseFailed},
      {"1<> f near its end, running past it", &big, O_RDWR, b - 1000, b + 2000, kCloseFailed},
      {"past its end, a frame past the limit", &big, O_RDWR, b + 300, b + 300 + frameLimit, kCloseFailed},
      {"appended to a large file, a frame past the limit", &big, O_WRONLY | O_APPEND, 0, b + frameLimit,
       kCloseFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string g = state_.Path("g");
    {
      std::ofstream(g, std::ios::binary | std::ios::trunc) << *c.earlier;
    }
    const bool append = (c.flags & O_APPEND) != 0;
    const int64_t start = append ? static_cast<int64_t>(c.earlier->size()) : c.at;
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);  // a child that hangs ends, and fails the case
      signal(SIGXFSZ, SIG_IGN);
      const int fd = open(g.c_str(), c.flags);
      if (fd < 0 || dup2(fd, 1) != 1 || (!append && lseek(1, c.at, SEEK_SET) != c.at)) _exit(10);
      const rlimit lim{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
      errno = 0;
      AviWriter* avi = AviWriter_Open("/dev/stdout", w, h, "Y800", 10.0f);
      int outcome = kStartRefused;
      int err = errno;
      if (avi != nullptr) {
        for (int i = 0; i < 24; ++i)
          if (AviWriter_WriteVideo(avi, frame.data(), static_cast<int32_t>(frame.size()), nullptr, 0, 1) != 0) break;
        errno = 0;
        outcome = AviWriter_Close(avi) == 0 ? 0 : kCloseFailed;
        err = errno;
      }
      if (err != EFBIG) _exit(11);
      if (append && (fcntl(1, F_GETFL) & O_APPEND) == 0) _exit(12);
      if (lseek(1, 0, SEEK_CUR) != start) _exit(14);
      if (Bytes("g") != *c.earlier) _exit(15);
      _exit(write(1, "tail\n", 5) == 5 ? outcome : 13);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.outcome);
    std::string expected = *c.earlier;
    if (expected.size() < static_cast<size_t>(start) + 5) expected.resize(static_cast<size_t>(start) + 5, '\0');
    expected.replace(static_cast<size_t>(start), 5, "tail\n");
    const std::string all = Bytes("g");
    EXPECT_EQ(all.size(), expected.size());
    EXPECT_TRUE(all == expected) << "the file is not what it held before with the next line where the AVI began";
  }
}

}  // namespace
