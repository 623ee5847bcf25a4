// CSV and JSON output. Values arrive one at a time from the record reader; rows are assembled
// on the fly and written as soon as each value arrives, so nothing of a table is held back.
// A row is opened by a record's first value and closed by the next record's first value or by
// the table's end operation.
#include "export/writers.h"

#include <string_view>

#include "export/container_extract.h"
#include "export/sqlite_writer.h"

namespace kelpsift {
namespace {

// Objects sit at level 1 in a per-table file and at level 2 inside the single document.
int object_level(const ExportContext& context) {
  return context.directory_mode ? 1 : 2;
}

void write_newline(ExportContext& context) {
  if (context.pretty) std::fputc('\n', context.out);
}

void write_indent(ExportContext& context, int level) {
  if (!context.pretty) return;
  for (int i = 0; i < level; ++i) std::fputs("  ", context.out);
}

void write_commas(std::FILE* stream, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) std::fputc(',', stream);
}

std::int32_t column_count(const ExportContext& context) {
  return context.columns ? static_cast<std::int32_t>(context.columns->count()) : 0;
}

// The 0-based place in columns of the entry with this index; -1 when the list has none.
std::int32_t column_position(const ExportContext& context, std::int32_t index) {
  if (!context.columns || index == 0) return -1;
  const auto& items = context.columns->items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].index == index) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// The text to write, or none: only text is written as text in CSV and JSON.
const char* written_text(const PreparedValue& value) {
  return value.kind == PreparedValue::Kind::text ? value.text : nullptr;
}

void finish_csv_row(ExportContext& context) {
  write_commas(context.out, column_count(context) - context.csv_next_column);
  std::fputc('\n', context.out);
  context.row_open = 0;
}

// A CSV row belongs to one record: it is keyed by csv_row_record rather than by the last value
// seen, because values the row drops (unlisted columns) still advance last_record_id.
void csv_export_value(ExportContext& context, std::int32_t record, const ColumnInfo& column,
                      const PreparedValue& value) {
  const std::int32_t position = column_position(context, column.index);
  if (position < 0) return;

  std::int32_t separators = 0;
  if (!context.row_open || context.csv_row_record != record) {
    if (context.row_open) finish_csv_row(context);
    context.row_open = 1;
    context.csv_row_record = record;
    context.csv_next_column = 0;
    separators = position;
  } else if (position < context.csv_next_column) {
    // A second value for a field already written: the field keeps the record's first value,
    // so every column stays in its place.
    return;
  } else {
    separators = position + 1 - context.csv_next_column;
  }

  write_commas(context.out, separators);
  const char* text = written_text(value);
  write_csv_field(context.out, text ? text : "");
  context.csv_next_column = position + 1;
}

// Ends the open record's object, if one is open.
void close_json_object(ExportContext& context, int level) {
  if (!context.row_open) return;
  write_newline(context);
  write_indent(context, level);
  std::fputc('}', context.out);
  context.row_open = 0;
}

void json_export_value(ExportContext& context, bool new_record, const ColumnInfo& column,
                       const PreparedValue& value) {
  const int level = object_level(context);
  if (new_record) {
    close_json_object(context, level);
    if (!context.first_object) std::fputc(',', context.out);
    write_newline(context);
    write_indent(context, level);
    std::fputc('{', context.out);
    write_newline(context);
    context.row_open = 1;
    context.first_object = 0;
  } else {
    std::fputc(',', context.out);
    write_newline(context);
  }

  write_indent(context, level + 1);
  write_json_string(context.out, column.name);
  std::fputs(": ", context.out);
  const char* text = written_text(value);
  if (text) {
    write_json_string(context.out, text);
  } else {
    std::fputs("null", context.out);
  }
}

bool needs_csv_quotes(std::string_view text) {
  return text.find_first_of("\n\r\",") != std::string_view::npos;
}

void write_bytes(std::FILE* stream, std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

// The JSON escape of one byte, or empty when the byte is written as it is.
std::string_view json_escape(unsigned char byte, char (&scratch)[8]) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (byte >= 0x20) return {};
  std::snprintf(scratch, sizeof scratch, "\\u%04x", static_cast<unsigned>(byte));
  return {scratch, 6};
}

}  // namespace

int export_value(std::int32_t record, const ColumnInfo& column, const char* value, void* user) {
  ExportContext& context = *static_cast<ExportContext*>(user);
  const PreparedValue prepared = prepare_value(context, record, column, value);

  const bool new_record = record != context.last_record_id;
  if (new_record) {
    context.table_rows += 1;
    context.total_rows += 1;
    context.progress.rows(context.table_rows);
  }
  context.last_record_id = record;

  switch (context.format) {
    case FORMAT_SQLITE:
      return sqlite_export_value(context, new_record, column, prepared);
    case FORMAT_JSON:
      json_export_value(context, new_record, column, prepared);
      return 0;
    case FORMAT_CSV:
      break;
  }
  csv_export_value(context, record, column, prepared);
  return 0;
}

void write_csv_field(std::FILE* stream, const char* text) {
  const std::string_view field(text);
  if (!needs_csv_quotes(field)) {
    write_bytes(stream, field);
    return;
  }
  std::fputc('"', stream);
  std::size_t start = 0;
  for (std::size_t quote = field.find('"'); quote != std::string_view::npos;
       quote = field.find('"', start)) {
    write_bytes(stream, field.substr(start, quote + 1 - start));
    std::fputc('"', stream);
    start = quote + 1;
  }
  write_bytes(stream, field.substr(start));
  std::fputc('"', stream);
}

void write_json_string(std::FILE* stream, const char* text) {
  const std::string_view bytes(text);
  char scratch[8];
  std::fputc('"', stream);
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string_view escape = json_escape(static_cast<unsigned char>(bytes[i]), scratch);
    if (escape.empty()) continue;
    write_bytes(stream, bytes.substr(plain_start, i - plain_start));
    write_bytes(stream, escape);
    plain_start = i + 1;
  }
  write_bytes(stream, bytes.substr(plain_start));
  std::fputc('"', stream);
}

void csv_write_header(ExportContext& context) {
  if (context.columns) {
    bool first = true;
    for (const ColumnInfo& column : context.columns->items) {
      if (!first) std::fputc(',', context.out);
      write_csv_field(context.out, column.name);
      first = false;
    }
  }
  std::fputc('\n', context.out);
}

void csv_end_table(ExportContext& context) {
  if (context.row_open) finish_csv_row(context);
}

void json_begin_document(ExportContext& context) {
  std::fputc('{', context.out);
  write_newline(context);
}

void json_begin_table(ExportContext& context, const char* table_name) {
  if (context.directory_mode) {
    std::fputc('[', context.out);
    write_newline(context);
  } else {
    if (!context.first_table) std::fputc(',', context.out);
    write_newline(context);
    write_indent(context, 1);
    write_json_string(context.out, table_name);
    std::fputs(": [", context.out);
    write_newline(context);
  }
  context.first_object = 1;
  context.first_table = 0;
}

void json_end_table(ExportContext& context) {
  close_json_object(context, object_level(context));
  if (context.directory_mode) {
    write_newline(context);
    std::fputc(']', context.out);
    write_newline(context);
  } else {
    write_newline(context);
    write_indent(context, 1);
    std::fputc(']', context.out);
  }
}

void json_end_document(ExportContext& context) {
  write_newline(context);
  std::fputc('}', context.out);
  write_newline(context);
}

}  // namespace kelpsift
