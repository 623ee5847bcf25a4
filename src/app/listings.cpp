// The run's table list, read once, the -l listing and the --schema listing.
#include "app/listings.h"

#include <cstdio>
#include <string>

#include "output/log.h"
#include "output/printable.h"

namespace kelpsift {

void report_table_list_failure(ExportContext& context, int error) {
  log_message(context, "ERROR", "Cannot list tables: %s (%d)", reader_error_message(error), error);
  std::fprintf(stderr, "Cannot list tables: %s (%d)\n", reader_error_message(error), error);
}

TableListPtr load_table_list(ExportContext& context, DbFile& file) {
  int error = ERR_NONE;
  TableListPtr list = read_tables(file, &error);
  if (!list) report_table_list_failure(context, error);
  return list;
}

namespace {

void print_line(std::string_view prefix, const std::string& line) {
  std::fwrite(prefix.data(), 1, prefix.size(), stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// "global", "unstored" and "repetitions=N" as they apply, comma separated.
std::string field_options(const FieldDefinition& definition) {
  std::string options;
  const auto add = [&options](const std::string& option) {
    options += (options.empty() ? "" : ",") + option;
  };
  if (definition.global) add("global");
  if (definition.unstored) add("unstored");
  if (definition.repetitions > 1) add("repetitions=" + std::to_string(definition.repetitions));
  return options;
}

}  // namespace

void print_table_list(const TableList& list, const RunOptions& options, std::string_view prefix) {
  for (const TableInfo& table : list.items) {
    if (options.exports_table(table.name)) print_line(prefix, printable_name(table.name));
  }
}

void print_schema_header(std::string_view prefix) {
  print_line(prefix, "table\tcolumn\ttype\tkind\toptions");
}

void print_schema(DbFile& file, const TableList& list, const RunOptions& options,
                  std::string_view prefix) {
  for (const TableInfo& table : list.items) {
    if (!options.exports_table(table.name)) continue;
    int ignored = ERR_NONE;
    ColumnListPtr columns = read_columns(file, table, &ignored);
    if (!columns) continue;
    const std::string table_name = printable_name(table.name);
    // A table without columns is still a table of the file: one line, its column fields empty.
    if (columns->items.empty()) print_line(prefix, table_name + "\t\t\t\t");
    for (const ColumnInfo& column : columns->items) {
      const FieldDefinition& definition = column.definition;
      print_line(prefix, table_name + "\t" + printable_name(column.name) + "\t" +
                             field_type_name(definition.type) + "\t" +
                             field_kind_name(definition.kind) + "\t" + field_options(definition));
    }
  }
}

}  // namespace kelpsift
