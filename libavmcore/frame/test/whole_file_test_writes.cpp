// Whole files at the edges of their rules: a chain of links written
// through, and standard output's own file written in place where a write
// meets the bytes kept before it, the memory bound of those bytes, and its
// own bytes past the file's earlier end.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/log.h"
#include "frame/whole_file.h"
#include "whole_file_test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string>* g_told = nullptr;
void Told(const char* line) {
  if (g_told != nullptr) g_told->push_back(line);
}

// The library's lines captured for a scope.
class CapturedLines {
 public:
  CapturedLines() {
    g_told = &lines_;
    was_ = AvmLog_SetSink(Told);
  }
  ~CapturedLines() {
    AvmLog_SetSink(was_);
    g_told = nullptr;
  }
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  AvmLogSink was_ = nullptr;
};

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that differ from their neighbours and from any other run's.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251 + seed * 31);
  return s;
}

// A writer through standard output's own file: the file opened with flags
// at the offset (a >> file at its end), its descriptor's name.
struct InPlaceFile {
  InPlaceFile(const fs::path& file, int flags, off_t at) : fd(open(file.c_str(), flags | O_CLOEXEC)) {
    if (fd >= 0 && (flags & O_APPEND) == 0 && lseek(fd, at, SEEK_SET) != at) {
      close(fd);
      fd = -1;
    }
  }
  ~InPlaceFile() {
    if (fd >= 0) close(fd);
  }
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;
  std::string name() const { return "/dev/fd/" + std::to_string(fd); }
  int fd;
};

// bytes at at through the stream, pushed through to the file.
bool WriteAt(FILE* f, off_t at, const std::string& bytes) {
  return fseeko(f, at, SEEK_SET) == 0 && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
         fflush(f) == 0;
}

}  // namespace

// A link at an output's name that leads through four more, each trusted by
// the rule (another user's in a folder only its owner writes, root's in a
// sticky folder, the folder owner's in a 0777 folder, the caller's in a
// group folder, the folder owner's in a 0775 folder; absolute and relative
// hops, each relative one from its own folder): the file at the chain's end
// is replaced whole, its owner and mode kept, and all five stay the links
// they were, with nothing left beside any of them. As root and as a user.
TEST_F(WholeFileTest, AChainOfFiveTrustedLinksIsWrittenThroughAndStaysLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  const uid_t other = 4242, user = 4343;
  const gid_t group = 5000;
  for (const uid_t caller : {uid_t{0}, user}) {
    SCOPED_TRACE("caller " + std::to_string(caller));
    const fs::path top = dir_ / ("as" + std::to_string(caller));
    MakeFolders(top);
    const struct Folder {
      const char* name;
      mode_t mode;
      uid_t owner;
    } folders[] = {
        {"own", 0755, 0}, {"sticky", 01777, 0}, {"open", 0777, other}, {"group", 02775, 0}, {"team", 0775, other},
        {"files", 0755, caller},
    };
    for (const Folder& f : folders) {
      fs::create_directory(top / f.name);
      ASSERT_EQ(chown((top / f.name).c_str(), f.owner, f.name == std::string("group") ? group : f.owner), 0);
      ASSERT_EQ(chmod((top / f.name).c_str(), f.mode), 0);
    }
    const fs::path file = top / "files" / "b.krv";
    WriteFile(file, "earlier bytes");
    ASSERT_EQ(chown(file.c_str(), caller, caller), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const struct Link {
      fs::path at;
      std::string target;
      uid_t owner;
    } chain[] = {
        {top / "own" / "l1", (top / "sticky" / "l2").string(), other},
        {top / "sticky" / "l2", "../open/l3", 0},
        {top / "open" / "l3", (top / "group" / "l4").string(), other},
        {top / "group" / "l4", "../team/l5", caller},
        {top / "team" / "l5", "../files/b.krv", other},
    };
    for (const Link& l : chain) {
      fs::create_symlink(l.target, l.at);
      ASSERT_EQ(lchown(l.at.c_str(), l.owner, l.owner), 0);
    }
    const std::string fresh = "the new bytes, through five links";
    const int st = InChild([&] {
      alarm(20);
      if (caller != 0 && (setgroups(0, nullptr) != 0 || setresgid(caller, caller, caller) != 0 ||
                          setresuid(caller, caller, caller) != 0))
        _exit(3);
      _exit(WholeFile_Write(chain[0].at.c_str(), fresh.data(), fresh.size()) ? 0 : 10 + errno % 100);
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "refused: errno " << WEXITSTATUS(st) - 10;
    EXPECT_EQ(TextOf(file), fresh);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written into, not replaced";
    EXPECT_EQ(after.st_uid, caller);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    for (const Link& l : chain) {
      SCOPED_TRACE(l.at.string());
      struct stat ls;
      ASSERT_EQ(lstat(l.at.c_str(), &ls), 0);
      EXPECT_TRUE(S_ISLNK(ls.st_mode));
      EXPECT_EQ(ls.st_uid, l.owner);
      EXPECT_EQ(fs::read_symlink(l.at).string(), l.target);
      EXPECT_EQ(Entries(l.at.parent_path()), std::vector<std::string>{l.at.filename().string()});
    }
    EXPECT_EQ(Entries(top / "files"), std::vector<std::string>{"b.krv"});
  }
}

// A write through standard output's own file that starts on a byte the
// writer already kept (the last of a kept piece, its first, one past it),
// or ends on one, or spans kept pieces and the gap between them, in memory
// or past the memory bound in the temp folder, and then fails: every
// earlier byte is put back as it was and the offset where the writing
// began, never a byte this writer wrote.
TEST_F(WholeFileTest, AWriteInPlaceStartingOnAKeptByteThatFailsPutsEveryEarlierByteBack) {
  constexpr off_t kM = off_t{1} << 20;
  const std::string earlier = Pattern(static_cast<size_t>(6 * kM), 1);
  const fs::path file = dir_ / "f", temp = dir_ / "temp";
  MakeFolders(temp);
  ScopedTmpdir tmpdir(temp.string());
  struct Piece {
    off_t at, size;
  };
  const struct Case {
    const char* name;
    std::vector<Piece> writes;
  } cases[] = {
      {"on the last byte of a kept piece", {{100, 100}, {199, 100}}},
      {"on the last byte of a kept piece, one byte long", {{100, 100}, {199, 1}}},
      {"on the first byte of a kept piece", {{100, 100}, {100, 150}}},
      {"one past a kept piece", {{100, 100}, {200, 100}}},
      {"ending on the first byte of a later piece", {{300, 100}, {100, 201}}},
      {"over two kept pieces and the gap", {{100, 100}, {300, 100}, {199, 102}}},
      {"on the last byte of a piece past the memory bound", {{0, 5 * kM}, {5 * kM - 1, 100}}},
      {"on the last byte held in memory", {{0, 5 * kM}, {3 * kM - 1, 2}}},
  };
  unsigned seed = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, earlier);
    InPlaceFile out(file, O_RDWR, 50);
    ASSERT_GE(out.fd, 0);
    {
      WholeFile w(out.name().c_str());
      ASSERT_NE(w.file(), nullptr);
      for (const Piece& p : c.writes) {
        EXPECT_TRUE(WriteAt(w.file(), p.at, Pattern(static_cast<size_t>(p.size), ++seed))) << strerror(errno);
      }
      errno = ENOSPC;
      EXPECT_FALSE(w.Finish(false));
    }
    EXPECT_TRUE(BytesOf(file) == std::vector<uint8_t>(earlier.begin(), earlier.end())) << "an earlier byte lost";
    EXPECT_EQ(lseek(out.fd, 0, SEEK_CUR), 50);
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

// The earlier bytes a write in place goes over are held in memory up to
// 4 MiB: a write over exactly that many (in one write or in many) takes no
// temp folder, so with none to be had (TMPDIR missing) it lands, or fails
// and is put back whole, with no line. One byte more needs the temp folder:
// the write fails there with its reason, the folder is named in one line,
// and the file is put back whole. The pieces held in memory are bounded
// too, apart from their bytes: 4096 writes of 16 bytes (each a piece of its
// own) are held there, the 4097th needs the temp folder.
TEST_F(WholeFileTest, AWriteInPlaceOfExactlyTheMemoryBoundTakesNoTempFolder) {
  constexpr size_t kBound = size_t{4} << 20, kAt = 1000;
  const std::string earlier = Pattern(kBound + 2 * kAt, 1);
  const fs::path file = dir_ / "f", missing = dir_ / "missing";
  ScopedTmpdir tmpdir(missing.string());
  const struct Case {
    const char* name;
    size_t size, chunk;  // bytes written, in writes of chunk
    bool flushed;        // each write pushed through at once, else as the stream buffers them
    bool fits;
  } cases[] = {
      {"exactly the bound, in one write", kBound, kBound, true, true},
      {"exactly the bound, in writes of 64 KiB", kBound, 64 * 1024, true, true},
      {"exactly the bound, in writes of 1000 bytes the stream buffers", kBound, 1000, false, true},
      {"one byte more", kBound + 1, kBound + 1, true, false},
      {"one byte more, the last write of one byte", kBound + 1, kBound, true, false},
      {"4096 pieces of 16 bytes", 4096 * 16, 16, true, true},
      {"4097 pieces of 16 bytes", 4097 * 16, 16, true, false},
  };
  for (const Case& c : cases)
    for (const bool lands : {true, false}) {
      if (lands && !c.fits) continue;
      SCOPED_TRACE(std::string(c.name) + (lands ? ", landing" : ", failing"));
      WriteFile(file, earlier);
      InPlaceFile out(file, O_RDWR, kAt);
      ASSERT_GE(out.fd, 0);
      const std::string bytes = Pattern(c.size, 9);
      CapturedLines lines;
      {
        WholeFile w(out.name().c_str());
        ASSERT_NE(w.file(), nullptr);
        bool written = true;
        int err = 0;
        for (size_t done = 0; written && done < c.size;) {
          const size_t n = std::min(c.chunk, c.size - done);
          written = fwrite(bytes.data() + done, 1, n, w.file()) == n && (!c.flushed || fflush(w.file()) == 0);
          done += n;
        }
        written = written && fflush(w.file()) == 0;
        if (!written) err = errno;
        EXPECT_EQ(written, c.fits) << strerror(err);
        if (!c.fits) {
          EXPECT_EQ(err, ENOENT);
        }
        if (lands) {
          EXPECT_TRUE(w.Finish(true)) << strerror(errno);
        } else {
          errno = ENOSPC;
          EXPECT_FALSE(w.Finish(false));
        }
      }
      std::string expected = earlier;
      if (lands) expected.replace(kAt, c.size, bytes);
      EXPECT_TRUE(TextOf(file) == expected) << (lands ? "not the written bytes" : "not put back whole");
      EXPECT_EQ(lseek(out.fd, 0, SEEK_CUR), static_cast<off_t>(lands ? kAt + c.size : kAt));
      // The temp folder named once where it was needed, never where not
      // (the failed write's own line aside).
      std::vector<std::string> tempLines;
      for (const std::string& line : lines.lines())
        if (line.find("cannot be kept") != std::string::npos) tempLines.push_back(line);
      if (c.fits) {
        EXPECT_TRUE(tempLines.empty()) << tempLines[0];
      } else {
        EXPECT_EQ(tempLines, std::vector<std::string>{"the earlier bytes a write in place goes over cannot be kept in " +
                                                      missing.string() + ": No such file or directory\n"});
      }
      EXPECT_EQ(lines.lines().size(), tempLines.size() + (lands ? 0 : 1)) << "a line too many";
      EXPECT_FALSE(fs::exists(missing));
    }
}

// A writer through standard output's own file that was empty or shorter
// than what it writes (a recording: its header, its body, then the header
// patched, and a mark inside the body past the earlier end) that fails or
// is left unfinished: the file is cut back to its earlier length with its
// earlier bytes as they were, and the offset stands where the writing
// began, whether the descriptor reads, only writes or appends. Whatever the
// order of its writes: the header and body in one write or apart, then
// patches inside them, near their start, from just before it, or running
// past their end.
TEST_F(WholeFileTest, AWriterPatchingItsOwnBytesPastTheEarlierEndIsCutBackToTheEarlierLength) {
  const fs::path file = dir_ / "f";
  const std::string header(64, 'H'), body = Pattern(900, 3);
  struct Patch {
    off_t at;  // from where the writing began (not before the file's start)
    size_t size;
  };
  const struct Order {
    const char* name;
    bool apart;  // the header pushed through before the body is written
    std::vector<Patch> patches;
  } orders[] = {
      {"a mark inside, then the header", false, {{64 + 500, 20}, {0, 64}}},
      {"apart, a mark inside, then a patch near the start", true, {{64 + 500, 20}, {2, 16}}},
      {"a mark inside, then a patch near the start", false, {{64 + 500, 20}, {2, 16}}},
      {"apart, a patch near the start, then a mark inside", true, {{2, 16}, {64 + 500, 20}}},
      {"apart, a patch running past the end, then one near the start", true, {{950, 30}, {2, 16}}},
      // Over earlier bytes too, where the writing began past the file's start.
      {"a mark inside, then a patch from just before the start", false, {{64 + 500, 20}, {-2, 16}}},
  };
  const struct Case {
    const char* name;
    std::string earlier;
    int flags;
    off_t at;
  } cases[] = {
      {"empty, 1<> f", "", O_RDWR, 0},
      {"empty, write only", "", O_WRONLY, 0},
      {"empty, >> f", "", O_WRONLY | O_APPEND, 0},
      {"shorter, 1<> f at its start", "0123456789", O_RDWR, 0},
      {"shorter, write only at its start", "0123456789", O_WRONLY, 0},
      {"shorter, 1<> f inside", "0123456789", O_RDWR, 4},
      {"shorter, >> f", "0123456789", O_WRONLY | O_APPEND, 0},
      {"shorter, past its end", "0123456789", O_RDWR, 30},
  };
  for (const Order& o : orders)
    for (const Case& c : cases)
      for (const bool finished : {true, false}) {
        SCOPED_TRACE(std::string(o.name) + "; " + c.name + (finished ? ", failed" : ", left unfinished"));
        WriteFile(file, c.earlier);
        const bool append = (c.flags & O_APPEND) != 0;
        const off_t start = append ? static_cast<off_t>(c.earlier.size()) : c.at;
        InPlaceFile out(file, c.flags, c.at);
        ASSERT_GE(out.fd, 0);
        {
          WholeFile w(out.name().c_str());
          ASSERT_NE(w.file(), nullptr);
          ASSERT_EQ(ftello(w.file()), start);
          ASSERT_EQ(fwrite(header.data(), 1, header.size(), w.file()), header.size());
          if (o.apart) {
            ASSERT_EQ(fflush(w.file()), 0);
          }
          ASSERT_EQ(fwrite(body.data(), 1, body.size(), w.file()), body.size());
          ASSERT_EQ(fflush(w.file()), 0);
          unsigned seed = 4;
          for (const Patch& p : o.patches) {
            EXPECT_TRUE(WriteAt(w.file(), std::max<off_t>(start + p.at, 0), Pattern(p.size, ++seed)));
          }
          if (finished) {
            errno = ENOSPC;
            EXPECT_FALSE(w.Finish(false));
          }
        }
        EXPECT_EQ(TextOf(file), c.earlier);
        EXPECT_EQ(lseek(out.fd, 0, SEEK_CUR), start);
        EXPECT_EQ(fcntl(out.fd, F_GETFL) & O_APPEND, c.flags & O_APPEND);
        EXPECT_EQ(Entries(dir_), std::vector<std::string>{"f"});
      }
}
