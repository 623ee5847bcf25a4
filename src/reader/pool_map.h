// A table's container pool: the sorted map of its numbered segments, kept as positions in the
// file, what each object says about itself (its streams, original name, kind and picture size),
// and the joining of an object, read from the file when it is wanted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reader/db_file.h"
#include "reader/walker.h"

namespace kelpsift {

struct ContainerEntry {
  std::uint32_t object_id = 0;
  std::uint16_t segment_index = 0;
  std::uint16_t offset = 0;  // where the segment's bytes begin inside its sector's payload
  std::uint32_t sector = 0;
  std::uint32_t length = 0;
};

// One stream of a pool object's directory: its four-character type (FILE, FNAM, PNGf, JPEG,
// SIZE, DPI_ ...; as stored, not checked) and its length in bytes.
struct PoolStream {
  std::string type;
  std::uint32_t length = 0;
};

// What a pool object says about itself beside its bytes. Texts are as stored (decoded, never
// made safe: a name may hold control characters or "../").
struct PoolObjectInfo {
  std::uint32_t object_id = 0;
  std::vector<PoolStream> streams;  // the stream directory in stored order (whole entries only)
  std::string kind;                 // "image" or "file" as stored; empty without a readable FNAM
  std::string original_name;        // the name it was stored under; empty likewise
  bool has_size = false;            // a SIZE stream gave width and height
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// Entries sorted by object id, then by segment index; objects (those with anything to say about
// themselves) sorted by object id.
struct ContainerMap {
  std::vector<ContainerEntry> entries;
  std::vector<PoolObjectInfo> objects;
  std::uint64_t count() const { return entries.size(); }
  // The object's information; none when the pool says nothing about it.
  const PoolObjectInfo* object_info(std::uint32_t object_id) const;
};

void free_container_map(ContainerMap* map);
struct ContainerMapDeleter {
  void operator()(ContainerMap* map) const { free_container_map(map); }
};
using ContainerMapPtr = std::unique_ptr<ContainerMap, ContainerMapDeleter>;

// The pool sections of a table (T + 128, 31), where a scoped walk finds its segments.
void add_pool_sections(SectionFilter& filter, std::int32_t table_id);

// Gathers the pool segments of one table and what its objects say about themselves from the
// chunks of a walk.
class PoolMapBuilder : public ChunkConsumer {
 public:
  PoolMapBuilder(const DbFile& file, std::int32_t table_id);
  // Flow::stop only when the entry array cannot grow; the map keeps what it has.
  Flow accept(const Chunk& chunk) override;
  // The sorted map; none only when it cannot be allocated.
  ContainerMapPtr finish();

 private:
  void take_object_chunk(const Chunk& chunk);

  const DbFile& file_;
  ContainerMapPtr map_;
  std::uint64_t table_key_ = 0;
  std::map<std::uint32_t, PoolObjectInfo> objects_;
};

// One walk over the table's pool sectors; none only when the map cannot be allocated.
ContainerMapPtr build_container_map(DbFile& file, std::int32_t table_id);

// How joining a pool object went; its own vocabulary, apart from the reader's error codes.
enum class PoolResult : std::uint8_t { ok, not_found, no_memory, read_failed };

// Reads object_id's segments from the file and joins them into one new buffer of its exact size.
PoolResult assemble_pool_object(const DbFile& file, const ContainerMap* map,
                                std::uint32_t object_id, std::unique_ptr<std::uint8_t[]>* out_bytes,
                                std::size_t* out_length);

using PoolObjectCallback = void (*)(std::uint32_t object_id, const std::uint8_t* bytes,
                                    std::size_t length, void* user);
// Every object of the map in id order, each joined in turn (one object in memory at a time).
void for_each_pool_object(const DbFile& file, const ContainerMap* map, PoolObjectCallback callback,
                          void* user);

}  // namespace kelpsift
