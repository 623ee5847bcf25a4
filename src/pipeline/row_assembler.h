// The record handler of the export: prepares every value the reader hands over (container files,
// blobs), gathers the values of one row and hands each complete row to the writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "output/small_copy.h"
#include "pipeline/container_extract.h"
#include "reader/records.h"
#include "writers/typed_layout.h"
#include "writers/writer.h"

namespace kelpsift {

struct GlobalValue;  // reader/globals.h
struct GlobalValues;

// The place of each column index in a table's column list, found without a search.
class ColumnPositions {
 public:
  void assign(const ColumnList& columns);
  // The 0-based place of index in the list; -1 when the list has none (index 0 never has one).
  std::int32_t of(std::int32_t index) const {
    if (index <= 0) return -1;
    if (static_cast<std::size_t>(index) < dense_.size()) return dense_[index];
    return sparse_of(index);
  }

 private:
  std::int32_t sparse_of(std::int32_t index) const;

  std::vector<std::int32_t> dense_;  // by index, up to a bound
  const ColumnList* columns_ = nullptr;
};

// Bytes that stay where they were put until clear(): views into them live as long as the row.
class ByteArena {
 public:
  // A copy of bytes inside the arena.
  std::string_view keep(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > block_size_ - used_) next_block(bytes.size());
    char* at = blocks_[current_].get() + used_;
    copy_bytes(at, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {at, bytes.size()};
  }
  // Keeps the first block for the next row; gives back the rest.
  void clear();

 private:
  void next_block(std::size_t needed);

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t current_ = 0;
  std::size_t used_ = 0;
  std::size_t block_size_ = 0;  // of blocks_[current_]
};

// One rule for all formats: a row is the run of values with one row number (the reader's row
// number only grows), opened by its first value and complete when a value of another row
// arrives or the table ends. Each row is counted when it opens, whatever its values.
//
// Without --typed a value beyond the first repetition of a repeating field is counted and left
// out before anything else sees it, unless the writer takes repetitions. With --typed
// (use_typed_run) each stored text is read by its column's type. Under --typed, and for a writer
// that takes repetitions in a table that has repeating fields, every value also takes its slot
// of the table's TypedLayout.
// A global field's stored value (TableCatalogue::globals) joins every row of its table in its
// column's place, as if each record held it; a container's payload is prepared once, with the
// first row, so every row names the one file.
// --record-id: columns behind a first column named _record_id (_record_id_2, ... when a column
// has the name), a number column of index 0, which no value of the reader names.
ColumnListPtr with_record_id_column(const ColumnList& columns);

class RowAssembler {
 public:
  RowAssembler(ExportContext& context, Writer& writer);

  // --typed: the file's conventions, for every table of the run.
  void use_typed_run(const TypedRun& run);

  // Before a table's records: the list gives every value's place; the name is for the log.
  // With record_id the list's first column (one no value names) takes each row's record id;
  // globals (none: the table has no stored global value) must outlive the table's rows.
  void begin_table(const ColumnList& columns, const char* table_name = "", bool record_id = false,
                   const GlobalValues* globals = nullptr);
  // The table's layout for the writer under --typed; none without it.
  const TypedLayout* typed_layout() const { return typed_ ? &layout_ : nullptr; }
  // What the reader leaves out of the table, for the log at end_table.
  RecordReadNotes* read_notes() { return &notes_; }
  // One value from the reader; stop once the writer cannot go on.
  Flow take(std::int32_t row, const ColumnInfo& column, const FieldValue& value);
  // After the table's records: the open row is handed over, unless the writer stopped; then the
  // table's notes are logged.
  void end_table();
  // The writer stopped the table's read (a value or a row it could not take).
  bool writer_stopped() const { return stopped_; }

  // The RecordHandler of the export (user is the RowAssembler): what take answers.
  static Flow handler(std::int32_t row, const ColumnInfo& column, const FieldValue& value,
                      void* user);

 private:
  // A global field's value: prepared with the first row that takes it, kept for the others.
  struct GlobalPlace {
    std::int32_t position = 0;  // in the column list
    const ColumnInfo* column = nullptr;
    const GlobalValue* value = nullptr;
    bool prepared = false;
    PreparedValue prepared_value;  // its bytes outlive every row
  };

  // converted: the typed form when typed says there is one (read into a buffer of the caller's,
  // never one that adding a global may overwrite). stable: the prepared bytes outlive the row (a
  // global's), so they are not copied.
  void add(const ColumnInfo& column, PreparedValue& prepared, std::uint16_t repetition,
           TypedText typed, std::string_view converted, bool stable = false);
  void add_text(const ColumnInfo& column, const FieldValue& stored, TypedText typed,
                std::string_view converted);
  void take_place(std::int32_t index);
  template <class AddValue>
  Flow join_row(std::int32_t row, std::int64_t record_id, const ColumnInfo& column,
                AddValue&& add_value);
  std::string_view column_name(const ColumnInfo& column, std::int32_t position,
                               const std::uint64_t* definitions);
  void find_globals(const ColumnList& columns, const GlobalValues* globals);
  // The global values of the places up to place join the open row.
  Flow add_globals_up_to(std::int32_t place);
  void place_in_slot(std::int32_t value_index, std::uint16_t repetition);
  void add_record_id();
  Flow hand_over();
  void clear_row();

  ExportContext& context_;
  Writer& writer_;
  const PayloadForm form_;
  ColumnPositions positions_;
  // By place in the table's column list: its name's bytes and the name they spell, which last
  // as long as the list.
  struct ListedName {
    const char* bytes = nullptr;  // kNameSize of them
    std::string_view name;
    std::size_t compared = 0;  // the bytes a name must share with it: name and NUL
    // A column entry that spelt it, and a count of definitions it was met with then (in this
    // table's read); none yet.
    const ColumnInfo* spelt_by = nullptr;
    std::uint64_t spelt_at = 0;
  };
  std::vector<ListedName> listed_names_;

  bool row_open_ = false;
  bool stopped_ = false;
  // The open row: its values in arrival order, the value in each place of the column list,
  // and the storage of their bytes.
  std::int32_t row_number_ = 0;
  std::int64_t record_id_ = 0;  // of the open row
  bool record_id_column_ = false;
  std::string record_id_name_;
  std::vector<RowValue> values_;
  std::vector<std::int32_t> field_of_;  // by place: the index in values_ of its value, or -1
  std::int32_t next_place_ = 0;         // the first place a further value may fill
  bool has_fields_ = false;
  ByteArena arena_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blobs_;
  std::vector<const RowValue*> fields_;  // the row as handed over
  std::vector<GlobalPlace> globals_;     // by place
  std::size_t next_global_ = 0;          // the first global not yet in the open row

  bool typed_ = false;
  bool slotted_ = false;           // the table's rows carry slots
  bool slots_are_fields_ = false;  // slotted, and no column repeats: the slots are the fields
  FileConventions conventions_;
  bool conventions_usable_ = true;
  TypedLayout layout_;
  RecordReadNotes notes_;
  std::string table_name_;
  std::string converted_;              // the typed form of the value being added
  std::string global_converted_;       // the typed form of the global being added
  std::vector<std::int32_t> slot_of_;  // by slot: the index in values_ of its value, or -1
  bool has_slots_ = false;
  std::vector<const RowValue*> slots_;  // the slots as handed over
};

}  // namespace kelpsift
