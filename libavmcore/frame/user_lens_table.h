#pragma once
// The user lens table (tableuser.krv) as the cut views of types 1 and 2
// read it: loaded once by the first call that needs it (LoadTableUser,
// safe from several threads at once), published whole and never changed
// afterwards. The configuration's user-table words mirror the table in
// force; the library reads the published table.
//
// Tables a forced reload replaces are kept until GlobalVariables_Release, so
// that a call still reading one reads a whole table; a reload whose file
// holds a table already kept takes that table again.
#include <cstdint>

struct UserLensTable {
  const float* angleTable;   // incidence angle per 0.001 of radius (userTable1)
  int32_t angleCount;
  const float* heightTable;  // radius per 1/400 degree, extended (userTable2)
  int32_t heightCount;
  float unitSize;            // largest radius taken, when above 0 (userTableValue)
  // Counts up from 1 with each new table of the process, released or not:
  // unlike an address, never handed out again.
  uint64_t generation;
};

// The table in force, or null before one is loaded: one acquire load.
const UserLensTable* UserLensTable_Current();
// LoadTableUser(0), then the table in force.
const UserLensTable* UserLensTable_Loaded();
