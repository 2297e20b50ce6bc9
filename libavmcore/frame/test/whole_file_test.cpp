// Files replaced whole: a write that fails part way leaves the earlier file
// as it was and nothing beside it; links are written through, devices and
// pipes in place; the longest names a file system takes work.
#include "frame/whole_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/log.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> BytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("whole_file_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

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
// link; the file it names gets the bytes, its folder holds no temporary.
// Names of 254 and 255 bytes, the most a file system takes, are written.
TEST_F(WholeFileTest, LinksAreWrittenThroughAndLongNamesWork) {
  const fs::path data = dir_ / "data", links = dir_ / "links";
  fs::create_directories(data);
  fs::create_directories(links);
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
  };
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
  EXPECT_EQ(Entries(data), (std::vector<std::string>{"a.krv", "b.krv", "c.krv"}));
  for (size_t n : {254u, 255u}) {
    const fs::path longName = dir_ / std::string(n, 'x');
    EXPECT_TRUE(WholeFile_Write(longName.c_str(), bytes.data(), bytes.size())) << n << ": " << strerror(errno);
    EXPECT_EQ(BytesOf(longName), bytes);
  }
  const fs::path tooLong = dir_ / std::string(256, 'y');
  EXPECT_FALSE(WholeFile_Write(tooLong.c_str(), bytes.data(), bytes.size()));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// A pipe takes the bytes as they come and stays a pipe; a device likewise
// (one that is always full: the failure is told).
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
  errno = 0;
  EXPECT_FALSE(WholeFile_Write("/dev/full", bytes.data(), bytes.size()));
  EXPECT_EQ(errno, ENOSPC);
  ASSERT_EQ(lstat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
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
    fs::create_directories(deep);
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
  fs::create_directories(dir_ / "folder");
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
