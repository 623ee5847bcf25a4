// SQLite output. Every source table becomes one table whose columns are all declared BLOB, so
// SQLite keeps each value in the class it was bound with. One prepared INSERT is reused for
// every row, and one transaction per table means its rows are committed together or, after any
// failure in that table, rolled back together.
//
// Parameters are numbered by column index (--record-id's column, index 0, takes the number after
// the highest index). A row binds, for every column of the list, the last value of the row that has
// bytes (text as text, payloads as blobs), else NULL. Stepped on this thread, the bytes live in
// the row until its step and are bound without a copy; stepped on the insert thread, they are
// copied once into its batch and bound from there. A value of a column with no definition (index 0)
// is left out, as the other formats leave it out, and counted in one WARN line per table; one that
// no parameter can take otherwise (beyond the statement's parameters, or too long for SQLite) fails
// its bind as it arrives and ends the table.
#include "writers/sqlite.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "output/log.h"
#include "output/printable.h"
#include "reader/db_file.h"
#include "writers/sqlite_names.h"
#include "writers/sqlite_typed.h"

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
  NameScope names(NameScope::Compare::ascii_case_folded);
  for (const ColumnInfo& column : columns.items) {
    char quoted_column[kQuotedIdentifierSize];
    quote_identifier(quoted_column, names.unique(column.name).c_str());
    text.append("%s%s BLOB", separator, quoted_column);
    separator = ", ";
  }
  text.append(")");
  return !text.overflowed();
}

// The parameter each place of the column list binds: its column's index; the record id's column
// (index 0) the number after the highest index.
std::vector<int> place_parameters(const ColumnList& columns) {
  int highest = 0;
  for (const ColumnInfo& column : columns.items) highest = std::max(highest, column.index);
  std::vector<int> parameters;
  for (const ColumnInfo& column : columns.items) {
    parameters.push_back(column.index != 0 ? column.index : highest + 1);
  }
  return parameters;
}

bool build_insert_statement(StatementText& text, const char* quoted_table,
                            const std::vector<int>& parameters) {
  text.clear();
  text.append("INSERT INTO %s VALUES (", quoted_table);
  const char* separator = "";
  for (const int parameter : parameters) {
    text.append("%s?%d", separator, parameter);
    separator = ",";
  }
  text.append(")");
  return !text.overflowed();
}

// A value of a row as it is bound to parameter (its bytes not copied).
BoundValue bound_value(int parameter, const RowValue& value) {
  if (value.kind == RowValue::Kind::blob) {
    return {parameter, BoundKind::blob, value.bytes.data(), value.bytes.size()};
  }
  BoundValue bound{parameter, BoundKind::text, value.text.data(), value.text.size()};
  if (value.number) {
    // A number of --typed as an integer or a real where SQLite keeps it exactly, else as stored.
    const SqliteNumber number = sqlite_number(value.text);
    switch (number.kind) {
      case SqliteNumber::Kind::integer:
        bound.kind = BoundKind::integer;
        bound.integer = number.integer;
        break;
      case SqliteNumber::Kind::real:
        bound.kind = BoundKind::real;
        bound.real = number.real;
        break;
      case SqliteNumber::Kind::text:
        bound.kind = BoundKind::number_text;
        break;
    }
  }
  return bound;
}

class SqliteWriter final : public SqliteTableWriter {
 public:
  explicit SqliteWriter(ExportContext& context) : SqliteTableWriter(context) {}

  bool begin_table(const TableStart& table) override {
    failed_ = false;
    failure_ = {};
    table_name_ = table.name;
    undefined_values_ = 0;
    const ColumnList& columns = *table.columns;
    if (columns.count() == 0) return true;  // no table to make: rows are only counted
    const std::string table_name = stored_table_name(table.name);
    char quoted_table[kQuotedIdentifierSize];
    quote_identifier(quoted_table, table_name.c_str());
    StatementText create;
    StatementText insert;
    if (!build_create_statement(create, quoted_table, columns)) return false;
    parameters_ = place_parameters(columns);
    if (!build_insert_statement(insert, quoted_table, parameters_)) return false;
    return start_table(create.c_str(), insert.c_str(), parameters_.size(), steps_apart(table));
  }

  bool end_table() override {
    finish_rows();
    if (undefined_values_ > 0) {
      log_message(context_, "WARN",
                  "Table '%s': %llu value%s of a column with no definition left out",
                  printable_name(table_name_).c_str(), undefined_values_,
                  undefined_values_ == 1 ? "" : "s");
    }
    return SqliteTableWriter::end_table();
  }

 private:
  // A value of a column with no definition (index 0) has no parameter: it is left out, as the
  // other formats leave it out, and counted.
  bool leaves_out(const RowValue& value) override {
    if (value.column_index != 0) return false;
    ++undefined_values_;
    return true;
  }
  int parameter_for(const RowValue& value) const override { return value.column_index; }
  // A place of the column list binds its column's parameter.
  std::int32_t place_of(const RowValue& value) const override { return value.position; }
  int parameter_of(std::size_t place) const override { return parameters_[place]; }

  std::string table_name_;
  unsigned long long undefined_values_ = 0;  // of the open table, left out
  std::vector<int> parameters_;              // by place
};

}  // namespace

bool steps_apart(const TableStart& table) {
  return table.file != nullptr && table.file->jobs > 1;
}

std::string SqliteTableWriter::stored_table_name(const char* name) {
  const std::string unreserved = sqlite_table_name(name);
  if (unreserved != name) {
    log_message(context_, "WARN", "Table '%s': SQLite reserves the name, created as '%s'",
                printable_name(name).c_str(), printable_name(unreserved).c_str());
  }
  const NameScope::Given stored = tables_.take(unreserved);
  if (!stored.met.empty()) {
    log_message(context_, "WARN",
                "Table '%s': its name meets that of table '%s' (SQLite compares names without "
                "case), created as '%s'",
                printable_name(name).c_str(), printable_name(stored.met).c_str(),
                printable_name(stored.name).c_str());
  }
  return stored.name;
}

Flow SqliteTableWriter::admit(const RowValue& value) {
  if (failed_) return Flow::stop;
  if (!insert_ || value.kind == RowValue::Kind::none || leaves_out(value)) return Flow::go_on;
  const int parameter = parameter_for(value);
  const std::size_t size =
      value.kind == RowValue::Kind::blob ? value.bytes.size() : value.text.size();
  const bool has_parameter = parameter >= 1 && parameter <= parameter_count_;
  if (has_parameter && size <= static_cast<std::size_t>(length_limit_)) return Flow::go_on;
  // SQLite refuses this bind; it is made so that SQLite's own message is logged, once the rows
  // before it are in (one of them may have failed first).
  if (!finish_rows()) return Flow::stop;
  const BoundValue bound = bound_value(parameter, value);
  const int result = bind_value(insert_.get(), bound);
  if (result == SQLITE_OK) sqlite3_bind_null(insert_.get(), parameter);  // keep no view
  return check(result, bind_operation(bound.kind)) ? Flow::go_on : Flow::stop;
}

void SqliteTableWriter::bound_values(const Row& row) {
  std::fill(last_.begin(), last_.end(), nullptr);
  for (const RowValue& value : row.values) {
    if (value.kind == RowValue::Kind::none) continue;
    const std::int32_t place = place_of(value);
    if (place >= 0) last_[static_cast<std::size_t>(place)] = &value;
  }
  bound_.clear();
  for (std::size_t place = 0; place < last_.size(); ++place) {
    if (last_[place] != nullptr) bound_.push_back(bound_value(parameter_of(place), *last_[place]));
  }
}

Flow SqliteTableWriter::row(const Row& row) {
  if (failed_) return Flow::stop;
  if (!insert_) return Flow::go_on;
  bound_values(row);
  if (threaded_) {
    if (inserts_->failed()) {
      finish_rows();
      return Flow::stop;
    }
    // The row as it was counted: a failure takes the rows counted after it off the counts.
    if (inserts_->add_row(bound_, context_.table.rows)) return Flow::go_on;
    // Too large for a batch: stepped here, lent, once the rows before it are in.
    if (!finish_rows()) return Flow::stop;
  }
  // Every parameter is NULL here (after the prepare, or the previous row's clear).
  bool ok = true;
  for (std::size_t i = 0; i < bound_.size() && ok; ++i) {
    ok = check(bind_value(insert_.get(), bound_[i]), bind_operation(bound_[i].kind));
  }
  return step_row(ok);
}

bool SqliteTableWriter::finish_rows() {
  if (!threaded_ || failed_) return !failed_;
  if (const std::optional<StepFailure> failure = inserts_->wait_idle()) take_failure(*failure);
  return !failed_;
}

void SqliteTableWriter::take_failure(const StepFailure& failure) {
  log_sqlite_failure(context_, failure.operation, failure.message.c_str());
  failure_ = {context_.outputs.database_file.final_path(), failure.system_error, failure.message};
  failed_ = true;
  const std::int64_t read_after = context_.table.rows - failure.tag;
  context_.table.rows = static_cast<std::int32_t>(failure.tag);
  context_.progress.total_rows -= read_after;
}

bool SqliteTableWriter::start_table(const char* create, const char* insert, std::size_t places,
                                    bool threaded) {
  sqlite3* db = context_.outputs.database.get();
  if (db == nullptr) return check(SQLITE_MISUSE, "CREATE TABLE");
  if (!check(sqlite3_exec(db, create, nullptr, nullptr, nullptr), "CREATE TABLE")) return false;
  sqlite3_stmt* prepared = nullptr;
  const int result = sqlite3_prepare_v2(db, insert, -1, &prepared, nullptr);
  insert_.reset(prepared);
  if (!check(result, "prepare INSERT") ||
      !check(sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr),
             "BEGIN TRANSACTION")) {
    insert_.reset();
    return false;
  }
  transaction_open_ = true;
  length_limit_ = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
  parameter_count_ = sqlite3_bind_parameter_count(insert_.get());
  last_.assign(places, nullptr);
  threaded_ = threaded;
  if (threaded_) {
    if (!inserts_) inserts_ = std::make_unique<InsertThread>();
    inserts_->use(db, insert_.get());
  }
  return true;
}

Flow SqliteTableWriter::step_row(bool binds_ok) {
  sqlite3_stmt* statement = insert_.get();
  const bool ok = binds_ok && check(sqlite3_step(statement), "INSERT step");
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);  // the bound views end with the row
  return ok ? Flow::go_on : Flow::stop;
}

bool SqliteTableWriter::check(int code, const char* operation) {
  if (report_sqlite_error(context_, code, operation)) return true;
  if (!failed_) {
    // A failed write leaves its errno with the connection; other failures only SQLite's words.
    sqlite3* db = context_.outputs.database.get();
    const int system_error = db != nullptr && is_io_failure(code) ? sqlite3_system_errno(db) : 0;
    failure_ = {context_.outputs.database_file.final_path(), system_error,
                db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
  }
  failed_ = true;
  return false;
}

bool SqliteTableWriter::end_table() {
  finish_rows();
  if (threaded_) inserts_->use(nullptr, nullptr);
  threaded_ = false;
  insert_.reset();
  sqlite3* db = context_.outputs.database.get();
  if (transaction_open_ && db != nullptr) {
    if (failed_) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else if (!report_sqlite_error(context_, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr),
                                    "COMMIT")) {
      failed_ = true;
    }
  }
  transaction_open_ = false;
  return !failed_;
}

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

std::unique_ptr<Writer> make_sqlite_writer(ExportContext& context) {
  if (context.options.typed) return make_typed_sqlite_writer(context);
  return std::make_unique<SqliteWriter>(context);
}

}  // namespace kelpsift
