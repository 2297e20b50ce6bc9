#pragma once
#include <string>

// The data folder's configuration (globalimage_base.txt), read by the
// library's Init: one that is no regular file (a FIFO, a device) the library
// refuses with a log line only, keeping its defaults as for a missing one,
// so every command refuses it itself before any work (a line naming it and
// its kind, false). A missing or regular file is true; one that cannot be
// opened otherwise is left to the library, and so
// is an empty dir (no data folder named).
bool HostData_CheckBaseFile(const std::string& dir);
