// A table's container pool: the sorted map of its numbered segments, the joining of an object,
// and the pool dump's object files and manifest lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "export/export_context.h"
#include "reader/db_file.h"

namespace kelpsift {

struct ContainerEntry {
  std::uint32_t object_id = 0;
  std::uint16_t segment_index = 0;
  const std::uint8_t* data = nullptr;  // inside a sector payload; valid until db_close
  std::uint64_t length = 0;
};

// Entries sorted by object id, then by segment index.
struct ContainerMap {
  std::vector<ContainerEntry> entries;
  std::uint64_t count() const { return entries.size(); }
};

void free_container_map(ContainerMap* map);
struct ContainerMapDeleter {
  void operator()(ContainerMap* map) const { free_container_map(map); }
};
using ContainerMapPtr = std::unique_ptr<ContainerMap, ContainerMapDeleter>;

// One walk over the file; none only when the map cannot be allocated.
ContainerMapPtr build_container_map(DbFile& file, std::int32_t table_id);

enum PoolResult : int { POOL_OK = 0, POOL_NOT_FOUND = 2, POOL_NO_MEMORY = 4 };

// Joins object_id's segments into one new buffer of its exact size.
int assemble_pool_object(const ContainerMap* map, std::uint32_t object_id,
                         std::unique_ptr<std::uint8_t[]>* out_bytes, std::size_t* out_length);

using PoolObjectCallback = void (*)(std::uint32_t object_id, const std::uint8_t* bytes,
                                    std::size_t length, void* user);
void for_each_pool_object(const ContainerMap* map, PoolObjectCallback callback, void* user);

inline constexpr std::size_t kPoolPathSize = 5120;

struct PoolDumpState {
  ExportContext* context = nullptr;
  char table_pool_dir[kPoolPathSize] = {};
  std::FILE* manifest = nullptr;
  char table_name[kDirNameSize] = {};  // the table's dir_name
};

// The pool dump's per-object callback (user is a PoolDumpState).
void write_pool_object(std::uint32_t object_id, const std::uint8_t* bytes, std::size_t length,
                       void* user);

}  // namespace kelpsift
