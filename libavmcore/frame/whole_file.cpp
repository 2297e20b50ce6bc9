#include "frame/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "frame/log.h"

namespace {

std::atomic<unsigned> g_tempCount{0};

// The folder a path lies in ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with its symbolic links followed, each relative target taken
// from the link's folder. A chain too long is left where it stops; the
// open that follows reports it.
std::string FollowLinks(const std::string& path) {
  std::string p = path;
  std::vector<char> buf(PATH_MAX + 1);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return p;
    std::string next(buf.data(), static_cast<size_t>(n));
    p = next[0] == '/' ? next : FolderOf(p) + "/" + next;
  }
  return p;
}

}  // namespace

WholeFile::WholeFile(const char* path, const char* mode) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return;
  }
  path_ = path;
  Open(mode);
  if (file_ != nullptr) return;
  const int err = errno;
  AvmLog("open file failed %s: %s \n", path, strerror(err));
  errno = err;
}

void WholeFile::Open(const char* mode) {
  const char* path = path_.c_str();
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or pipe takes the bytes as they come (a folder is refused by
    // the open).
    file_ = fopen(path, mode);
    return;
  }
  // A file the caller may not write stays refused, as an open for writing
  // would refuse it, although its folder would take the new one.
  if (exists && access(path, W_OK) != 0) return;
  target_ = FollowLinks(path_);
  struct stat t;
  if (exists && (lstat(target_.c_str(), &t) != 0 || t.st_dev != st.st_dev || t.st_ino != st.st_ino)) {
    // The links name no path of this file (a descriptor's link of a file
    // since removed): only the file itself can take the bytes.
    file_ = fopen(path, mode);
    return;
  }
  const std::string folder = FolderOf(target_);
  const size_t slash = target_.rfind('/');
  if (slash != std::string::npos) target_.erase(0, slash + 1);
  folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return;
  int fd = -1;
  for (int k = 0; k < 100 && fd < 0; ++k) {
    temp_ = ".avm" + std::to_string(getpid()) + "-" + std::to_string(g_tempCount++) + ".tmp";
    fd = openat(folder_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temp_.clear();
    Release();
    return;
  }
  // The new file keeps the earlier one's permissions.
  if (exists) (void)fchmod(fd, st.st_mode & 07777);
  file_ = fdopen(fd, mode);
  if (file_ == nullptr) {
    const int err = errno;
    close(fd);
    unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
    Release();
    errno = err;
  }
}

// Closes the folder, errno kept.
void WholeFile::Release() {
  if (folder_ < 0) return;
  const int err = errno;
  close(folder_);
  folder_ = -1;
  errno = err;
}

WholeFile::~WholeFile() {
  if (file_ != nullptr) {
    const int err = errno;
    fclose(file_);
    if (!temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
    errno = err;
  }
  Release();
}

bool WholeFile::Finish(bool ok) {
  if (file_ == nullptr) return false;
  int err = 0;
  if (!ok) err = errno != 0 ? errno : EIO;
  if (fflush(file_) != 0 && err == 0) err = errno;
  // A device or pipe written in place may take no sync.
  if (fsync(fileno(file_)) != 0 && err == 0 && !(temp_.empty() && errno == EINVAL)) err = errno;
  if (fclose(file_) != 0 && err == 0) err = errno;
  file_ = nullptr;
  if (err == 0 && !temp_.empty() && renameat(folder_, temp_.c_str(), folder_, target_.c_str()) != 0) err = errno;
  if (err != 0 && !temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
  temp_.clear();
  Release();
  if (err == 0) return true;
  AvmLog("write file failed %s: %s \n", path_.c_str(), strerror(err));
  errno = err;
  return false;
}

bool WholeFile_Write(const char* path, const void* data, size_t size) {
  WholeFile out(path);
  if (out.file() == nullptr) return false;
  return out.Finish(size == 0 || fwrite(data, 1, size, out.file()) == size);
}

std::string WholeFile_Target(const std::string& path) { return FollowLinks(path); }

namespace {

// The last name of a path.
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string WholeFile_TempBeside(const std::string& target, const char* tag) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  return folder + "." + tag + std::to_string(getpid()) + "-" + std::to_string(g_tempCount++) + ".tmp";
}

bool WholeFile_RenameBeside(const std::string& from, const std::string& to) {
  const int folder = open(FolderOf(to).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool ok = renameat(folder, NameOf(from).c_str(), folder, NameOf(to).c_str()) == 0;
  const int err = errno;
  close(folder);
  errno = err;
  return ok;
}

bool WholeFile_RemoveBeside(const std::string& path) {
  const int folder = open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool ok = unlinkat(folder, NameOf(path).c_str(), 0) == 0;
  const int err = errno;
  close(folder);
  errno = err;
  return ok;
}
