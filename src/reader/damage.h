// Where the sectors that cannot be decoded, or that stopped early, may have held a table's records.
#pragma once

#include "reader/catalogue.h"

namespace kelpsift {

// True when a damaged sector on the chain of live sectors lies where the table's records may
// have been: between the neighbouring live sectors that decoded (or before the first, after the
// last), when the positions from the one before to the one after take in the table's records.
// For a sector that stopped early the gap begins at the last position it delivered.
// The live chain holds the positions in order, so a gap there is a gap in the table.
bool damage_may_hide_records(const DbFile& file, const TableInfo& table);

}  // namespace kelpsift
