// SQLite output under --typed. Each source table becomes one table with a column per slot of its
// TypedLayout ("name", or "name[1]" ... "name[N]" for a repeating field; a table whose
// repetitions would pass SQLite's column limit keeps its first repetitions only), declared:
//
//   FIELD TYPE                    DECLARED   VALUES BOUND AS
//   text, date, time, timestamp   TEXT       text (ISO forms for dates and times)
//   container                     BLOB       blob (a stored text stays text)
//   number                        (none)     integer, real or text, see sqlite_number
//
// A number column has no declared type, so its affinity is BLOB and SQLite keeps every value in
// the class it was bound with: every numeric type name (INTEGER, REAL, NUMERIC, ...) would turn
// a 20-digit text into a lossy REAL. A value that did not read as its type is bound as its
// stored text. Like the untyped writer, one prepared INSERT and one transaction per table; each
// slot binds the last value of the row that has bytes, else NULL.
#include "writers/sqlite_typed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "output/log.h"
#include "output/printable.h"
#include "reader/typed_values.h"
#include "writers/sqlite.h"
#include "writers/sqlite_names.h"
#include "writers/typed_layout.h"

namespace kelpsift {
namespace {

// SQLite writes a real's text with this many significant digits.
constexpr std::size_t kSqliteRealDigits = 15;

const char* declared_type(FieldType type) {
  switch (type) {
    case FieldType::number:
      return "";
    case FieldType::container:
      return " BLOB";
    default:
      return " TEXT";
  }
}

std::string quoted(const std::string& name) {
  char buffer[kQuotedIdentifierSize];
  quote_identifier(buffer, name.c_str());
  return buffer;
}

// A number in plain decimal form of at most 18 digits without a point: its value. ("-0" is not
// one: it has no integer form.)
std::optional<std::int64_t> short_integer(std::string_view number) {
  const bool negative = number.starts_with('-');
  const std::string_view digits = number.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative && value == 0) return std::nullopt;
  return negative ? -value : value;
}

class TypedSqliteWriter final : public SqliteTableWriter {
 public:
  explicit TypedSqliteWriter(ExportContext& context) : SqliteTableWriter(context) {}

  std::size_t column_limit() const override {
    sqlite3* db = context_.outputs.database.get();
    return db == nullptr ? 0 : static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1));
  }

  bool begin_table(const TableStart& table) override {
    failed_ = false;
    failure_ = {};
    layout_ = table.typed;
    if (layout_ == nullptr || layout_->slot_count() == 0) return true;  // rows only counted
    const std::string stored_name = stored_table_name(table.name);
    const std::string table_name = quoted(stored_name);
    std::string create = "CREATE TABLE IF NOT EXISTS " + table_name + " (";
    std::string insert = "INSERT INTO " + table_name + " VALUES (";
    NameScope names(NameScope::Compare::ascii_case_folded);  // "name[2]" of a repeating field may
                                                             // also be a column's own name
    for (const TypedColumn& column : layout_->columns()) {
      for (std::size_t r = 0; r < column.repetitions; ++r) {
        const std::size_t slot = column.first_slot + r;
        if (slot > 0) {
          create += ", ";
          insert += ",";
        }
        create += quoted(names.unique(layout_->slot_name(slot))) + declared_type(column.type);
        insert += "?" + std::to_string(slot + 1);
      }
    }
    create += ")";
    insert += ")";
    return start_table(create.c_str(), insert.c_str(), layout_->slot_count(), steps_apart(table));
  }

 private:
  // A place is a slot of the table's layout; slot s binds ?s+1.
  int parameter_for(const RowValue& value) const override {
    (void)value;
    return 1;
  }
  std::int32_t place_of(const RowValue& value) const override {
    return layout_->slot(value.position, value.repetition);
  }
  int parameter_of(std::size_t place) const override { return static_cast<int>(place + 1); }

  const TypedLayout* layout_ = nullptr;
};

}  // namespace

SqliteNumber sqlite_number(std::string_view number) {
  SqliteNumber result;
  // Most numbers are short integers: read without the general checks.
  if (const auto integer = short_integer(number)) {
    result.kind = SqliteNumber::Kind::integer;
    result.integer = *integer;
    return result;
  }
  // A short decimal of at most 15 significant digits and no trailing zero is the shortest form
  // of its double (any two such decimals give two doubles), so it round-trips: read it directly.
  const auto point = number.find('.');
  if (point != std::string_view::npos && number.size() <= 17 && number.back() != '0' &&
      significant_digits(number) <= kSqliteRealDigits) {
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc() && end == number.data() + number.size()) {
      result.kind = SqliteNumber::Kind::real;
      result.real = value;
      return result;
    }
  }
  if (const auto integer = exact_integer(number)) {
    result.kind = SqliteNumber::Kind::integer;
    result.integer = *integer;
  } else if (const auto real = exact_double(number);
             real && !(*real == 0 && std::signbit(*real)) &&
             significant_digits(number) <= kSqliteRealDigits) {
    // SQLite writes -0.0 as "0.0", so "-0" stays text.
    result.kind = SqliteNumber::Kind::real;
    result.real = *real;
  }
  return result;
}

std::unique_ptr<Writer> make_typed_sqlite_writer(ExportContext& context) {
  return std::make_unique<TypedSqliteWriter>(context);
}

}  // namespace kelpsift
