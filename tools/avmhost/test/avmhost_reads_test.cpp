// What avmhost reads from a data folder: only a missing name counts as
// missing; a file that cannot be read (another user's 0600 file, a link that
// may not be followed, a file of /proc) stops the command before any work
// with a line naming it; a configuration the library cannot use is said; a
// frame is judged by its header before its pixels are read, and a file a
// command copies or reads whole is bounded by what its kind holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_calibrate.h"
#include "tools/avmsample/sample_play.h"
#include "tools/avmsample/sample_rig.h"
#include "tools/avmsample/six_sample.h"

namespace {

namespace fs = std::filesystem;

// Far below the runs' own limit, far above a refusal's time on a loaded
// machine: a run that waits or reads gigabytes is ended and fails.
constexpr int kReadsLimit = 120;
constexpr uid_t kReadsUser = 4343, kReadsOther = 4344;

class AvmhostReads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("avmhost_reads_" + std::to_string(getpid())));
    fs::create_directories(*root_);
    ok_ = WriteSampleRig((*root_ / "rig").string()) && WriteSampleCalibrate((*root_ / "cal").string()) &&
          WriteSampleCalibrateLayout((*root_ / "lens").string(), 1, 3) && WriteSamplePlay((*root_ / "play").string()) &&
          WriteSixSample((*root_ / "six").string());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  // A fresh work folder holding a copy of sample as "data", every folder
  // 0755 and file 0644 whatever the umask (a dropped user reads them), the
  // work folder itself open to all (the user's outputs go there); the data
  // owner's when given (a command may write its files there too).
  fs::path Work(const char* sample, uid_t owner = 0) {
    const fs::path work = *root_ / "work";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy(*root_ / sample, work / "data", fs::copy_options::recursive);
    chmod(root_->c_str(), 0755);
    chmod(work.c_str(), 01777);
    chmod((work / "data").c_str(), 0755);
    chown((work / "data").c_str(), owner, owner);
    for (const auto& e : fs::recursive_directory_iterator(work / "data")) {
      chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
      chown(e.path().c_str(), owner, owner);
    }
    return work;
  }
  static fs::path* root_;
  static bool ok_;
};
fs::path* AvmhostReads::root_ = nullptr;
bool AvmhostReads::ok_ = false;

// avmhost in cwd (as uid when not 0, through setpriv), both streams into
// *out, ended after kReadsLimit seconds: its exit status, 124 or more when
// ended.
int ReadsRun(const fs::path& cwd, const std::string& args, std::string* out, uid_t uid = 0) {
  const std::string as = uid == 0 ? "" : "setpriv --reuid=" + std::to_string(uid) + " --regid=" +
                                             std::to_string(uid) + " --clear-groups ";
  const std::string cmd = "cd '" + cwd.string() + "' && timeout -k 5 " + std::to_string(kReadsLimit) + " " + as +
                          AVMHOST_BINARY + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void ReadsWrite(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadsText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's bytes kept, its size made `size` (a sparse tail: nothing is
// stored for it).
bool ReadsGrow(const fs::path& file, off_t size) { return truncate(file.c_str(), size) == 0; }

// Every command's run on a data folder "data" of the sample it needs, and
// what it writes (beside the data folder).
struct ReadsCommand {
  const char* sample;
  const char* args;  // before " --data data"
  const char* out;
};
const ReadsCommand kReadsCommands[] = {
    {"rig", "config", nullptr},
    {"rig", "birdseye --out o.bmp", "o.bmp"},
    {"rig", "views --out o", "o"},
    {"rig", "bowl --out o", "o"},
    {"six", "birdseye --six --out o.bmp", "o.bmp"},
    {"play", "play --frames 2 --out o", "o"},
    {"cal", "calibrate --out o", "o"},
};

// Another user's 0600 file the caller (a plain user) cannot read, at each
// data file a command reads or copies: the command names it and the
// system's reason, exits 1 and writes nothing. Taking it as missing would
// use the defaults (another car, another configuration) and report success.
TEST_F(AvmhostReads, AFileThatCannotBeReadIsNeverTakenAsMissing) {
  ASSERT_TRUE(ok_);
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const struct Case {
    const char* sample;
    const char* file;
    const char* args;
    const char* out;
  } cases[] = {
      {"cal", "calibrate_site.txt", "calibrate --out o", "o"},
      {"cal", "globalimage_base.txt", "calibrate --out o", "o"},
      {"lens", "table.txt", "calibrate --out o", "o"},
      {"lens", "table7.krv", "calibrate --out o", "o"},
      {"rig", "globalimage_base.txt", "config", nullptr},
      {"rig", "globalimage_base.txt", "birdseye --out o.bmp", "o.bmp"},
      {"rig", "globalimage_base.txt", "views --out o", "o"},
      {"six", "globalimage_base.txt", "birdseye --six --out o.bmp", "o.bmp"},
      {"play", "globalimage_base.txt", "play --frames 2 --out o", "o"},
      {"play", "play_frames.nv12", "play --frames 2 --out o", "o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", " + c.args);
    const fs::path work = Work(c.sample, kReadsUser);
    const fs::path file = work / "data" / c.file;
    ASSERT_TRUE(fs::exists(file));
    ASSERT_EQ(chown(file.c_str(), kReadsOther, kReadsOther), 0);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    std::string text;
    EXPECT_EQ(ReadsRun(work, std::string(c.args) + " --data data", &text, kReadsUser), 1) << text;
    EXPECT_NE(text.find("avmhost: cannot read data/" + std::string(c.file) + ": Permission denied\n"),
              std::string::npos)
        << text;
    if (c.out != nullptr) {
      EXPECT_FALSE(fs::exists(work / c.out));
    }
  }
  fs::remove_all(*root_ / "work");
}

// A configuration the library cannot use (it would keep its defaults and
// say nothing): empty, another kind of text, too few fields. Every command
// says so and exits 1 before any work; one of 24 fields with a line after
// it is taken.
TEST_F(AvmhostReads, ABaseFileTheLibraryCannotUseIsSaid) {
  ASSERT_TRUE(ok_);
  const struct Case {
    std::string text;
    std::string why;  // empty: taken
  } cases[] = {
      {"", "the file is empty"},
      {"GIF89a\n", "its field 1 does not parse"},
      {"2000,200,100\n", "its field 4 does not parse"},
      {"2000,200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0,0,0,0,0\n", "its field 21 does not parse"},
      // The last field cut: the library would keep its earlier value for it.
      {"2000,200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0\n", "its field 24 does not parse"},
  };
  for (const ReadsCommand& cmd : kReadsCommands)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(cmd.args) + ", \"" + c.text + "\"");
      const fs::path work = Work(cmd.sample);
      ReadsWrite(work / "data" / "globalimage_base.txt", c.text);
      std::string text;
      EXPECT_EQ(ReadsRun(work, std::string(cmd.args) + " --data data", &text), 1) << text;
      EXPECT_NE(text.find("avmhost: cannot use data/globalimage_base.txt: " + c.why), std::string::npos) << text;
      if (cmd.out != nullptr) {
        EXPECT_FALSE(fs::exists(work / cmd.out));
      }
    }
  // The sample's own text with a further line is the configuration.
  const fs::path work = Work("rig");
  const std::string base = ReadsText(work / "data" / "globalimage_base.txt");
  ReadsWrite(work / "data" / "globalimage_base.txt", base + "\nnotes\n");
  std::string text;
  EXPECT_EQ(ReadsRun(work, "config --data data", &text), 0) << text;
  fs::remove_all(*root_ / "work");
}

// A frame is judged by its header before its pixels are read: a 1 GiB
// sparse file that is no BMP, or whose header describes a picture far
// smaller, is refused at once with both sizes said, nothing written; a few
// bytes past the picture are taken.
TEST_F(AvmhostReads, AFrameIsJudgedByItsHeaderFirst) {
  ASSERT_TRUE(ok_);
  constexpr off_t kGiB = off_t(1) << 30;
  const struct Case {
    const char* sample;
    const char* frame;
    const char* args;
    const char* out;
  } commands[] = {
      {"rig", "quad.bmp", "birdseye --out o.bmp", "o.bmp"},
      {"rig", "quad.bmp", "views --out o", "o"},
      {"rig", "quad.bmp", "bowl --out o", "o"},
      {"six", "frame1.bmp", "birdseye --six --out o.bmp", "o.bmp"},
      {"play", "quad.bmp", "play --frames 2 --out o", "o"},
      {"cal", "quad.bmp", "calibrate --out o", "o"},
  };
  for (const Case& c : commands) {
    SCOPED_TRACE(c.args);
    // Its picture, then a gigabyte it cannot have.
    fs::path work = Work(c.sample);
    const fs::path frame = work / "data" / c.frame;
    const uintmax_t size = fs::file_size(frame);
    ASSERT_TRUE(ReadsGrow(frame, kGiB));
    std::string text;
    EXPECT_EQ(ReadsRun(work, std::string(c.args) + " --data data", &text), 1) << text;
    EXPECT_NE(text.find("data/" + std::string(c.frame) + ": too long: its "), std::string::npos) << text;
    EXPECT_NE(text.find("(its header says a file of " + std::to_string(size) + " bytes), the file holds " +
                        std::to_string(kGiB) + " bytes\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(work / c.out));
    // No BMP at all: said from its first bytes.
    work = Work(c.sample);
    ASSERT_TRUE(ReadsGrow(work / "data" / c.frame, 0) && ReadsGrow(work / "data" / c.frame, kGiB));
    text.clear();
    EXPECT_EQ(ReadsRun(work, std::string(c.args) + " --data data", &text), 1) << text;
    EXPECT_NE(text.find("data/" + std::string(c.frame) + ": not a BMP file\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(work / c.out));
  }
  // A few trailing bytes (a writer's padding) are no reason to refuse.
  const fs::path work = Work("rig");
  const fs::path frame = work / "data" / "quad.bmp";
  ASSERT_TRUE(ReadsGrow(frame, static_cast<off_t>(fs::file_size(frame)) + 2));
  std::string text;
  EXPECT_EQ(ReadsRun(work, "birdseye --out o.bmp --data data", &text), 0) << text;
  EXPECT_TRUE(fs::exists(work / "o.bmp"));
  fs::remove_all(*root_ / "work");
}

// A file a command copies or reads whole, grown (sparse) far past what its
// kind holds: refused with its size and the bound, exit 1, nothing written
// (calibrate would copy 3 GiB into its set).
TEST_F(AvmhostReads, AFileReadWholeIsBoundedByWhatItsKindHolds) {
  ASSERT_TRUE(ok_);
  constexpr off_t k3GiB = off_t(3) << 30;
  const struct Case {
    const char* sample;
    const char* file;
    const char* args;
    const char* out;
    std::string why;
  } cases[] = {
      {"lens", "table.txt", "calibrate --out o", "o",
       "3221225472 bytes, more than a one-line text file holds (at most 65536)"},
      {"lens", "table7.krv", "calibrate --out o", "o", "3221225472 bytes, more than the "},
      {"cal", "calibrate_site.txt", "calibrate --out o", "o",
       "3221225472 bytes, more than a site record holds (at most 65536)"},
      {"cal", "globalimage_base.txt", "calibrate --out o", "o",
       "3221225472 bytes, more than a globalimage_base.txt holds (at most 65536)"},
      {"rig", "globalimage_base.txt", "config", nullptr,
       "3221225472 bytes, more than a globalimage_base.txt holds (at most 65536)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", " + c.args);
    const fs::path work = Work(c.sample);
    ASSERT_TRUE(ReadsGrow(work / "data" / c.file, k3GiB));
    std::string text;
    EXPECT_EQ(ReadsRun(work, std::string(c.args) + " --data data", &text), 1) << text;
    EXPECT_NE(text.find("avmhost: cannot read data/" + std::string(c.file) + ": " + c.why), std::string::npos)
        << text;
    if (c.out != nullptr) {
      EXPECT_FALSE(fs::exists(work / c.out));
    }
  }
  fs::remove_all(*root_ / "work");
}

// A data file that is another user's link in a data folder others may
// write, leading into /proc: refused with the walk's line by every command
// that reads it, nothing read or written. A link of root's own to a file of
// /proc or /sys is no data file either; nor is a configuration that is one.
TEST_F(AvmhostReads, ALinkIntoProcIsNoDataFile) {
  ASSERT_TRUE(ok_);
  const struct Case {
    const char* sample;
    const char* file;
    const char* args;
    const char* out;
  } cases[] = {
      {"rig", "quad.bmp", "birdseye --out o.bmp", "o.bmp"},
      {"rig", "quad.bmp", "views --out o", "o"},
      {"rig", "quad.bmp", "bowl --out o", "o"},
      {"six", "frame1.bmp", "birdseye --six --out o.bmp", "o.bmp"},
      {"play", "quad.bmp", "play --frames 2 --out o", "o"},
      {"cal", "quad.bmp", "calibrate --out o", "o"},
      {"rig", "globalimage_base.txt", "config", nullptr},
  };
  for (const Case& c : cases)
    for (const char* target : {"/proc/self/status", "/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled"})
      for (const bool others : {true, false}) {
        if (!fs::exists(target)) continue;
        SCOPED_TRACE(std::string(c.file) + " -> " + target + (others ? ", another user's" : ", root's") + ", " +
                     c.args);
        const fs::path work = Work(c.sample);
        const fs::path data = work / "data", link = data / c.file;
        fs::remove(link);
        ASSERT_EQ(symlink(target, link.c_str()), 0);
        if (others) {
          ASSERT_EQ(lchown(link.c_str(), kReadsUser, kReadsUser), 0);
          ASSERT_EQ(chmod(data.c_str(), 01777), 0);
        }
        std::string text;
        EXPECT_EQ(ReadsRun(work, std::string(c.args) + " --data data", &text), 1) << text;
        if (others) {
          EXPECT_NE(text.find("data/" + std::string(c.file) + " is a link of user " + std::to_string(kReadsUser) +
                              " in a folder other users may write"),
                    std::string::npos)
              << text;
        } else {
          EXPECT_NE(text.find("data/" + std::string(c.file) + " is a file of the kernel's " +
                              (std::string(target).rfind("/proc/", 0) == 0 ? "proc" : "sysfs") +
                              " file system, not a data file\n"),
                    std::string::npos)
              << text;
        }
        // Never read as a frame or a configuration.
        EXPECT_EQ(text.find("not a BMP file"), std::string::npos) << text;
        EXPECT_EQ(text.find("does not parse"), std::string::npos) << text;
        if (c.out != nullptr) {
          EXPECT_FALSE(fs::exists(work / c.out));
        }
      }
  fs::remove_all(*root_ / "work");
}

// A data folder one of whose parts is a file: every command names the
// configuration and the system's reason ("Not a directory"), exits 1 and
// writes nothing. Taken as missing, the library's defaults would stand in
// for the whole folder.
TEST_F(AvmhostReads, AFolderPartThatIsAFileIsNeverTakenAsMissing) {
  ASSERT_TRUE(ok_);
  const fs::path work = Work("rig");
  ReadsWrite(work / "f", "not a folder\n");
  for (const ReadsCommand& cmd : kReadsCommands) {
    SCOPED_TRACE(cmd.args);
    std::string text;
    EXPECT_EQ(ReadsRun(work, std::string(cmd.args) + " --data f/data", &text), 1) << text;
    EXPECT_NE(text.find("avmhost: cannot read f/data/globalimage_base.txt: Not a directory\n"), std::string::npos)
        << text;
    if (cmd.out != nullptr) {
      EXPECT_FALSE(fs::exists(work / cmd.out));
    }
  }
  fs::remove_all(*root_ / "work");
}

// The files of the data folder that only the library reads in `play` (the
// six-camera mix areas the decoder's start loads; with a recording, the
// overlay's icons) are judged as the run's own, before any work: another
// user's 0600 file, a FIFO, a device, a file of /proc or a part of the path
// that is a file stops the run with a line naming it, exit 1, nothing made
// or written. Left to the library, each was its log line and exit 0.
TEST_F(AvmhostReads, PlayJudgesTheFilesOnlyTheLibraryReadsBeforeAnyWork) {
  ASSERT_TRUE(ok_);
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  enum Kind { kOthers, kFifo, kDevice, kKernel, kFilePart };
  const struct File {
    const char* name;
    bool recording;  // read only with a recording
  } files[] = {
      {"lut_mixareainfo_sixex.krv", false},
      {"res/icon_720p_10.bmp", true},
      {"res/icon_720p_right.bmp", true},
  };
  const struct Case {
    Kind kind;
    const char* why;  // the end of the line
  } cases[] = {
      {kOthers, ": Permission denied\n"},
      {kFifo, " is a FIFO, not a regular file\n"},
      {kDevice, " is a device, not a regular file\n"},
      {kKernel, " is a file of the kernel's proc file system, not a data file\n"},
      {kFilePart, ": Not a directory\n"},
  };
  for (const File& file : files)
    for (const Case& c : cases) {
      // A file in the icons' folder's place: the first icon judged names it.
      if (c.kind == kFilePart && &file != &files[1]) continue;
      SCOPED_TRACE(std::string(file.name) + ", case " + std::to_string(c.kind));
      const fs::path work = Work("play", kReadsUser);
      const fs::path data = work / "data", path = data / file.name;
      fs::create_directories(path.parent_path());
      fs::remove(path);
      uid_t as = 0;
      switch (c.kind) {
        case kOthers:
          ReadsWrite(path, "another user's\n");
          ASSERT_EQ(chown(path.c_str(), kReadsOther, kReadsOther), 0);
          ASSERT_EQ(chmod(path.c_str(), 0600), 0);
          as = kReadsUser;
          break;
        case kFifo:
          ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
          break;
        case kDevice:
          ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "the numbers of /dev/null";
          break;
        case kKernel:
          ASSERT_EQ(symlink("/proc/version", path.c_str()), 0);
          break;
        case kFilePart:
          fs::remove_all(path.parent_path());
          ReadsWrite(path.parent_path(), "not a folder\n");
          break;
      }
      const std::string shown = c.kind == kFilePart ? "data/res/icon_720p_0.bmp" : std::string("data/") + file.name;
      std::string text;
      const std::string args = std::string("play --frames 2 --out o") + (file.recording ? " --record r.avi" : "");
      EXPECT_EQ(ReadsRun(work, args + " --data data", &text, as), 1) << text;
      const std::string line = "avmhost: cannot read " + shown + ": " +
                               (c.why[0] == ':' ? std::string(c.why + 2) : shown + c.why);
      EXPECT_NE(text.find(line), std::string::npos) << text;
      // Before any work: no bird's-eye file built, nothing made or written.
      EXPECT_FALSE(fs::exists(data / "lut_birdseye.krv"));
      EXPECT_FALSE(fs::exists(work / "o"));
      EXPECT_FALSE(fs::exists(work / "r.avi"));
    }
  fs::remove_all(*root_ / "work");
}

#ifdef AVMHOST_READ_ERROR_SHIM
// A read that fails (EIO, from the preloaded shim) inside a data file is
// said as the read error, never as a file that describes nothing or is no
// camera file, and never stood in for by a default: by avmhost's own reads
// (play_frames.txt, the camera file's magic and quad size, a six-camera
// camera file's group) and by the library's two readers of the camera file
// (the bird's-eye build's, then the merger's), at its header, its points,
// its tail and its band sizes. Exit 1, nothing written.
TEST_F(AvmhostReads, AReadErrorInADataFileIsSaidAsOne) {
  ASSERT_TRUE(ok_);
  // The camera file's tail (the quad size words) and band sizes, found by
  // their content: the play frames' size, and 20 bytes before the end.
  const fs::path play = *root_ / "play";
  int w = 0, h = 0, count = 0;
  ASSERT_EQ(sscanf(ReadsText(play / "play_frames.txt").c_str(), "%d %d %d", &w, &h, &count), 3);
  const std::string camera = ReadsText(play / "lut_config.krv");
  std::string words(8, '\0');
  for (int i = 0; i < 4; ++i) {
    words[i] = static_cast<char>((w >> (8 * i)) & 0xFF);
    words[4 + i] = static_cast<char>((h >> (8 * i)) & 0xFF);
  }
  const size_t tail = camera.find(words, 68);
  ASSERT_NE(tail, std::string::npos);
  const std::string bands = std::to_string(camera.size() - 20), at = std::to_string(tail);
  const struct Case {
    const char* sample;
    const char* args;
    const char* file;
    const char* caller;  // "": avmhost's own read
    int skip;            // streams of the file left whole first
    std::string from;    // the first byte that fails
    const char* line;
  } cases[] = {
      {"play", "play --frames 2 --out o", "play_frames.txt", "", 0, "0",
       "avmhost: cannot read data/play_frames.txt: Input/output error\n"},
      {"play", "play --frames 2 --out o", "lut_config.krv", "", 0, "0",
       "avmhost: cannot read the camera file data/lut_config.krv: Input/output error\n"},
      {"play", "play --frames 2 --out o", "lut_config.krv", "", 0, at,
       "avmhost: cannot read the camera file data/lut_config.krv: Input/output error\n"},
      {"six", "birdseye --six --out o.bmp", "lut_config_a.krv", "", 0, "0",
       "avmhost: cannot read the camera file data/lut_config_a.krv: Input/output error\n"},
      {"play", "play --frames 2 --out o", "lut_config.krv", "libavmcore", 0, "0",
       "LUTOB_LoadConfig: cannot read data/lut_config.krv: Input/output error\n"},
      {"play", "play --frames 2 --out o", "lut_config.krv", "libavmcore", 0, at,
       "LUTOB_LoadConfig: cannot read data/lut_config.krv: Input/output error\n"},
      {"play", "play --frames 2 --out o", "lut_config.krv", "libavmcore", 0, bands,
       "LUTOB_LoadConfig: cannot read data/lut_config.krv: Input/output error\n"},
      {"play", "play --frames 2 --out o", "lut_config.krv", "libavmcore", 1, "0",
       "LoadLUTConfig: cannot read data/lut_config.krv: Input/output error\n"},
      {"play", "play --frames 2 --out o", "lut_config.krv", "libavmcore", 1, "100",
       "LoadLUTConfig: cannot read data/lut_config.krv: Input/output error\n"},
      {"play", "play --frames 2 --out o", "lut_config.krv", "libavmcore", 1, at,
       "LoadLUTConfig: cannot read data/lut_config.krv: Input/output error\n"},
      {"play", "play --frames 2 --out o", "lut_config.krv", "libavmcore", 1, bands,
       "LoadLUTConfig: cannot read data/lut_config.krv: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + ", " + c.file + " from byte " + c.from + (c.caller[0] ? " in " : "") +
                 c.caller + ", skip " + std::to_string(c.skip));
    const fs::path work = Work(c.sample);
    // Only avmhost runs with the shim (the ASan runtime then comes second).
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string env = std::string("env LD_PRELOAD=") + AVMHOST_READ_ERROR_SHIM + " 'ASAN_OPTIONS=" +
                            (asan != nullptr ? std::string(asan) + ":" : "") +
                            "verify_asan_link_order=0' AVM_READ_ERROR_NAME=" + c.file +
                            " AVM_READ_ERROR_FROM=" + c.from + " AVM_READ_ERROR_SKIP=" + std::to_string(c.skip) +
                            " AVM_READ_ERROR_CALLER=" + c.caller + " ";
    const std::string cmd = "cd '" + work.string() + "' && timeout -k 5 " + std::to_string(kReadsLimit) + " " + env +
                            AVMHOST_BINARY + " " + c.args + " --data data 2>&1";
    std::string text;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    const int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << text;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    for (const char* bad : {"does not describe", "not a camera parameter file", " is short"})
      EXPECT_EQ(text.find(bad), std::string::npos) << text;
    // avmhost's reads come before any work; the library's stop the build.
    if (c.caller[0] == '\0') {
      EXPECT_FALSE(fs::exists(work / "o"));
    }
    EXPECT_FALSE(fs::exists(work / "o.bmp"));
    EXPECT_FALSE(fs::exists(work / "o" / "birdseye_first_before.bmp"));
  }
  fs::remove_all(*root_ / "work");
}
#endif

}  // namespace
