// Key values and path predicates.
//
// A key is the data of the PUSH chunk that opened a path level. Its value, by length
// (b0, b1, b2 = the first bytes):
//
//   LENGTH   LAYOUT   VALUE
//   1        both     b0
//   2        both     0x80 + (b0 & 0x7F) * 256 + b1
//   3        HBAM7    0x80 + b1 * 256 + b2            (b0 not interpreted)
//   3        older    0xC000 + (b0 & 0x3F) * 65536 + b1 * 256 + b2
//   other    both     0                                (the 8-byte keys of 0x20 FE included)
//
// HBAM7 paths start with a table key (table id + 128) followed by the table's section path;
// older-layout files hold one table and start with the section path itself.
#include "reader/key_path.h"

namespace kelpsift {

std::uint64_t key_value(std::uint8_t version, const ChunkRef& key) {
  if (key.bytes == nullptr) return 0;
  const std::uint8_t* b = key.bytes;
  switch (key.len) {
    case 1:
      return b[0];
    case 2:
      return two_byte_key(b[0], b[1]);
    case 3:
      if (version > 6) return 0x80u + b[1] * 256u + b[2];
      return 0xC000u + (b[0] & 0x3Fu) * 65536u + b[1] * 256u + b[2];
    default:
      return 0;
  }
}

std::optional<std::uint64_t> read_tagged_key(std::uint8_t version,
                                             std::span<const std::uint8_t> bytes,
                                             std::size_t& offset, std::uint8_t tag) {
  if (offset + 2 > bytes.size() || bytes[offset] != tag) return std::nullopt;
  const std::size_t length = bytes[offset + 1];
  if (length > bytes.size() - offset - 2) return std::nullopt;
  const ChunkRef key{static_cast<std::uint32_t>(length), bytes.data() + offset + 2};
  const std::uint64_t value = key_value(version, key);
  if (value == 0) return std::nullopt;
  offset += 2 + length;
  return value;
}

std::uint64_t path_key_value(const Chunk& chunk, const ChunkRef* entry) {
  return entry == nullptr ? 0 : key_value(chunk.version, *entry);
}

bool path_key_is(const Chunk& chunk, const ChunkRef* entry, std::uint64_t n) {
  return path_key_value(chunk, entry) == n;
}

std::optional<SectionPosition> chunk_position(const Chunk& chunk) {
  if (chunk.path_depth >= 2) {
    return section_position(enclosing_key_value(chunk, 0), enclosing_key_value(chunk, 1));
  }
  if (chunk.path_depth == 1 && chunk.kind != CHUNK_PUSH && chunk.kind != CHUNK_POP) {
    return section_position(enclosing_key_value(chunk, 0), 0);
  }
  return std::nullopt;
}

}  // namespace kelpsift
