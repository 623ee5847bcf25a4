// Key values of the path entries a chunk is delivered with, and the path predicates that the
// catalogue, record and container-pool readers share.
#pragma once

#include <cstdint>

#include "reader/db_file.h"

namespace kelpsift {

// Key value of one path entry (possibly null) under the layout rules of chunk.version.
std::uint64_t path_key_value(const Chunk& chunk, const ChunkRef* entry);
bool path_key_is(const Chunk& chunk, const ChunkRef* entry, std::uint64_t n);

// The chunk's section path (the keys after the table key in HBAM7 files) has exactly length
// keys and its first key is k1 (and, for section_path_is2, its second key is k2).
bool section_path_is(const Chunk& chunk, unsigned length, std::uint64_t k1);
bool section_path_is2(const Chunk& chunk, unsigned length, std::uint64_t k1, std::uint64_t k2);

}  // namespace kelpsift
