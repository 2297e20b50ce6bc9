#pragma once
// Files that appear under their name only whole. The bytes go to an unnamed
// temporary file in the folder of the file named; once written, flushed and
// synced it takes the name (replacing the earlier file at once), so a write
// that fails part way (a full disk, a file size limit) or a run killed at
// any moment leaves the earlier file as it was and nothing beside it. Where
// the file system makes no unnamed files, a short hidden named temporary is
// used instead, and each such write first removes the temporaries that
// runs since gone left in that folder.
//
// A symbolic link is written through: the new file replaces the file the
// link names; the link stays. Each link on the way is followed only where
// the caller may trust it (name_trust.h: the caller's, root's or its folder
// owner's, or any in a folder only its owner may write); another user's
// link where others may write refuses the file before any work (EACCES, a
// line naming the link and its owner). A path naming something other than
// a regular file (a device, a FIFO, a terminal) is written in place where
// the caller may trust it by the same rule (else EACCES), opened without
// waiting: a FIFO no one reads is refused (ENXIO). The regular file open
// on standard output or standard error (a redirect, `>>`, /dev/stdout,
// /dev/fd/N) is written in place too: through that descriptor, at its offset, so the
// shell's own lines around it stay; a write there that fails (or a file
// left unfinished) puts the file back as it held before: the bytes it went
// over, the offset, and its length, cut back only past the last byte this
// writer did not write (what another writer added meanwhile stays). The
// earlier bytes are held in memory up to 4 MiB, the rest in an unnamed file
// in the temp folder.
// A file another writer replaces meanwhile is replaced whole, never written
// into. A file the caller may not write is refused, and so is one in a
// sticky folder that the caller may not replace there; the new file keeps
// the earlier one's owner and group (where the caller may set them) and
// permission bits.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

class WholeFileSet;

class WholeFile {
 public:
  // Opens the temporary (mode "wb" or "w"); file() is null, with errno set
  // and a line naming the path and the reason logged, when it cannot be
  // made.
  explicit WholeFile(const char* path, const char* mode = "wb");
  // The same, for a caller that says the reason itself: instead of a
  // logged line, *why gets it (as Finish's failure does).
  WholeFile(const char* path, const char* mode, std::string* why);
  // An unfinished file: its temporary is dropped, the earlier file stays.
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  FILE* file() const { return file_; }
  // Flushes, syncs and closes the stream and, when ok (every write of the
  // caller succeeded) and all of that succeeded, gives the file its name
  // (or, while a WholeFileSet is open on this thread, hands it to the set).
  // True when the whole file is under its name (or held by the set); else
  // the temporary is dropped, the earlier file stays, a line is logged and
  // errno tells why.
  bool Finish(bool ok);

  struct InPlace;  // the state of a file written in place (whole_file.cpp)

 private:
  std::string path_;    // as given, for messages and in-place writes
  std::string target_;  // the last name of the file replaced (links followed)
  std::string temp_;    // a named temporary's name (no unnamed file here)
  bool unnamed_ = false;  // the stream is an unnamed temporary
  mode_t setIdMode_ = 0;  // the earlier file's mode, where it keeps a set-id bit
  // The folder of the file, held open: names are taken from it, so a path
  // as long as the system takes works although a temporary's name may be
  // longer than the file's.
  int folder_ = -1;
  // Written through standard output's own file: its descriptor, the
  // earlier bytes the writing goes over and the ranges it wrote, for a
  // failure to put back.
  std::unique_ptr<InPlace> inPlace_;
  FILE* file_ = nullptr;
  std::string why_;  // why the file was refused, where errno alone does not say
  std::string shown_;   // the path as walked, for lines
  std::string* tell_ = nullptr;  // the caller's, where it tells the reason itself
  void Open(const char* mode);  // file_ null, errno set, when it cannot
  static int StandardStreamOf(const struct stat& st);
  bool MayReplace(const struct stat& found);
  void OpenRemoved(const char* mode);
  void OpenTemporary(const char* mode, const struct stat* earlier);
  void OpenInPlace(const char* mode);
  void InPlaceThrough(int fd, const char* mode);
  void Release();
};

// Files that take their names together. While one is open on a thread,
// every WholeFile of that thread that finishes whole keeps its temporary;
// Commit names them all once every one is whole. A failed file (one that
// could not be made, failed to finish or was left unfinished), or the set
// ending without Commit, drops every temporary: the earlier files all stay.
// Files written in place (devices, pipes, standard output) cannot wait and
// are written as they come; their failure fails the set. A set opened while
// another is open on the thread joins it: the outer one names the files.
class WholeFileSet {
 public:
  WholeFileSet();
  // Drops what was not committed; errno is then the first failure's.
  ~WholeFileSet();
  WholeFileSet(const WholeFileSet&) = delete;
  WholeFileSet& operator=(const WholeFileSet&) = delete;

  // Names every file held when no file failed. False, with errno the first
  // failure's (and every earlier file kept), when one failed.
  bool Commit();
  // errno of the first failure, 0 while none failed.
  int error() const;

  struct State;

 private:
  State* state_;
  bool owner_;
  void Failed(const std::string& path);  // logs the path and errno, keeps the first
};

// Writes size bytes of data to path as a whole file. True when they landed;
// else false with errno set (and the earlier file unchanged).
bool WholeFile_Write(const char* path, const void* data, size_t size);

// Where the folder has the sticky bit and the caller may not replace its
// regular file `name` there (neither its owner, nor the folder's, nor
// holding CAP_FOWNER): "the folder is sticky and the file is user N's"
// (or root's), for a line on the refusal (EPERM). Else empty; errno kept.
std::string WholeFile_StickyWhy(int folder, const std::string& name);

// Test support: true makes every write take the named temporary, as on a
// file system without unnamed files.
void WholeFile_ForceNamedTemporaries(bool force);
