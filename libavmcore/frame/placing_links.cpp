// A placing through a link: the new file made as a temporary beside the
// file the link names, and the earlier bytes put back the same way.
#include "frame/placing_record.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "frame/placing_internal.h"

namespace placing {
namespace {

std::atomic<unsigned> g_throughCount{0};

// The path of the file a link of the folder names, links followed (each
// relative target from the link's folder); empty when the folder's own
// path is not known.
std::string NamedBy(int folder, const std::string& name) {
  char self[40], buf[PATH_MAX + 1];
  snprintf(self, sizeof self, "/proc/self/fd/%d", folder);
  ssize_t n = readlink(self, buf, PATH_MAX);
  if (n <= 0) return std::string();
  std::string path = std::string(buf, static_cast<size_t>(n)) + "/" + name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    n = readlink(path.c_str(), buf, PATH_MAX);
    if (n <= 0) break;
    const std::string next(buf, static_cast<size_t>(n));
    path = next[0] == '/' ? next : path.substr(0, path.rfind('/')) + "/" + next;
  }
  return path;
}

// A temporary in dir holding every byte of the folder's file `from`, synced,
// with the owner, permissions and attributes of dir's file `base` where
// there is one; its writer's lock held. -1 with errno set.
int TemporaryCopy(int folder, const std::string& from, int dir, const std::string& base, std::string* temp) {
  const int in = OpenRegular(folder, from);
  if (in < 0) return -1;
  int out = -1;
  for (int k = 0; k < 100 && out < 0; ++k) {
    *temp = ".avm" + std::to_string(getpid()) + "-" + std::to_string(1000000 + g_throughCount++) + ".tmp";
    out = openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 && errno != EEXIST) break;
    if (out >= 0 && !Placing_HoldTemporary(dir, temp->c_str(), out)) {
      close(out);
      out = -1;
    }
  }
  struct stat earlier;
  if (out >= 0 && fstatat(dir, base.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(earlier.st_mode)) {
    (void)fchown(out, earlier.st_uid, earlier.st_gid);
    (void)fchmod(out, earlier.st_mode & 07777);
    const int file = openat(dir, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (file >= 0) {
      Placing_KeepAttributes(out, ("/proc/self/fd/" + std::to_string(file)).c_str());
      close(file);
    }
  }
  if (out >= 0 && !CopyAll(in, out)) {
    const int err = errno;
    unlinkat(dir, temp->c_str(), 0);
    close(out);
    out = -1;
    errno = err;
  }
  const int err = errno;
  close(in);
  errno = err;
  return out;
}

}  // namespace

// The folder (its own descriptor) and name of the file the folder's link
// `link` leads to; false with errno set when `link` is no link or the
// folder is not there.
bool FollowLink(int folder, const std::string& link, int* dir, std::string* base) {
  struct stat st;
  if (fstatat(folder, link.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(st.st_mode)) {
    errno = ESTALE;
    return false;
  }
  const std::string target = NamedBy(folder, link);
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) {
    errno = ENOENT;
    return false;
  }
  *base = target.substr(slash + 1);
  *dir = open(slash == 0 ? "/" : target.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return *dir >= 0;
}

// Puts the earlier bytes of folder's file `kept` back in place of dir's
// file `base`, which the placing wrote (checked again just before the
// rename). False with errno set.
bool PutBackThrough(int folder, const std::string& kept, int dir, const std::string& base,
                    const PlacingFileId& made) {
  std::string temp;
  const int out = TemporaryCopy(folder, kept, dir, base, &temp);
  if (out < 0) return false;
  bool ok = Matches(dir, base, made) && renameat(dir, temp.c_str(), dir, base.c_str()) == 0;
  const int err = errno;
  if (!ok) unlinkat(dir, temp.c_str(), 0);
  close(out);
  if (ok) Placing_SyncFolder(dir);
  errno = err;
  return ok;
}

}  // namespace placing

int Placing_StageThrough(int folder, const std::string& from, PlacingEntry* entry, int* heldDir) {
  if (heldDir != nullptr) *heldDir = -1;
  int dir = -1;
  std::string base;
  if (!placing::FollowLink(folder, entry->to, &dir, &base)) return -1;
  struct stat st;
  entry->earlier = PlacingFileId();
  if (fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) {
      close(dir);
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return -1;
    }
    entry->kind = 'L';
    entry->earlier = placing::IdOf(st);
  } else if (errno == ENOENT) {
    entry->kind = 'M';
  } else {
    const int err = errno;
    close(dir);
    errno = err;
    return -1;
  }
  const int out = placing::TemporaryCopy(folder, from, dir, base, &entry->through);
  const int err = errno;
  if (out >= 0 && fstat(out, &st) == 0) entry->made = placing::IdOf(st);
  if (out >= 0 && heldDir != nullptr)
    *heldDir = dir;
  else
    close(dir);
  errno = err;
  return out;
}

bool Placing_RemoveHeld(int dir, const std::string& name, int fd) {
  struct stat held, named;
  if (fstat(fd, &held) != 0 || fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    errno = ESTALE;
    return false;
  }
  return unlinkat(dir, name.c_str(), 0) == 0;
}
