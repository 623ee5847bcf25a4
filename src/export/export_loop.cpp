// The table export loop and the container-pool dump loop. Each kind of failure has one effect:
// a table skipped with a warning leaves the status alone, an output error is remembered in
// io_error, and a read or SQLite failure ends the loop while the JSON close and the clean-up
// still run.
#include "export/export_loop.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "export/container_pool.h"
#include "export/log.h"
#include "export/output_plan.h"
#include "export/paths.h"
#include "export/sqlite_writer.h"
#include "export/writers.h"
#include "reader/records.h"

namespace kelpsift {

namespace {

// These sizes count the terminating NUL, so a table file's path may have 4351 bytes and the
// manifest's path 6143.
constexpr std::size_t kTableFileSize = 4352;
constexpr std::size_t kManifestPathSize = 6144;
// Longest directory name that assign_table_dir_name builds with a suffix: 254 bytes, which with
// its NUL fits table_dir_name's 256.
constexpr std::size_t kMaxDirName = kDirNameSize - 2;

// The match is exact and case-sensitive. Counting, export and pool dump share this test, so the
// total in "Table n/m" agrees with the tables the loops visit.
bool passes_filter(const ExportContext& context, const TableInfo& table) {
  return context.table_filter == nullptr || std::strcmp(table.name, context.table_filter) == 0;
}

int count_tables_to_process(const ExportContext& context, const TableList& tables) {
  int count = 0;
  for (const TableInfo& table : tables.items) count += passes_filter(context, table) ? 1 : 0;
  return count;
}

// The first max_bytes bytes of text, backed off so that no UTF-8 sequence is split.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
  // For "aé" (bytes 61 C3 A9) and a limit of 2, text[2] is the continuation byte A9, so length
  // drops to 1 and the result is "a". The loop looks at the first byte left out; when nothing is
  // cut there is no such byte, and length < text.size() keeps the index in range.
  std::size_t length = std::min(text.size(), max_bytes);
  while (length > 0 && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    --length;
  }
  return std::string(text.substr(0, length));
}

// Flushes and closes a per-table file or the single output file; standard output stays open.
void close_data_stream(ExportContext& context) {
  if (context.out == stdout) return;
  // The stream's error flag has to be read before fclose ends the stream's life. It reports
  // earlier failed writes, while fclose reports a failure to flush what was still buffered; both
  // checks are needed.
  if (std::ferror(context.out)) context.io_error = 1;
  if (std::fclose(context.out) != 0) context.io_error = 1;
  // The closed stream must not stay reachable through context.out.
  context.out = stdout;
}

void open_table_file(ExportContext& context, const char* extension) {
  const std::string path =
      cut_text(std::string(context.container_dir) + "/" + context.table_dir_name + extension,
               kTableFileSize - 1);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    log_message(context, "WARN", "Cannot open %s, using stdout", path.c_str());
    // The table's data goes to standard output instead, and close_data_stream then leaves that
    // stream open because it compares against stdout.
    context.out = stdout;
    return;
  }
  // Done before anything is written to the new stream.
  use_large_buffer(file, StreamSlot::table_file);
  context.out = file;
}

// Opens the table's output; false only when the SQLite table cannot be set up.
bool open_table_output(ExportContext& context, const TableInfo& table) {
  switch (context.format) {
    case FORMAT_CSV:
      if (context.directory_mode) {
        open_table_file(context, ".csv");
      } else if (context.table_number > 1 && context.table_filter == nullptr) {
        std::fputc('\n', context.out);
      }
      if (!context.no_header) csv_write_header(context);
      return true;
    case FORMAT_JSON:
      if (context.directory_mode) open_table_file(context, ".json");
      json_begin_table(context, table.name);
      return true;
    case FORMAT_SQLITE:
      // A table without columns gets no SQLite table, yet counts as set up, so its records are
      // still read and sqlite_end_table still runs.
      return context.columns->count() == 0 || sqlite_begin_table(context, table.name);
  }
  return true;
}

// Ends the table in the writer first, since that may still write to context.out, and only then
// closes the per-table file. Without directory mode the stream stays open for the next table.
void close_table_output(ExportContext& context) {
  switch (context.format) {
    case FORMAT_CSV:
      csv_end_table(context);
      if (context.directory_mode) close_data_stream(context);
      return;
    case FORMAT_JSON:
      json_end_table(context);
      if (context.directory_mode) close_data_stream(context);
      return;
    case FORMAT_SQLITE:
      sqlite_end_table(context);
      return;
  }
}

// Clears what belongs to one table. total_rows and io_error are left alone because they cover the
// whole run, and table_number goes up even for a table that is skipped afterwards.
void reset_table_state(ExportContext& context, const TableInfo& table) {
  context.sqlite_error = 0;
  context.last_record_id = -1;
  context.row_open = 0;
  context.table_rows = 0;
  context.table_number += 1;
  context.first_object = 1;
  assign_table_dir_name(context, table.name);
}

// next_table covers finished and skipped tables alike; end_loop makes run_export stop and return
// status 1.
enum class TableOutcome { next_table, end_loop };

// The table's end in the log: a failed read or SQLite failure ends the loop, else it is done.
TableOutcome finish_table(ExportContext& context, const TableInfo& table, int code) {
  // A read error is tested first, so when both failures are present only the read error is
  // reported.
  if (code != ERR_NONE) {
    context.progress.clear();
    log_message(context, "ERROR", "Read failed for table '%s': %s (%d)", table.name,
                reader_error_message(code), code);
    std::fprintf(stderr, "Read failed for table '%s': %s (%d)\n", table.name,
                 reader_error_message(code), code);
    return TableOutcome::end_loop;
  }
  if (context.format == FORMAT_SQLITE && context.sqlite_error) {
    context.progress.clear();
    log_message(context, "ERROR", "SQLite failed while exporting table '%s'", table.name);
    std::fprintf(stderr, "SQLite error while exporting table '%s'\n", table.name);
    return TableOutcome::end_loop;
  }
  log_message(context, "INFO", "Table %d/%d: '%s' — done (%d rows)", context.table_number,
              context.tables_to_process, table.name, context.table_rows);
  return TableOutcome::next_table;
}

// Takes one table from catalogue to closed output. The context only borrows the column list and
// the container map, which are owned by locals here, so each borrowed pointer is cleared before
// its owner goes away.
TableOutcome export_table(ExportContext& context, DbFile& file, const TableInfo& table) {
  reset_table_state(context, table);
  TableCatalogue catalogue;
  read_table_catalogue(file, table, catalogue);
  ColumnListPtr columns = std::move(catalogue.columns);
  // Nothing has been opened for the table at this point, so it can be left without closing any
  // output.
  if (!columns) {
    log_message(context, "WARN", "Table %d/%d: '%s' — cannot list columns, skipping",
                context.table_number, context.tables_to_process, table.name);
    return TableOutcome::next_table;
  }
  context.columns = columns.get();
  log_message(context, "INFO", "Table %d/%d: '%s' (%d columns) — starting", context.table_number,
              context.tables_to_process, table.name, static_cast<int>(columns->count()));
  // The table's share of sectors read needs a hook in the walk; until then the line has no bar.
  context.progress.begin_table(context.table_number, context.tables_to_process, table.name, 0);

  if (!open_table_output(context, table)) {
    log_message(context, "ERROR", "SQLite setup failed for table '%s'", table.name);
    context.columns = nullptr;
    return TableOutcome::end_loop;
  }

  ContainerMapPtr map = std::move(catalogue.pool);
  // The map and the file must be in place before read_records starts, as export_value gets only
  // the context as its user pointer.
  context.container_map = map.get();
  context.file = &file;
  const int code = read_records(file, table, export_value, &context);
  context.container_map = nullptr;
  context.file = nullptr;
  map.reset();

  // Runs after a failed read too, so the rows already exported are properly ended. It comes before
  // context.columns is cleared, which keeps the columns available to the writers.
  close_table_output(context);
  context.columns = nullptr;
  return finish_table(context, table, code);
}

int run_export(ExportContext& context, DbFile& file, const TableList& tables) {
  // In JSON without directory mode all tables share one document, opened before the loop and
  // closed after it, also when the loop breaks off early.
  const bool single_document = context.format == FORMAT_JSON && !context.directory_mode;
  if (single_document) json_begin_document(context);
  int status = 0;
  for (const TableInfo& table : tables.items) {
    if (!passes_filter(context, table)) continue;
    if (export_table(context, file, table) == TableOutcome::end_loop) {
      status = 1;
      break;
    }
  }
  if (single_document) json_end_document(context);
  log_message(context, "INFO", "Complete: %d table(s), %ld total rows", context.table_number,
              static_cast<long>(context.total_rows));
  return status;
}

// Dumps one table's pool. Each early return skips just this table: it adds no manifest lines, and
// dump_pools goes on with the next one.
void dump_table_pool(ExportContext& context, DbFile& file, const TableInfo& table,
                     const std::string& pool_dir, std::FILE* manifest) {
  context.table_number += 1;
  assign_table_dir_name(context, table.name);
  // The map's entries point into the file's sector payloads, so the file must stay open until the
  // objects have been written.
  ContainerMapPtr map = build_container_map(file, table.id);
  if (!map) {
    log_message(context, "WARN", "Table %d/%d: '%s' — cannot allocate container map",
                context.table_number, context.tables_to_process, table.name);
    return;
  }
  PoolDumpState state;
  state.context = &context;
  state.manifest = manifest;
  copy_cut(state.table_name, sizeof state.table_name, context.table_dir_name);
  const std::string table_pool_dir = pool_dir + "/" + context.table_dir_name;
  // A length equal to the buffer size is refused as well, because the NUL needs a byte; copy_cut
  // below therefore never shortens the path.
  if (table_pool_dir.size() >= sizeof state.table_pool_dir) {
    log_message(context, "WARN", "Table path too long, skipping '%s'", table.name);
    return;
  }
  copy_cut(state.table_pool_dir, sizeof state.table_pool_dir, table_pool_dir);
  if (make_directories(state.table_pool_dir) != 0) {
    log_message(context, "WARN", "Cannot create %s", state.table_pool_dir);
    return;
  }
  log_message(context, "INFO", "Table %d/%d: '%s' — dumping container pool", context.table_number,
              context.tables_to_process, table.name);
  for_each_pool_object(file, map.get(), write_pool_object, &state);
}

// Creates the pool directory and the manifest, then lets each table append its lines to that one
// stream. Failures before the table loop return 1 without touching any table.
int dump_pools(ExportContext& context, DbFile& file, const TableList& tables) {
  const std::string pool_dir = std::string(context.container_dir) + "/container_pool";
  // container_dir holds at most 4095 bytes and "/container_pool" adds 15, so the longest path is
  // 4110 bytes against a limit of 5120.
  if (pool_dir.size() >= kPoolPathSize) {
    std::fputs("Error: output path too long\n", stderr);
    return 1;
  }
  if (make_directories(pool_dir.c_str()) != 0) {
    std::fprintf(stderr, "Error: cannot create directory: %s\n", pool_dir.c_str());
    return 1;
  }
  const std::string manifest_path = pool_dir + "/_manifest.tsv";
  if (manifest_path.size() >= kManifestPathSize) {
    std::fputs("Error: output path too long\n", stderr);
    return 1;
  }
  std::FILE* manifest = std::fopen(manifest_path.c_str(), "w");
  if (manifest == nullptr) {
    std::perror(manifest_path.c_str());
    return 1;
  }
  std::fputs("table\tobject_id\tsize_bytes\trelative_path\n", manifest);
  for (const TableInfo& table : tables.items) {
    if (passes_filter(context, table)) dump_table_pool(context, file, table, pool_dir, manifest);
  }
  // The error flag is sticky, so one test after the loop covers the header and every line written
  // by the tables; fclose adds the final flush.
  bool failed = std::ferror(manifest) != 0;
  if (std::fclose(manifest) != 0) failed = true;
  if (failed) {
    std::perror(manifest_path.c_str());
    context.io_error = 1;
    return 1;
  }
  log_message(context, "INFO", "Container pool manifest: container_pool/_manifest.tsv");
  return 0;
}

// The logged count includes tables whose pool was skipped, since dump_table_pool raises
// table_number first. It is 0 when dump_pools fails before its loop.
int run_pool_dump(ExportContext& context, DbFile& file, const TableList& tables) {
  const int status = dump_pools(context, file, tables);
  log_message(context, "INFO", "Container pool dump finished (%d table(s) scanned)",
              context.table_number);
  return status;
}

// True when one named file holds the whole CSV or JSON output. Directory mode closes its files
// table by table, and SQLite and the pool dump do not write their results through context.out.
bool is_single_file_plan(const ExportContext& context, const char* output_path) {
  return output_path != nullptr && context.format != FORMAT_SQLITE && !context.directory_mode &&
         !context.dump_container_pool;
}

}  // namespace

// Gives the table a directory name no earlier table of this run has. If three names all sanitize
// to "A", they become "A", "A_2" and "A_3": each suffix is added to the sanitized name, not to the
// previous attempt.
void assign_table_dir_name(ExportContext& context, const char* table_name) {
  char safe[kDirNameSize];
  sanitize_name(safe, sizeof safe, table_name);
  std::string name = safe;
  for (int suffix = 2; context.taken_dir_names.contains(name); ++suffix) {
    const std::string ending = "_" + std::to_string(suffix);
    // The base is shortened to make room for the suffix, so it survives in long names: "_2" leaves
    // 252 bytes for the base, "_10" leaves 251.
    name = utf8_prefix(safe, kMaxDirName - ending.size()) + ending;
  }
  context.taken_dir_names.insert(name);
  copy_cut(context.table_dir_name, sizeof context.table_dir_name, name);
}

// Takes ownership of the file and the table list and releases both before the outputs are
// finished. The context's database handle and log file are closed here too, so neither may be used
// after the call.
int export_tables(ExportContext& context, DbFilePtr file, TableListPtr tables,
                  const char* output_path) {
  context.tables_to_process = count_tables_to_process(context, *tables);
  log_message(context, "INFO", "Found %d table(s), %d to process",
              static_cast<int>(tables->count()), context.tables_to_process);
  const int status = context.dump_container_pool ? run_pool_dump(context, *file, *tables)
                                                 : run_export(context, *file, *tables);

  tables.reset();
  file.reset();
  if (context.db != nullptr) {
    sqlite3_close(context.db);
    context.db = nullptr;
  }
  context.progress.finish();
  // Has to follow run_export, which writes the end of a JSON document to this file.
  if (is_single_file_plan(context, output_path)) close_single_file(context, output_path);
  check_standard_output(context);
  if (context.log_file != nullptr) {
    std::fclose(context.log_file);
    context.log_file = nullptr;
  }
  // io_error is read last, so an error recorded while the outputs are being closed still turns the
  // result into 1.
  return context.io_error ? 1 : status;
}

}  // namespace kelpsift
