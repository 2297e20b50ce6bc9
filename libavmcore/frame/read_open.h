#pragma once
// The one opening of a file a reader takes in from outside (a data folder's
// files, camera files, frames, lens tables, profiles). A FIFO with no writer
// would hold an open (or a read) for good, a device or socket reads as
// something else than a stored file: the name is opened without waiting and
// only a regular file, as the descriptor opened shows it, is read.
#include <cstdio>
#include <string>

// A descriptor (close-on-exec) for blocking reads of the regular file at
// path, links followed. -1 with errno when it cannot be: a failed open
// leaves *why empty and errno as the open set it (each reader keeps its own
// line for a missing file); a name that is no regular file sets errno to
// EISDIR (a folder) or EINVAL (a FIFO, a socket, a device) and *why to
// "PATH is a FIFO, not a regular file" (the kind said by NameTrust_Kind),
// and so does a name whose open failed that is no regular file (a socket).
// A null or empty path: ENOENT. why may be null.
int ReadOpen_Fd(const char* path, std::string* why);

// The same as a stream for reading in mode ("r", "rb", "rt"); nullptr with
// errno and *why as ReadOpen_Fd sets them.
FILE* ReadOpen_File(const char* path, const char* mode, std::string* why);

// ReadOpen_File for a reader with no line of its own for such a name: a
// name refused for its kind is logged (AvmLog) with *why's line.
FILE* ReadOpen_FileLogged(const char* path, const char* mode);
