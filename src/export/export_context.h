// The whole state of one run: options, output plan, per-table state and the writers' row state.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "export/progress.h"
#include "reader/catalogue.h"

namespace kelpsift {

struct ContainerMap;
struct DbFile;

enum ExportFormat : std::int32_t {
  FORMAT_CSV = 0,
  FORMAT_JSON = 1,
  FORMAT_SQLITE = 2,
};

// "csv", "json" or "sqlite".
const char* format_name(ExportFormat format);

inline constexpr std::size_t kPathSize = 4096;    // the plan's paths
inline constexpr std::size_t kDirNameSize = 256;  // table_dir_name

struct ExportContext {
  ExportFormat format = FORMAT_CSV;
  int pretty = 0;
  int no_header = 0;
  int list_tables = 0;
  int verbose = 0;
  int directory_mode = 0;
  const char* table_filter = nullptr;  // the -t argument itself
  std::FILE* out = stdout;
  std::FILE* log_file = nullptr;
  // The log's WARN and ERROR lines so far, and whether any line has reached its file.
  int logged_warnings = 0;
  int logged_errors = 0;
  bool log_written = false;
  const ColumnList* columns = nullptr;
  std::int32_t last_record_id = 0;
  int row_open = 0;
  int first_object = 0;
  int first_table = 1;
  char table_dir_name[kDirNameSize] = {};
  std::int32_t tables_to_process = 0;
  std::int32_t table_number = 0;
  std::int32_t table_rows = 0;
  std::int64_t total_rows = 0;
  std::int32_t csv_next_column = 0;
  char container_dir[kPathSize] = {};
  const ContainerMap* container_map = nullptr;
  const DbFile* file = nullptr;  // the file the container map's positions lie in
  int io_error = 0;
  int dump_container_pool = 0;
  int sqlite_error = 0;
  int transaction_open = 0;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert_stmt = nullptr;

  // The record number of the open CSV row, so that a later record always finishes it first.
  std::int32_t csv_row_record = 0;
  // Every table_dir_name given out in this run, so that no two tables share one.
  std::set<std::string> taken_dir_names;
  // The status line on a terminal; off unless the run asks for it.
  Progress progress;
};

}  // namespace kelpsift
