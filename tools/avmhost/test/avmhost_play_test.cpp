// Runs `avmhost play` on the play sample: frames through the exports,
// capture, recording and the colour gains of the tinted camera.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "testsupport/config_state.h"
#include "testsupport/media_probe.h"
#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_play.h"

namespace {

// The three gains after "colour gains right:".
bool RightGains(const std::string& out, float g[6]) {
  const size_t at = out.find("colour gains right:");
  return at != std::string::npos &&
         sscanf(out.c_str() + at, "colour gains right: R %f G %f B %f | R %f G %f B %f", &g[0], &g[1], &g[2], &g[3],
                &g[4], &g[5]) == 6;
}

TEST(AvmhostPlayTest, FramesInAndOutCaptureRecordingAndColourGains) {
  ScopedConfigState state;
  const std::string dir = state.Path("play");
  ASSERT_TRUE(WriteSamplePlay(dir));
  std::filesystem::create_directories(state.Path("cap"));
  std::string out;
  ASSERT_EQ(RunHost("play --data " + dir + " --frames 40 --record " + state.Path("rec.avi") + " --capture " +
                        state.Path("cap"),
                    &out),
            0)
      << out;
  EXPECT_NE(out.find("frames in: 40\n"), std::string::npos) << out;
  // An encode that takes longer than the slot wait (a loaded machine) may
  // cost a frame; every frame is either delivered or counted as dropped.
  // A machine too slow for the cameras' 25 frames a second (an emulated
  // target) also has its input calls time out, once for each frame the
  // decoder could not take: those frames are allowed for on top.
  long long outFrames = -1, dropped = -1, timeouts = -1;
  ASSERT_EQ(sscanf(out.c_str() + out.find("frames out:"), "frames out: %lld\ndropped frames: %lld\ninput time-outs: %lld",
                   &outFrames, &dropped, &timeouts),
            3);
  EXPECT_EQ(outFrames + dropped, 40);
  EXPECT_GE(outFrames + timeouts, 36) << out;
  EXPECT_NE(out.find("time per frame: mean"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(state.Path("cap/capture.bmp")));
  for (const char* p : {"first_before", "first_after", "last_before", "last_after"})
    EXPECT_TRUE(std::filesystem::exists(dir + "/birdseye_" + std::string(p) + ".bmp")) << p;
  // The right camera is darker and redder-less: its gains lift red most, blue least.
  float g[6];
  ASSERT_TRUE(RightGains(out, g)) << out;
  EXPECT_GT(g[0], g[1]);
  EXPECT_GT(g[1], g[2]);
  EXPECT_GT(g[0], 1.05f);
  if (!Media_ToolsAvailable()) return;
  const std::vector<ProbedStream> s = Media_Probe(state.Path("rec.avi"), true);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].codecName, "h264");
  EXPECT_EQ(s[0].width, 1280);
  // The middle half of the 40 frames, every one.
  EXPECT_EQ(s[0].frames, 20) << out;
}

TEST(AvmhostPlayTest, DirectoryWithoutFramesIsAClearError) {
  ScopedConfigState state;
  std::string out;
  EXPECT_EQ(RunHost("play --data " + state.dir(), &out), 1);
  EXPECT_NE(out.find("avmsample play"), std::string::npos) << out;
}

namespace fs = std::filesystem;

// play_frames.txt describing more frames than the clip holds is refused by
// the clip's size, before anything is held for the frames: at the largest
// sizes the description may give (150 TB of frames; held first, the run
// ends in std::bad_alloc), and one frame more than the clip holds.
TEST(AvmhostPlayTest, AClipShorterThanItsDescriptionIsRefusedBeforeItsFramesAreHeld) {
  ScopedConfigState state;
  const std::string dir = state.Path("play");
  ASSERT_TRUE(WriteSamplePlay(dir));
  const uintmax_t held = fs::file_size(dir + "/play_frames.nv12");
  int w = 0, h = 0, count = 0;
  {
    std::ifstream in(dir + "/play_frames.txt");
    in >> w >> h >> count;
  }
  ASSERT_GT(count, 0);
  const struct Case {
    int w, h, count;
  } cases[] = {{32768, 32768, 100000}, {w, h, count + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", " + std::to_string(c.count) + " frames");
    std::ofstream(dir + "/play_frames.txt", std::ios::trunc) << c.w << " " << c.h << " " << c.count << "\n";
    const unsigned long long need = 3ull * c.w * c.h / 2 * c.count;
    std::string out;
    EXPECT_EQ(RunHost("play --data " + dir + " --frames 2 --out " + state.Path("o"), &out), 1) << out;
    EXPECT_NE(out.find("avmhost: cannot read " + dir + "/play_frames.nv12: cut short: " + std::to_string(held) +
                       " bytes, " + std::to_string(c.count) + " frames of " + std::to_string(c.w) + " x " +
                       std::to_string(c.h) + " need " + std::to_string(need) + "\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(state.Path("o")));
  }
}

std::string TextOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le32At(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// A whole AVI: RIFF, the length its header states is its length, and the
// total frame count of its main header (0 when it is not whole).
uint32_t WholeAviFrames(const std::string& b) {
  if (b.size() < 2048 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "AVI ") != 0) return 0;
  if (static_cast<uint64_t>(Le32At(b, 4)) + 8 != b.size() || b.compare(24, 4, "avih") != 0)
    return 0;
  return Le32At(b, 48);
}

// Runs a shell command line; its exit status, -1 when it did not exit.
int Shell(const std::string& line) {
  const int st = std::system(line.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The play sample once for the suite, and a copy whose clip is noise: each
// of its frames encodes to far more bytes than a camera frame, so a
// recording of a few frames outgrows a file size limit that the bird's-eye
// files (at most 1.7 MB) stay within.
class AvmhostPlayOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = new ScopedConfigState;
    ok_ = WriteSamplePlay(state_->Path("play"));
    if (!ok_) return;
    const fs::path noisy = state_->Path("noisy");
    fs::copy(state_->Path("play"), noisy, fs::copy_options::recursive);
    const uintmax_t bytes = fs::file_size(noisy / "play_frames.nv12");
    std::mt19937 rng(98);
    std::string noise(bytes, '\0');
    for (char& c : noise) c = static_cast<char>(rng() & 0xFF);
    std::ofstream(noisy / "play_frames.nv12", std::ios::binary | std::ios::trunc) << noise;
    ok_ = fs::file_size(noisy / "play_frames.nv12") == bytes;
  }
  static void TearDownTestSuite() {
    delete state_;
    state_ = nullptr;
  }
  static std::string Play() { return state_->Path("play"); }
  static std::string Noisy() { return state_->Path("noisy"); }
  static fs::path Fresh(const std::string& name) {
    const fs::path p = state_->Path(name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }
  static ScopedConfigState* state_;
  static bool ok_;
};

ScopedConfigState* AvmhostPlayOutputs::state_ = nullptr;
bool AvmhostPlayOutputs::ok_ = false;

// A capture or a recording that fails is named with its file and the
// system's reason, the run exits 1 and it is not reported as written; the
// earlier file under the recording's name stays, nothing is left beside it.
// Each case fails one output alone: the other's failure cannot carry the
// exit status.
TEST_F(AvmhostPlayOutputs, AFailedCaptureOrRecordingIsNamedWithItsReason) {
  ASSERT_TRUE(ok_);
  const struct {
    const char* name;
    bool capture;        // else a recording
    bool noisy;          // the noise clip
    uint64_t sizeLimit;  // file size limit of the run, 0 none
    const char* reason;
  } cases[] = {
      // A device behind the capture's name: only the library's report of
      // the write can tell.
      {"capture onto a full device", true, false, 0, "No space left on device"},
      // The header fits under the limit, the frames do not: the failure
      // comes after the start, at the stop.
      {"recording past a file size limit", false, true, 2000000, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = Fresh("run"), out = dir / "out", cap = dir / "cap";
    fs::create_directories(cap);
    fs::create_symlink("/dev/full", cap / "capture.bmp");
    const fs::path rec = dir / "rec.avi";
    std::ofstream(rec) << "an earlier recording";
    const std::string file = c.capture ? (cap / "capture.bmp").string() : rec.string();
    const std::string args =
        "play --data " + (c.noisy ? Noisy() : Play()) + " --frames 16 --out " + out.string() +
        (c.capture ? " --capture " + cap.string() : " --record " + rec.string());
    std::string text;
    EXPECT_EQ(RunHostIn(dir.string(), args, &text, c.sizeLimit), 1) << text;
    EXPECT_NE(text.find("avmhost: cannot write " + file + ": " + c.reason + "\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(c.capture ? "capture: " : "recording: "), std::string::npos) << text;
    EXPECT_NE(text.find("frames in: 16\n"), std::string::npos) << text;
    EXPECT_EQ(TextOf(rec), "an earlier recording");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cap", "out", "rec.avi"}));
  }
}

// A recording to standard output goes through its descriptor into the file
// the shell opened: a whole AVI from where the descriptor stood (after the
// earlier bytes of an append), every frame its header counts readable, and
// the command's lines on the error stream, none in the recording.
TEST_F(AvmhostPlayOutputs, ARecordingToStandardOutputIsWholeInItsFile) {
  ASSERT_TRUE(ok_);
  // The stream's own lines go to the other stream.
  const struct {
    const char* record;
    const char* redirect;
    std::string earlier;
  } cases[] = {{"/dev/stdout", "> r.avi 2> lines.txt", ""},
               {"/dev/stdout", ">> r.avi 2> lines.txt", "previous"},
               {"/dev/stderr", "2>> r.avi > lines.txt", "previous"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " " + c.redirect);
    const fs::path dir = Fresh("stdout");
    std::ofstream(dir / "r.avi") << c.earlier;
    const int rc = Shell("cd '" + dir.string() + "' && " + AVMHOST_BINARY + " play --data " + Play() +
                         " --frames 24 --out out --record " + c.record + " " + c.redirect);
    const std::string lines = TextOf(dir / "lines.txt");
    EXPECT_EQ(rc, 0) << lines;
    EXPECT_NE(lines.find(std::string("recording: ") + c.record), std::string::npos) << lines;
    EXPECT_NE(lines.find("frames in: 24\n"), std::string::npos) << lines;
    const std::string all = TextOf(dir / "r.avi");
    ASSERT_GE(all.size(), c.earlier.size());
    EXPECT_EQ(all.substr(0, c.earlier.size()), c.earlier);
    const std::string avi = all.substr(c.earlier.size());
    const uint32_t frames = WholeAviFrames(avi);
    EXPECT_GT(frames, 1u) << all.size() << " bytes";
    if (!Media_ToolsAvailable()) continue;
    std::ofstream(dir / "alone.avi", std::ios::binary) << avi;
    const std::vector<ProbedStream> s = Media_Probe((dir / "alone.avi").string(), true);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].codecName, "h264");
    EXPECT_EQ(s[0].frames, static_cast<int32_t>(frames));
  }
}

// A recording holds the middle half of the run's frames, every one of them,
// however long the encoder takes: half the frames, rounded up, from frame
// N/4 on. Read back whole (its header's count) and decoded frame by frame.
TEST_F(AvmhostPlayOutputs, ARecordingHoldsTheMiddleHalfOfTheFrames) {
  ASSERT_TRUE(ok_);
  const struct {
    int frames, recorded;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {7, 4}, {10, 5}, {48, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE("--frames " + std::to_string(c.frames));
    const fs::path dir = Fresh("half");
    std::string text;
    ASSERT_EQ(RunHostIn(dir.string(), "play --data " + Play() + " --frames " + std::to_string(c.frames) +
                                          " --out out --record r.avi",
                        &text),
              0)
        << text;
    EXPECT_NE(text.find("recording: r.avi"), std::string::npos) << text;
    EXPECT_EQ(WholeAviFrames(TextOf(dir / "r.avi")), static_cast<uint32_t>(c.recorded));
    if (!Media_ToolsAvailable()) continue;
    const std::vector<ProbedStream> s = Media_Probe((dir / "r.avi").string(), true);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].frames, c.recorded);
  }
}

// A recording or a capture through standard output's own file that
// outgrows a file size limit (SIGXFSZ ignored, as on a full disk) is named
// with its reason and taken back: the file holds what the shell put there
// alone, its earlier bytes (those it went over in a longer file opened
// 1<>, at its start or in the middle, put back) and the lines after the
// run.
TEST_F(AvmhostPlayOutputs, AFailedRecordingThroughStandardOutputLeavesItsFileAsItWas) {
  ASSERT_TRUE(ok_);
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 253) % 26);
  const std::string record = "--record /dev/stdout", capture = "--capture cap";
  const struct {
    std::string earlier;
    std::string output;  // the run's output option
    std::string script;  // the run is RUN; SKIP reads 100000 bytes through standard output's descriptor
    const char* file;
    std::string after;
    const char* name;  // in the error line
  } cases[] = {
      {"previous", record, "RUN >> f 2> lines.txt", "f", "previous", "/dev/stdout"},
      {"", record, "{ echo head; RUN; s=$?; echo tail; exit $s; } > f 2> lines.txt", "f", "head\ntail\n",
       "/dev/stdout"},
      {big, record, "RUN 1<> f 2> lines.txt", "f", big, "/dev/stdout"},
      {big, record, "{ SKIP; RUN; } 1<> f 2> lines.txt", "f", big, "/dev/stdout"},
      {big, capture, "{ SKIP; RUN; } 1<> cap/capture.bmp 2> lines.txt", "cap/capture.bmp", big,
       "cap/capture.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + ": " + c.script);
    const fs::path dir = Fresh("cut");
    fs::create_directories(dir / "cap");
    std::ofstream(dir / c.file, std::ios::binary) << c.earlier;
    std::string script = c.script;
    script.replace(script.find("RUN"), 3,
                   std::string("timeout -k 5 600 ") + AVMHOST_BINARY + " play --data " + Noisy() +
                       " --frames 16 --out out " + c.output);
    const size_t skip = script.find("SKIP");
    if (skip != std::string::npos) script.replace(skip, 4, "dd bs=100000 count=1 of=/dev/null 2> /dev/null <&1");
    // 3906 blocks of 512 bytes: the bird's-eye files fit, the recording of
    // the noise clip does not, nor does the capture.
    const int rc = Shell("cd '" + dir.string() + "' && ulimit -f 3906 && trap '' XFSZ && " + script);
    const std::string lines = TextOf(dir / "lines.txt");
    EXPECT_EQ(rc, 1) << lines;
    EXPECT_NE(lines.find("avmhost: cannot write " + std::string(c.name) + ": File too large\n"), std::string::npos)
        << lines;
    const std::string all = TextOf(dir / c.file);
    EXPECT_EQ(all.size(), c.after.size());
    EXPECT_TRUE(all == c.after) << "the file holds " << all.size() << " bytes";
  }
}

// A recording or a capture through standard output's own file over a longer
// file (1<> f, at its start or in the middle) is written whole from where
// the descriptor stood and judged on that range alone: the run exits 0 and
// reports it written, the bytes before and past it stay as they were, and
// the command's lines go to the error stream, none into the file.
TEST_F(AvmhostPlayOutputs, AnOutputThroughStandardOutputOverALongerFileIsWrittenInPlace) {
  ASSERT_TRUE(ok_);
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 253) % 26);
  const struct {
    bool capture;  // else a recording
    size_t at;     // where the descriptor stands in the file
  } cases[] = {{false, 0}, {false, 100000}, {true, 0}, {true, 100000}};
  for (const auto& c : cases) {
    const std::string file = c.capture ? "cap/capture.bmp" : "f";
    SCOPED_TRACE(file + " at " + std::to_string(c.at));
    const fs::path dir = Fresh("over");
    fs::create_directories(dir / "cap");
    std::ofstream(dir / file, std::ios::binary) << big;
    const std::string run = std::string("timeout -k 5 600 ") + AVMHOST_BINARY + " play --data " + Play() +
                            " --frames 8 --out out " + (c.capture ? "--capture cap" : "--record /dev/stdout");
    const std::string skip =
        c.at == 0 ? "" : "dd bs=" + std::to_string(c.at) + " count=1 of=/dev/null 2> /dev/null <&1; ";
    const int rc = Shell("cd '" + dir.string() + "' && { " + skip + run + "; } 1<> " + file + " 2> lines.txt");
    const std::string lines = TextOf(dir / "lines.txt");
    EXPECT_EQ(rc, 0) << lines;
    EXPECT_NE(lines.find(c.capture ? "capture: cap/capture.bmp\n" : "recording: /dev/stdout"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("frames in: 8\n"), std::string::npos) << lines;
    const std::string all = TextOf(dir / file);
    ASSERT_EQ(all.size(), big.size());
    EXPECT_TRUE(all.compare(0, c.at, big, 0, c.at) == 0) << "the bytes before it changed";
    const size_t length = c.capture ? Le32At(all, c.at + 2) : Le32At(all, c.at + 4) + size_t{8};
    ASSERT_LT(c.at + length, big.size());
    if (c.capture) {
      EXPECT_EQ(all.compare(c.at, 2, "BM"), 0);
      EXPECT_GT(length, 640u * 480u * 3u);
    } else {
      EXPECT_GT(WholeAviFrames(all.substr(c.at, length)), 1u);
    }
    EXPECT_TRUE(all.compare(c.at + length, std::string::npos, big, c.at + length, std::string::npos) == 0)
        << "the bytes past it changed";
  }
}

// The command's lines need one of the two streams: a recording and a
// capture that would both go through them (one each, or both through one
// file) are refused before any work, the file left as it was.
TEST_F(AvmhostPlayOutputs, ARecordingAndACaptureBothThroughTheStreamsAreRefused) {
  ASSERT_TRUE(ok_);
  const std::string run = std::string("timeout -k 5 600 ") + AVMHOST_BINARY + " play --data " + Play() +
                          " --frames 4 --out out --capture cap --record ";
  const struct {
    std::string script;
    const char* record;
    const char* lines;    // where the error stream goes
    const char* earlier;  // its bytes before the run
  } cases[] = {
      {run + "/dev/stdout 1<> cap/capture.bmp 2> lines.txt", "/dev/stdout", "lines.txt", ""},
      {run + "/dev/stderr 1<> cap/capture.bmp 2>> f", "/dev/stderr", "f", "earlier\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const fs::path dir = Fresh("both");
    fs::create_directories(dir / "cap");
    std::ofstream(dir / "cap" / "capture.bmp") << "an earlier picture";
    std::ofstream(dir / c.lines) << c.earlier;
    EXPECT_EQ(Shell("cd '" + dir.string() + "' && " + c.script), 1);
    EXPECT_EQ(TextOf(dir / c.lines), c.earlier + std::string("avmhost: cannot write cap/capture.bmp: the recording ") +
                                         c.record +
                                         " goes through standard output's or standard error's file too; only "
                                         "one output may\n");
    EXPECT_EQ(TextOf(dir / "cap" / "capture.bmp"), "an earlier picture");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// A run of one frame with a capture: the capture, asked for once the frame
// is in, is taken by the frame handed in again (not counted), and written
// whole; the run counts its one frame out and none dropped. An input call
// that ran out its wait (a loaded machine) may cost that frame, never more.
TEST_F(AvmhostPlayOutputs, AOneFrameRunCapturesAndCountsItsOneFrame) {
  ASSERT_TRUE(ok_);
  const fs::path dir = Fresh("one");
  std::string text;
  ASSERT_EQ(RunHostIn(dir.string(), "play --data " + Play() + " --frames 1 --out out --capture cap", &text), 0)
      << text;
  EXPECT_NE(text.find("capture: cap/capture.bmp\n"), std::string::npos) << text;
  const std::string bmp = TextOf(dir / "cap" / "capture.bmp");
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp.compare(0, 2, "BM"), 0);
  EXPECT_EQ(Le32At(bmp, 2), bmp.size()) << "the picture is not whole";
  EXPECT_NE(text.find("frames in: 1\n"), std::string::npos) << text;
  const size_t at = text.find("frames out:");
  ASSERT_NE(at, std::string::npos) << text;
  long long outFrames = -1, dropped = -1, timeouts = -1;
  ASSERT_EQ(sscanf(text.c_str() + at, "frames out: %lld\ndropped frames: %lld\ninput time-outs: %lld", &outFrames,
                   &dropped, &timeouts),
            3)
      << text;
  EXPECT_EQ(outFrames + dropped, 1) << text;
  EXPECT_GE(dropped, 0) << text;
  if (timeouts == 0) {
    EXPECT_EQ(outFrames, 1) << text;
    EXPECT_EQ(dropped, 0) << text;
  }
}

// A recording over one of the run's own files (its frames, a bird's-eye
// file of the data folder) is refused before the work, the file kept.
TEST_F(AvmhostPlayOutputs, ARecordingOverTheRunsOwnFilesIsRefused) {
  ASSERT_TRUE(ok_);
  const fs::path dir = Fresh("own");
  const struct {
    std::string name;
    std::string role;
  } cases[] = {{"play_frames.nv12", "play frames"}, {"quad.bmp", "quad frame"}, {"lut_config.krv", "data file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Play() + "/" + c.name;
    const std::string before = TextOf(target);
    const int rc = Shell("cd '" + dir.string() + "' && " + AVMHOST_BINARY + " play --data " + Play() +
                         " --frames 4 --out out --record " + target + " > lines.txt 2>&1");
    const std::string lines = TextOf(dir / "lines.txt");
    EXPECT_EQ(rc, 1) << lines;
    EXPECT_EQ(lines, "avmhost: cannot write " + target + ": it is this run's " + c.role + " " + target + "\n");
    EXPECT_TRUE(TextOf(target) == before);
  }
}

// A FIFO with no reader would block the recording's start for good, and
// with one it is a pipe the recording cannot go back in: either way it is
// refused before any frame is handed in. (The time-out only ends a run
// that blocks.)
TEST_F(AvmhostPlayOutputs, ARecordingToAFifoIsRefusedBeforeTheWork) {
  ASSERT_TRUE(ok_);
  const fs::path dir = Fresh("fifo");
  ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0644), 0);
  const std::string run = std::string("timeout -k 5 60 ") + AVMHOST_BINARY + " play --data " + Play() +
                          " --frames 24 --out out --record ff";
  EXPECT_EQ(Shell("cd '" + dir.string() + "' && " + run + " > alone.txt 2>&1"), 1);
  const std::string alone = TextOf(dir / "alone.txt");
  EXPECT_NE(alone.find("avmhost: cannot write ff: "), std::string::npos) << alone;
  EXPECT_EQ(alone.find("frames in:"), std::string::npos) << alone;
  EXPECT_EQ(alone.find("StartRecordEx"), std::string::npos) << alone;

  // With a reader it is still a pipe, which a recording cannot go back in:
  // refused before the work, the reader gets nothing. The test holds the
  // read end itself from before the run: a reader started beside the run
  // could come after the check and then wait for good.
  FifoReader reader((dir / "ff").string());
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(Shell("cd '" + dir.string() + "' && " + run + " > read.txt 2>&1"), 1);
  const std::string read = TextOf(dir / "read.txt");
  EXPECT_NE(read.find("avmhost: cannot write ff: Illegal seek"), std::string::npos) << read;
  EXPECT_EQ(read.find("frames in:"), std::string::npos) << read;
  EXPECT_EQ(reader.Take(), "");
}

}  // namespace
