// avmhost calibrate: the main road of a chessboard site as the display
// application drives it. One quad frame in through KRV_GlobalImage_
// InitLUTOB_New (corner search, pose solving, LUT build), the data files out
// through KRV_GlobalImage_GetLUTOBResult_EX, each camera's result read back
// from lut_config.krv, then the bird's-eye picture stitched from the new
// files; the run's files are put in place together, once all are whole.
// Without --data it first has avmsample write the embedded site, whose true
// poses it then compares with the solved ones.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "avm_library.h"
#include "commands.h"
#include "host_files.h"
#include "host_reads.h"
#include "host_image.h"
#include "host_placing.h"

namespace {

constexpr uint32_t kLutConfigMagic = 0x05080101u;
// Points per camera of lut_config.krv: the configuration's word 30, 43 with
// every board-layout preset.
constexpr int kFilePointsPerCamera = 43;
constexpr float kPi = 3.14159265358979f;

struct Exports {
  decltype(&KRV_TVDecoder_CaptureFileEx) setDir;
  decltype(&KRV_GlobalImage_Init) init;
  decltype(&KRV_GlobalImage_Release) release;
  decltype(&KRV_GlobalImage_InitLUTOB_New) initNew;
  decltype(&KRV_GlobalImage_GetLUTOBResult_EX) getResult;
  decltype(&KRV_GlobalImage_UnInitLUTOB) unInitLut;
  decltype(&KRV_GlobalImage_GetLastCalibResult) lastResult;
};

bool Resolve(AvmLibrary& lib, Exports* e) {
  e->setDir = AVM_ENTRY(lib, KRV_TVDecoder_CaptureFileEx);
  e->init = AVM_ENTRY(lib, KRV_GlobalImage_Init);
  e->release = AVM_ENTRY(lib, KRV_GlobalImage_Release);
  e->initNew = AVM_ENTRY(lib, KRV_GlobalImage_InitLUTOB_New);
  e->getResult = AVM_ENTRY(lib, KRV_GlobalImage_GetLUTOBResult_EX);
  e->unInitLut = AVM_ENTRY(lib, KRV_GlobalImage_UnInitLUTOB);
  e->lastResult = AVM_ENTRY(lib, KRV_GlobalImage_GetLastCalibResult);
  return e->setDir && e->init && e->release && e->initNew && e->getResult && e->unInitLut && e->lastResult;
}

struct Pose {
  float rvec[3] = {0, 0, 0};
  float position[3] = {0, 0, 0};
};

struct CameraResult {
  int32_t corners = 0;
  float rms = 0.0f;
  Pose pose;
  bool hasTruth = false;
  Pose truth;
};

// The data files of the data directory that the new calibration's files
// depend on: the configuration, and with a lens-table camera "table.txt"
// and the tables it names (a relative name is a file "<name>.krv" of the
// data directory; an absolute one is read where it is).
// The whole file; false with the reason.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
  std::string refused;
  FILE* f = host_placing::ReadOpen_File(path.c_str(), "rb", &refused);
  if (f == nullptr) {
    *why = refused.empty() ? strerror(errno) : refused;
    return false;
  }
  bytes->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  const bool ok = ferror(f) == 0;
  if (!ok) *why = strerror(errno != 0 ? errno : EIO);
  fclose(f);
  return ok;
}

// Only a missing table.txt names no tables; one that cannot be read (or is
// larger than such a file holds) is false with the line saying why.
bool DataFileNames(const std::string& dir, std::vector<std::string>* names, std::string* line) {
  *names = {"globalimage_base.txt", "table.txt"};
  std::vector<uint8_t> bytes;
  const HostRead got = HostRead_DataFile(dir + "/table.txt", &bytes, line);
  if (got == HostRead::kFailed) return false;
  if (got == HostRead::kMissing) return true;
  // Its first line, as the library reads it.
  std::string first(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
  if (first.size() > 255) first.resize(255);
  std::vector<char> text(first.begin(), first.end());
  text.push_back('\0');
  for (char* p = strtok(text.data(), ", \r\n"); p != nullptr; p = strtok(nullptr, ", \r\n"))
    if (p[0] != '/') names->push_back(std::string(p) + ".krv");
  return true;
}

// Further files of the data directory the library reads while it builds
// and stitches: they stand beside the data files only where the output
// directory is the data directory, as they always did there.
const char* const kFurtherInputs[] = {"tableuser.krv", "lut_config_base.krv"};

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A calibration's files form one set: the run gathers them whole in a
// hidden folder inside the output directory (the same file system), then
// places them in the library's way (host_placing.h): under the folder's
// lock, every earlier file kept by a second name, a record written, then the
// renames. A kill or power loss at any step leaves a placing that the next
// run of avmhost or of the library here finishes, forward or back, so the
// directory holds the earlier set or the new one, never a mix. The hidden
// folder is held locked while its run lives; the next run removes one no
// run holds, in whatever PID namespace.
constexpr char kStagingPrefix[] = ".avmhost-";
constexpr char kStagingSuffix[] = "-set";
constexpr char kKeptPrefix[] = ".kept-";

std::atomic<unsigned> g_setCount{0};

std::string StagingName(unsigned count) {
  return kStagingPrefix + std::to_string(getpid()) + "-" + std::to_string(count) + kStagingSuffix;
}

// A short link under TMPDIR to a run's set folder: exactly the name
// StagingName makes.
bool StagingLinkName(const char* name) {
  const size_t pre = sizeof kStagingPrefix - 1;
  if (strncmp(name, kStagingPrefix, pre) != 0) return false;
  const char* p = name + pre;
  for (int part = 0; part < 2; ++part) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    if (part == 0 && *p++ != '-') return false;
  }
  return strcmp(p, kStagingSuffix) == 0;
}

// Removes the short links of runs that are gone from folder: the caller's
// own links whose folder is missing, or held by no run. Another user's link
// is theirs, whatever it leads to (in a TMPDIR without the sticky bit the
// caller could remove it); a link whose folder cannot be looked into (not
// the caller's to read) cannot be told gone and stays.
void RemoveGoneLinks(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::pair<std::string, ino_t>> gone;
  while (dirent* e = readdir(d)) {
    struct stat st;
    if (!StagingLinkName(e->d_name) || fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode) || st.st_uid != geteuid())
      continue;
    const std::string live = std::string(e->d_name) + "/" + host_placing::kPlacingLiveName;
    const int target = openat(fd, live.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool missing = target < 0 && (errno == ENOENT || errno == ENOTDIR);
    if (missing || (target >= 0 && flock(target, LOCK_EX | LOCK_NB) == 0)) gone.emplace_back(e->d_name, st.st_ino);
    if (target >= 0) close(target);
  }
  // Each only while its name still holds the link looked at: in a folder
  // others may write into, another's link may have taken the name since.
  for (const auto& link : gone) {
    struct stat st;
    if (fstatat(fd, link.first.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
        st.st_ino == link.second && st.st_uid == geteuid())
      unlinkat(fd, link.first.c_str(), 0);
  }
  closedir(d);
}

// The folder of the short links: TMPDIR when it is set, else /tmp.
std::string LinkFolder() {
  const char* env = getenv("TMPDIR");
  return env != nullptr && env[0] == '/' ? env : "/tmp";
}

// Finishes a placing a run left in the output folder, and in the folders
// the run's own links reach (where an earlier set's files written through
// them were placed), and removes what gone runs left there; a folder
// another run is placing its files in now is left to that run. Only links
// under the set's file names (names), the caller's or root's, are
// followed: the run writes through those alone, and another user's link,
// or a link of any other name, may lead to a folder that is none of the
// caller's business. False with errno set when the output folder cannot be
// opened.
bool SettleOutput(const std::string& out, const std::vector<std::string>& names) {
  int folder = -1;
  if (!HostPath_OpenFolder(out, &folder, nullptr)) return false;
  host_placing::Placing_SettleIfFree(folder);
  for (const std::string& name : names) {
    struct stat st;
    if (name.find('/') != std::string::npos || fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0))
      continue;
    // The folder the link leads to, every further link judged on the way.
    int at = -1;
    std::string base;
    if (!host_placing::NameTrust_Walk(folder, name, true, &at, &base, nullptr, nullptr)) continue;
    host_placing::Placing_SettleIfFree(at);
    close(at);
  }
  close(folder);
  return true;
}

class StagedSet {
 public:
  StagedSet() = default;
  ~StagedSet() {
    // A temporary beside a link's file that was not renamed in goes (one
    // renamed is under the file's name now, and its own name holds
    // nothing). Held, with its writer's lock, until here: no sweep of
    // another writer in that folder takes it meanwhile.
    DropThrough();
    for (const Through& t : through_) {
      close(t.fd);
      if (t.dir >= 0) close(t.dir);
    }
    // A record left for the next run keeps the earlier files this folder
    // holds; that run removes the folder once they are back.
    if (!real_.empty() && !keepFolder_) host_placing::Placing_RemoveTree(AT_FDCWD, real_.c_str());
    // The short link only while it is the one made: in a TMPDIR others may
    // write into, another's link may have taken its name.
    struct stat st;
    if (!link_.empty() && lstat(link_.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_ino == linkIno_)
      unlink(link_.c_str());
    if (lockFd_ >= 0) close(lockFd_);
    if (outFd_ >= 0) close(outFd_);
  }
  StagedSet(const StagedSet&) = delete;
  StagedSet& operator=(const StagedSet&) = delete;

  // Makes the staging folder in out (an existing folder, settled by
  // SettleOutput), once the short links of gone runs are removed; false with
  // the folder that failed and the reason.
  bool Make(const std::string& out, std::string* where, std::string* why) {
    out_ = out;
    *where = out;
    // The output folder, reached once by the library's walk (every link on
    // its path judged) and held: every later name of the set is taken in
    // that very folder, through the process's link to it, so a part of the
    // path swapped since is never followed.
    if (!HostPath_OpenFolder(out, &outFd_, why)) return false;
    at_ = "/proc/self/fd/" + std::to_string(outFd_);
    // (The run settled the folder when it started: SettleOutput.)
    RemoveGoneLinks(LinkFolder());
    if (LinkFolder() != "/tmp") RemoveGoneLinks("/tmp");
    std::string name;
    for (int k = 0; k < 100 && real_.empty(); ++k) {
      name = StagingName(g_setCount++);
      const std::string real = at_ + "/" + name;
      if (mkdir(real.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;  // another namespace's run of this id
        return Fail(why);
      }
      // Held while this run lives, by the lock of a file inside: a clean-up
      // that found the folder before the lock and removed it leaves the file
      // unlinked, and another folder is made.
      const std::string live = real + "/" + host_placing::kPlacingLiveName;
      const int fd = open(live.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != ENOENT && errno != EEXIST) {
        const int err = errno;
        rmdir(real.c_str());
        errno = err;
        return Fail(why);
      }
      struct stat st;
      if (fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) {
        lockFd_ = fd;
        real_ = real;
        name_ = name;
      } else if (fd >= 0) {
        close(fd);
      }
    }
    if (real_.empty()) {
      errno = EEXIST;
      return Fail(why);
    }
    // The library walks the folder's own name (judging every link on it as
    // avmhost's walk did).
    const std::string shownReal = out_ + "/" + name_;
    libraryPath_ = shownReal;
    if (shownReal.size() <= kHostDataFolderMax) return true;
    // The library's data directory takes no longer name: reached through a
    // short link, which the library follows.
    std::string target = shownReal;
    if (target[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) return Fail(why);
      target = std::string(cwd) + "/" + target;
    }
    std::string links = LinkFolder();
    *where = links;
    for (int k = 0; k < 100 && link_.empty(); ++k) {
      std::string link = links + "/" + StagingName(g_setCount++);
      if (link.size() > kHostDataFolderMax) {
        links = "/tmp";
        *where = links;
        link = links + "/" + StagingName(g_setCount++);
      }
      struct stat st;
      if (symlink(target.c_str(), link.c_str()) == 0) {
        link_ = link;
        if (lstat(link.c_str(), &st) == 0) linkIno_ = st.st_ino;
      } else if (errno != EEXIST) {
        return Fail(why);
      }
    }
    if (link_.empty()) {
      errno = EEXIST;
      return Fail(why);
    }
    libraryPath_ = link_;
    return true;
  }

  // After a failed Commit: true when the earlier files could not all be put
  // back yet; the record and this folder stay, and the next run there (or
  // the library's next call) puts them back.
  bool leftToNext() const { return leftToNext_; }

  // The folder's name for the library (at most its data directory's length).
  const std::string& libraryPath() const { return libraryPath_; }
  std::string Staged(const std::string& name) const { return real_ + "/" + name; }

  // Places every gathered file (but those named in skip) in the output
  // directory. On a failure every earlier file is back as it was, every
  // new one gone, and *file and *why name the first failure.
  bool Commit(const std::vector<std::string>& skip, std::string* file, std::string* why) {
    std::vector<std::string> names;
    if (DIR* d = opendir(real_.c_str())) {
      while (dirent* e = readdir(d)) {
        struct stat st;
        if (e->d_name[0] != '.' && lstat(Staged(e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            std::find(skip.begin(), skip.end(), e->d_name) == skip.end())
          names.push_back(e->d_name);
      }
      closedir(d);
    } else {
      *file = out_ + "/" + name_;
      return Fail(why);
    }
    std::sort(names.begin(), names.end());
    const int folder = openat(outFd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      *file = out_;
      return Fail(why);
    }
    const bool ok = Place(folder, names, file, why);
    close(folder);
    return ok;
  }

 private:
  static bool Fail(std::string* why) {
    *why = strerror(errno);
    return false;
  }

  // Places the files under the output folder's lock and one record of its
  // own, which holds the files written through links too: a kill at any
  // step leaves one placing for the next run to finish.
  bool Place(int folder, const std::vector<std::string>& names, std::string* file, std::string* why) {
    std::unique_ptr<host_placing::FolderLock> busy(new host_placing::FolderLock(folder, false));
    if (!busy->held()) {
      fprintf(stderr, "avmhost: another run is placing its files in %s; waiting for it\n", out_.c_str());
      busy.reset();
    }
    host_placing::FolderLock lock(folder);
    if (lock.fd() < 0) {
      // No lock without reading the folder: said, not assumed.
      const int probe = openat(outFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int err = errno;
      if (probe >= 0) close(probe);
      fprintf(stderr, "avmhost: %s cannot be locked (%s); a run placing its files there at the same time is not "
                      "kept apart from this one\n", out_.c_str(), probe >= 0 ? "no lock" : strerror(err));
    }
    // A placing an earlier run left is finished first.
    if (!host_placing::Placing_Complete(folder)) {
      *file = out_;
      *why = "a placing an earlier run left there could not be finished";
      return false;
    }
    host_placing::Placing_RemoveLeftovers(folder);
    host_placing::PlacingRecord record;
    auto undo = [&] {
      // Nothing renamed yet: the second names and staged files go with the
      // staging folder; the temporaries beside links' files go from the
      // folders they were made in (a link may lead elsewhere by now).
      DropThrough();
    };
    const std::string staging = name_ + "/";
    for (const std::string& name : names) {
      const std::string dest = out_ + "/" + name;  // as the user named it
      const std::string destAt = at_ + "/" + name;  // in the very folder held
      *file = dest;
      host_placing::PlacingEntry e;
      e.from = staging + name;
      e.to = name;
      struct stat st, t;
      // A name put there since the run's check is judged again: another
      // user's link or FIFO is refused, before any file is placed.
      {
        int at = -1;
        std::string base;
        if (!host_placing::NameTrust_Walk(folder, name, true, &at, &base, nullptr, why, out_)) {
          if (errno == EACCES) return undo(), false;
        } else {
          const bool trusted = host_placing::NameTrust_CheckAt(at, base, dest, why);
          close(at);
          if (!trusted) return undo(), false;
        }
      }
      if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return undo(), Fail(why);
        e.made = host_placing::Placing_IdOf(folder, e.from);
        record.entries.push_back(e);  // a new name
        continue;
      }
      const bool exists = stat(destAt.c_str(), &t) == 0;
      if (exists && S_ISDIR(t.st_mode)) {
        *why = strerror(EISDIR);
        return undo(), false;
      }
      if (exists && !S_ISREG(t.st_mode)) {
        // A device or pipe takes the bytes as they come: now, before any
        // file is placed, as it cannot wait nor be taken back.
        std::vector<uint8_t> bytes;
        if (!ReadBytes(Staged(name), &bytes, why) || !HostFile_WriteWhole(destAt, bytes, why)) return undo(), false;
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        // Written through: the file the link names is replaced, the link
        // stays. Its earlier bytes are kept in the staging folder; a link
        // that names nothing must name a place a file can be made in.
        // The new bytes wait in a temporary beside the file the link names
        // (made now, so that the record knows it), held while this run
        // lives; the placing renames it over that file only while the link
        // still leads there.
        e.from.clear();
        if (exists) {
          e.kept = staging + kKeptPrefix + name;
          std::vector<uint8_t> earlier;
          if (!ReadBytes(destAt, &earlier, why) || !HostFile_WriteWhole(Staged(kKeptPrefix + name), earlier, why))
            return undo(), false;
          e.keptFile = host_placing::Placing_IdOf(folder, e.kept);
        }
        Through t;
        t.fd = host_placing::Placing_StageThrough(folder, staging + name, &e, &t.dir);
        if (t.fd < 0) return undo(), Fail(why);
        t.name = e.through;
        t.to = name;
        t.chain = LinkChain(dest);
        through_.push_back(t);
        host_placing::Placing_Step();
        record.entries.push_back(e);
        continue;
      }
      // The earlier file keeps a second name until the placing is done (a
      // copy, where the file system takes no hard link: FAT), and the new
      // one takes its owner (where the caller may set it), permissions and
      // attributes.
      e.kind = 'R';
      e.kept = staging + kKeptPrefix + name;
      if (!host_placing::Placing_KeepEarlier(folder, name, e.kept)) return undo(), Fail(why);
      e.keptFile = host_placing::Placing_IdOf(folder, e.kept);
      host_placing::Placing_Step();
      const int fd = open(Staged(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        host_placing::Placing_KeepOwner(fd, st);
        host_placing::Placing_KeepAttributes(fd, destAt.c_str());
        close(fd);
      }
      e.made = host_placing::Placing_IdOf(folder, e.from);
      e.earlier = host_placing::Placing_IdOf(folder, name);
      record.entries.push_back(e);
    }
    // The record, once every name it lists is on storage: the staged files
    // and second names in the set folder, and that folder in the output
    // folder. (A temporary beside a link's file needs no sync: one lost
    // takes the placing back.)
    if (const int fd = open(real_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
      host_placing::Placing_SyncFolder(fd);
      close(fd);
    }
    host_placing::Placing_SyncFolder(folder);
    if (!host_placing::Placing_WriteRecord(folder, record)) {
      *file = out_ + "/" + host_placing::kPlacingRecordName;
      return undo(), Fail(why);
    }
    // Test support: the run waits once its record is written, before the
    // renames, and once they are done.
    WaitAt("AVMHOST_STOP_BEFORE_RENAMES");
    std::string failed;
    if (host_placing::Placing_Forward(folder, record, &failed)) {
      WaitAt("AVMHOST_STOP_AFTER_RENAMES");
      if (host_placing::Placing_Finish(folder, record)) return true;
      // A link under a set name turned to another file once its file was
      // placed: seen through it, the folder holds no whole set. Taken back
      // as a failed placing is, here and now (the next run would do the
      // same), never left as a success.
      if (!LinkTurned(record, &failed)) {
        KeepRecord();
        return true;
      }
      errno = ESTALE;
    }
    *file = out_ + "/" + failed;
    Fail(why);
    const int err = errno;
    if (err == ESTALE) SayTurned(failed, why);
    // Another user's file in a sticky folder, which only its owner (or the
    // folder's) may replace: said as such.
    if (const std::string sticky = err == EPERM ? host_placing::WholeFile_StickyWhy(folder, failed) : std::string();
        !sticky.empty())
      *why += ": " + sticky;
    record.back = true;
    DropUntouched(&record);
    std::string untold;
    if (!host_placing::Placing_WriteRecord(folder, record) || !host_placing::Placing_Back(folder, record, &untold)) {
      // The record stays, and so does this folder with the earlier files'
      // bytes it names.
      leftToNext_ = true;
      keepFolder_ = true;
      if (!untold.empty())
        // The next run leaves such a record as it is: said as it is.
        fprintf(stderr, "avmhost: the earlier files of %s cannot be put back: %s/%s holds neither the file this run "
                        "placed nor the earlier one; the placing record %s/%s stays, with the earlier files it keeps "
                        "in %s/%s, and runs there leave it and fail: put back by hand what should stay, then remove "
                        "the record\n", out_.c_str(), out_.c_str(), untold.c_str(), out_.c_str(),
                host_placing::kPlacingRecordName, out_.c_str(), name_.c_str());
      else
        fprintf(stderr, "avmhost: the earlier files of %s could not all be put back yet (%s); the next run there "
                        "puts them back\n", out_.c_str(), strerror(errno));
    } else if (!host_placing::Placing_Finish(folder, record)) {
      KeepRecord();
    }
    DropThrough();
    errno = err;
    return false;
  }

  // A second name in this folder cannot be known safe to remove (it no
  // longer holds the earlier file it kept, or that file is not back): the
  // record stays, and this folder with every file it names, for a person
  // to see.
  void KeepRecord() {
    keepFolder_ = true;
    fprintf(stderr, "avmhost: the placing record %s/%s stays, with the earlier files it keeps in %s/%s: a second "
                    "name there cannot be known safe to remove\n", out_.c_str(), host_placing::kPlacingRecordName,
            out_.c_str(), name_.c_str());
  }

  // The entry through a link (of the record's folder) whose file is no
  // longer the one the placing put there, in *name; false when none is.
  bool LinkTurned(const host_placing::PlacingRecord& record, std::string* name) const {
    for (const host_placing::PlacingEntry& e : record.entries) {
      if (e.kind != 'L' && e.kind != 'M') continue;
      int at = -1;
      std::string base;
      const bool followed = host_placing::NameTrust_Walk(outFd_, e.to, true, &at, &base, nullptr, nullptr);
      const host_placing::PlacingFileId id = followed ? host_placing::Placing_IdOf(at, base) : host_placing::PlacingFileId();
      if (at >= 0) close(at);
      if (!followed || !id.known() || id.ino != e.made.ino || id.size != e.made.size) {
        *name = e.to;
        return true;
      }
    }
    return false;
  }

  // Going back: an entry through a link whose temporary still has its
  // name was never renamed, so the file its link named was never touched;
  // it leaves the record (its link may lead elsewhere by now, where the
  // record could not tell it untouched).
  void DropUntouched(host_placing::PlacingRecord* record) const {
    auto& entries = record->entries;
    for (const Through& t : through_) {
      struct stat held, named;
      if (fstat(t.fd, &held) != 0 || fstatat(t.dir, t.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
          held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        continue;
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [&](const host_placing::PlacingEntry& e) {
                                     return (e.kind == 'L' || e.kind == 'M') && e.through == t.name;
                                   }),
                    entries.end());
    }
  }

  // Test support: where the variable names "IN,OUT" (two descriptors), the
  // run writes a byte to OUT and waits until IN has one or is closed: the
  // test acts on the state it reached, whatever signals come meanwhile.
  static void WaitAt(const char* variable) {
    const char* fds = getenv(variable);
    int in = -1, out = -1;
    if (fds == nullptr || sscanf(fds, "%d,%d", &in, &out) != 2) return;
    const char byte = 1;
    while (write(out, &byte, 1) < 0 && errno == EINTR) {
    }
    char got;
    while (read(in, &got, 1) < 0 && errno == EINTR) {
    }
  }

  // Removes every temporary beside a link's file from the folder it was
  // made in, only while its name holds the file this run made.
  void DropThrough() {
    for (const Through& t : through_) (void)host_placing::Placing_RemoveHeld(t.dir, t.name, t.fd);
  }

  // The links from path on, each with what it held: (link, its text).
  static std::vector<std::pair<std::string, std::string>> LinkChain(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> chain;
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
      std::string text;
      if (!ReadLink(p, &text)) break;
      chain.emplace_back(p, text);
      const size_t slash = p.rfind('/');
      p = text[0] == '/' || slash == std::string::npos ? text : p.substr(0, slash + 1) + text;
    }
    return chain;
  }

  static bool ReadLink(const std::string& path, std::string* text) {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return false;
    text->assign(buf.data(), static_cast<size_t>(n));
    return true;
  }

  // The set's name `name`, written through a link, no longer leads to the
  // file the run wrote through it: *why names the link on its way that was
  // turned (or taken away) since, or else says the file it leads to was
  // replaced. Left as it is for a name not written through a link.
  void SayTurned(const std::string& name, std::string* why) const {
    for (const Through& t : through_) {
      if (t.to != name) continue;
      for (const auto& hop : t.chain) {
        std::string now;
        struct stat st;
        if (ReadLink(hop.first, &now) && now == hop.second) continue;
        if (lstat(hop.first.c_str(), &st) != 0)
          *why = "the link " + hop.first + " was removed while the run placed its files";
        else if (!S_ISLNK(st.st_mode))
          *why = "the link " + hop.first + " was replaced by " + host_placing::NameTrust_Kind(st) +
                 " while the run placed its files";
        else
          *why = "the link " + hop.first + " was turned to " + now + " while the run placed its files";
        return;
      }
      *why = "the file the link " + out_ + "/" + name + " leads to was replaced while the run placed its files";
      return;
    }
  }

  // A temporary beside a link's file: held (its writer's lock) while the
  // run lives, with the folder it was made in; the set's name written
  // through the link, and the links on its way as they were.
  struct Through {
    int fd = -1;
    int dir = -1;
    std::string name;
    std::string to;
    std::vector<std::pair<std::string, std::string>> chain;
  };

  std::string out_, real_, name_, link_, libraryPath_;
  std::string at_;  // the output folder held: the process's link to it
  int outFd_ = -1;
  ino_t linkIno_ = 0;
  int lockFd_ = -1;
  std::vector<Through> through_;
  bool leftToNext_ = false;
  bool keepFolder_ = false;  // a record left names files of this folder
};

// The site record avmsample writes beside its sample.
struct Site {
  int32_t car[5] = {1800, 4600, 0, 900, 2700};
  int32_t model = 2;
  bool hasTruth[4] = {false, false, false, false};
  Pose truth[4];
};

// A missing record leaves the defaults; one that cannot be read (a refused
// name, no permission, larger than a record holds) is false with the line.
bool ReadSite(const std::string& path, Site* site, std::string* why) {
  std::vector<uint8_t> bytes;
  const HostRead got = HostRead_Whole(path, kHostTextFileMax, "a site record", &bytes, why);
  if (got == HostRead::kMissing) return true;
  if (got == HostRead::kFailed) return false;
  std::string text(bytes.begin(), bytes.end());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    int c;
    Pose p;
    if (sscanf(line.c_str(), "car %d %d %d %d %d", &site->car[0], &site->car[1], &site->car[2], &site->car[3],
               &site->car[4]) == 5)
      continue;
    if (sscanf(line.c_str(), "model %d", &site->model) == 1) continue;
    if (sscanf(line.c_str(), "camera %d %f %f %f %f %f %f", &c, &p.rvec[0], &p.rvec[1], &p.rvec[2], &p.position[0],
               &p.position[1], &p.position[2]) == 7 &&
        c >= 1 && c <= 4) {
      site->truth[c - 1] = p;
      site->hasTruth[c - 1] = true;
    }
  }
  return true;
}

// Corner counts and poses of lut_config.krv: a 17-word header (corner
// counts in words 13..16), the point arrays, then K, D, R (rotation vectors)
// and T of the four cameras; the camera centre is -T.
bool ReadCameraFile(const std::string& path, CameraResult out[4]) {
  FILE* f = host_placing::ReadOpen_File(path.c_str(), "rb", nullptr);
  if (f == nullptr) return false;
  uint32_t head[17];
  bool ok = fread(head, sizeof head, 1, f) == 1 && head[0] == kLutConfigMagic;
  const long params = 68L + 80L * kFilePointsPerCamera;
  float set[4 * 9 + 4 * 8 + 4 * 3 + 4 * 3];
  ok = ok && fseek(f, params, SEEK_SET) == 0 && fread(set, sizeof set, 1, f) == 1;
  fclose(f);
  if (!ok) return false;
  for (int c = 0; c < 4; ++c) {
    out[c].corners = static_cast<int32_t>(head[13 + c]);
    for (int k = 0; k < 3; ++k) {
      out[c].pose.rvec[k] = set[4 * 9 + 4 * 8 + 3 * c + k];
      out[c].pose.position[k] = -set[4 * 9 + 4 * 8 + 4 * 3 + 3 * c + k];
    }
  }
  return true;
}

// Angle (degrees) of the rotation taking one rotation vector to the other.
float RotationErrorDeg(const float* a, const float* b) {
  auto matrix = [](const float* r, double m[9]) {
    const double th = std::sqrt(double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2]);
    double k[3] = {0, 0, 0};
    if (th > 1e-12)
      for (int i = 0; i < 3; ++i) k[i] = r[i] / th;
    const double c = std::cos(th), s = std::sin(th), v = 1 - c;
    m[0] = c + k[0] * k[0] * v, m[1] = k[0] * k[1] * v - k[2] * s, m[2] = k[0] * k[2] * v + k[1] * s;
    m[3] = k[1] * k[0] * v + k[2] * s, m[4] = c + k[1] * k[1] * v, m[5] = k[1] * k[2] * v - k[0] * s;
    m[6] = k[2] * k[0] * v - k[1] * s, m[7] = k[2] * k[1] * v + k[0] * s, m[8] = c + k[2] * k[2] * v;
  };
  double A[9], B[9];
  matrix(a, A);
  matrix(b, B);
  double trace = 0;  // trace(A^T B)
  for (int i = 0; i < 9; ++i) trace += A[i] * B[i];
  const double cosang = std::fmax(-1.0, std::fmin(1.0, (trace - 1) / 2));
  return static_cast<float>(std::acos(cosang) * 180.0 / kPi);
}

float Distance(const float* a, const float* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

std::string Vec(const float* v) {
  char s[128];
  snprintf(s, sizeof s, "[%.6g, %.6g, %.6g]", static_cast<double>(v[0]), static_cast<double>(v[1]),
           static_cast<double>(v[2]));
  return s;
}

bool WriteSample(const std::string& dir) {
  const char* env = getenv("AVMSAMPLE");
  const std::string tool = env != nullptr && env[0] != '\0' ? env : AVMHOST_SAMPLE_TOOL;
  const std::string cmd = "'" + tool + "' calibrate '" + dir + "' >&2";
  return system(cmd.c_str()) == 0;
}

}  // namespace

int RunCalibrate(AvmLibrary& lib, const std::vector<std::string>& args) {
  std::string dir = OptionValue(args, "--data");
  const bool json = HasFlag(args, "--json");
  // Both folders become the library's data directory in turn.
  if (!HostData_CheckFolderName(dir) || !HostData_CheckFolderName(OptionValue(args, "--out")) ||
      !HostData_CheckBaseFile(dir))
    return 1;
  if (!OptionValue(args, "--out").empty() && !HostOutput_CheckFolder(OptionValue(args, "--out"))) return 1;
  if (dir.empty()) {
    char tmpl[] = "/tmp/avmhost-calibrate-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      fprintf(stderr, "avmhost: cannot make a folder for the embedded calibration sample: %s\n", strerror(errno));
      return 1;
    }
    if (!WriteSample(tmpl)) {
      fprintf(stderr, "avmhost: avmsample did not write the embedded calibration sample into %s (its message "
                      "above says why)\n", tmpl);
      return 1;
    }
    dir = tmpl;
    fprintf(stderr, "embedded calibration sample: %s\n", dir.c_str());
  }
  std::string frame = OptionValue(args, "--frame", dir + "/quad.bmp");
  const std::string out = OptionValue(args, "--out", dir);
  // The names of the set's files: the bird's-eye files, the picture and
  // the data files copied in.
  std::vector<std::string> setNames = HostData_BirdseyeFiles();
  setNames.push_back("birdseye.bmp");
  // Every file the run reads from the data folder is judged before any
  // work: only a missing one is left out; one that cannot be read, or is
  // larger than its kind holds, stops the run here.
  std::vector<std::string> dataNames;
  Site site;
  {
    std::string line;
    if (!DataFileNames(dir, &dataNames, &line) || !ReadSite(dir + "/calibrate_site.txt", &site, &line)) {
      fprintf(stderr, "avmhost: %s\n", line.c_str());
      return 1;
    }
    std::vector<std::string> judged = dataNames;
    for (const char* name : kFurtherInputs)
      if (SameFile(dir + "/" + name, out + "/" + name)) judged.push_back(name);
    for (const std::string& name : judged)
      if (HostRead_DataFile(dir + "/" + name, nullptr, &line) == HostRead::kFailed) {
        fprintf(stderr, "avmhost: %s\n", line.c_str());
        return 1;
      }
  }
  for (const std::string& name : dataNames)
    if (std::find(setNames.begin(), setNames.end(), name) == setNames.end()) setNames.push_back(name);
  // A placing an earlier run left in the output folder is finished by this
  // run whatever becomes of it.
  (void)SettleOutput(out, setNames);
  if (out == dir && !HostOutput_CheckFolder(out)) return 1;
  // The set's files must not take the place of the frame the run reads.
  std::vector<std::string> setFiles = {out + "/birdseye.bmp", out + "/globalimage_base.txt", out + "/table.txt"};
  for (const std::string& name : HostData_BirdseyeFiles()) setFiles.push_back(out + "/" + name);
  if (!HostOutput_CheckApart(setFiles, {{frame, "quad frame"}})) return 1;
  // Every name the set is placed under (a data file the output folder
  // shares with the data folder is not written): its links, each hop, and
  // a name that is no regular file only where no other user may have put
  // them, a FIFO only with a reader; refused whole, before any work.
  {
    std::vector<std::string> written;
    for (const std::string& name : setNames)
      if (!SameFile(dir + "/" + name, out + "/" + name)) written.push_back(name);
    if (!HostOutput_CheckNames(out, written)) return 1;
  }
  Exports x{};
  if (!Resolve(lib, &x)) {
    fprintf(stderr, "avmhost: %s\n", lib.error().c_str());
    return 1;
  }
  // The frame's size is judged from its header, before any pixel is read.
  HostBmpFile frameFile;
  std::string why;
  if (!frameFile.Open(frame, &why)) {
    fprintf(stderr, "avmhost: cannot read the quad frame %s: %s\n", frame.c_str(), why.c_str());
    return 1;
  }
  if (frameFile.width() % 4 != 0 || frameFile.height() % 4 != 0) {
    fprintf(stderr, "avmhost: %s is not a quad frame: a %d x %d frame, its sides not divisible by 4\n",
            frame.c_str(), frameFile.width(), frameFile.height());
    return 1;
  }
  HostImage quad;
  if (!frameFile.Read(&quad, 1, &why)) {
    fprintf(stderr, "avmhost: cannot read the quad frame %s: %s\n", frame.c_str(), why.c_str());
    return 1;
  }
  if (!HostOutput_MakeFolder(out, &why)) {
    fprintf(stderr, "avmhost: cannot write %s: %s\n", out.c_str(), why.c_str());
    return 1;
  }
  StagedSet set;
  std::string where;
  if (!set.Make(out, &where, &why)) {
    fprintf(stderr, "avmhost: cannot write %s: %s\n", where.c_str(), why.c_str());
    return 1;
  }
  // The stitch reads the new files' folder alone: it gets every data file
  // they need. Those of an output directory that is the data directory
  // stay where they are.
  std::vector<std::string> skip;
  {
    std::vector<std::string> inputs = dataNames;
    for (const std::string& name : inputs)
      if (SameFile(dir + "/" + name, out + "/" + name)) skip.push_back(name);
    for (const char* name : kFurtherInputs)
      if (SameFile(dir + "/" + name, out + "/" + name)) {
        inputs.push_back(name);
        skip.push_back(name);
      }
    for (const std::string& name : inputs) {
      // A table in a folder of the data directory, read in place: the set's
      // folder reaches that folder by a link (never put in place).
      const size_t slash = name.find('/');
      if (slash != std::string::npos && std::find(skip.begin(), skip.end(), name) != skip.end()) {
        if (access((dir + "/" + name).c_str(), F_OK) != 0) continue;
        const std::string first = name.substr(0, slash);
        std::string target = dir + "/" + first;
        char cwd[PATH_MAX];
        if (target[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr) target = std::string(cwd) + "/" + target;
        if (first != ".." && access(set.Staged(first).c_str(), F_OK) != 0 &&
            symlink(target.c_str(), set.Staged(first).c_str()) != 0) {
          fprintf(stderr, "avmhost: cannot write %s: %s\n", out.c_str(), strerror(errno));
          return 1;
        }
        continue;
      }
      std::vector<uint8_t> bytes;
      const HostRead got = HostRead_DataFile(dir + "/" + name, &bytes, &why);
      if (got == HostRead::kMissing) continue;
      if (got == HostRead::kFailed || !HostFile_WriteWhole(set.Staged(name), bytes, &why)) {
        fprintf(stderr, "avmhost: %s/%s not copied to %s/%s: %s\n", dir.c_str(), name.c_str(), out.c_str(),
                name.c_str(), why.c_str());
        fprintf(stderr, "avmhost: %s lacks data files of %s; no bird's-eye picture\n", out.c_str(), dir.c_str());
        return 1;
      }
    }
  }

  CameraResult cams[4];
  uint32_t code = 0;
  int saved = -1, saveErr = 0;
  {
    // With --json the library's log lines go to standard error, so that
    // standard output holds the one JSON object.
    HostStreamAside quiet(json ? 1 : 0);
    x.setDir(dir.c_str(), 0, 152, 0);
    x.init();
    // Format 1: the frame is a plain luma plane; option: the camera model,
    // every camera enabled.
    LUTOB* lut = x.initNew(1, quad.data.data(), quad.width, quad.height, site.car[0], site.car[1], site.car[2],
                          site.car[3], site.car[4], site.model & 15, 0, &code);
    if (lut != nullptr) {
      const std::string config = set.libraryPath() + "/lut_config.krv",
                        byteLut = set.libraryPath() + "/lut_birdseye.krv";
      // The save chain writes its further files (mix area, dynamic alpha,
      // driver assistance) into the library's data directory: for this
      // call that is the new set's folder, so the data stay as they were.
      x.setDir(set.libraryPath().c_str(), 0, 152, 0);
      errno = 0;
      saved = x.getResult(lut, byteLut.c_str(), config.c_str(), 0xBF);
      saveErr = errno;
      x.setDir(dir.c_str(), 0, 152, 0);
      x.unInitLut(lut);
      float rms[4] = {0, 0, 0, 0};
      x.lastResult(rms);
      if (saved == 0 && ReadCameraFile(config, cams))
        for (int c = 0; c < 4; ++c) cams[c].rms = rms[c];
    }
    x.release();
  }
  for (int c = 0; c < 4; ++c) {
    cams[c].hasTruth = site.hasTruth[c];
    cams[c].truth = site.truth[c];
  }

  const bool solved = code == 0 && saved == 0;
  if (code == 0 && saved != 0) {
    // Solved, but its files did not all get written: none is put in place.
    fprintf(stderr, "avmhost: the calibration files were not written into %s (%d): %s\n", out.c_str(), saved,
            saveErr != 0 ? strerror(saveErr) : "the library's log names the file");
    return 1;
  }
  if (solved) {
    int stitched;
    {
      HostStreamAside quiet(json ? 1 : 0);
      stitched = StitchBirdseye(lib, set.libraryPath(), frame, out + "/birdseye.bmp", !json,
                                set.Staged("birdseye.bmp"), out);
    }
    // Only a whole set is put in place; a set that is not leaves the
    // earlier one as it was, and no result describes it.
    if (stitched != 0) return stitched;
    std::string file;
    // Test support: the run killed after the n-th step of its placing, or
    // its n-th rename failed.
    if (const char* step = getenv("AVMHOST_KILL_AFTER_PLACING_STEP")) host_placing::Placing_KillAfterStep(atoi(step));
    if (const char* step = getenv("AVMHOST_FAIL_PLACING_RENAME")) {
      const char* count = getenv("AVMHOST_FAIL_PLACING_RENAMES");
      host_placing::Placing_FailRename(atoi(step), count != nullptr ? atoi(count) : 1);
    }
    if (!set.Commit(skip, &file, &why)) {
      if (set.leftToNext())
        fprintf(stderr, "avmhost: cannot write %s: %s\n", file.c_str(), why.c_str());
      else
        fprintf(stderr, "avmhost: cannot write %s: %s; the files of %s stay as they were\n", file.c_str(),
                why.c_str(), out.c_str());
      return 1;
    }
    if (!json) {
      printf("written: %s/birdseye.bmp\n", out.c_str());
      fflush(stdout);
    }
  }

  if (json) {
    printf("{\"cameras\": [");
    for (int c = 0; c < 4 && solved; ++c) {
      const CameraResult& r = cams[c];
      printf("%s{\"camera\": %d, \"corners\": %d, \"rms\": %.6g, \"rvec\": %s, \"position\": %s", c ? ", " : "",
             c + 1, r.corners, static_cast<double>(r.rms), Vec(r.pose.rvec).c_str(), Vec(r.pose.position).c_str());
      if (r.hasTruth)
        printf(", \"true_rvec\": %s, \"true_position\": %s", Vec(r.truth.rvec).c_str(),
               Vec(r.truth.position).c_str());
      printf("}");
    }
    printf("], \"result\": %u}\n", code);
  } else {
    printf("calibration result: %u\n", code);
    for (int c = 0; c < 4 && solved; ++c) {
      const CameraResult& r = cams[c];
      printf("camera %d: %d corners, rms %.3f px, rvec %s, position %s mm\n", c + 1, r.corners,
             static_cast<double>(r.rms), Vec(r.pose.rvec).c_str(), Vec(r.pose.position).c_str());
      if (r.hasTruth)
        printf("  against the known pose: rotation %.4f deg, position %.2f mm\n",
               static_cast<double>(RotationErrorDeg(r.pose.rvec, r.truth.rvec)),
               static_cast<double>(Distance(r.pose.position, r.truth.position)));
    }
    if (solved) printf("bird's-eye picture: %s/birdseye.bmp\n", out.c_str());
  }
  if (!solved) {
    std::string why = "result " + std::to_string(code);
    if (code >= 17 && code <= 20) why = "camera " + std::to_string(code - 16) + " found no corners";
    if (code >= 33 && code <= 36) why = "the pose of camera " + std::to_string(code - 32) + " could not be solved";
    fprintf(stderr, "avmhost: %s was not calibrated: %s\n", frame.c_str(), why.c_str());
    return 1;
  }
  return 0;
}
