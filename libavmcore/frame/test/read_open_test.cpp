// The readers' one opener: only a regular file is read, and a name that is
// none (a FIFO with no writer above all) is refused at once with a line
// naming it and its kind.
#include "frame/read_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/log.h"

namespace {

struct Opened {
  int fd = -1;
  int err = 0;
  std::string why;
};

// ReadOpen_Fd on its own thread, waited on for at most two seconds: an open
// that waits (a FIFO opened without O_NONBLOCK) fails the test instead of
// hanging it, and is then let go by a writer opening the FIFO.
Opened OpenBounded(const std::string& path, const std::string& fifo, bool* waited) {
  auto result = std::make_shared<std::promise<Opened>>();
  std::future<Opened> done = result->get_future();
  std::thread t([path, result] {
    Opened o;
    o.fd = ReadOpen_Fd(path.c_str(), &o.why);
    o.err = errno;
    result->set_value(o);
  });
  *waited = done.wait_for(std::chrono::seconds(2)) != std::future_status::ready;
  if (*waited && !fifo.empty()) {
    const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (w >= 0) close(w);
  }
  t.join();
  return done.get();
}

class ReadOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = "/tmp/read_open_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0) << strerror(errno);
  }
  void TearDown() override {
    if (sock_ >= 0) close(sock_);
    for (const std::string& n : made_) unlink((dir_ + "/" + n).c_str());
    rmdir((dir_ + "/folder").c_str());
    rmdir(dir_.c_str());
  }
  std::string Path(const std::string& name) {
    made_.push_back(name);
    return dir_ + "/" + name;
  }
  std::string dir_;
  std::vector<std::string> made_;
  int sock_ = -1;
};

TEST_F(ReadOpenTest, ARegularFileReadsWholeWithBlockingReads) {
  const std::string path = Path("data.txt");
  const std::string text = "12,34;56\n";
  FILE* w = fopen(path.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  fwrite(text.data(), 1, text.size(), w);
  fclose(w);

  std::string why = "earlier";
  const int fd = ReadOpen_Fd(path.c_str(), &why);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(why, "");
  const int flags = fcntl(fd, F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);

  FILE* f = ReadOpen_File(path.c_str(), "rb", &why);
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  const size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), text);
}

// Every kind of name that is no regular file, each made in the test's own
// folder: refused at once, errno and the line saying which kind; a missing
// name or a null or empty path is the open's own failure, with no line.
TEST_F(ReadOpenTest, ANameThatIsNoRegularFileIsRefusedAtOnceWithItsKind) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
  const std::string link = Path("link");
  ASSERT_EQ(symlink("fifo", link.c_str()), 0);
  const std::string socketPath = Path("socket");
  sock_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
  ASSERT_EQ(listen(sock_, 1), 0);
  // The memory device's null node, made here and only ever opened to read.
  const std::string device = Path("device");
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << strerror(errno);
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);

  const struct Case {
    std::string path;
    std::string blocker;  // a FIFO an open may wait on
    int err;
    std::string why;
  } cases[] = {
      {fifo, fifo, EINVAL, fifo + " is a FIFO, not a regular file"},
      {link, fifo, EINVAL, link + " is a FIFO, not a regular file"},
      {socketPath, "", EINVAL, socketPath + " is a socket, not a regular file"},
      {device, "", EINVAL, device + " is a device, not a regular file"},
      {folder, "", EISDIR, folder + " is a folder, not a regular file"},
      {dir_ + "/missing", "", ENOENT, ""},
      {"", "", ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool waited = false;
    const Opened o = OpenBounded(c.path, c.blocker, &waited);
    EXPECT_FALSE(waited) << "the open waited";
    EXPECT_EQ(o.fd, -1);
    if (o.fd >= 0) close(o.fd);
    EXPECT_EQ(o.err, c.err) << strerror(o.err);
    EXPECT_EQ(o.why, c.why);
  }
  errno = 0;
  EXPECT_EQ(ReadOpen_Fd(nullptr, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(ReadOpen_File(fifo.c_str(), "rb", nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

std::vector<std::string>& LoggedLines() {
  static std::vector<std::string> lines;
  return lines;
}

// A reader with no line of its own for such a name gets the opener's line
// in the log; a missing file logs nothing, as before.
TEST_F(ReadOpenTest, TheLoggedFormSaysTheLineOnlyForARefusedName) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LoggedLines().clear();
  const AvmLogSink previous = AvmLog_SetSink([](const char* line) { LoggedLines().push_back(line); });
  EXPECT_EQ(ReadOpen_FileLogged(fifo.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ReadOpen_FileLogged((dir_ + "/missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  AvmLog_SetSink(previous);
  ASSERT_EQ(LoggedLines().size(), 1u);
  EXPECT_EQ(LoggedLines()[0], fifo + " is a FIFO, not a regular file\n");
}

}  // namespace
