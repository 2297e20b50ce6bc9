#include "frame/name_trust.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// The folder a path lies in ("." for a bare name; trailing slashes ignored).
std::string TrustFolderOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Whether a link lies in the process file system (a process's link to one of
// its open files): the kernel's own, which no user makes.
bool TrustOnProcfs(const struct stat& link) {
  struct stat proc;
  return lstat("/proc/self", &proc) == 0 && proc.st_dev == link.st_dev;
}

}  // namespace

bool NameTrust_Trusted(const struct stat& name, const struct stat& folder) {
  if (S_ISREG(name.st_mode) || S_ISDIR(name.st_mode)) return true;
  const uid_t me = geteuid();
  if (name.st_uid == me || name.st_uid == 0 || name.st_uid == folder.st_uid) return true;
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

const char* NameTrust_Kind(const struct stat& name) {
  if (S_ISLNK(name.st_mode)) return "a link";
  if (S_ISFIFO(name.st_mode)) return "a FIFO";
  if (S_ISSOCK(name.st_mode)) return "a socket";
  if (S_ISCHR(name.st_mode) || S_ISBLK(name.st_mode)) return "a device";
  if (S_ISDIR(name.st_mode)) return "a folder";
  return "a file";
}

bool NameTrust_Check(const std::string& path, std::string* why) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
  struct stat folder;
  // A folder that cannot be looked at leaves the name to the open that
  // follows, which then fails the same way.
  if (stat(TrustFolderOf(path).c_str(), &folder) != 0) return true;
  if (NameTrust_Trusted(st, folder)) return true;
  *why = path + " is " + NameTrust_Kind(st) + " of user " + std::to_string(st.st_uid) +
         " in a folder other users may write: only the caller's, root's or the folder owner's are " +
         (S_ISLNK(st.st_mode) ? "followed there" : "opened there");
  return false;
}

bool NameTrust_FollowLinks(const std::string& path, std::string* target, std::string* why) {
  std::string p = path;
  std::vector<char> buf(PATH_MAX + 1);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (!NameTrust_Check(p, why)) {
      *target = p;
      return false;
    }
    const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) break;
    const std::string next(buf.data(), static_cast<size_t>(n));
    const std::string nextPath = next[0] == '/' ? next : TrustFolderOf(p) + "/" + next;
    // A process's link to an open file that has no name to follow (a pipe,
    // a socket, a removed file) is left to the kernel, which follows it at
    // the open.
    struct stat seen;
    if (lstat(nextPath.c_str(), &seen) != 0 && TrustOnProcfs(st)) break;
    p = nextPath;
  }
  *target = p;
  return true;
}
