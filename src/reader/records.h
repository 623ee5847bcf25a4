// Streams the field values of one table, one value at a time, to a handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "reader/catalogue.h"
#include "reader/flow.h"

namespace kelpsift {

// One stored value as the record reader hands it over; every view is valid only during the call.
struct FieldValue {
  enum class Kind : std::uint8_t { text, payload, pool_reference };
  Kind kind = Kind::text;
  // text and pool_reference: the decoded UTF-8, ending before the first U+0000 it would hold
  // (so exactly the C string today's handler sees); a pool reference ends in U+E000 with at
  // least one byte before it.
  std::string_view text;
  // payload: the unmasked bytes from the detected signature on (at least one byte).
  std::span<const std::uint8_t> bytes;
  // Which repetition of a repeating field the value is (1 for every ordinary value).
  std::uint16_t repetition = 1;
  // The record id the file stores for the record the value belongs to (one row's values share
  // it; rows of long tables may repeat it).
  std::int64_t record_id = 0;
  // How many column definitions the read had taken in when it handed the value over. The read's
  // column entries stay where they are until it ends and only a definition changes one, so an
  // entry handed over twice with the same count holds the same bytes both times.
  std::uint64_t definitions_seen = 0;
};

// The longest value the reader joins from pieces (256 MiB).
inline constexpr std::size_t kJoinedValueLimit = std::size_t{1} << 28;

// Buffers a value is decoded into, kept from one value to the next.
struct ValueBuffers {
  std::vector<char> text;
  std::vector<std::uint8_t> payload;
};

// A stored value as the record reader hands it over: its payload unmasked when a signature
// marks it as a container, else its decoded text (a pool reference when it reads as one). The
// value of a field defined as a container (container_field) is taken for a payload by any kind
// of the signature table at its front first, and is one from its first byte when it is no pool
// reference. The views point into buffers, or into owned for a payload: bytes the caller holds
// and reads no more, unmasked in place (owned may be none). False when the value cannot be held.
bool decode_value(const DbFile& file, std::span<const std::uint8_t> bytes, std::uint8_t* owned,
                  ValueBuffers& buffers, FieldValue& value, bool container_field = false);

// What a read leaves out that the caller may want to report.
struct RecordReadNotes {
  // Values of a repetition beyond the first that belong to no record read (their record key is
  // not that of the record being read), by column index.
  std::map<std::int32_t, std::uint64_t> unplaced_repetitions;
};

// row: the reader's running record number (it only grows); column: from the reader's own column
// table (index 0 and an empty name when no name was met). Flow::stop stops the read; any other
// answer goes on.
using RecordHandler = Flow (*)(std::int32_t row, const ColumnInfo& column, const FieldValue& value,
                               void* user);

// ReaderError::none, or ReaderError::aborted when the handler stopped the read or a gathered value
// could not be held. Only table.id is used; handler may be none, and so may notes.
ReaderError read_records(DbFile& file, const TableInfo& table, RecordHandler handler, void* user,
                         RecordReadNotes* notes = nullptr);

// Typed adapter: read_records(file, table, [&](std::int32_t row, const ColumnInfo& column,
// const FieldValue& value) { ...; return Flow::go_on; }).
template <class Visitor>
requires std::is_invocable_r_v<Flow, Visitor&, std::int32_t, const ColumnInfo&, const FieldValue&>
    ReaderError read_records(DbFile& file, const TableInfo& table, Visitor&& visitor,
                             RecordReadNotes* notes = nullptr) {
  using V = std::remove_reference_t<Visitor>;
  return read_records(
      file, table,
      [](std::int32_t row, const ColumnInfo& column, const FieldValue& value, void* user) -> Flow {
        return (*static_cast<V*>(user))(row, column, value);
      },
      const_cast<void*>(static_cast<const void*>(&visitor)), notes);
}

}  // namespace kelpsift
