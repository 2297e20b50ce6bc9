// Runs the built avmhost binary as the display application would run it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// Where the binary's error stream goes: into the captured text (log lines
// among the printed results) or away (a test that parses the standard
// output alone, e.g. JSON).
enum class HostStderr { kCaptured, kDropped };

// Runs `avmhost <args>`, appends its standard output (and, with kCaptured,
// its error stream) to *out when out is not null, and returns its exit
// status; -1 when it could not be started or did not exit normally.
int RunHost(const std::string& args, std::string* out, HostStderr err = HostStderr::kCaptured);

// The same with both streams captured, run in the folder cwd, and with no
// file it writes growing beyond fileSizeLimit bytes when that is not 0 (a
// write past it fails with EFBIG, as on a full disk, instead of ending the
// process).
int RunHostIn(const std::string& cwd, const std::string& args, std::string* out, uint64_t fileSizeLimit = 0);

// Longest run of the binary a test waits for: a run that hangs is ended
// (TERM, then KILL), and its status is then no exit status a test expects.
constexpr int kHostRunLimitSeconds = 600;

// The read end of a FIFO, held by the test itself from its making until its
// end: a run started after it finds the reader there, not one that opens
// too late and then waits for good. Not passed on to the runs.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  bool ok() const { return fd_ >= 0; }
  // What writers have put in and not yet been read, without waiting.
  std::string Take();

 private:
  int fd_ = -1;
};

// A run of avmhost that waits at a point (of its placing: the record
// written, before the renames; or, with `after`, once the renames are
// done; or the point the variable names), so that a test acts in between;
// its output goes to a log. It says so through a pipe and then waits on another that the test holds:
// no signal lets it run on before the test has done its part. Bounded: a
// run that neither reaches the point nor ends within the limit, or is left
// waiting, is killed.
class StoppedRun {
 public:
  StoppedRun(const std::string& cwd, const std::string& args, const std::string& log, const std::string& env = "",
             bool after = false)
      : StoppedRun(cwd, args, log, env, after ? "AVMHOST_STOP_AFTER_RENAMES" : "AVMHOST_STOP_BEFORE_RENAMES") {}
  StoppedRun(const std::string& cwd, const std::string& args, const std::string& log, const std::string& env,
             const char* variable) {
    int go[2], reached[2];
    if (pipe(go) != 0) return;
    if (pipe(reached) != 0) {
      close(go[0]);
      close(go[1]);
      return;
    }
    const std::string cmd = "cd '" + cwd + "' && " +
                            std::string(variable) + "=" +
                            std::to_string(go[0]) + "," + std::to_string(reached[1]) + " " + env + " exec " +
                            std::string(AVMHOST_BINARY) + " " + args + " > '" + log + "' 2>&1";
    pid_ = fork();
    if (pid_ == 0) {
      close(go[1]);
      close(reached[0]);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(go[0]);
    close(reached[1]);
    goInRun_ = go[0];
    go_ = go[1];
    reached_ = reached[0];
    fcntl(go_, F_SETFD, FD_CLOEXEC);
    fcntl(reached_, F_SETFD, FD_CLOEXEC);
  }
  ~StoppedRun() {
    if (go_ >= 0) close(go_);
    if (reached_ >= 0) close(reached_);
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  StoppedRun(const StoppedRun&) = delete;
  StoppedRun& operator=(const StoppedRun&) = delete;

  // True once the run waits at its point; false when it ended first (the
  // pipe closed with no byte), or never got there within the limit.
  bool Stopped() {
    if (pid_ <= 0 || reached_ < 0) return false;
    pollfd p{reached_, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, kHostRunLimitSeconds * 1000)) < 0 && errno == EINTR) {
    }
    char byte;
    ssize_t got = 0;
    while (n == 1 && (got = read(reached_, &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 && got == 1;
  }
  // True once the run waits at its point, blocked reading the test's pipe
  // (it gets there just after its byte); false once it has ended or is
  // stopped: a run that stops itself is not held, any SIGCONT lets it go on.
  // Bounded by the run limit.
  bool Waiting() {
    const std::string proc = "/proc/" + std::to_string(pid_);
    for (int i = 0; pid_ > 0 && i < kHostRunLimitSeconds * 1000; ++i) {
      char stat[512] = {}, calls[128] = {};
      if (FILE* f = fopen((proc + "/stat").c_str(), "r")) {
        (void)!fgets(stat, sizeof stat, f);
        fclose(f);
      }
      const char* paren = strrchr(stat, ')');
      if (paren == nullptr || paren[1] == '\0' || strchr("TtZX", paren[2]) != nullptr) return false;
      if (FILE* f = fopen((proc + "/syscall").c_str(), "r")) {
        (void)!fgets(calls, sizeof calls, f);
        fclose(f);
      }
      long call = -1;
      unsigned long fd = 0;
      if (sscanf(calls, "%ld 0x%lx", &call, &fd) == 2 && call == SYS_read && static_cast<int>(fd) == goInRun_)
        return true;
      // Under an emulator the numbers are the host's: the kernel's wait in
      // a pipe's read says it there.
      char wchan[64] = {};
      if (FILE* f = fopen((proc + "/wchan").c_str(), "r")) {
        (void)!fgets(wchan, sizeof wchan, f);
        fclose(f);
      }
      if (paren[2] == 'S' && strstr(wchan, "pipe_read") != nullptr) return true;
      usleep(1000);
    }
    return false;
  }
  // Sends sig to the run (SIGCONT: it must stay at its point; SIGKILL).
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // Lets the waiting run go on: its exit status, or -1.
  int Finish() {
    if (pid_ <= 0) return -1;
    if (go_ >= 0) {
      close(go_);
      go_ = -1;
    }
    for (int i = 0; i < kHostRunLimitSeconds * 100; ++i) {
      int st = 0;
      const pid_t got = waitpid(pid_, &st, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1, reached_ = -1, goInRun_ = -1;
};
