// Typed output (--typed): what each column of a table reads as, the places its repetitions take
// in a row, the conversion of its stored texts, and what the log says about them.
//
// A column reads by its field definition's type (a calculation's or summary's result type);
// one without a usable definition, and number, date, time and timestamp columns of a file whose
// conventions cannot be read, keep their stored text. Without --typed only the repetitions
// matter: the values beyond the first are counted, left out and named in one warning per table
// (an SQL script has columns for them, unless the table would have too many).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/run_context.h"
#include "reader/catalogue.h"
#include "reader/conventions.h"
#include "reader/records.h"
#include "reader/typed_values.h"

namespace kelpsift {

struct TypedColumn {
  const ColumnInfo* column = nullptr;  // in the table's column list
  FieldType type = FieldType::text;    // what its values are read as
  std::uint16_t repetitions = 1;       // the places it takes: name[1] ... name[N]
  std::size_t first_slot = 0;          // its first place among the row's slots
  std::uint64_t kept_text = 0;         // values that did not read as type
  std::uint64_t left_out = 0;          // values beyond the first repetition left out
};

// How a stored text came out of its column's reading.
enum class TypedText : std::uint8_t {
  as_stored,     // a text, container or other column: written as it is
  number,        // out holds the number in plain decimal form
  plain_number,  // the stored text is a number in plain decimal form already
  value,         // out holds the ISO date, time or timestamp
  kept,          // it does not read as its type: the stored text is kept
};

// The columns of one table, in list order.
class TypedLayout {
 public:
  // conventions: the file's, or none when they cannot be read. first_repetitions_only: every
  // column takes one place, as if no field repeated.
  void assign(const ColumnList& columns, const FileConventions* conventions,
              bool first_repetitions_only = false);

  std::span<const TypedColumn> columns() const { return columns_; }
  std::size_t slot_count() const { return slot_count_; }
  // False when no column takes more than one place: slot s is then place s of the list.
  bool has_repetitions() const { return slot_count_ != columns_.size(); }
  // The slot of repetition r of the column at place, or -1 when it has none.
  std::int32_t slot(std::int32_t place, std::uint16_t repetition) const {
    if (place < 0 || static_cast<std::size_t>(place) >= columns_.size()) return -1;
    const TypedColumn& column = columns_[static_cast<std::size_t>(place)];
    if (repetition < 1 || repetition > column.repetitions) return -1;
    return static_cast<std::int32_t>(column.first_slot + repetition - 1);
  }
  // The column name of each slot: the name, or "name[r]" for a repeating field.
  std::string slot_name(std::size_t slot) const;

  // Reads text by the type of the column at place (counting a kept text).
  TypedText convert(std::int32_t place, std::string_view text, std::string& out);
  // Without --typed: a value beyond the first repetition left out.
  void count_left_out(std::int32_t place) {
    if (place >= 0 && static_cast<std::size_t>(place) < columns_.size()) {
      columns_[static_cast<std::size_t>(place)].left_out += 1;
    }
  }

 private:
  std::vector<TypedColumn> columns_;
  std::vector<std::size_t> slot_place_;  // by slot: its column's place
  std::size_t slot_count_ = 0;
  std::optional<ValueReader> reader_;  // none: the conventions cannot be read
};

// The significant digits of a number in plain decimal form: leading zeros and the zeros after its
// last other digit do not count; 1 for zero.
std::size_t significant_digits(std::string_view number);

// Whether an IEEE double holds a number in plain decimal form exactly, as every reader of a JSON
// number reads it: an integer of at most 2^53 either way, a decimal of at most 15 significant
// digits.
bool double_holds(std::string_view number);

// Reads the file's conventions once for the run and logs when defaults are used (an unreadable
// block: number, date, time and timestamp columns keep their text). The conventions to read
// with, or none.
struct TypedRun {
  FileConventions conventions;
  bool usable = true;
};
TypedRun start_typed_run(ExportContext& context, const ConventionsReading& reading);

// The log lines of a table before its rows (--typed: the columns that keep their text and why).
void log_typed_columns(ExportContext& context, const char* table_name, const TypedLayout& layout);
// The log lines of a table after its rows: --typed, the kept texts per column; without it, the
// repetitions left out (also on standard error); in both, repetitions that belong to no record.
void log_typed_values(ExportContext& context, const char* table_name, const TypedLayout& layout,
                      const RecordReadNotes& notes);

}  // namespace kelpsift
