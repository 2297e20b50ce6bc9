#include "frame/earlier_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "frame/log.h"

EarlierBytes::~EarlierBytes() {
  if (spill_ >= 0) close(spill_);
}

bool EarlierBytes::WriteAllAt(int to, const char* p, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t k = pwrite(to, p + done, n - done, at + static_cast<off_t>(done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(k);
  }
  return true;
}

// An unnamed file in the temp folder; where that file system makes none,
// a named one removed at once (made anew, so nothing found there is
// opened). -1 with errno set.
int EarlierBytes::OpenSpill(const std::string& dir) const {
  if (!named_) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  std::string name = dir + "/.avm-putback-XXXXXX";
  const int fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// The earlier bytes past the bound put in the spill file at its end. The
// temp folder (TMPDIR, else /tmp) that cannot take them (missing, full) is
// told once, in one line naming it; every later write that needs it fails
// for that reason.
bool EarlierBytes::Spill(const char* p, size_t n) {
  if (spillError_ == 0 && spill_ < 0) {
    const char* env = getenv("TMPDIR");
    spillFolder_ = env != nullptr && env[0] == '/' ? env : "/tmp";
    spill_ = OpenSpill(spillFolder_);
    if (spill_ < 0) spillError_ = errno != 0 ? errno : EIO;
  }
  if (spillError_ == 0 && !WriteAllAt(spill_, p, n, spillEnd_)) spillError_ = errno != 0 ? errno : EIO;
  if (spillError_ == 0) return true;
  if (!spillTold_)
    AvmLog("the earlier bytes a write in place goes over cannot be kept in %s: %s\n", spillFolder_.c_str(),
           strerror(spillError_));
  spillTold_ = true;
  errno = spillError_;
  return false;
}

// Keeps bytes, the earlier ones at at: in memory up to the bound (and the
// bound of their pieces' entries), then in the spill file, where a run of
// bytes kept one after another takes one entry.
bool EarlierBytes::Hold(off_t at, std::string bytes) {
  const size_t n = bytes.size();
  if (spill_ < 0 && inMemory_ + n <= kMemoryBound && entriesInMemory_ + kPieceCost <= kEntriesBound) {
    inMemory_ += n;
    entriesInMemory_ += kPieceCost;
    Piece piece;
    piece.size = n;
    piece.bytes = std::move(bytes);
    kept_.emplace(at, std::move(piece));
    return true;
  }
  if (!Spill(bytes.data(), n)) return false;
  const auto next = kept_.lower_bound(at);
  if (next != kept_.begin()) {
    const auto prev = std::prev(next);
    Piece& p = prev->second;
    if (p.spillAt >= 0 && prev->first + static_cast<off_t>(p.size) == at &&
        p.spillAt + static_cast<off_t>(p.size) == spillEnd_) {
      p.size += n;
      spillEnd_ += static_cast<off_t>(n);
      return true;
    }
  }
  Piece piece;
  piece.size = n;
  piece.spillAt = spillEnd_;
  spillEnd_ += static_cast<off_t>(n);
  kept_.emplace(at, std::move(piece));
  return true;
}

bool EarlierBytes::Keep(off_t at, size_t n, off_t endOfFile,
                        const std::function<bool(off_t, std::string*)>& read) {
  const off_t end = std::min<off_t>(at + static_cast<off_t>(n), endOfFile);
  off_t p = at;
  while (p < end) {
    auto next = kept_.upper_bound(p);
    if (next != kept_.begin()) {
      const auto prev = std::prev(next);
      const off_t prevEnd = prev->first + static_cast<off_t>(prev->second.size);
      if (prevEnd > p) {
        p = prevEnd;
        continue;
      }
    }
    off_t gapEnd = next != kept_.end() ? std::min(end, next->first) : end;
    gapEnd = std::min(gapEnd, p + static_cast<off_t>(kChunk));
    std::string bytes(static_cast<size_t>(gapEnd - p), '\0');
    if (!read(p, &bytes)) return false;
    if (bytes.empty()) break;  // shorter than it was: nothing there to keep
    const off_t got = static_cast<off_t>(bytes.size());
    if (!Hold(p, std::move(bytes))) return false;
    p += got;
  }
  return true;
}

bool EarlierBytes::WriteBack(int fd) const {
  bool ok = true;
  std::string buf;
  for (const auto& k : kept_) {
    const Piece& piece = k.second;
    if (piece.spillAt < 0) {
      if (!WriteAllAt(fd, piece.bytes.data(), piece.size, k.first)) ok = false;
      continue;
    }
    for (size_t done = 0; done < piece.size;) {
      buf.resize(std::min(kChunk, piece.size - done));
      const ssize_t n = pread(spill_, &buf[0], buf.size(), piece.spillAt + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !WriteAllAt(fd, buf.data(), static_cast<size_t>(n), k.first + static_cast<off_t>(done))) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  return ok;
}
