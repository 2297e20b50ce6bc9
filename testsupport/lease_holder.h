#pragma once
// A process holding a write lease on a file until the kernel asks for it
// back (another process's open of the file), for tests that an open waits
// for the lease's break. The holder waits out its bound on a clock of its
// own, so a stop and continue of it (which ends its wait early, EINTR) never
// has it give the lease up unasked.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace testsupport {

// Forks the holder of a write lease on path. Returns its pid once it holds
// the lease, with *held true; where no lease can be had here (*held false)
// the holder has been reaped already and -1 is returned. The holder exits
// 0 once the lease was asked back and given up, 3 when no break came
// within seconds, 4 on a wait that failed otherwise.
inline pid_t LeaseHolder_Start(const std::string& path, bool* held, int seconds = 20) {
  *held = false;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (child == 0) {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    const char status = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'L' : 'N';
    if (write(ready[1], &status, 1) != 1 || status != 'L') _exit(2);
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    for (;;) {
      timespec now, left;
      clock_gettime(CLOCK_MONOTONIC, &now);
      left.tv_sec = until.tv_sec - now.tv_sec;
      left.tv_nsec = until.tv_nsec - now.tv_nsec;
      if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
      }
      if (left.tv_sec < 0) _exit(3);
      const int got = sigtimedwait(&io, nullptr, &left);
      if (got == SIGIO) break;
      if (got < 0 && errno == EAGAIN) _exit(3);
      if (got < 0 && errno != EINTR) _exit(4);
    }
    fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(0);
  }
  close(ready[1]);
  char status = 0;
  const ssize_t got = read(ready[0], &status, 1);
  close(ready[0]);
  if (got != 1 || status != 'L') {
    int st = 0;
    waitpid(child, &st, 0);
    return -1;
  }
  *held = true;
  return child;
}

}  // namespace testsupport
