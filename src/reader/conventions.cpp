// The file's conventions block. HBAM7 files keep it under the first key 2 as the DATA_SEGMENT
// chunk with segment index 13 (317 to 333 bytes in the files seen):
//
//   OFFSET  SIZE  MEANING
//   0       15    not interpreted
//   15      2     thousands separator, one UTF-16BE unit
//   17      2     decimal separator
//   19      2     date separator
//   21      2     time separator
//   23      1     not interpreted
//   24      1     date order: 0 month first, 1 day first (no year-first file seen)
//   25      4     not interpreted
//   29      1+n   the AM string: its length n, then n bytes of masked SCSU text
//   ...     1+m   the PM string, likewise
//   ...           the currency, day and month names (not interpreted)
#include "reader/conventions.h"

#include <vector>

#include "reader/key_path.h"
#include "reader/text.h"
#include "reader/walker.h"

namespace kelpsift {

namespace {

constexpr std::uint64_t kConventionsKey = 2;
constexpr std::uint16_t kConventionsSegment = 13;
constexpr std::size_t kSeparatorsOffset = 15;
constexpr std::size_t kDateOrderOffset = 24;
constexpr std::size_t kAmOffset = 29;
constexpr std::size_t kLongestMarker = 32;  // bytes of an AM or PM string

bool is_conventions_block(const Chunk& chunk) {
  return chunk.kind == CHUNK_DATA_SEGMENT && chunk.path_depth == 1 &&
         enclosing_key_value(chunk, 0) == kConventionsKey &&
         chunk.segment_index == kConventionsSegment;
}

// A separator is one printable character: no control, no digit, no letter.
bool plausible_separator(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
  if (c >= U'0' && c <= U'9') return false;
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return false;
  return c < 0xD800 || c > 0xDFFF;
}

// The length-prefixed marker at offset; false when it runs past the block or is too long.
bool read_marker(const DbFile& file, std::span<const std::uint8_t> block, std::size_t& offset,
                 std::string& marker) {
  if (offset >= block.size()) return false;
  const std::size_t length = block[offset];
  if (length > kLongestMarker || block.size() - offset - 1 < length) return false;
  // Decoded as SCSU directly: the leading space that text values lose belongs to the marker.
  std::uint8_t unmasked[kLongestMarker];
  for (std::size_t i = 0; i < length; ++i) {
    unmasked[i] = static_cast<std::uint8_t>(block[offset + 1 + i] ^ file.text_mask);
  }
  char text[4 * kLongestMarker];
  const std::uint8_t* in = unmasked;
  std::size_t in_left = length;
  char* out = text;
  std::size_t out_left = sizeof text;
  scsu_decode(&in, &in_left, &out, &out_left);
  marker.assign(text, sizeof text - out_left);
  offset += 1 + length;
  return true;
}

ConventionsReading unreadable(std::string problem) {
  ConventionsReading reading;
  reading.source = ConventionsSource::unreadable;
  reading.problem = std::move(problem);
  return reading;
}

}  // namespace

ConventionsReading parse_conventions(const DbFile& file, std::span<const std::uint8_t> block) {
  if (block.size() < kAmOffset + 2) {
    return unreadable("the conventions block is " + std::to_string(block.size()) +
                      " bytes long, too short");
  }
  ConventionsReading reading;
  FileConventions& conventions = reading.conventions;
  char32_t* separators[] = {&conventions.thousands_separator, &conventions.decimal_separator,
                            &conventions.date_separator, &conventions.time_separator};
  for (std::size_t i = 0; i < std::size(separators); ++i) {
    const char32_t unit = read_be_uint(block.data() + kSeparatorsOffset + 2 * i, 2);
    if (!plausible_separator(unit)) return unreadable("the conventions block holds no separators");
    *separators[i] = unit;
  }
  if (conventions.decimal_separator == conventions.thousands_separator) {
    return unreadable("the conventions block gives one character as both separators");
  }
  const std::uint8_t order = block[kDateOrderOffset];
  if (order > 1) return unreadable("the conventions block gives an unknown date order");
  conventions.day_first = order == 1;
  std::size_t offset = kAmOffset;
  if (!read_marker(file, block, offset, conventions.am) ||
      !read_marker(file, block, offset, conventions.pm)) {
    return unreadable("the conventions block's AM and PM strings run past its end");
  }
  reading.source = ConventionsSource::block;
  return reading;
}

ConventionsReading read_conventions(DbFile& file) {
  ConventionsReading reading;
  if (!file.is_hbam7()) return reading;  // the older layout keeps no block: defaults
  std::vector<std::uint8_t> block;
  bool found = false;
  SectionFilter filter;
  filter.section(kConventionsKey, 0);
  walk_sections(file, filter, [&](const Chunk& chunk) {
    if (found || !is_conventions_block(chunk)) return Flow::go_on;
    block.assign(chunk.data.bytes, chunk.data.bytes + chunk.data.len);
    found = true;
    return Flow::stop;
  });
  if (!found) return reading;
  return parse_conventions(file, block);
}

}  // namespace kelpsift
