#pragma once
// Placing a set of files in a folder so that a kill or a power loss at any
// step leaves the earlier set or the new one, never a mix. Every new file is
// first whole and synced under a hidden name in the folder (or a hidden
// folder inside it), and each earlier file it replaces gets a second hidden
// name; then a record of the placing (".avm-set") is written whole and
// synced, and only then do the renames run. Whoever next locks the folder
// finishes what the record says: forward (every new file renamed in) or,
// once a rename failed, back (every earlier file renamed back, every new one
// removed). The record's text is shared with avmhost, which places its own
// sets the same way, so each completes what the other left. A record is
// followed only where the caller (or root) wrote it, only over names of the
// forms a placing makes, and each step only over the very file the placing
// made or replaced (known by inode and size; a link by the file it leads
// to): whatever else a folder holds, a record moves nothing it did not make.
// An avmhost set folder a record names is opened once, without following
// links, checked (the caller's or root's, on the folder's own mount) and
// reached only through that descriptor. An earlier file's second name goes
// only once the earlier file is known back under its name (the very file,
// or the same bytes) or the new one known placed; where a file can be told
// neither way (a folder copied with its record) the record stays, with
// every file it names, for a person to see. A record in a folder other
// users may write into is followed as in any other: another user swapping
// names under a step reaches only names of that folder, which it may change
// anyway. A link (the name of an 'L' or 'M' entry, and every link after it)
// is followed only where its owner is the caller, root or the owner of the
// folder it lies in, or no one else may write that folder (NameTrust); one
// that may not be is taken as leading to a file that is not the placing's.
// No open of a name another user may have made waits (a FIFO put there).
//
// Placings into one folder are kept apart by a lock on the folder (flock on
// the folder itself), held through the placing; it also keeps apart threads
// of one process, each taking it by a descriptor of its own. A temporary
// file is told live by the lock its writer holds on it, not by a process
// id, which another PID namespace does not see.
#include <sys/types.h>

#include <string>
#include <vector>

constexpr const char* kPlacingRecordName = ".avm-set";
// Second names of replaced files: hidden, removed once the placing is done.
constexpr const char* kPlacingKeptPrefix = ".avm-kept-";
// In avmhost's set folder: the file whose lock its maker holds while it
// lives (made after the folder, so a folder without it is a gone run's).
constexpr const char* kPlacingLiveName = ".avm-live";

// What a placing knows a file by: its inode number and size. Both last
// across a remount on the file systems a set lives on; a file with either
// changed is not the one the placing made or replaced, and is not touched.
struct PlacingFileId {
  ino_t ino = 0;
  off_t size = -1;
  bool known() const { return size >= 0; }
};

struct PlacingEntry {
  // 'N': `from` takes the new name `to`; 'R': it replaces an earlier file,
  // kept under `kept`; 'L': `to` is a link, and `through` (a temporary
  // beside the file the link names) replaces that file, whose earlier
  // bytes `kept` holds; 'M': `to` is a link that named nothing, and
  // `through` takes the name it names.
  char kind = 'N';
  std::string from, to, kept, through;  // relative to the record's folder; through: to the link's
  PlacingFileId made;     // the file the placing puts in place
  PlacingFileId earlier;  // 'R', 'L': the file it replaces
  // 'R', 'L': the file under `kept` (the earlier file itself where it is a
  // second hard link; its copy where the file system takes none, and for
  // 'L'). Unknown in a record of the earlier form: `earlier` then stands.
  PlacingFileId keptFile;
};

struct PlacingRecord {
  bool back = false;
  std::vector<PlacingEntry> entries;
};
// The folder's lock, held while it lives: taken on a descriptor of its own
// (blocking). A folder this thread already holds is taken again at no cost.
// Where no lock can be had (a file system without flock, a folder the
// caller may not read) the work goes on unlocked.
class FolderLock {
 public:
  // wait false: taken only when free at once (held() tells).
  explicit FolderLock(int folder, bool wait = true);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // A readable descriptor of the folder (for fsync), or -1.
  int fd() const { return fd_; }
  // This thread held the folder already.
  bool reentered() const { return reentered_; }
  // Taken (or unlockable here, where the work goes on unlocked); false only
  // for a lock not waited for that another holds.
  bool held() const { return !busy_; }

 private:
  int fd_ = -1;
  bool owner_ = false;
  bool reentered_ = false;
  bool busy_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Syncs the folder (errno kept).
void Placing_SyncFolder(int folder);

// Writes the record whole and synced, replacing any earlier one. False with
// errno set.
bool Placing_WriteRecord(int folder, const PlacingRecord& record);
// Renames every new file in; false, with errno the failure's and *failed
// its target, at the first that cannot be.
bool Placing_Forward(int folder, const PlacingRecord& record, std::string* failed);
// Renames every earlier file back and removes every new one placed, each
// only where the name holds the file the placing made; false with errno set
// when one cannot be (every other still goes back). Where a name holds a
// file that is neither the placing's nor the earlier one (nor its bytes),
// nothing at all is moved: false, errno ESTALE, and *untold (when given)
// names it; the record is then left for a person (mode 0400, which tells
// other users, who may not read it, that no run will finish it).
bool Placing_Back(int folder, const PlacingRecord& record, std::string* untold = nullptr);
// Syncs the folder, removes the second names (each only while it holds the
// earlier file and that file is no longer needed: the set placed, or the
// earlier file back) and the record. False, the record and what it names
// left (for a person, as Placing_Back leaves it), when a second name
// cannot be known safe to remove.
bool Placing_Finish(int folder, const PlacingRecord& record);
// With the folder locked: completes a record a run left, with a line that
// names the folder and the way (forward or back). True when none remains
// (or none was there); false, with a line logged, when it could not be
// completed, or could not be trusted: unreadable, of another form than a
// placing writes, naming anything but the names a placing makes, or
// writable by another user than the caller or root. Such a record, and
// every file it names, stays for the next try or for a person to see.
bool Placing_Complete(int folder);
// With the folder locked and its record completed: removes what no live
// run holds, of the exact forms runs make: the temporaries, hidden names
// and probes of the library and of avmhost; second names; a half-written
// record; and avmhost's set folders whose maker's lock is free, when they
// are the caller's and hold only what such a run puts there.
void Placing_RemoveLeftovers(int folder);

// Locks the folder, completes its record and removes leftovers: what every
// reader and writer of a folder does first. Cheap when no record is there.
void Placing_Settle(int folder);
// The same, only when no one holds the folder's lock: one that does is
// placing there, and finishes the folder itself.
void Placing_SettleIfFree(int folder);
// The same for the folder a path lies in (links not followed).
void Placing_SettleFolderOf(const char* path);

// What the placing knows the folder's file `name` by (links not
// followed); unknown when it is not a regular file there.
PlacingFileId Placing_IdOf(int folder, const std::string& name);

// For an entry whose `to` is a link of folder ('L' when it names a file,
// 'M' when it names nothing): makes beside the file the link names a
// temporary holding every byte of the folder's file `from`, with the
// earlier file's owner, permissions and attributes, synced, and fills in
// `through`, `made` and `earlier`. Returns the temporary's descriptor,
// which holds its writer's lock (close it once the placing is done), or -1
// with errno set: EACCES where a link on the way may not be followed
// (another user's in a folder others may write; see NameTrust). *dir, when given, takes a descriptor of the folder the
// temporary was made in (close it too), so that a failed placing removes
// the temporary there without following the link again, which may lead
// elsewhere by then.
int Placing_StageThrough(int folder, const std::string& from, PlacingEntry* entry, int* dir = nullptr);

// Removes dir's `name` only while it holds the file open on fd (a
// temporary its writer still holds): never a file put under that name
// since. False with errno set when nothing was removed.
bool Placing_RemoveHeld(int dir, const std::string& name, int fd);

// Test support: every sync and rename of a placing, in order, as one word
// each ("sync-record", "sync-folder", "rename"); null turns it off.
void Placing_Trace(void (*trace)(const char* what));

// Takes the writer's lock on a temporary just made under the name `name` in
// folder; false (the name was taken away before the lock) when it must be
// made again.
bool Placing_HoldTemporary(int folder, const char* name, int fd);

// Gives the earlier file's second name `kept` in folder: a hard link, or a
// synced copy where the file system takes none (FAT). False with errno set
// (EEXIST: the name is taken).
bool Placing_KeepEarlier(int folder, const std::string& name, const std::string& kept);

// Gives the file open on fd the owner and group of the earlier file whose
// status is earlier, as `cp -a` does: both where the caller may set them,
// else the group alone where the caller may (a member of it), else the
// caller's own; then its permissions, after the owner (a change of owner
// clears the set-id bits), less a set-id bit of an owner or group not kept.
// errno is kept.
void Placing_KeepOwner(int fd, const struct stat& earlier);

// Gives the file open on fd the extended attributes of the file earlier,
// its access control list among them (after the mode, whose group bits it
// then takes as its mask), so that a replacement lets no one in the earlier
// file kept out. Names the file system or the caller cannot set are passed
// over; errno is kept.
void Placing_KeepAttributes(int fd, const char* earlier);

// Removes a folder with all it holds; links are removed, never followed.
void Placing_RemoveTree(int parent, const char* name);

// One step of a placing done (for Placing_KillAfterStep).
void Placing_Step();

// Test support: the process is killed (SIGKILL) just after the n-th step
// of a placing (a hidden name, a second name, the record, a rename, a
// removal), counted from the call; 0 turns it off.
void Placing_KillAfterStep(int n);
// Test support: every earlier file's second name is a copy, as on a file
// system that takes no hard link (FAT); false turns it off.
void Placing_ForceCopies(bool force);
// Test support: the n-th rename of a placing (forward, then back) fails
// (EIO), and the count - 1 renames after it, counted from the call; 0 turns
// it off.
void Placing_FailRename(int n, int count = 1);
