// The record handler of the export: prepares every value the reader hands over (container files,
// blobs), gathers the values of one row and hands each complete row to the writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "export/writers.h"
#include "reader/records.h"

namespace kelpsift {

struct PreparedValue;  // export/container_extract.h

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
    std::memcpy(at, bytes.data(), bytes.size());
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
class RowAssembler {
 public:
  RowAssembler(ExportContext& context, Writer& writer);

  // Before a table's records: the list gives every value's place.
  void begin_table(const ColumnList& columns);
  // One value from the reader; stop once the writer cannot go on.
  Flow take(std::int32_t row, const ColumnInfo& column, const FieldValue& value);
  // After the table's records: the open row is handed over, unless the writer stopped.
  void end_table();

  // The RecordHandler of the export (user is the RowAssembler): 0 go on, 2 stop.
  static int handler(std::int32_t row, const ColumnInfo& column, const FieldValue& value,
                     void* user);

 private:
  void add(const ColumnInfo& column, PreparedValue& prepared);
  Flow hand_over();
  void clear_row();

  ExportContext& context_;
  Writer& writer_;
  const PayloadForm form_;
  ColumnPositions positions_;

  bool row_open_ = false;
  bool stopped_ = false;
  // The open row: its values in arrival order, the value in each place of the column list,
  // and the storage of their bytes.
  std::int32_t row_number_ = 0;
  std::vector<RowValue> values_;
  std::vector<std::int32_t> field_of_;  // by place: the index in values_ of its value, or -1
  std::int32_t next_place_ = 0;         // the first place a further value may fill
  bool has_fields_ = false;
  ByteArena arena_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blobs_;
  std::vector<const RowValue*> fields_;  // the row as handed over
};

}  // namespace kelpsift
