#pragma once
// The files a command reads from outside: opened with the library's one
// opener (host_placing::ReadOpen_Fd), where only a missing name counts as
// missing; any other failure (a refusal for the name's kind or a link, no
// permission, an I/O error, a file larger than its kind holds) stops the
// command before any work with a line naming the file and the reason.
#include <cstdint>
#include <string>
#include <vector>

enum class HostRead { kOpened, kMissing, kFailed };

// Opens path for reading (*fd, the caller's to close). kMissing only where
// the name, or a folder on its way, does not exist; kFailed with *line, a
// whole line without "avmhost: " ("cannot read PATH: REASON", or the
// opener's refusal naming the path).
HostRead HostRead_Open(const std::string& path, int* fd, std::string* line);

// The whole file at path into *bytes, when it is no larger than limit
// bytes; a larger one fails with "cannot read PATH: N bytes, more than WHAT
// holds (at most LIMIT)", nothing read. Missing and failed as HostRead_Open.
HostRead HostRead_Whole(const std::string& path, uint64_t limit, const char* what, std::vector<uint8_t>* bytes,
                        std::string* line);

// The most a one-line text data file (globalimage_base.txt, table.txt, a
// site record) holds: the library reads only its first line.
constexpr uint64_t kHostTextFileMax = 64 * 1024;
// The most a lens table (a "<name>.krv" table.txt names) holds: its 28-byte
// header and the two tables the header counts, 4 bytes an entry, with a
// margin; never beyond kHostLensTableMax. Other copied data files (camera
// files) at most kHostDataFileMax.
constexpr uint64_t kHostLensTableMax = 64ull << 20;
constexpr uint64_t kHostDataFileMax = 16ull << 20;
// The bound for a data file named name whose first bytes are head (fewer
// when the file is shorter).
uint64_t HostRead_Bound(const std::string& name, const uint8_t* head, size_t headSize);

// The data folder's configuration (globalimage_base.txt), read by the
// library's Init, which keeps its defaults silently for one it cannot use:
// every command checks it first. Missing, or no data folder named (the
// embedded sample's): true, and the library says a missing one. One that
// cannot be read, is empty, larger than kHostTextFileMax or whose first
// line is not the 24 integers the library parses (comma-separated, the
// last four after a ';'): a line naming it and why, false.
bool HostData_CheckBaseFile(const std::string& dir);

// A data file a command copies (or reads whole): opened once, its first
// bytes read for its bound (HostRead_Bound of its last name), refused when
// larger, else read into *bytes (only judged when bytes is null).
HostRead HostRead_DataFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* line);
