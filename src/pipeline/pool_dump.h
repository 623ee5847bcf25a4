// The pool dump's object files and manifest lines (the pool map itself is the reader's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "output/run_context.h"
#include "reader/db_file.h"
#include "reader/pool_map.h"

namespace kelpsift {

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
