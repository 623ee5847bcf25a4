// The index made once at open: every sector's header fields, whether it delivers chunks and the
// positions they cover, the walk order, and what the decoder had to say.
#pragma once

#include "reader/db_file.h"

namespace kelpsift {

// Reads sectors 2 and up (sector 1 is already in file.sectors[0]) on the file's workers and fills
// file.sectors, file.walk_order and file.diagnostics. ReaderError::bad_sector for an older-layout
// length field above the payload's room, ReaderError::bad_sector_count when the file ends early.
ReaderError index_sectors(DbFile& file);

}  // namespace kelpsift
