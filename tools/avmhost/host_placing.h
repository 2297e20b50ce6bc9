#pragma once
// The placing of a set of files, in the library's own form (and the ranges
// a write through a shared descriptor put bytes in): the same record
// (".avm-set"), folder lock and liveness of temporaries, so that avmhost
// finishes a placing the library left and the library one avmhost left.
// Whose links and special files are trusted is the library's rule too, and
// avmhost writes its files with the library's writer and its one opener,
// and opens a file it reads as the library does (only a regular file,
// never waited on).
// Compiled from the library's source into a namespace of avmhost's own,
// which shares no symbol with the library.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

namespace host_placing {
#include "frame/earlier_bytes.h"
#include "frame/name_trust.h"
#include "frame/whole_file.h"
#include "frame/placing_record.h"
#include "frame/read_open.h"
#include "frame/written_ranges.h"
}  // namespace host_placing
