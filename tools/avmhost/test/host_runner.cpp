/*
 * Runs the avmhost binary through a shell under `timeout -k 5` with kHostRunLimitSeconds and
 * collects what it prints. RunHost reads through popen, while RunHostIn forks its own child so
 * that it can change folder and set a file-size limit before the exec. FifoReader drains a FIFO
 * without waiting. Both runners return -1 when the run could not start or did not end by exiting.
 */
#include "host_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int RunHost(const std::string& args, std::string* out, HostStderr err) {
  const std::string cmd = "timeout -k 5 " + std::to_string(kHostRunLimitSeconds) + " " + AVMHOST_BINARY + " " + args +
                          (err == HostStderr::kCaptured ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    if (out != nullptr) out->append(buf, n);
  }
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int RunHostIn(const std::string& cwd, const std::string& args, std::string* out, uint64_t fileSizeLimit) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const std::string cmd = "cd '" + cwd + "' && exec timeout -k 5 " + std::to_string(kHostRunLimitSeconds) + " " +
                          AVMHOST_BINARY + " " + args + " 2>&1";
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    // The child's standard output becomes the pipe before the shell starts, so the command's 2>&1
    // sends the error stream into the same pipe.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (fileSizeLimit != 0) {
      // Both stay across exec: the limit, and SIGXFSZ ignored so that the
      // write fails instead of the process ending.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{fileSizeLimit, fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must close its copy of the write end, or read would never see end of file while the
  // child lives.
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (out != nullptr) out->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int st = 0;
  // waitpid is retried only on EINTR, so an interrupted wait does not leave the child unreaped.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// O_NONBLOCK lets open return at once with no writer yet, and it also keeps Take from blocking
// later.
FifoReader::FifoReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

FifoReader::~FifoReader() {
  if (fd_ >= 0) close(fd_);
}

std::string FifoReader::Take() {
  std::string got;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return got;  // no writer (0) or nothing more for now (EAGAIN)
  }
}
