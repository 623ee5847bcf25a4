// Global values. A table keeps each global field's value once, under key 8 of its section,
// stored as record values are with the field number C in the place of the record id (key
// values; big-endian words):
//
//   PATH            CHUNK                                  MEANING
//   T + 128, 8      FIELD_REF_SIMPLE ref C                 a short value of field C
//   T + 128, 8      DATA_SEGMENT segment C (consecutive)   a container value of field C, its
//                                                          segments joined in order
//   T + 128, 8, C   FIELD_REF_SIMPLE ref 0                 a long value's header:
//                                                            OFFSET  SIZE  MEANING
//                                                            0       4     the value's length
//                                                            4       4     the same again
//                                                            8       4     4 (not interpreted)
//   T + 128, 8, C   DATA_SEGMENT segment n, or             piece n (from 1) of the long value;
//                   FIELD_REF_SIMPLE ref n                 the pieces joined by number
//
// A long value wins over a short one of the same field. Values are decoded as record values
// are (decode_value). Other chunks under key 8 are not interpreted.
#include "reader/globals.h"

#include <algorithm>
#include <new>

#include "reader/key_path.h"

namespace kelpsift {

namespace {

constexpr std::uint64_t kGlobalSectionKey = 8;
constexpr std::uint16_t kHeaderRef = 0;
constexpr std::uint32_t kHeaderLength = 12;

}  // namespace

FieldValue GlobalValue::view() const {
  FieldValue value;
  value.kind = kind;
  if (kind == FieldValue::Kind::payload) {
    value.bytes = bytes;
  } else {
    value.text = text;
  }
  return value;
}

const GlobalValue* GlobalValues::find(std::int32_t field) const {
  const auto found =
      std::lower_bound(values.begin(), values.end(), field,
                       [](const GlobalValue& value, std::int32_t f) { return value.field < f; });
  return found != values.end() && found->field == field ? &*found : nullptr;
}

void add_global_sections(SectionFilter& filter, std::int32_t table_id) {
  filter.section(table_key(table_id), kGlobalSectionKey);
}

GlobalValueCollector::GlobalValueCollector(const DbFile& file, std::int32_t table_id)
    : file_(file), table_key_(table_key(table_id)) {}

GlobalValueCollector::Gathered& GlobalValueCollector::gathered(std::uint64_t field) {
  return fields_[field];
}

// Appends data; false (and the value marked too long) past the limit. May throw std::bad_alloc.
bool GlobalValueCollector::add_bytes(Gathered& gathered, std::vector<std::uint8_t>& to,
                                     const ChunkRef& data) {
  if (gathered.too_long || data.len > kJoinedValueLimit - to.size()) {
    gathered.too_long = true;
    return false;
  }
  to.insert(to.end(), data.bytes, data.bytes + data.len);
  return true;
}

void GlobalValueCollector::take_simple(const Chunk& chunk) {
  const bool segment = chunk.kind == CHUNK_DATA_SEGMENT;
  const std::uint64_t field = segment ? chunk.segment_index : chunk.ref_simple;
  const bool continues = segment && field == last_segment_field_;
  last_segment_field_ = segment ? field : 0;
  if (field == 0) return;
  Gathered& entry = gathered(field);
  if (!continues) entry.simple.clear();
  entry.has_simple = true;
  try {
    add_bytes(entry, entry.simple, chunk.data);
  } catch (const std::bad_alloc&) {
    entry.too_long = true;  // the value cannot be held whole: it is left out
  }
}

void GlobalValueCollector::take_piece(const Chunk& chunk) {
  last_segment_field_ = 0;
  const std::uint64_t field = last_key_value(chunk);
  if (field == 0) return;
  Gathered& entry = gathered(field);
  const std::uint32_t number =
      chunk.kind == CHUNK_DATA_SEGMENT ? chunk.segment_index : chunk.ref_simple;
  if (chunk.kind == CHUNK_FIELD_REF_SIMPLE && number == kHeaderRef) {
    if (chunk.data.len == kHeaderLength) entry.declared_length = read_be_uint(chunk.data.bytes, 4);
    return;
  }
  if (number == 0) return;
  try {
    if (entry.pieces.size() < number) entry.pieces.resize(number);
    entry.has_pieces = true;
    std::vector<std::uint8_t>& piece = entry.pieces[number - 1];
    entry.held -= piece.size();  // a piece given again replaces the earlier one
    piece.clear();
    if (entry.too_long || chunk.data.len > kJoinedValueLimit - entry.held) {
      entry.too_long = true;
      return;
    }
    piece.assign(chunk.data.bytes, chunk.data.bytes + chunk.data.len);
    entry.held += piece.size();
  } catch (const std::bad_alloc&) {
    entry.too_long = true;  // the value cannot be held whole: it is left out
  }
}

Flow GlobalValueCollector::accept(const Chunk& chunk) {
  if (const auto skip = skip_outside_section(chunk, table_key_)) return *skip;
  if (!is_hbam7(chunk) || chunk.path_depth < 2 ||
      enclosing_key_value(chunk, 1) != kGlobalSectionKey) {
    return Flow::go_on;
  }
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE && chunk.kind != CHUNK_DATA_SEGMENT) {
    last_segment_field_ = 0;
    return Flow::go_on;
  }
  try {
    if (chunk.path_depth == 2) {
      take_simple(chunk);
    } else if (chunk.path_depth == 3) {
      take_piece(chunk);
    }
  } catch (const std::bad_alloc&) {
    return Flow::stop;  // not even room to note the field
  }
  return Flow::go_on;
}

void GlobalValueCollector::finish(GlobalValues& out) {
  ValueBuffers buffers;
  for (auto& [field, entry] : fields_) {
    if (field == 0 || field > INT32_MAX || entry.too_long) continue;
    if (!entry.has_pieces && !entry.has_simple) continue;
    std::vector<std::uint8_t> stored;
    if (entry.has_pieces) {
      for (const auto& piece : entry.pieces)
        stored.insert(stored.end(), piece.begin(), piece.end());
    } else {
      stored = std::move(entry.simple);
    }
    FieldValue decoded;
    if (!decode_value(file_, stored, stored.data(), buffers, decoded)) continue;
    GlobalValue value;
    value.field = static_cast<std::int32_t>(field);
    value.kind = decoded.kind;
    if (decoded.kind == FieldValue::Kind::payload) {
      value.bytes.assign(decoded.bytes.begin(), decoded.bytes.end());
    } else {
      value.text = std::string(decoded.text);
    }
    value.length_differs = entry.has_pieces && entry.declared_length >= 0 &&
                           static_cast<std::uint64_t>(entry.declared_length) != stored.size();
    out.values.push_back(std::move(value));
  }
  fields_.clear();
}

ReaderError read_global_values(DbFile& file, const TableInfo& table, GlobalValues& out) {
  out.values.clear();
  if (!file.is_hbam7()) return ReaderError::none;
  try {
    GlobalValueCollector collector(file, table.id);
    SectionFilter filter;
    add_global_sections(filter, table.id);
    ChunkConsumer* const consumers[] = {&collector};
    const ReaderError result = walk_shared(file, filter, consumers);
    collector.finish(out);
    return result;
  } catch (const std::bad_alloc&) {
    return ReaderError::no_memory;
  }
}

}  // namespace kelpsift
