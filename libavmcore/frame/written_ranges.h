#pragma once
// The ranges of a file one writer put bytes in, so that a failed write
// through a descriptor another process may also write into is cut back only
// past the last byte this writer did not write. Header-only: avmhost
// compiles it into a namespace of its own (host_placing.h).
#include <sys/types.h>

#include <algorithm>
#include <iterator>
#include <map>

class WrittenRanges {
 public:
  // [from, to) written, merged with what touches it.
  void Note(off_t from, off_t to) {
    if (from >= to) return;
    auto it = ranges_.upper_bound(from);
    if (it != ranges_.begin() && std::prev(it)->second >= from) {
      --it;
      from = it->first;
      to = std::max(to, it->second);
      it = ranges_.erase(it);
    }
    while (it != ranges_.end() && it->first <= to) {
      to = std::max(to, it->second);
      it = ranges_.erase(it);
    }
    ranges_.emplace(from, to);
  }
  // The length a file of length bytes is cut back to: past the last byte
  // this writer did not put there, never below earlier.
  off_t CutTo(off_t length, off_t earlier) const {
    off_t to = length;
    while (to > earlier) {
      auto it = ranges_.upper_bound(to - 1);
      if (it == ranges_.begin()) break;
      --it;
      if (it->second < to) break;  // to - 1 is another writer's
      to = it->first;
    }
    return std::max(to, earlier);
  }

 private:
  std::map<off_t, off_t> ranges_;
};
