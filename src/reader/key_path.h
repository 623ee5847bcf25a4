// Key values of the path entries a chunk is delivered with, and the path predicates that the
// catalogue, record and container-pool readers share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "reader/db_file.h"
#include "reader/walker.h"

namespace kelpsift {

// Chunks of HBAM7 files (version 7 and later) carry a table key and read 3-byte keys their way.
inline bool is_hbam7(const Chunk& chunk) {
  return chunk.version > 6;
}

// The value of two key bytes b0, b1, in both layouts: 0x80 + (b0 & 0x7F) * 256 + b1. Field
// references of two bytes, the two-byte keys of paths and the keys that design records name
// one another by all read this way.
constexpr std::uint32_t two_byte_key(std::uint8_t b0, std::uint8_t b1) {
  return 0x80u + (b0 & 0x7Fu) * 256u + b1;
}

// Key value of key bytes under the layout rules of a file version.
std::uint64_t key_value(std::uint8_t version, const ChunkRef& key);

// The design records (field options, table occurrences, relationships) name one another by
// tagged keys inside their values:
//
//   OFFSET  SIZE  MEANING
//   0       1     tag: what the key names (the reader of each record says which it expects)
//   1       1     L, the key's length
//   2       L     key bytes, read as path keys are (key_value)
//
// The key value of the tagged key at offset, which then moves past it; none when the tag
// differs, the bytes end early or the key reads as 0.
std::optional<std::uint64_t> read_tagged_key(std::uint8_t version,
                                             std::span<const std::uint8_t> bytes,
                                             std::size_t& offset, std::uint8_t tag);

// Key value of one path entry (possibly null) under the layout rules of chunk.version.
std::uint64_t path_key_value(const Chunk& chunk, const ChunkRef* entry);
bool path_key_is(const Chunk& chunk, const ChunkRef* entry, std::uint64_t n);

// The chunk's section path (the keys after the table key in HBAM7 files) has exactly length
// keys and its first key is k1 (and, for section_path_is2, its second key is k2).
inline bool section_path_is(const Chunk& chunk, unsigned length, std::uint64_t k1);
inline bool section_path_is2(const Chunk& chunk, unsigned length, std::uint64_t k1,
                             std::uint64_t k2);

// Keys in front of the section path: the table key in HBAM7 files, none in the older layout.
inline unsigned section_offset(const Chunk& chunk) {
  return is_hbam7(chunk) ? 1u : 0u;
}

// Key values of the sections the readers look at: the catalogue (HBAM7: the table list under
// 3, 16, 5; both layouts: column definitions under 3, 5 of the table's section) and the
// records (5 of the table's section).
inline constexpr std::uint64_t kCatalogueKey = 3;
inline constexpr std::uint64_t kDefinitionListKey = 5;
inline constexpr std::uint64_t kRecordSectionKey = 5;

// A column definition: section path 3, 5, C.
inline bool is_column_definition(const Chunk& chunk);

// HBAM7 files keep everything of table id under this first key (id + 128).
inline constexpr std::uint64_t kTableKeyBase = 128;
inline std::uint64_t table_key(std::int64_t table_id) {
  return static_cast<std::uint64_t>(table_id) + kTableKeyBase;
}

// Value of enclosing key i (0 = outermost); 0 when the chunk has no such key.
inline std::uint64_t enclosing_key_value(const Chunk& chunk, unsigned i) {
  if (i >= chunk.path_depth) return 0;
  if (chunk.path_keys != nullptr) return chunk.path_keys[i];
  if (chunk.path == nullptr) return 0;
  return path_key_value(chunk, chunk.path[i]);
}

// Value of the innermost enclosing key (entry path_depth - 1); 0 at depth 0.
inline std::uint64_t last_key_value(const Chunk& chunk);

// The key a sector's chunks are sorted by: entry 0, or a PUSH's own key at depth 0. Any other
// chunk at depth 0 has no enclosing key and counts as 0, never as a key left from earlier.
inline std::uint64_t first_key_value(const Chunk& chunk) {
  if (chunk.path_depth > 0) return enclosing_key_value(chunk, 0);
  return chunk.kind == CHUNK_PUSH ? path_key_value(chunk, &chunk.data) : 0;
}

// The chunk's section position: the values of its first two enclosing keys, or (k, 0) for a
// value directly under one key k; none for the pushes and pops that open and close the first
// two levels, and for chunks at depth 0. Every chunk a reader acts on has a position.
std::optional<SectionPosition> chunk_position(const Chunk& chunk);

// Where a chunk lies against the section a reader wants, by its first key. Chunks of a sector
// are sorted by path, so one past the section ends the reader's work in that sector.
enum class SectionWindow { below, inside, above };
inline SectionWindow section_window(const Chunk& chunk, std::uint64_t section_key) {
  const std::uint64_t first = first_key_value(chunk);
  if (first > section_key) return SectionWindow::above;
  if (first < section_key) return SectionWindow::below;
  return SectionWindow::inside;
}

// A walk callback's answer for a chunk outside the section: chunks before it are passed over,
// one past it drops the rest of the sector. None for a chunk inside.
inline std::optional<Flow> skip_outside_section(const Chunk& chunk, std::uint64_t section_key) {
  switch (section_window(chunk, section_key)) {
    case SectionWindow::above:
      return Flow::next_sector;
    case SectionWindow::below:
      return Flow::go_on;
    case SectionWindow::inside:
      break;
  }
  return std::nullopt;
}

// ---- definitions of the predicates above that the walks call for every chunk ----

// The section path has length keys (length >= 1), and in HBAM7 files a table key in front.
inline bool section_shape_is(const Chunk& chunk, unsigned length) {
  const unsigned offset = section_offset(chunk);
  if (length == 0 || chunk.path_depth != length + offset) return false;
  return offset == 0 || enclosing_key_value(chunk, 0) >= kTableKeyBase;
}

inline bool section_path_is(const Chunk& chunk, unsigned length, std::uint64_t k1) {
  return section_shape_is(chunk, length) && enclosing_key_value(chunk, section_offset(chunk)) == k1;
}

inline bool section_path_is2(const Chunk& chunk, unsigned length, std::uint64_t k1,
                             std::uint64_t k2) {
  const unsigned offset = section_offset(chunk);
  return length >= 2 && section_shape_is(chunk, length) &&
         enclosing_key_value(chunk, offset) == k1 && enclosing_key_value(chunk, offset + 1) == k2;
}

inline bool is_column_definition(const Chunk& chunk) {
  return section_path_is2(chunk, 3, kCatalogueKey, kDefinitionListKey);
}

inline std::uint64_t last_key_value(const Chunk& chunk) {
  if (chunk.path_depth == 0) return 0;
  return enclosing_key_value(chunk, chunk.path_depth - 1u);
}

}  // namespace kelpsift
