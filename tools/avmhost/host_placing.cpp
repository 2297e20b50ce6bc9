// The library's placing code, built into avmhost's own namespace (see
// host_placing.h). Its log lines go to standard error.
#include "host_placing.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace host_placing {

void AvmLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("avmhost: ", stderr);
  vfprintf(stderr, format, args);
  va_end(args);
}

#include "frame/name_trust.cpp"
#include "frame/placing_record.cpp"

}  // namespace host_placing
