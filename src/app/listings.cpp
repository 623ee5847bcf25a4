// The run's table list, read once, the -l listing and the --schema listing.
#include "app/listings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/design_report.h"
#include "app/field_words.h"
#include "output/location.h"
#include "output/log.h"
#include "output/printable.h"
#include "output/report.h"
#include "output/safe_files.h"
#include "output/temporary_files.h"
#include "writers/sql.h"

namespace kelpsift {

void report_table_list_failure(ExportContext& context, ReaderError error) {
  report(context, Message::tables_unlisted,
         {reader_error_message(error), std::to_string(error_number(error))});
}

TableListPtr load_table_list(ExportContext& context, DbFile& file) {
  ReaderError error = ReaderError::none;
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
  ValueListNames value_lists;
  Design design;
  if (read_design(file, design) == ReaderError::none) {
    for (const ValueList& value_list : design.value_lists) {
      value_lists[value_list.item.id] = value_list.item.name;
    }
  }
  for (const TableInfo& table : list.items) {
    if (!options.exports_table(table.name)) continue;
    ReaderError ignored = ReaderError::none;
    ColumnListPtr columns = read_columns(file, table, &ignored);
    if (!columns) continue;
    const std::string table_name = printable_name(table.name);
    // A table without columns is still a table of the file: one line, its column fields empty.
    if (columns->items.empty()) print_line(prefix, table_name + "\t\t\t\t");
    for (std::size_t i = 0; i < columns->items.size(); ++i) {
      const ColumnInfo& column = columns->items[i];
      const FieldDefinition& definition = column.definition;
      print_line(prefix, table_name + "\t" + printable_name(column.name) + "\t" +
                             field_type_name(definition.type) + "\t" +
                             field_kind_name(definition.kind) + "\t" +
                             field_words_line(definition, field_texts(*columns, i), value_lists));
    }
  }
}

namespace {

// The report into the file at path, complete or not at all: written under a temporary name
// beside it and renamed into place. A link at path is followed only when the user named path.
// interrupts, when given, removes the temporary on an interrupt.
bool write_report_file(const std::string& path, std::string_view text, bool named_by_user,
                       InterruptRegistry* interrupts) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  OutputLocation location;
  location.open(folder, folder);  // a failure fails the open below with its errno
  location.use_interrupts(interrupts);
  if (interrupts != nullptr) interrupts->arm();
  OutputFile output;
  std::FILE* stream = output.open(location, path, "w", named_by_user);
  if (stream == nullptr) {
    const int error = errno;
    tell(Message::write_failed, {path, open_failure_reason(error)});
    return false;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  int error = written ? 0 : errno;
  if (std::fclose(stream) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!output.finish(written) && written) {
    written = false;
    error = errno;
  }
  if (written) return true;
  tell(Message::write_failed, {path, system_error_text(error != 0 ? error : EIO)});
  return false;
}

}  // namespace

bool write_design_report(ExportContext& context, DbFile& file, const TableList& list,
                         const InputFile& input, bool page) {
  const RunOptions& options = context.options;
  DesignReport report;
  // The file's name is the one text of the report that does not come from the file, and need
  // not be UTF-8: a byte that is not becomes U+FFFD, as in a script's identifiers.
  report.title = sql_identifier_text(std::filesystem::path(input.path).filename().string(), 0);
  const ReaderError error = read_design_report(file, list, options, report);
  if (error != ReaderError::none) {
    tell(Message::design_unread,
         {input.path, reader_error_message(error), std::to_string(error_number(error))});
    return false;
  }
  const std::string text = page ? design_report_html(report) : design_report_json(report);
  if (input.output) {
    return write_report_file(*input.output, text, !input.own_name, context.outputs.interrupts);
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace kelpsift
