#pragma once
// The placing of a set of files, in the library's own form (and the ranges
// a write through a shared descriptor put bytes in): the same record
// (".avm-set"), folder lock and liveness of temporaries, so that avmhost
// finishes a placing the library left and the library one avmhost left.
// Whose links and special files are trusted is the library's rule too, and
// so is the opening of a file avmhost reads (only a regular file, never
// waited on).
// Compiled from the library's source into a namespace of avmhost's own,
// which shares no symbol with the library.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include <algorithm>
#include <iterator>
#include <map>

namespace host_placing {
#include "frame/name_trust.h"
#include "frame/placing_record.h"
#include "frame/read_open.h"
#include "frame/written_ranges.h"
}  // namespace host_placing
