// Where avmhost's pictures go: an output it cannot write is named once,
// with the reason, before any work; a picture is on disk whole or not at
// all, also when the disk fills up part way through it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tools/avmhost/command_views.h"
#include "tools/avmhost/host_image.h"
#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_play.h"
#include "tools/avmsample/sample_rig.h"
#include "tools/avmsample/six_sample.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, uintmax_t> OutputsTreeOf(const fs::path& dir) {
  std::map<std::string, uintmax_t> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  return files;
}

std::vector<uint8_t> OutputsBytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole 24-bit BMP of w x h: the size its header states is its length,
// and that is the size of w x h.
bool WholeBmp(const fs::path& file, int w, int h) {
  const std::vector<uint8_t> b = OutputsBytesOf(file);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  const uint32_t stated = b[2] | b[3] << 8 | b[4] << 16 | static_cast<uint32_t>(b[5]) << 24;
  const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  return stated == b.size() && b.size() == 54 + row * static_cast<size_t>(h);
}

class AvmhostOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("avmhost_outputs_" + std::to_string(getpid())));
    fs::create_directories(*root_);
    ok_ = WriteSampleRig(*root_ / "rig") && WriteSixSample(*root_ / "six") && WriteSamplePlay(*root_ / "play");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  static fs::path* root_;
  static bool ok_;
};
fs::path* AvmhostOutputs::root_ = nullptr;
bool AvmhostOutputs::ok_ = false;

// An output folder that is a file or lies in a missing folder, an output
// file in a missing folder or in a folder's place: one line names it and
// why, exit status 1, nothing written, the library not even started.
TEST_F(AvmhostOutputs, AnOutputThatCannotBeWrittenIsNamedOnceBeforeAnyWork) {
  ASSERT_TRUE(ok_);
  const fs::path w = *root_ / "work";
  const std::string rig = (*root_ / "rig").string(), six = (*root_ / "six").string();
  const std::string play = (*root_ / "play").string(), file = (w / "file").string();
  const std::string missing = (w / "missing" / "o").string();
  const std::string notDir = "Not a directory", noEntry = "No such file or directory", isDir = "Is a directory";
  const struct Case {
    std::string args;
    std::string path;  // the output named
    std::string why;
  } cases[] = {
      {"views --data " + rig + " --out " + file, file, notDir},
      {"views --data " + rig + " --out " + missing, missing, noEntry},
      {"views --data " + rig + " --out " + file + "/o", file + "/o", notDir},
      // As root too, /proc takes no new folder.
      {"views --data " + rig + " --out /proc/nope", "/proc/nope", noEntry},
      {"birdseye --data " + rig + " --out " + missing, missing, noEntry},
      {"birdseye --data " + rig + " --out " + w.string(), w.string(), isDir},
      {"birdseye --data " + rig + " --out /proc/nope.bmp", "/proc/nope.bmp", noEntry},
      {"birdseye --six --data " + six + " --out " + missing, missing, noEntry},
      {"birdseye --six --data " + six + " --out " + file + "/s.bmp", file + "/s.bmp", notDir},
      {"bowl --data " + rig + " --out " + file, file, notDir},
      {"bowl --data " + rig + " --out " + missing, missing, noEntry},
      {"calibrate --data " + rig + " --out " + file, file, notDir},
      {"calibrate --out " + missing, missing, noEntry},
      {"play --data " + play + " --frames 2 --out " + file, file, notDir},
      {"play --data " + play + " --frames 2 --out " + missing, missing, noEntry},
      {"play --data " + play + " --frames 2 --out " + w.string() + " --capture " + missing, missing, noEntry},
      {"play --data " + play + " --frames 2 --out " + w.string() + " --record " + missing + ".avi",
       missing + ".avi", noEntry},
  };
  const auto data = OutputsTreeOf(*root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::create_directory(w);
    { std::ofstream(file) << "a file"; }
    const auto before = OutputsTreeOf(*root_);
    std::string text;
    EXPECT_EQ(RunHostIn(w.string(), c.args, &text), 1) << text;
    EXPECT_EQ(text, "avmhost: cannot write " + c.path + ": " + c.why + "\n");
    EXPECT_EQ(OutputsTreeOf(*root_), before);
    fs::remove_all(w);
    EXPECT_EQ(OutputsTreeOf(*root_), data);
  }
}

// A disk that fills up part way (a file size limit that takes the 600 x 400
// pictures but not the 800 x 400 ones): the pictures that fit are written
// whole, the others are named with the reason and leave nothing behind, not
// even a temporary file.
TEST_F(AvmhostOutputs, AFullDiskLeavesNoPartOfAPicture) {
  ASSERT_TRUE(ok_);
  const fs::path out = *root_ / "full";
  fs::create_directory(out);
  std::string text;
  EXPECT_EQ(RunHostIn(root_->string(), "views --data " + (*root_ / "rig").string() + " --out " + out.string(), &text,
                      800000),
            1)
      << text;
  int written = 0, refused = 0;
  std::vector<std::string> expected;
  for (const HostView& v : HostViews()) {
    std::vector<std::string> names = {v.name, std::string(v.name) + "_mesh"};
    if (v.kind == HostView::kUndist && v.camera <= 2) names.push_back(std::string(v.name) + "_lines");
    for (const std::string& n : names) {
      const fs::path p = out / (n + ".bmp");
      SCOPED_TRACE(n);
      if (54 + v.width * 3 * v.height <= 800000) {
        EXPECT_TRUE(WholeBmp(p, v.width, v.height));
        ++written;
      } else {
        EXPECT_FALSE(fs::exists(p));
        EXPECT_NE(text.find("avmhost: cannot write " + p.string() + ": File too large\n"), std::string::npos) << text;
        ++refused;
      }
    }
  }
  ASSERT_GT(written, 0);
  ASSERT_GT(refused, 0);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(out)) entries += e.path().extension() == ".bmp" ? 1 : 100;
  EXPECT_EQ(entries, written) << "a file other than the whole pictures";
  EXPECT_NE(text.find("\n" + std::to_string(written) + " pictures written to " + out.string() + "\n"),
            std::string::npos)
      << text;
}

// The picture writer itself, in a child process under a file size limit:
// a picture that cannot be written whole keeps the one already under its
// name as it was, and leaves nothing beside it; one that fits replaces it.
TEST(AvmhostPictureWriter, AFailedWriteKeepsThePictureUnderItsName) {
  const fs::path dir = fs::temp_directory_path() / ("avmhost_writer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "p.bmp";
  HostImage old;
  old.width = 64;
  old.height = 48;
  old.data.assign(64 * 48, 77);
  ASSERT_TRUE(HostImage_WriteBmp(file.string(), old));
  const std::vector<uint8_t> oldBytes = OutputsBytesOf(file);
  const struct Case {
    int side;
    bool fits;
  } cases[] = {{400, false}, {100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    const std::vector<uint8_t> before = OutputsBytesOf(file);
    HostImage big;
    big.width = big.height = c.side;
    big.data.assign(static_cast<size_t>(c.side) * c.side, 200);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{100000, 100000};
      std::string why;
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
      const bool ok = HostImage_WriteBmp(file.string(), big, &why);
      _exit(ok ? 0 : why == "File too large" ? 1 : 2);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.fits ? 0 : 1);
    if (c.fits)
      EXPECT_TRUE(WholeBmp(file, c.side, c.side));
    else
      EXPECT_EQ(OutputsBytesOf(file), before);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path() == file ? 1 : 100;
    EXPECT_EQ(entries, 1);
  }
  EXPECT_NE(OutputsBytesOf(file), oldBytes);
  fs::remove_all(dir);
}

// A pipe (or device) named as the output is written as it is: the reader
// gets the whole picture and the pipe stays a pipe, not replaced by a file.
TEST(AvmhostPictureWriter, APipeIsWrittenAsItIs) {
  const fs::path dir = fs::temp_directory_path() / ("avmhost_pipe_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "pipe.bmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open for reading first (without waiting for a writer); the small
  // picture fits the pipe's buffer.
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  HostImage pic;
  pic.width = 16;
  pic.height = 8;
  pic.data.assign(16 * 8, 9);
  std::string why;
  EXPECT_TRUE(HostImage_WriteBmp(fifo.string(), pic, &why)) << why;
  std::vector<uint8_t> got(4096);
  const ssize_t n = read(rd, got.data(), got.size());
  close(rd);
  EXPECT_EQ(n, 54 + 16 * 3 * 8);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path() == fifo ? 1 : 100;
  EXPECT_EQ(entries, 1);
  fs::remove_all(dir);
}

}  // namespace
