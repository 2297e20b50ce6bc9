#include "host_reads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_placing.h"

namespace {

constexpr uint32_t kLensTableMagic = 0x06060101u;
constexpr uint64_t kLensTableHeader = 28;
// A lens table as the library writes it holds exactly what its header
// counts; a few bytes more are taken (an editor's newline, a padded copy).
constexpr uint64_t kLensTableSlack = 4096;

std::string Cannot(const std::string& path, const std::string& why) { return "cannot read " + path + ": " + why; }

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// One field as the library reads it: optional white space, optional sign,
// digits.
bool ParseInt(const char*& p, const char* end) {
  while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (p >= end || !isdigit(static_cast<unsigned char>(*p))) return false;
  while (p < end && isdigit(static_cast<unsigned char>(*p))) ++p;
  return true;
}

// The number of leading fields of the configuration's 24 that parse.
int BaseFields(const char* text, size_t len) {
  const char* p = text;
  const char* end = text + len;
  constexpr int kFields = 24;
  for (int i = 0; i < kFields; ++i) {
    if (i > 0) {
      if (p >= end || *p != (i == 20 ? ';' : ',')) return i;
      ++p;
    }
    if (!ParseInt(p, end)) return i;
  }
  return kFields;
}

}  // namespace

HostRead HostRead_Open(const std::string& path, int* fd, std::string* line) {
  std::string why;
  *fd = host_placing::ReadOpen_Fd(path.c_str(), &why);
  if (*fd >= 0) return HostRead::kOpened;
  // Only a missing name (or folder on the way) is missing; a refusal says
  // its own line, any other failure the system's reason.
  if (why.empty() && errno == ENOENT) return HostRead::kMissing;
  *line = why.empty() ? Cannot(path, strerror(errno)) : why;
  return HostRead::kFailed;
}

uint64_t HostRead_Bound(const std::string& name, const uint8_t* head, size_t headSize) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  if (ext == ".txt") return kHostTextFileMax;
  if (headSize >= kLensTableHeader && U32(head) == kLensTableMagic) {
    const uint64_t need = kLensTableHeader + 4ull * U32(head + 20) + 4ull * U32(head + 24);
    return std::min(need + kLensTableSlack, kHostLensTableMax);
  }
  return kHostDataFileMax;
}

namespace {

// The open file fd (closed here) read whole into *bytes (judged only when
// bytes is null) when it holds at most limit bytes; beyond says what a
// larger one is more than ("a one-line text file holds").
HostRead ReadBounded(int fd, const std::string& path, uint64_t limit, const std::string& beyond,
                     std::vector<uint8_t>* bytes, std::string* line) {
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    *line = Cannot(path, std::to_string(st.st_size) + " bytes, more than " + beyond + " (at most " +
                             std::to_string(limit) + ")");
    return HostRead::kFailed;
  }
  // Read to its end, never past the bound: a file that grows meanwhile is
  // refused as well.
  if (bytes == nullptr) {
    close(fd);
    if (ok) return HostRead::kOpened;
    *line = Cannot(path, strerror(errno));
    return HostRead::kFailed;
  }
  bytes->clear();
  uint8_t buf[65536];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (bytes->size() + static_cast<size_t>(n) > limit) {
      close(fd);
      *line = Cannot(path, "more than " + std::to_string(limit) + " bytes, more than " + beyond);
      return HostRead::kFailed;
    }
    bytes->insert(bytes->end(), buf, buf + n);
  }
  const int err = errno;
  close(fd);
  if (ok) return HostRead::kOpened;
  *line = Cannot(path, strerror(err));
  return HostRead::kFailed;
}

}  // namespace

HostRead HostRead_Whole(const std::string& path, uint64_t limit, const char* what, std::vector<uint8_t>* bytes,
                        std::string* line) {
  int fd = -1;
  const HostRead opened = HostRead_Open(path, &fd, line);
  if (opened != HostRead::kOpened) return opened;
  return ReadBounded(fd, path, limit, std::string(what) + " holds", bytes, line);
}

HostRead HostRead_DataFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* line) {
  int fd = -1;
  const HostRead opened = HostRead_Open(path, &fd, line);
  if (opened != HostRead::kOpened) return opened;
  uint8_t head[kLensTableHeader] = {};
  ssize_t n;
  while ((n = pread(fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    const int err = errno;
    close(fd);
    *line = Cannot(path, strerror(err));
    return HostRead::kFailed;
  }
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const uint64_t bound = HostRead_Bound(name, head, static_cast<size_t>(n));
  // A lens table's bound: what its header's entries take and a margin, or,
  // where they would take more, what any lens table holds.
  const uint64_t take = kLensTableHeader + 4ull * U32(head + 20) + 4ull * U32(head + 24);
  const std::string beyond = bound == kHostTextFileMax  ? "a one-line text file holds"
                             : bound == kHostDataFileMax ? "a data file holds"
                             : bound == take + kLensTableSlack
                                 ? "the " + std::to_string(take) + " bytes its header's entries take"
                                 : "a lens table holds";
  return ReadBounded(fd, path, bound, beyond, bytes, line);
}

bool HostData_CheckBaseFile(const std::string& dir) {
  if (dir.empty()) return true;  // no data folder named: the embedded sample's
  const std::string path = dir + "/globalimage_base.txt";
  std::vector<uint8_t> bytes;
  std::string line;
  const HostRead got = HostRead_Whole(path, kHostTextFileMax, "a globalimage_base.txt", &bytes, &line);
  if (got == HostRead::kMissing) return true;  // the library says so, and keeps its defaults
  if (got == HostRead::kOpened) {
    // The library reads the first 127 bytes.
    constexpr size_t kLibraryReads = 127;
    const size_t n = std::min(bytes.size(), kLibraryReads);
    const int fields = BaseFields(reinterpret_cast<const char*>(bytes.data()), n);
    if (bytes.empty())
      line = "cannot use " + path + ": the file is empty";
    else if (fields < 24)
      line = "cannot use " + path + ": its field " + std::to_string(fields + 1) +
             " does not parse (24 integers are needed, comma-separated, the last four after a ';')";
    else
      return true;
  }
  fprintf(stderr, "avmhost: %s\n", line.c_str());
  return false;
}
