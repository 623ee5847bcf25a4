// Visits every sector once in block-chain order and hands each chunk to a callback together
// with the key path that locates it.
#pragma once

#include <type_traits>
#include <utility>

#include "reader/db_file.h"

namespace kelpsift {

enum WalkResult : int {
  WALK_CONTINUE = 0,     // go on with the next chunk
  WALK_NEXT_SECTOR = 1,  // drop the rest of this sector's chunks
  WALK_ABORT = 2,        // end the walk at once with ERR_ABORTED
};

using ChunkCallback = int (*)(const Chunk& chunk, void* context);

// ERR_NONE when every sector was visited, ERR_ABORTED when a callback returned WALK_ABORT.
int walk_sectors(DbFile& file, ChunkCallback chunk_callback, void* context);

// Applies the chunk to the path, fills its delivery fields and calls the callback.
int deliver_chunk(DbFile& file, Chunk& chunk, ChunkCallback chunk_callback, void* context);

// Typed adapter: walk_sectors(file, [&](const Chunk& c) { ... return WALK_CONTINUE; }).
template <class Visitor>
int walk_sectors(DbFile& file, Visitor&& visitor) {
  using V = std::remove_reference_t<Visitor>;
  return walk_sectors(
      file,
      [](const Chunk& chunk, void* context) -> int { return (*static_cast<V*>(context))(chunk); },
      static_cast<void*>(&visitor));
}

}  // namespace kelpsift
