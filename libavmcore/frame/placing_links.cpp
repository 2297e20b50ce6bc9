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
#include <vector>

#include "frame/name_trust.h"
#include "frame/placing_internal.h"

namespace placing {
namespace {

std::atomic<unsigned> g_throughCount{0};

// A temporary in dir holding every byte of the file open on in, synced,
// with the owner, permissions and attributes of dir's file `base` where
// there is one; its writer's lock held. -1 with errno set.
int TemporaryCopy(int in, int dir, const std::string& base, std::string* temp) {
  int out = -1;
  for (int k = 0; k < 100 && out < 0; ++k) {
    *temp = ".avm" + std::to_string(getpid()) + "-" + std::to_string(1000000 + g_throughCount++) + ".tmp";
    out = openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (out < 0 && errno != EEXIST) break;
    if (out >= 0 && !Placing_HoldTemporary(dir, temp->c_str(), out)) {
      close(out);
      out = -1;
    }
  }
  struct stat earlier, kept;
  mode_t setIdMode = 0;
  if (out >= 0 && fstatat(dir, base.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(earlier.st_mode)) {
    Placing_KeepOwner(out, earlier);
    const int file = openat(dir, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (file >= 0) {
      Placing_KeepAttributes(out, ("/proc/self/fd/" + std::to_string(file)).c_str());
      close(file);
    }
    if (fstat(out, &kept) == 0 && (kept.st_mode & (S_ISUID | S_ISGID)) != 0) setIdMode = kept.st_mode & 07777;
  }
  if (out >= 0 && !CopyAll(in, out)) {
    const int err = errno;
    unlinkat(dir, temp->c_str(), 0);
    close(out);
    out = -1;
    errno = err;
  }
  // The set-id bits the copy's writes cleared (a caller without
  // CAP_FSETID), given again.
  if (out >= 0 && setIdMode != 0 && fchmod(out, setIdMode) == 0) (void)fsync(out);
  return out;
}

// The folder's file `name` opened for reading (links not followed, never
// waiting) only while it is the very file id tells: a name swapped after
// its check hands over no other file's bytes. -1 with errno set.
int OpenVery(int folder, const std::string& name, const PlacingFileId& id) {
  const int fd = OpenRegular(folder, name);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !id.known() || st.st_ino != id.ino || st.st_size != id.size)) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

}  // namespace

// The folder (its own descriptor) and name of the file the folder's link
// `link` leads to, found a name at a time through descriptors: each link on
// the way (the first one too) is followed only where NameTrust_Trusted
// trusts it in the folder it lies in, and each folder is opened without
// following links, so a name swapped for a link after its look is never
// passed through. A missing last name is found too (a link that names
// nothing). False with errno set: ESTALE when `link` is no link, EACCES at
// a link that may not be followed (*refused, when given, names it and its
// owner), ELOOP past 40 links.
bool FollowLink(int folder, const std::string& link, int* dir, std::string* base, std::string* refused) {
  struct stat st;
  if (fstatat(folder, link.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(st.st_mode)) {
    errno = ESTALE;
    return false;
  }
  std::string why;
  if (NameTrust_Walk(folder, link, true, dir, base, nullptr, &why, PathOf(folder))) return true;
  const int err = errno;
  if (err == EACCES && refused != nullptr) *refused = why;
  errno = err;
  return false;
}

// Puts the earlier bytes of folder's file `kept` (read only while it is the
// file keptId tells) back in place of dir's file `base`, which the placing
// wrote (checked again just before the rename). False with errno set.
bool PutBackThrough(int folder, const std::string& kept, const PlacingFileId& keptId, int dir,
                    const std::string& base, const PlacingFileId& made) {
  std::string temp;
  const int in = OpenVery(folder, kept, keptId);
  if (in < 0) return false;
  const int out = TemporaryCopy(in, dir, base, &temp);
  close(in);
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
  const int in = placing::OpenRegular(folder, from);
  const int out = in < 0 ? -1 : placing::TemporaryCopy(in, dir, base, &entry->through);
  const int err = errno;
  if (in >= 0) close(in);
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
