#include "frame/read_open.h"
#include "frame/log.h"
#include "frame/name_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int ReadOpen_Fd(const char* path, std::string* why) {
  if (why != nullptr) why->clear();
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  // The name is first held without being opened (O_PATH opens nothing: no
  // FIFO waits, no device or socket is touched), and its kind read from
  // what is held; only a regular file is then opened for its bytes, through
  // the process's link to that very file, so nothing put at the name
  // meanwhile is opened.
  const int held = open(path, O_PATH | O_CLOEXEC);
  struct stat st;
  if (held < 0) return -1;  // errno as the open set it; the reader says why
  if (fstat(held, &st) != 0) {
    const int err = errno;
    close(held);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(held);
    if (why != nullptr) *why = std::string(path) + " is " + NameTrust_Kind(st) + ", not a regular file";
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  char self[40];
  snprintf(self, sizeof self, "/proc/self/fd/%d", held);
  // O_NONBLOCK: an open that meets a lease fails rather than waits.
  const int fd = open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int err = errno;
  close(held);
  if (fd < 0) {
    errno = err;
    return -1;
  }
  // A regular file's reads never wait; the flag cleared all the same, so
  // that a reader sees the blocking reads it expects.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

FILE* ReadOpen_File(const char* path, const char* mode, std::string* why) {
  const int fd = ReadOpen_Fd(path, why);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

FILE* ReadOpen_FileLogged(const char* path, const char* mode) {
  std::string why;
  FILE* f = ReadOpen_File(path, mode, &why);
  if (f == nullptr && !why.empty()) {
    const int err = errno;
    AvmLog("%s\n", why.c_str());
    errno = err;
  }
  return f;
}
