// The table export loop and the container-pool dump loop. Each kind of failure has one effect:
// a table skipped with a warning leaves the status alone, an output error is remembered in
// io_error, and a read or writer failure ends the loop while the writer's finish and the
// clean-up still run.
#include "pipeline/table_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/log.h"
#include "output/names.h"
#include "output/outputs.h"
#include "output/paths.h"
#include "output/plan.h"
#include "output/printable.h"
#include "output/report.h"
#include "output/safe_files.h"
#include "output/temporary_files.h"
#include "output/unique_names.h"
#include "pipeline/damage_report.h"
#include "pipeline/pool_dump.h"
#include "pipeline/record_pipeline.h"
#include "pipeline/row_assembler.h"
#include "reader/conventions.h"
#include "reader/damage.h"
#include "reader/records.h"
#include "reader/structure.h"
#include "reader/utf8.h"
#include "writers/formats.h"

namespace kelpsift {

namespace {

constexpr std::size_t kManifestPathSize = 6144;
constexpr std::size_t kMaxDirName = kDirNameSize - 2;

bool passes_filter(const ExportContext& context, const TableInfo& table) {
  return context.options.exports_table(table.name);
}

std::vector<TableInfo> tables_to_export(const ExportContext& context, const TableList& tables) {
  std::vector<TableInfo> exported;
  for (const TableInfo& table : tables.items) {
    if (passes_filter(context, table)) exported.push_back(table);
  }
  return exported;
}

int count_tables_to_process(const ExportContext& context, const TableList& tables) {
  return static_cast<int>(tables_to_export(context, tables).size());
}

// The table's name as messages show it: one line, control characters escaped.
std::string shown(const TableInfo& table) {
  return printable_name(table.name);
}

void reset_table_state(ExportContext& context, const TableInfo& table) {
  context.table = TableState();
  context.progress.tables_started += 1;
  assign_table_dir_name(context, table.name);
}

// How a table's export went; each outcome has one effect on the run.
enum class TableOutcome {
  exported,      // every row it has reached the writer: the next table follows
  skipped,       // its columns cannot be listed: a warning, and the next table follows
  unmade,        // its file cannot be made: an error (the run fails), and the next table follows
  setup_failed,  // the writer cannot begin it: the export ends
  read_failed,   // the reader failed part way: the export ends
  write_failed,  // the writer failed (and stopped the read, or could not end the table)
};

bool ends_export(TableOutcome outcome) {
  return outcome != TableOutcome::exported && outcome != TableOutcome::skipped &&
         outcome != TableOutcome::unmade;
}

// Whose failure ended the table, if any: a writer that failed, or stopped the read, is named,
// never the read.
TableOutcome table_outcome(ReaderError code, bool writer_stopped, bool written) {
  if (!written || (code == ReaderError::aborted && writer_stopped)) {
    return TableOutcome::write_failed;
  }
  return code != ReaderError::none ? TableOutcome::read_failed : TableOutcome::exported;
}

// ": <the library's words>" of a writer's failure, when it has any.
std::string reason_suffix(const WriteFailure& failure) {
  return failure.message.empty() ? std::string() : ": " + failure.message;
}

// A writer that failed: the output and the system's reason for a failed write, else the format's
// failure with the library's words.
void report_writer_failure(ExportContext& context, const TableInfo& table, const Writer& writer) {
  const WriteFailure failure = writer.failure();
  if (failure.system_error != 0 && !failure.output.empty()) {
    report_write_error(context, failure.output, failure.system_error);
    return;
  }
  report(context, Message::writer_failed, {writer.name(), shown(table), reason_suffix(failure)});
}

// The table's end in the log and on standard error. A writer that could not end the table is
// told first; a read that failed otherwise gives the reader's line.
TableOutcome finish_table(ExportContext& context, const DbFile& file, const TableInfo& table,
                          ReaderError code, const Writer& writer, bool writer_stopped,
                          bool written) {
  const TableOutcome outcome = table_outcome(code, writer_stopped, written);
  if (!written) {
    report_writer_failure(context, table, writer);
    return outcome;
  }
  if (code != ReaderError::none) {
    report(context, Message::read_failed,
           {shown(table), reader_error_message(code), std::to_string(error_number(code))});
    return outcome;
  }
  const bool may_miss_rows = context.progress.live_damage && damage_may_hide_records(file, table);
  log_message(context, "INFO", "Table %d/%d: '%s' — done (%d rows%s)",
              context.progress.tables_started, context.progress.tables_to_process,
              shown(table).c_str(), context.table.rows,
              may_miss_rows ? "; a damaged sector may have held more" : "");
  return TableOutcome::exported;
}

void tell_status_line(std::size_t done, std::size_t total, void* user) {
  static_cast<Progress*>(user)->sectors_read(done, total);
}

// The table's records through the assembler; the status line follows the walk's sectors.
ReaderError read_records_with_progress(ExportContext& context, TableReads& reads,
                                       RowAssembler& assembler) {
  return reads.records(RowAssembler::handler, &assembler, assembler.read_notes(),
                       context.status_line.on() ? tell_status_line : nullptr, &context.status_line);
}

// structure: the file's occurrences and relationships, when the writer uses them; conventions:
// the file's, when the run read them.
TableOutcome export_table(ExportContext& context, DbFile& file, const TableInfo& table,
                          TableReads& reads, Writer& writer, RowAssembler& assembler,
                          const FileStructure* structure, const ConventionsReading* conventions) {
  reset_table_state(context, table);
  TableCatalogue catalogue;
  reads.catalogue(catalogue);
  ColumnListPtr columns = std::move(catalogue.columns);
  // A table without columns gets no column of record ids either.
  const bool record_id = context.options.record_id && columns && !columns->items.empty();
  if (record_id) columns = with_record_id_column(*columns);
  if (!columns) {
    log_message(context, "WARN", "Table %d/%d: '%s' — cannot list columns, skipping",
                context.progress.tables_started, context.progress.tables_to_process,
                shown(table).c_str());
    return TableOutcome::skipped;
  }
  context.table.columns = columns.get();
  log_message(context, "INFO", "Table %d/%d: '%s' (%d columns) — starting",
              context.progress.tables_started, context.progress.tables_to_process,
              shown(table).c_str(), static_cast<int>(columns->count()));
  // The sector count comes with the records walk, through its progress hook.
  context.status_line.begin_table(context.progress.tables_started,
                                  context.progress.tables_to_process, shown(table), 0);

  assembler.begin_table(*columns, table.name, record_id, catalogue.globals.get());
  if (!writer.begin_table(TableStart{table.name, columns.get(), assembler.typed_layout(), &file,
                                     record_id, structure, table.id, conventions})) {
    if (!context.table.refused_output.empty()) {
      // The table's file cannot be made: that table fails, the others go on.
      report(context, Message::table_file_unmade, {context.table.refused_output, shown(table)});
      context.outputs.io_error = true;
      context.table = TableState();
      return TableOutcome::unmade;
    }
    report(context, Message::writer_setup_failed,
           {writer.name(), shown(table), reason_suffix(writer.failure())});
    context.table = TableState();
    return TableOutcome::setup_failed;
  }

  ContainerMapPtr map = std::move(catalogue.pool);
  context.table.container_map = map.get();
  context.table.file = &file;
  const ReaderError code = read_records_with_progress(context, reads, assembler);
  context.table.incomplete = code != ReaderError::none;
  assembler.end_table();
  context.table.container_map = nullptr;
  context.table.file = nullptr;
  map.reset();

  const bool written = writer.end_table();
  // The table's files are all written: an interrupt leaves them.
  context.outputs.container_folder.reset();
  context.table.columns = nullptr;
  return finish_table(context, file, table, code, writer, assembler.writer_stopped(), written);
}

int run_export(ExportContext& context, DbFile& file, const TableList& tables) {
  std::unique_ptr<Writer> writer = make_writer(context);
  RowAssembler assembler(context, *writer);
  // The file's conventions, read once for the typed values and the writer alike.
  std::optional<ConventionsReading> conventions;
  if (context.options.typed || writer->reads_conventions()) conventions = read_conventions(file);
  if (context.options.typed) assembler.use_typed_run(start_typed_run(context, *conventions));
  const ConventionsReading* file_conventions = conventions ? &*conventions : nullptr;
  // What cannot be read of the graph is left out of it; the tables are exported all the same.
  FileStructure structure;
  if (writer->uses_structure()) read_structure(file, tables, structure);
  const FileStructure* graph = writer->uses_structure() ? &structure : nullptr;
  int status = 0;
  {
    // The catalogues and records, read ahead of the writing; a read still ahead when the loop
    // ends is stopped here.
    const std::vector<TableInfo> exported = tables_to_export(context, tables);
    TableReads reads(file, exported);
    for (const TableInfo& table : exported) {
      if (ends_export(export_table(context, file, table, reads, *writer, assembler, graph,
                                   file_conventions))) {
        status = 1;
        break;
      }
    }
  }
  writer->finish();
  log_message(context, "INFO", "Complete: %d table(s), %ld total rows",
              context.progress.tables_started, static_cast<long>(context.progress.total_rows));
  return status;
}

void dump_table_pool(ExportContext& context, DbFile& file, const TableInfo& table,
                     const std::string& pool_dir, std::FILE* manifest) {
  reset_table_state(context, table);
  ContainerMapPtr map = build_container_map(file, table.id);
  if (!map) {
    log_message(context, "WARN", "Table %d/%d: '%s' — cannot allocate container map",
                context.progress.tables_started, context.progress.tables_to_process,
                shown(table).c_str());
    return;
  }
  PoolDumpState state;
  state.context = &context;
  state.manifest = manifest;
  copy_cut(state.table_name, sizeof state.table_name, context.table.dir_name);
  const std::string table_pool_dir = pool_dir + "/" + context.table.dir_name;
  if (table_pool_dir.size() >= sizeof state.table_pool_dir) {
    log_message(context, "WARN", "Table path too long, skipping '%s'", shown(table).c_str());
    return;
  }
  copy_cut(state.table_pool_dir, sizeof state.table_pool_dir, table_pool_dir);
  errno = 0;
  if (make_output_folders(context.outputs.location, table_pool_dir) != 0) {
    if (errno == ELOOP) {
      report_unopened_output(context, state.table_pool_dir, ELOOP);
    } else {
      log_message(context, "WARN", "Cannot create %s", state.table_pool_dir);
      // A file in the folder's place skips the table; a failing disk loses its objects.
      if (errno != ENOTDIR) context.outputs.io_error = true;
    }
    return;
  }
  log_message(context, "INFO", "Table %d/%d: '%s' — dumping container pool",
              context.progress.tables_started, context.progress.tables_to_process,
              shown(table).c_str());
  for_each_pool_object(file, map.get(), write_pool_object, &state);
}

int dump_pools(ExportContext& context, DbFile& file, const TableList& tables) {
  const std::string pool_dir = context.outputs.container_dir + "/container_pool";
  if (pool_dir.size() >= kPoolPathSize) {
    tell(Message::output_path_too_long, {});
    return 1;
  }
  errno = 0;
  if (make_output_folders(context.outputs.location, pool_dir) != 0) {
    tell(Message::folder_unmade,
         {pool_dir, errno == ELOOP ? ": " + open_failure_reason(ELOOP) : std::string()});
    return 1;
  }
  const std::string manifest_path = pool_dir + "/_manifest.tsv";
  if (manifest_path.size() >= kManifestPathSize) {
    tell(Message::output_path_too_long, {});
    return 1;
  }
  OutputFile manifest_file;
  FilePtr manifest(manifest_file.open(context.outputs.location, manifest_path, "w"));
  if (!manifest) {
    tell(Message::manifest_unopened, {manifest_path, open_failure_reason(errno)});
    return 1;
  }
  std::fputs("table\tobject_id\tsize_bytes\trelative_path\n", manifest.get());
  for (const TableInfo& table : tables.items) {
    if (passes_filter(context, table)) {
      dump_table_pool(context, file, table, pool_dir, manifest.get());
    }
  }
  bool failed = std::ferror(manifest.get()) != 0;
  if (std::fclose(manifest.release()) != 0) failed = true;
  if (!manifest_file.finish(!failed)) failed = true;
  if (failed) {
    std::perror(manifest_path.c_str());
    context.outputs.io_error = true;
    return 1;
  }
  log_message(context, "INFO", "Container pool manifest: container_pool/_manifest.tsv");
  return 0;
}

// The database takes its final name; what stopped it is named, a refused link as such.
// A transaction whose rollback failed (a full disk) leaves the database's journal beside it, and
// the database is sound only once that journal is played back. SQLite plays it back when the
// database is next read; one still there means the database cannot take its name.
bool play_back_journal(OutputFile& database_file) {
  if (!database_file.has_journal()) return true;
  SqliteDatabase database;
  if (database.open(database_file.database_path().c_str()) == SQLITE_OK) {
    sqlite3_exec(database.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  database.close();
  return !database_file.has_journal();
}

// The database takes its name only after a run that wrote every table; else the earlier file
// there stays as it was (or no file where there was none).
void finish_database_file(ExportContext& context, bool complete) {
  OutputFile& database_file = context.outputs.database_file;
  if (!complete) {
    if (database_file.pending()) {
      report_output_kept(context, database_file.final_path(), "the run did not complete");
    }
    database_file.finish(false);
    return;
  }
  if (!play_back_journal(database_file)) {
    report(context, Message::journal_unplayed, {database_file.final_path()});
    database_file.finish(false);
    context.outputs.io_error = true;
    return;
  }
  if (database_file.finish(true)) return;
  const int error_number = errno != 0 ? errno : EIO;
  if (error_number == ELOOP) {
    report_unopened_output(context, database_file.failed_path(), error_number);
  } else {
    report_write_error(context, database_file.failed_path(), error_number);
  }
  context.outputs.io_error = true;
}

int run_pool_dump(ExportContext& context, DbFile& file, const TableList& tables) {
  const int status = dump_pools(context, file, tables);
  log_message(context, "INFO", "Container pool dump finished (%d table(s) scanned)",
              context.progress.tables_started);
  return status;
}

}  // namespace

void assign_table_dir_name(ExportContext& context, const char* table_name) {
  char safe[kDirNameSize];
  sanitize_name(safe, sizeof safe, table_name);
  const std::string name = first_free_name(
      safe,
      [&](const std::string& ending) {
        return std::string(utf8_prefix(safe, kMaxDirName - ending.size())) + ending;
      },
      [&](const std::string& candidate) { return !table_name_is_free(context, candidate); });
  claim_table_name(context, name);
  context.table.dir_name = name;
}

int export_tables(ExportContext& context, DbFilePtr file, TableListPtr tables,
                  const char* data_path) {
  RunProgress& progress = context.progress;
  progress.tables_to_process = count_tables_to_process(context, *tables);
  log_message(context, "INFO", "Found %d table(s), %d to process",
              static_cast<int>(tables->count()), progress.tables_to_process);
  progress.live_damage = report_damaged_sectors(context, *file);
  const int status = context.options.dump_container_pool ? run_pool_dump(context, *file, *tables)
                                                         : run_export(context, *file, *tables);

  tables.reset();
  file.reset();
  context.outputs.database.close();
  // An export that ended early did not write every table: its database and single output file
  // keep what was at their names.
  const bool complete = status == 0;
  finish_database_file(context, complete);
  context.status_line.finish();
  if (close_data_output(context, data_path, complete)) check_standard_output(context);
  context.outputs.container_folder.reset();
  context.outputs.log_entry.reset();
  context.outputs.log.reset();
  return context.outputs.io_error || progress.live_damage ? 1 : status;
}

}  // namespace kelpsift
