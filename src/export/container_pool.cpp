// A table's container pool. In HBAM7 files a pool object is stored as numbered data segments
// under the path
//
//   KEY           MEANING
//   table id+128  the table's section
//   31            the container pool
//   5             the pool's objects
//   object id     one object; its DATA_SEGMENT chunks, numbered from 1, hold its bytes
//
// The map indexes those segments (pointers into the sector payloads, no copies) sorted by
// object id and segment number; an object is joined on demand into one buffer.
#include "export/container_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "export/container_extract.h"
#include "export/log.h"
#include "reader/key_path.h"
#include "reader/walker.h"

namespace kelpsift {
namespace {

constexpr std::uint64_t kPoolSectionKey = 31;
constexpr std::uint64_t kPoolObjectsKey = 5;
constexpr std::size_t kFirstMapCapacity = 256;
constexpr std::size_t kPoolFileNameSize = 64;
constexpr std::size_t kPoolFilePathSize = 6144;
constexpr std::size_t kPoolRelativePathSize = 512;

bool entry_before(const ContainerEntry& a, const ContainerEntry& b) {
  if (a.object_id != b.object_id) return a.object_id < b.object_id;
  return a.segment_index < b.segment_index;
}

bool is_pool_segment(const Chunk& chunk, std::uint64_t table_key) {
  return chunk.kind == CHUNK_DATA_SEGMENT && is_hbam7(chunk) && chunk.path_depth >= 4 &&
         path_key_value(chunk, chunk.path[0]) == table_key &&
         path_key_is(chunk, chunk.path[1], kPoolSectionKey) &&
         path_key_is(chunk, chunk.path[2], kPoolObjectsKey) && chunk.segment_index != 0 &&
         chunk.data.len != 0;
}

// Room for one more entry: the array doubles from 256 entries; false when it cannot grow.
bool make_room(std::vector<ContainerEntry>& entries) {
  if (entries.size() < entries.capacity()) return true;
  const std::size_t capacity = entries.capacity();
  if (capacity > entries.max_size() / 2) return false;
  try {
    entries.reserve(capacity == 0 ? kFirstMapCapacity : capacity * 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The user of pool_chunk_callback: the map being filled and the table key (table id + 128).
struct ContainerMapBuild {
  ContainerMap* map = nullptr;
  std::uint64_t table_key = 0;
};

// The build walk's ChunkCallback: appends the table's pool segments; WALK_ABORT only when the
// entry array cannot grow.
int pool_chunk_callback(const Chunk& chunk, void* user) {
  auto& build = *static_cast<ContainerMapBuild*>(user);
  if (!is_pool_segment(chunk, build.table_key)) return WALK_CONTINUE;
  std::vector<ContainerEntry>& entries = build.map->entries;
  if (!make_room(entries)) return WALK_ABORT;
  ContainerEntry entry;
  entry.object_id = static_cast<std::uint32_t>(path_key_value(chunk, chunk.path[3]));
  entry.segment_index = chunk.segment_index;
  entry.data = chunk.data.bytes;
  entry.length = chunk.data.len;
  entries.push_back(entry);
  return WALK_CONTINUE;
}

}  // namespace

void free_container_map(ContainerMap* map) {
  delete map;
}

ContainerMapPtr build_container_map(DbFile& file, std::int32_t table_id) {
  ContainerMapPtr map(new (std::nothrow) ContainerMap);
  if (!map) return nullptr;
  ContainerMapBuild build;
  build.map = map.get();
  build.table_key = table_key(table_id);
  // An early end of the walk still leaves a usable map of the segments found so far.
  walk_sectors(file, pool_chunk_callback, &build);
  std::sort(map->entries.begin(), map->entries.end(), entry_before);
  return map;
}

int assemble_pool_object(const ContainerMap* map, std::uint32_t object_id,
                         std::unique_ptr<std::uint8_t[]>* out_bytes, std::size_t* out_length) {
  if (out_bytes != nullptr) out_bytes->reset();
  if (out_length != nullptr) *out_length = 0;
  if (map == nullptr || map->entries.empty()) return POOL_NOT_FOUND;

  const std::vector<ContainerEntry>& entries = map->entries;
  std::size_t low = 0;
  std::size_t high = entries.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (entries[middle].object_id < object_id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == entries.size() || entries[low].object_id != object_id) return POOL_NOT_FOUND;

  std::size_t end = low;
  std::uint64_t total = 0;
  for (; end < entries.size() && entries[end].object_id == object_id; ++end) {
    total += entries[end].length;
  }
  if (total == 0) return POOL_NOT_FOUND;
  if (total > SIZE_MAX) return POOL_NO_MEMORY;

  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[total]);
  if (!bytes) return POOL_NO_MEMORY;
  std::size_t offset = 0;
  for (std::size_t i = low; i < end; ++i) {
    std::memcpy(bytes.get() + offset, entries[i].data, entries[i].length);
    offset += entries[i].length;
  }
  if (out_length != nullptr) *out_length = static_cast<std::size_t>(total);
  if (out_bytes != nullptr) *out_bytes = std::move(bytes);
  return POOL_OK;
}

void for_each_pool_object(const ContainerMap* map, PoolObjectCallback callback, void* user) {
  if (map == nullptr || callback == nullptr) return;
  const std::vector<ContainerEntry>& entries = map->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0 && entries[i].object_id == entries[i - 1].object_id) continue;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    if (assemble_pool_object(map, entries[i].object_id, &bytes, &length) == POOL_OK && bytes &&
        length > 0) {
      callback(entries[i].object_id, bytes.get(), length, user);
    }
  }
}

void write_pool_object(std::uint32_t object_id, const std::uint8_t* bytes, std::size_t length,
                       void* user) {
  auto& state = *static_cast<PoolDumpState*>(user);
  ExportContext& context = *state.context;
  const std::span<const std::uint8_t> object(bytes, length);
  const char* extension = container_extension(object);

  char file_name[kPoolFileNameSize];
  std::snprintf(file_name, sizeof file_name, "pool_%08x%s", object_id, extension);
  char full_path[kPoolFilePathSize];
  std::snprintf(full_path, sizeof full_path, "%s/%s", state.table_pool_dir, file_name);

  switch (write_whole_file(full_path, object)) {
    case FileWrite::cannot_open:
      log_message(context, "WARN", "Cannot open pool object file: %s", full_path);
      context.outputs.io_error = true;
      return;
    case FileWrite::io_error:
      log_message(context, "WARN", "I/O error writing pool object: %s", full_path);
      context.outputs.io_error = true;
      return;
    case FileWrite::ok:
      break;
  }

  char relative_path[kPoolRelativePathSize];
  std::snprintf(relative_path, sizeof relative_path, "container_pool/%s/%s", state.table_name,
                file_name);
  std::fprintf(state.manifest, "%s\t0x%08x\t%zu\t%s\n", state.table_name, object_id, length,
               relative_path);
  // A manifest line that did not reach the disk is lost output like any other.
  if (std::fflush(state.manifest) != 0) context.outputs.io_error = true;
  log_message(context, "INFO", "Pool object: %s (%zu bytes)", relative_path, length);
}

}  // namespace kelpsift
