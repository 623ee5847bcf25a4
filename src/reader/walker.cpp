// The walk over every sector in block-chain order: follow the chain from sector 2, then the
// chain of the lowest sector not yet visited, and so on. Visited flags end every loop. Each
// sector's chunks start from an empty key path.
#include "reader/walker.h"

#include <algorithm>
#include <new>

#include "reader/chunk_decoder.h"

namespace kelpsift {

namespace {

constexpr std::size_t kInitialPathCapacity = 16;
constexpr std::size_t kDeepestDeliveredDepth = 255;  // path_depth holds 8 bits and never wraps
constexpr std::uint32_t kFirstChainSector = 2;       // sector 1 is the index, never decoded

// Interior B-tree sectors (level above 0) hold keys and child numbers, no data: they deliver
// nothing, like sectors whose payload cannot be decoded.
bool delivers_chunks(DbFile& file, Sector& sector) {
  if (sector.level != 0) return false;
  return decode_sector_chunks(file, sector) == ERR_NONE;
}

// WALK_ABORT or WALK_NEXT_SECTOR from a callback ends the sector early.
int deliver_sector(DbFile& file, Sector& sector, ChunkCallback chunk_callback, void* context) {
  file.path.depth = 0;
  for (Chunk& chunk : sector.chunks) {
    int result = deliver_chunk(file, chunk, chunk_callback, context);
    if (result == WALK_ABORT || result == WALK_NEXT_SECTOR) return result;
  }
  return WALK_CONTINUE;
}

void grow_path(ChunkPath& path) {
  std::size_t capacity = std::max(kInitialPathCapacity, path.capacity() * 2);
  path.entries.resize(capacity, nullptr);
}

}  // namespace

int deliver_chunk(DbFile& file, Chunk& chunk, ChunkCallback chunk_callback, void* context) {
  ChunkPath& path = file.path;
  chunk.path = path.entries.data();
  chunk.path_depth = static_cast<std::uint8_t>(std::min(path.depth, kDeepestDeliveredDepth));
  chunk.version = static_cast<std::uint8_t>(file.version);
  if (chunk.kind == CHUNK_POP) {
    if (path.depth > 0) --path.depth;
  } else if (chunk.kind == CHUNK_PUSH) {
    if (path.capacity() < path.depth + 1) {
      grow_path(path);
      chunk.path = path.entries.data();
    }
    path.entries[path.depth] = &chunk.data;
    ++path.depth;
  }
  return chunk_callback(chunk, context);
}

int walk_sectors(DbFile& file, ChunkCallback chunk_callback, void* context) {
  const std::uint32_t count = file.sector_count;
  std::vector<bool> visited;
  try {
    visited.assign(std::size_t{count} + 1, false);  // indexed by sector number
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  if (count >= 1) visited[1] = true;

  std::int64_t current = kFirstChainSector;
  std::uint32_t scan = kFirstChainSector;
  for (;;) {
    while (current >= 1 && current <= count && !visited[static_cast<std::size_t>(current)]) {
      visited[static_cast<std::size_t>(current)] = true;
      Sector* sector = file.sector(current);
      if (!sector) break;  // only a partly built file lacks a sector
      if (delivers_chunks(file, *sector) &&
          deliver_sector(file, *sector, chunk_callback, context) == WALK_ABORT) {
        return ERR_ABORTED;
      }
      current = sector->next;
    }
    while (scan <= count && visited[scan]) ++scan;
    if (scan > count) return ERR_NONE;
    current = scan++;
  }
}

}  // namespace kelpsift
