// avmhost birdseye --six: the six-camera bird's-eye view through the
// exports. Each camera group (A: front, back, left-front, right-front from
// frame 1; B: front, back, left-rear, right-rear, its side cameras from
// frame 2) has its own calibrated parameter file; both are stitched on the
// CPU and meet at the split line across the vehicle, at the car's middle,
// which is the picture's middle row.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "avm_library.h"
#include "birdseye_planes.h"
#include "commands.h"
#include "host_files.h"
#include "host_reads.h"
#include "host_placing.h"

namespace {

// The folder of the groups' shared files: "avmhost-six-" and mkdtemp's six
// letters or digits, under TMPDIR (or /tmp). Its maker holds the lock of a
// file inside (host_placing::kPlacingLiveName) while it lives, so a later
// run removes the folder of one killed part way, in whatever PID namespace.
constexpr char kScratchPrefix[] = "avmhost-six-";
constexpr size_t kScratchTail = 6;

bool ScratchName(const char* name) {
  const size_t pre = sizeof kScratchPrefix - 1;
  if (strncmp(name, kScratchPrefix, pre) != 0 || strlen(name) != pre + kScratchTail) return false;
  for (const char* p = name + pre; *p != '\0'; ++p)
    if (!isalnum(static_cast<unsigned char>(*p))) return false;
  return true;
}

// What a run puts there: the live file, the library's shared files and the
// temporaries a save killed part way leaves (".avm" id "-" count ".tmp").
// A placing of the library's the kill cut short is finished before this
// judges the folder: its record and second names are gone then.
bool ScratchContent(const char* name) {
  if (strcmp(name, host_placing::kPlacingLiveName) == 0) return true;
  for (const std::string& file : HostData_BirdseyeFiles())
    if (file == name) return true;
  if (strncmp(name, ".avm", 4) != 0) return false;
  const char* p = name + 4;
  const char* digits = p;
  while (isdigit(static_cast<unsigned char>(*p))) ++p;
  if (p == digits || *p++ != '-') return false;
  digits = p;
  while (isdigit(static_cast<unsigned char>(*p))) ++p;
  return p != digits && strcmp(p, ".tmp") == 0;
}

// Test support: the run is killed (SIGKILL) at the step AVMHOST_KILL_SIX_AT
// names. At the step AVMHOST_STOP_SIX_AT names, where AVMHOST_STOP_SIX_FDS
// names "IN,OUT" (two descriptors), it writes a byte to OUT and waits until
// IN has one or is closed: the test acts on the state it reached, and no
// signal (a shell's SIGCONT) lets it go on before that.
void KillAt(const char* step) {
  const char* kill = getenv("AVMHOST_KILL_SIX_AT");
  if (kill != nullptr && strcmp(kill, step) == 0) raise(SIGKILL);
  const char* stop = getenv("AVMHOST_STOP_SIX_AT");
  const char* fds = getenv("AVMHOST_STOP_SIX_FDS");
  int in = -1, out = -1;
  if (stop == nullptr || strcmp(stop, step) != 0 || fds == nullptr || sscanf(fds, "%d,%d", &in, &out) != 2) return;
  const char byte = 1;
  while (write(out, &byte, 1) < 0 && errno == EINTR) {
  }
  char got;
  while (read(in, &got, 1) < 0 && errno == EINTR) {
  }
}

// Removes the folders of gone runs from parent: the caller's own folders of
// the command's form (mode 0700, as mkdtemp makes them) whose live file no
// run holds and that hold nothing but what a run puts there, or that are
// empty (a run killed before it made its live file). A look-alike, or one
// with any other file in it, stays.
void RemoveGoneScratch(const std::string& parent) {
  const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> candidates;
  while (const dirent* e = readdir(d))
    if (ScratchName(e->d_name)) candidates.push_back(e->d_name);
  for (const std::string& name : candidates) {
    const int folder = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat st;
    if (fstat(folder, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
      close(folder);
      continue;
    }
    const int live = openat(folder, host_placing::kPlacingLiveName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (live < 0) {
      // No live file: only an empty folder is a run's (rmdir takes no other).
      if (errno == ENOENT) unlinkat(fd, name.c_str(), AT_REMOVEDIR);
      close(folder);
      continue;
    }
    // Held from here to the end: a maker that locks its file after this
    // finds it unlinked and makes another folder.
    struct stat ls;
    bool gone = fstat(live, &ls) == 0 && S_ISREG(ls.st_mode) && flock(live, LOCK_EX | LOCK_NB) == 0;
    // A run killed inside the library's placing of its shared files left
    // that placing's record, second names and temporaries: the placing is
    // finished first, through this descriptor of the caller's own 0700
    // folder (opened without following a link). One the library cannot
    // finish keeps its record, and the folder stays with it.
    if (gone) host_placing::Placing_Settle(folder);
    std::vector<std::string> held;
    const int list = gone ? dup(folder) : -1;
    DIR* inside = list >= 0 ? fdopendir(list) : nullptr;
    if (inside == nullptr) {
      if (list >= 0) close(list);
      gone = false;
    } else {
      while (const dirent* e = readdir(inside)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat es;
        if (!ScratchContent(e->d_name) || fstatat(folder, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(es.st_mode))
          gone = false;
        held.push_back(e->d_name);
      }
      closedir(inside);
    }
    if (gone) {
      for (const std::string& file : held) unlinkat(folder, file.c_str(), 0);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
    close(live);
    close(folder);
  }
  closedir(d);
}

// A folder of the command's own under the temporary folder, held while the
// run lives and removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = getenv("TMPDIR");
    parent_ = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    RemoveGoneScratch(parent_);
    // A sweep of another run may remove the folder before its live file is
    // made or locked: another is made then.
    for (int k = 0; k < 100 && path_.empty(); ++k) {
      std::string name = parent_ + "/" + kScratchPrefix + std::string(kScratchTail, 'X');
      if (mkdtemp(&name[0]) == nullptr) return;
      KillAt("made");
      const std::string live = name + "/" + host_placing::kPlacingLiveName;
      const int fd = open(live.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        const int err = errno;
        rmdir(name.c_str());
        if (err == ENOENT || err == EEXIST) continue;
        errno = err;
        return;
      }
      // Where the file system takes no lock the run goes on unheld: no
      // sweep can lock the file either, so none removes the folder.
      struct stat st;
      if ((flock(fd, LOCK_EX) == 0 || errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) &&
          fstat(fd, &st) == 0 && st.st_nlink > 0) {
        lockFd_ = fd;
        path_ = name;
        // The folder made, held: its clean-up acts on that very folder, never
        // on one a link put at its name since (in a TMPDIR others may write).
        folderFd_ = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        KillAt("held");
      } else {
        close(fd);
        rmdir(name.c_str());
      }
    }
    if (path_.empty()) errno = EEXIST;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    // The live file goes last: a run killed part way leaves a folder that
    // still holds it (whose lock is then free), or an empty one, and the
    // next run removes either.
    const int listed = folderFd_ >= 0 ? fcntl(folderFd_, F_DUPFD_CLOEXEC, 3) : -1;
    if (DIR* d = listed >= 0 ? fdopendir(listed) : nullptr) {
      while (const dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
            strcmp(e->d_name, host_placing::kPlacingLiveName) != 0)
          unlinkat(dirfd(d), e->d_name, 0);
      closedir(d);
    } else if (listed >= 0) {
      close(listed);
    }
    KillAt("emptied");
    if (folderFd_ >= 0) unlinkat(folderFd_, host_placing::kPlacingLiveName, 0);
    KillAt("unheld");
    // The folder's name goes only while it still names the folder made.
    struct stat held, named;
    if (folderFd_ >= 0 && fstat(folderFd_, &held) == 0 && lstat(path_.c_str(), &named) == 0 &&
        S_ISDIR(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      rmdir(path_.c_str());
    if (folderFd_ >= 0) close(folderFd_);
    close(lockFd_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }  // empty when it could not be made
  const std::string& parent() const { return parent_; }

 private:
  std::string parent_, path_;
  int lockFd_ = -1;
  int folderFd_ = -1;
};

struct Stitched {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> luma, chroma;
};

// One group: its LUT from the parameter file and quad frame, its byte LUT,
// then the CPU stitch of the quad frame. The save chain also writes the
// shared files (the mix-area record, the driver-assistance files) into the
// library's data directory, each for the group's own four cameras: a
// six-camera run needs both groups' records in them, so for this call the
// data directory is the scratch folder, and the data folder keeps its own.
bool StitchGroup(const BirdseyeExports& x, const std::string& dir, const std::string& scratch, const char* tag,
                 const HostImage& quad, Stitched* out) {
  const std::string config = dir + "/lut_config_" + tag + ".krv", byteLut = dir + "/lut_birdseye_" + tag + ".krv";
  const std::string frame = dir + "/quad_" + tag + ".bmp";
  std::string why;
  if (!HostImage_WriteBmp(frame, quad, &why)) {
    fprintf(stderr, "avmhost: cannot write %s: %s\n", frame.c_str(), why.c_str());
    return false;
  }
  LUTOB* lut = x.loadLut(frame.c_str(), config.c_str(), nullptr);
  if (lut == nullptr) {
    fprintf(stderr, "avmhost: KRV_GlobalImage_LoadLUTOB failed for %s: the camera file or the frame was not taken\n",
            config.c_str());
    return false;
  }
  x.setDir(scratch.c_str(), 0, 152, 0);
  errno = 0;
  const int saved = x.getResult(lut, byteLut.c_str(), config.c_str(), 0);
  const int saveErr = errno;
  x.setDir(dir.c_str(), 0, 152, 0);
  x.unInitLut(lut);
  printf("group %s: KRV_GlobalImage_GetLUTOBResult_EX: %d\n", tag, saved);
  if (saved != 0) {
    fprintf(stderr, "avmhost: the bird's-eye files of group %s in %s were not written (%d): %s\n", tag, dir.c_str(),
            saved, saveErr != 0 ? strerror(saveErr) : "the library's log names the file");
    return false;
  }
  const int32_t cw = quad.width / 2, ch = quad.height / 2;
  MergerCPUOB* merger = x.initMerger(config.c_str(), byteLut.c_str(), 0, cw, ch, 0, &out->w, &out->h);
  if (merger == nullptr) {
    fprintf(stderr, "avmhost: KRV_GlobalImage_InitMergerCPUOB failed for group %s: %s or %s was not taken\n", tag,
            config.c_str(), byteLut.c_str());
    return false;
  }
  std::vector<uint8_t> cams[4];
  const int32_t ox[4] = {0, cw, 0, cw}, oy[4] = {0, 0, ch, ch};
  for (int k = 0; k < 4; ++k) cams[k] = QuadrantToNV12(quad, ox[k], oy[k], cw, ch);
  out->luma.assign(static_cast<size_t>(out->w) * out->h, 16);
  out->chroma.assign(static_cast<size_t>(out->w) * ((out->h + 1) / 2), 128);
  uint8_t* planes[2] = {out->luma.data(), out->chroma.data()};
  uint32_t pitches[2] = {out->w, out->w};
  const std::vector<float> gains(24, 1.0f);
  x.execMerger(merger, cams[0].data(), cams[1].data(), cams[2].data(), cams[3].data(), planes, pitches, gains.data(),
               0);
  x.unInitMerger(merger);
  return true;
}

}  // namespace

int RunBirdseyeSix(AvmLibrary& lib, const std::vector<std::string>& args) {
  const std::string dir = OptionValue(args, "--data");
  const std::string out = OptionValue(args, "--out", "birdseye_six.bmp");
  if (dir.empty()) {
    fprintf(stderr, "avmhost: birdseye --six needs --data DIR\n");
    return kUsageError;
  }
  // Each group's files and frame are written into the data folder: the
  // picture must not take the place of one of them or of the frames.
  const std::vector<std::string> written = {"quad_a.bmp",       "quad_b.bmp",       "lut_birdseye_a.krv",
                                            "lut_birdseye_b.krv", "lut_config_a.krv", "lut_config_b.krv"};
  std::vector<HostRunFile> own = {{dir + "/frame1.bmp", "frame"}, {dir + "/frame2.bmp", "frame"}};
  for (const std::string& name : written) own.push_back({dir + "/" + name, "data file"});
  if (!HostData_CheckFolderName(dir) || !HostData_CheckBaseFile(dir) || !HostOutput_CheckApart({out}, own) || !HostOutput_CheckFile(out) ||
      !HostOutput_CheckDataFolder(dir) || !HostOutput_CheckReplaced(dir, written) || !HostOutput_CheckNames(dir, written))
    return 1;
  BirdseyeExports x{};
  if (!ResolveBirdseyeExports(lib, &x)) {
    fprintf(stderr, "avmhost: %s\n", lib.error().c_str());
    return 1;
  }
  // The frames' sizes are judged from their headers, before any pixel is
  // read.
  HostBmpFile file1, file2;
  std::string why;
  for (const auto& f : {std::make_pair("/frame1.bmp", &file1), std::make_pair("/frame2.bmp", &file2)})
    if (!f.second->Open(dir + f.first, &why)) {
      fprintf(stderr, "avmhost: cannot read the frame %s%s: %s\n", dir.c_str(), f.first, why.c_str());
      return 1;
    }
  if (file1.width() % 4 != 0 || file1.height() % 4 != 0 || file2.width() != file1.width() ||
      file2.height() * 2 != file1.height()) {
    fprintf(stderr,
            "avmhost: %s needs frame1.bmp (a quad frame, sides divisible by 4) and frame2.bmp (its width, half its "
            "height); they are %d x %d and %d x %d\n",
            dir.c_str(), file1.width(), file1.height(), file2.width(), file2.height());
    return 1;
  }
  // Each group's build writes the frame's size into its camera file: frames
  // of another size than the files describe are refused first.
  const std::string frame1Path = dir + "/frame1.bmp", frame2Path = dir + "/frame2.bmp";
  // Each file must be its group's: a four-camera file or the other group's
  // would give a picture of wrong poses without a word.
  if (!CameraFile_CheckGroup(dir + "/lut_config_a.krv", 1) || !CameraFile_CheckGroup(dir + "/lut_config_b.krv", 2) ||
      !CameraFile_CheckFrame(dir + "/lut_config_a.krv", frame1Path, file1.width(), file1.height()) ||
      !CameraFile_CheckFrame(dir + "/lut_config_b.krv", frame1Path + " over " + frame2Path, file1.width(),
                             file1.height()))
    return 1;
  HostImage frame1, frame2;
  for (const auto& f :
       {std::make_tuple("/frame1.bmp", &file1, &frame1), std::make_tuple("/frame2.bmp", &file2, &frame2)})
    if (!std::get<1>(f)->Read(std::get<2>(f), 3, &why)) {
      fprintf(stderr, "avmhost: cannot read the frame %s%s: %s\n", dir.c_str(), std::get<0>(f), why.c_str());
      return 1;
    }
  // Group B's quad frame: the end cameras of frame 1 over the rear side
  // cameras of frame 2.
  HostImage quadB = frame1;
  const size_t half = static_cast<size_t>(frame1.width) * (frame1.height / 2) * 3;
  memcpy(quadB.data.data() + half, frame2.data.data(), half);

  const ScratchFolder scratch;
  if (scratch.path().empty() || scratch.path().size() > kHostDataFolderMax) {
    const int err = errno;
    if (scratch.path().empty())
      fprintf(stderr, "avmhost: cannot make a folder for the groups' shared files under the temporary folder %s: %s\n",
              scratch.parent().c_str(), strerror(err));
    else
      fprintf(stderr,
              "avmhost: cannot make a folder for the groups' shared files under the temporary folder %s: its name "
              "%s is %zu characters long; the library takes at most %zu\n",
              scratch.parent().c_str(), scratch.path().c_str(), scratch.path().size(), kHostDataFolderMax);
    return 1;
  }
  // A picture sent to standard output (or standard error) holds nothing
  // else: that stream's lines go to the other one.
  const int stream = HostFile_StdStream(out);
  HostStreamAside aside(stream);
  x.setDir(dir.c_str(), 0, 152, 0);
  printf("data directory: %s\n", dir.c_str());
  printf("KRV_GlobalImage_Init: %d\n", x.init());
  Stitched a, b;
  bool ok = StitchGroup(x, dir, scratch.path(), "a", frame1, &a);
  KillAt("a");
  ok = ok && StitchGroup(x, dir, scratch.path(), "b", quadB, &b);
  KillAt("b");
  x.release();
  if (!ok) return 1;
  if (a.w != b.w || a.h != b.h) {
    fprintf(stderr, "avmhost: the two groups' pictures differ in size\n");
    return 1;
  }
  // Rows above the split from group A, from it on from group B (an even row,
  // so that no chroma row is shared).
  const uint32_t split = (a.h / 2) & ~1u;
  memcpy(a.luma.data() + static_cast<size_t>(split) * a.w, b.luma.data() + static_cast<size_t>(split) * a.w,
         static_cast<size_t>(a.h - split) * a.w);
  memcpy(a.chroma.data() + static_cast<size_t>(split / 2) * a.w, b.chroma.data() + static_cast<size_t>(split / 2) * a.w,
         a.chroma.size() - static_cast<size_t>(split / 2) * a.w);
  printf("bird's-eye picture: %u x %u, split line at row %u\n", a.w, a.h, split);
  const HostImage picture =
      NV12ToRgb(a.luma.data(), a.chroma.data(), static_cast<int32_t>(a.w), static_cast<int32_t>(a.h));
  if (!HostImage_WriteBmp(stream != 0 ? aside.path() : out, picture, &why)) {
    fprintf(stderr, "avmhost: cannot write %s: %s\n", out.c_str(), why.c_str());
    return 1;
  }
  printf("written: %s\n", out.c_str());
  return 0;
}
