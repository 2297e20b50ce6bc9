// What avmhost's outputs may be: standard output's and standard error's own
// files are written through, in place; a file the caller may not write, a
// file of the run itself or a FIFO no one reads is refused before any work;
// a size limit is reported; a killed run leaves no name behind.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/file_bytes.h"
#include "tools/avmhost/command_views.h"
#include "tools/avmhost/host_files.h"
#include "tools/avmhost/host_image.h"
#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_rig.h"
#include "tools/avmsample/six_sample.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes TargetsBytesOf(const fs::path& file) { return testsupport::ReadFileBytes(file); }

std::string TargetsTextOf(const fs::path& file) {
  const Bytes b = TargetsBytesOf(file);
  return std::string(b.begin(), b.end());
}

void TargetsWrite(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Every file below dir with its bytes (links and folders as empty entries).
std::map<std::string, Bytes> TargetsContentsOf(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[e.path().lexically_relative(dir).string()] =
        e.is_regular_file() && !e.is_symlink() ? TargetsBytesOf(e.path()) : Bytes{};
  return files;
}

// Entries of dir whose names start with ".avm" (a temporary or probe).
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".avm", 0) == 0)
      found.push_back(e.path().filename().string());
  return found;
}

// Runs `sh -c script` in cwd with SIGXFSZ at its default action and, when
// not 0, a file size limit; the exit status, or 128 + the signal.
int RunShell(const std::string& cwd, const std::string& script, uint64_t fileSizeLimit = 0) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    if (fileSizeLimit != 0) {
      const rlimit lim{fileSizeLimit, fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

const std::string kHost = AVMHOST_BINARY;

class AvmhostTargets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ =
        new fs::path(fs::temp_directory_path() / ("avmhost_targets_" + std::to_string(getpid())));
    fs::create_directories(*root_);
    // The work folders in it are reached by runs as another user too,
    // whatever the umask.
    chmod(root_->c_str(), 0755);
    picture_ = new Bytes;
    ok_ = WriteSampleRig(*root_ / "rig") && WriteSixSample(*root_ / "six");
    if (!ok_) return;
    // The picture a plain file gets: every other form must hold the same.
    std::string text;
    ok_ = RunHostIn(root_->string(), "birdseye --data rig --out plain.bmp", &text) == 0;
    *picture_ = TargetsBytesOf(*root_ / "plain.bmp");
    ok_ = ok_ && picture_->size() > 100000;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
    delete picture_;
  }
  // A fresh folder of the test's own, in a 0777 folder.
  static fs::path Work(const std::string& name) {
    const fs::path w = *root_ / name;
    fs::remove_all(w);
    fs::create_directories(w);
    chmod(w.c_str(), 0777);
    return w;
  }
  static fs::path* root_;
  static Bytes* picture_;
  static bool ok_;
};
fs::path* AvmhostTargets::root_ = nullptr;
Bytes* AvmhostTargets::picture_ = nullptr;
bool AvmhostTargets::ok_ = false;

// The picture sent to standard output's or standard error's own file, in
// each form a shell gives it: the file keeps what it held before, the lines
// around the command stay where the shell put them, and the picture lies
// whole between them; the command's lines go to the other stream.
TEST_F(AvmhostTargets, StandardStreamsOwnFileIsWrittenThroughInPlace) {
  ASSERT_TRUE(ok_);
  const std::string run = kHost + " birdseye --data " + (*root_ / "rig").string();
  const Bytes pic = *picture_, previous = B("previous"), head = B("head\n"), tail = B("tail\n");
  const struct Case {
    std::string script;
    Bytes expected;       // in f
    const char* linesIn;  // where "written: " must appear
  } cases[] = {
      {"printf previous > f; " + run + " --out /dev/stdout >> f 2> lines", Cat({previous, pic}),
       "lines"},
      {"printf previous > f; " + run + " --out /proc/self/fd/1 >> f 2> lines", Cat({previous, pic}),
       "lines"},
      {"printf previous > f; " + run + " --out /dev/fd/1 >> f 2> lines", Cat({previous, pic}),
       "lines"},
      {"printf previous > f; " + run + " --out f >> f 2> lines", Cat({previous, pic}), "lines"},
      {"{ echo head; " + run + " --out /dev/stdout; echo tail; } > f 2> lines",
       Cat({head, pic, tail}), "lines"},
      {run + " --out /dev/stdout > f 2> lines", pic, "lines"},
      {"printf previous > f; " + run + " --out /dev/stderr 2>> f > lines", Cat({previous, pic}),
       "lines"},
      {run + " --out /dev/stderr 2> f > lines", pic, "lines"},
      {"{ echo head >&2; " + run + " --out /dev/stderr; echo tail >&2; } 2> f > lines",
       Cat({head, pic, tail}), "lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const fs::path w = Work("streams");
    EXPECT_EQ(RunShell(w.string(), c.script), 0) << TargetsTextOf(w / "lines");
    const Bytes got = TargetsBytesOf(w / "f");
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected)
        << "the file does not hold its earlier bytes, the picture and the shell's lines";
    EXPECT_NE(TargetsTextOf(w / c.linesIn).find("written: "), std::string::npos)
        << TargetsTextOf(w / c.linesIn);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(w)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f", "lines"}));
  }
}

// The writer itself on standard output's file under a file size limit (as
// a full disk), wherever the descriptor stands in an earlier file (1<> f at
// its start or in the middle, write only, past its end, >>): the failed
// write is named and taken back, right after it the file holds what it
// held before, byte for byte and of its earlier length (the bytes it went
// over put back, a hole it made past the end cut with what it wrote, none
// cut that it did not write), and the offset stands where the write began,
// so the next line written through the descriptor lands there.
TEST(AvmhostStreamWriter, AFailedWriteThroughStandardOutputTakesItselfBack) {
  const fs::path dir =
      fs::temp_directory_path() / ("avmhost_stream_writer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path f = dir / "f";
  const std::string previous = "previous";
  std::string big(200 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 253) % 26);
  const off_t b = static_cast<off_t>(big.size());
  const struct Case {
    const char* name;
    const std::string* earlier;
    int flags;
    off_t at;        // the descriptor's offset (a >> file's end is used)
    rlim_t limit;    // file size limit
  } cases[] = {
      {">> f", &previous, O_WRONLY | O_APPEND, 0, 50000},
      {"at the end", &previous, O_WRONLY, 8, 50000},
      {"1<> f at its start, failing inside the file", &big, O_RDWR, 0, 50000},
      {"1<> f in the middle", &big, O_RDWR, 150 * 1024, 230000},
      {"write only in the middle", &big, O_WRONLY, 150 * 1024, 230000},
      {"past its end", &big, O_RDWR, b + 100, 250000},
      {">> a large file", &big, O_WRONLY | O_APPEND, 0, 250000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetsWrite(f, *c.earlier);
    const bool append = (c.flags & O_APPEND) != 0;
    const off_t start = append ? static_cast<off_t>(c.earlier->size()) : c.at;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);
      signal(SIGXFSZ, SIG_IGN);
      const int fd = open(f.c_str(), c.flags);
      if (fd < 0 || dup2(fd, 1) < 0 || (!append && lseek(1, c.at, SEEK_SET) != c.at)) _exit(3);
      const rlimit lim{c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
      std::string why;
      const bool ok = HostFile_WriteWhole("/dev/stdout", Bytes(100000, 7), &why);
      if (lseek(1, 0, SEEK_CUR) != start) _exit(4);
      if (TargetsTextOf(f) != *c.earlier) _exit(6);
      if (write(1, "tail\n", 5) != 5) _exit(5);
      _exit(ok ? 0 : why == "File too large" ? 1 : 2);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::string expected = *c.earlier;
    if (expected.size() < static_cast<size_t>(start) + 5) expected.resize(static_cast<size_t>(start) + 5, '\0');
    expected.replace(static_cast<size_t>(start), 5, "tail\n");
    const std::string now = TargetsTextOf(f);
    EXPECT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected) << "the file is not what it held before with the next line where the write began";
  }
  fs::remove_all(dir);
}

namespace {

// The other writer of the test below: its own open file of f, appending.
int g_otherFd = -1;
rlim_t g_sizeLimit = 0;
volatile sig_atomic_t g_lines = 0;

// Run when a write meets the file size limit: the other writer appends a
// line right then, past what the write put there (the limit lifted for it
// alone).
void AppendALineAtTheLimit(int) {
  if (g_lines++ != 0) return;
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY}, lim{g_sizeLimit, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &none) != 0 || write(g_otherFd, "line\n", 5) != 5 ||
      setrlimit(RLIMIT_FSIZE, &lim) != 0)
    _exit(9);
}

}  // namespace

// The writer on standard output's file fails at a file size limit while
// another writer appends a line the moment the limit is met (through its own
// open file, as another process does): the failed write puts back the bytes
// it went over and cuts the file back only past the last byte it did not
// write, so the line stays, and with it what the write put before it (a
// hole it made past the end among that); the offset stands where the write
// began.
TEST(AvmhostStreamWriter, AFailedWriteThroughStandardOutputKeepsWhatAnotherWriterAppended) {
  const fs::path dir = fs::temp_directory_path() / ("avmhost_appended_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path f = dir / "f";
  const std::string previous = "previous";
  std::string big(200 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 253) % 26);
  Bytes picture(100000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 31 + i / 509);
  const off_t b = static_cast<off_t>(big.size());
  const struct Case {
    const char* name;
    const std::string* earlier;
    int flags;
    off_t at;     // the descriptor's offset (a >> file's end is used)
    rlim_t limit;
  } cases[] = {
      {">> f", &previous, O_WRONLY | O_APPEND, 0, 50000},
      {"1<> f in the middle", &big, O_RDWR, 150 * 1024, 230000},
      {"past its end", &big, O_RDWR, b + 100, 250000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetsWrite(f, *c.earlier);
    const bool append = (c.flags & O_APPEND) != 0;
    const off_t start = append ? static_cast<off_t>(c.earlier->size()) : c.at;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);
      const int fd = open(f.c_str(), c.flags);
      g_otherFd = open(f.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || g_otherFd < 0 || dup2(fd, 1) < 0 || (!append && lseek(1, c.at, SEEK_SET) != c.at)) _exit(3);
      g_sizeLimit = c.limit;
      signal(SIGXFSZ, AppendALineAtTheLimit);
      const rlimit lim{c.limit, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
      std::string why;
      const bool ok = HostFile_WriteWhole("/dev/stdout", picture, &why);
      if (g_lines != 1) _exit(5);
      if (lseek(1, 0, SEEK_CUR) != start) _exit(4);
      _exit(ok ? 0 : why == "File too large" ? 1 : 2);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    // The write's bytes up to the limit (a hole of zeros before them past
    // the end), the earlier bytes put back under them, the line after.
    std::string expected = *c.earlier;
    expected.resize(static_cast<size_t>(c.limit), '\0');
    std::copy(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(c.limit - start),
              expected.begin() + start);
    expected.replace(static_cast<size_t>(start), static_cast<size_t>(std::max<off_t>(0, static_cast<off_t>(c.earlier->size()) - start)),
                     c.earlier->substr(std::min(static_cast<size_t>(start), c.earlier->size())));
    expected += "line\n";
    const std::string now = TargetsTextOf(f);
    EXPECT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected) << "the other writer's line, or what the write put before it, was cut";
  }
  fs::remove_all(dir);
}

// A picture whose file other writers replace while it opens (a thread
// renaming a new file over the name again and again) never goes into a live
// file: every file the renamer placed (each also named in a folder beside)
// keeps its bytes, every write succeeds, and the name ends with one whole
// file.
TEST(AvmhostStreamWriter, AFileReplacedWhileAPictureOpensIsNeverWrittenInto) {
  const fs::path dir = fs::temp_directory_path() / ("avmhost_replaced_" + std::to_string(getpid()));
  const fs::path placed = dir.string() + "_placed";
  fs::remove_all(dir);
  fs::remove_all(placed);
  fs::create_directories(dir);
  fs::create_directories(placed);
  const fs::path file = dir / "birdseye.bmp", incoming = dir / "incoming";
  auto placedBytes = [](int i) { return "placed " + std::to_string(100000 + i) + std::string(3000, 'p'); };
  const Bytes picture(4000, 's');
  std::string why;
  ASSERT_TRUE(HostFile_WriteWhole(file.string(), picture, &why)) << why;
  constexpr int kRenames = 1500;
  std::atomic<bool> done{false};
  std::atomic<int> writes{0}, failed{0};
  std::thread renamer([&] {
    for (int i = 0; i < kRenames; ++i) {
      const fs::path p = placed / std::to_string(i);
      std::ofstream(p, std::ios::binary) << placedBytes(i);
      if (link(p.c_str(), incoming.c_str()) != 0 || rename(incoming.c_str(), file.c_str()) != 0) break;
    }
    done = true;
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t)
    writers.emplace_back([&] {
      while (!done) {
        ++writes;
        std::string reason;
        if (!HostFile_WriteWhole(file.string(), picture, &reason)) ++failed;
      }
    });
  renamer.join();
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failed.load(), 0) << "of " << writes.load() << " writes";
  int written = 0;
  for (int i = 0; i < kRenames; ++i)
    if (TargetsTextOf(placed / std::to_string(i)) != placedBytes(i)) ++written;
  EXPECT_EQ(written, 0) << "live files written into, of " << kRenames << " placed, " << writes.load() << " writes";
  const std::string last = TargetsTextOf(file);
  EXPECT_TRUE(last == std::string(picture.begin(), picture.end()) || last.compare(0, 7, "placed ") == 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"birdseye.bmp"});
  fs::remove_all(dir);
  fs::remove_all(placed);
}

// A descriptor's link (/proc/PID/fd/N) of a file since removed names no
// path of the file: only the file itself can take the picture, in place,
// and nothing is made in its folder.
TEST(AvmhostStreamWriter, ARemovedFileReachedThroughADescriptorsLinkIsWrittenInPlace) {
  const fs::path dir = fs::temp_directory_path() / ("avmhost_removed_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "gone";
  TargetsWrite(file, "earlier bytes");
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(file.c_str()), 0);
  const std::string link = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
  std::string why;
  EXPECT_TRUE(HostFile_WriteWhole(link, Bytes{'n', 'e', 'w'}, &why)) << why;
  char back[32] = {};
  EXPECT_EQ(pread(fd, back, sizeof back, 0), 3);
  EXPECT_EQ(std::string(back), "new");
  close(fd);
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

// Standard output open for reading only on a regular file (1< f): the
// picture could not be written through it, so the run is refused before any
// work with the reason a write would meet; the file and the data folder
// stay as they were (the folder lacks a file the work would make).
TEST_F(AvmhostTargets, AStandardOutputOpenForReadingOnlyIsRefusedBeforeTheWork) {
  ASSERT_TRUE(ok_);
  const fs::path w = Work("readonly");
  fs::copy(*root_ / "rig", w / "rig", fs::copy_options::recursive);
  fs::copy(*root_ / "six", w / "six", fs::copy_options::recursive);
  fs::remove(w / "rig" / "lut_birdseye.krv");
  TargetsWrite(w / "f", "previous");
  const struct Case {
    std::string args;
    const char* out;
  } cases[] = {
      {"birdseye --data rig --out /dev/stdout", "/dev/stdout"},
      {"birdseye --data rig --out f", "f"},
      {"birdseye --six --data six --out /proc/self/fd/1", "/proc/self/fd/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto before = TargetsContentsOf(w);
    const fs::path lines = *root_ / "readonly.txt";
    const int rc =
        RunShell(w.string(), "timeout 60 " + kHost + " " + c.args + " 1< f 2> '" + lines.string() + "'");
    const std::string text = TargetsTextOf(lines);
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(text, std::string("avmhost: cannot write ") + c.out + ": " + strerror(EBADF) + "\n");
    EXPECT_TRUE(TargetsContentsOf(w) == before) << "a file changed or was made";
  }
}

// As an ordinary user, a file that user may not write (its own 0444 file,
// root's 0644 file in a 0777 folder) is refused before any work, whether it
// is the picture, one of the pictures of an output folder or a data file;
// nothing changes. As root, another user's file keeps its owner, group and
// mode with the new picture in it.
TEST_F(AvmhostTargets, FilesTheCallerMayNotWriteAreRefusedAndOwnersKept) {
  ASSERT_TRUE(ok_);
  if (geteuid() != 0 || std::system("command -v setpriv > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) GTEST_SKIP() << "no user nobody or group nogroup";
  const fs::path w = Work("perm");
  // A data folder the other user may write, with files it may write.
  const fs::path data = w / "data";
  fs::copy(*root_ / "rig", data, fs::copy_options::recursive);
  ASSERT_EQ(std::system(("chmod -R a+rwX '" + data.string() + "'").c_str()), 0);
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups " + kHost;
  const std::string firstView = std::string(HostViews()[0].name) + ".bmp";
  const struct Case {
    std::string args;
    fs::path file;  // made before the run, then owned and moded as below
    bool byNobody;
    mode_t mode;
  } cases[] = {
      {"birdseye --data " + data.string() + " --out " + (w / "ro.bmp").string(), w / "ro.bmp", true,
       0444},
      {"birdseye --data " + data.string() + " --out " + (w / "roots.bmp").string(), w / "roots.bmp",
       false, 0644},
      {"views --data " + data.string() + " --out " + (w / "views").string(),
       w / "views" / firstView, false, 0644},
      {"bowl --data " + data.string() + " --out " + (w / "bowl").string(),
       w / "bowl" / "bowl_top.bmp", false, 0644},
      {"birdseye --data " + data.string() + " --out " + (w / "b.bmp").string(),
       data / "lut_dyncalpha.krv", false, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::create_directories(c.file.parent_path());
    chmod(c.file.parent_path().c_str(), 0777);
    TargetsWrite(c.file, "an earlier file");
    ASSERT_EQ(
        chown(c.file.c_str(), c.byNobody ? nobody->pw_uid : 0, c.byNobody ? nogroup->gr_gid : 0),
        0);
    ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
    const auto before = TargetsContentsOf(w);
    const fs::path lines = *root_ / "perm.txt";
    const int rc =
        RunShell(w.string(), asNobody + " " + c.args + " > '" + lines.string() + "' 2>&1");
    const std::string text = TargetsTextOf(lines);
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(text, "avmhost: cannot write " + c.file.string() + ": Permission denied\n");
    EXPECT_TRUE(TargetsContentsOf(w) == before) << "a file changed or was made";
    fs::remove(c.file);
  }
  // Root replaces another user's file: it stays nobody:nogroup 0640.
  const fs::path theirs = w / "theirs.bmp";
  TargetsWrite(theirs, "an earlier file");
  ASSERT_EQ(chown(theirs.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 0640), 0);
  std::string text;
  ASSERT_EQ(RunHostIn(w.string(), "birdseye --data " + data.string() + " --out theirs.bmp", &text),
            0)
      << text;
  struct stat st;
  ASSERT_EQ(stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nogroup->gr_gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(TargetsBytesOf(theirs) == *picture_);
}

// Under a plain file size limit (SIGXFSZ at its default action where the
// shell starts the command) a write past it is reported with its reason
// and exit status 1, not the end of the command by a signal; the earlier
// picture and data files stay byte for byte, and nothing is left beside
// them.
TEST_F(AvmhostTargets, AFileSizeLimitIsReportedAndLeavesNothing) {
  ASSERT_TRUE(ok_);
  const fs::path w = Work("limit");
  const fs::path data = w / "data";
  fs::copy(*root_ / "rig", data, fs::copy_options::recursive);
  const struct Case {
    std::string args;
    uint64_t limit;
    std::string message;  // a line that must appear
  } cases[] = {
      // The bird's-eye files are larger than the picture: they fail first.
      {"birdseye --data data --out pic.bmp", 1000000,
       "avmhost: the bird's-eye files of data were not written ("},
      // The 600 x 400 pictures fit, the 800 x 400 ones do not.
      {"views --data data --out views", 800000, ": File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::create_directories(w / "views");
    TargetsWrite(w / "pic.bmp", "an earlier picture");
    const auto before = TargetsContentsOf(data);
    const fs::path lines = *root_ / "limit.txt";
    const int rc =
        RunShell(w.string(), kHost + " " + c.args + " > '" + lines.string() + "' 2>&1", c.limit);
    const std::string text = TargetsTextOf(lines);
    EXPECT_EQ(rc, 1) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_EQ(TargetsTextOf(w / "pic.bmp"), "an earlier picture");
    EXPECT_TRUE(TargetsContentsOf(data) == before);
    EXPECT_TRUE(Leftovers(w).empty());
    EXPECT_TRUE(Leftovers(w / "views").empty());
    EXPECT_TRUE(Leftovers(data).empty());
  }
}

// A picture that replaces another keeps its extended attributes, its
// access control list among them: the owning group, given read by the list
// and read-write by its mask, does not gain write.
TEST(AvmhostStreamWriter, AReplacedPictureKeepsItsAccessList) {
  const fs::path dir = fs::temp_directory_path() / ("avmhost_acl_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "p.bmp";
  TargetsWrite(file, "an earlier picture");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // user::rw- user:1234:r-- group::r-- mask::rw- other::---
  const uint16_t tags[] = {0x01, 0x02, 0x04, 0x10, 0x20}, perms[] = {6, 4, 4, 6, 0};
  const uint32_t ids[] = {~0u, 1234, ~0u, ~0u, ~0u};
  std::string acl(4, '\0');
  const uint32_t version = 2;
  memcpy(&acl[0], &version, 4);
  for (int e = 0; e < 5; ++e) {
    acl.append(reinterpret_cast<const char*>(&tags[e]), 2);
    acl.append(reinterpret_cast<const char*>(&perms[e]), 2);
    acl.append(reinterpret_cast<const char*>(&ids[e]), 4);
  }
  if (setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no access lists here: " << strerror(errno);
  }
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named);
    HostFile_UseNamedTemporaries(named);
    std::string why;
    EXPECT_TRUE(HostFile_WriteWhole(file.string(), Bytes(100, 3), &why)) << why;
    HostFile_UseNamedTemporaries(false);
    char value[256];
    const ssize_t n = getxattr(file.c_str(), "system.posix_acl_access", value, sizeof value);
    EXPECT_EQ(std::string(value, static_cast<size_t>(n > 0 ? n : 0)), acl);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  }
  fs::remove_all(dir);
}

// The writer killed part way through a picture (a file size limit at its
// default action, in a child): with unnamed temporaries no name is left;
// with named ones (where the file system makes no unnamed files) the next
// write into the folder removes the one of the run that is gone and keeps
// those of a run still alive, told by the lock it holds on them, not by its
// process id (a run of another PID namespace shows an id that means nothing
// here). The earlier picture stays byte for byte.
TEST(AvmhostStreamWriter, AKilledWriteLeavesNoNameForGood) {
  const fs::path dir = fs::temp_directory_path() / ("avmhost_killed_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "p.bmp";
  // The id of no process here, and a temporary and a probe another run
  // holds under it.
  const pid_t other = fork();
  if (other == 0) _exit(0);
  waitpid(other, nullptr, 0);
  const std::string live = ".avmhost-" + std::to_string(other) + "-99.tmp";
  const std::string liveProbe = ".avmhost-probe-" + std::to_string(other) + "0";
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named);
    TargetsWrite(file, "an earlier picture");
    std::vector<int> held;
    for (const std::string& name : {live, liveProbe}) {
      TargetsWrite(dir / name, "");
      held.push_back(open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_DFL);
      HostFile_UseNamedTemporaries(named);
      const rlimit lim{50000, 50000};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
      std::string why;
      HostFile_WriteWhole(file.string(), Bytes(100000, 7), &why);
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGXFSZ);
    EXPECT_EQ(TargetsTextOf(file), "an earlier picture");
    const std::vector<std::string> killed = Leftovers(dir);
    EXPECT_EQ(killed.size(), named ? 3u : 2u);
    // A dead run's probe too, under a live process's id.
    TargetsWrite(dir / (".avmhost-probe-" + std::to_string(getpid()) + "7"), "");
    HostFile_UseNamedTemporaries(named);
    std::string why;
    EXPECT_TRUE(HostFile_WriteWhole((dir / "q.bmp").string(), Bytes(10, 1), &why)) << why;
    HostFile_UseNamedTemporaries(false);
    std::vector<std::string> left = Leftovers(dir);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {live, liveProbe};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    for (int fd : held) close(fd);
    fs::remove(dir / live);
    fs::remove(dir / liveProbe);
  }
  fs::remove_all(dir);
}

// views killed (SIGKILL) once its first picture is reported: no temporary
// or probe is left in the output folder or the data folder.
TEST_F(AvmhostTargets, AKilledViewsRunLeavesNoTemporary) {
  ASSERT_TRUE(ok_);
  const fs::path w = Work("killed");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (chdir(w.c_str()) != 0) _exit(126);
    execl(kHost.c_str(), kHost.c_str(), "views", "--data", (*root_ / "rig").c_str(), "--out",
          "views", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The first picture's line, then the kill while the next are written.
  std::string seen;
  char c;
  while (seen.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1) seen += c;
  kill(pid, SIGKILL);
  close(fds[0]);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st)) << seen;
  EXPECT_TRUE(Leftovers(w / "views").empty());
  EXPECT_TRUE(Leftovers(*root_ / "rig").empty());
  EXPECT_TRUE(Leftovers(w).empty());
}

// An output that is one of the run's own files (the frame, a camera file,
// a data file the run writes; by the same file or, for a name not yet
// there, by the same name in the same folder), or a FIFO no one reads: one
// line names it and why, exit status 1, before any work: every file stays
// as it was.
TEST_F(AvmhostTargets, AnOutputOverTheRunsOwnFilesOrAFifoWithNoReaderIsRefused) {
  ASSERT_TRUE(ok_);
  const fs::path w = Work("own");
  const fs::path rig = w / "rig", six = w / "six";
  fs::copy(*root_ / "rig", rig, fs::copy_options::recursive);
  fs::copy(*root_ / "six", six, fs::copy_options::recursive);
  fs::remove(rig / "lut_birdseye.krv");
  fs::copy_file(rig / "quad.bmp", w / "frame.bmp");
  fs::create_symlink("rig/quad.bmp", w / "link.bmp");
  fs::create_directories(w / "out");
  fs::copy_file(rig / "quad.bmp", w / "out" / "bowl_top.bmp");
  fs::create_directories(w / "cal");
  fs::copy_file(rig / "quad.bmp", w / "cal" / "birdseye.bmp");
  const std::string firstView = std::string(HostViews()[0].name) + ".bmp";
  fs::copy_file(rig / "quad.bmp", rig / firstView);
  ASSERT_EQ(mkfifo((w / "fifo").c_str(), 0600), 0);
  const std::string r = rig.string(), s = six.string();
  const struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"birdseye --data " + r + " --out " + r + "/quad.bmp",
       "cannot write " + r + "/quad.bmp: it is this run's quad frame " + r + "/quad.bmp"},
      {"birdseye --data " + r + " --out link.bmp",
       "cannot write link.bmp: it is this run's quad frame " + r + "/quad.bmp"},
      {"birdseye --data " + r + " --frame frame.bmp --out ./frame.bmp",
       "cannot write ./frame.bmp: it is this run's quad frame frame.bmp"},
      {"birdseye --data " + r + " --out " + r + "/lut_config.krv",
       "cannot write " + r + "/lut_config.krv: it is this run's data file " + r +
           "/lut_config.krv"},
      // Not there yet: the library's save would make it.
      {"birdseye --data rig --out " + r + "/../rig/lut_birdseye.krv",
       "cannot write " + r +
           "/../rig/lut_birdseye.krv: it is this run's data file rig/lut_birdseye.krv"},
      {"birdseye --six --data " + s + " --out " + s + "/frame2.bmp",
       "cannot write " + s + "/frame2.bmp: it is this run's frame " + s + "/frame2.bmp"},
      {"birdseye --six --data " + s + " --out " + s + "/quad_a.bmp",
       "cannot write " + s + "/quad_a.bmp: it is this run's data file " + s + "/quad_a.bmp"},
      {"views --data " + r + " --frame " + r + "/" + firstView + " --out " + r,
       "cannot write " + r + "/" + firstView + ": it is this run's quad frame " + r + "/" +
           firstView},
      {"bowl --data " + r + " --frame out/bowl_top.bmp --out out",
       "cannot write out/bowl_top.bmp: it is this run's quad frame out/bowl_top.bmp"},
      {"calibrate --data " + r + " --frame cal/birdseye.bmp --out cal",
       "cannot write cal/birdseye.bmp: it is this run's quad frame cal/birdseye.bmp"},
      {"birdseye --data " + r + " --out fifo", "cannot write fifo: no reader"},
      {"birdseye --six --data " + s + " --out fifo", "cannot write fifo: no reader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto before = TargetsContentsOf(w);
    const fs::path lines = *root_ / "own.txt";
    // A run that blocks on the FIFO is ended, and fails the case.
    const int rc = RunShell(
        w.string(), "timeout -k 5 60 " + kHost + " " + c.args + " > '" + lines.string() + "' 2>&1");
    const std::string text = TargetsTextOf(lines);
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(text, "avmhost: " + c.message + "\n");
    EXPECT_TRUE(TargetsContentsOf(w) == before) << "a file changed or was made";
  }
}

// A FIFO a reader has open is written: the reader, which stops at the end
// of the stream as cat would, gets the whole picture, not an end of stream
// between the check before the work and the write.
TEST_F(AvmhostTargets, AFifoWithAReaderGetsTheWholePicture) {
  ASSERT_TRUE(ok_);
  const fs::path w = Work("fifo");
  ASSERT_EQ(mkfifo((w / "fifo").c_str(), 0600), 0);
  const int fd = open((w / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(w.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // A run left waiting for a reader that is gone is ended, and fails.
    execl("/usr/bin/timeout", "timeout", "-k", "5", "60", kHost.c_str(), "birdseye", "--data",
          (*root_ / "rig").c_str(), "--out", "fifo", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Poll reports the end of the stream (a hang-up) only once a writer has
  // come and gone; until then a read finds nothing.
  Bytes got;
  int st = 0;
  bool exited = false;
  // The run's own time-out ends it; this only keeps the test from waiting
  // for good should that fail too.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the run did not end";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 200);
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      char buf[65536];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
      if (n == 0) break;
      continue;
    }
    if (ready > 0 && (p.revents & POLLHUP) != 0) break;
    if (exited) break;
    exited = waitpid(pid, &st, WNOHANG) == pid;
  }
  close(fd);
  if (!exited) {
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
  }
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(got.size(), picture_->size());
  EXPECT_TRUE(got == *picture_);
}

// The six-camera view's folder under TMPDIR that cannot be made is named.
TEST_F(AvmhostTargets, TheTemporaryFolderThatCannotBeUsedIsNamed) {
  ASSERT_TRUE(ok_);
  const fs::path w = Work("tmpdir");
  const std::string longer = (w / std::string(120, 't')).string();
  fs::create_directories(longer);
  const struct Case {
    std::string tmpdir, message;
  } cases[] = {
      {(w / "missing").string(),
       "avmhost: cannot make a folder for the groups' shared files under the temporary "
       "folder " +
           (w / "missing").string() + ": No such file or directory\n"},
      {longer,
       "avmhost: cannot make a folder for the groups' shared files under the temporary folder " +
           longer + ": its name " + longer + "/avmhost-six-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    const fs::path lines = *root_ / "tmpdir.txt";
    const int rc = RunShell(w.string(), "TMPDIR='" + c.tmpdir + "' " + kHost +
                                            " birdseye --six --data " + (*root_ / "six").string() +
                                            " --out s.bmp > '" + lines.string() + "' 2>&1");
    const std::string text = TargetsTextOf(lines);
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
    EXPECT_FALSE(fs::exists(w / "s.bmp"));
  }
  EXPECT_TRUE(fs::is_empty(longer));
}

}  // namespace

// Links and special files at output names are followed or opened only
// where no other user may have put them: the caller's, root's or the
// folder owner's, or in a folder whose group and others may not write.
// Another user's link at `--out FILE` (the last hop, or a middle one behind
// a link of the caller's) in a root folder of each mode, run as root and as
// a plain user: followed only in the 0755 folder (where only root could
// have put it); elsewhere the run is refused before any work with a line
// naming the link and its owner, and the file the link names stays byte
// for byte. The same at a set's name of calibrate and a picture's name of
// views, with another user's FIFO at a set's name, and with a FIFO of the
// caller's that no one reads: refused, never waited on.
TEST_F(AvmhostTargets, AnotherUsersLinkOrFifoAtAnOutputNameIsRefusedBeforeAnyWork) {
  ASSERT_TRUE(ok_);
  if (geteuid() != 0 || std::system("command -v setpriv > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to give names to other users";
  const uid_t other = 4242;
  const fs::path w = Work("trust");
  const fs::path data = w / "data";
  fs::copy(*root_ / "rig", data, fs::copy_options::recursive);
  ASSERT_EQ(std::system(("chmod -R a+rwX '" + data.string() + "'").c_str()), 0);
  const std::string victimText = "the caller's own file, not to be replaced";
  auto followed = [](mode_t mode) { return (mode & 022) == 0; };
  auto octal = [](mode_t mode) {
    char s[16];
    snprintf(s, sizeof s, "%04o", static_cast<unsigned>(mode));
    return std::string(s);
  };
  auto why = [&](const fs::path& name, const char* kind, const char* verb) {
    return name.string() + " is " + kind + " of user " + std::to_string(other) +
           " in a folder other users may write: only the caller's, root's or the folder owner's are " +
           verb + " there";
  };
  // Runs args as uid (0: root) in w, bounded: the exit status and the lines.
  auto run = [&](uid_t uid, const std::string& args, std::string* text) {
    const std::string as = uid == 0 ? "" : "setpriv --reuid=" + std::to_string(uid) + " --regid=" +
                                               std::to_string(uid) + " --clear-groups ";
    const fs::path lines = *root_ / "trust.txt";
    const int rc = RunShell(w.string(), "timeout -k 5 120 " + as + kHost + " " + args + " > '" +
                                            lines.string() + "' 2>&1");
    *text = TargetsTextOf(lines);
    return rc;
  };
  for (const uid_t caller : {0u, 65534u}) {
    for (const mode_t mode : {0755, 0775, 02775, 0777, 01777}) {
      for (const int hop : {0, 1, 2}) {
        const bool middle = hop == 1, folderPart = hop == 2;
        SCOPED_TRACE("caller " + std::to_string(caller) + ", folder " + octal(mode) +
                     (middle ? ", the middle hop" : folderPart ? ", a folder part of the path" : ", the last hop"));
        const fs::path victims = w / "victims", shared = w / "shared";
        fs::remove_all(victims);
        fs::remove_all(shared);
        fs::create_directories(victims);
        ASSERT_EQ(chmod(victims.c_str(), 0755), 0);
        ASSERT_EQ(chown(victims.c_str(), caller, caller), 0);
        TargetsWrite(victims / "secret", victimText);
        ASSERT_EQ(chown((victims / "secret").c_str(), caller, caller), 0);
        ASSERT_EQ(chmod((victims / "secret").c_str(), 0600), 0);
        fs::create_directories(shared);
        ASSERT_EQ(chmod(shared.c_str(), mode), 0);
        const fs::path theirs = shared / (middle ? "hop" : folderPart ? "x" : "out.bmp");
        fs::create_symlink(folderPart ? victims : victims / "secret", theirs);
        ASSERT_EQ(lchown(theirs.c_str(), other, other), 0);
        fs::path out = folderPart ? theirs / "secret" : theirs;
        if (middle) {
          out = w / "mine.bmp";
          fs::remove(out);
          fs::create_symlink(theirs, out);
          ASSERT_EQ(lchown(out.c_str(), caller, caller), 0);
        }
        std::string text;
        const int rc = run(caller, "birdseye --data " + data.string() + " --out " + out.string(), &text);
        if (followed(mode)) {
          EXPECT_EQ(rc, 0) << text;
          EXPECT_TRUE(TargetsBytesOf(victims / "secret") == *picture_) << "not written through";
        } else {
          EXPECT_EQ(rc, 1) << text;
          EXPECT_EQ(text, "avmhost: cannot write " + out.string() + ": " + why(theirs, "a link", "followed") + "\n");
          EXPECT_EQ(TargetsTextOf(victims / "secret"), victimText);
        }
      }
    }
  }
  // A set's name (calibrate) and a picture's name (views) in a shared
  // folder: another user's link, another user's FIFO, the caller's FIFO
  // that no one reads.
  const fs::path shared = w / "set";
  const std::string firstView = std::string(HostViews()[0].name) + ".bmp";
  const struct Case {
    const char* what;
    const char* name;  // in the shared folder
    bool fifo;
    uid_t owner;
    std::string args;
    std::string message;  // after "cannot write SHARED/NAME: "
  } cases[] = {
      {"another user's link at a set's name", "lut_config.krv", false, other,
       "calibrate --data " + data.string() + " --out " + shared.string(),
       why(shared / "lut_config.krv", "a link", "followed")},
      {"another user's link at a picture's name", firstView.c_str(), false, other,
       "views --data " + data.string() + " --out " + shared.string(),
       why(shared / firstView, "a link", "followed")},
      {"another user's FIFO at a set's name", "birdseye.bmp", true, other,
       "calibrate --data " + data.string() + " --out " + shared.string(),
       why(shared / "birdseye.bmp", "a FIFO", "opened")},
      {"the caller's FIFO with no reader at a set's name", "table.txt", true, 0,
       "calibrate --data " + data.string() + " --out " + shared.string(), "no reader"},
  };
  for (const Case& c : cases) {
    for (const mode_t mode : {0777, 01777}) {
      SCOPED_TRACE(std::string(c.what) + ", folder " + octal(mode));
      fs::remove_all(shared);
      fs::create_directories(shared);
      ASSERT_EQ(chmod(shared.c_str(), mode), 0);
      TargetsWrite(w / "victim", victimText);
      if (c.fifo)
        ASSERT_EQ(mkfifo((shared / c.name).c_str(), 0666), 0);
      else
        fs::create_symlink(w / "victim", shared / c.name);
      ASSERT_EQ(lchown((shared / c.name).c_str(), c.owner, c.owner), 0);
      const auto before = TargetsContentsOf(w);
      std::string text;
      EXPECT_EQ(run(0, c.args, &text), 1) << text;
      EXPECT_EQ(text, "avmhost: cannot write " + (shared / c.name).string() + ": " + c.message + "\n");
      EXPECT_TRUE(TargetsContentsOf(w) == before) << "a file changed or was made";
    }
  }
  // Another user's link at a folder part of an output folder's path (a set's
  // folder, the views' folder, one to be made): refused before any work,
  // whichever command writes there; the folder it names stays as it was.
  const fs::path elsewhere = w / "elsewhere", theirs = shared / "x";
  const struct Through {
    const char* what;
    std::string args;
    fs::path named;
  } throughs[] = {
      {"calibrate's output folder", "calibrate --data " + data.string() + " --out " + (theirs / "o").string(),
       theirs / "o"},
      {"a views folder there", "views --data " + data.string() + " --out " + (theirs / "o").string(), theirs / "o"},
      {"a views folder to be made", "views --data " + data.string() + " --out " + (theirs / "new").string(),
       theirs / "new"},
  };
  for (const Through& c : throughs) {
    for (const mode_t mode : {02775, 0777, 01777}) {
      SCOPED_TRACE(std::string(c.what) + ", folder " + octal(mode));
      fs::remove_all(shared);
      fs::remove_all(elsewhere);
      fs::create_directories(shared);
      fs::create_directories(elsewhere / "o");
      ASSERT_EQ(chmod(shared.c_str(), mode), 0);
      TargetsWrite(elsewhere / "o" / "birdseye.bmp", victimText);
      fs::create_symlink(elsewhere, theirs);
      ASSERT_EQ(lchown(theirs.c_str(), other, other), 0);
      const auto before = TargetsContentsOf(w);
      std::string text;
      EXPECT_EQ(run(0, c.args, &text), 1) << text;
      EXPECT_EQ(text, "avmhost: cannot write " + c.named.string() + ": " + why(theirs, "a link", "followed") + "\n");
      EXPECT_TRUE(TargetsContentsOf(w) == before) << "a file changed or was made";
    }
  }
}

// A special file at an output's name (the caller's device, or its FIFO with
// a reader) that another member of a group folder turns into a link to a
// file of the caller's between its judging and its open: never opened
// through the link. The run stops there (its test point), the name is
// changed, and the run is refused with a line; the file stays byte for
// byte. The FIFO is opened at the check (its reader found before the
// work), the device only at the write.
TEST_F(AvmhostTargets, ASpecialOutputTurnedIntoALinkBeforeItsOpenIsNeverOpenedThroughIt) {
  ASSERT_TRUE(ok_);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give names to other users";
  const uid_t member = 4243;
  const fs::path w = Work("turned");
  ASSERT_EQ(chmod(w.c_str(), 0755), 0);
  const fs::path victims = w / "victims", shared = w / "shared", victim = victims / "secret";
  const std::string secret = "root's own file, not to be written";
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO with a reader" : "a device");
    fs::remove_all(victims);
    fs::remove_all(shared);
    fs::create_directories(victims);
    fs::create_directories(shared);
    ASSERT_EQ(chmod(victims.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    TargetsWrite(victim, secret);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const fs::path out = shared / "pipe";
    if (fifo) {
      ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << "the numbers of /dev/null";
    }
    std::unique_ptr<FifoReader> reader(fifo ? new FifoReader(out.string()) : nullptr);
    const fs::path log = w / "log.txt";
    StoppedRun run(w.string(), "birdseye --data " + (*root_ / "rig").string() + " --out " + out.string(),
                   log.string(), "", "AVMHOST_STOP_BEFORE_SPECIAL_OPEN");
    ASSERT_TRUE(run.Stopped()) << TargetsTextOf(log);
    fs::rename(out, shared / "was");
    fs::create_symlink(victim, out);
    ASSERT_EQ(lchown(out.c_str(), member, member), 0);
    EXPECT_EQ(run.Finish(), 1);
    const std::string line =
        "avmhost: cannot write " + out.string() + ": " + out.string() + " changed while it was opened\n";
    const std::string text = TargetsTextOf(log);
    // The FIFO is refused before the work; the device at its write, after it.
    if (fifo) {
      EXPECT_EQ(text, line);
    } else {
      EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    EXPECT_EQ(TargetsTextOf(victim), secret);
    if (reader) {
      EXPECT_EQ(reader->Take(), "");
    }
  }
}

namespace {

// A socket made at path by the test (no one listens), owned by owner.
bool MakeSocket(const fs::path& path, uid_t owner) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof addr.sun_path) return false;
  strcpy(addr.sun_path, path.c_str());
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool made = bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return made && lchown(path.c_str(), owner, owner) == 0;
}

}  // namespace

// A socket at an output's name takes no file: refused at the check, before
// any work (one line, exit status 1, no file of the run's folder written),
// whoever made it and in any folder. A device at an output's name is judged
// at the check too: another user's where others may write (0777, 2775,
// 1777) is refused before any work with the line naming it and its owner;
// the caller's own, or another user's where only the folder's owner
// writes, is written. A socket at a name of an output folder (a set's file,
// a picture of views) likewise.
TEST_F(AvmhostTargets, ASocketOrAnotherUsersDeviceAtAnOutputNameIsRefusedBeforeAnyWork) {
  ASSERT_TRUE(ok_);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make devices and give names to other users";
  const uid_t other = 4242;
  const fs::path w = Work("kinds");
  ASSERT_EQ(chmod(w.c_str(), 0755), 0);
  const fs::path rig = w / "rig", six = w / "six";
  fs::copy(*root_ / "rig", rig, fs::copy_options::recursive);
  fs::copy(*root_ / "six", six, fs::copy_options::recursive);
  const std::string socketWhy = "it is a socket, which takes no file";
  auto distrusted = [&](const fs::path& name, const char* kind) {
    return name.string() + " is " + kind + " of user " + std::to_string(other) +
           " in a folder other users may write: only the caller's, root's or the folder owner's are opened there";
  };
  enum Kind { kSocket, kDevice };
  const struct Case {
    const char* what;
    Kind kind;
    uid_t owner;
    mode_t folder;
    bool refused;
    const char* distrustedKind;  // the line names the owner; else socketWhy
  } cases[] = {
      {"the caller's socket, 0755", kSocket, 0, 0755, true, nullptr},
      {"the caller's socket, 1777", kSocket, 0, 01777, true, nullptr},
      {"another user's socket, 0755", kSocket, other, 0755, true, nullptr},
      {"another user's socket, 0777", kSocket, other, 0777, true, "a socket"},
      {"another user's device, 0777", kDevice, other, 0777, true, "a device"},
      {"another user's device, 2775", kDevice, other, 02775, true, "a device"},
      {"another user's device, 1777", kDevice, other, 01777, true, "a device"},
      {"another user's device, 0755", kDevice, other, 0755, false, nullptr},
      {"the caller's device, 1777", kDevice, 0, 01777, false, nullptr},
  };
  const std::string commands[] = {"birdseye --data " + rig.string(), "birdseye --six --data " + six.string()};
  for (const Case& c : cases)
    for (const std::string& command : commands) {
      SCOPED_TRACE(std::string(c.what) + ": " + command);
      const fs::path folder = w / "f";
      fs::remove_all(folder);
      fs::create_directory(folder);
      ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
      const fs::path out = folder / "o.bmp";
      if (c.kind == kSocket) {
        ASSERT_TRUE(MakeSocket(out, c.owner)) << strerror(errno);
      } else {
        ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "the numbers of /dev/null";
        ASSERT_EQ(chmod(out.c_str(), 0666), 0);
        ASSERT_EQ(lchown(out.c_str(), c.owner, c.owner), 0);
      }
      const auto before = TargetsContentsOf(w);
      const fs::path lines = *root_ / "kinds.txt";
      const int rc = RunShell(w.string(), "timeout -k 5 120 " + kHost + " " + command + " --out " + out.string() +
                                              " > '" + lines.string() + "' 2>&1");
      const std::string text = TargetsTextOf(lines);
      if (c.refused) {
        EXPECT_EQ(rc, 1) << text;
        // One line and no file written: the run ended before its work.
        EXPECT_EQ(text, "avmhost: cannot write " + out.string() + ": " +
                            (c.distrustedKind != nullptr ? distrusted(out, c.distrustedKind) : socketWhy) + "\n");
        EXPECT_TRUE(TargetsContentsOf(w) == before) << "a file changed or was made";
      } else {
        EXPECT_EQ(rc, 0) << text;
        EXPECT_NE(text.find("written: " + out.string() + "\n"), std::string::npos) << text;
      }
      struct stat st;
      ASSERT_EQ(lstat(out.c_str(), &st), 0);
      EXPECT_EQ(c.kind == kSocket ? S_ISSOCK(st.st_mode) : S_ISCHR(st.st_mode), true) << "no longer what it was";
    }
  // The caller's socket at a name an output folder's command writes: a
  // set's file, a picture of views.
  const std::string firstView = std::string(HostViews()[0].name) + ".bmp";
  const struct Named {
    std::string args;
    std::string name;  // in the folder
  } named[] = {
      {"calibrate --data " + rig.string(), "lut_config.krv"},
      {"calibrate --data " + rig.string(), "birdseye.bmp"},
      {"views --data " + rig.string(), firstView},
  };
  for (const Named& c : named) {
    SCOPED_TRACE(c.args + ", " + c.name);
    const fs::path folder = w / "f";
    fs::remove_all(folder);
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(MakeSocket(folder / c.name, 0)) << strerror(errno);
    const auto before = TargetsContentsOf(w);
    const fs::path lines = *root_ / "kinds.txt";
    const int rc = RunShell(w.string(), "timeout -k 5 120 " + kHost + " " + c.args + " --out " + folder.string() +
                                            " > '" + lines.string() + "' 2>&1");
    const std::string text = TargetsTextOf(lines);
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(text, "avmhost: cannot write " + (folder / c.name).string() + ": " + socketWhy + "\n");
    EXPECT_TRUE(TargetsContentsOf(w) == before) << "a file changed or was made";
  }
}

// A FIFO whose reader was there at the check and leaves before the picture
// is written (the run stopped between its work and its write, the reader
// gone, the run let go): the run fails with a line naming the output, exit
// status 1, and never says the picture was written.
TEST_F(AvmhostTargets, AFifoWhoseReaderLeavesBeforeTheWriteIsNeverTakenAsWritten) {
  ASSERT_TRUE(ok_);
  const fs::path w = Work("leaves");
  ASSERT_EQ(chmod(w.c_str(), 0755), 0);
  const fs::path fifo = w / "fifo", log = w / "log.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::unique_ptr<FifoReader> reader(new FifoReader(fifo.string()));
  ASSERT_TRUE(reader->ok());
  // After both groups' work, before the write.
  StoppedRun run(w.string(), "birdseye --six --data " + (*root_ / "six").string() + " --out fifo", log.string(),
                 "AVMHOST_STOP_SIX_AT=b", "AVMHOST_STOP_SIX_FDS");
  ASSERT_TRUE(run.Stopped()) << TargetsTextOf(log);
  EXPECT_EQ(reader->Take(), "") << "written before its work was done";
  reader.reset();
  EXPECT_EQ(run.Finish(), 1) << TargetsTextOf(log);
  const std::string text = TargetsTextOf(log);
  EXPECT_NE(text.find("avmhost: cannot write fifo: "), std::string::npos) << text;
  EXPECT_EQ(text.find("written: "), std::string::npos) << text;
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A FIFO whose reader was there at the check and leaves right after it,
// before any work (the run held there, the reader gone, the run let go):
// the run fails with a line naming the output, exit status 1, never says
// it was written, and the FIFO stays one. Each command that writes a
// picture: to --out, and at one of the names in its --out folder.
TEST_F(AvmhostTargets, AFifoWhoseReaderLeavesAfterTheCheckIsNeverTakenAsWritten) {
  ASSERT_TRUE(ok_);
  const std::string rig = (*root_ / "rig").string(), six = (*root_ / "six").string();
  const struct Case {
    const char* name;
    std::string args;
    const char* fifo;  // in the work folder
  } cases[] = {
      {"birdseye", "birdseye --data " + rig + " --out fifo", "fifo"},
      {"birdseye --six", "birdseye --six --data " + six + " --out fifo", "fifo"},
      {"bowl", "bowl --data " + rig + " --out pics", "pics/bowl_rear.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path w = Work("check_leaves");
    ASSERT_EQ(chmod(w.c_str(), 0755), 0);
    const fs::path fifo = w / c.fifo, log = *root_ / "check_leaves.txt";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<FifoReader> reader(new FifoReader(fifo.string()));
    ASSERT_TRUE(reader->ok());
    StoppedRun run(w.string(), c.args, log.string(), "", "AVMHOST_STOP_AFTER_FIFO_CHECK");
    ASSERT_TRUE(run.Stopped()) << TargetsTextOf(log);
    reader.reset();
    EXPECT_EQ(run.Finish(), 1) << TargetsTextOf(log);
    const std::string text = TargetsTextOf(log);
    EXPECT_NE(text.find("avmhost: cannot write " + std::string(c.fifo) + ": "), std::string::npos) << text;
    EXPECT_EQ(text.find("written: " + std::string(c.fifo)), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

// A picture's name that leads through a chain of five links, each trusted
// by the rule (another user's in a folder only its owner writes, root's in
// a sticky folder, the folder owner's in a 0777 folder, the caller's in a
// group folder, the folder owner's in a 0775 folder; absolute and relative
// hops): the picture replaces the file at the chain's end, and all five
// stay the links they were, with nothing left beside them.
TEST_F(AvmhostTargets, AChainOfFiveTrustedLinksIsWrittenThroughAndStaysLinks) {
  ASSERT_TRUE(ok_);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  const uid_t other = 4242;
  const fs::path w = Work("chain");
  ASSERT_EQ(chmod(w.c_str(), 0755), 0);
  const struct Folder {
    const char* name;
    mode_t mode;
    uid_t owner;
  } folders[] = {
      {"own", 0755, 0}, {"sticky", 01777, 0}, {"open", 0777, other}, {"group", 02775, 0}, {"team", 0775, other},
      {"files", 0755, 0},
  };
  for (const Folder& f : folders) {
    fs::create_directory(w / f.name);
    ASSERT_EQ(chown((w / f.name).c_str(), f.owner, f.owner), 0);
    ASSERT_EQ(chmod((w / f.name).c_str(), f.mode), 0);
  }
  const fs::path file = w / "files" / "b.bmp";
  TargetsWrite(file, "an earlier picture");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  const struct Link {
    fs::path at;
    std::string target;
    uid_t owner;
  } chain[] = {
      {w / "own" / "l1", (w / "sticky" / "l2").string(), other},
      {w / "sticky" / "l2", "../open/l3", 0},
      {w / "open" / "l3", (w / "group" / "l4").string(), other},
      {w / "group" / "l4", "../team/l5", 0},
      {w / "team" / "l5", "../files/b.bmp", other},
  };
  for (const Link& l : chain) {
    fs::create_symlink(l.target, l.at);
    ASSERT_EQ(lchown(l.at.c_str(), l.owner, l.owner), 0);
  }
  std::string text;
  EXPECT_EQ(RunHostIn(w.string(), "birdseye --data " + (*root_ / "rig").string() + " --out own/l1", &text), 0)
      << text;
  EXPECT_NE(text.find("written: own/l1\n"), std::string::npos) << text;
  EXPECT_TRUE(TargetsBytesOf(file) == *picture_) << "not the picture";
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written into, not replaced";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  for (const Link& l : chain) {
    SCOPED_TRACE(l.at.string());
    struct stat ls;
    ASSERT_EQ(lstat(l.at.c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));
    EXPECT_EQ(ls.st_uid, l.owner);
    EXPECT_EQ(fs::read_symlink(l.at).string(), l.target);
    EXPECT_EQ(TargetsContentsOf(l.at.parent_path()).size(), 1u) << "something left beside the link";
  }
  EXPECT_EQ(TargetsContentsOf(w / "files").size(), 1u);
}

// In a sticky folder (1777, or a group's 3775) only a file's owner, the
// folder's owner or root may replace the file: a member's run meeting
// another user's file there that it may write (a picture's name, a view's)
// is refused, exit status 1, with a line that says why; the file stays
// byte for byte.
TEST_F(AvmhostTargets, AnotherUsersFileInAStickyFolderIsRefusedWithWhy) {
  ASSERT_TRUE(ok_);
  if (geteuid() != 0 || std::system("command -v setpriv > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to run as other users";
  constexpr uid_t kOwner = 4242, kMember = 4243;
  constexpr gid_t kGroup = 4244;
  const fs::path w = Work("sticky");
  ASSERT_EQ(chmod(w.c_str(), 0755), 0);
  const fs::path data = w / "data", shared = w / "shared";
  fs::copy(*root_ / "rig", data, fs::copy_options::recursive);
  ASSERT_EQ(std::system(("chmod -R a+rwX '" + data.string() + "'").c_str()), 0);
  const std::string theirs = "the other user's own file";
  const std::string firstView = std::string(HostViews()[0].name) + ".bmp";
  const std::string birdseye = "birdseye --data " + data.string() + " --out " + (shared / "out.bmp").string();
  const struct Case {
    const char* what;
    mode_t folder;
    std::string name;
    std::string args;
  } cases[] = {
      {"a picture, 1777", 01777, "out.bmp", birdseye},
      {"a picture, 3775", 03775, "out.bmp", birdseye},
      {"a view's picture, 1777", 01777, firstView, "views --data " + data.string() + " --out " + shared.string()},
      {"a view's picture, 3775", 03775, firstView, "views --data " + data.string() + " --out " + shared.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(shared);
    fs::create_directories(shared);
    ASSERT_EQ(chown(shared.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder), 0);
    const fs::path file = shared / c.name;
    TargetsWrite(file, theirs);
    ASSERT_EQ(chown(file.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const fs::path lines = *root_ / "sticky.txt";
    const int rc = RunShell(w.string(), "timeout -k 5 120 setpriv --reuid=" + std::to_string(kMember) + " --regid=" +
                                            std::to_string(kMember) + " --groups=" + std::to_string(kGroup) + " " +
                                            kHost + " " + c.args + " 2> '" + lines.string() + "' > /dev/null");
    const std::string text = TargetsTextOf(lines);
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "avmhost: cannot write " + file.string() +
                                                       ": Operation not permitted: the folder is sticky and the " +
                                                       "file is user " + std::to_string(kOwner) + "'s\n")
        << text;
    EXPECT_EQ(TargetsTextOf(file), theirs);
    for (const auto& e : fs::directory_iterator(shared))
      EXPECT_NE(e.path().filename().string()[0], '.') << "left beside the file: " << e.path();
  }
}
