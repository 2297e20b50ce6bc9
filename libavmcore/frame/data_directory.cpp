/*
 * Holds the data folder in a fixed buffer, replaces it on request and joins file names onto it. A
 * new folder is in force before the half-placed set in it is settled.
 */
#include "frame/data_directory.h"
#include "frame/log.h"
#include "frame/placing_record.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
char gDataDirectory[kDataDirectorySize] = "/home/krv/1_morvelin";
}

const char* DataDirectory() { return gDataDirectory; }

bool SetDataDirectory(const char* path) {
  if (path == nullptr) {
    AvmLog("SetDataDirectory: null path refused\n");
    return false;
  }
  // Reaching kDataDirectorySize means no room is left for the terminating NUL, which the copy
  // below includes.
  size_t len = strnlen(path, kDataDirectorySize);
  if (len >= kDataDirectorySize) {
    AvmLog("SetDataDirectory: path longer than %zu characters refused\n", kDataDirectorySize - 1);
    return false;
  }
  memcpy(gDataDirectory, path, len + 1);
  // A set a run left half placed in the new folder is finished before any
  // of its files is read.
  const std::string probe = std::string(gDataDirectory) + "/" + kPlacingRecordName;
  Placing_SettleFolderOf(probe.c_str());
  return true;
}

bool DataFilePath(char* out, size_t size, const char* name) {
  if (out == nullptr || size == 0) return false;
  int n = snprintf(out, size, "%s/%s", gDataDirectory, name);
  // snprintf returns the full length it wanted, so n >= size means the path was cut.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}
