// The small file helpers of a placing: a file opened or copied, a second
// name kept, attributes passed on, a temporary held, a tree removed, a
// folder synced.
#include "frame/placing_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "frame/placing_internal.h"

namespace placing {
namespace {

// Test support: second names made as copies.
std::atomic<bool> g_forceCopies{false};

}  // namespace

int OpenReadable(int folder) { return openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

PlacingFileId IdOf(const struct stat& st) {
  PlacingFileId id;
  id.ino = st.st_ino;
  id.size = st.st_size;
  return id;
}

// The folder's regular file `name` opened for reading, links not followed
// and never waiting (a FIFO put there is refused); -1 with errno set.
int OpenRegular(int folder, const std::string& name) {
  if (folder == -1) {
    errno = ENOENT;
    return -1;
  }
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Every byte of in to out, then out synced; false with errno set.
bool CopyAll(int in, int out) {
  char buf[65536];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = write(out, buf + at, static_cast<size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        return false;
      }
      at += w;
    }
  }
  return fsync(out) == 0;
}

}  // namespace placing

bool Placing_HoldTemporary(int folder, const char* name, int fd) {
  int r;
  while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  struct stat st, named;
  // Still under its name: a clean-up that found it before the lock and
  // removed it leaves it with no link.
  return fstat(fd, &st) == 0 && st.st_nlink > 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

void Placing_RemoveTree(int parent, const char* name) {
  const int err = errno;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* d = fdopendir(fd)) {
      std::vector<std::string> entries;
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
      for (const std::string& e : entries)
        if (unlinkat(fd, e.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
          Placing_RemoveTree(fd, e.c_str());
      closedir(d);
    } else {
      close(fd);
    }
  }
  unlinkat(parent, name, AT_REMOVEDIR);
  errno = err;
}

void Placing_KeepAttributes(int fd, const char* earlier) {
  const int err = errno;
  ssize_t size = listxattr(earlier, nullptr, 0);
  if (size > 0) {
    std::vector<char> names(static_cast<size_t>(size));
    size = listxattr(earlier, names.data(), names.size());
    for (ssize_t at = 0; size > 0 && at < size;) {
      const char* name = names.data() + at;
      at += static_cast<ssize_t>(strlen(name)) + 1;
      // A file capability does not pass to new bytes: the kernel drops it
      // on any write, and a replacement gets none either.
      if (strcmp(name, "security.capability") == 0) continue;
      const ssize_t n = getxattr(earlier, name, nullptr, 0);
      if (n < 0) continue;
      std::vector<char> value(static_cast<size_t>(n) + 1);
      const ssize_t got = getxattr(earlier, name, value.data(), value.size());
      if (got >= 0) (void)fsetxattr(fd, name, value.data(), static_cast<size_t>(got), 0);
    }
  }
  errno = err;
}

void Placing_KeepOwner(int fd, const struct stat& earlier) {
  const int err = errno;
  mode_t mode = earlier.st_mode & 07777;
  if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
    // The owner is the caller's now; the group is kept where the caller is
    // one of it, so the group's members may still write the file.
    mode &= ~static_cast<mode_t>(S_ISUID);
    if (fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  (void)fchmod(fd, mode);
  errno = err;
}

bool Placing_KeepEarlier(int folder, const std::string& name, const std::string& kept) {
  if (placing::g_forceCopies.load()) {
    errno = EPERM;
  } else {
    if (linkat(folder, name.c_str(), folder, kept.c_str(), 0) == 0) return true;
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return false;
  }
  // A file system that takes no hard link (FAT): a synced copy.
  const int in = placing::OpenRegular(folder, name);
  if (in < 0) return false;
  const int out = openat(folder, kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  bool ok = out >= 0 && placing::CopyAll(in, out);
  const int err = errno;
  if (out >= 0) {
    struct stat st;
    if (ok && fstat(in, &st) == 0) {
      Placing_KeepOwner(out, st);
    }
    close(out);
    if (!ok) unlinkat(folder, kept.c_str(), 0);
  }
  close(in);
  errno = err;
  return ok;
}

void Placing_SyncFolder(int folder) {
  const int err = errno;
  const int fd = placing::OpenReadable(folder);
  if (fd >= 0) {
    (void)fsync(fd);
    close(fd);
  }
  placing::Trace("sync-folder");
  errno = err;
}

void Placing_ForceCopies(bool force) { placing::g_forceCopies.store(force); }

PlacingFileId Placing_IdOf(int folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return PlacingFileId();
  return placing::IdOf(st);
}
