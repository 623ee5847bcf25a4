// SQLite output. Every source table becomes one table whose columns are all declared BLOB, so
// SQLite keeps each value in the class it was bound with. One prepared INSERT is reused for
// every record, and one transaction per table means its rows are committed together or, after
// any failure in that table, rolled back together.
#include "export/sqlite_writer.h"

#include <cstdarg>
#include <cstdio>

#include "export/log.h"

namespace kelpsift {
namespace {

constexpr std::size_t kStatementSize = 65536;
constexpr std::size_t kQuotedContentLimit = 126;  // a doubled quote may take it to 127

// Statement text in one fixed buffer; once a piece does not fit, the text is marked overflowed
// and is never run.
class StatementText {
 public:
  void append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (overflowed_) return;
    std::va_list arguments;
    va_start(arguments, format);
    const int written =
        std::vsnprintf(buffer_ + length_, kStatementSize - length_, format, arguments);
    va_end(arguments);
    if (written < 0 || static_cast<std::size_t>(written) >= kStatementSize - length_) {
      overflowed_ = true;
      return;
    }
    length_ += static_cast<std::size_t>(written);
  }

  void clear() {
    length_ = 0;
    overflowed_ = false;
    buffer_[0] = '\0';
  }

  bool overflowed() const { return overflowed_; }
  const char* c_str() const { return buffer_; }

 private:
  char buffer_[kStatementSize] = {};
  std::size_t length_ = 0;
  bool overflowed_ = false;
};

bool build_create_statement(StatementText& text, const char* quoted_table,
                            const ColumnList& columns) {
  text.clear();
  text.append("CREATE TABLE IF NOT EXISTS %s (", quoted_table);
  const char* separator = "";
  for (const ColumnInfo& column : columns.items) {
    char quoted_column[kQuotedIdentifierSize];
    quote_identifier(quoted_column, column.name);
    text.append("%s%s BLOB", separator, quoted_column);
    separator = ", ";
  }
  text.append(")");
  return !text.overflowed();
}

// Parameters are numbered by column index, so a value binds by its column's index.
bool build_insert_statement(StatementText& text, const char* quoted_table,
                            const ColumnList& columns) {
  text.clear();
  text.append("INSERT INTO %s VALUES (", quoted_table);
  const char* separator = "";
  for (const ColumnInfo& column : columns.items) {
    text.append("%s?%d", separator, static_cast<int>(column.index));
    separator = ",";
  }
  text.append(")");
  return !text.overflowed();
}

void finalize_insert(ExportContext& context) {
  if (context.insert_stmt) sqlite3_finalize(context.insert_stmt);
  context.insert_stmt = nullptr;
}

// Runs the pending row; false (reported under "INSERT step") when it failed.
bool step_pending_row(ExportContext& context) {
  const int result = sqlite3_step(context.insert_stmt);
  const bool ok = report_sqlite_error(context, result, "INSERT step") == 1;
  sqlite3_reset(context.insert_stmt);
  return ok;
}

// 0 go on, 2 stop: a failed bind ends the table.
int bind_value(ExportContext& context, std::int32_t parameter, const PreparedValue& value) {
  if (value.kind == PreparedValue::Kind::payload && value.payload.size > 0) {
    // 64-bit length: a pool object is not bounded by the base64 payload limit.
    const int result = sqlite3_bind_blob64(context.insert_stmt, parameter, value.payload.data.get(),
                                           value.payload.size, SQLITE_TRANSIENT);
    return report_sqlite_error(context, result, "bind blob") == 1 ? 0 : 2;
  }
  if (value.kind == PreparedValue::Kind::text && value.text) {
    const int result =
        sqlite3_bind_text(context.insert_stmt, parameter, value.text, -1, SQLITE_TRANSIENT);
    return report_sqlite_error(context, result, "bind text") == 1 ? 0 : 2;
  }
  return 0;  // no bytes: the parameter stays NULL
}

}  // namespace

void quote_identifier(char* destination, const char* name) {
  std::size_t content = 0;
  destination[0] = '"';
  for (const char* source = name; *source != '\0';) {
    const char byte = *source++;
    destination[1 + content++] = byte;
    if (byte == '"') destination[1 + content++] = '"';
    if (content >= kQuotedContentLimit) break;
  }
  destination[1 + content] = '"';
  destination[2 + content] = '\0';
}

bool sqlite_begin_table(ExportContext& context, const char* table_name) {
  if (!context.db) {
    report_sqlite_error(context, SQLITE_MISUSE, "CREATE TABLE");
    return false;
  }
  static const ColumnList no_columns;
  const ColumnList& columns = context.columns ? *context.columns : no_columns;

  char quoted_table[kQuotedIdentifierSize];
  quote_identifier(quoted_table, table_name);
  StatementText text;

  if (!build_create_statement(text, quoted_table, columns)) return false;
  int result = sqlite3_exec(context.db, text.c_str(), nullptr, nullptr, nullptr);
  if (report_sqlite_error(context, result, "CREATE TABLE") != 1) return false;

  if (!build_insert_statement(text, quoted_table, columns)) return false;
  result = sqlite3_prepare_v2(context.db, text.c_str(), -1, &context.insert_stmt, nullptr);
  if (report_sqlite_error(context, result, "prepare INSERT") != 1) {
    finalize_insert(context);
    return false;
  }

  result = sqlite3_exec(context.db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
  if (report_sqlite_error(context, result, "BEGIN TRANSACTION") != 1) {
    finalize_insert(context);
    return false;
  }
  context.transaction_open = 1;
  return true;
}

int sqlite_export_value(ExportContext& context, bool new_record, const ColumnInfo& column,
                        const PreparedValue& value) {
  if (context.sqlite_error) return 2;
  if (new_record) {
    if (context.row_open && context.insert_stmt && !step_pending_row(context)) return 2;
    if (context.insert_stmt) sqlite3_clear_bindings(context.insert_stmt);
    context.row_open = 1;
  }
  if (!context.insert_stmt) return 0;  // a table without columns: values are only counted
  return bind_value(context, column.index, value);
}

void sqlite_end_table(ExportContext& context) {
  // After a failure the table is rolled back, so the pending row is not run again: that would
  // only repeat (or add) an error for a row that cannot be kept.
  if (context.row_open && context.insert_stmt && !context.sqlite_error) step_pending_row(context);
  context.row_open = 0;
  finalize_insert(context);
  if (context.db && context.transaction_open) {
    if (context.sqlite_error) {
      sqlite3_exec(context.db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
      const int result = sqlite3_exec(context.db, "COMMIT", nullptr, nullptr, nullptr);
      report_sqlite_error(context, result, "COMMIT");
    }
    context.transaction_open = 0;
  }
}

}  // namespace kelpsift
