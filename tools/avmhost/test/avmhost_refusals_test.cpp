// avmhost's refusals say what and why: a frame that cannot be read names the
// system's reason or what is wrong with the file; a data file that is no
// regular file (another user's FIFO) is refused at once; an option given
// twice takes its last value, as every command's usage says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "tools/avmhost/host_image.h"
#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_calibrate.h"
#include "tools/avmsample/sample_play.h"
#include "tools/avmsample/sample_rig.h"
#include "tools/avmsample/six_sample.h"

namespace {

namespace fs = std::filesystem;

class AvmhostRefusals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("avmhost_refusals_" + std::to_string(getpid())));
    fs::create_directories(*root_);
    ok_ = WriteSampleRig(*root_ / "rig") && WriteSampleCalibrate(*root_ / "cal") && WriteSamplePlay(*root_ / "play") &&
          WriteSixSample(*root_ / "six");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  static fs::path* root_;
  static bool ok_;
};
fs::path* AvmhostRefusals::root_ = nullptr;
bool AvmhostRefusals::ok_ = false;

std::vector<uint8_t> RefusalsBytesOf(const fs::path& file) { return testsupport::ReadFileBytes(file); }

void RefusalsWrite(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A quad frame that is missing, a folder, empty, no BMP, or cut short in its
// header or its pixels: the command reading it (each command in turn) names
// it and why, exits 1 and writes nothing.
TEST_F(AvmhostRefusals, AFrameThatCannotBeReadIsNamedWithWhy) {
  ASSERT_TRUE(ok_);
  const fs::path work = *root_ / "work";
  const std::string rig = (*root_ / "rig").string();
  const std::vector<uint8_t> quad = RefusalsBytesOf(*root_ / "rig" / "quad.bmp");
  ASSERT_GT(quad.size(), 1000u);
  const struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // none: the name is left missing
    bool folder;
    std::string why;
  } cases[] = {
      {"missing", {}, false, "No such file or directory"},
      {"a folder", {}, true, (work / "frame.bmp").string() + " is a folder, not a regular file"},
      {"empty", {}, false, "the file is empty"},
      {"no BMP", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, false, "not a BMP file"},
      {"header cut short", std::vector<uint8_t>(quad.begin(), quad.begin() + 30), false,
       "cut short: 30 bytes, less than a BMP header"},
      {"pixels cut short", std::vector<uint8_t>(quad.begin(), quad.end() - 1), false, "cut short: its "},
  };
  const char* commands[] = {"views", "birdseye", "bowl", "calibrate"};
  int k = 0;
  for (const Case& c : cases) {
    const char* command = commands[k++ % 4];
    SCOPED_TRACE(std::string(c.name) + ", " + command);
    fs::create_directories(work);
    const fs::path frame = work / "frame.bmp";
    if (c.folder)
      fs::create_directory(frame);
    else if (std::string(c.name) != "missing")
      RefusalsWrite(frame, c.bytes);
    const std::string out = std::string(command) == "birdseye" ? "out.bmp" : "out";
    std::string text;
    EXPECT_EQ(RunHostIn(work.string(),
                        std::string(command) + " --data " + rig + " --frame " + frame.string() + " --out " + out,
                        &text),
              1)
        << text;
    EXPECT_NE(text.find("avmhost: cannot read the quad frame " + frame.string() + ": " + c.why), std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(work / out));
    fs::remove_all(work);
  }
}

// An option given twice takes its last value: two outputs, frames or data
// folders that are each refused, and the refusal names the last one. Every
// command's usage says so.
TEST_F(AvmhostRefusals, AnOptionGivenTwiceTakesItsLastValue) {
  ASSERT_TRUE(ok_);
  const fs::path work = *root_ / "twice";
  fs::create_directories(work);
  const std::string rig = (*root_ / "rig").string();
  const std::string first = (work / "none1" / "x").string(), last = (work / "none2" / "y").string();
  const struct Case {
    std::string args;
    std::string expected;  // a line the refusal of the last value prints
  } cases[] = {
      {"views --data " + rig + " --out " + first + " --out " + last, "cannot write " + last + ": "},
      {"birdseye --data " + rig + " --out " + first + " --out " + last, "cannot write " + last + ": "},
      {"calibrate --data " + rig + " --out " + first + " --out " + last, "cannot write " + last + ": "},
      {"views --data " + rig + " --frame " + first + " --frame " + last, "cannot read the quad frame " + last + ": "},
      {"bowl --data " + first + " --data " + last, "cannot read the quad frame " + last + "/quad.bmp: "},
      {"play --data " + rig + " --frames 2 --frames 0", "not '0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string text;
    EXPECT_NE(RunHostIn(work.string(), c.args, &text), 0) << text;
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_EQ(text.find(first), std::string::npos) << text;
  }
  // The line follows every usage, the whole one and each command's.
  for (const char* help : {"--help", "play --help"}) {
    std::string text;
    EXPECT_EQ(RunHost(help, &text), 0);
    EXPECT_NE(text.find("\n  an option given twice takes its last value\n"), std::string::npos) << help << text;
  }
  fs::remove_all(work);
}

// avmhost in cwd with both streams into *out, ended (TERM, then KILL) after
// limit seconds: a run that waits for good fails the test, it does not hang
// it. Its exit status, 124 or more when it was ended.
int RunHostBounded(const std::string& cwd, const std::string& args, int limit, std::string* out) {
  const std::string cmd = "cd '" + cwd + "' && timeout -k 5 " + std::to_string(limit) + " " + AVMHOST_BINARY + " " +
                          args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A FIFO no one writes, put at a file a command reads from its data folder
// (as another user of a shared folder may): the command does not wait on
// it; it names the file and its kind and exits 1, nothing written.
TEST_F(AvmhostRefusals, AFifoAtADataFileIsRefusedAtOnce) {
  ASSERT_TRUE(ok_);
  const fs::path work = *root_ / "fifo";
  const struct Case {
    const char* sample;
    const char* file;
    std::string args;  // after "--data D"
    const char* out;   // written output, if any
  } cases[] = {
      {"rig", "globalimage_base.txt", "config", nullptr},
      {"rig", "globalimage_base.txt", "birdseye --out o.bmp", "o.bmp"},
      {"rig", "globalimage_base.txt", "views --out o", "o"},
      {"rig", "globalimage_base.txt", "bowl --out o", "o"},
      {"six", "globalimage_base.txt", "birdseye --six --out o.bmp", "o.bmp"},
      {"six", "frame1.bmp", "birdseye --six --out o.bmp", "o.bmp"},
      {"cal", "globalimage_base.txt", "calibrate --out o", "o"},
      {"cal", "table.txt", "calibrate --out o", "o"},
      {"rig", "quad.bmp", "birdseye --out o.bmp", "o.bmp"},
      {"rig", "quad.bmp", "views --out o", "o"},
      {"rig", "lut_config.krv", "views --out o", "o"},
      {"rig", "quad.bmp", "bowl --out o", "o"},
      {"rig", "lut_config.krv", "bowl --out o", "o"},
      {"cal", "calibrate_site.txt", "calibrate --out o", "o"},
      {"cal", "quad.bmp", "calibrate --out o", "o"},
      {"play", "play_frames.txt", "play --frames 2", nullptr},
      {"play", "play_frames.nv12", "play --frames 2", nullptr},
      {"play", "globalimage_base.txt", "play --frames 2", nullptr},
  };
  // Far below the runs' own limit, far above a refusal's time even on a
  // loaded machine.
  constexpr int kLimit = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", " + c.args);
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path data = work / "data";
    fs::copy(*root_ / c.sample, data, fs::copy_options::recursive);
    const fs::path fifo = data / c.file;
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunHostBounded(work.string(), c.args + " --data " + data.string(), kLimit, &text), 1) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kLimit));
    EXPECT_NE(text.find(fifo.string() + " is a FIFO, not a regular file\n"), std::string::npos) << text;
    if (c.out != nullptr) {
      EXPECT_FALSE(fs::exists(work / c.out));
    }
    struct stat st;
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  }
  fs::remove_all(work);
}

}  // namespace
