// The steps of a placing: forward (every new file renamed in), back (every
// earlier file renamed back, every new one removed) and the finishing (the
// second names and the record removed), each over the very files the record
// names; and the hooks by which tests kill or fail a placing at a step.
#include "frame/placing_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "frame/placing_internal.h"

namespace placing {
namespace {

// Test support: the step after which the process is killed, the renames
// made to fail, the trace of syncs and renames.
std::atomic<int> g_killAfter{0};
std::atomic<int> g_failRename{0};
std::atomic<void (*)(const char*)> g_trace{nullptr};
std::atomic<int> g_failCount{0};

// Where an entry stands, as far as the files show it for sure.
enum class Stand {
  kEarlier,   // the earlier file (or no file, for a new name) holds the name
  kPlaced,    // the new file holds the name
  kNameGone,  // 'R': the name holds nothing; the earlier file is under its second name
  kUntold,    // neither can be known
};

Stand StandOf(const Places& places, const PlacingEntry& e) {
  if (e.kind == 'N' || e.kind == 'R') {
    const Where from = places.At(e.from), to{places.folder(), e.to};
    const Where kept = places.At(e.kept);
    // A hidden name renamed is gone: one still there was never renamed, and
    // the target was never touched by this placing.
    const bool unrenamed = Exists(from);
    if (!unrenamed && Matches(to, e.made)) return Stand::kPlaced;
    const bool named = Exists(to);
    if (!named && errno != ENOENT) return Stand::kUntold;
    // 'R' whose name was removed: the earlier file lives on under its
    // second name alone, and goes back.
    if (e.kind == 'R' && !named && KeptHeld(kept, e)) return Stand::kNameGone;
    if (unrenamed) return Stand::kEarlier;
    if (e.kind == 'N') return named ? Stand::kUntold : Stand::kEarlier;
    if (!named) return Stand::kUntold;
    if (HoldsEarlier(to, e)) return Stand::kEarlier;
    // A copy of the folder: the earlier file is back where the name holds
    // the same bytes as the second name.
    return SameBytes(to, kept) ? Stand::kEarlier : Stand::kUntold;
  }
  int dir = -1;
  std::string base;
  if (!FollowLink(places.folder(), e.to, &dir, &base)) return Stand::kUntold;
  Stand stand = Stand::kUntold;
  if (Matches(dir, base, e.made))
    stand = Stand::kPlaced;
  else if (Matches(dir, e.through, e.made))
    stand = Stand::kEarlier;  // its temporary never renamed: the file the link names never touched
  else if (e.kind == 'M')
    stand = !Exists(dir, base) && errno == ENOENT ? Stand::kEarlier : Stand::kUntold;
  else if (Matches(dir, base, e.earlier) || SameBytes({dir, base}, places.At(e.kept)))
    stand = Stand::kEarlier;
  close(dir);
  return stand;
}

// Renames from over a free name only; false (EEXIST) where the name is
// taken.
bool RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: looked at, then renamed.
  if (Exists(toDir, to) || errno != ENOENT) {
    errno = EEXIST;
    return false;
  }
  return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

// The second name of an entry may go: it holds the file the placing kept,
// and that file is no longer needed (the new file placed, going forward;
// the earlier file, or its very bytes, back under its name, going back).
// One that is gone already may too.
bool KeptMayGo(const Places& places, const PlacingEntry& e, bool back) {
  const Where kept = places.At(e.kept);
  if (!Exists(kept)) return errno == ENOENT;
  if (e.kind == 'R') {
    const Where to{places.folder(), e.to};
    if (!back) return KeptHeld(kept, e) && Matches(to, e.made);
    if (KeptHeld(kept, e) && HoldsEarlier(to, e)) return true;
    return SameBytes(to, kept);
  }
  int dir = -1;
  std::string base;
  if (!FollowLink(places.folder(), e.to, &dir, &base)) return false;
  bool may;
  if (!back)
    may = KeptHeld(kept, e) && Matches(dir, base, e.made);
  else
    may = (KeptHeld(kept, e) && Matches(dir, base, e.earlier)) || SameBytes({dir, base}, kept);
  close(dir);
  return may;
}

// The record's set folders opened and checked; false (EPERM) where one is
// not sound.
bool Opened(Places* places, const PlacingRecord& record) {
  std::string why;
  if (places->Open(record, &why)) return true;
  errno = EPERM;
  return false;
}

}  // namespace

// Test support: whether this rename is one made to fail.
bool RenameFails() {
  if (g_failRename.load() > 0 && g_failRename.fetch_sub(1) == 1) return true;
  return g_failCount.load() > 0 && g_failRename.load() == 0 && g_failCount.fetch_sub(1) > 0;
}

void Step() { Placing_Step(); }

void Trace(const char* what) {
  if (auto trace = g_trace.load()) trace(what);
}

bool Forward(const Places& places, const PlacingRecord& record, std::string* failed) {
  const int folder = places.folder();
  for (const PlacingEntry& e : record.entries) {
    *failed = e.to;
    if (e.kind == 'N' || e.kind == 'R') {
      const Where from = places.At(e.from);
      if (!Exists(from)) {
        if (errno == ENOENT && Matches(folder, e.to, e.made)) continue;  // renamed in already
        if (errno == ENOENT) errno = ESTALE;
        return false;
      }
      // Only the file the placing made, and only over a name that is free
      // ('N') or holds the file it replaces ('R').
      if (!Matches(from, e.made)) return false;
      if (e.kind == 'R' && !Matches(folder, e.to, e.earlier)) {
        if (errno == ENOENT) errno = ESTALE;
        return false;
      }
      if (RenameFails()) {
        errno = EIO;
        return false;
      }
      const bool renamed = e.kind == 'N' ? RenameNoReplace(from.dir, from.name, folder, e.to)
                                         : renameat(from.dir, from.name.c_str(), folder, e.to.c_str()) == 0;
      if (!renamed) return false;
      Trace("rename");
    } else {
      // Through the link: only while it leads to the file it named (or to
      // no file, for 'M'), and its temporary is the one the placing made.
      int dir = -1;
      std::string base;
      if (!FollowLink(folder, e.to, &dir, &base)) return false;
      bool ok = Matches(dir, base, e.made);  // renamed in already
      if (!ok) {
        const bool named = Exists(dir, base);
        const bool before = e.kind == 'L' ? named && Matches(dir, base, e.earlier) : !named && errno == ENOENT;
        if (!before || !Matches(dir, e.through, e.made)) {
          if (before || errno == ENOENT) errno = ESTALE;
        } else if (RenameFails()) {
          errno = EIO;
        } else if (e.kind == 'M' ? RenameNoReplace(dir, e.through, dir, base)
                                 : renameat(dir, e.through.c_str(), dir, base.c_str()) == 0) {
          Trace("rename");
          // On storage before the earlier bytes' copy may go.
          Placing_SyncFolder(dir);
          ok = true;
        }
      }
      const int err = errno;
      close(dir);
      errno = err;
      if (!ok) return false;
    }
    Step();
  }
  return true;
}

bool Changed(const Places& places, const PlacingEntry& e) {
  if (e.kind != 'N' && e.kind != 'R') return false;
  const Where to{places.folder(), e.to};
  if (Matches(to, e.made)) return false;
  if (!Exists(to)) {
    if (errno != ENOENT) return false;
    // An 'N' name is free until its file is renamed in.
    return e.kind == 'R' || (!Exists(places.At(e.from)) && errno == ENOENT);
  }
  return e.kind == 'N' || (!HoldsEarlier(to, e) && !SameBytes(to, places.At(e.kept)));
}

// 1: every file back; 0: one could not be (errno set); -1: a name holds a
// file that can be told neither the placing's nor the earlier one
// (*untold: the name that changed, where one did), and nothing was moved.
int Back(const Places& places, const PlacingRecord& record, std::string* untold) {
  const int folder = places.folder();
  std::vector<Stand> stands;
  std::string first;  // the first entry that cannot be told
  for (const PlacingEntry& e : record.entries) {
    Stand stand = StandOf(places, e);
    // Going back needs the earlier file: under its second name where the
    // new one is placed (or the name went), or, where the earlier file
    // still holds its name, known to be that file, so that the second name
    // may go once the placing is done.
    const bool keeps = e.kind == 'R' || e.kind == 'L';
    if (keeps && (stand == Stand::kPlaced || stand == Stand::kNameGone) && !KeptHeld(places.At(e.kept), e))
      stand = Stand::kUntold;
    if (keeps && stand == Stand::kEarlier && !KeptMayGo(places, e, true)) stand = Stand::kUntold;
    stands.push_back(stand);
    if (stand == Stand::kUntold && first.empty()) first = e.to;
  }
  if (!first.empty()) {
    // The name to tell is the one that changed: another entry may be
    // untold only for what the placing itself did since (its second name
    // gone once its new file was placed).
    for (const PlacingEntry& e : record.entries)
      if (Changed(places, e)) {
        first = e.to;
        break;
      }
    if (untold != nullptr) *untold = first;
    errno = ESTALE;
    return -1;
  }
  bool ok = true;
  int err = 0;
  auto failed = [&] {
    if (ok) err = errno;
    ok = false;
  };
  for (size_t i = record.entries.size(); i-- > 0;) {
    const PlacingEntry& e = record.entries[i];
    const Stand stand = stands[i];
    if (e.kind == 'N' || e.kind == 'R') {
      const Where kept = places.At(e.kept);
      bool moved = false;
      if (stand == Stand::kPlaced && e.kind == 'N') {
        // Checked again at the moment it goes.
        moved = Matches(folder, e.to, e.made) && unlinkat(folder, e.to.c_str(), 0) == 0;
      } else if (stand == Stand::kPlaced) {
        moved = Matches(folder, e.to, e.made) && KeptHeld(kept, e) &&
                (RenameFails() ? (errno = EIO, false) : renameat(kept.dir, kept.name.c_str(), folder, e.to.c_str()) == 0);
        if (moved) Trace("rename");
      } else if (stand == Stand::kNameGone) {
        moved = KeptHeld(kept, e) &&
                (RenameFails() ? (errno = EIO, false) : RenameNoReplace(kept.dir, kept.name, folder, e.to));
      } else {
        continue;
      }
      if (!moved) {
        if (errno == 0 || errno == ENOENT) errno = ESTALE;
        failed();
        continue;
      }
      Step();
    } else {
      int dir = -1;
      std::string base;
      if (!FollowLink(folder, e.to, &dir, &base)) {
        failed();
        continue;
      }
      if (stand == Stand::kPlaced) {
        // The file the placing wrote through the link: its earlier bytes
        // back, or, where the link named nothing, it goes.
        const Where kept = places.At(e.kept);
        // The earlier bytes read only from the very file the placing kept.
        const PlacingFileId keptId = e.keptFile.known() && Matches(kept, e.keptFile) ? e.keptFile : e.earlier;
        const bool done = e.kind == 'L' ? KeptHeld(kept, e) && PutBackThrough(kept.dir, kept.name, keptId, dir,
                                                                              base, e.made)
                                        : Matches(dir, base, e.made) && unlinkat(dir, base.c_str(), 0) == 0;
        if (done)
          Step();
        else
          failed();
      }
      if (Matches(dir, e.through, e.made)) unlinkat(dir, e.through.c_str(), 0);
      close(dir);
    }
  }
  // The new files never renamed: each only while its hidden name holds it.
  for (const PlacingEntry& e : record.entries) {
    if (e.from.empty()) continue;
    const Where from = places.At(e.from);
    if (Matches(from, e.made) && unlinkat(from.dir, from.name.c_str(), 0) != 0 && errno != ENOENT) failed();
  }
  if (!ok) errno = err;
  return ok ? 1 : 0;
}

bool Finish(const Places& places, const PlacingRecord& record, std::string* kept) {
  const int folder = places.folder();
  // The renames on storage before the second names and the record go. The
  // record's removal needs no sync of its own: a record whose files are all
  // placed is finished again at no cost.
  Placing_SyncFolder(folder);
  for (const PlacingEntry& e : record.entries) {
    if (e.kind != 'R' && e.kind != 'L') continue;
    if (!KeptMayGo(places, e, record.back)) {
      if (kept != nullptr) *kept = e.kept;
      errno = ESTALE;
      return false;
    }
  }
  for (const PlacingEntry& e : record.entries) {
    if (e.kind != 'R' && e.kind != 'L') continue;
    const Where k = places.At(e.kept);
    // Checked again at the moment it goes.
    if (KeptMayGo(places, e, record.back) && Exists(k) && unlinkat(k.dir, k.name.c_str(), 0) == 0) Step();
  }
  unlinkat(folder, kPlacingRecordName, 0);
  Step();
  return true;
}

}  // namespace placing

bool Placing_Forward(int folder, const PlacingRecord& record, std::string* failed) {
  placing::Places places(folder);
  if (placing::Opened(&places, record)) return placing::Forward(places, record, failed);
  *failed = record.entries.empty() ? std::string() : record.entries[0].to;
  return false;
}

bool Placing_Back(int folder, const PlacingRecord& record, std::string* untold) {
  placing::Places places(folder);
  if (!placing::Opened(&places, record)) return false;
  const int back = placing::Back(places, record, untold);
  if (back < 0) placing::LeaveForAPerson(folder);
  return back == 1;
}

bool Placing_Finish(int folder, const PlacingRecord& record) {
  placing::Places places(folder);
  if (!placing::Opened(&places, record)) return false;
  if (placing::Finish(places, record, nullptr)) return true;
  placing::LeaveForAPerson(folder);
  return false;
}

void Placing_Trace(void (*trace)(const char* what)) { placing::g_trace.store(trace); }

void Placing_Step() {
  if (placing::g_killAfter.load() > 0 && placing::g_killAfter.fetch_sub(1) == 1) kill(getpid(), SIGKILL);
}

void Placing_KillAfterStep(int n) { placing::g_killAfter.store(n); }

void Placing_FailRename(int n, int count) {
  placing::g_failCount.store(count > 1 && n > 0 ? count - 1 : 0);
  placing::g_failRename.store(n);
}
