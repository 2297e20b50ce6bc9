// Files replaced whole: a write that fails part way leaves the earlier file
// as it was and nothing beside it; links are written through, devices and
// pipes in place; the longest names a file system takes work.
#include "frame/whole_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/log.h"
#include "frame/name_trust.h"
#include "whole_file_test_support.h"

namespace {

namespace fs = std::filesystem;

// Under a file size limit (as on a full disk) in a child: the bytes that do
// not fit leave the earlier file byte for byte and no temporary, with the
// reason in errno; bytes that fit replace it.
TEST_F(WholeFileTest, AFailedWriteKeepsTheEarlierFileAndLeavesNothingBeside) {
  const fs::path file = dir_ / "lut_birdseye.krv";
  const std::vector<uint8_t> earlier(3000, 0x5a);
  ASSERT_TRUE(WholeFile_Write(file.c_str(), earlier.data(), earlier.size()));
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const struct Case {
    size_t size;
    bool fits;
  } cases[] = {{200000, false}, {10001, false}, {9999, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> before = BytesOf(file);
    const std::vector<uint8_t> bytes(c.size, static_cast<uint8_t>(c.size));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{10000, 10000};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
      errno = 0;
      const bool ok = WholeFile_Write(file.c_str(), bytes.data(), bytes.size());
      _exit(ok ? 0 : errno == EFBIG ? 1 : 2);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.fits ? 0 : 1);
    EXPECT_EQ(BytesOf(file), c.fits ? bytes : before);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"lut_birdseye.krv"});
    struct stat s;
    ASSERT_EQ(stat(file.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0640u) << "the new file keeps the earlier one's permissions";
  }
}

// A stream the caller found short (ok false) is not renamed over the file.
TEST_F(WholeFileTest, AWriteTheCallerCallsFailedIsLeftOut) {
  const fs::path file = dir_ / "lut_config.krv";
  const std::vector<uint8_t> earlier = {1, 2, 3};
  ASSERT_TRUE(WholeFile_Write(file.c_str(), earlier.data(), earlier.size()));
  {
    WholeFile out(file.c_str());
    ASSERT_NE(out.file(), nullptr);
    fputs("half", out.file());
    errno = ENOSPC;
    EXPECT_FALSE(out.Finish(false));
    EXPECT_EQ(errno, ENOSPC);
  }
  {
    WholeFile dropped(file.c_str());  // never finished: the temporary goes
    ASSERT_NE(dropped.file(), nullptr);
    fputs("never", dropped.file());
  }
  EXPECT_EQ(BytesOf(file), earlier);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"lut_config.krv"});
}

// A link, relative or absolute, to a file or to a name not yet taken, stays a
// link; the file it names gets the bytes, its folder holds no temporary. A
// relative hop is taken from its own link's folder, not the first link's.
// Names of 254 and 255 bytes, the most a file system takes, are written.
TEST_F(WholeFileTest, LinksAreWrittenThroughAndLongNamesWork) {
  const fs::path data = dir_ / "data", links = dir_ / "links";
  MakeFolders(data);
  MakeFolders(links);
  const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
  const struct Case {
    const char* name;
    std::string target;  // what the link holds
    fs::path named;      // the file it names
    bool existing;
  } cases[] = {
      {"absolute", (data / "a.krv").string(), data / "a.krv", true},
      {"relative", "../data/b.krv", data / "b.krv", true},
      {"to a name not yet taken", "../data/c.krv", data / "c.krv", false},
      {"through a second link", (links / "absolute").string(), data / "a.krv", true},
      {"through a relative link in another folder", "../data/hop", data / "d.krv", true},
  };
  // The second hop, relative to its own folder; the first link's folder
  // holds a file of that name too.
  fs::create_symlink("d.krv", data / "hop");
  std::ofstream(links / "d.krv") << "not this one";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.existing && !fs::exists(c.named)) std::ofstream(c.named) << "old";
    const fs::path link = links / c.name;
    fs::create_symlink(c.target, link);
    ASSERT_TRUE(WholeFile_Write(link.c_str(), bytes.data(), bytes.size())) << strerror(errno);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), c.target);
    EXPECT_EQ(BytesOf(c.named), bytes);
  }
  EXPECT_EQ(Entries(data), (std::vector<std::string>{"a.krv", "b.krv", "c.krv", "d.krv", "hop"}));
  EXPECT_EQ(TextOf(links / "d.krv"), "not this one");
  for (size_t n : {254u, 255u}) {
    const fs::path longName = dir_ / std::string(n, 'x');
    EXPECT_TRUE(WholeFile_Write(longName.c_str(), bytes.data(), bytes.size())) << n << ": " << strerror(errno);
    EXPECT_EQ(BytesOf(longName), bytes);
  }
  const fs::path tooLong = dir_ / std::string(256, 'y');
  EXPECT_FALSE(WholeFile_Write(tooLong.c_str(), bytes.data(), bytes.size()));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// A pipe takes the bytes as they come and stays a pipe, by its name or its
// descriptor's; a device likewise (one that is always full: the failure is
// told).
TEST_F(WholeFileTest, PipesAndDevicesAreWrittenInPlace) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  const std::vector<uint8_t> bytes(100, 7);
  EXPECT_TRUE(WholeFile_Write(fifo.c_str(), bytes.data(), bytes.size())) << strerror(errno);
  std::vector<uint8_t> got(4096);
  EXPECT_EQ(read(rd, got.data(), got.size()), 100);
  close(rd);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"pipe"});
  // A pipe with no name, by its descriptor's name (the kernel's own link).
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  EXPECT_TRUE(WholeFile_Write(("/dev/fd/" + std::to_string(ends[1])).c_str(), bytes.data(), bytes.size()))
      << strerror(errno);
  EXPECT_EQ(read(ends[0], got.data(), got.size()), 100);
  close(ends[0]);
  close(ends[1]);
  errno = 0;
  EXPECT_FALSE(WholeFile_Write("/dev/full", bytes.data(), bytes.size()));
  EXPECT_EQ(errno, ENOSPC);
  ASSERT_EQ(lstat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A FIFO whose reader opened it first but reads only once the pipe is full,
// and then a little at a time, takes a write many times the pipe's size
// whole: the writes wait for the reader, as any writer's, and none is cut
// short.
TEST_F(WholeFileTest, AFifoWhoseReaderReadsLateTakesALargeWriteWhole) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  const int capacity = fcntl(rd, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  std::vector<uint8_t> bytes(size_t{1} << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 4099);
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);
    close(rd);
    _exit(WholeFile_Write(fifo.c_str(), bytes.data(), bytes.size()) ? 0 : 1);
  }
  // Nothing is read until the pipe is full (or the writer gone).
  int queued = 0;
  int st = -1;
  bool reaped = false;
  for (int polls = 0; polls < 60000 && !reaped; ++polls) {
    if (ioctl(rd, FIONREAD, &queued) != 0 || queued >= capacity) break;
    reaped = waitpid(pid, &st, WNOHANG) == pid;
    usleep(1000);
  }
  EXPECT_EQ(queued, capacity) << "the pipe never filled";
  ASSERT_EQ(fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) & ~O_NONBLOCK), 0);
  std::vector<uint8_t> got;
  std::vector<uint8_t> piece(4096);
  for (;;) {
    const ssize_t n = read(rd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.insert(got.end(), piece.begin(), piece.begin() + n);
  }
  close(rd);
  if (!reaped) {
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
  }
  ASSERT_TRUE(WIFEXITED(st)) << "the writer waited until the alarm";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the write failed";
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes) << "the reader did not get every byte";
}

// A path as long as the system takes (PATH_MAX less its NUL) is written,
// whatever its last name's length: the temporary's path is no longer than
// the folder's. A folder named as the file is refused and stays a folder;
// no descriptor stays open.
TEST_F(WholeFileTest, PathsNearTheLimitAreWrittenAndAFolderIsRefused) {
  const std::vector<uint8_t> bytes = {'l', 'o', 'n', 'g'};
  const size_t most = PATH_MAX - 1;
  const size_t openBefore = Entries("/proc/self/fd").size();
  for (const size_t last : {1u, 5u, 40u}) {
    SCOPED_TRACE(last);
    // Folders of up to 200 bytes a name, down to where the last name fits.
    fs::path deep = dir_ / ("n" + std::to_string(last));
    while (deep.string().size() + 1 + 200 + 1 + last <= most) deep /= std::string(200, 'd');
    const size_t rest = most - deep.string().size() - 1 - last - 1;
    ASSERT_GT(rest, 0u);
    deep /= std::string(rest, 'e');
    MakeFolders(deep);
    const fs::path file = deep / std::string(last, 'f');
    ASSERT_EQ(file.string().size(), most);
    ASSERT_TRUE(WholeFile_Write(file.c_str(), bytes.data(), bytes.size())) << strerror(errno);
    EXPECT_EQ(BytesOf(file), bytes);
    EXPECT_EQ(Entries(deep), std::vector<std::string>{std::string(last, 'f')});
    const std::vector<uint8_t> more = {'m', 'o', 'r', 'e'};
    ASSERT_TRUE(WholeFile_Write(file.c_str(), more.data(), more.size())) << strerror(errno);
    EXPECT_EQ(BytesOf(file), more);
    EXPECT_EQ(Entries(deep), std::vector<std::string>{std::string(last, 'f')});
  }
  errno = 0;
  EXPECT_FALSE(WholeFile_Write(dir_.c_str(), bytes.data(), bytes.size()));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(Entries("/proc/self/fd").size(), openBefore) << "no descriptor is left open";
}

std::vector<std::string>* g_lines = nullptr;
void Capture(const char* line) { g_lines->push_back(line); }

// A file that cannot be made is told in a log line naming the path and the
// system's reason, with errno set; nothing is made.
TEST_F(WholeFileTest, AFileThatCannotBeMadeIsLoggedWithItsReason) {
  MakeFolders(dir_ / "folder");
  const struct Case {
    fs::path path;
    int err;
  } cases[] = {
      {dir_ / "folder", EISDIR},
      {dir_ / "missing" / "a.krv", ENOENT},
      {dir_ / std::string(256, 'z'), ENAMETOOLONG},
  };
  const std::vector<uint8_t> bytes = {1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::vector<std::string> lines;
    g_lines = &lines;
    const AvmLogSink previous = AvmLog_SetSink(Capture);
    errno = 0;
    const bool ok = WholeFile_Write(c.path.c_str(), bytes.data(), bytes.size());
    const int err = errno;
    AvmLog_SetSink(previous);
    g_lines = nullptr;
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, c.err);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.path.string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(strerror(c.err)), std::string::npos) << lines[0];
  }
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

}  // namespace

namespace {

// The pid of a process that has ended (its number not yet taken again).
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

struct ForceNamed {
  ForceNamed() { WholeFile_ForceNamedTemporaries(true); }
  ~ForceNamed() { WholeFile_ForceNamedTemporaries(false); }
};

// A run killed at any moment of a write, or stopped by a file size limit at
// the signal's default action, leaves the folder as it was: the earlier file
// byte for byte and no other entry, under any name. A set's files, whole but
// not yet named, go the same way.
TEST_F(WholeFileTest, AKilledRunLeavesTheFolderAsItWas) {
  const fs::path file = dir_ / "lut_birdseye.krv";
  const std::vector<uint8_t> earlier(5000, 0x33);
  ASSERT_TRUE(WholeFile_Write(file.c_str(), earlier.data(), earlier.size()));
  const std::vector<uint8_t> part(3000, 0x44);
  enum Moment { kMidWrite, kFileSizeLimit, kWholeInASet, kOneOfASetFinished };
  const struct Case {
    const char* name;
    Moment moment;
    int signal;
  } cases[] = {
      {"killed part way through the write", kMidWrite, SIGKILL},
      {"stopped by the file size limit", kFileSizeLimit, SIGXFSZ},
      {"killed with every file of a set whole, before the set names them", kWholeInASet, SIGKILL},
      {"killed with one file of a set whole and the next part written", kOneOfASetFinished, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int st = InChild([&] {
      switch (c.moment) {
        case kMidWrite: {
          WholeFile out(file.c_str());
          if (out.file() == nullptr) _exit(3);
          fwrite(part.data(), 1, part.size(), out.file());
          fflush(out.file());
          raise(SIGKILL);
          break;
        }
        case kFileSizeLimit: {
          signal(SIGXFSZ, SIG_DFL);
          const rlimit lim{4096, 4096};
          if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
          const std::vector<uint8_t> big(100000, 0x55);
          WholeFile_Write(file.c_str(), big.data(), big.size());
          _exit(4);  // not reached: the limit's signal ends the run
        }
        case kWholeInASet: {
          WholeFileSet set;
          if (!WholeFile_Write(file.c_str(), part.data(), part.size())) _exit(3);
          if (!WholeFile_Write((dir_ / "lut_config.krv").c_str(), part.data(), part.size())) _exit(3);
          raise(SIGKILL);
          break;
        }
        case kOneOfASetFinished: {
          WholeFileSet set;
          if (!WholeFile_Write((dir_ / "lut_config.krv").c_str(), part.data(), part.size())) _exit(3);
          WholeFile out(file.c_str());
          if (out.file() == nullptr) _exit(3);
          fwrite(part.data(), 1, part.size(), out.file());
          fflush(out.file());
          raise(SIGKILL);
          break;
        }
      }
    });
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), c.signal);
    EXPECT_EQ(BytesOf(file), earlier);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"lut_birdseye.krv"});
  }
}

// A temporary's writer holds a lock on it while it lives: the held ones
// are a live run's, whatever its process id says (a run of another PID
// namespace shows an id that means nothing here, or another process's).
class HeldTemporaries {
 public:
  void Hold(const fs::path& file) {
    std::ofstream(file) << "t";
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    fds_.push_back(fd);
  }
  ~HeldTemporaries() {
    for (int fd : fds_) close(fd);
  }

 private:
  std::vector<int> fds_;
};

// Where the file system makes no unnamed files, the named temporary a
// killed run leaves is removed by the next write into that folder: exactly
// the names this library makes that no live run holds. A live run's
// temporary, whatever its id, and every other name stay.
TEST_F(WholeFileTest, WithoutUnnamedFilesTheNextWriteRemovesGoneRunsTemporaries) {
  ForceNamed named;
  const fs::path file = dir_ / "birdseye.bmp";
  const std::vector<uint8_t> bytes(2000, 0x21);
  // A run killed part way leaves its temporary.
  const int st = InChild([&] {
    WholeFile out(file.c_str());
    if (out.file() == nullptr) _exit(3);
    fwrite(bytes.data(), 1, bytes.size(), out.file());
    fflush(out.file());
    raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(st));
  std::vector<std::string> left = Entries(dir_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".avm", 0), 0u) << left[0];
  const std::string gone = std::to_string(GonePid());
  const std::string live = std::to_string(getpid());
  const struct Name {
    std::string name;
    bool held;  // a live run's
    bool removed;
  } names[] = {
      {".avm" + gone + "-7.tmp", false, true},
      {".six" + gone + "-0.tmp", false, true},
      {".modcp" + gone + "-12.tmp", false, true},
      {".avm" + live + "-999.tmp", false, true},  // an id that lives, but no run holds it
      {".avm" + gone + "-8.tmp", true, false},    // a live run of another PID namespace
      {".avm1-3.tmp", true, false},
      {".avm" + gone + ".tmp", false, false},  // not a name this library makes
      {".avm" + gone + "-7.tmp~", false, false},
      {"x.avm" + gone + "-7.tmp", false, false},
      {".tmp" + gone + "-7.tmp", false, false},
      {"avm" + gone + "-7.tmp", false, false},
  };
  HeldTemporaries held;
  for (const Name& n : names) {
    if (n.held)
      held.Hold(dir_ / n.name);
    else
      std::ofstream(dir_ / n.name) << "t";
  }
  ASSERT_TRUE(WholeFile_Write(file.c_str(), bytes.data(), bytes.size())) << strerror(errno);
  EXPECT_EQ(BytesOf(file), bytes);
  std::vector<std::string> expected = {"birdseye.bmp"};
  for (const Name& n : names)
    if (!n.removed) expected.push_back(n.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(dir_), expected);
  // A write into another folder removes nothing here.
  for (const Name& n : names)
    if (!n.held) std::ofstream(dir_ / n.name) << "t";
  MakeFolders(dir_ / "other");
  ASSERT_TRUE(WholeFile_Write((dir_ / "other" / "f").c_str(), bytes.data(), bytes.size()));
  EXPECT_EQ(Entries(dir_).size(), expected.size() + 5);
}

// With unnamed files, the only name a killed run can leave is the hidden
// one a replacing write takes for an instant before its rename: the next
// write clears those no live run holds.
TEST_F(WholeFileTest, AReplacingWriteRemovesGoneRunsHiddenNames) {
  const fs::path file = dir_ / "lut_birdseye.krv";
  const std::vector<uint8_t> bytes(3000, 0x42);
  const std::string gone = ".avm" + std::to_string(GonePid()) + "-4.tmp";
  const std::string live = ".avm" + std::to_string(GonePid()) + "-998.tmp";
  std::ofstream(dir_ / gone) << "t";
  HeldTemporaries held;
  held.Hold(dir_ / live);
  ASSERT_TRUE(WholeFile_Write(file.c_str(), bytes.data(), bytes.size())) << strerror(errno);
  ASSERT_TRUE(WholeFile_Write(file.c_str(), bytes.data(), bytes.size())) << strerror(errno);
  std::vector<std::string> expected = {live, "lut_birdseye.krv"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(dir_), expected);
  EXPECT_EQ(BytesOf(file), bytes);
}

// The regular file open on standard output or standard error (a redirect,
// `>>`, a group of commands) is written through that descriptor at its
// offset, by any name: its earlier bytes and the lines around the output
// stay, and it is never replaced. So is any descriptor named by number.
TEST_F(WholeFileTest, StandardOutputsOwnFileIsWrittenThrough) {
  const fs::path file = dir_ / "g";
  const std::string bytes = "PICTURE-BYTES";
  const struct Case {
    const char* name;
    int fd;          // the descriptor the file is open on
    bool append;     // `>>` over earlier bytes
    std::string path;  // the output as given
  } cases[] = {
      {"a group redirected, output by the file's name", 1, false, file.string()},
      {"a group redirected, output /dev/stdout", 1, false, "/dev/stdout"},
      {"output /proc/self/fd/1", 1, false, "/proc/self/fd/1"},
      {"output /dev/fd/1 appended", 1, true, "/dev/fd/1"},
      {"appended, output /dev/stdout", 1, true, "/dev/stdout"},
      {"appended, output by the file's name", 1, true, file.string()},
      {"standard error, /dev/stderr", 2, false, "/dev/stderr"},
      {"standard error appended, by name", 2, true, file.string()},
      {"another descriptor by number", 7, false, "/dev/fd/7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    std::ofstream(file) << "previous\n";
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const int st = InChild([&] {
      const int fd = open(file.c_str(), O_WRONLY | (c.append ? O_APPEND : O_TRUNC));
      if (fd < 0 || dup2(fd, c.fd) != c.fd) _exit(3);
      if (write(c.fd, "head\n", 5) != 5) _exit(3);
      if (!WholeFile_Write(c.path.c_str(), bytes.data(), bytes.size())) _exit(4);
      if (write(c.fd, "tail\n", 5) != 5) _exit(3);
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(TextOf(file), (c.append ? "previous\n" : "") + std::string("head\n") + bytes + "tail\n");
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"g"});
  }
}

// As root, the new file keeps the earlier one's owner and group and its
// mode; an ordinary user is refused a file it may not write (its own 0444
// file, root's 0644 file in a folder open to all) and the file stays, while
// its own writable file is replaced and stays its own.
TEST_F(WholeFileTest, OwnersAreKeptAndFilesTheCallerMayNotWriteAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  const fs::path file = dir_ / "theirs.krv";
  std::ofstream(file) << "earlier";
  ASSERT_EQ(chown(file.c_str(), nobody, nogroup), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const std::string fresh = "new bytes";
  ASSERT_TRUE(WholeFile_Write(file.c_str(), fresh.data(), fresh.size())) << strerror(errno);
  struct stat s;
  ASSERT_EQ(stat(file.c_str(), &s), 0);
  EXPECT_EQ(s.st_uid, nobody);
  EXPECT_EQ(s.st_gid, nogroup);
  EXPECT_EQ(s.st_mode & 07777, 0640u);
  EXPECT_EQ(TextOf(file), fresh);

  const fs::path open = dir_ / "open";
  MakeFolders(open);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool refused;
  } cases[] = {
      {"own 0444", nobody, 0444, true},
      {"root's 0644", 0, 0644, true},
      {"own 0644", nobody, 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f = open / (std::string(c.name) + ".bmp");
    std::ofstream(f) << "kept";
    ASSERT_EQ(chown(f.c_str(), c.owner, c.owner == 0 ? 0 : nogroup), 0);
    ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
    const int st = InChild([&] {
      if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
          setresuid(nobody, nobody, nobody) != 0)
        _exit(3);
      errno = 0;
      const bool ok = WholeFile_Write(f.c_str(), fresh.data(), fresh.size());
      _exit(ok ? 0 : errno == EACCES ? 1 : 2);
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.refused ? 1 : 0);
    EXPECT_EQ(TextOf(f), c.refused ? "kept" : fresh);
    ASSERT_EQ(stat(f.c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, c.owner);
    EXPECT_EQ(s.st_mode & 07777, c.mode);
  }
  EXPECT_EQ(Entries(open).size(), 3u);
}

// A set whose last file can no longer take a name when the set names them
// (its folder removed in between) replaces none of the earlier files, though
// the first file's name would still be free to take.
TEST_F(WholeFileTest, ASetThatCannotNameItsLastFileReplacesNone) {
  const fs::path first = dir_ / "lut_birdseye.krv", sub = dir_ / "sub";
  std::ofstream(first) << "earlier";
  MakeFolders(sub);
  int err = 0;
  bool committed = true;
  {
    WholeFileSet set;
    ASSERT_TRUE(WholeFile_Write(first.c_str(), "new", 3));
    ASSERT_TRUE(WholeFile_Write((sub / "lut_config.krv").c_str(), "new", 3));
    ASSERT_TRUE(fs::remove(sub)) << "the unnamed file leaves the folder empty";
    committed = set.Commit();
    err = errno;
  }
  EXPECT_FALSE(committed);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(BytesOf(first), std::vector<uint8_t>({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"lut_birdseye.krv"});
}

// A set names its files only once every one is whole: one failure (a file
// that cannot be made, a device that is full, a write the caller found
// short, a file left unfinished) or a set ended without Commit leaves every
// earlier file byte for byte and nothing beside them, with errno the first
// failure's. A set opened inside another joins it.
TEST_F(WholeFileTest, ASetNamesItsFilesOnlyWhenAllAreWhole) {
  const std::vector<std::string> names = {"a.krv", "b.krv", "c.krv"};
  fs::create_symlink("/dev/full", dir_ / "full");
  enum Fault { kNone, kCannotBeMade, kDeviceFull, kShortWrite, kUnfinished, kNoCommit, kNested };
  const struct Case {
    const char* name;
    Fault fault;
    size_t at;  // the file that fails (its order in the set)
    int err;
  } cases[] = {
      {"the last file cannot be made", kCannotBeMade, 2, ENOENT},
      {"the first goes to a full device", kDeviceFull, 0, ENOSPC},
      {"the second is short, the third cannot be made", kShortWrite, 1, EFBIG},
      {"the second is left unfinished", kUnfinished, 1, ENOSPC},
      {"no commit", kNoCommit, 3, 0},
      {"a set inside the set", kNested, 3, 0},
      {"all whole", kNone, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& n : names) std::ofstream(dir_ / n) << "earlier " << n;
    bool committed = false;
    int err = 0;
    {
      WholeFileSet set;
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string bytes = "new " + names[i];
        fs::path p = dir_ / names[i];
        if (i == c.at && c.fault == kCannotBeMade) p = dir_ / "missing" / names[i];
        if (i == c.at && c.fault == kDeviceFull) p = dir_ / "full";
        if (i == c.at && c.fault == kShortWrite) {
          WholeFile out(p.c_str());
          ASSERT_NE(out.file(), nullptr);
          errno = EFBIG;
          EXPECT_FALSE(out.Finish(false));
          // A later failure does not take the first one's place.
          EXPECT_FALSE(WholeFile_Write((dir_ / "missing" / "x").c_str(), bytes.data(), bytes.size()));
          continue;
        }
        if (i == c.at && c.fault == kUnfinished) {
          WholeFile out(p.c_str());
          ASSERT_NE(out.file(), nullptr);
          fputs("part", out.file());
          errno = ENOSPC;  // the writer's reason for leaving it
          continue;
        }
        if (c.fault == kNested && i == 1) {
          WholeFileSet inner;
          EXPECT_TRUE(WholeFile_Write(p.c_str(), bytes.data(), bytes.size()));
          EXPECT_TRUE(inner.Commit());
          EXPECT_EQ(TextOf(p), "earlier " + names[i]) << "the outer set names it";
          continue;
        }
        WholeFile_Write(p.c_str(), bytes.data(), bytes.size());
        EXPECT_EQ(TextOf(dir_ / names[i]), "earlier " + names[i]) << "named before the set's end";
      }
      if (c.fault != kNoCommit) {
        committed = set.Commit();
        err = errno;
        EXPECT_EQ(set.error(), c.err);
      }
    }
    if (c.fault == kNoCommit) err = 0;
    const bool whole = c.fault == kNone || c.fault == kNested;
    EXPECT_EQ(committed, whole);
    if (!whole && c.fault != kNoCommit) {
      EXPECT_EQ(err, c.err);
      EXPECT_EQ(errno, c.err) << "the set's end keeps the first failure's errno";
    }
    for (const std::string& n : names) EXPECT_EQ(TextOf(dir_ / n), (whole ? "new " : "earlier ") + n);
    std::vector<std::string> expected = names;
    expected.push_back("full");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir_), expected);
  }
  // Without a set, files take their names at once again.
  ASSERT_TRUE(WholeFile_Write((dir_ / "a.krv").c_str(), "z", 1));
  EXPECT_EQ(TextOf(dir_ / "a.krv"), "z");
}

}  // namespace

// A replaced file keeps the earlier one's extended attributes and access
// control list: the owning group, given read by the list and read-write by
// its mask, does not gain write.
TEST_F(WholeFileTest, AttributesAndAccessListsAreKept) {
  const fs::path file = dir_ / "lut_config.krv";
  const std::string earlier = "earlier";
  ASSERT_TRUE(WholeFile_Write(file.c_str(), earlier.data(), earlier.size()));
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // user::rw- user:1234:r-- group::r-- mask::rw- other::---
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 4, 1234}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}};
  std::string acl(4, '\0');
  const uint32_t version = 2;
  memcpy(&acl[0], &version, 4);
  for (const Entry& e : entries) acl.append(reinterpret_cast<const char*>(&e), sizeof e);
  if (setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      setxattr(file.c_str(), "user.avm", "kept", 4, 0) != 0)
    GTEST_SKIP() << "no access lists or user attributes here: " << strerror(errno);
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  fs::create_symlink(file.filename(), dir_ / "link.krv");
  for (const bool named : {false, true})
  for (const bool link : {false, true}) {
    SCOPED_TRACE(named ? "named temporaries" : "unnamed files");
    SCOPED_TRACE(link ? "through a link" : "by its name");
    WholeFile_ForceNamedTemporaries(named);
    const std::string bytes = link ? "through the link" : "replacement";
    ASSERT_TRUE(WholeFile_Write((link ? dir_ / "link.krv" : file).c_str(), bytes.data(), bytes.size()));
    WholeFile_ForceNamedTemporaries(false);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    char value[256];
    const ssize_t n = getxattr(file.c_str(), "system.posix_acl_access", value, sizeof value);
    ASSERT_GE(n, 0) << strerror(errno);
    EXPECT_EQ(std::string(value, static_cast<size_t>(n)), acl);
    const ssize_t u = getxattr(file.c_str(), "user.avm", value, sizeof value);
    EXPECT_EQ(std::string(value, static_cast<size_t>(u > 0 ? u : 0)), "kept");
    EXPECT_EQ(TextOf(file), bytes);
  }
}

// A descriptor's link (/proc/PID/fd/N) of a file since removed names no
// path of the file: only the file itself can take the bytes, in place, and
// nothing is made in its folder.
TEST_F(WholeFileTest, ARemovedFileReachedThroughADescriptorsLinkIsWrittenInPlace) {
  const fs::path file = dir_ / "gone";
  std::ofstream(file) << "earlier bytes";
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(file.c_str()), 0);
  const std::string link = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
  const std::string bytes = "new";
  EXPECT_TRUE(WholeFile_Write(link.c_str(), bytes.data(), bytes.size())) << strerror(errno);
  char back[32] = {};
  EXPECT_EQ(pread(fd, back, sizeof back, 0), 3);
  EXPECT_EQ(std::string(back), bytes);
  close(fd);
  EXPECT_TRUE(Entries(dir_).empty());
}

// Standard output's own file written through a descriptor at any offset of
// an earlier file (1<> f, an inherited descriptor, >>): a write that fails
// part way (a file size limit, as a full disk) leaves the file holding what
// it held before, byte for byte and of its earlier length (a descriptor past
// the end leaves no hole), right after the write, with the descriptor's
// offset where the write began, so the next line written through it lands
// there; a write that fits goes over the bytes from there on.
TEST_F(WholeFileTest, AFailedWriteThroughADescriptorAtAnyOffsetPutsTheFileBack) {
  constexpr size_t kK = 1024, kEarlier = 200 * kK;
  std::vector<uint8_t> earlier(kEarlier);
  for (size_t i = 0; i < earlier.size(); ++i) earlier[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const fs::path file = dir_ / "f";
  const struct Case {
    const char* name;
    int flags;
    off_t at;  // the descriptor's offset (a >> file writes at its end)
    int fd;
    std::string path;
    size_t size;   // bytes written
    rlim_t limit;  // file size limit; 0: none
  } cases[] = {
      {"1<> f at its start", O_RDWR, 0, 1, "/dev/stdout", 300 * kK, 250 * kK},
      {"1<> f in the middle", O_RDWR, 100 * kK, 1, "/dev/stdout", 300 * kK, 250 * kK},
      {"1<> f in the middle, failing inside the file", O_RDWR, 50 * kK, 1, "/dev/stdout", 120 * kK, 150 * kK},
      {"1> f, write only, in the middle", O_WRONLY, 100 * kK, 1, "/dev/stdout", 300 * kK, 250 * kK},
      {"at its end", O_WRONLY, static_cast<off_t>(kEarlier), 1, "/dev/stdout", 300 * kK, 250 * kK},
      {"past its end", O_RDWR, static_cast<off_t>(kEarlier + 5000), 1, "/dev/stdout", 300 * kK, 250 * kK},
      {"past its end at the limit", O_RDWR, static_cast<off_t>(kEarlier + 5000), 1, "/dev/stdout", 300 * kK,
       kEarlier + 5000},
      {">> f", O_WRONLY | O_APPEND, 0, 1, "/dev/stdout", 300 * kK, 250 * kK},
      {"standard error by the file's name", O_RDWR, 100 * kK, 2, file.string(), 300 * kK, 250 * kK},
      {"/dev/fd/7 in the middle", O_RDWR, 100 * kK, 7, "/dev/fd/7", 300 * kK, 250 * kK},
      {"fits, in the middle", O_RDWR, 100 * kK, 1, "/dev/stdout", 50 * kK, 0},
      {"fits, write only, past the end", O_WRONLY, static_cast<off_t>(kEarlier + 10), 1, "/dev/stdout", 50 * kK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
    }
    const std::vector<uint8_t> bytes(c.size, 0xc3);
    const bool fails = c.limit != 0;
    const off_t start = (c.flags & O_APPEND) != 0 ? static_cast<off_t>(kEarlier) : c.at;
    const int st = InChild([&] {
      alarm(60);
      signal(SIGXFSZ, SIG_IGN);
      const int fd = open(file.c_str(), c.flags);
      if (fd < 0 || dup2(fd, c.fd) != c.fd || lseek(c.fd, c.at, SEEK_SET) != c.at) _exit(10);
      const rlimit lim{c.limit, RLIM_INFINITY}, none{RLIM_INFINITY, RLIM_INFINITY};
      if (fails && setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
      errno = 0;
      const bool ok = WholeFile_Write(c.path.c_str(), bytes.data(), bytes.size());
      if (ok == fails || (fails && errno != EFBIG)) _exit(11);
      const off_t expected = fails ? start : start + static_cast<off_t>(c.size);
      if (lseek(c.fd, 0, SEEK_CUR) != expected) _exit(12);
      if ((fcntl(c.fd, F_GETFL) & O_APPEND) != (c.flags & O_APPEND)) _exit(13);
      if (fails && BytesOf(file) != earlier) _exit(15);
      if (setrlimit(RLIMIT_FSIZE, &none) != 0 || write(c.fd, "tail\n", 5) != 5) _exit(14);
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::vector<uint8_t> expected = earlier;
    auto put = [&expected](size_t at, const uint8_t* p, size_t n) {
      if (expected.size() < at + n) expected.resize(at + n, 0);
      std::copy(p, p + n, expected.begin() + static_cast<std::ptrdiff_t>(at));
    };
    size_t tailAt = static_cast<size_t>(start);
    if (!fails) {
      put(tailAt, bytes.data(), bytes.size());
      tailAt += bytes.size();
    }
    put(tailAt, reinterpret_cast<const uint8_t*>("tail\n"), 5);
    const std::vector<uint8_t> now = BytesOf(file);
    EXPECT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected) << "the file is not what it held before with the next line at the offset";
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"f"});
  }
}

// A write through standard output's own file that fails, or a writer that
// leaves without finishing, while another writer appends lines to the file
// (through its own open file, as another process does): the file is cut
// back only past the last byte this writer did not write, never below its
// earlier length, the bytes it went over are put back and the offset stands
// where it began. A line appended past what it wrote stays, and so does what
// it wrote before that line; a line it wrote over is gone with its own bytes;
// a hole it made by writing past the end is its own.
TEST_F(WholeFileTest, APutBackCutsOnlyPastTheLastByteAnotherWriterWrote) {
  constexpr size_t kE = 1000;
  std::string earlier(kE, '\0');
  for (size_t i = 0; i < kE; ++i) earlier[i] = static_cast<char>('a' + i % 26);
  const std::string a(800, 'A'), b(100, 'B');
  const fs::path file = dir_ / "f";
  // A or B through the writer; a line appended by the other; B over the
  // writer's own start, sought back to (a header patched, as a recording's)
  enum Step { kA, kB, kOne, kTwo, kHead };
  const struct Case {
    const char* name;
    int flags;
    off_t at;  // the descriptor's offset (a >> file writes at its end)
    std::vector<Step> steps;
    std::string expected;
  } cases[] = {
      {"1<> f inside, a line appended and written over, another after", O_RDWR, 600, {kA, kOne, kB, kTwo},
       earlier + std::string(400, 'A') + b + "two\n"},
      {"1<> f inside, a line appended and written over", O_RDWR, 600, {kA, kOne, kB}, earlier},
      {"1<> f at its start, nothing appended", O_RDWR, 0, {kA, kB}, earlier},
      {">> f, a line appended between its writes", O_WRONLY | O_APPEND, 0, {kA, kOne, kB}, earlier + a + "one\n"},
      {"past its end, nothing appended", O_RDWR, 1200, {kA}, earlier},
      {"past its end, a line appended after it", O_RDWR, 1200, {kA, kOne},
       earlier + std::string(200, '\0') + a + "one\n"},
      {">> f, its head patched after what it wrote", O_WRONLY | O_APPEND, 0, {kA, kHead}, earlier},
      {"1<> f inside, its head patched after a body past the end", O_RDWR, 600, {kB, kA, kHead}, earlier},
  };
  for (const Case& c : cases)
    for (const bool finished : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (finished ? ", failed" : ", left unfinished"));
      {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << earlier;
      }
      const bool append = (c.flags & O_APPEND) != 0;
      const int fd = open(file.c_str(), c.flags | O_CLOEXEC);
      const int other = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_GE(other, 0);
      if (!append) {
        ASSERT_EQ(lseek(fd, c.at, SEEK_SET), c.at);
      }
      {
        WholeFile w(("/dev/fd/" + std::to_string(fd)).c_str());
        ASSERT_NE(w.file(), nullptr);
        const off_t head = ftello(w.file());
        for (const Step step : c.steps) {
          if (step == kHead) {
            ASSERT_EQ(fseeko(w.file(), head, SEEK_SET), 0);
          }
          if (step == kA || step == kB || step == kHead) {
            const std::string& d = step == kA ? a : b;
            ASSERT_EQ(fwrite(d.data(), 1, d.size(), w.file()), d.size());
            ASSERT_EQ(fflush(w.file()), 0);
          } else {
            ASSERT_EQ(write(other, step == kOne ? "one\n" : "two\n", 4), 4);
          }
        }
        if (finished) {
          errno = ENOSPC;
          EXPECT_FALSE(w.Finish(false));
          EXPECT_EQ(errno, ENOSPC);
        }
      }
      const std::string now = TextOf(file);
      EXPECT_EQ(now.size(), c.expected.size());
      EXPECT_TRUE(now == c.expected) << "not the earlier bytes with what the other writer added";
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), append ? static_cast<off_t>(kE) : c.at);
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_APPEND, c.flags & O_APPEND);
      close(fd);
      close(other);
      EXPECT_EQ(Entries(dir_), std::vector<std::string>{"f"});
    }
}


// The earlier bytes a write through standard output's own file goes over are
// held in memory up to 4 MiB; the rest wait in a file of the temp folder
// (TMPDIR) with no name there (or, where the file system makes no unnamed
// files, a name removed at once), gone with the writer. A failed write over
// more than the bound puts every byte back, pieces written after seeks
// each where it was. Where the temp folder cannot take them, the write fails
// there and is taken back; a write of a few KiB needs no temp folder.
TEST_F(WholeFileTest, TheBytesAWriteGoesOverPastAMemoryBoundWaitInATemporaryFile) {
  constexpr size_t kM = size_t{1} << 20;
  std::vector<uint8_t> earlier(8 * kM);
  for (size_t i = 0; i < earlier.size(); ++i) earlier[i] = static_cast<uint8_t>(i * 13 + i / 4099);
  const fs::path file = dir_ / "f", temp = dir_ / "temp";
  struct Piece {
    size_t at, size;  // written after a seek to at
  };
  const struct Case {
    const char* name;
    bool named;   // as where the file system makes no unnamed files
    bool usable;  // the temp folder is there
    std::vector<Piece> writes;
    bool fits;  // every write lands before the failure
  } cases[] = {
      {"an unnamed temporary", false, true, {{kM, 6 * kM}}, true},
      {"a named temporary removed at once", true, true, {{kM, 6 * kM}}, true},
      {"a temp folder that is not there", false, false, {{kM, 6 * kM}}, false},
      // Past the bound, pieces after seeks: before the first, right after a
      // kept run (but not after it in the temp file), past a gap.
      {"pieces after seeks", false, true, {{kM, 6 * kM}, {0, kM / 2}, {7 * kM, kM / 2}, {7 * kM + 3 * kM / 4, kM / 4}},
       true},
      {"a few KiB, the temp folder not there", false, false, {{kM, 8 * 1024}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
    }
    fs::remove_all(temp);
    if (c.usable) MakeFolders(temp);
    ScopedTmpdir tmpdir(temp.string());
    WholeFile_ForceNamedTemporaries(c.named);
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(kM), SEEK_SET), static_cast<off_t>(kM));
    {
      WholeFile w(("/dev/fd/" + std::to_string(fd)).c_str());
      ASSERT_NE(w.file(), nullptr);
      bool written = true;
      for (const Piece& piece : c.writes) {
        const std::vector<uint8_t> bytes(piece.size, static_cast<uint8_t>(0x5c + piece.at / kM));
        written = written && fseeko(w.file(), static_cast<off_t>(piece.at), SEEK_SET) == 0 &&
                  fwrite(bytes.data(), 1, bytes.size(), w.file()) == bytes.size() && fflush(w.file()) == 0;
      }
      EXPECT_EQ(written, c.fits);
      if (c.usable) {
        // 6 MiB went over earlier bytes: at least 2 of them wait on disk.
        EXPECT_GE(OpenFileSizeIn(temp), static_cast<off_t>(2 * kM)) << "the earlier bytes are all held in memory";
        EXPECT_TRUE(fs::is_empty(temp)) << "the temporary has a name";
      }
      errno = ENOSPC;
      EXPECT_FALSE(w.Finish(false));
    }
    WholeFile_ForceNamedTemporaries(false);
    EXPECT_TRUE(BytesOf(file) == earlier) << "not put back whole";
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(kM));
    close(fd);
    EXPECT_EQ(OpenFileSizeIn(temp), -1) << "the temporary outlives its writer";
    if (c.usable) {
      EXPECT_TRUE(fs::is_empty(temp));
    }
    fs::remove_all(temp);
  }
}

// In a folder with the sticky bit (like /tmp) only the file's owner, the
// folder's owner or a privileged caller may rename over a file: a save over
// another user's file (one it may write) by anyone else is refused before
// any work with EPERM, alone or in a set, in one line that says why (the
// folder is sticky and the file is its owner's); the file stays byte for
// byte and nothing is left in the folder. The others save as usual.
TEST_F(WholeFileTest, AStickyFolderRefusesASaveOverAnotherUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t owner = 64001, other = 64002, third = 64003;
  const fs::path sticky = dir_ / "sticky", file = sticky / "theirs.krv";
  MakeFolders(sticky);
  const std::string earlier = "earlier bytes of the owner", fresh = "new bytes";
  const struct Case {
    const char* name;
    uid_t caller;
    uid_t folderOwner;
    bool inSet;
    bool named;  // named temporaries
    bool refused;
  } cases[] = {
      {"another user", other, third, false, false, true},
      {"another user, in a set", other, third, true, false, true},
      {"another user, in a set, named temporaries", other, third, true, true, true},
      {"the file's owner, in a set", owner, third, true, false, false},
      {"the folder's owner, in a set", other, other, true, false, false},
      {"root", 0, third, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    std::ofstream(file) << earlier;
    ASSERT_EQ(chown(file.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chown(sticky.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const int st = InChild([&] {
      if (c.caller != 0 && (setgroups(0, nullptr) != 0 || setresgid(c.caller, c.caller, c.caller) != 0 ||
                            setresuid(c.caller, c.caller, c.caller) != 0))
        _exit(3);
      WholeFile_ForceNamedTemporaries(c.named);
      std::vector<std::string> lines;
      g_lines = &lines;
      AvmLog_SetSink(Capture);
      errno = 0;
      bool ok;
      if (c.inSet) {
        WholeFileSet set;
        const std::string mine = "mine";
        ok = WholeFile_Write(file.c_str(), fresh.data(), fresh.size()) &&
             WholeFile_Write((sticky / "mine.krv").c_str(), mine.data(), mine.size()) && set.Commit();
        const int err = errno;
        if (!ok) {
          EXPECT_FALSE(set.Commit());
          errno = err;
        }
      } else {
        ok = WholeFile_Write(file.c_str(), fresh.data(), fresh.size());
      }
      const int err = errno;
      const std::string why = "open file failed " + file.string() + ": Operation not permitted: the folder is " +
                              "sticky and the file is user " + std::to_string(owner) + "'s \n";
      if (ok) _exit(lines.empty() ? 0 : 4);
      _exit(err != EPERM ? 2 : !lines.empty() && lines[0] == why ? 1 : 5);
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.refused ? 1 : 0) << "5: the line does not say why; 4: a line for a save";
    EXPECT_EQ(TextOf(file), c.refused ? earlier : fresh);
    struct stat s;
    ASSERT_EQ(stat(file.c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, c.refused || c.caller == 0 ? owner : c.caller);
    std::vector<std::string> expected{"theirs.krv"};
    if (!c.refused && c.inSet) expected.insert(expected.begin(), "mine.krv");
    EXPECT_EQ(Entries(sticky), expected);
    fs::remove(sticky / "mine.krv");
  }
}

namespace {

// A forked child becomes uid (its own group of the same number, no other).
bool BecomeUser(uid_t uid) {
  return uid == 0 ||
         (setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0);
}

// Whether line holds every part.
bool Holds(const std::string& line, const std::vector<std::string>& parts) {
  for (const std::string& p : parts)
    if (line.find(p) == std::string::npos) return false;
  return true;
}

// Runs a write in a child as caller (bounded: a wait ends it), the library's
// lines captured: 0 written with no line; 1 refused with errno err and one
// line holding every part; else what went wrong.
int RefusedOrWritten(uid_t caller, const std::function<bool()>& write, int err,
                     const std::vector<std::string>& parts) {
  const int st = InChild([&] {
    alarm(20);
    if (!BecomeUser(caller)) _exit(3);
    std::vector<std::string> lines;
    g_lines = &lines;
    AvmLog_SetSink(Capture);
    errno = 0;
    const bool ok = write();
    const int got = errno;
    if (ok) _exit(lines.empty() ? 0 : 4);
    _exit(got == err && lines.size() == 1 && Holds(lines[0], parts) ? 1 : 5);
  });
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

}  // namespace

// A link at an output's name, at any hop of its chain, or at a folder part
// of its path is followed only where the caller may trust it: its owner is
// the caller, root or its folder's owner, or no one but that owner may
// write its folder. Another user's link in a folder others may write (0775,
// 2775, 0757, 0777, 1777) refuses the file before any work, with EACCES and
// one line naming the output, the link and its owner; the file it names
// stays byte for byte, and one it names that is not there yet is not made.
// As root and as a plain user. A set with one such name places none of its
// files.
TEST_F(WholeFileTest, AnOutputsLinksAreFollowedOnlyWhereTheCallerMayTrustThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t user = 64001, other = 64002, folderOwner = 64003;
  enum Owner { kCaller, kRoot, kFolderOwner, kOther };
  const char* ownerNames[] = {"the caller", "root", "the folder's owner", "another user"};
  const std::string secret = "the caller's own file elsewhere", fresh = "lut_config bytes";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  int n = 0;
  for (const uid_t caller : {uid_t{0}, user})
    for (const mode_t mode : {0755, 0775, 02775, 0757, 0777, 01777})
      for (const Owner owner : {kCaller, kRoot, kFolderOwner, kOther})
        for (const int hop : {0, 1, 2})
          for (const bool dangling : {false, true}) {
            if (caller == 0 && owner == kRoot) continue;  // the caller's own
            const bool middle = hop == 1, folderPart = hop == 2;
            const uid_t linkOwner = owner == kCaller       ? caller
                                    : owner == kRoot       ? 0
                                    : owner == kFolderOwner ? folderOwner
                                                            : other;
            const bool trusted = owner != kOther || (mode & 022) == 0;
            char what[160];
            snprintf(what, sizeof what, "caller %u, folder %04o, link of %s at the %s%s", caller, mode,
                     ownerNames[owner], hop == 0 ? "last hop" : middle ? "middle hop" : "folder part of the path",
                     dangling ? ", naming nothing" : "");
            SCOPED_TRACE(what);
            const fs::path base = dir_ / std::to_string(n++), home = base / "home", shared = base / "shared";
            fs::create_directories(home);
            fs::create_directories(shared);
            ASSERT_EQ(chmod(base.c_str(), 0755), 0);
            ASSERT_EQ(chown(home.c_str(), caller, caller), 0);
            ASSERT_EQ(chmod(home.c_str(), 0755), 0);
            ASSERT_EQ(chown(shared.c_str(), folderOwner, folderOwner), 0);
            ASSERT_EQ(chmod(shared.c_str(), mode), 0);
            const fs::path victim = home / "secret.krv";
            if (!dangling) {
              std::ofstream(victim) << secret;
              ASSERT_EQ(chown(victim.c_str(), caller, caller), 0);
              ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
            }
            // The output's name, a hop of a link of the caller's there, or a
            // folder on the output's way.
            const fs::path trap = shared / (middle ? "mid" : folderPart ? "data" : "lut_config.krv");
            fs::create_symlink(folderPart ? home : victim, trap);
            ASSERT_EQ(lchown(trap.c_str(), linkOwner, linkOwner), 0);
            fs::path out = folderPart ? trap / "secret.krv" : trap;
            if (middle) {
              out = home / "lut_config.krv";
              fs::create_symlink(trap, out);
              ASSERT_EQ(lchown(out.c_str(), caller, caller), 0);
            }
            const int got = RefusedOrWritten(
                caller, [&] { return WholeFile_Write(out.c_str(), fresh.data(), fresh.size()); }, EACCES,
                {out.string() + ":", trap.string() + " is a link of user " + std::to_string(linkOwner)});
            EXPECT_EQ(got, trusted ? 0 : 1);
            if (dangling && !trusted) {
              EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "the file the link names was made";
            } else {
              EXPECT_EQ(TextOf(victim), trusted ? fresh : secret);
            }
            EXPECT_TRUE(fs::is_symlink(trap));
            EXPECT_EQ(fs::read_symlink(trap), folderPart ? home : victim);
            const size_t inHome = (middle ? 1u : 0u) + (dangling && !trusted ? 0u : 1u);
            EXPECT_EQ(Entries(home).size(), inHome) << "something was left beside the file";
            EXPECT_EQ(Entries(shared).size(), 1u);
          }

  // A set: its file of its own and another user's link in a sticky shared folder.
  const fs::path home = dir_ / "set", shared = dir_ / "set-shared";
  fs::create_directories(home);
  fs::create_directories(shared);
  ASSERT_EQ(chmod(home.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::ofstream(home / "a.krv") << "earlier a";
  std::ofstream(home / "secret.krv") << secret;
  const fs::path trap = shared / "b.krv";
  fs::create_symlink(home / "secret.krv", trap);
  ASSERT_EQ(lchown(trap.c_str(), other, other), 0);
  const int got = RefusedOrWritten(
      0,
      [&] {
        WholeFileSet set;
        const bool a = WholeFile_Write((home / "a.krv").c_str(), fresh.data(), fresh.size());
        const bool b = WholeFile_Write(trap.c_str(), fresh.data(), fresh.size());
        const bool placed = set.Commit();
        if (a && !b && !placed) errno = set.error();
        return placed;
      },
      EACCES, {trap.string()});
  EXPECT_EQ(got, 1);
  EXPECT_EQ(TextOf(home / "a.krv"), "earlier a") << "a file of a refused set was placed";
  EXPECT_EQ(TextOf(home / "secret.krv"), secret);
  EXPECT_EQ(Entries(home), (std::vector<std::string>{"a.krv", "secret.krv"}));
}

// A name that is not a regular file (a FIFO, a socket, a device) is written
// in place only where the caller may trust it, as a link, and is never
// waited on: a FIFO no one reads is refused at once (ENXIO) with a line, a
// socket likewise; another user's, in a folder others may write, is refused
// (EACCES) before it is opened, so its reader gets nothing. A trusted one
// with a reader, and a device, take the bytes; each name stays what it was.
TEST_F(WholeFileTest, ANameThatIsNoRegularFileIsOpenedOnlyWhereTrustedAndNeverWaitedOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t user = 64001, other = 64002;
  enum Kind { kFifo, kFifoRead, kSocket, kDevice };
  const struct Case {
    const char* name;
    Kind kind;
    uid_t owner;        // of the name
    uid_t folderOwner;  // of its folder
    mode_t folderMode;
    uid_t caller;
    int err;  // 0: written
  } cases[] = {
      {"a FIFO with no reader", kFifo, 0, 0, 0755, 0, ENXIO},
      {"a FIFO with no reader, as a user", kFifo, user, user, 0755, user, ENXIO},
      {"a FIFO with a reader", kFifoRead, 0, 0, 0755, 0, 0},
      {"another user's FIFO with a reader, in a sticky folder open to all", kFifoRead, other, 0, 01777, 0, EACCES},
      {"another user's FIFO with a reader, in a folder its group may write", kFifoRead, other, 0, 02775, user,
       EACCES},
      {"another user's FIFO with a reader, in its own folder", kFifoRead, other, other, 0755, user, 0},
      {"a socket", kSocket, 0, 0, 0755, 0, ENXIO},
      {"root's device in a sticky folder open to all, as a user", kDevice, 0, 0, 01777, user, 0},
      {"another user's device in a folder open to all", kDevice, other, 0, 0777, 0, EACCES},
  };
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string bytes = "picture bytes";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / std::to_string(n++), out = folder / "birdseye.bmp";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    int listener = -1;
    if (c.kind == kSocket) {
      listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(out.string().size(), sizeof addr.sun_path);
      strcpy(addr.sun_path, out.c_str());
      ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(listen(listener, 1), 0);
    } else if (c.kind == kDevice) {
      ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "the numbers of /dev/null";
    } else {
      ASSERT_EQ(mkfifo(out.c_str(), 0666), 0);
    }
    ASSERT_EQ(lchown(out.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    struct stat before;
    ASSERT_EQ(lstat(out.c_str(), &before), 0);
    const int reader = c.kind == kFifoRead ? open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (c.kind == kFifoRead) {
      ASSERT_GE(reader, 0);
    }
    std::vector<std::string> parts = {out.string()};
    if (c.err == EACCES) parts.push_back("user " + std::to_string(c.owner));
    if (c.kind == kFifo) parts.push_back("FIFO");
    const int got = RefusedOrWritten(
        c.caller, [&] { return WholeFile_Write(out.c_str(), bytes.data(), bytes.size()); }, c.err, parts);
    EXPECT_EQ(got, c.err == 0 ? 0 : 1) << "100 + 14: waited until the alarm";
    if (reader >= 0) {
      char buf[64] = {};
      const ssize_t r = read(reader, buf, sizeof buf);
      EXPECT_EQ(r > 0 ? std::string(buf, static_cast<size_t>(r)) : std::string(), c.err == 0 ? bytes : "");
      close(reader);
    }
    if (listener >= 0) close(listener);
    struct stat after;
    ASSERT_EQ(lstat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"birdseye.bmp"});
  }
}

// A failed write in place whose earlier bytes need the temp folder, over
// many writes: a temp folder that is not there, or full, is named once, in
// one line, and every earlier byte is put back.
TEST_F(WholeFileTest, ATempFolderThatCannotKeepTheEarlierBytesIsNamedOnce) {
  constexpr size_t kM = size_t{1} << 20, kPiece = 128 * 1024;
  std::vector<uint8_t> earlier(8 * kM);
  for (size_t i = 0; i < earlier.size(); ++i) earlier[i] = static_cast<uint8_t>(i * 7 + i / 4093);
  const fs::path file = dir_ / "f", temp = dir_ / "temp";
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "not there");
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
    }
    fs::remove_all(temp);
    if (full) fs::create_directories(temp);
    const int st = InChild([&] {
      alarm(60);
      if (full && (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=64k") != 0))
        _exit(77);
      setenv("TMPDIR", temp.c_str(), 1);
      std::vector<std::string> lines;
      g_lines = &lines;
      AvmLog_SetSink(Capture);
      const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) _exit(3);
      {
        WholeFile w(("/dev/fd/" + std::to_string(fd)).c_str());
        if (w.file() == nullptr) _exit(3);
        const std::vector<uint8_t> bytes(kPiece, 0xa5);
        for (size_t at = 0; at < earlier.size(); at += kPiece) {
          fwrite(bytes.data(), 1, bytes.size(), w.file());
          fflush(w.file());
        }
        errno = ENOSPC;
        if (w.Finish(false)) _exit(4);
      }
      if (full) umount(temp.c_str());
      size_t naming = 0;
      for (const std::string& line : lines)
        if (line.find(temp.string()) != std::string::npos) ++naming;
      if (naming != 1) {
        for (const std::string& line : lines) fprintf(stderr, "%s", line.c_str());
        _exit(5);
      }
      _exit(BytesOf(file) == earlier ? 0 : 6);
    });
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(st), 0) << "5: the temp folder not named once; 6: not put back";
    EXPECT_TRUE(BytesOf(file) == earlier);
  }
}

// A folder on an output's way that another member of a group folder swaps
// for a link while the file is written is never followed: the walk reached
// the very folder, and the file lands there; the folder the link names is
// left byte for byte.
TEST_F(WholeFileTest, AFolderOfThePathSwappedWhileTheFileIsWrittenIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t member = 64002;
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const fs::path shared = dir_ / "shared", mine = shared / "x", victims = dir_ / "victims";
  fs::create_directories(mine);
  fs::create_directories(victims);
  ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
  ASSERT_EQ(chmod(mine.c_str(), 0755), 0);
  ASSERT_EQ(chmod(victims.c_str(), 0755), 0);
  std::ofstream(mine / "b.krv") << "earlier";
  std::ofstream(victims / "b.krv") << "the caller's own file elsewhere";
  const std::string fresh = "new bytes";
  {
    WholeFile out((mine / "b.krv").c_str());
    ASSERT_NE(out.file(), nullptr);
    fs::rename(mine, shared / "moved");
    fs::create_symlink(victims, mine);
    ASSERT_EQ(lchown(mine.c_str(), member, member), 0);
    ASSERT_EQ(fwrite(fresh.data(), 1, fresh.size(), out.file()), fresh.size());
    ASSERT_TRUE(out.Finish(true));
  }
  EXPECT_EQ(TextOf(shared / "moved" / "b.krv"), fresh);
  EXPECT_EQ(TextOf(victims / "b.krv"), "the caller's own file elsewhere");
  EXPECT_EQ(Entries(victims), std::vector<std::string>{"b.krv"});
}

namespace {

std::function<void()>* g_change = nullptr;
void ChangeBeforeOpen(int, const char*) {
  if (g_change != nullptr) (*g_change)();
}

}  // namespace

// A special file is opened only as the very file judged: a name changed
// between the judging and the open (turned into another user's link to a
// file of the caller's, into a device, into another FIFO) is refused with
// EAGAIN and a line, never opened through the link; the file the link
// names stays byte for byte, and the other FIFO's reader gets nothing.
TEST_F(WholeFileTest, ASpecialFileChangedAfterItsJudgingIsNeverOpenedAsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t member = 64002;
  enum Kind { kFifo, kDevice, kLink, kOtherFifo };
  const struct Case {
    const char* name;
    Kind was, becomes;
  } cases[] = {
      {"the caller's FIFO turned into another user's link", kFifo, kLink},
      {"the caller's device turned into another user's link", kDevice, kLink},
      {"a FIFO turned into a device", kFifo, kDevice},
      {"a FIFO turned into another FIFO with a reader", kFifo, kOtherFifo},
  };
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const fs::path victims = dir_ / "victims";
  fs::create_directories(victims);
  ASSERT_EQ(chmod(victims.c_str(), 0755), 0);
  const std::string secret = "root's own file", bytes = "picture bytes";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / std::to_string(n++), out = folder / "pipe", victim = victims / "secret";
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
    std::ofstream(victim) << secret;
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    if (c.was == kFifo)
      ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    else
      ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    const int reader = c.was == kFifo ? open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    int otherReader = -1;
    std::function<void()> change = [&] {
      fs::rename(out, folder / "was");
      if (c.becomes == kLink) {
        fs::create_symlink(victim, out);
        (void)lchown(out.c_str(), member, member);
      } else if (c.becomes == kDevice) {
        (void)mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 3));
      } else {
        (void)mkfifo(out.c_str(), 0600);
        otherReader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
    };
    // The change is made in the child, at its open; the other FIFO's reader
    // is looked at through the name left there.
    g_change = &change;
    NameTrust_BeforeOpenForTests(ChangeBeforeOpen);
    const int got = RefusedOrWritten(
        0, [&] { return WholeFile_Write(out.c_str(), bytes.data(), bytes.size()); }, EAGAIN,
        {out.string() + " changed while it was opened"});
    NameTrust_BeforeOpenForTests(nullptr);
    g_change = nullptr;
    EXPECT_EQ(got, 1);
    EXPECT_EQ(TextOf(victim), secret);
    if (reader >= 0) {
      char buf[64];
      EXPECT_LE(read(reader, buf, sizeof buf), 0) << "the judged FIFO took bytes it was never opened for";
      close(reader);
    }
    if (c.becomes == kOtherFifo) {
      const int r = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(r, 0);
      char buf[64];
      EXPECT_LE(read(r, buf, sizeof buf), 0) << "the other FIFO took the bytes";
      close(r);
    }
    (void)otherReader;
  }
}

// A FIFO's descriptor held ahead (its reader found before the work) is
// handed over only for that very FIFO: the name turned into another FIFO
// with no reader is refused at once, and the held one still serves its own.
TEST_F(WholeFileTest, AHeldFifoIsHandedOverOnlyForTheVeryFileItWasOpenedOn) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const fs::path out = dir_ / "pipe";
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  const int reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int held = open(out.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  NameTrust_Hold(held);
  fs::rename(out, dir_ / "held");
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  const std::string bytes = "picture bytes";
  const int got = RefusedOrWritten(
      0, [&] { return WholeFile_Write(out.c_str(), bytes.data(), bytes.size()); }, ENXIO,
      {out.string() + " is a FIFO with no reader"});
  EXPECT_EQ(got, 1);
  fs::remove(out);
  fs::rename(dir_ / "held", out);
  EXPECT_TRUE(WholeFile_Write(out.c_str(), bytes.data(), bytes.size()));
  char buf[64] = {};
  const ssize_t r = read(reader, buf, sizeof buf);
  EXPECT_EQ(r > 0 ? std::string(buf, static_cast<size_t>(r)) : std::string(), bytes);
  close(reader);
}
