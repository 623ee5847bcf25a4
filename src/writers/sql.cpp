// SQL output. Every table becomes, inside one transaction of its own, a CREATE TABLE with one
// typed column per column of the list and its rows: for PostgreSQL one COPY ... FROM stdin in
// COPY's text format (the form the server loads fastest), with --sql-inserts and for the
// sqlite3 shell (which has no COPY) multi-row INSERT statements. A script loads without an
// error into an empty database and gives back every value:
//
// - A column is declared by its field definition: text, number, date, time, timestamp or
//   container. The table's rows first pass through a spool (memory, then an anonymous
//   temporary file), which sees every value before the CREATE TABLE is written, so the file is
//   read once: a typed column with a value that does not read as its type, or whose typed form
//   the dialect cannot keep exactly, is declared text; a column holding container data is
//   declared as the dialect's binary type, and so is a text column holding a text that is not
//   UTF-8. The log names each such column once.
// - Typed values are written in their normalized forms (reader/typed_values.h), text values as
//   quoted strings (COPY: with tab, line break, carriage return and backslash escaped),
//   container data and the text of a binary column as binary literals (COPY: bytea's hex form,
//   its backslash escaped), an empty value of a typed column as NULL (COPY: \N).
// - A repeating field of N repetitions becomes the columns name[1] ... name[N], each declared
//   by its own values.
// - With --clean each table is dropped first (with whatever depends on it), so the script loads
//   again into the database it was loaded into.
// - Identifiers are quoted, cut to the dialect's limit without splitting a character and made
//   unique per table (columns) and per run (tables).
//
// The differences between the dialects are one table (SqlDialect), not branches.
#include "writers/sql.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "output/log.h"
#include "output/printable.h"
#include "output/report.h"
#include "output/unique_names.h"
#include "reader/structure.h"
#include "reader/typed_values.h"
#include "reader/utf8.h"
#include "writers/sql_keys.h"
#include "writers/text_scan.h"
#include "writers/typed_layout.h"

namespace kelpsift {
namespace {

enum class SqlType : std::uint8_t { text, number, date, time, timestamp, binary };
constexpr std::size_t kSqlTypeCount = 6;

// How the log names a type's values ("does not read as a number").
constexpr std::array<const char*, kSqlTypeCount> kTypeWords = {"text", "number",    "date",
                                                               "time", "timestamp", "binary"};

const char* type_word(SqlType type) {
  return kTypeWords[static_cast<std::size_t>(type)];
}

bool is_typed(SqlType type) {
  return type != SqlType::text && type != SqlType::binary;
}

// ---- the dialects ----

// "-0", "-0.00": a negative zero, which a decimal type keeps as plain zero.
bool is_negative_zero(std::string_view number) {
  return number.starts_with('-') && number.find_first_not_of("-0.") == std::string_view::npos;
}

// PostgreSQL keeps a numeric's digits exactly but has no negative zero; its date types have no
// year 0 and keep six fraction digits of a second.
bool postgresql_keeps(SqlType type, std::string_view typed) {
  switch (type) {
    case SqlType::number:
      return !is_negative_zero(typed);
    case SqlType::date:
    case SqlType::timestamp:
      if (typed.starts_with("0000")) return false;
      break;
    default:
      break;
  }
  if (type == SqlType::time || type == SqlType::timestamp) {
    const std::size_t point = typed.find('.');
    return point == std::string_view::npos || typed.size() - point - 1 <= 6;
  }
  return true;
}

// SQLite keeps every typed form: numbers that no binary value holds exactly stay text.
bool sqlite_keeps(SqlType, std::string_view) {
  return true;
}

void write_quoted(DataStream& out, std::string_view text);

// numeric: the plain decimal text as it is.
void postgresql_number(DataStream& out, std::string_view number) {
  out.write(number);
}

// An integer when it fits 64 bits, a real when a double prints back as the same digits, else
// the text (the column has no declared type, so no affinity converts it).
void sqlite_number(DataStream& out, std::string_view number) {
  if (exact_integer(number) || (exact_double(number) && !is_negative_zero(number))) {
    out.write(number);
    return;
  }
  write_quoted(out, number);
}

struct SqlDialect {
  const char* name;
  const char* title;     // for messages
  const char* preamble;  // at the top of every script
  const char* begin;     // opens a table's transaction
  const char* commit;
  const char* drop_ending;     // after DROP TABLE IF EXISTS "t" (--clean)
  const char* clean_preamble;  // after the preamble with --clean
  // Keys and NOT NULL are added after the rows (ALTER TABLE), which loads faster than rows
  // checked one by one; else (SQLite, which cannot add them later) declared in CREATE TABLE, and
  // a foreign key by building its table again at the end of the script.
  bool key_after_rows;
  // The longest value an index may hold (a B-tree entry takes at most a third of a page); 0: no
  // limit.
  std::size_t index_value_limit;
  std::array<const char*, kSqlTypeCount> type_names;  // by SqlType; "" declares no type
  std::size_t identifier_limit;                       // bytes of an identifier (0: no limit)
  std::size_t column_limit;                           // the columns a table may have
  bool identifiers_fold_case;                         // "Name" and "name" are one identifier
  const char* binary_open;  // a binary literal: open, hexadecimal digits, close
  const char* binary_close;
  bool has_copy;  // the rows may come as COPY ... FROM stdin (psql passes the data on)
  bool (*keeps)(SqlType type, std::string_view typed);  // the typed form survives exactly
  void (*write_number)(DataStream& out, std::string_view number);
};

constexpr std::array kDialects = {
    SqlDialect{"postgresql",
               "PostgreSQL",
               "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n",
               "BEGIN;\n",
               "COMMIT;\n",
               " CASCADE",
               // The notice of each table that is not there yet is no news.
               "SET client_min_messages = warning;\n",
               true,
               2000,
               {"text", "numeric", "date", "time", "timestamp", "bytea"},
               63,
               1600,
               false,
               "'\\x",
               "'",
               true,
               postgresql_keeps,
               postgresql_number},
    // Number columns have no declared type: every numeric type name would turn a 20-digit
    // value into a lossy REAL.
    SqlDialect{"sqlite",
               "SQLite",
               "",
               "BEGIN TRANSACTION;\n",
               "COMMIT;\n",
               "",  // no CASCADE
               "",
               false,
               0,
               {"TEXT", "", "TEXT", "TEXT", "TEXT", "BLOB"},
               0,
               2000,
               true,
               "X'",
               "'",
               false,
               sqlite_keeps,
               sqlite_number},
};

constexpr auto kDialectNames = [] {
  std::array<const char*, kDialects.size()> names{};
  for (std::size_t i = 0; i < kDialects.size(); ++i) names[i] = kDialects[i].name;
  return names;
}();

const SqlDialect& find_dialect(const char* name) {
  for (const SqlDialect& dialect : kDialects) {
    if (name != nullptr && std::strcmp(name, dialect.name) == 0) return dialect;
  }
  return kDialects[0];
}

// ---- values ----

std::optional<std::string> typed_form(SqlType type, std::string_view text,
                                      const FileConventions& conventions) {
  switch (type) {
    case SqlType::number:
      return read_number(text, conventions);
    case SqlType::date:
      return read_date(text, conventions);
    case SqlType::time:
      return read_time(text, conventions);
    case SqlType::timestamp:
      return read_timestamp(text, conventions);
    default:
      return std::string(text);
  }
}

// The type a column is declared by its definition; columns whose definition has an issue (and
// older-layout columns, which have none) count as text.
SqlType defined_type(const ColumnInfo& column) {
  if (column.definition.issue != DefinitionIssue::none) return SqlType::text;
  switch (column.definition.type) {
    case FieldType::number:
      return SqlType::number;
    case FieldType::date:
      return SqlType::date;
    case FieldType::time:
      return SqlType::time;
    case FieldType::timestamp:
      return SqlType::timestamp;
    case FieldType::container:
      return SqlType::binary;
    case FieldType::text:
      break;
  }
  return SqlType::text;
}

void write_quoted(DataStream& out, std::string_view text) {
  write_with_doubled_quotes(out, text, '\'');
}

void write_hex(DataStream& out, std::span<const std::uint8_t> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  char buffer[4096];
  std::size_t used = 0;
  for (const std::uint8_t byte : bytes) {
    if (used == sizeof buffer) {
      out.write({buffer, used});
      used = 0;
    }
    buffer[used++] = kDigits[byte >> 4];
    buffer[used++] = kDigits[byte & 0x0F];
  }
  out.write({buffer, used});
}

std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// How a row's values are spelt: as SQL literals in an INSERT, or as fields of COPY's text
// format.
struct ValueForm {
  const char* null;
  const char* binary_open;  // then the bytes in hexadecimal digits
  const char* binary_close;
  void (*text)(DataStream& out, std::string_view text);
  void (*number)(DataStream& out, std::string_view number);  // in plain decimal form
  void (*typed)(DataStream& out, std::string_view typed);    // a date, time or timestamp
};

ValueForm insert_form(const SqlDialect& dialect) {
  return {"NULL",       dialect.binary_open,  dialect.binary_close,
          write_quoted, dialect.write_number, write_quoted};
}

// COPY's text format ends a field at a tab and a row at a line break, and reads a backslash as
// the start of an escape; with the backslash escaped no value can spell the end marker "\.".
// Every other byte stands for itself.
constexpr std::array<const char*, 256> make_copy_escapes() {
  std::array<const char*, 256> escapes{};
  escapes['\\'] = "\\\\";
  escapes['\t'] = "\\t";
  escapes['\n'] = "\\n";
  escapes['\r'] = "\\r";
  return escapes;
}
constexpr std::array<const char*, 256> kCopyEscapes = make_copy_escapes();

// Closures, inlined into the scans they are passed to (a function passed by its address need
// not be): they run for every eight bytes of every text COPY writes.
constexpr auto is_clean_copy_word = [](std::uint64_t word) __attribute__((always_inline)) {
  using namespace text_scan;
  return !any_equal(word, '\\') && !any_equal(word, '\t') && !any_equal(word, '\n') &&
         !any_equal(word, '\r');
};
constexpr auto is_copy_escaped = [](char byte) {
  return kCopyEscapes[static_cast<unsigned char>(byte)] != nullptr;
};

void write_copy_text(DataStream& out, std::string_view text) {
  // Most texts need no escape: copied straight into the stream's buffer as they are checked.
  if (char* room = out.room(text.size());
      room != nullptr && text_scan::copied_clean(room, text, is_clean_copy_word, is_copy_escaped)) {
    out.commit(text.size());
    return;
  }
  while (true) {
    const std::size_t at = text_scan::find_marked(text, is_clean_copy_word, is_copy_escaped);
    out.write(text.substr(0, at));
    if (at == text.size()) return;
    out.write(kCopyEscapes[static_cast<unsigned char>(text[at])]);
    text.remove_prefix(at + 1);
  }
}

// Numbers, dates and times in their normalized forms hold no byte COPY escapes.
void write_plain(DataStream& out, std::string_view text) {
  out.write(text);
}

// bytea's hex form, its backslash escaped for COPY.
constexpr ValueForm kCopyForm = {"\\N", "\\\\x", "", write_copy_text, write_plain, write_plain};

// A value for the log: printable, cut to a few dozen bytes.
std::string log_value(std::string_view text) {
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return printable_name(text);
  return printable_name(sql_identifier_text(text.substr(0, kShown), kShown)) + "...";
}

// ---- identifiers ----

std::string folded(std::string text, bool fold_case) {
  if (!fold_case) return text;
  for (char& byte : text) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return text;
}

// The identifiers given out in one scope (a table's columns, or the run's tables).
class IdentifierScope {
 public:
  explicit IdentifierScope(const SqlDialect& dialect) : dialect_(dialect) {}

  // name + kept as a quoted identifier no earlier call of this scope returned; a taken name gets
  // the suffix _2, _3, ... inside the limit. Only name is cut to make room, so kept (a
  // repetition's "[r]") survives.
  std::string unique(std::string_view name, std::string_view kept = {}) {
    const std::size_t limit = dialect_.identifier_limit;
    const auto cut = [&](std::size_t room) {
      if (limit == 0) return sql_identifier_text(name, 0) + std::string(kept);
      if (room >= limit) return std::string(kept);
      return sql_identifier_text(name, limit - room) + std::string(kept);
    };
    const std::string text = first_free_name(
        cut(kept.size()),
        [&](const std::string& ending) { return cut(kept.size() + ending.size()) + ending; },
        [&](const std::string& candidate) {
          return taken_.contains(folded(candidate, dialect_.identifiers_fold_case));
        });
    taken_.insert(folded(text, dialect_.identifiers_fold_case));
    return quoted(text);
  }

 private:
  static std::string quoted(std::string_view text) {
    std::string result = "\"";
    for (const char byte : text) {
      result += byte;
      if (byte == '"') result += '"';
    }
    result += '"';
    return result;
  }

  const SqlDialect& dialect_;
  std::set<std::string> taken_;
};

// ---- the writer ----

// One column of the script: the value it takes from a row, by the place of the column list
// and the repetition, or by the slot of the table's layout when the row carries slots.
struct SqlColumn {
  std::size_t place = 0;
  std::uint16_t repetition = 1;
  std::size_t slot = 0;
  SqlType type = SqlType::text;
  SqlType field_type = SqlType::text;  // the type its definition gives (usable conventions)
  bool single = false;                 // the only column of a field that does not repeat
  std::string identifier;              // quoted
};

// ---- what the data allows ----

// What the first pass sees of a column's values: the empty ones (none, or no bytes) and, for a
// column that may become a key, a fingerprint of each other value by a form in which two values
// the database holds equal are always equal (the stored text, or its typed form when it reads
// as the field's type: coarser than the database's own equality, so a key is given up rather
// than refused by the load).
struct ColumnCheck {
  bool keyed = false;
  std::vector<std::uint64_t> fingerprints;
  std::size_t empty = 0;
  std::size_t zero_length = 0;  // of the empty ones: a text of no bytes, a value in a text column
  std::size_t longest = 0;      // bytes of the longest value
};

// The values a tuple of a table's columns (the fields of one side of a join) takes in the
// written rows: per row whose columns all hold a value, a fingerprint of the values as the
// database compares them, and the exact forms while the run's room for them lasts.
struct TupleValues {
  std::vector<std::int32_t> fields;
  std::vector<std::size_t> columns;
  std::vector<std::uint64_t> fingerprints;
  std::vector<std::string> exact;
  bool is_exact = true;
};

// A table of the script as the structure at its end needs it.
struct TableFacts {
  std::string name;        // the catalogue name
  std::string identifier;  // quoted
  std::int32_t table_id = 0;
  std::vector<SqlColumn> columns;
  std::vector<std::int32_t> fields;  // by column: its field number when single, else -1
  std::vector<bool> joinable;        // by column: a stored, non-global field's own column
  std::ptrdiff_t primary_key = -1;   // column
  std::vector<std::size_t> unique;
  std::vector<std::vector<std::size_t>> unique_tuples;  // made for composite foreign keys
  std::vector<bool> not_null;
  std::vector<std::size_t> indexes;
  std::vector<std::pair<std::size_t, std::string>> comments;  // column, text
  std::vector<std::string> notes;  // comment lines: keys the data does not allow
  std::vector<TupleValues> tuples;
  bool is_key(std::size_t column) const {
    return primary_key == static_cast<std::ptrdiff_t>(column) ||
           std::find(unique.begin(), unique.end(), column) != unique.end();
  }
};

// What a part of the script declares: everything, a table's own structure (directory mode: in
// its file), or the foreign keys and the unique keys they refer to.
enum class StructurePart : std::uint8_t { all, tables, joins };

struct ForeignKey {
  std::size_t child = 0;  // in the facts
  std::vector<std::size_t> child_columns;
  std::size_t parent = 0;
  std::vector<std::size_t> parent_columns;
  std::size_t orphans = 0;
  bool exact = true;  // the orphans were counted by comparing the values themselves
};

// The exact values of tuples a run keeps for its foreign keys (beyond it: fingerprints only).
constexpr std::size_t kExactValueRoom = std::size_t{16} << 20;
constexpr std::size_t kExactValueOverhead = sizeof(std::string);

void append_counted(std::string& key, std::string_view value) {
  std::size_t length = value.size();
  while (length >= 0x80) {
    key.push_back(static_cast<char>(length | 0x80));
    length >>= 7;
  }
  key.push_back(static_cast<char>(length));
  key.append(value);
}

std::string rows_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " row refers" : " rows refer");
}

constexpr std::size_t kRowsPerStatement = 500;
constexpr std::size_t kStatementBytes = std::size_t{1} << 20;
// The table's rows are kept in memory up to this size, beyond it in an anonymous temporary file.
constexpr std::size_t kSpoolMemory = std::size_t{8} << 20;

// One value as the spool keeps it.
struct SpooledValue {
  enum class Kind : std::uint8_t { none, text, bytes };
  Kind kind = Kind::none;
  std::string_view bytes;  // the text, or the container data
};

// The rows of one table between the first pass over them, which decides the column types, and
// the writing of the script. A row is one value per column, each a varint of length * 3 + kind
// and then its bytes; memory_ is spilled to the file in large writes and read back in large
// reads.
class RowSpool {
 public:
  void clear() {
    memory_.clear();
    file_.reset();
    read_at_ = 0;
    failed_ = false;
  }

  void add(SpooledValue::Kind kind, std::string_view bytes) {
    // One allocation for the run: memory_ keeps its capacity when it is cleared.
    if (memory_.capacity() < kSpoolMemory) memory_.reserve(kSpoolMemory + (std::size_t{1} << 20));
    std::uint64_t head = bytes.size() * 3 + static_cast<std::uint64_t>(kind);
    while (head >= 0x80) {
      memory_.push_back(static_cast<char>(head | 0x80));
      head >>= 7;
    }
    memory_.push_back(static_cast<char>(head));
    memory_.append(bytes);
  }
  // A row is complete: the place where memory may be spilled.
  void end_row() {
    if (memory_.size() >= kSpoolMemory) spill();
  }

  // Starts reading the values back, in the order they were added; false when the file failed.
  bool rewind() {
    read_at_ = 0;
    if (!file_) return true;
    spill();
    return !failed_ && std::fflush(file_.get()) == 0 && std::fseek(file_.get(), 0, SEEK_SET) == 0;
  }

  // The next values (one per element); false at the end or when the file cannot be read. The
  // views last until the next call.
  bool next(std::vector<SpooledValue>& values) {
    std::size_t at = read_at_;
    std::vector<std::pair<std::size_t, std::size_t>>& spans = spans_;
    spans.clear();
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint64_t head = 0;
      for (int shift = 0;; shift += 7) {
        if (at >= memory_.size() && !fill(at)) return false;
        const auto byte = static_cast<unsigned char>(memory_[at++]);
        head |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80 || shift > 56) break;
      }
      const std::size_t length = head / 3;
      values[i].kind = static_cast<SpooledValue::Kind>(head % 3);
      while (memory_.size() - at < length) {
        if (!fill(at)) return false;
      }
      spans.emplace_back(at, length);
      at += length;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i].bytes = std::string_view(memory_).substr(spans[i].first, spans[i].second);
    }
    read_at_ = at;
    return true;
  }

  bool failed() const { return failed_; }

 private:
  void spill() {
    if (!file_ && !failed_) file_.reset(std::tmpfile());
    if (!file_) return;  // no temporary file: the rows stay in memory
    if (!memory_.empty() &&
        std::fwrite(memory_.data(), 1, memory_.size(), file_.get()) != memory_.size()) {
      failed_ = true;
    }
    memory_.clear();
  }

  // More bytes from the file at the end of memory_, after the rows already read are given up
  // (at and the spans of the row being read move with them); false when it has none.
  bool fill(std::size_t& at) {
    if (!file_) return false;
    if (read_at_ > 0) {
      memory_.erase(0, read_at_);
      at -= read_at_;
      for (auto& span : spans_) span.first -= read_at_;
      read_at_ = 0;
    }
    constexpr std::size_t kRead = std::size_t{1} << 20;
    const std::size_t old_size = memory_.size();
    memory_.resize(old_size + kRead);
    const std::size_t got = std::fread(memory_.data() + old_size, 1, kRead, file_.get());
    memory_.resize(old_size + got);
    if (got == 0 && std::ferror(file_.get())) failed_ = true;
    return got > 0;
  }

  std::string memory_;
  FilePtr file_;
  std::size_t read_at_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // of the row being read
  bool failed_ = false;
};

class SqlWriter final : public Writer {
 public:
  explicit SqlWriter(ExportContext& context)
      : context_(context),
        dialect_(find_dialect(context.options.sql_dialect)),
        tables_(dialect_),
        insert_form_(insert_form(dialect_)),
        rows_as_copy_(dialect_.has_copy && !context.options.sql_inserts) {}

  const char* name() const override { return "SQL"; }
  PayloadForm payload_form() const override { return PayloadForm::blob; }
  bool reads_conventions() const override { return true; }
  // Every repetition has its column while the table stays within the dialect's column limit;
  // beyond it the table keeps its first repetitions only and the log says so.
  bool takes_repetitions(const ColumnList& columns) const override {
    TypedLayout layout;
    layout.assign(columns, nullptr);
    return layout.slot_count() <= dialect_.column_limit;
  }
  bool uses_structure() const override { return true; }

  bool begin_table(const TableStart& table) override {
    failed_ = false;
    rows_in_statement_ = 0;
    statement_bytes_ = 0;
    spool_.clear();
    spooled_rows_ = 0;
    stream_.emplace(context_, context_.options.format->extension);
    if (stream_->refused()) {
      stream_.reset();
      return false;
    }
    if (!preamble_written_ || context_.outputs.directory_mode) {
      out().write(dialect_.preamble);
      if (context_.options.sql_clean) out().write(dialect_.clean_preamble);
      preamble_written_ = true;
    }
    if (table.conventions != nullptr) use_conventions(*table.conventions);
    table_name_ = table.name;
    table_identifier_ = tables_.unique(table.name);
    plan_columns(table);
    why_.assign(columns_.size(), std::string());
    record_id_column_ = table.record_id && !columns_.empty();
    table_id_ = table.table_id;
    use_structure(table.structure);
    plan_checks();
    return true;
  }

  // The first pass: every row is checked against the column types and kept.
  Flow row(const Row& row) override {
    // Rows carry slots for a table with repeating fields.
    const bool by_slot = !row.slots.empty();
    if (columns_.empty() || !(by_slot ? row.has_slots : row.has_fields)) return Flow::go_on;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const SqlColumn& column = columns_[i];
      const RowValue* value = by_slot                  ? row.slots[column.slot]
                              : column.repetition == 1 ? row.fields[column.place]
                                                       : nullptr;
      if (value == nullptr || value->kind == RowValue::Kind::none) {
        spool_.add(SpooledValue::Kind::none, {});
        checks_[i].empty += 1;
      } else if (value->kind == RowValue::Kind::blob) {
        const std::string_view bytes(reinterpret_cast<const char*>(value->bytes.data()),
                                     value->bytes.size());
        check_value(i, true, bytes);
        spool_.add(SpooledValue::Kind::bytes, bytes);
        check_key_value(i, bytes);
      } else {
        check_value(i, false, value->text);
        spool_.add(SpooledValue::Kind::text, value->text);
        check_key_value(i, value->text);
      }
    }
    spool_.end_row();
    ++spooled_rows_;
    return Flow::go_on;
  }

  // The columns are declared now that every value has been seen, then the rows are written.
  bool end_table() override {
    if (stream_) {
      if (columns_.empty()) {
        // No column to create; its rows are counted only.
        // A comment ends at a line break: the name's control characters are escaped.
        out().write("-- " + printable_name(table_identifier_) + " has no columns\n");
      } else if (columns_.size() > dialect_.column_limit) {
        leave_out_wide_table();
      } else {
        log_declarations();
        TableFacts facts = decide_keys();
        std::string create = dialect_.begin;
        if (context_.options.sql_clean) {
          create += "DROP TABLE IF EXISTS " + table_identifier_ + dialect_.drop_ending + ";\n";
        }
        out().write(create + create_table(facts, table_identifier_, {}));
        current_tuples_ = &facts.tuples;
        write_rows();
        current_tuples_ = nullptr;
        // A table that lost a value is not committed, and its structure is not declared.
        out().write(failed_ ? "ROLLBACK;\n" : dialect_.commit);
        if (!failed_) keep_facts(std::move(facts));
      }
      stream_->end();
    }
    stream_.reset();
    spool_.clear();
    columns_.clear();
    checks_.clear();
    return !failed_;
  }

  // The structure of every table written, once the last table's rows are in the script.
  void finish() override {
    if (context_.outputs.directory_mode) {
      finish_directory();
      return;
    }
    write_structure(context_.outputs.data, facts_, find_foreign_keys());
  }

 private:
  DataStream& out() { return stream_->out(); }

  // A table of more columns than the database allows would stop the script's load: it is left
  // out, and the run ends with status 1 because its rows are not in the script.
  void leave_out_wide_table() {
    const std::string reason = std::to_string(columns_.size()) + " columns, more than " +
                               dialect_.title + " allows (" +
                               std::to_string(dialect_.column_limit) + ")";
    out().write("-- " + printable_name(table_identifier_) + " is left out: " + reason + "\n");
    report(context_, Message::sql_table_left_out, {printable_name(table_name_), reason});
    context_.outputs.io_error = true;
  }

  // The file's conventions, taken at the first table; when its block cannot be read, typed
  // columns are declared text.
  void use_conventions(const ConventionsReading& reading) {
    if (conventions_taken_) return;
    conventions_taken_ = true;
    conventions_ = reading.conventions;
    conventions_usable_ = reading.source != ConventionsSource::unreadable;
    if (reading.source == ConventionsSource::unreadable) {
      log_message(context_, "WARN",
                  "SQL: the file's conventions cannot be read (%s): number, date, time and "
                  "timestamp columns are declared text",
                  reading.problem.c_str());
    } else if (reading.source == ConventionsSource::missing) {
      log_message(context_, "INFO",
                  "SQL: the file records no conventions: numbers, dates and times are read with "
                  "the default ones");
    }
  }

  // One column per slot of the table's layout (the slots the row assembler fills): a column of
  // the list, or one repetition of a repeating field.
  void plan_columns(const TableStart& table) {
    columns_.clear();
    column_names_.clear();
    IdentifierScope names(dialect_);
    layout_.assign(*table.columns, nullptr);
    table_columns_ = table.columns;
    const std::span<const TypedColumn> layout = layout_.columns();
    const bool every_repetition = takes_repetitions(*table.columns);
    for (std::size_t place = 0; place < layout.size(); ++place) {
      const ColumnInfo& column = *layout[place].column;
      SqlType type = defined_type(column);
      // Without the file's conventions (or without the file) no value can be read as its type.
      if (is_typed(type) && (!conventions_usable_ || table.conventions == nullptr)) {
        type = SqlType::text;
      }
      const std::size_t length = strnlen(column.name, sizeof column.name);
      const std::uint16_t repetitions = every_repetition ? layout[place].repetitions : 1;
      for (std::uint16_t r = 1; r <= repetitions; ++r) {
        SqlColumn sql;
        sql.place = place;
        sql.repetition = r;
        sql.slot = layout[place].first_slot + r - 1;
        sql.type = type;
        sql.field_type = type;
        sql.single = repetitions == 1 && column.definition.repetitions <= 1;
        // "name[r]" for a repetition; "" or "[r]" for an unnamed column
        std::string name =
            every_repetition ? layout_.slot_name(sql.slot) : std::string(column.name, length);
        const std::string_view base(column.name, length);
        const std::string_view kept = std::string_view(name).substr(base.size());
        sql.identifier =
            names.unique(length == 0 ? "column_" + std::to_string(column.index) : base, kept);
        column_names_.push_back(std::move(name));
        columns_.push_back(std::move(sql));
      }
    }
  }

  // A column whose type cannot hold the value is declared text, or binary for container data
  // and for text that is not UTF-8; why_ says why for the log.
  void check_value(std::size_t i, bool is_bytes, std::string_view bytes) {
    SqlColumn& column = columns_[i];
    if (column.type == SqlType::binary) return;
    if (is_bytes) {
      column.type = SqlType::binary;
      why_[i] = "it holds container data";
      return;
    }
    if (is_typed(column.type) && !bytes.empty()) {
      const std::optional<std::string> typed = typed_form(column.type, bytes, conventions_);
      if (!typed) {
        why_[i] =
            "the value '" + log_value(bytes) + "' does not read as a " + type_word(column.type);
        column.type = SqlType::text;
      } else if (!dialect_.keeps(column.type, *typed)) {
        why_[i] = "the " + std::string(type_word(column.type)) + " '" + log_value(bytes) +
                  "' has no exact form of that type";
        column.type = SqlType::text;
      }
    }
    if (column.type == SqlType::text && !is_valid_utf8(bytes)) {
      column.type = SqlType::binary;
      why_[i] = "it holds text that is not UTF-8";
    }
  }

  void log_declarations() {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (why_[i].empty()) continue;
      log_message(context_, "WARN", "Table '%s': column '%s' declared %s: %s",
                  printable_name(table_name_).c_str(), printable_name(column_names_[i]).c_str(),
                  dialect_type_name(columns_[i].type), why_[i].c_str());
    }
  }

  const char* dialect_type_name(SqlType type) const {
    const char* name = dialect_.type_names[static_cast<std::size_t>(type)];
    return name[0] != '\0' ? name : "without a type";
  }

  // ---- the structure: what the data allows, decided per table ----

  const ColumnInfo& field_of(const SqlColumn& column) const {
    return *layout_.columns()[column.place].column;
  }

  // The relationship graph of the file, and its joins, when it changes.
  void use_structure(const FileStructure* structure) {
    if (structure == structure_) return;
    structure_ = structure;
    joins_ = structure != nullptr ? equal_joins(*structure) : std::vector<Join>();
  }

  // Which columns the first pass keeps fingerprints of (unique by validation, and the record
  // ids), and which tuples of columns the second pass keeps for the joins of the graph.
  void plan_checks() {
    checks_.assign(columns_.size(), ColumnCheck());
    tuples_.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const ColumnInfo& field = field_of(columns_[i]);
      const std::optional<FieldOptions>& options = field.definition.options;
      checks_[i].keyed = (record_id_column_ && i == 0) ||
                         (columns_[i].single && options && options->unique() &&
                          is_stored_field(field) && field.definition.kind == FieldKind::normal);
    }
    for (const Join& join : joins_) {
      for (const JoinSide* side : {&join.left, &join.right}) {
        if (side->table != table_id_) continue;
        TupleValues tuple;
        tuple.fields = side->fields;
        for (const std::int32_t field : side->fields) {
          const std::ptrdiff_t column = joinable_column(field);
          if (column < 0) break;
          tuple.columns.push_back(static_cast<std::size_t>(column));
        }
        const bool known = std::any_of(tuples_.begin(), tuples_.end(), [&](const TupleValues& t) {
          return t.fields == tuple.fields;
        });
        if (tuple.columns.size() == tuple.fields.size() && !known) {
          tuples_.push_back(std::move(tuple));
        }
      }
    }
  }

  // The column of a stored, non-global field that does not repeat; -1 when it has none.
  std::ptrdiff_t joinable_column(std::int32_t field) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const SqlColumn& column = columns_[i];
      if (column.single && !(record_id_column_ && i == 0) && field_of(column).index == field &&
          is_stored_field(field_of(column))) {
        return static_cast<std::ptrdiff_t>(i);
      }
    }
    return -1;
  }

  // The first pass: emptiness, length and, for a column that may become a key, a fingerprint.
  void check_key_value(std::size_t i, std::string_view bytes) {
    ColumnCheck& check = checks_[i];
    check.longest = std::max(check.longest, bytes.size());
    if (bytes.empty()) {
      check.empty += 1;
      check.zero_length += 1;
      return;
    }
    if (!check.keyed) return;
    const SqlColumn& column = columns_[i];
    std::optional<std::string> typed;
    if (is_typed(column.field_type)) typed = typed_form(column.field_type, bytes, conventions_);
    if (!typed) {
      check.fingerprints.push_back(value_fingerprint(bytes));
    } else {
      const bool fraction = column.field_type != SqlType::date;
      check.fingerprints.push_back(
          value_fingerprint(fraction ? without_fraction_zeros(*typed) : *typed));
    }
  }

  // Rows whose value repeats an earlier row's; a text of no bytes is a value in a text column.
  std::size_t repeats_of(std::size_t i) {
    ColumnCheck& check = checks_[i];
    std::size_t repeated = repeated_values(check.fingerprints);
    if (!is_typed(columns_[i].type) && check.zero_length > 1) repeated += check.zero_length - 1;
    return repeated;
  }

  // A key is never declared on a binary column, nor where the index it makes could not hold a
  // value.
  bool may_be_key(std::size_t i, std::vector<std::string>& notes, const char* what) const {
    if (columns_[i].type == SqlType::binary) return false;
    if (dialect_.index_value_limit == 0 || checks_[i].longest <= dialect_.index_value_limit) {
      return true;
    }
    notes.push_back("-- " + printable_name(table_identifier_) + "." +
                    printable_name(columns_[i].identifier) + ": no " + what +
                    "; a value is longer than " + dialect_.title + " indexes (" +
                    std::to_string(dialect_.index_value_limit) + " bytes)");
    return false;
  }

  // The table's keys, NOT NULL, indexes and comments, by the field options and the first pass.
  TableFacts decide_keys() {
    TableFacts facts;
    facts.name = table_name_;
    facts.identifier = table_identifier_;
    facts.table_id = table_id_;
    facts.columns = columns_;
    facts.fields.assign(columns_.size(), -1);
    facts.joinable.assign(columns_.size(), false);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (record_id_column_ && i == 0) continue;
      facts.fields[i] = columns_[i].single ? field_of(columns_[i]).index : -1;
      facts.joinable[i] = columns_[i].single && is_stored_field(field_of(columns_[i]));
    }
    facts.not_null.assign(columns_.size(), false);
    std::vector<const ColumnInfo*> candidates;
    std::vector<std::size_t> candidate_columns;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (record_id_column_ && i == 0) continue;
      if (columns_[i].single && is_primary_key_candidate(field_of(columns_[i]))) {
        candidates.push_back(&field_of(columns_[i]));
        candidate_columns.push_back(i);
      }
    }
    const std::ptrdiff_t chosen = choose_primary_key(candidates);
    if (chosen >= 0) {
      const std::size_t i = candidate_columns[static_cast<std::size_t>(chosen)];
      const std::size_t empty = checks_[i].empty;
      const std::size_t repeated = repeats_of(i);
      if (empty == 0 && repeated == 0) {
        if (may_be_key(i, facts.notes, "primary key"))
          facts.primary_key = static_cast<std::ptrdiff_t>(i);
      } else {
        facts.notes.push_back("-- " + printable_name(table_identifier_) + "." +
                              printable_name(columns_[i].identifier) +
                              ": unique and not empty by its validation; " +
                              data_counts_text(empty, repeated));
      }
    }
    if (facts.primary_key < 0 && record_id_column_) {
      const std::size_t empty = checks_[0].empty;
      const std::size_t repeated = repeats_of(0);
      if (empty == 0 && repeated == 0) {
        facts.primary_key = 0;
      } else {
        facts.notes.push_back("-- " + printable_name(table_identifier_) + "." +
                              printable_name(columns_[0].identifier) + ": no primary key; " +
                              data_counts_text(empty, repeated));
      }
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (static_cast<std::ptrdiff_t>(i) == facts.primary_key) continue;
      const ColumnInfo& field = field_of(columns_[i]);
      const bool normal = field.definition.kind == FieldKind::normal && is_stored_field(field) &&
                          field.definition.options.has_value();
      if (!normal || !columns_[i].single) continue;
      const FieldOptions& options = *field.definition.options;
      if (options.unique() && repeats_of(i) == 0 && may_be_key(i, facts.notes, "unique key")) {
        facts.unique.push_back(i);
      }
      if (options.not_empty() && checks_[i].empty == 0) facts.not_null[i] = true;
      if (options.value_index() && !facts.is_key(i) && may_be_key(i, facts.notes, "index")) {
        facts.indexes.push_back(i);
      }
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (record_id_column_ && i == 0) continue;
      const FieldTexts& texts = field_texts(*table_columns_, columns_[i].place);
      if (!texts.comment.empty()) facts.comments.emplace_back(i, texts.comment);
    }
    facts.tuples = std::move(tuples_);
    tuples_.clear();
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      std::vector<std::uint64_t>().swap(checks_[i].fingerprints);  // its memory back now
    }
    return facts;
  }

  // CREATE TABLE of the table's columns under identifier; for SQLite with its keys, NOT NULL
  // and the foreign keys given.
  std::string create_table(const TableFacts& facts, const std::string& identifier,
                           std::span<const ForeignKey* const> foreign_keys) const {
    const bool inline_keys = !dialect_.key_after_rows;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < facts.columns.size(); ++i) {
      std::string line = "  " + facts.columns[i].identifier;
      const char* type = dialect_.type_names[static_cast<std::size_t>(facts.columns[i].type)];
      if (type[0] != '\0') line += std::string(" ") + type;
      if (inline_keys && facts.not_null[i]) line += " NOT NULL";
      lines.push_back(std::move(line));
    }
    if (inline_keys && facts.primary_key >= 0) {
      lines.push_back("  PRIMARY KEY (" +
                      facts.columns[static_cast<std::size_t>(facts.primary_key)].identifier + ")");
    }
    if (inline_keys) {
      for (const std::size_t i : facts.unique) {
        lines.push_back("  UNIQUE (" + facts.columns[i].identifier + ")");
      }
    }
    for (const ForeignKey* key : foreign_keys) lines.push_back("  " + foreign_key_clause(*key));
    std::string create = "CREATE TABLE " + identifier + " (\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      create += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
    }
    return create + ");\n";
  }

  static std::string column_names(const TableFacts& facts, std::span<const std::size_t> columns) {
    std::string names;
    for (const std::size_t i : columns) {
      if (!names.empty()) names += ", ";
      names += facts.columns[i].identifier;
    }
    return names;
  }

  std::string foreign_key_clause(const ForeignKey& key) const {
    const TableFacts& child = facts_[key.child];
    const TableFacts& parent = facts_[key.parent];
    return "FOREIGN KEY (" + column_names(child, key.child_columns) + ") REFERENCES " +
           parent.identifier + " (" + column_names(parent, key.parent_columns) + ")";
  }

  // The second pass: the tuples of the joins, as the database compares their values.
  void collect_tuples(const std::vector<SpooledValue>& values) {
    if (current_tuples_ == nullptr) return;
    for (TupleValues& tuple : *current_tuples_) {
      std::string key;
      bool complete = true;
      for (const std::size_t column : tuple.columns) {
        if (!append_compared_form(key, columns_[column], values[column])) {
          complete = false;
          break;
        }
      }
      if (!complete) continue;  // a key with an empty part refers to nothing
      tuple.fingerprints.push_back(value_fingerprint(key));
      if (!tuple.is_exact) continue;
      if (exact_room_ < key.size() + kExactValueOverhead) {
        tuple.is_exact = false;
        std::vector<std::string>().swap(tuple.exact);
        continue;
      }
      exact_room_ -= key.size() + kExactValueOverhead;
      tuple.exact.push_back(std::move(key));
    }
  }

  // The value as the database compares it, appended to key; false for NULL.
  bool append_compared_form(std::string& key, const SqlColumn& column,
                            const SpooledValue& value) const {
    if (value.kind == SpooledValue::Kind::none) return false;
    if (!is_typed(column.type)) {
      append_counted(key, value.bytes);
      return true;
    }
    if (value.bytes.empty()) return false;
    const std::optional<std::string> typed = typed_form(column.type, value.bytes, conventions_);
    if (!typed) return false;  // not reached: the first pass read every value
    if (column.type == SqlType::number && !dialect_.key_after_rows) {
      // SQLite: a number stored as a number equals only numbers, a text only texts.
      const bool as_number =
          exact_integer(*typed) || (exact_double(*typed) && !is_negative_zero(*typed));
      append_counted(
          key, (as_number ? "n" : "t") + (as_number ? without_fraction_zeros(*typed) : *typed));
      return true;
    }
    const bool fraction = column.type != SqlType::date && dialect_.key_after_rows;
    append_counted(key, fraction ? without_fraction_zeros(*typed) : *typed);
    return true;
  }

  void keep_facts(TableFacts facts) {
    for (TupleValues& tuple : facts.tuples)
      std::sort(tuple.fingerprints.begin(), tuple.fingerprints.end());
    facts_.push_back(std::move(facts));
    if (context_.outputs.directory_mode) {
      // Each table's file holds its own structure; only foreign keys wait for the end.
      write_structure(out(), std::span(&facts_.back(), 1), {}, StructurePart::tables);
    }
  }

  // ---- the structure at the end: foreign keys ----

  const TupleValues* tuple_of(const TableFacts& facts, const JoinSide& side) const {
    for (const TupleValues& tuple : facts.tuples) {
      if (tuple.fields == side.fields) return &tuple;
    }
    return nullptr;
  }

  std::ptrdiff_t facts_of(std::int32_t table_id) const {
    for (std::size_t i = 0; i < facts_.size(); ++i) {
      if (facts_[i].table_id == table_id) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }

  // The parent side's columns together are a key: one of them is the table's primary key or a
  // unique column (then any tuple holding it is unique as well).
  static bool is_key_tuple(const TableFacts& facts, const TupleValues& tuple) {
    return std::any_of(tuple.columns.begin(), tuple.columns.end(),
                       [&](std::size_t column) { return facts.is_key(column); });
  }

  // Rows of child whose tuple no row of parent holds: by the exact values when both sides kept
  // them, else by fingerprint (a row found missing is missing; one found may hide a collision).
  static std::size_t orphans_of(const TupleValues& child, const TupleValues& parent, bool& exact) {
    exact = child.is_exact && parent.is_exact;
    if (!exact) return missing_values(child.fingerprints, parent.fingerprints);
    const std::unordered_set<std::string_view> keys(parent.exact.begin(), parent.exact.end());
    return static_cast<std::size_t>(
        std::count_if(child.exact.begin(), child.exact.end(),
                      [&](const std::string& value) { return !keys.contains(value); }));
  }

  std::optional<ForeignKey> foreign_key_of(const Join& join) {
    const std::ptrdiff_t left = facts_of(join.left.table);
    const std::ptrdiff_t right = facts_of(join.right.table);
    if (left < 0 || right < 0) return std::nullopt;
    const TupleValues* left_tuple = tuple_of(facts_[static_cast<std::size_t>(left)], join.left);
    const TupleValues* right_tuple = tuple_of(facts_[static_cast<std::size_t>(right)], join.right);
    if (left_tuple == nullptr || right_tuple == nullptr) return std::nullopt;
    for (std::size_t i = 0; i < left_tuple->columns.size(); ++i) {
      const SqlType a = facts_[static_cast<std::size_t>(left)].columns[left_tuple->columns[i]].type;
      const SqlType b =
          facts_[static_cast<std::size_t>(right)].columns[right_tuple->columns[i]].type;
      if (a != b || a == SqlType::binary) return std::nullopt;
    }
    // Either side may be the parent; a primary key before a unique one, no orphan before some,
    // then the left side.
    std::optional<ForeignKey> best;
    int best_rank = 0;
    for (const bool left_is_parent : {true, false}) {
      const std::size_t parent = static_cast<std::size_t>(left_is_parent ? left : right);
      const std::size_t child = static_cast<std::size_t>(left_is_parent ? right : left);
      const TupleValues& parent_tuple = left_is_parent ? *left_tuple : *right_tuple;
      const TupleValues& child_tuple = left_is_parent ? *right_tuple : *left_tuple;
      if (!is_key_tuple(facts_[parent], parent_tuple)) continue;
      ForeignKey key{child, child_tuple.columns, parent, parent_tuple.columns, 0, true};
      key.orphans = orphans_of(child_tuple, parent_tuple, key.exact);
      const bool primary = std::any_of(
          parent_tuple.columns.begin(), parent_tuple.columns.end(), [&](std::size_t column) {
            return facts_[parent].primary_key == static_cast<std::ptrdiff_t>(column);
          });
      const int rank = (key.orphans == 0 ? 4 : 0) + (primary ? 2 : 0) + (left_is_parent ? 1 : 0);
      if (!best || rank > best_rank) {
        best = std::move(key);
        best_rank = rank;
      }
    }
    return best;
  }

  std::vector<ForeignKey> find_foreign_keys() {
    std::vector<ForeignKey> keys;
    for (const Join& join : joins_) {
      std::optional<ForeignKey> key = foreign_key_of(join);
      if (!key) continue;
      // A composite key refers to a unique constraint of exactly its columns.
      TableFacts& parent = facts_[key->parent];
      if (key->parent_columns.size() > 1 &&
          std::find(parent.unique_tuples.begin(), parent.unique_tuples.end(),
                    key->parent_columns) == parent.unique_tuples.end()) {
        parent.unique_tuples.push_back(key->parent_columns);
      }
      keys.push_back(std::move(*key));
    }
    return keys;
  }

  // ---- the structure as statements ----

  std::string column_name(const TableFacts& facts, std::size_t column) const {
    return facts.identifier + "." + facts.columns[column].identifier;
  }

  // PostgreSQL: keys, NOT NULL, indexes, foreign keys, comments, in the order of its own dumps.
  void write_postgresql_structure(std::string& text, std::span<const TableFacts> tables,
                                  std::span<const ForeignKey> keys, StructurePart part) const {
    for (const TableFacts& facts : tables) {
      const std::string alter = "ALTER TABLE " + facts.identifier;
      if (part == StructurePart::joins) {
        for (const std::vector<std::size_t>& tuple : facts.unique_tuples) {
          text += alter + " ADD UNIQUE (" + column_names(facts, tuple) + ");\n";
        }
        continue;
      }
      for (const std::string& note : facts.notes) text += note + "\n";
      if (facts.primary_key >= 0) {
        text += alter + " ADD PRIMARY KEY (" +
                facts.columns[static_cast<std::size_t>(facts.primary_key)].identifier + ");\n";
      }
      for (const std::size_t i : facts.unique) {
        text += alter + " ADD UNIQUE (" + facts.columns[i].identifier + ");\n";
      }
      for (const std::vector<std::size_t>& tuple : facts.unique_tuples) {
        text += alter + " ADD UNIQUE (" + column_names(facts, tuple) + ");\n";
      }
      for (std::size_t i = 0; i < facts.columns.size(); ++i) {
        if (facts.not_null[i] && facts.primary_key != static_cast<std::ptrdiff_t>(i)) {
          text += alter + " ALTER COLUMN " + facts.columns[i].identifier + " SET NOT NULL;\n";
        }
      }
    }
    for (const TableFacts& facts : tables) {
      if (part == StructurePart::joins) break;
      for (const std::size_t i : facts.indexes) {
        text += "CREATE INDEX ON " + facts.identifier + " (" + facts.columns[i].identifier + ");\n";
      }
    }
    for (const ForeignKey& key : keys) {
      const TableFacts& child = facts_[key.child];
      std::string ending = ";\n";
      if (key.orphans > 0 || !key.exact) {
        // A key PostgreSQL has not checked on the rows there: it checks new rows only.
        text += "-- " + printable_name(child.identifier) + " (" +
                printable_name(column_names(child, key.child_columns)) + "): " +
                (key.orphans > 0 ? rows_text(key.orphans) + " to no row of " +
                                       printable_name(facts_[key.parent].identifier)
                                 : std::string("too many values to compare them here")) +
                "; the key checks new rows only\n";
        ending = " NOT VALID;\n";
      }
      text += "ALTER TABLE " + child.identifier + " ADD " + foreign_key_clause(key) + ending;
    }
    for (const TableFacts& facts : tables) {
      if (part == StructurePart::joins) break;
      for (const auto& [column, comment] : facts.comments) {
        text += "COMMENT ON COLUMN " + column_name(facts, column) + " IS " +
                comment_literal(comment) + ";\n";
      }
    }
  }

  // SQLite: keys and NOT NULL are in each CREATE TABLE; a table with foreign keys is built
  // again with them (SQLite cannot add one), then the indexes, then the comments as comments.
  void write_sqlite_structure(std::string& text, std::span<const TableFacts> tables,
                              std::span<const ForeignKey> keys, StructurePart part) {
    for (const TableFacts& facts : tables) {
      if (part == StructurePart::joins) break;
      for (const std::string& note : facts.notes) text += note + "\n";
    }
    for (std::size_t t = 0; t < tables.size(); ++t) {
      std::vector<const ForeignKey*> declared;
      for (const ForeignKey& key : keys) {
        if (key.child != t) continue;
        if (key.orphans == 0) {
          declared.push_back(&key);
          continue;
        }
        text += "-- " + printable_name(tables[t].identifier) + " (" +
                printable_name(column_names(tables[t], key.child_columns)) +
                "): " + rows_text(key.orphans) + " to no row of " +
                printable_name(facts_[key.parent].identifier) + "; the key " +
                printable_name(foreign_key_clause(key)) + " is not declared\n";
      }
      if (declared.empty()) continue;
      const std::string& identifier = tables[t].identifier;
      const std::string rebuilt = tables_.unique(tables[t].name + "_rebuilt");
      text += create_table(tables[t], rebuilt, declared);
      text += "INSERT INTO " + rebuilt + " SELECT * FROM " + identifier + ";\n";
      text += "DROP TABLE " + identifier + ";\n";
      text += "ALTER TABLE " + rebuilt + " RENAME TO " + identifier + ";\n";
      // Its indexes went with the table; written with the table's own part, they come again.
      if (part == StructurePart::joins) write_sqlite_indexes(text, tables[t]);
    }
    for (const TableFacts& facts : tables) {
      for (const std::vector<std::size_t>& tuple : facts.unique_tuples) {
        text += "CREATE UNIQUE INDEX " + tables_.unique(facts.name + "_key") + " ON " +
                facts.identifier + " (" + column_names(facts, tuple) + ");\n";
      }
      if (part != StructurePart::joins) write_sqlite_indexes(text, facts);
    }
    for (const TableFacts& facts : tables) {
      if (part == StructurePart::joins) break;
      for (const auto& [column, comment] : facts.comments) {
        // A comment ends at a line break: its control characters are escaped.
        text += "-- " + printable_name(column_name(facts, column)) + ": " +
                printable_name(comment) + "\n";
      }
    }
  }

  void write_sqlite_indexes(std::string& text, const TableFacts& facts) {
    for (const std::size_t i : facts.indexes) {
      text += "CREATE INDEX " + tables_.unique(facts.name + "_index") + " ON " + facts.identifier +
              " (" + facts.columns[i].identifier + ");\n";
    }
  }

  // The structure as one transaction; nothing when there is none to declare.
  void write_structure(DataStream& stream, std::span<const TableFacts> tables,
                       std::span<const ForeignKey> keys, StructurePart part = StructurePart::all) {
    std::string text;
    if (dialect_.key_after_rows) {
      write_postgresql_structure(text, tables, keys, part);
    } else {
      write_sqlite_structure(text, tables, keys, part);
    }
    if (text.empty()) return;
    stream.write(dialect_.begin + text + dialect_.commit);
  }

  // Directory mode: each table's file holds its own structure; the foreign keys, which join
  // tables of several files, are a script of their own, loaded after the tables'.
  void finish_directory() {
    const std::vector<ForeignKey> keys = find_foreign_keys();
    if (keys.empty()) return;
    context_.table.dir_name = kForeignKeysStem;
    TableStream stream(context_, context_.options.format->extension);
    stream.out().write(dialect_.preamble);
    write_structure(stream.out(), facts_, keys, StructurePart::joins);
    stream.end();
  }

  std::string column_list() const {
    std::string list;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) list += ", ";
      list += columns_[i].identifier;
    }
    return list;
  }

  void write_rows() {
    if (!spool_.rewind()) {
      fail_value("the table's rows could not be kept in a temporary file");
      return;
    }
    if (rows_as_copy_) {
      write_copy();
    } else {
      write_inserts();
    }
    if (spool_.failed()) fail_value("the table's rows could not be kept in a temporary file");
    if (!rows_as_copy_) end_statement();
  }

  void write_inserts() {
    const std::string head =
        "INSERT INTO " + table_identifier_ + " (" + column_list() + ") VALUES\n(";
    std::vector<SpooledValue> values(columns_.size());
    DataStream& stream = out();
    while (spool_.next(values)) {
      collect_tuples(values);
      stream.write(rows_in_statement_ == 0 ? std::string_view(head) : ",\n(");
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) stream.put(',');
        write_value(stream, insert_form_, columns_[i], values[i]);
      }
      stream.put(')');
      if (++rows_in_statement_ >= kRowsPerStatement || statement_bytes_ >= kStatementBytes) {
        end_statement();
      }
      stream.end_row();
    }
  }

  // One COPY of every row; its data ends at the line "\.", also when the spool fails midway
  // (the table is then rolled back).
  void write_copy() {
    if (spooled_rows_ == 0) return;
    DataStream& stream = out();
    stream.write("COPY " + table_identifier_ + " (" + column_list() + ") FROM stdin;\n");
    std::vector<SpooledValue> values(columns_.size());
    while (spool_.next(values)) {
      collect_tuples(values);
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) stream.put('\t');
        write_value(stream, kCopyForm, columns_[i], values[i]);
      }
      stream.put('\n');
      stream.end_row();
    }
    stream.write("\\.\n");
  }

  void write_value(DataStream& stream, const ValueForm& form, const SqlColumn& column,
                   const SpooledValue& value) {
    if (value.kind == SpooledValue::Kind::none) {
      stream.write(form.null);
      return;
    }
    if (column.type == SqlType::binary) {
      stream.write(form.binary_open);
      write_hex(stream, text_bytes(value.bytes));
      stream.write(form.binary_close);
      statement_bytes_ += 2 * value.bytes.size();
      return;
    }
    statement_bytes_ += value.bytes.size() + 3;
    if (column.type == SqlType::text) {
      form.text(stream, value.bytes);
      return;
    }
    if (value.bytes.empty()) {
      stream.write(form.null);
      return;
    }
    const std::optional<std::string> typed = typed_form(column.type, value.bytes, conventions_);
    if (!typed) {  // not reached: the first pass read every value of the column
      fail_value("a value that the first pass read as its type no longer reads");
      stream.write(form.null);
      return;
    }
    (column.type == SqlType::number ? form.number : form.typed)(stream, *typed);
  }

  // The script cannot hold the table's values: the table fails rather than lose them.
  void fail_value(const char* what) {
    if (!failed_) log_message(context_, "ERROR", "SQL: %s", what);
    failed_ = true;
  }

  void end_statement() {
    if (rows_in_statement_ > 0) out().write(";\n");
    rows_in_statement_ = 0;
    statement_bytes_ = 0;
  }

  ExportContext& context_;
  const SqlDialect& dialect_;
  IdentifierScope tables_;
  const ValueForm insert_form_;
  const bool rows_as_copy_;  // COPY ... FROM stdin, else INSERT statements
  std::optional<TableStream> stream_;
  bool preamble_written_ = false;

  bool conventions_taken_ = false;
  FileConventions conventions_;
  bool conventions_usable_ = true;

  std::string table_name_;
  std::string table_identifier_;  // quoted
  TypedLayout layout_;            // the table's slots (its types are not used)
  std::vector<SqlColumn> columns_;
  std::vector<std::string> column_names_;  // as the file names them ("name[r]"), for the log
  std::vector<std::string> why_;           // by column: why it is not declared by its definition
  RowSpool spool_;
  std::size_t spooled_rows_ = 0;
  bool record_id_column_ = false;  // the first column holds the record ids (--record-id)
  std::int32_t table_id_ = 0;
  const ColumnList* table_columns_ = nullptr;

  // The structure: the graph's joins, the first pass's checks and the tuples the second pass
  // keeps of the table being written, and the facts of every table written.
  const FileStructure* structure_ = nullptr;
  std::vector<Join> joins_;
  std::vector<ColumnCheck> checks_;
  std::vector<TupleValues> tuples_;
  std::vector<TupleValues>* current_tuples_ = nullptr;
  std::vector<TableFacts> facts_;
  std::size_t exact_room_ = kExactValueRoom;
  std::size_t rows_in_statement_ = 0;
  std::size_t statement_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Writer> make_sql_writer(ExportContext& context) {
  return std::make_unique<SqlWriter>(context);
}

std::span<const char* const> sql_dialect_names() {
  return kDialectNames;
}

bool is_sql_dialect(std::string_view name) {
  for (const char* known : kDialectNames) {
    if (name == known) return true;
  }
  return false;
}

std::string unknown_sql_dialect_message(std::string_view name) {
  std::string valid;
  for (const char* known : kDialectNames) {
    if (!valid.empty()) valid += ", ";
    valid += known;
  }
  return "Unknown SQL dialect: " + std::string(name) + " (valid: " + valid + ")";
}

std::string sql_identifier_text(std::string_view name, std::size_t limit) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  while (!name.empty()) {
    std::size_t length = utf8_character_length(name);
    const std::string_view piece = length == 0 ? kReplacement : name.substr(0, length);
    if (length == 0) length = 1;
    if (limit != 0 && text.size() + piece.size() > limit) break;
    text += piece;
    name.remove_prefix(length);
  }
  return text;
}

}  // namespace kelpsift
