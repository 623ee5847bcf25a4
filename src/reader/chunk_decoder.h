// Splits one sector payload into chunks by the opcode table of the file's layout.
#pragma once

#include "reader/db_file.h"

namespace kelpsift {

// 0 when sector.chunks is ready (possibly empty), else ERR_BAD_SECTOR or
// ERR_DATA_EXCEEDS_SECTOR. The first call fixes the outcome for the life of the DbFile.
int decode_sector_chunks(DbFile& file, Sector& sector);

// The decoder proper, on a bare payload: appends to chunks, or on failure leaves them as they
// were; used by decode_sector_chunks.
int decode_payload(bool hbam7, std::span<const std::uint8_t> payload, std::vector<Chunk>& chunks);

}  // namespace kelpsift
