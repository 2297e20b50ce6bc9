#pragma once
// The one opening of a file a reader takes in from outside (a data folder's
// files, camera files, frames, lens tables, profiles). The path is walked as
// a writer walks it (NameTrust_Walk: another user's link where others may
// write is never followed, at any part of the path); the last name is then
// held without being opened (a FIFO with no writer would hold an open for
// good, a device or socket reads as something else than a stored file), and
// only a regular file of a file system that stores data is read: a file of
// the kernel's own file systems (/proc, /sys, debugfs...) is no data file,
// and reading one may block or consume what it holds (/proc/kmsg).
#include <cstdio>
#include <string>

// A descriptor (close-on-exec) for blocking reads of the regular file at
// path; -1 with errno otherwise, in three kinds the callers tell apart:
// - missing: errno ENOENT and *why empty; the last name or a folder part of
//   the path is not there (a null or empty path too). Only this is missing.
// - refused: *why a whole line naming the path, errno EACCES for a link not
//   followed ("PATH is a link of user N in a folder other users may write:
//   ..."), EISDIR for a folder, EINVAL otherwise ("PATH is a FIFO, not a
//   regular file", "PATH is a file of the kernel's proc file system, not a
//   data file", "PATH changed while it was opened").
// - another failure (permission, I/O, too many links, a folder part that is
//   no folder...): errno as the system set it and *why empty; the caller
//   says strerror(errno).
// A regular file's open may wait for a lease held on it to be broken (the
// system bounds that wait); nothing else waits. why may be null.
int ReadOpen_Fd(const char* path, std::string* why);

// The same as a stream for reading in mode ("r", "rb", "rt"); nullptr with
// errno and *why as ReadOpen_Fd sets them.
FILE* ReadOpen_File(const char* path, const char* mode, std::string* why);

// ReadOpen_File for a reader with no line of its own for a failure: every
// failure but a missing name is logged (AvmLog), a refusal with its line,
// another failure as "PATH: strerror"; errno is kept for the caller.
FILE* ReadOpen_FileLogged(const char* path, const char* mode);
