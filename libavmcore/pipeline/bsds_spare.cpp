// Blind-spot operations outside the frame road: a zone fed through a
// caller's pixel source instead of a packed frame.
#include <cstddef>

#include "frame/log.h"
#include "pipeline/bsds.h"

// Fills only the zone's write slot and advances nothing. A null zone, table or fetch is logged by
// name and returns 0.
int32_t BSDS_InputFetch(BSDSTracker* zone, const ImageI32* table, int32_t width, void* user, BSDSFetch fetch) {
  if (zone == nullptr || table == nullptr || fetch == nullptr) {
    AvmLog("BSDS_InputFetch: missing %s\n", zone == nullptr ? "zone" : (table == nullptr ? "table" : "fetch"));
    return 0;
  }
  const int32_t slot = zone->writeSlot;
  uint8_t* dst = slot >= 0 && slot < kBsdsRingSlots ? zone->slots[slot] : nullptr;
  if (dst == nullptr || table->data == nullptr || table->width != zone->width || table->height != zone->rows) {
    AvmLog("BSDS_InputFetch: table %d x %d does not fit zone %s of %d x %d\n", table->width, table->height,
           zone->name, zone->width, zone->rows);
    return 0;
  }
  const size_t n = static_cast<size_t>(zone->width) * zone->rows;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t e = static_cast<uint32_t>(table->data[i]);
    // Entries go unchecked to fetch, row from the high 16 bits and column from the low, with the
    // caller's width passed through.
    dst[i] = fetch(user, width, static_cast<int32_t>(e >> 16), static_cast<int32_t>(e & 0xFFFFu));
  }
  return 1;
}
