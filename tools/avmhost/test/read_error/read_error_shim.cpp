// Test support, preloaded into avmhost by its tests (LD_PRELOAD): reads of
// one file fail with EIO, as on a failing disk. AVM_READ_ERROR_NAME is the
// file's last name; reads of a descriptor or stream open on it return its
// bytes before byte AVM_READ_ERROR_FROM (0 when unset) and fail from there
// on. AVM_READ_ERROR_CALLER, when set, limits that to calls made from the
// object whose path holds that text ("libavmcore": the library's own
// reads, not avmhost's checks before them). Streams are caught where they
// are made from a descriptor (fdopen), as the readers of both make them;
// AVM_READ_ERROR_SKIP=N leaves the first N such streams whole (a later
// reader of the same file is the one that fails).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Settings {
  const char* name = nullptr;
  long long from = 0;
  const char* caller = nullptr;
  long skip = 0;
};

const Settings& Get() {
  static const Settings s = [] {
    Settings t;
    t.name = getenv("AVM_READ_ERROR_NAME");
    if (const char* from = getenv("AVM_READ_ERROR_FROM")) t.from = atoll(from);
    t.caller = getenv("AVM_READ_ERROR_CALLER");
    if (const char* skip = getenv("AVM_READ_ERROR_SKIP")) t.skip = atol(skip);
    return t;
  }();
  return s;
}

template <typename F>
F Next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

// True when fd is open on the named file and the call came from the named
// object.
bool Chosen(int fd, const void* from) {
  const Settings& s = Get();
  if (s.name == nullptr || s.name[0] == '\0') return false;
  if (s.caller != nullptr) {
    Dl_info info;
    if (dladdr(from, &info) == 0 || info.dli_fname == nullptr || strstr(info.dli_fname, s.caller) == nullptr)
      return false;
  }
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const size_t len = strlen(s.name);
  return static_cast<size_t>(n) > len && strcmp(target + n - len, s.name) == 0 && target[n - len - 1] == '/';
}

// How much of a read of count bytes at offset may be done: 0 with EIO set
// when it starts at or past the failing byte.
size_t Allowed(long long offset, size_t count) {
  const long long from = Get().from;
  if (offset >= from) {
    errno = EIO;
    return 0;
  }
  return static_cast<size_t>(from - offset) < count ? static_cast<size_t>(from - offset) : count;
}

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

struct Stream {
  int fd;
  long long pos;
};

ssize_t StreamRead(void* cookie, char* buf, size_t size) {
  Stream* s = static_cast<Stream*>(cookie);
  const size_t n = Allowed(s->pos, size);
  if (n == 0) return -1;
  static const PreadFn pread64Next = Next<PreadFn>("pread64");
  const ssize_t got = pread64Next(s->fd, buf, n, static_cast<off_t>(s->pos));
  if (got > 0) s->pos += got;
  return got;
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
  Stream* s = static_cast<Stream*>(cookie);
  long long base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  if (whence == SEEK_END) {
    struct stat st;
    if (fstat(s->fd, &st) != 0) return -1;
    base = st.st_size;
  }
  if (base + *offset < 0) {
    errno = EINVAL;
    return -1;
  }
  s->pos = base + *offset;
  *offset = s->pos;
  return 0;
}

int StreamClose(void* cookie) {
  Stream* s = static_cast<Stream*>(cookie);
  const int rc = close(s->fd);
  delete s;
  return rc;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  if (!Chosen(fd, __builtin_return_address(0))) return next(fd, buf, count);
  const size_t n = Allowed(lseek(fd, 0, SEEK_CUR), count);
  return n == 0 ? -1 : next(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static const auto next = Next<PreadFn>("pread");
  if (!Chosen(fd, __builtin_return_address(0))) return next(fd, buf, count, offset);
  const size_t n = Allowed(offset, count);
  return n == 0 ? -1 : next(fd, buf, n, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  static const auto next = Next<PreadFn>("pread64");
  if (!Chosen(fd, __builtin_return_address(0))) return next(fd, buf, count, offset);
  const size_t n = Allowed(offset, count);
  return n == 0 ? -1 : next(fd, buf, n, offset);
}

// The forms fortified builds call.
ssize_t __read_chk(int fd, void* buf, size_t count, size_t) { return read(fd, buf, count); }
ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset, size_t) { return pread(fd, buf, count, offset); }
ssize_t __pread64_chk(int fd, void* buf, size_t count, off_t offset, size_t) {
  return pread64(fd, buf, count, offset);
}

FILE* fdopen(int fd, const char* mode) {
  static const auto next = Next<FILE* (*)(int, const char*)>("fdopen");
  static std::atomic<long> seen{0};
  if (!Chosen(fd, __builtin_return_address(0)) || seen.fetch_add(1) < Get().skip) return next(fd, mode);
  Stream* s = new Stream{fd, lseek(fd, 0, SEEK_CUR)};
  cookie_io_functions_t io{};
  io.read = StreamRead;
  io.seek = StreamSeek;
  io.close = StreamClose;
  FILE* f = fopencookie(s, mode, io);
  if (f == nullptr) delete s;
  return f;
}

}  // extern "C"
