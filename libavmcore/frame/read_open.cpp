#include "frame/read_open.h"
#include "frame/log.h"
#include "frame/name_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int ReadOpen_Fd(const char* path, std::string* why) {
  if (why != nullptr) why->clear();
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  // Without O_NONBLOCK the open of a FIFO waits for a writer; O_NOCTTY keeps
  // a terminal from becoming the process's own.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    // A socket never opens (ENXIO), nor a device without its driver: its
    // kind is said all the same, from the name, since nothing was opened.
    const int err = errno;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      if (why != nullptr) *why = std::string(path) + " is " + NameTrust_Kind(st) + ", not a regular file";
      errno = EINVAL;
    } else {
      errno = err;
    }
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (why != nullptr) *why = std::string(path) + " is " + NameTrust_Kind(st) + ", not a regular file";
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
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
