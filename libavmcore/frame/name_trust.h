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

// "a link", "a FIFO", "a socket", "a device", "a folder", "a file".
const char* NameTrust_Kind(const struct stat& name);

// Whether the name at path (its last part not followed) may be followed or
// opened; a missing name or a regular file is. False with *why, when it may
// not: "PATH is a link of user N in a folder other users may write: only
// the caller's, root's or the folder owner's are followed or opened there"
// (the kind said by NameTrust_Kind).
bool NameTrust_Check(const std::string& path, std::string* why);

// The path with its symbolic links followed, each relative target taken
// from the link's folder, and each link judged by NameTrust_Check before it
// is followed. True with *target the last name reached (where the chain
// cannot be followed further, as an unreadable or too long one, it stops
// there and the open that follows reports why; a process's link in /proc
// to an open file that has no name, a pipe or a removed file, is the last
// name: the kernel follows it). False, *target the link
// not followed and *why as NameTrust_Check says, at the first link that
// may not be followed.
bool NameTrust_FollowLinks(const std::string& path, std::string* target, std::string* why);
