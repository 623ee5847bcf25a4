// The stored values of a table's global fields: one value per field, kept apart from the
// records (no record holds a value of a global field).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reader/catalogue.h"
#include "reader/records.h"
#include "reader/walker.h"

namespace kelpsift {

// A global field's value, owned: it is read before the table's rows and kept while they are
// written.
struct GlobalValue {
  std::int32_t field = 0;  // the field number C
  FieldValue::Kind kind = FieldValue::Kind::text;
  std::string text;                 // text and pool_reference: the decoded UTF-8
  std::vector<std::uint8_t> bytes;  // payload: the unmasked bytes from its signature on
  // A long value whose pieces do not add up to the length its header gives (the pieces are
  // kept as they are).
  bool length_differs = false;

  // The value as the record reader hands values over; valid while this value lives.
  FieldValue view() const;
};

// The values in field-number order, one per field that holds one.
struct GlobalValues {
  std::vector<GlobalValue> values;
  // The field's value; none when it holds none.
  const GlobalValue* find(std::int32_t field) const;
};

// The section that holds a table's global values (T + 128, 8).
void add_global_sections(SectionFilter& filter, std::int32_t table_id);

// Gathers a table's global values from the chunks of a walk.
class GlobalValueCollector : public ChunkConsumer {
 public:
  GlobalValueCollector(const DbFile& file, std::int32_t table_id);
  Flow accept(const Chunk& chunk) override;
  // The values gathered, decoded; a value that cannot be held is left out.
  void finish(GlobalValues& out);

 private:
  struct Gathered {
    std::vector<std::uint8_t> simple;  // still masked
    bool has_simple = false;
    std::vector<std::vector<std::uint8_t>> pieces;  // by number - 1; still masked
    bool has_pieces = false;
    std::size_t held = 0;               // bytes of the pieces together
    std::int64_t declared_length = -1;  // the long value's header, -1 without one
    bool too_long = false;              // past the limit or memory: left out
  };
  Gathered& gathered(std::uint64_t field);
  void take_simple(const Chunk& chunk);
  void take_piece(const Chunk& chunk);
  static bool add_bytes(Gathered& gathered, std::vector<std::uint8_t>& to, const ChunkRef& data);

  const DbFile& file_;
  std::uint64_t table_key_ = 0;
  std::map<std::uint64_t, Gathered> fields_;  // by field number
  std::uint64_t last_segment_field_ = 0;      // the field of the DATA_SEGMENT chunk met last
};

// Reads a table's global values in one walk over its section 8 (an older-layout file has
// none). ReaderError::none, ReaderError::aborted when the walk was stopped, ReaderError::no_memory;
// out holds what was read in every case.
ReaderError read_global_values(DbFile& file, const TableInfo& table, GlobalValues& out);

}  // namespace kelpsift
