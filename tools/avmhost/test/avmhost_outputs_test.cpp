// Where avmhost's pictures go: an output it cannot write is named once,
// with the reason, before any work; a picture is on disk whole or not at
// all, also when the disk fills up part way through it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "tools/avmhost/command_views.h"
#include "tools/avmhost/host_files.h"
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

std::vector<uint8_t> OutputsBytesOf(const fs::path& file) { return testsupport::ReadFileBytes(file); }

// A whole 24-bit BMP of w x h: the size its header states is its length,
// and that is the size of w x h.
bool WholeBmp(const fs::path& file, int w, int h) {
  const std::vector<uint8_t> b = OutputsBytesOf(file);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  const uint32_t stated = b[2] | b[3] << 8 | b[4] << 16 | static_cast<uint32_t>(b[5]) << 24;
  const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  return stated == b.size() && b.size() == 54 + row * static_cast<size_t>(h);
}

// A whole 24-bit BMP of any size: the length its header states is its
// length and the length of the rows its header describes.
bool OutputsWholeBmpOfItsSize(const fs::path& file) {
  const std::vector<uint8_t> b = OutputsBytesOf(file);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  auto u32 = [&](size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  const size_t w = u32(18), h = u32(22);
  return b[28] == 24 && u32(2) == b.size() && b.size() == 54 + ((w * 3 + 3) & ~static_cast<size_t>(3)) * h;
}

// Every file below dir with its bytes.
std::map<std::string, std::vector<uint8_t>> OutputsContentsOf(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[e.path().lexically_relative(dir).string()] = e.is_regular_file() ? OutputsBytesOf(e.path())
                                                                            : std::vector<uint8_t>{};
  return files;
}

std::vector<std::string> OutputsNamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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
  // One byte past the longest name a file system takes: refused before the
  // work, not after it.
  const std::string tooLong = (w / std::string(256, 'n')).string(), nameTooLong = "File name too long";
  const std::string longCapture = (w / std::string(255 - 12 - w.string().size(), 'c')).string();
  const struct Case {
    std::string args;
    std::string path;  // the output named
    std::string why;
    std::string folder = "";  // made before the run, at an output's name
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
      {"birdseye --data " + rig + " --out " + tooLong, tooLong, nameTooLong},
      {"birdseye --six --data " + six + " --out " + tooLong, tooLong, nameTooLong},
      {"play --data " + play + " --frames 2 --out " + w.string() + " --record " + tooLong, tooLong, nameTooLong},
      {"views --data " + rig + " --out " + tooLong, tooLong, nameTooLong},
      // A capture folder the file system takes, but a capture path longer
      // than the library takes.
      {"play --data " + play + " --frames 2 --out " + w.string() + " --capture " + longCapture,
       longCapture + "/capture.bmp", "the library takes capture paths of up to 255 bytes"},
      // The data folder takes the bird's-eye files: one that takes no new
      // file (as root too, /proc) is named before the work, even with the
      // frame read from elsewhere.
      {"birdseye --data /proc/self --frame " + rig + "/quad.bmp --out " + file + ".bmp", "/proc/self", noEntry},
      {"birdseye --six --data /proc/self --out " + file + ".bmp", "/proc/self", noEntry},
      {"play --data /proc/self --frames 2 --out " + w.string(), "/proc/self", noEntry},
      // A folder at a picture's or the capture's name is found before the
      // playback, not after it.
      {"play --data " + play + " --frames 2 --out " + w.string(), (w / "birdseye_last_after.bmp").string(), isDir,
       (w / "birdseye_last_after.bmp").string()},
      {"play --data " + play + " --frames 2 --out " + w.string() + " --capture " + (w / "c").string(),
       (w / "c" / "capture.bmp").string(), isDir, (w / "c" / "capture.bmp").string()},
  };
  const auto data = OutputsTreeOf(*root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::create_directory(w);
    { std::ofstream(file) << "a file"; }
    if (!c.folder.empty()) fs::create_directories(c.folder);
    const auto before = OutputsTreeOf(*root_);
    std::string text;
    EXPECT_EQ(RunHostIn(w.string(), c.args, &text), 1) << text;
    EXPECT_EQ(text, "avmhost: cannot write " + c.path + ": " + c.why + "\n");
    EXPECT_EQ(OutputsTreeOf(*root_), before);
    fs::remove_all(w);
    EXPECT_EQ(OutputsTreeOf(*root_), data);
  }
}

// The library's data directory takes 127 characters and keeps the one it
// had for a longer name (at first the unit's own data folder): every
// command given a longer data folder (here a link to a sample) is refused
// before any work, and the sample stays as it was. At 127 characters the
// folder is taken.
TEST_F(AvmhostOutputs, ADataFolderLongerThanTheLibraryTakesIsRefusedBeforeAnyWork) {
  ASSERT_TRUE(ok_);
  const fs::path w = *root_ / "long";
  fs::create_directories(w);
  auto linkOf = [&](size_t length, const fs::path& to, char letter) {
    const fs::path l = w / std::string(length - w.string().size() - 1, letter);
    fs::create_directory_symlink(to, l);
    return l.string();
  };
  const std::string rig = linkOf(128, *root_ / "rig", 'r'), six = linkOf(128, *root_ / "six", 's');
  const std::string play = linkOf(128, *root_ / "play", 'p');
  const std::string out = (w / std::string(128 - w.string().size() - 1, 'o')).string();
  const struct Case {
    std::string args;
    std::string folder;  // the folder named
  } cases[] = {
      {"config --data " + rig, rig},
      {"views --data " + rig + " --out " + (w / "v").string(), rig},
      {"birdseye --data " + rig + " --out " + (w / "b.bmp").string(), rig},
      {"birdseye --six --data " + six + " --out " + (w / "s.bmp").string(), six},
      {"bowl --data " + rig + " --out " + (w / "o").string(), rig},
      {"calibrate --data " + rig, rig},
      {"calibrate --data " + (*root_ / "rig").string() + " --out " + out, out},
      {"play --data " + play + " --frames 2 --out " + (w / "p").string(), play},
  };
  const auto data = OutputsContentsOf(*root_ / "rig");
  const auto sixData = OutputsContentsOf(*root_ / "six");
  const auto playData = OutputsContentsOf(*root_ / "play");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string text;
    EXPECT_EQ(RunHostIn(w.string(), c.args, &text), 1) << text;
    EXPECT_EQ(text, "avmhost: the data folder " + c.folder + " is 128 characters long; the library takes at most 127\n");
    EXPECT_EQ(OutputsNamesIn(w).size(), 3u) << "something was written";
  }
  EXPECT_TRUE(OutputsContentsOf(*root_ / "rig") == data);
  EXPECT_TRUE(OutputsContentsOf(*root_ / "six") == sixData);
  EXPECT_TRUE(OutputsContentsOf(*root_ / "play") == playData);
  std::string text;
  EXPECT_EQ(RunHostIn(w.string(), "config --data " + linkOf(127, *root_ / "rig", 'r'), &text), 0) << text;
  fs::remove_all(w);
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

// An output given as a link is written through it: the link stays a link
// and the file it names gets the whole picture, with nothing left beside
// either. A link to standard output's own descriptor, with standard output
// sent to a file, puts the whole picture, and nothing else, into that file;
// the command's lines go to the error stream. The target's name here is
// 255 bytes long, the most a file system takes.
TEST_F(AvmhostOutputs, ALinkedOutputIsWrittenThroughAndStaysALink) {
  ASSERT_TRUE(ok_);
  const fs::path links = *root_ / "links", pics = *root_ / "pics";
  fs::create_directories(links);
  fs::create_directories(pics);
  const std::string rig = (*root_ / "rig").string();
  const std::string longName(255, 'p');
  { std::ofstream(pics / longName) << "an earlier picture"; }
  fs::create_symlink("../pics/" + longName, links / "to-file");
  fs::create_symlink("/proc/self/fd/1", links / "to-stdout");

  std::string text;
  EXPECT_EQ(RunHostIn(links.string(), "birdseye --data " + rig + " --out to-file", &text), 0) << text;
  EXPECT_TRUE(fs::is_symlink(links / "to-file"));
  EXPECT_EQ(fs::read_symlink(links / "to-file").string(), "../pics/" + longName);
  EXPECT_TRUE(OutputsWholeBmpOfItsSize(pics / longName));

  const std::string cmd = "cd '" + links.string() + "' && " + AVMHOST_BINARY + " birdseye --data " + rig +
                          " --out to-stdout > captured.bmp 2> lines.txt";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_TRUE(fs::is_symlink(links / "to-stdout"));
  EXPECT_EQ(fs::read_symlink(links / "to-stdout").string(), "/proc/self/fd/1");
  EXPECT_TRUE(OutputsWholeBmpOfItsSize(links / "captured.bmp"));
  // The same picture as the one written to the file.
  EXPECT_EQ(OutputsBytesOf(links / "captured.bmp"), OutputsBytesOf(pics / longName));
  const std::vector<uint8_t> lines = OutputsBytesOf(links / "lines.txt");
  EXPECT_NE(std::string(lines.begin(), lines.end()).find("written: to-stdout\n"), std::string::npos);

  EXPECT_EQ(OutputsNamesIn(links), (std::vector<std::string>{"captured.bmp", "lines.txt", "to-file", "to-stdout"}));
  EXPECT_EQ(OutputsNamesIn(pics), std::vector<std::string>{longName});
  fs::remove_all(links);
  fs::remove_all(pics);
}

// The bird's-eye files written into the data folder, with the disk filling
// up part way (a file size limit): the call names the files and the reason,
// exits 1, writes no picture, and every file of the data folder stays byte
// for byte as the run before left it, with no temporary beside them.
TEST_F(AvmhostOutputs, ADataFileWriteThatFailsLeavesTheDataFolderAsItWas) {
  ASSERT_TRUE(ok_);
  const fs::path data = *root_ / "rig-data", out = *root_ / "rig-out";
  fs::copy(*root_ / "rig", data, fs::copy_options::recursive);
  fs::create_directories(out);
  std::string text;
  ASSERT_EQ(RunHostIn(out.string(), "birdseye --data " + data.string() + " --out first.bmp", &text), 0) << text;
  const auto before = OutputsContentsOf(data);
  ASSERT_GT(before.at("lut_birdseye.krv").size(), 1000000u);
  text.clear();
  EXPECT_EQ(RunHostIn(out.string(), "birdseye --data " + data.string() + " --out second.bmp", &text, 1000000), 1)
      << text;
  EXPECT_NE(text.find("avmhost: the bird's-eye files of " + data.string() + " were not written ("), std::string::npos)
      << text;
  EXPECT_NE(text.find("): File too large\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("written: "), std::string::npos) << text;
  EXPECT_TRUE(OutputsContentsOf(data) == before) << "a data file changed, or one was left beside them";
  EXPECT_EQ(OutputsNamesIn(out), std::vector<std::string>{"first.bmp"});
  fs::remove_all(data);
  fs::remove_all(out);
}

// play with a capture and a recording that cannot be written whole (a file
// size limit that takes the bird's-eye files but not the capture; a device
// that is always full): each is named with the reason, the exit status is
// 1, neither is reported as written, and the capture already in the folder
// stays as it was, with nothing beside it.
TEST_F(AvmhostOutputs, ACaptureOrRecordingNotWrittenWholeIsReported) {
  ASSERT_TRUE(ok_);
  const fs::path capture = *root_ / "capture", out = *root_ / "play-out";
  fs::create_directories(capture);
  HostImage earlier;
  earlier.width = 8;
  earlier.height = 4;
  earlier.data.assign(32, 40);
  ASSERT_TRUE(HostImage_WriteBmp((capture / "capture.bmp").string(), earlier));
  const std::vector<uint8_t> earlierBytes = OutputsBytesOf(capture / "capture.bmp");
  std::string text;
  EXPECT_EQ(RunHostIn(root_->string(),
                      "play --data " + (*root_ / "play").string() + " --frames 2 --out " + out.string() +
                          " --capture " + capture.string() + " --record /dev/full",
                      &text, 2000000),
            1)
      << text;
  EXPECT_NE(text.find("avmhost: cannot write /dev/full: No space left on device\n"), std::string::npos) << text;
  EXPECT_NE(text.find("avmhost: cannot write " + capture.string() + "/capture.bmp: "), std::string::npos) << text;
  EXPECT_EQ(text.find("recording: "), std::string::npos) << text;
  EXPECT_EQ(text.find("capture: "), std::string::npos) << text;
  EXPECT_EQ(OutputsBytesOf(capture / "capture.bmp"), earlierBytes);
  EXPECT_EQ(OutputsNamesIn(capture), std::vector<std::string>{"capture.bmp"});
  fs::remove_all(capture);
  fs::remove_all(out);
}

// The picture writer with names of 254 and 255 bytes, the most a file
// system takes: the temporary beside them must fit as well. One byte more is
// refused with the system's reason, and the output check says so before any
// work.
TEST(AvmhostPictureWriter, TheLongestNamesAreWritten) {
  const fs::path dir = fs::temp_directory_path() / ("avmhost_names_" + std::to_string(getpid()));
  fs::create_directories(dir);
  HostImage pic;
  pic.width = 4;
  pic.height = 2;
  pic.data.assign(8, 1);
  for (size_t n : {254u, 255u}) {
    SCOPED_TRACE(n);
    const fs::path file = dir / std::string(n, 'x');
    std::string why;
    EXPECT_TRUE(HostOutput_FileUsable(file.string(), &why)) << why;
    EXPECT_TRUE(HostImage_WriteBmp(file.string(), pic, &why)) << why;
    EXPECT_TRUE(WholeBmp(file, 4, 2));
  }
  const fs::path tooLong = dir / std::string(256, 'x');
  std::string why;
  EXPECT_FALSE(HostOutput_FileUsable(tooLong.string(), &why));
  EXPECT_EQ(why, "File name too long");
  EXPECT_FALSE(HostImage_WriteBmp(tooLong.string(), pic, &why));
  EXPECT_EQ(why, "File name too long");
  EXPECT_EQ(OutputsNamesIn(dir), (std::vector<std::string>{std::string(254, 'x'), std::string(255, 'x')}));
  fs::remove_all(dir);
}

// A path as long as the system takes (PATH_MAX less its NUL), with a short
// last name: the check passes and the picture is written, once new and once
// over itself, with nothing left beside it.
TEST(AvmhostPictureWriter, PathsNearTheLimitAreWritten) {
  const fs::path dir = fs::temp_directory_path() / ("avmhost_deep_" + std::to_string(getpid()));
  HostImage pic;
  pic.width = 4;
  pic.height = 2;
  pic.data.assign(8, 1);
  const size_t most = PATH_MAX - 1;
  for (const size_t last : {1u, 5u}) {
    SCOPED_TRACE(last);
    fs::path deep = dir / ("n" + std::to_string(last));
    while (deep.string().size() + 1 + 200 + 1 + last <= most) deep /= std::string(200, 'd');
    deep /= std::string(most - deep.string().size() - 1 - last - 1, 'e');
    fs::create_directories(deep);
    const fs::path file = deep / std::string(last, 'p');
    ASSERT_EQ(file.string().size(), most);
    for (int round = 0; round < 2; ++round) {
      std::string why;
      EXPECT_TRUE(HostOutput_FileUsable(file.string(), &why)) << why;
      EXPECT_TRUE(HostImage_WriteBmp(file.string(), pic, &why)) << why;
      EXPECT_TRUE(WholeBmp(file, 4, 2));
      EXPECT_EQ(OutputsNamesIn(deep), std::vector<std::string>{std::string(last, 'p')});
    }
  }
  fs::remove_all(dir);
}

// avmsample's play frames under a file size limit that takes the rig's
// files but not the frames (as a disk filling up part way): the failure is
// named with the reason, the earlier frames file stays byte for byte, and
// nothing is left beside it.
TEST(AvmsampleFiles, AFailedWriteKeepsTheEarlierFileAndNamesTheReason) {
  const fs::path dir = fs::temp_directory_path() / ("avmsample_full_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path frames = dir / kPlayFramesFile, errors = dir.string() + ".err";
  { std::ofstream(frames) << "earlier frames"; }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(3);
    const rlimit lim{4000000, 4000000};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    _exit(WriteSamplePlay(dir.string()) ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("avmsample: cannot write " + frames.string() + ": File too large\n"), std::string::npos) << text;
  std::ifstream old(frames);
  const std::string kept((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "earlier frames");
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary left: " << e.path();
  fs::remove_all(dir);
  fs::remove(errors);
}

}  // namespace
