// The row assembler. A value is prepared first, as it arrives (so container files are written
// and logged at once, also for a value no writer takes); its bytes are then copied into the
// open row, which owns them until the writer has had the row.
#include "pipeline/row_assembler.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "output/paths.h"
#include "output/unique_names.h"
#include "pipeline/container_extract.h"
#include "reader/globals.h"

namespace kelpsift {
namespace {

std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether name begins with the compared bytes of listed (a name and its ending NUL, or a name
// that fills its array): eight bytes at a time, the last word cut to the bytes that count.
bool spells(const char (&name)[kNameSize], const char* listed, std::size_t compared) {
  static_assert(kNameSize % 8 == 0);
  std::uint64_t differ = 0;
  std::size_t at = 0;
  for (; at + 8 <= compared; at += 8) {
    differ |= load_word(name + at) ^ load_word(listed + at);
  }
  if (at < compared) {
    // The word's first bytes in memory: its low bytes on a little-endian machine.
    const unsigned cut = 8 * static_cast<unsigned>(8 - (compared - at));
    const std::uint64_t counted = std::endian::native == std::endian::little
                                      ? ~std::uint64_t{0} >> cut
                                      : ~std::uint64_t{0} << cut;
    differ |= (load_word(name + at) ^ load_word(listed + at)) & counted;
  }
  return differ == 0;
}

// Column indexes up to this bound find their place in a table; larger ones by a binary search.
constexpr std::int32_t kDenseIndexLimit = 1 << 16;
// The size of the block a row's bytes begin in; a larger value gets a block of its own size.
constexpr std::size_t kArenaBlockSize = std::size_t{1} << 16;

}  // namespace

void ColumnPositions::assign(const ColumnList& columns) {
  columns_ = &columns;
  std::int32_t dense_end = 0;
  for (const ColumnInfo& column : columns.items) {
    if (column.index > 0 && column.index < kDenseIndexLimit) {
      dense_end = std::max(dense_end, column.index + 1);
    }
  }
  dense_.assign(static_cast<std::size_t>(dense_end), -1);
  for (std::size_t i = 0; i < columns.items.size(); ++i) {
    const std::int32_t index = columns.items[i].index;
    // The first entry with an index keeps it.
    if (index > 0 && index < dense_end && dense_[index] < 0) {
      dense_[index] = static_cast<std::int32_t>(i);
    }
  }
}

std::int32_t ColumnPositions::sparse_of(std::int32_t index) const {
  if (columns_ == nullptr || index < kDenseIndexLimit) return -1;
  const auto& items = columns_->items;
  const auto found = std::lower_bound(
      items.begin(), items.end(), index,
      [](const ColumnInfo& column, std::int32_t wanted) { return column.index < wanted; });
  if (found == items.end() || found->index != index) return -1;
  return static_cast<std::int32_t>(found - items.begin());
}

void ByteArena::next_block(std::size_t needed) {
  // The first block is always of the standard size, so clear() can keep it.
  if (blocks_.empty()) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kArenaBlockSize));
    current_ = 0;
    used_ = 0;
    block_size_ = kArenaBlockSize;
    if (needed <= kArenaBlockSize) return;
  }
  const std::size_t size = std::max(needed, kArenaBlockSize);
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  current_ = blocks_.size() - 1;
  used_ = 0;
  block_size_ = size;
}

void ByteArena::clear() {
  if (blocks_.size() > 1) blocks_.resize(1);
  current_ = 0;
  used_ = 0;
  block_size_ = blocks_.empty() ? 0 : kArenaBlockSize;
}

RowAssembler::RowAssembler(ExportContext& context, Writer& writer)
    : context_(context), writer_(writer), form_(writer.payload_form()) {}

void RowAssembler::use_typed_run(const TypedRun& run) {
  typed_ = true;
  conventions_ = run.conventions;
  conventions_usable_ = run.usable;
}

ColumnListPtr with_record_id_column(const ColumnList& columns) {
  ColumnListPtr list(new ColumnList);
  ColumnInfo id;
  id.index = 0;
  id.definition.type = FieldType::number;
  id.definition.issue = DefinitionIssue::none;
  const auto taken = [&columns](const std::string& name) {
    return std::any_of(columns.items.begin(), columns.items.end(), [&](const ColumnInfo& c) {
      return std::string_view(c.name, strnlen(c.name, sizeof c.name)) == name;
    });
  };
  const std::string name = first_free_name(
      "_record_id", [](const std::string& ending) { return "_record_id" + ending; }, taken);
  copy_cut(id.name, sizeof id.name, name);
  list->items.reserve(columns.items.size() + 1);
  list->items.push_back(id);
  list->items.insert(list->items.end(), columns.items.begin(), columns.items.end());
  return list;
}

void RowAssembler::begin_table(const ColumnList& columns, const char* table_name, bool record_id,
                               const GlobalValues* globals) {
  record_id_column_ = record_id && !columns.items.empty();
  if (record_id_column_) {
    const ColumnInfo& first = columns.items.front();
    record_id_name_.assign(first.name, strnlen(first.name, sizeof first.name));
  }
  positions_.assign(columns);
  listed_names_.clear();
  for (const ColumnInfo& column : columns.items) {
    const std::size_t length = strnlen(column.name, sizeof column.name);
    listed_names_.push_back(
        {column.name, {column.name, length}, std::min(length + 1, sizeof column.name)});
  }
  field_of_.assign(columns.items.size(), -1);
  layout_.assign(columns, conventions_usable_ ? &conventions_ : nullptr);
  const std::size_t limit = writer_.column_limit();
  if (typed_ && limit != 0 && layout_.slot_count() > limit) {
    layout_.assign(columns, conventions_usable_ ? &conventions_ : nullptr, true);
  }
  slotted_ =
      typed_ || (layout_.slot_count() > columns.items.size() && writer_.takes_repetitions(columns));
  slots_are_fields_ = slotted_ && !layout_.has_repetitions();
  slot_of_.assign(slotted_ && !slots_are_fields_ ? layout_.slot_count() : 0, -1);
  notes_ = RecordReadNotes();
  table_name_ = table_name;
  if (typed_) log_typed_columns(context_, table_name_.c_str(), layout_);
  find_globals(columns, globals);
  row_open_ = false;
  stopped_ = false;
  clear_row();
}

// Only a field defined global takes a value from the table's global store.
void RowAssembler::find_globals(const ColumnList& columns, const GlobalValues* globals) {
  globals_.clear();
  if (globals == nullptr || globals->values.empty()) return;
  for (std::size_t place = 0; place < columns.items.size(); ++place) {
    const ColumnInfo& column = columns.items[place];
    if (!column.definition.global || positions_.of(column.index) != static_cast<int>(place)) {
      continue;
    }
    const GlobalValue* value = globals->find(column.index);
    if (value == nullptr) continue;
    GlobalPlace global;
    global.position = static_cast<std::int32_t>(place);
    global.column = &column;
    global.value = value;
    globals_.push_back(std::move(global));
  }
}

Flow RowAssembler::add_globals_up_to(std::int32_t place) {
  while (next_global_ < globals_.size() && globals_[next_global_].position <= place) {
    GlobalPlace& global = globals_[next_global_++];
    if (!global.prepared) {
      global.prepared_value =
          prepare_value(context_, row_number_, *global.column, global.value->view(), form_);
      global.prepared = true;
    }
    PreparedValue& prepared = global.prepared_value;
    TypedText typed = TypedText::as_stored;
    // Read into a room of its own: the typed form of the value that brought the global in is
    // still to be added.
    if (typed_ && prepared.kind == RowValue::Kind::text && !prepared.is_path) {
      typed = layout_.convert(global.position, prepared.stored_text, global_converted_);
    }
    try {
      add(*global.column, prepared, 1, typed, global_converted_, true);
    } catch (const std::bad_alloc&) {
      continue;  // as a record's value: left out of its row
    }
    if (writer_.admit(values_.back()) == Flow::stop) return Flow::stop;
  }
  return Flow::go_on;
}

// The value that add_value adds joins the row it belongs to: the open one, or a new one after
// the open one is handed over.
template <class AddValue>
Flow RowAssembler::join_row(std::int32_t row, std::int64_t record_id, const ColumnInfo& column,
                            AddValue&& add_value) {
  if (!row_open_ || row != row_number_) {
    context_.table.rows += 1;
    context_.progress.total_rows += 1;
    context_.status_line.rows(context_.table.rows);
    if (row_open_ && hand_over() == Flow::stop) {
      stopped_ = true;
      return Flow::stop;
    }
    row_open_ = true;
    row_number_ = row;
    record_id_ = record_id;
  }
  // Records hold no value of a global field: the globals before this value join the row first.
  const std::int32_t place = positions_.of(column.index);
  if (place >= 0 && next_global_ < globals_.size() && add_globals_up_to(place) == Flow::stop) {
    stopped_ = true;
    return Flow::stop;
  }
  try {
    add_value();
  } catch (const std::bad_alloc&) {
    return Flow::go_on;  // the value cannot be held: it is left out of its row
  }
  if (writer_.admit(values_.back()) == Flow::stop) {
    stopped_ = true;
    return Flow::stop;
  }
  return Flow::go_on;
}

Flow RowAssembler::take(std::int32_t row, const ColumnInfo& column, const FieldValue& value) {
  if (value.repetition > 1 &&
      (!slotted_ || layout_.slot(positions_.of(column.index), value.repetition) < 0)) {
    layout_.count_left_out(positions_.of(column.index));
    return stopped_ ? Flow::stop : Flow::go_on;
  }
  // Most values are a stored text: nothing to prepare; under --typed only its typed form is read.
  if (value.kind == FieldValue::Kind::text) {
    if (stopped_) return Flow::stop;
    if (!typed_) {
      return join_row(row, value.record_id, column,
                      [&] { add_text(column, value, TypedText::as_stored, {}); });
    }
    const TypedText typed = layout_.convert(positions_.of(column.index), value.text, converted_);
    return join_row(row, value.record_id, column,
                    [&] { add_text(column, value, typed, converted_); });
  }
  PreparedValue prepared;
  if (value.repetition > 1) {
    // A further repetition's container file is named "<row>_<column>[r]", beside the first's.
    ColumnInfo repeated = column;
    copy_cut(repeated.name, sizeof repeated.name,
             std::string(column.name, strnlen(column.name, sizeof column.name)) + "[" +
                 std::to_string(value.repetition) + "]");
    prepared = prepare_value(context_, row, repeated, value, form_);
  } else {
    prepared = prepare_value(context_, row, column, value, form_);
  }
  if (stopped_) return Flow::stop;
  TypedText typed = TypedText::as_stored;
  if (typed_ && prepared.kind == RowValue::Kind::text && !prepared.is_path) {
    typed = layout_.convert(positions_.of(column.index), prepared.stored_text, converted_);
  }
  return join_row(row, value.record_id, column,
                  [&] { add(column, prepared, value.repetition, typed, converted_); });
}

void RowAssembler::end_table() {
  if (row_open_ && !stopped_) hand_over();
  row_open_ = false;
  clear_row();
  log_typed_values(context_, table_name_.c_str(), layout_, notes_);
  notes_ = RecordReadNotes();
}

Flow RowAssembler::handler(std::int32_t row, const ColumnInfo& column, const FieldValue& value,
                           void* user) {
  return static_cast<RowAssembler*>(user)->take(row, column, value);
}

void RowAssembler::add(const ColumnInfo& column, PreparedValue& prepared, std::uint16_t repetition,
                       TypedText typed, std::string_view converted, bool stable) {
  const std::int32_t position = positions_.of(column.index);
  const std::string_view name = column_name(column, position, nullptr);
  std::string_view text;
  std::span<const std::uint8_t> bytes;
  bool number = false;
  switch (prepared.kind) {
    case RowValue::Kind::text:
      if (typed == TypedText::number || typed == TypedText::value) {
        text = arena_.keep(converted);
      } else {
        text = arena_.keep(prepared.text());
      }
      number = typed == TypedText::number || typed == TypedText::plain_number;
      break;
    case RowValue::Kind::blob:
      if (stable) {
        bytes = prepared.bytes;
      } else if (prepared.pool_object.data) {
        bytes = prepared.bytes;
        blobs_.push_back(std::move(prepared.pool_object.data));
      } else {
        // The reader's bytes last only for this call.
        auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(prepared.bytes.size());
        std::copy(prepared.bytes.begin(), prepared.bytes.end(), copy.get());
        bytes = {copy.get(), prepared.bytes.size()};
        blobs_.push_back(std::move(copy));
      }
      break;
    case RowValue::Kind::none:
      break;
  }
  // Filled in place: a value built on the stack and copied in would be read back in wider
  // pieces than it was written in, which stalls every value.
  RowValue& value = values_.emplace_back();
  value.repetition = repetition;
  value.column_index = column.index;
  value.column_name = name;
  value.position = position;
  value.kind = prepared.kind;
  value.text = text;
  value.bytes = bytes;
  value.number = number;
  take_place(static_cast<std::int32_t>(values_.size() - 1));
}

// A stored text, or the typed form read from it (add for such a value, without its
// preparation).
void RowAssembler::add_text(const ColumnInfo& column, const FieldValue& stored, TypedText typed,
                            std::string_view converted) {
  const std::int32_t position = positions_.of(column.index);
  const std::string_view name = column_name(column, position, &stored.definitions_seen);
  const bool is_converted = typed == TypedText::number || typed == TypedText::value;
  const std::string_view text = is_converted ? converted : stored.text;
  const std::uint16_t repetition = stored.repetition;
  const std::string_view kept = arena_.keep(text);
  RowValue& value = values_.emplace_back();
  value.repetition = repetition;
  value.column_index = column.index;
  value.column_name = name;
  value.position = position;
  value.kind = RowValue::Kind::text;
  value.text = kept;
  value.number = typed == TypedText::number || typed == TypedText::plain_number;
  take_place(static_cast<std::int32_t>(values_.size() - 1));
}

// The value just added takes its place in the row, or its slot.
void RowAssembler::take_place(std::int32_t index) {
  const RowValue& value = values_[static_cast<std::size_t>(index)];
  if (value.repetition > 1) {
    place_in_slot(index, value.repetition);  // slotted only: a further repetition takes no place
    return;
  }
  // A place keeps its first value; a value for a place before one already filled is left out.
  if (value.position >= next_place_) {
    field_of_[static_cast<std::size_t>(value.position)] = index;
    next_place_ = value.position + 1;
    has_fields_ = true;
    if (slotted_ && !slots_are_fields_) place_in_slot(index, 1);
  }
}

// The list's own copy of the name when the reader's column at that place holds the same bytes
// (the usual case: the list was read from the same definitions), else a copy for the row. Given
// the value's count of definitions (definitions_seen; none when unknown) a match is remembered:
// within one read, the same column entry met with the same count holds the same bytes.
std::string_view RowAssembler::column_name(const ColumnInfo& column, std::int32_t position,
                                           const std::uint64_t* definitions) {
  if (position >= 0) {
    ListedName& listed = listed_names_[static_cast<std::size_t>(position)];
    if (definitions != nullptr && listed.spelt_by == &column && listed.spelt_at == *definitions) {
      return listed.name;
    }
    if (spells(column.name, listed.bytes, listed.compared)) {
      if (definitions != nullptr) {
        listed.spelt_by = &column;
        listed.spelt_at = *definitions;
      }
      return listed.name;
    }
  }
  return arena_.keep({column.name, strnlen(column.name, sizeof column.name)});
}

// A slot keeps its first value.
void RowAssembler::place_in_slot(std::int32_t value_index, std::uint16_t repetition) {
  const std::int32_t slot = layout_.slot(values_[value_index].position, repetition);
  if (slot < 0 || slot_of_[static_cast<std::size_t>(slot)] >= 0) return;
  slot_of_[static_cast<std::size_t>(slot)] = value_index;
  has_slots_ = true;
}

// The record id in the row's first place, as a number in plain decimal form.
void RowAssembler::add_record_id() {
  RowValue value;
  value.column_name = arena_.keep(record_id_name_);
  value.position = 0;
  value.kind = RowValue::Kind::text;
  value.text = arena_.keep(std::to_string(record_id_));
  value.number = typed_;  // a number as the typed values of number fields are
  values_.push_back(value);
  const auto index = static_cast<std::int32_t>(values_.size() - 1);
  field_of_[0] = index;
  if (slotted_ && !slots_are_fields_) place_in_slot(index, 1);
}

Flow RowAssembler::hand_over() {
  if (row_open_ && add_globals_up_to(std::numeric_limits<std::int32_t>::max()) == Flow::stop) {
    clear_row();
    return Flow::stop;
  }
  // A row of no listed value stays without one: the id alone makes no row.
  if (record_id_column_ && (has_fields_ || has_slots_)) add_record_id();
  fields_.resize(field_of_.size());
  for (std::size_t place = 0; place < field_of_.size(); ++place) {
    fields_[place] = field_of_[place] < 0 ? nullptr : &values_[field_of_[place]];
  }
  Row row;
  row.number = row_number_;
  row.values = values_;
  row.fields = fields_;
  row.has_fields = has_fields_;
  if (slots_are_fields_) {
    row.slots = fields_;
    row.has_slots = has_fields_;
  } else if (slotted_) {
    slots_.resize(slot_of_.size());
    for (std::size_t slot = 0; slot < slot_of_.size(); ++slot) {
      slots_[slot] = slot_of_[slot] < 0 ? nullptr : &values_[slot_of_[slot]];
    }
    row.slots = slots_;
    row.has_slots = has_slots_;
  }
  const Flow flow = writer_.row(row);
  clear_row();
  return flow;
}

void RowAssembler::clear_row() {
  values_.clear();
  next_global_ = 0;
  std::fill(field_of_.begin(), field_of_.end(), -1);
  next_place_ = 0;
  has_fields_ = false;
  std::fill(slot_of_.begin(), slot_of_.end(), -1);
  has_slots_ = false;
  arena_.clear();
  blobs_.clear();
}

}  // namespace kelpsift
