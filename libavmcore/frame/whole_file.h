#pragma once
// Files that appear under their name only whole. The bytes go to a
// temporary file beside the file named and are renamed over it once written,
// flushed and synced, so a write that fails part way (a full disk, a file
// size limit) leaves the earlier file as it was and no part of the new one.
//
// A symbolic link is written through: the temporary lies beside the file the
// link names and replaces that file; the link stays. A path naming something
// other than a regular file (a device, a pipe, a terminal) is written in
// place. The temporary's name is short, so any name the file system takes
// for the file itself works.
#include <cstdio>
#include <string>

class WholeFile {
 public:
  // Opens the temporary (mode "wb" or "w"); file() is null, with errno set
  // and a line naming the path and the reason logged, when it cannot be
  // made.
  explicit WholeFile(const char* path, const char* mode = "wb");
  // An unfinished file: its temporary is removed, the earlier file stays.
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  FILE* file() const { return file_; }
  // Flushes, syncs and closes the stream and, when ok (every write of the
  // caller succeeded) and all of that succeeded, renames the temporary over
  // the file. True when the whole file is under its name; else the
  // temporary is removed, the earlier file stays, a line is logged and errno
  // tells why.
  bool Finish(bool ok);

 private:
  std::string path_;    // as given, for messages and in-place writes
  std::string target_;  // the last name of the file replaced (links followed)
  std::string temp_;    // the temporary's name; empty when written in place
  // The folder of both, held open: names are taken from it, so a path as
  // long as the system takes works although the temporary's name is longer
  // than the file's.
  int folder_ = -1;
  FILE* file_ = nullptr;
  void Open(const char* mode);  // file_ null, errno set, when it cannot
  void Release();
};

// Writes size bytes of data to path as a whole file. True when they landed;
// else false with errno set (and the earlier file unchanged).
bool WholeFile_Write(const char* path, const void* data, size_t size);

// The file a write to path replaces: the path with its symbolic links
// followed (each relative target from its link's folder). A writer that
// renames its own temporary over an output renames it over this, beside it,
// so that a link given as the output stays a link to the new file.
std::string WholeFile_Target(const std::string& path);

// A short hidden name (tag, the process and a count) in target's folder,
// for a writer that renames its own temporary over target: any name the
// file system takes for target itself leaves room for it.
std::string WholeFile_TempBeside(const std::string& target, const char* tag);

// Renames from over to, two names in to's folder, each taken from that
// folder held open: a path as long as the system takes works although the
// temporary's name is longer than the file's. False with errno set.
bool WholeFile_RenameBeside(const std::string& from, const std::string& to);
// Removes path the same way; false with errno set.
bool WholeFile_RemoveBeside(const std::string& path);
