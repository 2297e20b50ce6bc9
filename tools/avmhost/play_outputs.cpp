#include "play_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_placing.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The length a RIFF or BMP header at p states (its whole file's), or 0 when
// p holds no such header.
uint64_t StatedLength(const uint8_t* p, bool riff) {
  if (riff) return memcmp(p, "RIFF", 4) == 0 ? uint64_t{Le32(p + 4)} + 8 : 0;
  return p[0] == 'B' && p[1] == 'M' ? uint64_t{Le32(p + 2)} : 0;
}

// Empty when what was written through the stream's descriptor lies whole in
// its file: a header (RIFF or BMP) where the descriptor stood (or, for one
// that appends, past what other writers appended meanwhile) stating the very
// length from there to where the descriptor stands now, all within the
// file. The bytes past it are the file's own and do not count. Else why not.
std::string WrittenThrough(const PlayOutputBefore& before, bool riff) {
  struct stat st;
  if (fstat(before.fd, &st) != 0) return strerror(errno);
  if (!S_ISREG(st.st_mode)) return "";
  const off_t end = lseek(before.fd, 0, SEEK_CUR);
  if (end < 0) return strerror(errno);
  if (end <= before.start) return "it was not written; the earlier file stays";
  const std::string cut = "it was cut short (" + std::to_string(end - before.start) + " bytes)";
  if (end > st.st_size) return cut;
  // Read through the file opened again, as the stream may be open for
  // writing only (`>`, `>>`); a file the caller may not read back is judged
  // by the library's report alone, as a device is.
  const int reader = open(("/proc/self/fd/" + std::to_string(before.fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return "";
  constexpr size_t kHead = 8, kChunk = size_t{1} << 20;
  std::vector<uint8_t> buf;
  std::string why = cut;
  for (off_t from = before.start; end - from >= static_cast<off_t>(kHead) && why == cut;) {
    buf.resize(static_cast<size_t>(std::min<off_t>(end - from, static_cast<off_t>(kChunk))));
    const ssize_t n = pread(reader, buf.data(), buf.size(), from);
    if (n < 0 && errno == EINTR) continue;
    if (n < static_cast<ssize_t>(kHead)) break;
    for (size_t i = 0; i + kHead <= static_cast<size_t>(n) && why == cut; ++i)
      if (StatedLength(&buf[i], riff) == static_cast<uint64_t>(end - from - static_cast<off_t>(i))) why.clear();
    from += n - static_cast<ssize_t>(kHead) + 1;
  }
  close(reader);
  return why;
}

}  // namespace

PlayOutputBefore PlayOutput_StatBefore(const std::string& path) {
  PlayOutputBefore b;
  b.exists = stat(path.c_str(), &b.st) == 0;
  return b;
}

PlayOutputBefore PlayOutput_StatStream(int fd) {
  PlayOutputBefore b;
  b.fd = fd;
  b.exists = fstat(fd, &b.st) == 0;
  const int flags = fcntl(fd, F_GETFL);
  const off_t at = lseek(fd, 0, SEEK_CUR);
  b.start = flags >= 0 && (flags & O_APPEND) != 0 ? b.st.st_size : (at > 0 ? at : 0);
  return b;
}

std::string PlayOutput_WrittenWhole(const std::string& path, const PlayOutputBefore& before, bool riff) {
  if (before.fd >= 0) return WrittenThrough(before, riff);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "it was not written";
  if (!S_ISREG(st.st_mode)) return "";
  if (before.exists && S_ISREG(before.st.st_mode) && st.st_ino == before.st.st_ino && st.st_dev == before.st.st_dev &&
      st.st_mtim.tv_sec == before.st.st_mtim.tv_sec && st.st_mtim.tv_nsec == before.st.st_mtim.tv_nsec)
    return "it was not written; the earlier file stays";
  uint8_t head[8] = {};
  // Opened as any file avmhost reads: a name swapped since the look for
  // one that is no regular file is not waited on.
  FILE* f = host_placing::ReadOpen_File(path.c_str(), "rb", nullptr);
  const bool read = f != nullptr && fread(head, 1, sizeof head, f) == sizeof head;
  if (f != nullptr) fclose(f);
  const uint64_t stated = read ? StatedLength(head, riff) : 0;
  if (stated == 0 || stated != static_cast<uint64_t>(st.st_size))
    return "it was cut short (" + std::to_string(st.st_size) + " bytes)";
  return "";
}
