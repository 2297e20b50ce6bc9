#include "frame/read_open.h"
#include "frame/log.h"
#include "frame/name_trust.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The kernel's own file systems: what they hold is made by the kernel as it
// is read (process and device state, kernel messages), never stored data.
const char* ReadOpen_KernelFileSystem(int held) {
  struct statfs fs;
  if (fstatfs(held, &fs) != 0) return nullptr;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC: return "proc";
    case SYSFS_MAGIC: return "sysfs";
    case DEBUGFS_MAGIC: return "debugfs";
    case TRACEFS_MAGIC: return "tracefs";
    case SECURITYFS_MAGIC: return "securityfs";
    case CGROUP_SUPER_MAGIC: return "cgroup";
    case CGROUP2_SUPER_MAGIC: return "cgroup2";
    case 0x62656570UL: return "configfs";
    case PSTOREFS_MAGIC: return "pstore";
    case EFIVARFS_MAGIC: return "efivarfs";
    case BPF_FS_MAGIC: return "bpf";
    case SELINUX_MAGIC: return "selinuxfs";
    case SMACK_MAGIC: return "smackfs";
    case BINFMTFS_MAGIC: return "binfmt_misc";
    case 0x65735543UL: return "fusectl";
    case NSFS_MAGIC: return "nsfs";
    default: return nullptr;
  }
}

namespace {

int Refuse(std::string* why, int err, const std::string& line) {
  if (why != nullptr) *why = line;
  errno = err;
  return -1;
}

}  // namespace

int ReadOpen_Fd(const char* path, std::string* why) {
  if (why != nullptr) why->clear();
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  int dir = -1;
  std::string base, shown, walked;
  if (!NameTrust_Walk(AT_FDCWD, path, true, &dir, &base, &shown, &walked)) {
    const int err = errno;
    // A link refused has its line; other failures are said by the caller.
    if (err == EACCES && why != nullptr && walked.find(" is a link of user ") != std::string::npos) *why = walked;
    errno = err;
    return -1;
  }
  const std::string named(path);
  // The last name held without opening it (a FIFO, a device is never
  // opened). A link put there since the walk is judged and followed as
  // every link; a link held is the kernel's own (its folder on /proc),
  // followed by the kernel to the very file it holds.
  int held = -1;
  if (!NameTrust_HoldLast(&dir, &base, &shown, &walked, &held)) {
    const int err = errno;
    close(dir);
    if (err == EAGAIN) return Refuse(why, EINVAL, named + " changed while it was opened");
    if (err == EACCES && why != nullptr && walked.find(" is a link of user ") != std::string::npos)
      *why = walked;
    errno = err;
    return -1;
  }
  struct stat link;
  if (held >= 0 && fstat(held, &link) == 0 && S_ISLNK(link.st_mode)) {
    close(held);
    held = openat(dir, base.c_str(), O_PATH | O_CLOEXEC);
  }
  const int holdErr = errno;
  close(dir);
  if (held < 0) {
    errno = holdErr;
    return -1;
  }
  // The kind is read from what is held, never from the name again.
  struct stat st;
  if (fstat(held, &st) != 0) {
    const int err = errno;
    close(held);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(held);
    return Refuse(why, S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                  named + " is " + NameTrust_Kind(st) + ", not a regular file");
  }
  // The held file's own file system, wherever the path led (a process's
  // link in /proc to a stored file is that file).
  if (const char* fs = ReadOpen_KernelFileSystem(held)) {
    close(held);
    return Refuse(why, EINVAL, named + " is a file of the kernel's " + fs + " file system, not a data file");
  }
  // Reopened through the process's link to the very file held, so nothing
  // put at the name meanwhile is opened. A regular file's open waits for a
  // lease's break as any reader's would (the system bounds it); only a
  // special file needs an open that never waits, and none gets here.
  char self[40];
  snprintf(self, sizeof self, "/proc/self/fd/%d", held);
  const int fd = open(self, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  const int err = errno;
  close(held);
  if (fd < 0) {
    errno = err == ENOENT ? EIO : err;  // the file held is there: not missing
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
  if (f == nullptr && !(errno == ENOENT && why.empty())) {
    const int err = errno;
    if (why.empty()) why = std::string(path != nullptr ? path : "") + ": " + strerror(err);
    AvmLog("%s\n", why.c_str());
    errno = err;
  }
  return f;
}
