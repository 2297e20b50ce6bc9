#pragma once
// Whom a name in a folder is trusted from. A writer resolves an output
// name's links itself (to write the file a link names, beside it), so the
// kernel's guard for links in sticky world-writable folders
// (fs.protected_symlinks) never applies; it opens a name that is not a
// regular file (a device, a FIFO) as found. Both are done only where the
// name cannot be another user's trap: its owner is the caller, root or the
// folder's owner, or no user but the folder's owner may write the folder
// (its group and others have no write bit). A FIFO is opened without
// waiting, so that one with no reader holds nothing up.
#include <sys/stat.h>

#include <string>

// Whether the name whose own status (not followed) is name, found in the
// folder whose status is folder, may be followed or opened.
bool NameTrust_Trusted(const struct stat& name, const struct stat& folder);

// Whether the folder open on dir lies on the process file system (/proc):
// a link there is the kernel's own (a process's link to one of its open
// files), which no user makes.
bool NameTrust_OnProcfs(int dir);

// "a link", "a FIFO", "a socket", "a device", "a folder", "a file".
const char* NameTrust_Kind(const struct stat& name);

// The folder that holds path's last name, reached a name at a time from the
// root or the working folder: every folder on the way is opened without
// following a link, and every link met there (at a folder part, and at the
// last name when followLast) is judged by NameTrust_Trusted in the folder
// it lies in, on the link itself, whose target is then read from that very
// link. A later swap of any part of the path is thus never followed: the
// caller acts relative to *dir. True with *dir an O_PATH descriptor of the
// folder reached (the caller's to close) and *base the last name there; a
// missing last name is found too (it may be made). A process's link in /proc
// to an open file with no name to follow (a pipe, a removed file) is left as
// the last name: the kernel follows it. *shown is the path as walked, for
// lines. False with errno set: EACCES at a link that may not be followed
// (*why: "PATH is a link of user N in a folder other users may write: only
// the caller's, root's or the folder owner's are followed there"), ENOTDIR,
// ENOENT for a folder part that is missing, ELOOP past 40 links; *why then
// says the errno's text with the part it met. A relative path starts at
// the folder start (AT_FDCWD: the working folder), named startShown in
// lines. A process's link in /proc on the way (/proc/self/fd/N of a
// folder held open) is followed by the kernel to the very folder it holds.
bool NameTrust_Walk(int start, const std::string& path, bool followLast, int* dir, std::string* base, std::string* shown,
                    std::string* why, const std::string& startShown = std::string());

// After a walk that ended at *base in *dir: a link found there now that is
// not the kernel's own was put at a missing name since. The walk goes on
// through it from *dir, judging and following it as every link, and *dir
// (closed and replaced), *base and *shown then name what it reached; a
// caller opens only that. True when no such link is there or it was
// followed; false with errno and *why as NameTrust_Walk says (*dir still
// the caller's to close).
bool NameTrust_WalkOnLateLink(int* dir, std::string* base, std::string* shown, std::string* why);

// The last look at the name a walk reached (*base in *dir), which every
// opener acts on: the name held without following it (O_PATH). A link held
// there is the kernel's own only where *dir lies on /proc (the kernel
// follows it to the very file it holds); any other was put there since and
// is judged and followed as the walk follows every link
// (NameTrust_WalkOnLateLink), and the name it reaches looked at in turn.
// True with *held the name held (a link in it only on /proc), or -1 with
// errno from its open (ENOENT: nothing there); false with errno and *why as
// NameTrust_Walk says, or EAGAIN, "SHOWN changed while it was opened", for a
// name still changing after 40 looks (*dir still the caller's to close).
bool NameTrust_HoldLast(int* dir, std::string* base, std::string* shown, std::string* why,
                        int* held);

// Whether the name base in dir (not followed) may be opened or followed
// there (NameTrust_Trusted); false with *why, shown naming it: "SHOWN is a
// link of user N in a folder other users may write: only the caller's,
// root's or the folder owner's are followed there" ("a FIFO", "a device",
// "a socket" likewise, "opened there"). A missing name or a regular file or
// folder may.
bool NameTrust_CheckAt(int dir, const std::string& base, const std::string& shown, std::string* why);

// The special file (a FIFO, a device) `base` in dir, opened for writing:
// judged by NameTrust_Trusted on its own status, opened never through a
// link put there since (the kernel's own link in /proc aside) and never
// waiting, and kept only when it is the very file judged (device, inode,
// kind); O_NONBLOCK is cleared for the writes. A descriptor held for that
// very file (NameTrust_Hold) is handed over instead of a new one. -1 with
// errno set and *why, shown naming it: "SHOWN is a FIFO with no reader:
// nothing is written into it" (ENXIO), "SHOWN is a socket, which takes no
// file" (ENXIO), "SHOWN changed while it was opened" (EAGAIN), another
// user's (EACCES, as NameTrust_CheckAt says), a folder (EISDIR), a regular
// file (EINVAL: no special file).
int NameTrust_OpenSpecial(int dir, const std::string& base, const std::string& shown, std::string* why);

// Keeps fd (a FIFO opened ahead, whose reader is thus known before the
// work) for NameTrust_OpenSpecial to hand over when it opens that very
// file, so the reader never sees the stream end in between.
void NameTrust_Hold(int fd);

// Test support: hook is called by NameTrust_OpenSpecial between its judging
// and its open (null: none), so a test can change the name there.
void NameTrust_BeforeOpenForTests(void (*hook)(int dir, const char* base));

// Test support: hook is called by a writer between its walk of an output
// path and its look at the name reached (NameTrust_StopAfterWalk; null:
// none), so a test can change a part of the path or put a name there.
void NameTrust_AfterWalkForTests(void (*hook)(int dir, const char* base));
void NameTrust_StopAfterWalk(int dir, const std::string& base);

// Test support: hook is called by NameTrust_HoldLast before each of its
// looks at the name (null: none), so a test can put a name there after
// the walk and its late links.
void NameTrust_AtLastLookForTests(void (*hook)(int dir, const char* base));
