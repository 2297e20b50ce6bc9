// The library's placing code, built into avmhost's own namespace (see
// host_placing.h). Its log lines go to standard error.
#include "host_placing.h"

// Every system header the placing sources include comes first, outside the
// namespace: a first inclusion inside it would declare the system's names
// there.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace host_placing {

// Declared (with its format check) before it is defined, as Clang wants.
#include "frame/log.h"

void AvmLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("avmhost: ", stderr);
  vfprintf(stderr, format, args);
  va_end(args);
}

#include "frame/name_trust.cpp"
#include "frame/placing_internal.h"
#include "frame/placing_record.cpp"
#include "frame/placing_places.cpp"
#include "frame/placing_steps.cpp"
#include "frame/placing_settle.cpp"
#include "frame/placing_links.cpp"
#include "frame/placing_files.cpp"
#include "frame/earlier_bytes.cpp"
#include "frame/whole_file.cpp"
#include "frame/read_open.cpp"

}  // namespace host_placing
