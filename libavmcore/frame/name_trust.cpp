#include "frame/name_trust.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

bool NameTrust_OnProcfs(int dir) {
  struct statfs fs;
  return fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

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

namespace {

// The line for a name that may not be followed or opened.
std::string DistrustLine(const std::string& shown, const struct stat& st) {
  return shown + " is " + NameTrust_Kind(st) + " of user " + std::to_string(st.st_uid) +
         " in a folder other users may write: only the caller's, root's or the folder owner's are " +
         (S_ISLNK(st.st_mode) ? "followed there" : "opened there");
}

// A process's link in /proc to an open file with no name to follow: its
// target text names nothing that is there, taken from the link's folder (a
// pipe, a socket, a removed file).
bool KernelsOwnLink(const std::string& text, int folder) {
  if (!NameTrust_OnProcfs(folder)) return false;
  struct stat seen;
  return text.empty() || fstatat(text[0] == '/' ? AT_FDCWD : folder, text.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0;
}

// The process's root folder, as the kernel has it (/proc/self/root: an
// emulator that maps "/" to a system root of its own maps no name under
// /proc), else "/".
int OpenRoot() {
  const int root = open("/proc/self/root", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return root >= 0 ? root : open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The names of a path in walking order, a trailing slash as a last ".".
void PushNames(const std::string& path, std::vector<std::string>* left) {
  if (!path.empty() && path.back() == '/') left->push_back(".");
  for (size_t end = path.size(); end > 0;) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) left->push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

std::atomic<void (*)(int, const char*)> g_beforeOpen{nullptr};
std::atomic<void (*)(int, const char*)> g_afterWalk{nullptr};
std::atomic<void (*)(int, const char*)> g_atLastLook{nullptr};

// The shown folder once the walk has entered the folder name of it. Every
// folder shown is one walked into (a link's target takes the link's place),
// so ".." is its parent as shown.
std::string Entered(const std::string& folder, const std::string& name) {
  if (name == ".." && !folder.empty() && folder != "/") {
    const size_t end = folder.size() - 1;  // the slash that closes it
    const size_t slash = folder.rfind('/', end - 1);
    const std::string lastPart = folder.substr(slash == std::string::npos ? 0 : slash + 1,
                                               end - (slash == std::string::npos ? 0 : slash + 1));
    if (lastPart != "..") return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  }
  return folder + name + "/";
}

std::mutex g_heldMutex;
std::map<std::pair<dev_t, ino_t>, int>& Held() {
  static std::map<std::pair<dev_t, ino_t>, int> held;
  return held;
}

}  // namespace

bool NameTrust_Walk(int start, const std::string& path, bool followLast, int* dir, std::string* base, std::string* shown,
                    std::string* why, const std::string& startShown) {
  *dir = -1;
  if (path.empty()) {
    errno = ENOENT;
    if (why != nullptr) *why = strerror(ENOENT);
    return false;
  }
  int at = path[0] == '/' ? OpenRoot()
                          : openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) {
    if (why != nullptr) *why = strerror(errno);
    return false;
  }
  // The folder walked so far, as the caller would name it.
  std::string folder = path[0] == '/'                               ? "/"
                       : startShown.empty() || startShown.back() == '/' ? startShown
                                                                        : startShown + "/";
  auto fail = [&](int err, const std::string& line) {
    close(at);
    if (why != nullptr) *why = line;
    errno = err;
    return false;
  };
  std::vector<std::string> left;  // the names still to walk, the next one last
  PushNames(path, &left);
  if (left.empty()) left.push_back(".");  // "/" itself
  std::vector<char> buf(PATH_MAX + 1);
  int hops = 0;
  for (;;) {
    const std::string name = left.back();
    left.pop_back();
    const bool last = left.empty();
    const std::string here = folder + name;
    if (name == "." && !last) continue;
    const int node = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (node < 0 || fstat(node, &st) != 0) {
      const int err = errno;
      if (node >= 0) close(node);
      // A missing last name is found too: the open or the making tells.
      if (last) {
        *base = name;
        if (shown != nullptr) *shown = here;
        break;
      }
      return fail(err, here + ": " + strerror(err));
    }
    if (!S_ISLNK(st.st_mode) || (last && !followLast)) {
      if (last) {
        close(node);
        *base = name;
        if (shown != nullptr) *shown = here;
        break;
      }
      if (!S_ISDIR(st.st_mode)) {
        close(node);
        return fail(ENOTDIR, here + ": " + strerror(ENOTDIR));
      }
      close(at);
      at = node;
      folder = Entered(folder, name);
      continue;
    }
    // A link: followed only where trusted, its target read from the very
    // link judged.
    struct stat inFolder;
    std::string line;
    int err = 0;
    ssize_t n = -1;
    if (++hops > 40) {
      err = ELOOP;
    } else if (fstat(at, &inFolder) != 0) {
      err = errno;
    } else if (!NameTrust_Trusted(st, inFolder)) {
      err = EACCES;
      line = DistrustLine(here, st);
    } else if ((n = readlinkat(node, "", buf.data(), buf.size())) <= 0 || static_cast<size_t>(n) >= buf.size()) {
      err = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
    }
    close(node);
    if (err != 0) return fail(err, line.empty() ? here + ": " + strerror(err) : line);
    const std::string target(buf.data(), static_cast<size_t>(n));
    if (!last && NameTrust_OnProcfs(at)) {
      // A process's link on the way (/proc/self, a descriptor's folder):
      // followed by the kernel to the very folder it holds, never by a
      // name that may have changed since.
      const int next = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return fail(errno, here + ": " + strerror(errno));
      close(at);
      at = next;
      folder = here + "/";
      continue;
    }
    if (last && KernelsOwnLink(target, at)) {
      *base = name;  // the kernel follows it at the open
      if (shown != nullptr) *shown = here;
      break;
    }
    if (target[0] == '/') {
      const int root = OpenRoot();
      if (root < 0) return fail(errno, std::string("/: ") + strerror(errno));
      close(at);
      at = root;
      folder = "/";
    }
    const size_t before = left.size();
    PushNames(target, &left);
    if (left.size() == before) left.push_back(".");  // "/" itself
  }
  *dir = at;
  return true;
}

bool NameTrust_WalkOnLateLink(int* dir, std::string* base, std::string* shown, std::string* why) {
  struct stat found;
  for (int hops = 0; fstatat(*dir, base->c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(found.st_mode) &&
                     !NameTrust_OnProcfs(*dir);
       ++hops) {
    if (hops == 40) {
      if (why != nullptr) *why = *shown + ": " + strerror(ELOOP);
      errno = ELOOP;
      return false;
    }
    const bool named = shown->size() >= base->size() &&
                       shown->compare(shown->size() - base->size(), base->size(), *base) == 0;
    const std::string folder = named ? shown->substr(0, shown->size() - base->size()) : std::string();
    int next = -1;
    std::string nextBase, nextShown;
    if (!NameTrust_Walk(*dir, *base, true, &next, &nextBase, &nextShown, why, folder)) return false;
    close(*dir);
    *dir = next;
    *base = nextBase;
    *shown = nextShown;
  }
  return true;
}

bool NameTrust_HoldLast(int* dir, std::string* base, std::string* shown, std::string* why,
                        int* held) {
  *held = -1;
  for (int looks = 0;; ++looks) {
    if (!NameTrust_WalkOnLateLink(dir, base, shown, why)) return false;
    if (void (*hook)(int, const char*) = g_atLastLook.load()) hook(*dir, base->c_str());
    const int node = openat(*dir, base->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (node < 0) return true;  // errno from the open
    if (fstat(node, &st) != 0 || !S_ISLNK(st.st_mode) || NameTrust_OnProcfs(*dir)) {
      *held = node;
      return true;
    }
    // A link put at the name since the last look: never followed unjudged.
    close(node);
    if (looks == 40) {
      if (why != nullptr) *why = *shown + " changed while it was opened";
      errno = EAGAIN;
      return false;
    }
  }
}

int NameTrust_OpenSpecial(int dir, const std::string& base, const std::string& shown, std::string* why) {
  struct stat judged, folder;
  if (fstatat(dir, base.c_str(), &judged, AT_SYMLINK_NOFOLLOW) != 0 || fstat(dir, &folder) != 0) {
    if (why != nullptr) *why = strerror(errno);
    return -1;
  }
  auto refuse = [&](int err, const std::string& line) {
    if (why != nullptr) *why = line;
    errno = err;
    return -1;
  };
  // The kernel's own link to an open file (a pipe) is followed by the open;
  // any other name is opened as it was judged, never through a link.
  const bool kernels = S_ISLNK(judged.st_mode) && NameTrust_OnProcfs(dir);
  if (kernels && fstatat(dir, base.c_str(), &judged, 0) != 0) return refuse(errno, strerror(errno));
  if (S_ISDIR(judged.st_mode)) return refuse(EISDIR, strerror(EISDIR));
  if (S_ISREG(judged.st_mode)) return refuse(EINVAL, shown + " is no special file");
  if (!kernels && !NameTrust_Trusted(judged, folder)) return refuse(EACCES, DistrustLine(shown, judged));
  if (S_ISSOCK(judged.st_mode)) return refuse(ENXIO, shown + " is a socket, which takes no file");
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    const auto it = Held().find({judged.st_dev, judged.st_ino});
    if (it != Held().end()) {
      fd = it->second;
      Held().erase(it);
    }
  }
  if (fd < 0) {
    if (void (*hook)(int, const char*) = g_beforeOpen.load()) hook(dir, base.c_str());
    fd = openat(dir, base.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (kernels ? 0 : O_NOFOLLOW));
  }
  if (fd < 0) {
    const int err = errno;
    // A socket put at the name since its judging refuses the open as a FIFO
    // with no reader does: said as what it is.
    struct stat now;
    if (err == ENXIO && fstatat(dir, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(now.st_mode))
      return refuse(ENXIO, shown + " is a socket, which takes no file");
    if (err == ENXIO && S_ISFIFO(judged.st_mode))
      return refuse(ENXIO, shown + " is a FIFO with no reader: nothing is written into it");
    if (err == ELOOP) return refuse(EAGAIN, shown + " changed while it was opened");
    return refuse(err, strerror(err));
  }
  struct stat o;
  int err = 0;
  std::string line;
  if (fstat(fd, &o) != 0) {
    err = errno;
    line = strerror(err);
  } else if (o.st_dev != judged.st_dev || o.st_ino != judged.st_ino ||
             (o.st_mode & S_IFMT) != (judged.st_mode & S_IFMT)) {
    // Replaced between the look and the open: not what was judged.
    err = EAGAIN;
    line = shown + " changed while it was opened";
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    err = errno;  // the writes wait for a reader that reads slowly, as any writer
    line = strerror(err);
  }
  if (err == 0) return fd;
  close(fd);
  return refuse(err, line);
}

void NameTrust_Hold(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  std::lock_guard<std::mutex> lock(g_heldMutex);
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const auto it = Held().find(key);
  if (it != Held().end()) close(it->second);
  Held()[key] = fd;
}

bool NameTrust_CheckAt(int dir, const std::string& base, const std::string& shown, std::string* why) {
  struct stat st, folder;
  if (fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
    return true;
  if (fstat(dir, &folder) != 0 || NameTrust_Trusted(st, folder)) return true;
  if (why != nullptr) *why = DistrustLine(shown, st);
  return false;
}

void NameTrust_BeforeOpenForTests(void (*hook)(int dir, const char* base)) { g_beforeOpen.store(hook); }

void NameTrust_AfterWalkForTests(void (*hook)(int dir, const char* base)) { g_afterWalk.store(hook); }

void NameTrust_AtLastLookForTests(void (*hook)(int dir, const char* base)) {
  g_atLastLook.store(hook);
}

void NameTrust_StopAfterWalk(int dir, const std::string& base) {
  if (void (*hook)(int, const char*) = g_afterWalk.load()) hook(dir, base.c_str());
}
