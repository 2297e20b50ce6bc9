// avmhost and avmsample print their results on standard output: a result
// the stream could not take (a full disk, a reader that has gone) fails the
// run with a line, never exit 0 with nothing written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_calibrate.h"
#include "tools/avmsample/sample_rig.h"

namespace {

namespace fs = std::filesystem;

struct StdoutRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string errors;
};

// Runs `binary args` (bounded by the run limit) with standard output on
// the file `to` (opened for writing), or on a pipe whose reader has already
// gone when `to` is empty; its error stream is captured.
StdoutRun RunWithStdoutAt(const std::string& binary, const std::string& args, const std::string& to) {
  StdoutRun r;
  int err[2], gone[2] = {-1, -1};
  if (pipe(err) != 0) return r;
  if (to.empty() && pipe(gone) != 0) return r;
  if (gone[0] >= 0) close(gone[0]);
  const std::string cmd = "exec timeout -k 5 " + std::to_string(kHostRunLimitSeconds) + " " + binary + " " + args;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = to.empty() ? gone[1] : open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    close(err[0]);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  if (gone[1] >= 0) close(gone[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.errors.append(buf, static_cast<size_t>(n));
  }
  close(err[0]);
  int st = 0;
  while (pid > 0 && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (pid > 0 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every program's result, and the lines of a command that writes files
// ("written: ..."), to a full device and to a pipe nobody reads any more:
// exit 1 with the reason; to a file they are all there, exit 0.
TEST(AvmhostStdout, AResultStandardOutputCouldNotTakeFailsTheRun) {
  const fs::path root = fs::temp_directory_path() / ("avmhost_stdout_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string site = (root / "site").string(), rig = (root / "rig").string();
  ASSERT_TRUE(WriteSampleCalibrate(site));
  ASSERT_TRUE(WriteSampleRig(rig));
  struct Case {
    const char* name;
    std::string binary, program, args;
    const char* printed;  // a line the result holds when written
  } cases[] = {
      {"config", AVMHOST_BINARY, "avmhost", std::string("config --data ") + AVMHOST_SAMPLE_DATA, "Config:\n"},
      {"calibrate --json", AVMHOST_BINARY, "avmhost",
       "calibrate --json --data " + site + " --out " + (root / "calibrated").string(), "{\"cameras\": ["},
      {"birdseye, its written line", AVMHOST_BINARY, "avmhost",
       "birdseye --data " + rig + " --out " + (root / "birdseye.bmp").string(), "written: "},
      {"--help", AVMHOST_BINARY, "avmhost", "--help", "usage: avmhost"},
      {"avmsample rig", AVMSAMPLE_BINARY, "avmsample", "rig " + (root / "rig2").string(), "sample data directory: "},
  };
  const std::string result = (root / "result.txt").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StdoutRun written = RunWithStdoutAt(c.binary, c.args, result);
    EXPECT_EQ(written.status, 0) << written.errors;
    EXPECT_NE(ReadAll(result).find(c.printed), std::string::npos) << ReadAll(result);
    EXPECT_EQ(written.errors.find("standard output"), std::string::npos) << written.errors;
    const struct {
      const char* to;
      const char* reason;
    } failing[] = {{"/dev/full", "No space left on device"}, {"", "Broken pipe"}};
    for (const auto& f : failing) {
      SCOPED_TRACE(f.reason);
      const StdoutRun r = RunWithStdoutAt(c.binary, c.args, f.to);
      EXPECT_EQ(r.status, 1) << r.errors;
      EXPECT_NE(r.errors.find(c.program + ": cannot write standard output: " + f.reason + "\n"), std::string::npos)
          << r.errors;
    }
  }
  fs::remove_all(root);
}

}  // namespace
