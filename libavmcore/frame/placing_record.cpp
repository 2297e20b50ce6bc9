// The record's text: written whole and synced, and read back only where
// it is the caller's and names nothing but what a placing makes.
#include "frame/placing_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/log.h"
#include "frame/name_trust.h"
#include "frame/placing_internal.h"

namespace placing {
namespace {

constexpr char kRecordHead[] = "avm-set 3";
// The earlier form, without the second name's own file: still followed.
constexpr char kRecordHeadV2[] = "avm-set 2";
constexpr size_t kRecordMax = 1 << 20;
// The shortest record a placing writes: one of no entries.
constexpr char kRecordShortest[] = "avm-set 3 back\nend\n";

// Digits from p on: past them, or null without any.
const char* AfterDigits(const char* p) {
  if (*p < '0' || *p > '9') return nullptr;
  while (*p >= '0' && *p <= '9') ++p;
  return p;
}

// prefix D "-" D suffix, exactly.
bool NumberedName(const std::string& name, const char* prefix, const char* suffix) {
  const size_t n = strlen(prefix);
  if (name.compare(0, n, prefix) != 0) return false;
  const char* p = AfterDigits(name.c_str() + n);
  if (p == nullptr || *p++ != '-' || (p = AfterDigits(p)) == nullptr) return false;
  return strcmp(p, suffix) == 0;
}

// The library's temporaries and hidden names, and the temporaries beside a
// link's file: ".avm" D "-" D ".tmp".
bool TemporaryName(const std::string& name) { return NumberedName(name, ".avm", ".tmp"); }
// avmhost's set folders: ".avmhost-" D "-" D "-set".
bool SetFolderName(const std::string& name) { return NumberedName(name, ".avmhost-", "-set"); }

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == name.npos;
}

// A name a set places: a plain name of the folder, none of a placing's own.
bool TargetName(const std::string& name) { return PlainName(name) && name.compare(0, 4, ".avm") != 0; }

// "DIR/NAME" of a set folder: its parts, when path is one.
bool InSetFolder(int folder, const std::string& path, std::string* name, uid_t as) {
  const size_t slash = path.find('/');
  if (slash == std::string::npos) return false;
  *name = path.substr(slash + 1);
  return SetFolderName(path.substr(0, slash)) && PlainName(*name) &&
         TrustedSetFolder(folder, path.substr(0, slash), as);
}

// A new file's hidden name: the library's temporary, or a file of
// avmhost's set folder.
bool FromPath(int folder, const std::string& path, uid_t as) {
  std::string name;
  if (TemporaryName(path)) return true;
  return InSetFolder(folder, path, &name, as) && name[0] != '.';
}

// An earlier file's second name: the library's, or ".kept-NAME" in
// avmhost's set folder.
bool KeptPath(int folder, const std::string& path, uid_t as) {
  std::string name;
  if (KeptName(path)) return true;
  return InSetFolder(folder, path, &name, as) && name.compare(0, 6, ".kept-") == 0 && name.size() > 6;
}

// "INO:SIZE", or "-" for none.
std::string IdText(const PlacingFileId& id) {
  return id.known() ? std::to_string(id.ino) + ":" + std::to_string(id.size) : std::string("-");
}

bool ParseId(const std::string& text, PlacingFileId* id) {
  *id = PlacingFileId();
  if (text == "-") return true;
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || colon > 20 || text.size() - colon > 20)
    return false;
  unsigned long long ino = 0, size = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == colon) continue;
    if (text[i] < '0' || text[i] > '9') return false;
    unsigned long long& v = i < colon ? ino : size;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (size > static_cast<unsigned long long>(INT64_MAX)) return false;
  id->ino = static_cast<ino_t>(ino);
  id->size = static_cast<off_t>(size);
  return true;
}

// Checks an entry against the names a placing makes (set folders judged as
// the user `as` judges them); false when it names anything else.
bool EntrySound(int folder, const PlacingEntry& e, uid_t as) {
  if (!TargetName(e.to) || !e.made.known()) return false;
  switch (e.kind) {
    case 'N':
      return FromPath(folder, e.from, as) && e.kept.empty() && e.through.empty() && !e.earlier.known() &&
             !e.keptFile.known();
    case 'R':
      return FromPath(folder, e.from, as) && KeptPath(folder, e.kept, as) && e.through.empty() && e.earlier.known();
    case 'L':
      return e.from.empty() && KeptPath(folder, e.kept, as) && TemporaryName(e.through) && e.earlier.known();
    case 'M':
      return e.from.empty() && e.kept.empty() && TemporaryName(e.through) && !e.earlier.known() &&
             !e.keptFile.known();
    default:
      return false;
  }
}

// The whole of a record's text (at most kRecordMax bytes); false when it
// cannot be read or is longer.
bool ReadWhole(int fd, std::string* text) {
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text->size() <= kRecordMax) text->append(buf, static_cast<size_t>(n));
  return n >= 0 && text->size() <= kRecordMax;
}

// 1: text is a placing's record, naming only what a placing makes (set
// folders judged as the user `as`); -1 with why.
int ParseRecord(int folder, const std::string& text, PlacingRecord* record, std::string* why, uid_t as) {
  *why = "not a placing's record";
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return -1;  // every line ends
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 2 || lines.back() != "end") return -1;
  size_t fields = 8;
  if (lines[0] == std::string(kRecordHead) + " forward" || lines[0] == std::string(kRecordHeadV2) + " forward")
    record->back = false;
  else if (lines[0] == std::string(kRecordHead) + " back" || lines[0] == std::string(kRecordHeadV2) + " back")
    record->back = true;
  else
    return -1;
  if (lines[0].compare(0, sizeof kRecordHeadV2 - 1, kRecordHeadV2) == 0) fields = 7;
  *why = "it names what no placing makes";
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::vector<std::string> f;
    size_t p = 0;
    for (;;) {
      const size_t tab = lines[i].find('\t', p);
      f.push_back(lines[i].substr(p, tab == std::string::npos ? std::string::npos : tab - p));
      if (tab == std::string::npos) break;
      p = tab + 1;
    }
    if (f.size() != fields || f[0].size() != 1) return -1;
    PlacingEntry e;
    e.kind = f[0][0];
    e.from = f[1] == "-" ? std::string() : f[1];
    e.to = f[2];
    e.kept = f[3] == "-" ? std::string() : f[3];
    e.through = f[4] == "-" ? std::string() : f[4];
    if (!ParseId(f[5], &e.made) || !ParseId(f[6], &e.earlier) || (fields == 8 && !ParseId(f[7], &e.keptFile)) ||
        !EntrySound(folder, e, as))
      return -1;
    record->entries.push_back(e);
  }
  return 1;
}

// What another user's own record (st, writable by no one else) shows its
// owner's run would refuse, as that run judges it: empty where nothing
// does. The caller may not read it in general; what its status tells (an
// owner who may not read it, a size no record has) is said still, and its
// text and set folders where the caller may read it (root).
std::string OwnersRunRefuses(int folder, const struct stat& st) {
  if (st.st_uid != 0 && (st.st_mode & S_IRUSR) == 0) return "its owner may not read it";
  if (st.st_size < static_cast<off_t>(sizeof kRecordShortest - 1) || st.st_size > static_cast<off_t>(kRecordMax))
    return "not a placing's record (" + std::to_string(st.st_size) + " bytes)";
  const int fd = openat(folder, kPlacingRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat now;
  std::string text, why;
  const bool same = fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
  const bool whole = same && ReadWhole(fd, &text);
  close(fd);
  if (!same) return std::string();
  if (!whole) return "not a placing's record";
  PlacingRecord record;
  if (ParseRecord(folder, text, &record, &why, st.st_uid) < 0) return why;
  Places places(folder);
  if (!places.Open(record, &why, st.st_uid)) return why;
  return std::string();
}

}  // namespace

// The library's second names: ".avm-kept-" D "-" D.
bool KeptName(const std::string& name) { return NumberedName(name, kPlacingKeptPrefix, ""); }

// A name a run of the library or of avmhost makes for the time it runs:
// "." tag id "-" count ".tmp" (temporaries and hidden names),
// ".avmhost-probe-" id, and avmhost's set folders ".avmhost-" id "-" count
// "-set". Each is live while its maker holds its lock.
bool RunsOwnName(const char* name) {
  if (name[0] != '.') return false;
  const char* p = name + 1;
  if (strncmp(p, "avmhost-probe-", 14) == 0) {
    p = AfterDigits(p + 14);
    return p != nullptr && *p == '\0';
  }
  bool tagged = false;
  for (const char* tag : {"avmhost-", "avm", "six", "modcp"}) {
    const size_t n = strlen(tag);
    if (strncmp(p, tag, n) == 0) {
      p += n;
      tagged = true;
      break;
    }
  }
  if (!tagged || (p = AfterDigits(p)) == nullptr) return false;
  const bool host = strncmp(name, ".avmhost-", 9) == 0;
  if (host && strcmp(p, "-set") == 0) return true;  // a set folder of an earlier avmhost
  if (*p++ != '-' || (p = AfterDigits(p)) == nullptr) return false;
  return strcmp(p, ".tmp") == 0 || (host && strcmp(p, "-set") == 0);
}

void LeaveForAPerson(int folder) {
  const int err = errno;
  const int fd = openat(folder, kPlacingRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
    (void)fchmod(fd, kRecordForAPerson);
  if (fd >= 0) close(fd);
  errno = err;
}

// 0: no record; 1: read; -1: not one to follow, with why (and *owner,
// where it is another user's own record, which that user's runs follow;
// *forAPerson, where that user's run left it for a person).
int ReadRecord(int folder, PlacingRecord* record, std::string* why, std::string* owner, bool* forAPerson) {
  // Its own status first: another user's record the caller may not open is
  // still told by its owner.
  struct stat st;
  if (fstatat(folder, kPlacingRecordName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    *why = strerror(errno);
    return -1;
  }
  auto foreign = [&] {
    char text[512];
    const bool own = S_ISREG(st.st_mode) && st.st_uid != geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    const std::string whose = st.st_uid == 0 ? std::string("root") : "user " + std::to_string(st.st_uid);
    const unsigned mode = static_cast<unsigned>(st.st_mode & 0777);
    // Its owner's next run is waited for only where that run would follow
    // it: one that run refuses too is no run's to finish.
    const std::string refused =
        own && owner != nullptr && mode != kRecordForAPerson ? OwnersRunRefuses(folder, st) : std::string();
    if (own && owner != nullptr && !refused.empty()) {
      snprintf(text, sizeof text, "it is %s's (mode %03o), which its owner's runs refuse too: %s", whose.c_str(), mode,
               refused.c_str());
    } else if (own && owner != nullptr) {
      // As its owner's run wrote it: the mix it may stand over is that
      // run's to finish, never to be undone by removing it.
      *owner = whose;
      snprintf(text, sizeof text, "it is %s's (mode %03o), and only its owner's runs follow it", owner->c_str(), mode);
      if (forAPerson != nullptr) *forAPerson = mode == kRecordForAPerson;
      if (mode == kRecordForAPerson)
        snprintf(text, sizeof text, "it is %s's (mode %03o), left by its run for a person: no run can finish its "
                 "placing or take it back", owner->c_str(), mode);
    } else if (S_ISREG(st.st_mode))
      snprintf(text, sizeof text, "owned by user %u with mode %03o, it may be another user's",
               static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 0777));
    else
      snprintf(text, sizeof text, "not a regular file but %s of user %u", NameTrust_Kind(st),
               static_cast<unsigned>(st.st_uid));
    *why = text;
    return -1;
  };
  if (!S_ISREG(st.st_mode) || !Trusted(st)) return foreign();
  const int fd = openat(folder, kPlacingRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    // Root's record, which a plain caller may not read.
    if (errno == EACCES && st.st_uid != geteuid()) return foreign();
    *why = strerror(errno);
    return -1;
  }
  // What was opened, should the name have changed since the look.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Trusted(st)) {
    close(fd);
    return foreign();
  }
  std::string text;
  const bool whole = ReadWhole(fd, &text);
  close(fd);
  if (!whole) {
    *why = "not a placing's record";
    return -1;
  }
  return ParseRecord(folder, text, record, why, geteuid());
}

}  // namespace placing

bool Placing_WriteRecord(int folder, const PlacingRecord& record) {
  std::string text = std::string(placing::kRecordHead) + (record.back ? " back\n" : " forward\n");
  for (const PlacingEntry& e : record.entries) {
    for (const std::string* s : {&e.from, &e.to, &e.kept, &e.through})
      if (s->find_first_of("\t\n") != std::string::npos) {
        errno = EINVAL;
        return false;
      }
    auto field = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    text += std::string(1, e.kind) + "\t" + field(e.from) + "\t" + e.to + "\t" + field(e.kept) + "\t" +
            field(e.through) + "\t" + placing::IdText(e.made) + "\t" + placing::IdText(e.earlier) + "\t" +
            placing::IdText(e.keptFile) + "\n";
  }
  text += "end\n";
  // Made anew, never opened as found: whatever holds the name (a half
  // record of a gone run, another user's file or FIFO, which an open would
  // write into or wait on) is removed where the caller may; else the
  // placing is refused.
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 3; ++tries) {
    fd = openat(folder, placing::kRecordNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || unlinkat(folder, placing::kRecordNew, 0) != 0)) {
      const int err = errno;
      AvmLog("a set cannot be placed in %s: %s/%s cannot be made (%s)\n", placing::PathOf(folder).c_str(),
             placing::PathOf(folder).c_str(), placing::kRecordNew, strerror(err));
      errno = err;
      return false;
    }
  }
  if (fd < 0) {
    AvmLog("a set cannot be placed in %s: %s/%s is made again and again by another\n",
           placing::PathOf(folder).c_str(), placing::PathOf(folder).c_str(), placing::kRecordNew);
    errno = EEXIST;
    return false;
  }
  // Readable by its writer whatever the umask.
  if (fchmod(fd, 0600) != 0) {
    const int err = errno;
    close(fd);
    unlinkat(folder, placing::kRecordNew, 0);
    errno = err;
    return false;
  }
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (ok) placing::Trace("sync-record");
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && renameat(folder, placing::kRecordNew, folder, kPlacingRecordName) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlinkat(folder, placing::kRecordNew, 0);
    errno = err;
    return false;
  }
  Placing_SyncFolder(folder);
  placing::Step();
  return true;
}
