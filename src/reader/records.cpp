// The record reader: one walk over the file that hands every field value of one table to a
// handler, one value at a time, in walk order.
//
// Paths inside a table's section (key values; T = table id, C and X column numbers, R the
// stored record id; the older layout has no T + 128 in front):
//
//   PATH                  CHUNKS                                  MEANING
//   T + 128, 3, 5, C      FIELD_REF_SIMPLE (16: name)             column definition
//   T + 128, 5, R         FIELD_REF_SIMPLE, FIELD_REF_LONG,       one value of record R each
//                         DATA_SEGMENT
//   T + 128, 5, R, X      the same kinds                          fragments of one long value
//                                                                 of column X, joined in order
//
// A repeating field keeps its first repetition under its own column number C and repetition
// r >= 2 under the number C * 256 + 128 + r, above the column count (seen for a field of 10
// repetitions: column 15 as 15, 3970 ... 3978). That number takes every place a column number
// takes: the ref of a FIELD_REF_SIMPLE (values up to 255 bytes) or of a FIELD_REF_LONG, the
// segment_index of consecutive DATA_SEGMENTs (a container), or the key X of fragments under
// 5, R, X (a long text). Such a value is handed over as repetition r of C when C's definition
// allows r repetitions. It is gathered on its own and changes nothing of the scan (row count,
// pending values, last column), so every other value reads as before; only chunks the reader
// would otherwise ignore are taken as repetitions.
//
// Older layout: only FIELD_REF_SIMPLE chunks count; the column of a value is its ref_simple,
// and ref_simple 1 / 2 at a column definition are its name / type information.
//
// Consecutive record-level DATA_SEGMENT chunks of one record and column are one value (at most
// 256 MiB; a longer one ends the read, and what was gathered of it is not handed over). The
// row number handed over counts record changes: a new stored record id, or a column that goes
// back within one record id.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <vector>

#include "reader/column_table.h"
#include "reader/container_encoding.h"
#include "reader/key_path.h"
#include "reader/records.h"
#include "reader/signatures.h"
#include "reader/text.h"
#include "reader/walker.h"

namespace kelpsift {

// A value built on the thread that decoded its sector, exactly as the record reader would build
// it from that chunk alone: its decoded text or unmasked payload in the sector's scratch. Kept
// small, as a sector holds hundreds of short values.
struct SectorValue {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  FieldValue::Kind kind = FieldValue::Kind::text;
  // 0: the value of this chunk alone. Else the value of this many consecutive segments from
  // this chunk on, joined; next is the first value chunk of the sector after them (only chunks
  // that every reader passes over lie between), whose record key is the segments' own when
  // next_same_record.
  std::uint16_t pieces = 0;
  bool next_same_record = false;
  const Chunk* next = nullptr;

  void take(const FieldValue& value) {
    kind = value.kind;
    const bool payload = kind == FieldValue::Kind::payload;
    data = payload ? value.bytes.data() : reinterpret_cast<const std::uint8_t*>(value.text.data());
    size = static_cast<std::uint32_t>(payload ? value.bytes.size() : value.text.size());
  }
  void give(FieldValue& value) const {
    value.kind = kind;
    if (kind == FieldValue::Kind::payload) {
      value.bytes = {data, size};
    } else {
      value.text = {reinterpret_cast<const char*>(data), size};
    }
  }
};

namespace {

constexpr std::uint64_t kRecordLevelIgnoredColumn = 252;  // record-level refs to it hold no value
constexpr std::uint64_t kRepetitionBase = 128;            // ref = C * 256 + 128 + r
constexpr std::uint64_t kLowestRepetitionRef = 384;       // C = 1, r = 0

// Repetition `number` (2 or more) of column `column`.
struct Repetition {
  std::uint64_t column = 0;
  std::uint16_t number = 0;
};

// A repetition value gathered from consecutive segments or fragments, handed over when a chunk
// that does not continue it comes (or the read ends).
struct PendingRepetition {
  enum class Form : std::uint8_t { none, segments, fragments };
  Form form = Form::none;
  std::int64_t record_id = 0;
  std::uint64_t ref = 0;  // the stored number, C * 256 + 128 + r
  Repetition repetition;
  bool placed = false;              // false: of no record read, so only skipped to its end
  std::vector<std::uint8_t> bytes;  // still masked
};

// The entries of the lower column numbers, found in the column table once and then taken from
// here for every value; a definition forgets the number's place.
class ColumnLookup {
 public:
  const ColumnInfo& entry(const ColumnTable& columns, std::uint64_t c) {
    if (c >= places_.size()) return columns.entry(c);
    const ColumnInfo*& place = places_[c];
    if (place == nullptr) place = &columns.entry(c);
    return *place;
  }
  void forget(std::uint64_t c) {
    if (c < places_.size()) places_[c] = nullptr;
  }

 private:
  std::array<const ColumnInfo*, 1024> places_{};
};

struct RecordScan {
  std::uint64_t row = 0;
  std::int64_t record_id = 0;
  std::vector<std::uint8_t> text;  // fragments gathered so far, still masked
  std::size_t text_len = 0;        // 0: no fragment value pending
  std::int64_t table_id = 0;
  std::int64_t column = 0;  // index of the column of the last value taken
  DbFile* file = nullptr;
  ColumnTable columns;
  ColumnLookup lookup;
  RecordHandler handler = nullptr;
  void* user = nullptr;
  bool segments_pending = false;
  std::vector<std::uint8_t> segments;  // the pending segmented value, still masked
  std::int32_t segments_record = 0;
  std::int32_t segments_column = 0;
  ValueBuffers buffers;  // the decoded text or unmasked payload handed to the handler, reused
  RecordReadNotes* notes = nullptr;
  PendingRepetition pending_repetition;
  std::uint64_t definitions = 0;  // column definitions taken in so far
  // The pending segmented value as the decoding thread joined it (none: gathered in segments),
  // handed over once its last segment has come.
  const SectorValue* joined = nullptr;
  std::uint16_t joined_pieces_left = 0;
};

// The room decoding a stored value may take: four UTF-8 bytes for each stored byte, and the NUL.
std::size_t text_room(std::size_t stored) {
  return 4 * stored + 1;
}

// The decoded text of stored bytes, into out (text_room(bytes.size()) bytes).
void decode_value_text(iconv_t converter, std::uint8_t mask, std::span<const std::uint8_t> bytes,
                       char* out, FieldValue& value) {
  const std::size_t length =
      decode_text(converter, mask, out, text_room(bytes.size()), bytes.data(), bytes.size());
  value.text = std::string_view(out, length);  // up to the first NUL
  value.kind =
      is_pool_reference(value.text) ? FieldValue::Kind::pool_reference : FieldValue::Kind::text;
}

// The payload from offset on, unmasked into out.
void unmask_payload(std::span<const std::uint8_t> bytes, std::size_t offset, std::uint8_t mask,
                    std::uint8_t* out, FieldValue& value) {
  const std::span<const std::uint8_t> payload = bytes.subspan(offset);
  std::transform(payload.begin(), payload.end(), out,
                 [mask](std::uint8_t byte) { return static_cast<std::uint8_t>(byte ^ mask); });
  value.kind = FieldValue::Kind::payload;
  value.bytes = {out, payload.size()};
}

// A field defined as a container holds a payload in every value but a pool reference.
bool holds_container(const ColumnInfo& column) {
  return column.definition.issue == DefinitionIssue::none &&
         column.definition.type == FieldType::container;
}

// owned: as for decode_value, or none. sector_value: the value the decoding thread built of these
// bytes, or none; it knows no column, so a container field's value is built here.
Flow deliver_value(RecordScan& scan, const ColumnInfo& column, std::span<const std::uint8_t> bytes,
                   std::uint8_t* owned = nullptr, std::uint16_t repetition = 1,
                   const SectorValue* sector_value = nullptr) {
  FieldValue value;
  const bool container = holds_container(column);
  if (sector_value != nullptr && !container) {
    sector_value->give(value);
  } else if (!decode_value(*scan.file, bytes, owned, scan.buffers, value, container)) {
    return Flow::go_on;  // the value is dropped
  }
  value.repetition = repetition;
  value.record_id = scan.record_id;
  value.definitions_seen = scan.definitions;
  const auto row = static_cast<std::int32_t>(static_cast<std::uint32_t>(scan.row));
  return scan.handler(row, column, value, scan.user) == Flow::stop ? Flow::stop : Flow::go_on;
}

// The gathered fragments are handed over and then given up, so a payload among them is
// unmasked in place.
Flow deliver_fragments(RecordScan& scan) {
  const Flow answer =
      deliver_value(scan, scan.columns.entry(static_cast<std::uint64_t>(scan.column)),
                    std::span(scan.text.data(), scan.text_len), scan.text.data());
  scan.text_len = 0;
  return answer;
}

// Likewise the gathered segments.
Flow flush_segments(RecordScan& scan) {
  if (!scan.segments_pending || scan.handler == nullptr) return Flow::go_on;
  Flow answer = Flow::go_on;
  if (scan.segments_column >= 1) {
    answer =
        deliver_value(scan, scan.columns.entry(static_cast<std::uint64_t>(scan.segments_column)),
                      scan.segments, scan.segments.data());
  }
  scan.segments_pending = false;
  std::vector<std::uint8_t>().swap(scan.segments);
  return answer;
}

// A column definition inside the section: makes room for column C and takes what it defines.
void define_column(RecordScan& scan, const Chunk& chunk) {
  ++scan.definitions;
  try {
    scan.lookup.forget(last_key_value(chunk));  // the entry it makes is found anew
    define_column(scan.columns, *scan.file, chunk);
  } catch (const std::bad_alloc&) {
    // No room for the column: the definition is ignored.
  }
}

bool column_in_range(const RecordScan& scan, std::uint64_t c) {
  return c >= 1 && c <= scan.columns.count();
}

// The column a FIELD_REF_LONG key names: the first candidate in range that is not 252; 0 for
// none.
std::uint64_t long_ref_column(const RecordScan& scan, const ChunkRef& ref) {
  if (ref.len == 0 || scan.columns.count() == 0) return 0;
  const std::uint8_t* k = ref.bytes;
  const std::uint32_t len = ref.len;
  std::uint64_t candidates[4] = {};
  std::size_t n = 0;
  if (len == 1) {
    candidates[n++] = k[0];
  } else {
    candidates[n++] = two_byte_key(k[0], k[1]);
    if (len >= 3) {
      candidates[n++] = 0x80u + k[len - 2] * 256u + k[len - 1];
      candidates[n++] = k[len - 1];
      candidates[n++] = k[0];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (column_in_range(scan, candidates[i]) && candidates[i] != kRecordLevelIgnoredColumn) {
      return candidates[i];
    }
  }
  return 0;
}

// The column of a record-level value; 0 when the chunk holds none.
std::uint64_t record_level_column(const RecordScan& scan, const Chunk& chunk) {
  std::uint64_t c = 0;
  switch (chunk.kind) {
    case CHUNK_FIELD_REF_SIMPLE:
      c = chunk.ref_simple == kRecordLevelIgnoredColumn ? 0 : chunk.ref_simple;
      break;
    case CHUNK_FIELD_REF_LONG:
      c = long_ref_column(scan, chunk.ref);
      break;
    case CHUNK_DATA_SEGMENT:
      c = chunk.segment_index;
      break;
    default:
      break;
  }
  return column_in_range(scan, c) ? c : 0;
}

// A pending fragment value meets the value of column `next` of record R: handed over, kept or
// dropped.
Flow settle_fragments(RecordScan& scan, std::int64_t r, const ColumnInfo& next) {
  if (scan.text_len == 0) return Flow::go_on;
  if (scan.handler != nullptr && scan.column >= 1) {
    if (r == scan.record_id && next.index == scan.column) return Flow::go_on;
    return deliver_fragments(scan);
  }
  // Without a handler, or for an unnamed column (never handed over), the value is only kept
  // while the column stays the same.
  if (next.index != scan.column) scan.text_len = 0;
  return Flow::go_on;
}

// Appends one segment to the segmented value; false past the limit or out of memory. Growth
// doubles but never reserves beyond the limit.
bool append_segment(RecordScan& scan, const ChunkRef& data) {
  std::vector<std::uint8_t>& buffer = scan.segments;
  if (data.len > kJoinedValueLimit - buffer.size()) return false;
  const std::size_t needed = buffer.size() + data.len;
  try {
    if (needed > buffer.capacity()) {
      buffer.reserve(std::min(std::max(needed, 2 * buffer.capacity()), kJoinedValueLimit));
    }
    buffer.insert(buffer.end(), data.bytes, data.bytes + data.len);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A segmented value past the limit (or beyond memory) ends the read; what was gathered of it
// is incomplete, so it is not handed over cut short.
Flow abort_dropping_segments(RecordScan& scan) {
  scan.segments_pending = false;
  std::vector<std::uint8_t>().swap(scan.segments);
  return Flow::stop;
}

// Whether the segmented value starting at this chunk may be the one the decoding thread joined:
// its run of segments is the whole value when the value chunk after them ends it, and nothing
// else is pending that would be handed over before it. A container field's value is built from
// the segments, as the decoding thread knows no column.
bool takes_joined_value(const RecordScan& scan, const Chunk& chunk, const ColumnInfo& entry) {
  const SectorValue* joined = chunk.sector_value;
  if (joined == nullptr || joined->pieces == 0 || entry.index < 1 || holds_container(entry) ||
      scan.text_len != 0 || scan.pending_repetition.form != PendingRepetition::Form::none) {
    return false;
  }
  // Between the run and the chunk after it lie only chunks the walk passes over, so the column
  // table is the same when that chunk comes.
  const Chunk& next = *joined->next;
  const std::uint64_t c = record_level_column(scan, next);
  if (c == 0) return false;  // a repetition or nothing: the segments would stay pending
  const bool continues = next.kind == CHUNK_DATA_SEGMENT && joined->next_same_record &&
                         scan.columns.entry(c).index == entry.index;
  return !continues;
}

// The joined value is handed over when its last segment comes, which is where the chunk after
// it would hand it over: nothing the walk acts on lies between.
Flow deliver_joined(RecordScan& scan) {
  const SectorValue* joined = scan.joined;
  scan.joined = nullptr;
  scan.segments_pending = false;
  return deliver_value(scan, scan.columns.entry(static_cast<std::uint64_t>(scan.segments_column)),
                       {}, nullptr, 1, joined);
}

Flow start_joined_segments(RecordScan& scan, const Chunk& chunk) {
  scan.joined = chunk.sector_value;
  scan.joined_pieces_left = static_cast<std::uint16_t>(scan.joined->pieces - 1);
  return scan.joined_pieces_left == 0 ? deliver_joined(scan) : Flow::go_on;
}

Flow count_joined_segment(RecordScan& scan) {
  return --scan.joined_pieces_left == 0 ? deliver_joined(scan) : Flow::go_on;
}

Flow take_value(RecordScan& scan, const Chunk& chunk, std::int64_t r, std::uint64_t c,
                bool fragment) {
  const bool hbam7 = is_hbam7(chunk);
  const ColumnInfo& entry = scan.lookup.entry(scan.columns, c);
  if (settle_fragments(scan, r, entry) == Flow::stop) return Flow::stop;

  if (hbam7 && chunk.kind == CHUNK_DATA_SEGMENT && !fragment && scan.segments_pending &&
      scan.segments_record == r && scan.segments_column == entry.index) {
    scan.record_id = r;
    scan.column = entry.index;
    if (scan.joined != nullptr) return count_joined_segment(scan);
    if (!append_segment(scan, chunk.data)) return abort_dropping_segments(scan);
    return Flow::go_on;
  }
  if (flush_segments(scan) == Flow::stop) return Flow::stop;

  if (r != scan.record_id || entry.index < scan.column) ++scan.row;
  // Before the value is handed over, which tells its record id.
  scan.record_id = r;
  scan.column = entry.index;

  if (fragment) {
    try {
      scan.text.resize(std::max(scan.text.size(), scan.text_len + chunk.data.len));
    } catch (const std::bad_alloc&) {
      scan.text_len = 0;  // the value cannot be held whole: it is not handed over cut short
      return Flow::stop;
    }
    std::copy_n(chunk.data.bytes, chunk.data.len,
                scan.text.begin() + static_cast<std::ptrdiff_t>(scan.text_len));
    scan.text_len += chunk.data.len;
  } else if (scan.handler == nullptr) {
    // Nothing is handed over without a handler.
  } else if (hbam7 && chunk.kind == CHUNK_DATA_SEGMENT) {
    scan.segments_pending = true;
    scan.segments_record = static_cast<std::int32_t>(r);
    scan.segments_column = entry.index;
    if (takes_joined_value(scan, chunk, entry)) return start_joined_segments(scan, chunk);
    if (!append_segment(scan, chunk.data)) return abort_dropping_segments(scan);
  } else if (deliver_value(scan, entry, chunk.data.span(), nullptr, 1, chunk.sector_value) ==
             Flow::stop) {
    return Flow::stop;
  }
  return Flow::go_on;
}

std::int64_t record_key(const Chunk& chunk) {
  const unsigned entry = is_hbam7(chunk) ? 2u : 1u;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(enclosing_key_value(chunk, entry)));
}

// A value under 5, R, X continues the fragment value being read, or starts that of a later
// record.
bool is_fragment(const RecordScan& scan, std::int64_t r, std::uint64_t x) {
  if (r > scan.record_id) return true;
  return r == scan.record_id && scan.column >= 1 && x >= static_cast<std::uint64_t>(scan.column);
}

// The repetition a stored number names: above the column count, of a column in range whose
// definition allows that many repetitions, and 2 or more.
std::optional<Repetition> repetition_of(const RecordScan& scan, std::uint64_t ref) {
  if (ref <= scan.columns.count() || ref < kLowestRepetitionRef) return std::nullopt;
  const std::uint64_t c = (ref - kRepetitionBase) / 256;
  const auto r = static_cast<std::uint16_t>((ref - kRepetitionBase) % 256);
  if (r < 2 || !column_in_range(scan, c)) return std::nullopt;
  if (scan.columns.entry(c).definition.repetitions < r) return std::nullopt;
  return Repetition{c, r};
}

// The repetition a FIELD_REF_LONG names, when none of its candidates is a column: the first
// candidate that is a repetition.
std::optional<Repetition> long_ref_repetition(const RecordScan& scan, const ChunkRef& ref) {
  if (ref.len < 2) return std::nullopt;
  const std::uint8_t* k = ref.bytes;
  const std::uint32_t len = ref.len;
  if (auto first = repetition_of(scan, two_byte_key(k[0], k[1]))) return first;
  if (len >= 3) return repetition_of(scan, 0x80u + k[len - 2] * 256u + k[len - 1]);
  return std::nullopt;
}

// A repetition belongs to the record being read; one of another record is counted as unplaced.
bool repetition_placed(RecordScan& scan, std::int64_t record_id, const Repetition& repetition) {
  if (scan.row != 0 && record_id == scan.record_id) return true;
  if (scan.notes != nullptr) {
    try {
      scan.notes->unplaced_repetitions[static_cast<std::int32_t>(repetition.column)] += 1;
    } catch (const std::bad_alloc&) {
      // Only a note is lost.
    }
  }
  return false;
}

Flow deliver_repetition(RecordScan& scan, const Repetition& repetition,
                        std::span<const std::uint8_t> bytes, std::uint8_t* owned = nullptr,
                        const SectorValue* sector_value = nullptr) {
  if (scan.handler == nullptr) return Flow::go_on;
  return deliver_value(scan, scan.columns.entry(repetition.column), bytes, owned, repetition.number,
                       sector_value);
}

// The gathered repetition is handed over and given up.
Flow settle_repetition(RecordScan& scan) {
  PendingRepetition& pending = scan.pending_repetition;
  if (pending.form == PendingRepetition::Form::none) return Flow::go_on;
  const Flow answer = pending.placed ? deliver_repetition(scan, pending.repetition, pending.bytes,
                                                          pending.bytes.data())
                                     : Flow::go_on;
  pending.form = PendingRepetition::Form::none;
  pending.bytes.clear();
  return answer;
}

bool continues_repetition(const RecordScan& scan, PendingRepetition::Form form,
                          std::int64_t record_id, std::uint64_t ref) {
  const PendingRepetition& pending = scan.pending_repetition;
  return pending.form == form && pending.record_id == record_id && pending.ref == ref;
}

// Starts gathering a repetition from its first segment or fragment; one that belongs to no
// record read is counted once and its further pieces are skipped.
void start_repetition(RecordScan& scan, PendingRepetition::Form form, std::int64_t record_id,
                      std::uint64_t ref, const Repetition& repetition) {
  PendingRepetition& pending = scan.pending_repetition;
  pending.form = form;
  pending.record_id = record_id;
  pending.ref = ref;
  pending.repetition = repetition;
  pending.placed = repetition_placed(scan, record_id, repetition) && scan.handler != nullptr;
  pending.bytes.clear();
}

// Adds a piece to the gathered repetition; false when the value would pass the limit or memory.
bool add_to_repetition(RecordScan& scan, const ChunkRef& data) {
  PendingRepetition& pending = scan.pending_repetition;
  if (!pending.placed) return true;
  if (data.len > kJoinedValueLimit - pending.bytes.size()) return false;
  try {
    pending.bytes.insert(pending.bytes.end(), data.bytes, data.bytes + data.len);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// One segment or fragment of a repetition: continues the gathered one or, after handing that
// over, starts another.
Flow gather_repetition(RecordScan& scan, PendingRepetition::Form form, std::int64_t record_id,
                       std::uint64_t ref, const Repetition& repetition, const ChunkRef& data) {
  if (!continues_repetition(scan, form, record_id, ref)) {
    if (settle_repetition(scan) == Flow::stop) return Flow::stop;
    start_repetition(scan, form, record_id, ref, repetition);
  }
  if (add_to_repetition(scan, data)) return Flow::go_on;
  scan.pending_repetition.form = PendingRepetition::Form::none;
  std::vector<std::uint8_t>().swap(scan.pending_repetition.bytes);
  return Flow::stop;  // past the limit or memory the read ends, as for a long value
}

// A record-level chunk whose number is no column: repetition r >= 2 of column C, handed over
// with the current row when it belongs to the record being read (segments gathered first).
Flow take_repetition(RecordScan& scan, const Chunk& chunk) {
  std::optional<Repetition> repetition;
  std::uint64_t ref = 0;
  switch (chunk.kind) {
    case CHUNK_FIELD_REF_SIMPLE:
      ref = chunk.ref_simple;
      repetition = repetition_of(scan, ref);
      break;
    case CHUNK_FIELD_REF_LONG:
      repetition = long_ref_repetition(scan, chunk.ref);
      break;
    case CHUNK_DATA_SEGMENT:
      ref = chunk.segment_index;
      repetition = repetition_of(scan, ref);
      break;
    default:
      break;
  }
  if (!repetition) return Flow::go_on;
  const std::int64_t record_id = record_key(chunk);
  if (chunk.kind == CHUNK_DATA_SEGMENT) {
    return gather_repetition(scan, PendingRepetition::Form::segments, record_id, ref, *repetition,
                             chunk.data);
  }
  if (settle_repetition(scan) == Flow::stop) return Flow::stop;
  if (!repetition_placed(scan, record_id, *repetition)) return Flow::go_on;
  return deliver_repetition(scan, *repetition, chunk.data.span(), nullptr, chunk.sector_value) ==
                 Flow::stop
             ? Flow::stop
             : Flow::go_on;
}

// A chunk under 5, R: a value of column C, or a repetition.
Flow record_level_value(RecordScan& scan, const Chunk& chunk) {
  const std::uint64_t c = record_level_column(scan, chunk);
  if (c == 0) return is_hbam7(chunk) ? take_repetition(scan, chunk) : Flow::go_on;
  if (settle_repetition(scan) == Flow::stop) return Flow::stop;
  return take_value(scan, chunk, record_key(chunk), c, false);
}

Flow value_chunk(RecordScan& scan, const Chunk& chunk) {
  if (section_path_is(chunk, 3, kRecordSectionKey)) {
    const std::int64_t r = record_key(chunk);
    const std::uint64_t x = last_key_value(chunk);
    if (is_fragment(scan, r, x)) {
      if (chunk.kind == CHUNK_FIELD_REF_SIMPLE && chunk.ref_simple == 0) return Flow::go_on;
      if (!column_in_range(scan, x)) {
        const auto repetition = is_hbam7(chunk) ? repetition_of(scan, x) : std::nullopt;
        if (!repetition) return Flow::go_on;
        return gather_repetition(scan, PendingRepetition::Form::fragments, r, x, *repetition,
                                 chunk.data);
      }
      if (settle_repetition(scan) == Flow::stop) return Flow::stop;
      return take_value(scan, chunk, r, x, true);
    }
  }
  if (!section_path_is(chunk, 2, kRecordSectionKey)) return Flow::go_on;
  return record_level_value(scan, chunk);
}

// HBAM7: a chunk of the table's section with the path T + 128, 5, R (which lies inside the
// section already), told by its depth and its keys alone; the usual chunk of a record walk.
bool is_record_level(const Chunk& chunk) {
  return chunk.path_depth == 3 && chunk.path_keys != nullptr &&
         chunk.path_keys[0] >= kTableKeyBase && chunk.path_keys[1] == kRecordSectionKey;
}

Flow hbam7_record_chunk(RecordScan& scan, const Chunk& chunk) {
  if (const auto skip = skip_outside_section(chunk, table_key(scan.table_id))) return *skip;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE && chunk.kind != CHUNK_FIELD_REF_LONG &&
      chunk.kind != CHUNK_DATA_SEGMENT) {
    return Flow::go_on;
  }
  if (is_record_level(chunk)) return record_level_value(scan, chunk);
  if (is_column_definition(chunk)) {
    define_column(scan, chunk);
    return Flow::go_on;
  }
  return value_chunk(scan, chunk);
}

Flow older_record_chunk(RecordScan& scan, const Chunk& chunk) {
  if (section_window(chunk, kRecordSectionKey) == SectionWindow::above) return Flow::next_sector;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE) return Flow::go_on;
  if (is_column_definition(chunk)) {
    define_column(scan, chunk);
    return Flow::go_on;
  }
  return value_chunk(scan, chunk);
}

Flow record_chunk_callback(const Chunk& chunk, void* context) {
  auto& scan = *static_cast<RecordScan*>(context);
  return is_hbam7(chunk) ? hbam7_record_chunk(scan, chunk) : older_record_chunk(scan, chunk);
}

bool is_value_kind(ChunkKind kind) {
  return kind == CHUNK_FIELD_REF_SIMPLE || kind == CHUNK_FIELD_REF_LONG ||
         kind == CHUNK_DATA_SEGMENT;
}

// The depth and first three keys of the path as the walk builds it from a sector's start.
struct SectorPath {
  std::size_t depth = 0;
  std::uint64_t keys[3] = {};

  void apply(const Chunk& chunk, std::uint8_t version) {
    if (chunk.kind == CHUNK_POP) {
      if (depth > 0) --depth;
    } else if (chunk.kind == CHUNK_PUSH) {
      if (depth < 3) keys[depth] = key_value(version, chunk.data);
      ++depth;
    }
  }
  // The key the walk windows the chunk by (first_key_value).
  std::uint64_t first_key(const Chunk& chunk, std::uint8_t version) const {
    if (depth > 0) return keys[0];
    return chunk.kind == CHUNK_PUSH ? key_value(version, chunk.data) : 0;
  }
};

// The values of one sector built on the decoding thread.
class PreparedSector : public SectorScratch {
 public:
  explicit PreparedSector(bool mac_roman)
      : converter_(mac_roman ? iconv_open("UTF-8", "MACINTOSH") : nullptr) {}
  ~PreparedSector() override {
    if (has_converter()) iconv_close(converter_);
  }
  PreparedSector(const PreparedSector&) = delete;
  PreparedSector& operator=(const PreparedSector&) = delete;

  // A converter of its own, as a converter keeps state and the file's belongs to the walk's
  // thread; without one (an older-layout file whose converter cannot be opened here) nothing is
  // prepared.
  bool can_decode(bool mac_roman) const { return !mac_roman || has_converter(); }
  iconv_t converter() const { return converter_; }

  // Room for room bytes of decoded texts and unmasked payloads, one after another; never
  // filled in advance, so only what is written is touched.
  std::uint8_t* bytes_for(std::size_t room) {
    if (room > capacity_) {
      capacity_ = std::max(room, 2 * capacity_);
      bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    }
    return bytes_.get();
  }

  std::vector<SectorValue> values;

 private:
  bool has_converter() const {
    return converter_ != nullptr && converter_ != reinterpret_cast<iconv_t>(-1);
  }
  iconv_t converter_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

// Builds, on the decoding thread, every value that lies whole in one chunk of the table's
// record section (a record-level FIELD_REF_SIMPLE, and in HBAM7 files a FIELD_REF_LONG), and
// the joined value of each run of record-level segments followed in the same sector by another
// value chunk: the signature test, the unmasking of a payload and the decoding of a text. The
// walk's thread takes these values where it would build them itself, a run's only when its
// column table and pending values show the run to be the whole value; what it gathers across
// sectors, fragments and repetitions it still builds itself.
class RecordValueWork : public SectorWork {
 public:
  RecordValueWork(const DbFile& file, std::int64_t table_id)
      : hbam7_(file.is_hbam7()),
        mac_roman_(file.text_converter != nullptr),
        mask_(file.text_mask),
        table_key_(table_key(table_id)) {}

  void prepare(std::span<Chunk> chunks, std::uint8_t version,
               std::unique_ptr<SectorScratch>& scratch) const override {
    try {
      PreparedSector& sector = scratch_of(scratch);
      if (sector.can_decode(mac_roman_)) build_values(chunks, version, sector);
    } catch (const std::bad_alloc&) {
      for (Chunk& chunk : chunks) chunk.sector_value = nullptr;  // the walk's thread builds them
    }
  }

 private:
  PreparedSector& scratch_of(std::unique_ptr<SectorScratch>& scratch) const {
    if (auto* own = dynamic_cast<PreparedSector*>(scratch.get())) return *own;
    scratch = std::make_unique<PreparedSector>(mac_roman_);
    return static_cast<PreparedSector&>(*scratch);
  }

  // A value to build: one chunk's, or a run of segments (as SectorValue tells).
  struct Candidate {
    std::size_t first = 0;  // the chunk's index in the sector
    std::uint16_t pieces = 0;
    bool next_same_record = false;
    std::size_t next = 0;    // the index of the value chunk after the run
    std::size_t stored = 0;  // stored bytes in all
  };

  bool is_record_level_path(const SectorPath& path) const {
    if (hbam7_) {
      return path.depth == 3 && path.keys[0] == table_key_ && path.keys[1] == kRecordSectionKey;
    }
    return path.depth == 2 && path.keys[0] == kRecordSectionKey;
  }

  // Whether the chunk, where the walk will place it, may be a record-level value of the table
  // held whole.
  bool may_be_value(const Chunk& chunk, const SectorPath& path) const {
    if (!is_record_level_path(path)) return false;
    return chunk.kind == CHUNK_FIELD_REF_SIMPLE || (hbam7_ && chunk.kind == CHUNK_FIELD_REF_LONG);
  }

  // A chunk the record walk passes over without a trace: no value, and not past the table (which
  // would end the walk's sector).
  bool passed_over(const Chunk& chunk, const SectorPath& path, std::uint8_t version) const {
    return !is_value_kind(chunk.kind) && path.first_key(chunk, version) <= table_key_;
  }

  // Visits the record-level segments from chunks[first] on with one segment_index as one
  // candidate when the sector holds the value chunk after them (what the walk needs to know that
  // they are the whole value); the index of the run's last segment either way.
  template <class Visit>
  std::size_t visit_segment_run(std::span<const Chunk> chunks, std::size_t first,
                                const SectorPath& path, std::uint8_t version, Visit& visit) const {
    std::size_t last = first;
    std::size_t stored = chunks[first].data.len;
    while (last + 1 < chunks.size() && chunks[last + 1].kind == CHUNK_DATA_SEGMENT &&
           chunks[last + 1].segment_index == chunks[first].segment_index) {
      stored += chunks[++last].data.len;
    }
    SectorPath after = path;
    std::size_t next = last + 1;
    while (next < chunks.size() && passed_over(chunks[next], after, version)) {
      after.apply(chunks[next++], version);
    }
    const std::size_t pieces = last - first + 1;
    if (next < chunks.size() && is_value_kind(chunks[next].kind) && is_record_level_path(after) &&
        pieces <= UINT16_MAX) {
      const bool same_record =
          static_cast<std::uint32_t>(after.keys[2]) == static_cast<std::uint32_t>(path.keys[2]);
      visit(Candidate{first, static_cast<std::uint16_t>(pieces), same_record, next, stored});
    }
    return last;
  }

  // Calls visit(candidate) for each value to build, in chunk order, following the path as the
  // walk builds it from the sector's start.
  template <class Visit>
  void for_each_candidate(std::span<const Chunk> chunks, std::uint8_t version,
                          Visit&& visit) const {
    SectorPath path;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const Chunk& chunk = chunks[i];
      if (may_be_value(chunk, path)) {
        visit(Candidate{i, 0, false, 0, chunk.data.len});
      } else if (hbam7_ && chunk.kind == CHUNK_DATA_SEGMENT && is_record_level_path(path)) {
        i = visit_segment_run(chunks, i, path, version, visit);
      } else {
        path.apply(chunk, version);
      }
    }
  }

  // The stored bytes of a candidate in one piece: the chunk's own, or its segments copied one
  // after another into joined.
  static std::span<const std::uint8_t> stored_bytes(std::span<const Chunk> chunks,
                                                    const Candidate& candidate,
                                                    std::uint8_t* joined) {
    const Chunk& first = chunks[candidate.first];
    if (candidate.pieces == 0) return first.data.span();
    std::uint8_t* out = joined;
    for (std::size_t i = 0; i < candidate.pieces; ++i) {
      const ChunkRef& data = chunks[candidate.first + i].data;
      out = std::copy_n(data.bytes, data.len, out);
    }
    return {joined, candidate.stored};
  }

  void build_values(std::span<Chunk> chunks, std::uint8_t version, PreparedSector& sector) const {
    std::size_t count = 0;
    std::size_t room = 0;
    for_each_candidate(chunks, version, [&](const Candidate& candidate) {
      ++count;
      room += text_room(candidate.stored) + (candidate.pieces > 0 ? candidate.stored : 0);
    });
    // Sized before the first value, so the views handed out stay where they are.
    if (sector.values.size() < count) {
      sector.values.resize(std::max(count, 2 * sector.values.size()));
    }
    std::uint8_t* const bytes = sector.bytes_for(room);
    std::size_t n = 0;
    std::size_t used = 0;
    for_each_candidate(chunks, version, [&](const Candidate& candidate) {
      const std::span<const std::uint8_t> stored = stored_bytes(chunks, candidate, bytes + used);
      if (candidate.pieces > 0) used += candidate.stored;
      FieldValue value;
      std::uint8_t* out = bytes + used;
      if (const auto offset = container_offset(stored, mask_)) {
        unmask_payload(stored, *offset, mask_, out, value);
        used += value.bytes.size();
      } else {
        decode_value_text(sector.converter(), mask_, stored, reinterpret_cast<char*>(out), value);
        used += value.text.size();
      }
      SectorValue& built = sector.values[n++];
      built.take(value);
      built.pieces = candidate.pieces;
      built.next_same_record = candidate.next_same_record;
      built.next = candidate.pieces > 0 ? &chunks[candidate.next] : nullptr;
      chunks[candidate.first].sector_value = &built;
    });
  }

  const bool hbam7_;
  const bool mac_roman_;
  const std::uint8_t mask_;
  const std::uint64_t table_key_;
};

// The column definitions and the records of the table.
SectionFilter record_sections(const DbFile& file, const TableInfo& table) {
  SectionFilter filter;
  add_column_sections(filter, file, table.id);
  if (file.is_hbam7()) {
    filter.section(table_key(table.id), kRecordSectionKey);
  } else {
    filter.section(kRecordSectionKey);
  }
  return filter;
}

}  // namespace

bool decode_value(const DbFile& file, std::span<const std::uint8_t> bytes, std::uint8_t* owned,
                  ValueBuffers& buffers, FieldValue& value, bool container_field) {
  const std::uint8_t mask = file.text_mask;
  std::optional<std::size_t> offset;
  if (container_field && payload_signature(bytes, mask) != nullptr) offset = 0;
  if (!offset) offset = container_offset(bytes, mask);
  if (!offset) {
    const std::size_t size = text_room(bytes.size());
    try {
      if (buffers.text.size() < size) buffers.text.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    decode_value_text(file.text_converter, mask, bytes, buffers.text.data(), value);
    if (!container_field || bytes.empty() || value.kind == FieldValue::Kind::pool_reference) {
      return true;
    }
    offset = 0;  // a container field's value that is no pool reference is its payload
  }
  std::uint8_t* out = owned != nullptr ? owned + *offset : nullptr;
  if (out == nullptr) {
    try {
      if (buffers.payload.size() < bytes.size() - *offset) {
        buffers.payload.resize(bytes.size() - *offset);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    out = buffers.payload.data();
  }
  unmask_payload(bytes, *offset, mask, out, value);
  return true;
}

ReaderError read_records(DbFile& file, const TableInfo& table, RecordHandler handler, void* user,
                         RecordReadNotes* notes) {
  std::unique_ptr<RecordScan> scan(new (std::nothrow) RecordScan);
  if (!scan) return ReaderError::no_memory;
  scan->table_id = table.id;
  scan->file = &file;
  scan->handler = handler;
  scan->user = user;
  scan->notes = notes;
  const RecordValueWork work(file, table.id);
  const ReaderError result =
      walk_sections(file, record_sections(file, table), record_chunk_callback, scan.get(), &work);
  // Whatever is still gathered is handed over, also after an abort; the answers no longer
  // matter.
  if (scan->text_len > 0 && handler != nullptr && scan->column >= 1) deliver_fragments(*scan);
  flush_segments(*scan);
  settle_repetition(*scan);
  return result;
}

}  // namespace kelpsift
