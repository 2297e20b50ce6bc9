#pragma once
// What the sources of the placing (placing_*.cpp) share among themselves;
// the rule itself, and all that callers use, is placing_record.h. avmhost
// compiles these sources into a namespace of its own (host_placing.cpp).
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "frame/placing_record.h"

namespace placing {

// A half-written record, renamed into place once whole and synced.
constexpr char kRecordNew[] = ".avm-set.new";

// The record (placing_record.cpp).

// The library's second names: ".avm-kept-" D "-" D.
bool KeptName(const std::string& name);
// A name a run of the library or of avmhost makes for the time it runs.
bool RunsOwnName(const char* name);
// The mode of a record its owner's run left for a person (a name it names
// holds a file the placing can tell neither its own nor the earlier one, or
// a second name cannot be known safe to remove): readable by its owner
// alone, as every record, and no longer writable, so that another user,
// who may not read it, is told it waits for a person, not for a run.
constexpr mode_t kRecordForAPerson = 0400;
// Gives the folder's record (the caller's own) that mode; errno kept.
void LeaveForAPerson(int folder);
// 0: no record; 1: read; -1: not one to follow, with why; *owner (when
// given) "user N" or "root" where the record is another user's own, which
// only that user's runs follow, and that user's run would follow as far as
// the caller can tell (its status; its text and set folders, judged as
// that user judges them, where the caller may read it), and *forAPerson
// whether that user's run left it for a person (kRecordForAPerson).
int ReadRecord(int folder, PlacingRecord* record, std::string* why, std::string* owner = nullptr,
               bool* forAPerson = nullptr);

// Where a record's names lie (placing_places.cpp).

// A name of the folder (links not followed); a folder of -1 (a set folder
// that is not there) holds none.
bool Exists(int folder, const std::string& path);
// The folder's path, for messages.
std::string PathOf(int folder);
// What became of a name of the folder since a placing, for a line: "it was
// removed since the placing" where nothing is there; "it is a file of user
// N, put there since the placing" (its kind; "root" for root's) where
// another user's is; "it was written into since the placing" where the
// very file the entry (when given) knew is there with another size; else
// empty.
std::string ChangeOf(int folder, const std::string& name, const PlacingEntry* entry = nullptr);
// For a line on a name of the folder that holds neither file of a placing:
// ChangeOf, else "was the folder copied or restored?".
std::string WhoseNow(int folder, const std::string& name, const PlacingEntry* entry = nullptr);
// The folder's regular file `name` (links not followed) is the one id
// tells; errno ENOENT when there is none.
bool Matches(int folder, const std::string& name, const PlacingFileId& id);
// Written by the caller or root, and by no one else.
bool Trusted(const struct stat& st);
// The same, judged as the user `as` judges it (another user's record is
// told by what its owner's run would follow).
bool Trusted(const struct stat& st, uid_t as);
// A set folder of the folder that the user `as` (or root) made and no one
// else may write into; one gone already is harmless.
bool TrustedSetFolder(int folder, const std::string& name, uid_t as);

// A name of a record, where the placing reaches it: the folder (the
// record's own, or a set folder's descriptor; -1 for a set folder not
// there) and the last name.
struct Where {
  int dir = -1;
  std::string name;
};

// The folders a record's names lie in: each set folder opened once,
// without following links, and checked; every step goes through these
// descriptors, so a set folder swapped for a link (or another folder)
// after the check is never reached.
class Places {
 public:
  explicit Places(int folder) : folder_(folder) {}
  ~Places();
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  // Opens the set folders the record names. False, with *why, when one is
  // there but is not a folder of the caller's (or root's) that only its
  // owner may write, on the record's folder's own mount (a bind mount
  // would reach another folder).
  bool Open(const PlacingRecord& record, std::string* why);
  // The same, judged as the user `as` (whose record it is).
  bool Open(const PlacingRecord& record, std::string* why, uid_t as);

  // Where a record's path lies.
  Where At(const std::string& path) const;
  int folder() const { return folder_; }

 private:
  struct Set {
    std::string name;
    int fd;
  };
  int folder_;
  std::vector<Set> sets_;
};

bool Exists(const Where& w);
bool Matches(const Where& w, const PlacingFileId& id);
// The two regular files hold the same bytes (links not followed).
bool SameBytes(const Where& a, const Where& b);
// The second name holds the earlier file the placing kept.
bool KeptHeld(const Where& kept, const PlacingEntry& e);
// The name holds the very earlier file: the one replaced, or (renamed back)
// its second name's own.
bool HoldsEarlier(const Where& name, const PlacingEntry& e);
// A folder in which another user than its owner may make, remove and swap
// names under a step.
bool OpenToOthers(int folder);

// The steps (placing_steps.cpp).

// Test support: whether this rename is one made to fail.
bool RenameFails();
// One step of a placing done (for Placing_KillAfterStep).
void Step();
// A sync or a rename, to the trace Placing_Trace installed.
void Trace(const char* what);
// Renames every new file in; false, with errno set and *failed its target,
// at the first that cannot be.
bool Forward(const Places& places, const PlacingRecord& record, std::string* failed);
// The entry's own name ('N', 'R') changed since the placing: it holds a
// file that is neither the one the placing made nor the earlier one (nor
// its bytes), or nothing where one of them should be. False for a link's.
bool Changed(const Places& places, const PlacingEntry& e);
// 1: every file back; 0: one could not be (errno set); -1: a name holds a
// file that can be told neither the placing's nor the earlier one
// (*untold: the name that changed, where one did), and nothing was moved.
int Back(const Places& places, const PlacingRecord& record, std::string* untold);
// Syncs the folder, removes the second names that may go and the record;
// false (ESTALE, *kept the second name) when one cannot be known safe to
// remove.
bool Finish(const Places& places, const PlacingRecord& record, std::string* kept);

// Through a link (placing_links.cpp).

// The folder (its own descriptor) and name of the file the folder's link
// `link` leads to, every link on the way followed only where
// NameTrust_Trusted trusts it; false with errno set when `link` is no link
// (ESTALE), a link on the way may not be followed (EACCES; *refused, when
// given, names it and its owner, as NameTrust_CheckAt does) or a folder on
// the way is not there.
bool FollowLink(int folder, const std::string& link, int* dir, std::string* base,
                std::string* refused = nullptr);
// Puts the earlier bytes of folder's file `kept` (only while it is the file
// keptId tells) back in place of dir's file `base`, which the placing
// wrote. False with errno set.
bool PutBackThrough(int folder, const std::string& kept, const PlacingFileId& keptId, int dir,
                    const std::string& base, const PlacingFileId& made);

// Files (placing_files.cpp).

int OpenReadable(int folder);
PlacingFileId IdOf(const struct stat& st);
// The folder's regular file `name` opened for reading, links not followed
// and never waiting; -1 with errno set.
int OpenRegular(int folder, const std::string& name);
// Every byte of in to out, then out synced; false with errno set.
bool CopyAll(int in, int out);

}  // namespace placing
