#pragma once
// The stand-in's files: where its outputs may go, and the quad frame size a
// camera parameter file describes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The folder a path lies in ("." for a bare name; trailing slashes
// ignored).
std::string HostPath_Folder(const std::string& path);
// The path with its symbolic links followed, each relative target taken
// from the link's folder; where the chain cannot be followed further it
// stops. For telling whether two names are one file only: a writer follows
// links through the library's walk (NameTrust_Walk).
std::string HostPath_FollowLinks(const std::string& path);
// The folder dir names, opened (O_PATH, the caller's to close) at the end
// of the library's walk: every link on the way followed only where its
// owner is trusted (NameTrust_Walk), the folder itself never through a
// link put there since. False with *why: the link and its owner, or the
// reason.
bool HostPath_OpenFolder(const std::string& dir, int* folder, std::string* why);

// An output folder: one that exists, or one whose parent folder exists (it
// is made later); the folder that is to hold the new entries is tried by
// making a file in it and removing it at once. False, with the reason in
// *why, for anything else (a file in its place, a missing parent, a
// read-only place, a file system like /proc).
bool HostOutput_FolderUsable(const std::string& dir, std::string* why);
// An output file: its links followed only where trusted (each hop, see
// HostOutput_CheckNames), a device or pipe it may write, a FIFO a reader has open
// (held open for the write; "no reader" when none), the file standard
// output or standard error is open on, or a name the file system takes
// whose folder (the folder of the file a link names, for a link) takes new
// files (tried as above) and whose file, where there is one, the caller may
// write; not a folder.
bool HostOutput_FileUsable(const std::string& path, std::string* why);
// Makes the output folder unless it exists; false with the reason.
bool HostOutput_MakeFolder(const std::string& dir, std::string* why);

// Prints "avmhost: cannot write PATH: WHY" and returns false when the
// output folder (or file) cannot take the command's output.
bool HostOutput_CheckFolder(const std::string& dir);
bool HostOutput_CheckFile(const std::string& path);
// The same for a data folder the command writes its files into: one that
// exists must take new files (a missing one is refused by the reading of
// its files, with that reason).
bool HostOutput_CheckDataFolder(const std::string& dir);

// The data files the bird's-eye build writes into the data folder.
const std::vector<std::string>& HostData_BirdseyeFiles();

// The library's data directory takes at most 127 characters; for a longer
// name it keeps the one it had (at first the unit's own data folder), where
// a command would then read and write. Prints "avmhost: the data folder DIR
// is N characters long; the library takes at most 127" and returns false
// for a longer name.
constexpr size_t kHostDataFolderMax = 127;
bool HostData_CheckFolderName(const std::string& dir);

// Writes bytes to path with the library's writer (WholeFile, built from the
// same source): the file appears under its name only whole, made in the
// folder the library's walk reached (every link on the path followed only
// where trusted); a file already there keeps its owner, group and
// permissions where the caller may set them; a device or FIFO is opened
// only as the very file judged, never waiting (a FIFO this run's check
// found a reader for is written through the descriptor it held); the file
// open on standard output or standard error (or the descriptor it was set
// aside to) is written through that descriptor at its offset, and a failed
// write there is taken back. False, with the reason, when the file was not
// written; an earlier file then stays as it was and no temporary is left.
bool HostFile_WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why);

// Makes HostFile_WriteWhole and the folder checks use named temporaries, as
// where the file system makes no unnamed files (for tests).
void HostFile_UseNamedTemporaries(bool on);

// 1 or 2 when path names the file (or pipe) that standard output or
// standard error goes to (1 when both); 0 else, and for a device.
int HostFile_StdStream(const std::string& path);

// Moves standard output (fd 1) or standard error (fd 2) aside while it
// lives: the stream's lines go to the other one, so that a picture written
// to path() holds nothing else. Does nothing for any other fd. path() names
// the file the stream went to ("/dev/stdout" or "/dev/stderr" when nothing
// was moved).
class HostStreamAside {
 public:
  explicit HostStreamAside(int fd);
  ~HostStreamAside();
  std::string path() const;
  // The descriptor the stream's file is open on now (the one it was moved
  // to, or fd itself when nothing was moved): its offset is the stream's.
  int fd() const { return saved_ >= 0 ? saved_ : fd_; }
  HostStreamAside(const HostStreamAside&) = delete;
  HostStreamAside& operator=(const HostStreamAside&) = delete;

 private:
  int fd_ = 1;
  int saved_ = -1;
};

// A file the run reads or writes, and what it is to the run ("the quad
// frame", "a data file").
struct HostRunFile {
  std::string path;
  std::string role;
};
// True when no output is one of the run's files: the same file (device and
// inode), or, for a name not yet there, the same name in the same folder.
// Else prints "avmhost: cannot write OUT: it is ROLE PATH of this run" and
// returns false.
bool HostOutput_CheckApart(const std::vector<std::string>& outputs, const std::vector<HostRunFile>& files);
// True when every file already in dir under one of names may be written by
// the caller; else prints "avmhost: cannot write DIR/NAME: WHY" for the
// first that may not and returns false.
bool HostOutput_CheckReplaced(const std::string& dir, const std::vector<std::string>& names);

// True when every name dir/NAME of names may take an output: its links,
// each hop, and a name that is no regular file (a FIFO, a device, a
// socket) are the caller's, root's or the folder owner's, or lie in a
// folder no other user may write (host_placing::NameTrust_*); a FIFO has a
// reader (held open for the write, "no reader" when none); a device may
// be written. Else prints "avmhost: cannot write DIR/NAME: WHY" for the
// first that may not and returns false. Nothing is opened that waits.
bool HostOutput_CheckNames(const std::string& dir, const std::vector<std::string>& names);

// The quad frame size (twice a camera picture's) that the camera parameter
// file "lut_config.krv" at path describes: its tail words, or the format's
// 1440 x 1152 for a file that ends before them. False, with the reason, for a
// file that cannot be read or is no camera parameter file.
bool CameraFile_QuadSize(const std::string& path, int32_t* width, int32_t* height, std::string* why);

// True when the camera file was built for the six-camera view's camera
// group (1: front part, 2: rear part); else prints why and returns false.
bool CameraFile_CheckGroup(const std::string& cameraFile, int32_t group);
// True when the frame of width x height is the quad frame the camera file
// describes; else prints why (the frame and the file named) and returns
// false.
bool CameraFile_CheckFrame(const std::string& cameraFile, const std::string& frame, int32_t width, int32_t height);

// Test support: where AVMHOST_STOP_BEFORE_SPECIAL_OPEN names "IN,OUT" (two
// descriptors), the run, at each open of a special file at an output's
// name, between its judging and its open, writes a byte to OUT and waits
// until IN has one or is closed: the test changes the name in between.
// Where AVMHOST_STOP_AFTER_WALK names "IN,OUT" likewise, the run stops so
// after each walk of an output file's or output folder's path, before it
// looks at the name reached: the test changes a part of the path or puts a
// name there in between. Where AVMHOST_STOP_AFTER_FIFO_CHECK names them, it
// stops so once an output FIFO's check has found its reader and holds its
// descriptor, before any work: the test lets the reader go in between.
// Where AVMHOST_STOP_AT_LAST_LOOK names "IN,OUT" likewise, the run stops so
// before each last look at a name it reads or writes (after the walk and
// the links put there since), only at the name AVMHOST_STOP_AT_LAST_LOOK_OF
// gives where set, past as many looks as AVMHOST_STOP_AT_LAST_LOOK_SKIP says
// (an output's first look is the check before the work, its next the
// writer's).
void HostFile_StopsForTests();
