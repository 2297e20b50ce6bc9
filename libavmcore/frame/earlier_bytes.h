#pragma once
// The earlier bytes of a file that a write in place goes over, kept so that
// a failed write can put them back: in memory up to a bound, the rest in an
// unnamed file in the temp folder, so a long recording over a large file
// costs disk there, not memory.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

class EarlierBytes {
 public:
  // named: the temp folder's file made under a name removed at once, as
  // where the file system makes no unnamed files.
  explicit EarlierBytes(bool named) : named_(named) {}
  ~EarlierBytes();
  EarlierBytes(const EarlierBytes&) = delete;
  EarlierBytes& operator=(const EarlierBytes&) = delete;

  // Keeps the bytes of [at, at + n) below end (the file's earlier length)
  // not kept yet, read by read(offset, buffer sized to the bytes wanted;
  // a shorter file gives fewer). False with errno set when they cannot be
  // read or kept: the write is then refused.
  bool Keep(off_t at, size_t n, off_t end, const std::function<bool(off_t, std::string*)>& read);
  // Writes every kept byte back at its offset of fd; false when one fails.
  bool WriteBack(int fd) const;
  bool empty() const { return kept_.empty(); }

  // Every byte of p to `to` at at; false with errno set.
  static bool WriteAllAt(int to, const char* p, size_t n, off_t at);

 private:
  static constexpr size_t kMemoryBound = size_t{4} << 20;  // earlier bytes
  static constexpr size_t kChunk = size_t{1} << 20;        // one read or copy at most
  static constexpr size_t kPieceCost = 64;                  // a kept piece's entry, about
  // The entries of the pieces in memory, apart from their bytes: a write
  // over exactly the bound in many pieces still takes no temp folder, and
  // many small pieces cost no more than this.
  static constexpr size_t kEntriesBound = kMemoryBound / 16;

  struct Piece {
    size_t size = 0;
    std::string bytes;   // in memory, or
    off_t spillAt = -1;  // at this offset of the spill file
  };

  bool named_;
  int spill_ = -1;  // the earlier bytes past the memory bound
  off_t spillEnd_ = 0;
  int spillError_ = 0;  // the temp folder failed once (told then): the same reason since
  bool spillTold_ = false;
  std::string spillFolder_;
  size_t inMemory_ = 0;       // bytes
  size_t entriesInMemory_ = 0;  // their pieces' entries, by kPieceCost
  std::map<off_t, Piece> kept_;  // by offset, disjoint

  int OpenSpill(const std::string& dir) const;
  bool Spill(const char* p, size_t n);
  bool Hold(off_t at, std::string bytes);
};
