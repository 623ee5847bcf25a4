// The lowest level of the test-file builder: a database file as a header and a list of raw
// sectors, written byte for byte. Higher levels (chunk encoders, whole databases) produce the
// payloads that go in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kelpsift::test {

using Bytes = std::vector<std::uint8_t>;

enum class Layout { hbam7, older };

struct RawSector {
  Bytes payload;            // HBAM7: zero-padded to 4076 bytes; older: at most 1010 bytes
  std::int32_t next = 0;    // the next-sector link (0 ends the chain)
  std::uint16_t level = 0;  // HBAM7 only: tree level in header bytes 12-13 (0 = data sector)
  std::optional<std::uint16_t> length_field;  // older only: overrides the payload length field
};

struct RawFile {
  Layout layout = Layout::hbam7;
  // Header byte 19 ('7' HBAM7, 'e' encrypted, anything else older); default: '7' for the HBAM7
  // layout, '5' for the older one.
  std::optional<std::uint8_t> layout_letter;
  std::uint8_t version_byte = 0x1E;             // header byte 521 (0x1E: version 12)
  std::optional<std::int32_t> announced_count;  // sector 1's count; default: the real count
  std::uint16_t index_level = 1;                // HBAM7: level of the index sector (number 1)
  std::vector<RawSector> sectors;               // sectors 2, 3, ...; sector 1 is written for you
};

// The file's bytes: header, the index sector, then the given sectors in order.
Bytes build_raw_file(const RawFile& file);

// The layout's sizes.
std::size_t sector_size(Layout layout);
std::size_t payload_capacity(Layout layout);

// Readable bytes for failure messages: 16 per line, all-zero lines dropped, each sector's start
// marked "sector N offset M".
std::string hex_dump(const Bytes& file_bytes, Layout layout);

// Concatenation helper for building payloads by hand.
Bytes concat(std::initializer_list<Bytes> parts);

// Writes value big-endian in width bytes (1, 2 or 4) at offset, for damaging built files.
void put_be(Bytes& bytes, std::size_t offset, std::uint32_t value, unsigned width);

// Offset of sector number (1-based) in a file of the layout.
std::size_t sector_offset(Layout layout, std::size_t number);

}  // namespace kelpsift::test
