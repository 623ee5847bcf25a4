/*
 * Builds a database file in memory as one header followed by equal-sized sectors, and prints such
 * bytes back as hex. The header and sector builders, the offset helper and the dump take their
 * sizes and offsets from one shape per layout, so writing and reading agree on where a sector
 * begins. Building starts with the header, then adds a generated index sector, then the caller's
 * sectors in their given order. Nothing is kept between calls. Multi-byte sector fields go through
 * one bounds-checked big-endian writer.
 */
#include "support/file_builder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kelpsift::test {

namespace {

constexpr std::uint8_t kSignature[15] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
                                         0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0};
constexpr std::size_t kMagicOffset = 15;
constexpr std::size_t kLayoutLetterOffset = 19;
constexpr std::size_t kVersionByteOffset = 521;

// Where the sector header fields sit in each layout.
struct SectorShape {
  std::size_t sector_size;
  std::size_t header_size;  // bytes before the first sector
  std::size_t payload_offset;
  std::size_t next_offset;
};

// These values fix the payload capacity: 4096 - 20 = 4076 bytes here, and 1024 - 14 = 1010 in the
// older shape.
constexpr SectorShape kHbam7Shape{4096, 4096, 20, 8};
constexpr SectorShape kOlderShape{1024, 2048, 14, 6};
constexpr std::size_t kHbam7LevelOffset = 12;
constexpr std::size_t kOlderLengthOffset = 12;

// Returning a reference is fine because both shapes have static storage.
const SectorShape& shape_of(Layout layout) {
  return layout == Layout::hbam7 ? kHbam7Shape : kOlderShape;
}

Bytes build_header(const RawFile& file) {
  const SectorShape& shape = shape_of(file.layout);
  Bytes header(shape.header_size, 0);
  std::copy(std::begin(kSignature), std::end(kSignature), header.begin());
  const char magic[] = "HBAM";
  // Copies four characters, leaving out the literal's terminating zero; they fill bytes 15 to 18,
  // right before the layout letter.
  std::copy(magic, magic + 4, header.begin() + kMagicOffset);
  std::uint8_t default_letter = file.layout == Layout::hbam7 ? '7' : '5';
  header[kLayoutLetterOffset] = file.layout_letter.value_or(default_letter);
  if (file.layout == Layout::hbam7) header[kVersionByteOffset] = file.version_byte;
  return header;
}

Bytes build_sector(Layout layout, const RawSector& sector) {
  const SectorShape& shape = shape_of(layout);
  // Must come before the copy below, which does no bounds check and would write past the end of
  // the sector.
  if (sector.payload.size() > payload_capacity(layout)) {
    throw std::invalid_argument("sector payload larger than the layout allows");
  }
  Bytes raw(shape.sector_size, 0);
  // The cast keeps the bit pattern of a negative link, so -1 is stored as FF FF FF FF.
  put_be(raw, shape.next_offset, static_cast<std::uint32_t>(sector.next), 4);
  if (layout == Layout::hbam7) {
    put_be(raw, kHbam7LevelOffset, sector.level, 2);
  } else {
    // An override changes only the stored length; the whole payload is still copied. The cast
    // loses nothing, since the payload is at most 1010 bytes here.
    std::uint16_t length =
        sector.length_field.value_or(static_cast<std::uint16_t>(sector.payload.size()));
    put_be(raw, kOlderLengthOffset, length, 2);
  }
  std::copy(sector.payload.begin(), sector.payload.end(),
            raw.begin() + static_cast<std::ptrdiff_t>(shape.payload_offset));
  return raw;
}

void append(Bytes& out, const Bytes& part) {
  out.insert(out.end(), part.begin(), part.end());
}

bool all_zero(const Bytes& bytes, std::size_t from, std::size_t to) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     [](std::uint8_t byte) { return byte == 0; });
}

// from and to index the whole file, while relative is only the printed label.
std::string dump_line(const Bytes& bytes, std::size_t from, std::size_t to, std::size_t relative) {
  char text[16];
  std::snprintf(text, sizeof text, "  +%04zx:", relative);
  std::string line = text;
  for (std::size_t i = from; i < to; ++i) {
    std::snprintf(text, sizeof text, " %02x", bytes[i]);
    line += text;
  }
  return line + "\n";
}

}  // namespace

std::size_t sector_size(Layout layout) {
  return shape_of(layout).sector_size;
}

std::size_t payload_capacity(Layout layout) {
  const SectorShape& shape = shape_of(layout);
  return shape.sector_size - shape.payload_offset;
}

// number must be at least 1, as the subtraction is unsigned. In the older layout sector 2 starts
// at 2048 + 1 * 1024 = 3072.
std::size_t sector_offset(Layout layout, std::size_t number) {
  const SectorShape& shape = shape_of(layout);
  return shape.header_size + (number - 1) * shape.sector_size;
}

Bytes build_raw_file(const RawFile& file) {
  Bytes out = build_header(file);
  RawSector index;
  // The index sector holds the count in its next-link field. The count includes the index sector
  // itself, so three given sectors give 4.
  index.next = file.announced_count.value_or(static_cast<std::int32_t>(file.sectors.size() + 1));
  index.level = file.index_level;
  append(out, build_sector(file.layout, index));
  for (const RawSector& sector : file.sectors) append(out, build_sector(file.layout, sector));
  return out;
}

std::string hex_dump(const Bytes& file_bytes, Layout layout) {
  const SectorShape& shape = shape_of(layout);
  std::string out;
  std::size_t region_start = 0;
  std::size_t region_number = 0;  // 0 = the header
  while (region_start < file_bytes.size()) {
    std::size_t region_size = region_number == 0 ? shape.header_size : shape.sector_size;
    // Clamping lets a file cut off inside a region be dumped up to its last byte.
    std::size_t region_end = std::min(file_bytes.size(), region_start + region_size);
    char marker[64];
    if (region_number == 0) {
      std::snprintf(marker, sizeof marker, "header offset 0\n");
    } else {
      std::snprintf(marker, sizeof marker, "sector %zu offset %zu\n", region_number, region_start);
    }
    out += marker;
    for (std::size_t line = region_start; line < region_end; line += 16) {
      std::size_t line_end = std::min(region_end, line + 16);
      // Only the line is dropped; the region's marker is already written, so an all-zero sector
      // still shows up.
      if (all_zero(file_bytes, line, line_end)) continue;
      // Labels restart in each region: in the older layout, file offset 3088 appears under sector
      // 2 as +0010.
      out += dump_line(file_bytes, line, line_end, line - region_start);
    }
    region_start = region_end;
    ++region_number;
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) append(out, part);
  return out;
}

void put_be(Bytes& bytes, std::size_t offset, std::uint32_t value, unsigned width) {
  if (width != 1 && width != 2 && width != 4) throw std::invalid_argument("put_be width");
  // Both checks run before the first write, so a rejected call leaves bytes unchanged.
  if (offset + width > bytes.size()) throw std::out_of_range("put_be past the end");
  for (unsigned i = 0; i < width; ++i) {
    // Takes the highest kept byte first: 0x1234 in width 2 gives 12 34. Bits above the width are
    // dropped silently.
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

}  // namespace kelpsift::test
