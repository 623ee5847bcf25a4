// The state of one run in four parts: the options the command line gave, the outputs the plan
// opened (each closes itself), the run's progress over its tables, and the table being exported;
// and the status line a terminal shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "output/format.h"
#include "output/interrupts.h"
#include "output/location.h"
#include "output/outputs.h"
#include "output/progress.h"
#include "output/temporary_files.h"
#include "reader/catalogue.h"

namespace kelpsift {

struct ContainerMap;
struct DbFile;

inline constexpr std::size_t kPathSize = 4096;    // the plan's paths
inline constexpr std::size_t kDirNameSize = 256;  // a table's directory name, with its NUL

// What the command line asks for; fixed for the run.
struct RunOptions {
  const OutputFormat* format = default_format();
  bool pretty = false;
  bool no_header = false;
  bool list_tables = false;
  bool verbose = false;
  bool dump_container_pool = false;
  bool typed = false;  // --typed: values read by their field's type, repetitions exported
  // The -t names, each as given (compared byte for byte); none: every table.
  std::vector<std::string_view> table_filter;
  const char* sql_dialect = nullptr;  // --sql-dialect (-f sql); none: PostgreSQL

  bool exports_table(std::string_view name) const {
    return table_filter.empty() || std::ranges::find(table_filter, name) != table_filter.end();
  }
  bool sql_inserts = false;     // --sql-inserts: PostgreSQL rows as INSERT statements, not COPY
  bool sql_clean = false;       // --clean: every table dropped before it is created
  bool record_id = false;       // --record-id: a first column of each row's stored record id
  bool original_names = false;  // --original-names: container files named as they were stored
};

// Where the run writes, as the plan decided and opened it.
struct RunOutputs {
  bool directory_mode = false;  // one data file per table inside the -o directory
  OutputLocation location;      // every output below is reached from it
  // The -o directory is a folder the run made in the user's (one of several inputs): a link
  // there is not followed.
  bool own_output_folder = false;
  std::string container_dir;  // extracted container files go below it ("" for none)
  DataStream data;            // standard output, or the single output file
  FilePtr log;                // the run log, when it could be opened
  // The process's interrupt registry (none: an interrupt removes nothing of this run), and the
  // log's entry in it.
  InterruptRegistry* interrupts = nullptr;
  InterruptEntry log_entry;
  // The unfinished table's container folder in the registry, while the table is exported.
  InterruptEntry container_folder;
  // The input, which no output may replace.
  const char* input_path = nullptr;
  // The log's WARN and ERROR lines so far, and whether any line has reached its file.
  int logged_warnings = 0;
  int logged_errors = 0;
  bool log_written = false;
  SqliteDatabase database;  // the SQLite plan's output database
  // The single output file and the database, under temporary names until the run's end.
  OutputFile data_file;
  OutputFile database_file;
  bool io_error = false;  // output was lost: the run ends with status 1
};

struct RunProgress {
  std::int32_t tables_to_process = 0;
  std::int32_t tables_started = 0;  // the number of the current table, counted from 1
  std::int64_t total_rows = 0;
  bool live_damage = false;  // a live sector cannot be decoded or stops early: status 1
  // Every table directory name given out in this run and the data file each implies, so that
  // no two tables' outputs share a name.
  std::set<std::string> taken_dir_names;
};

// The table being exported.
struct TableState {
  const ColumnList* columns = nullptr;
  const ContainerMap* container_map = nullptr;  // none: pool references stay text
  const DbFile* file = nullptr;                 // the file the container map's positions lie in
  std::string dir_name;  // the table's safe name, unique in the run (at most 254 bytes)
  std::int32_t rows = 0;
  bool incomplete = false;          // its read failed: its own output keeps what was at its name
  bool container_dir_made = false;  // its container directory exists
  // The file each pool object was first extracted to, by object id: later references to the
  // object become hard links to it.
  std::map<std::uint32_t, std::string> pool_files;
  // The container file names given out in the row container_row (every name holds its row):
  // two columns whose names are made safe alike must not share one file.
  std::int32_t container_row = 0;
  std::set<std::string> container_names;
  // The table's own file, which could not be made, and why ("out/People.csv: Permission
  // denied"); empty while none was refused.
  std::string refused_output;
};

struct ExportContext {
  RunOptions options;
  RunOutputs outputs;
  RunProgress progress;
  TableState table;
  Progress status_line;  // on a terminal; off unless the run asks for it
};

}  // namespace kelpsift
