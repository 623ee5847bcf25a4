// A table's container pool. In HBAM7 files a pool object is stored as numbered data segments
// under the path
//
//   KEY           MEANING
//   table id+128  the table's section
//   31            the container pool
//   5             the pool's objects
//   object id     one object; its DATA_SEGMENT chunks, numbered from 1, hold its bytes
//
// The map indexes those segments by where they lie (sector, offset, length), sorted by object id
// and segment number; an object is read from the file and joined when it is wanted, so a pool is
// never copied for a whole table.
//
// Beside its segments, an object (T + 128, 31, 5, O) describes its streams (big-endian words):
//
//   CHUNK                          VALUE
//   FIELD_REF_SIMPLE ref 2         the stream directory:
//                                    OFFSET  SIZE  MEANING
//                                    0       2     count
//                                    2       8     per stream: 4-character type, u32 length
//   FIELD_REF_LONG keyed "FNAM"    the original file name:
//                                    OFFSET  SIZE  MEANING
//                                    0       4     count of names (the first one is read)
//                                    4       1     K
//                                    5       K     kind: "image" or "file" (stored text)
//                                    5 + K   2     N
//                                    7 + K   N     the original file name (stored text)
//   DATA_SIMPLE "SIZE"             its tail (the four bytes after the data): u16 width, u16 height
//
// A directory entry, name or size whose lengths run past the value's end is skipped.
#include "reader/pool_map.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "reader/key_path.h"
#include "reader/text.h"

namespace kelpsift {
namespace {

constexpr std::uint64_t kPoolSectionKey = 31;
constexpr std::uint64_t kPoolObjectsKey = 5;
constexpr std::size_t kFirstMapCapacity = 256;
constexpr std::uint16_t kStreamDirectoryRef = 2;
constexpr std::string_view kNameStream = "FNAM";
constexpr std::string_view kSizeStream = "SIZE";
constexpr std::size_t kStreamTypeSize = 4;
constexpr std::size_t kStreamEntrySize = 8;
constexpr std::size_t kSizeValueSize = 4;

std::string_view as_text(const ChunkRef& ref) {
  return {reinterpret_cast<const char*>(ref.bytes), ref.len};
}

// A chunk that describes object O: directly under T + 128, 31, 5, O.
bool is_object_description(const Chunk& chunk, std::uint64_t table_key) {
  return is_hbam7(chunk) && chunk.path_depth == 4 && enclosing_key_value(chunk, 0) == table_key &&
         enclosing_key_value(chunk, 1) == kPoolSectionKey &&
         enclosing_key_value(chunk, 2) == kPoolObjectsKey;
}

void read_stream_directory(std::span<const std::uint8_t> bytes, PoolObjectInfo& info) {
  info.streams.clear();
  if (bytes.size() < 2) return;
  const std::size_t count = read_be_uint(bytes.data(), 2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 2 + i * kStreamEntrySize;
    if (at + kStreamEntrySize > bytes.size()) return;
    PoolStream stream;
    stream.type.assign(reinterpret_cast<const char*>(bytes.data() + at), kStreamTypeSize);
    stream.length = read_be_uint(bytes.data() + at + kStreamTypeSize, 4);
    info.streams.push_back(std::move(stream));
  }
}

void read_original_name(const DbFile& file, std::span<const std::uint8_t> bytes,
                        PoolObjectInfo& info) {
  if (bytes.size() < 5 || read_be_uint(bytes.data(), 4) == 0) return;
  const std::size_t kind_length = bytes[4];
  const std::size_t name_at = 5 + kind_length;
  if (name_at + 2 > bytes.size()) return;
  const std::size_t name_length = read_be_uint(bytes.data() + name_at, 2);
  if (name_length > bytes.size() - name_at - 2) return;
  info.kind = decoded_text(file.text_converter, file.text_mask, bytes.subspan(5, kind_length));
  info.original_name =
      decoded_text(file.text_converter, file.text_mask, bytes.subspan(name_at + 2, name_length));
}

bool entry_before(const ContainerEntry& a, const ContainerEntry& b) {
  if (a.object_id != b.object_id) return a.object_id < b.object_id;
  return a.segment_index < b.segment_index;
}

bool is_pool_segment(const Chunk& chunk, std::uint64_t table_key) {
  return chunk.kind == CHUNK_DATA_SEGMENT && is_hbam7(chunk) && chunk.path_depth >= 4 &&
         enclosing_key_value(chunk, 0) == table_key &&
         enclosing_key_value(chunk, 1) == kPoolSectionKey &&
         enclosing_key_value(chunk, 2) == kPoolObjectsKey && chunk.segment_index != 0 &&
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

// The first entry of object_id, or entries.size() when it has none.
std::size_t first_entry_of(const std::vector<ContainerEntry>& entries, std::uint32_t object_id) {
  const auto found = std::lower_bound(
      entries.begin(), entries.end(), object_id,
      [](const ContainerEntry& entry, std::uint32_t id) { return entry.object_id < id; });
  if (found == entries.end() || found->object_id != object_id) return entries.size();
  return static_cast<std::size_t>(found - entries.begin());
}

// Copies the entries' bytes into out, reading each sector once for the segments it holds in a
// row.
bool copy_segments(const DbFile& file, std::span<const ContainerEntry> entries, std::uint8_t* out) {
  std::unique_ptr<std::uint8_t[]> raw(new (std::nothrow) std::uint8_t[file.sector_size]);
  if (!raw) return false;
  std::uint32_t loaded = 0;
  std::span<const std::uint8_t> payload;
  for (const ContainerEntry& entry : entries) {
    if (entry.sector != loaded) {
      if (read_sector(file, entry.sector, raw.get(), &payload) != ReaderError::none) return false;
      loaded = entry.sector;
    }
    if (std::size_t{entry.offset} + entry.length > payload.size()) return false;
    std::memcpy(out, payload.data() + entry.offset, entry.length);
    out += entry.length;
  }
  return true;
}

}  // namespace

void free_container_map(ContainerMap* map) {
  delete map;
}

void add_pool_sections(SectionFilter& filter, std::int32_t table_id) {
  filter.section(table_key(table_id), kPoolSectionKey);
}

const PoolObjectInfo* ContainerMap::object_info(std::uint32_t object_id) const {
  const auto found = std::lower_bound(
      objects.begin(), objects.end(), object_id,
      [](const PoolObjectInfo& info, std::uint32_t id) { return info.object_id < id; });
  return found != objects.end() && found->object_id == object_id ? &*found : nullptr;
}

PoolMapBuilder::PoolMapBuilder(const DbFile& file, std::int32_t table_id)
    : file_(file), map_(new (std::nothrow) ContainerMap), table_key_(table_key(table_id)) {}

void PoolMapBuilder::take_object_chunk(const Chunk& chunk) {
  const bool directory =
      chunk.kind == CHUNK_FIELD_REF_SIMPLE && chunk.ref_simple == kStreamDirectoryRef;
  const bool name = chunk.kind == CHUNK_FIELD_REF_LONG && as_text(chunk.ref) == kNameStream;
  const bool size = chunk.kind == CHUNK_DATA_SIMPLE && as_text(chunk.data) == kSizeStream;
  if (!directory && !name && !size) return;
  const std::uint64_t id = enclosing_key_value(chunk, 3);
  if (id > UINT32_MAX) return;
  try {
    PoolObjectInfo& info = objects_[static_cast<std::uint32_t>(id)];
    info.object_id = static_cast<std::uint32_t>(id);
    if (directory) read_stream_directory(chunk.data.span(), info);
    if (name) read_original_name(file_, chunk.data.span(), info);
    if (size && chunk.tail.len == kSizeValueSize) {
      info.has_size = true;
      info.width = static_cast<std::uint16_t>(read_be_uint(chunk.tail.bytes, 2));
      info.height = static_cast<std::uint16_t>(read_be_uint(chunk.tail.bytes + 2, 2));
    }
  } catch (const std::bad_alloc&) {
    // Only what the object says about itself is lost; its bytes are still mapped.
  }
}

Flow PoolMapBuilder::accept(const Chunk& chunk) {
  if (!map_) return Flow::go_on;
  if (chunk.kind != CHUNK_DATA_SEGMENT && is_object_description(chunk, table_key_)) {
    take_object_chunk(chunk);
    return Flow::go_on;
  }
  if (!is_pool_segment(chunk, table_key_)) return Flow::go_on;
  std::vector<ContainerEntry>& entries = map_->entries;
  if (!make_room(entries)) return Flow::stop;
  ContainerEntry entry;
  entry.object_id = static_cast<std::uint32_t>(enclosing_key_value(chunk, 3));
  entry.segment_index = chunk.segment_index;
  entry.sector = chunk.sector;
  entry.offset = chunk.data_offset;
  entry.length = chunk.data.len;
  entries.push_back(entry);
  return Flow::go_on;
}

ContainerMapPtr PoolMapBuilder::finish() {
  if (!map_) return nullptr;
  std::sort(map_->entries.begin(), map_->entries.end(), entry_before);
  try {
    map_->objects.reserve(objects_.size());
    for (auto& [id, info] : objects_) map_->objects.push_back(std::move(info));
  } catch (const std::bad_alloc&) {
    map_->objects.clear();  // the map still serves the objects' bytes
  }
  objects_.clear();
  return std::move(map_);
}

ContainerMapPtr build_container_map(DbFile& file, std::int32_t table_id) {
  PoolMapBuilder builder(file, table_id);
  SectionFilter filter;
  add_pool_sections(filter, table_id);
  // An early end of the walk still leaves a usable map of the segments found so far.
  walk_sections(file, filter, [&builder](const Chunk& chunk) { return builder.accept(chunk); });
  return builder.finish();
}

PoolResult assemble_pool_object(const DbFile& file, const ContainerMap* map,
                                std::uint32_t object_id, std::unique_ptr<std::uint8_t[]>* out_bytes,
                                std::size_t* out_length) {
  if (out_bytes != nullptr) out_bytes->reset();
  if (out_length != nullptr) *out_length = 0;
  if (map == nullptr || map->entries.empty()) return PoolResult::not_found;

  const std::vector<ContainerEntry>& entries = map->entries;
  const std::size_t first = first_entry_of(entries, object_id);
  if (first == entries.size()) return PoolResult::not_found;
  std::size_t end = first;
  std::uint64_t total = 0;
  for (; end < entries.size() && entries[end].object_id == object_id; ++end) {
    total += entries[end].length;
  }
  if (total == 0) return PoolResult::not_found;
  if (total > SIZE_MAX) return PoolResult::no_memory;

  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[total]);
  if (!bytes) return PoolResult::no_memory;
  if (!copy_segments(file, std::span(entries).subspan(first, end - first), bytes.get())) {
    return PoolResult::read_failed;
  }
  if (out_length != nullptr) *out_length = static_cast<std::size_t>(total);
  if (out_bytes != nullptr) *out_bytes = std::move(bytes);
  return PoolResult::ok;
}

void for_each_pool_object(const DbFile& file, const ContainerMap* map, PoolObjectCallback callback,
                          void* user) {
  if (map == nullptr || callback == nullptr) return;
  const std::vector<ContainerEntry>& entries = map->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0 && entries[i].object_id == entries[i - 1].object_id) continue;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    if (assemble_pool_object(file, map, entries[i].object_id, &bytes, &length) == PoolResult::ok &&
        bytes && length > 0) {
      callback(entries[i].object_id, bytes.get(), length, user);
    }
  }
}

}  // namespace kelpsift
