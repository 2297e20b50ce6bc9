#pragma once
// How avmhost play judges a recording or capture it asked the library for:
// written whole, cut short, or not written at all.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// What is under a name before a run: a later whole file must be a new one.
// A file written through standard output's (or error's) own descriptor is
// the same file after the run: the output begins at the descriptor's offset
// (the end for one opened to append) and is judged on the range it wrote
// from there.
struct PlayOutputBefore {
  bool exists = false;
  struct stat st {};
  off_t start = 0;
  int fd = -1;  // the stream's descriptor, for a file written through it
};

PlayOutputBefore PlayOutput_StatBefore(const std::string& path);
PlayOutputBefore PlayOutput_StatStream(int fd);

// Empty when the regular file at path was written by this run and holds
// its whole length (the RIFF or BMP header's count of bytes); else why not.
// A device or pipe has no length to judge: the library's own report of the
// write (errno) is what tells.
std::string PlayOutput_WrittenWhole(const std::string& path, const PlayOutputBefore& before, bool riff);
