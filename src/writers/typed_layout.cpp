// Typed output: the column layout of a table, the reading of its values and its log lines.
#include "writers/typed_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "output/log.h"
#include "output/report.h"
#include "reader/typed_values.h"
#include "writers/formats.h"

namespace kelpsift {
namespace {

// The types whose stored text can only be read through a ValueReader. Both assign and convert ask
// this: assign turns such a column into text when there are no conventions, and convert touches
// the reader only for such a column. A type added here must also get a case in convert's switch,
// or every non-empty value of it counts as kept text.
bool reads_by_conventions(FieldType type) {
  return type == FieldType::number || type == FieldType::date || type == FieldType::time ||
         type == FieldType::timestamp;
}

// Why a definition does not count, or none when it does.
const char* definition_problem(DefinitionIssue issue) {
  switch (issue) {
    case DefinitionIssue::none:
      return nullptr;
    case DefinitionIssue::missing:
      return "has no field definition";
    case DefinitionIssue::wrong_length:
      return "has a field definition of another length than 26 bytes";
    case DefinitionIssue::unknown_kind:
      return "has a field definition of an unknown kind";
    case DefinitionIssue::unknown_type:
      return "has a field definition of an unknown type";
  }
  return "has a field definition that cannot be read";
}

// The name is bounded by its array's size, so one that fills the array with no terminating zero is
// still read correctly.
std::string column_name(const ColumnInfo& column) {
  return std::string(column.name, strnlen(column.name, sizeof column.name));
}

}  // namespace

// Each TypedColumn keeps a pointer into columns.items, so the list must outlive the layout and
// must not move its elements. A new call starts the kept and left-out counts again from zero, so
// the log lines of a table have to be written before the next assign.
void TypedLayout::assign(const ColumnList& columns, const FileConventions* conventions,
                         bool first_repetitions_only) {
  if (conventions == nullptr) {
    reader_.reset();
  } else {
    reader_.emplace(*conventions);
  }
  columns_.clear();
  slot_place_.clear();
  slot_count_ = 0;
  for (const ColumnInfo& info : columns.items) {
    TypedColumn column;
    column.column = &info;
    const FieldDefinition& definition = info.definition;
    // A definition with an issue leaves the TypedColumn defaults in place: text, one repetition.
    if (definition.issue == DefinitionIssue::none) {
      column.type = definition.type;
      column.repetitions = first_repetitions_only ? 1 : definition.repetitions;
    }
    // This keeps convert's use of reader_ valid: without conventions no column is left with a type
    // that needs it. The repetitions stay, since slots do not depend on conventions.
    if (conventions == nullptr && reads_by_conventions(column.type)) column.type = FieldType::text;
    // Columns with 1, 3 and 1 repetitions get first slots 0, 1 and 4, a slot count of 5 and slot
    // places 0, 1, 1, 1, 2. The column's place is columns_.size() only until the push_back below,
    // so the order matters.
    column.first_slot = slot_count_;
    slot_count_ += column.repetitions;
    slot_place_.insert(slot_place_.end(), column.repetitions, columns_.size());
    columns_.push_back(column);
  }
}

// The slot must be below slot_count(); it is not checked. With columns of 1, 3 and 1 repetitions,
// slot 3 belongs to place 1, whose first slot is 1, and gives "name[3]".
std::string TypedLayout::slot_name(std::size_t slot) const {
  const TypedColumn& column = columns_[slot_place_[slot]];
  std::string name = column_name(*column.column);
  if (column.repetitions == 1) return name;
  return name + "[" + std::to_string(slot - column.first_slot + 1) + "]";
}

TypedText TypedLayout::convert(std::int32_t place, std::string_view text, std::string& out) {
  if (place < 0 || static_cast<std::size_t>(place) >= columns_.size()) return TypedText::as_stored;
  TypedColumn& column = columns_[static_cast<std::size_t>(place)];
  // An empty text counts as stored as it is, not as a value that failed to read, so it never
  // raises kept_text.
  if (!reads_by_conventions(column.type) || text.empty()) return TypedText::as_stored;
  const ValueReader& reader = *reader_;
  bool read = false;
  switch (column.type) {
    case FieldType::number: {
      // out is not filled here: the caller takes the number from text itself, which spares a copy.
      if (reader.is_plain_number(text)) return TypedText::plain_number;
      std::optional<std::string> number = reader.number(text);
      read = number.has_value();
      if (read) out = std::move(*number);
      break;
    }
    // Dates and times are read into out, whose room serves every value of the run.
    case FieldType::date:
      read = reader.date(text, out);
      break;
    case FieldType::time:
      read = reader.time(text, out);
      break;
    case FieldType::timestamp:
      read = reader.timestamp(text, out);
      break;
    default:
      break;
  }
  if (!read) {
    // The caller writes text, not out, after this result; the count is what log_typed_values
    // reports once the rows are done.
    column.kept_text += 1;
    return TypedText::kept;
  }
  return column.type == FieldType::number ? TypedText::number : TypedText::value;
}

TypedRun start_typed_run(ExportContext& context, const ConventionsReading& reading) {
  TypedRun run;
  run.conventions = reading.conventions;
  switch (reading.source) {
    case ConventionsSource::block:
      break;
    case ConventionsSource::missing:
      log_message(context, "INFO",
                  "Typed values: the file records no conventions; numbers, dates and times are "
                  "read with the defaults (decimal point, month first, AM/PM)");
      break;
    case ConventionsSource::unreadable:
      // Only an unreadable block clears usable. Missing conventions leave it set, so values are
      // still converted, with the defaults.
      run.usable = false;
      log_message(context, "WARN",
                  "Typed values: %s; number, date, time and timestamp columns keep their stored "
                  "text",
                  reading.problem.c_str());
      break;
  }
  return run;
}

void log_typed_columns(ExportContext& context, const char* table_name, const TypedLayout& layout) {
  for (const TypedColumn& column : layout.columns()) {
    const DefinitionIssue issue = column.column->definition.issue;
    const char* problem = definition_problem(issue);
    if (problem == nullptr) continue;
    // A missing definition is logged as information, one that is present but does not count as a
    // warning.
    log_message(context, issue == DefinitionIssue::missing ? "INFO" : "WARN",
                "Table %d/%d: '%s' \u2014 column '%s' %s; its values keep their stored text",
                context.progress.tables_started, context.progress.tables_to_process, table_name,
                column_name(*column.column).c_str(), problem);
  }
}

// Where the left-out repetitions can be had: --typed exports them. An SQL script, and a typed
// SQLite database, have a column for each, unless the table would then have more columns than
// the database allows.
std::string repetitions_hint(const ExportContext& context) {
  return context.options.typed || context.options.format->always_typed
             ? "; with them the table would have more columns than the SQL database allows"
             : "; --typed exports them";
}

void log_typed_values(ExportContext& context, const char* table_name, const TypedLayout& layout,
                      const RecordReadNotes& notes) {
  if (context.options.typed) {
    for (const TypedColumn& column : layout.columns()) {
      if (column.kept_text == 0) continue;
      log_message(context, "INFO",
                  "Table %d/%d: '%s' \u2014 kept the stored text of %llu value(s) in column '%s' "
                  "(not a %s)",
                  context.progress.tables_started, context.progress.tables_to_process, table_name,
                  static_cast<unsigned long long>(column.kept_text),
                  column_name(*column.column).c_str(), field_type_name(column.type));
    }
  }
  // All columns concerned share one message, listed as 'A' (3), 'B' (1), the number being the
  // values left out.
  std::string fields;
  for (const TypedColumn& column : layout.columns()) {
    if (column.left_out == 0) continue;
    fields += (fields.empty() ? "'" : ", '") + column_name(*column.column) + "' (" +
              std::to_string(column.left_out) + ")";
  }
  if (!fields.empty()) {
    const std::string message = "Table '" + std::string(table_name) +
                                "': values beyond the first repetition of repeating fields "
                                "left out: " +
                                fields + repetitions_hint(context);
    report(context, Message::repetitions_left_out, {message});
  }
  // The notes go by the reader's column index, not by place in the list, hence the search. An
  // index that no column has is still logged, with an empty name.
  for (const auto& [index, count] : notes.unplaced_repetitions) {
    std::string name;
    for (const TypedColumn& column : layout.columns()) {
      if (column.column->index == index) name = column_name(*column.column);
    }
    log_message(context, "WARN",
                "Table '%s': %llu value(s) of repeating field '%s' belong to no record read, "
                "left out",
                table_name, static_cast<unsigned long long>(count), name.c_str());
  }
}

// Sign and point are skipped. "0.00120" counts 1, 2 and 0, then drops the last zero: 2. In "100.5"
// the 5 resets zeros, so the inner zeros count: 4.
std::size_t significant_digits(std::string_view number) {
  std::size_t count = 0;
  std::size_t zeros = 0;  // trailing zeros so far
  bool started = false;
  for (const char c : number) {
    if (c < '0' || c > '9') continue;
    if (c == '0' && !started) continue;
    started = true;
    ++count;
    zeros = c == '0' ? zeros + 1 : 0;
  }
  return count == 0 ? 1 : count - zeros;
}

bool double_holds(std::string_view number) {
  constexpr std::size_t kExactDecimalDigits = 15;
  constexpr std::string_view kLargestExactInteger = "9007199254740992";  // 2^53
  if (number.starts_with('-')) number.remove_prefix(1);
  const std::size_t point = number.find('.');
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  // A fraction of zeros only, as in "5.00", is judged as an integer. Any other goes by its digits:
  // 15 significant ones survive the way into a double and back, so "0.1" passes though its binary
  // form is rounded.
  if (fraction.find_first_not_of('0') != std::string_view::npos) {
    return significant_digits(number) <= kExactDecimalDigits;
  }
  std::string_view integer = number.substr(0, std::min(point, number.size()));
  // For "000" nothing but zeros is found, the whole text is removed, and the empty rest passes as
  // shorter than the limit.
  integer.remove_prefix(std::min(integer.find_first_not_of('0'), integer.size()));
  if (integer.size() != kLargestExactInteger.size()) {
    return integer.size() < kLargestExactInteger.size();
  }
  // With equal lengths, text order is numeric order: "9007199254740993" is refused, being the
  // first integer a double cannot hold. Longer integers were refused above, even those, like
  // 10000000000000000, that a double happens to hold.
  return integer <= kLargestExactInteger;
}

}  // namespace kelpsift
