#include "host_stdout.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The reason of the first write standard output could not make; 0 while
// every one was made.
int g_failed = 0;

// Writes through descriptor 1 (wherever it points now: a stream set aside
// moves it). glibc takes fewer bytes than asked as the stream's error.
ssize_t WriteOut(void*, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(1, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (g_failed == 0) g_failed = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

void HostStdout_Keep() {
  cookie_io_functions_t io = {};
  io.write = WriteOut;
  FILE* kept = fopencookie(nullptr, "w", io);
  if (kept == nullptr) return;  // the plain stream, as before
  // The buffering the C library gives standard output itself.
  static char buffer[BUFSIZ];
  size_t size = sizeof buffer;
  struct stat st;
  if (fstat(1, &st) == 0 && st.st_blksize > 0 && static_cast<size_t>(st.st_blksize) < size)
    size = static_cast<size_t>(st.st_blksize);
  setvbuf(kept, buffer, isatty(1) ? _IOLBF : _IOFBF, size);
  fflush(stdout);
  stdout = kept;
}

int HostStdout_Finish(const char* program, int status) {
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  const int flushErr = errno;
  int err = g_failed;
  if (err == 0 && !flushed) err = flushErr != 0 ? flushErr : EIO;
  if (err == 0 && ferror(stdout)) err = EIO;
  if (err == 0) {
    // A network file system reports a write it put off only on close.
    const int copy = dup(1);
    if (copy >= 0 && close(copy) != 0 && errno != EINTR) err = errno;
  }
  if (err == 0) return status;
  fprintf(stderr, "%s: cannot write standard output: %s\n", program, strerror(err));
  return status == 0 ? 1 : status;
}
