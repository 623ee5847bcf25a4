// Small readers of the values design catalogues store: key references, big-endian numbers,
// UUIDs and masked text. Each is bounded by the bytes it is given and reports a value that does
// not fit as none, never a read past the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "reader/db_file.h"

namespace kelpsift {

// A key read from a value: its key value and how many bytes the reference took.
struct KeyReference {
  std::uint64_t value = 0;
  std::size_t size = 0;
};

// [len][klen][key] at offset, len = klen + 1 and a key of 1 to 3 bytes (as path keys are); a
// lone 00 is the empty reference (value 0, size 1). None for any other form or when it runs
// past the end.
std::optional<KeyReference> read_key_reference(std::span<const std::uint8_t> bytes,
                                               std::size_t offset);

// [len][key] at offset, a key of 1 to 3 bytes; none otherwise.
std::optional<KeyReference> read_short_key(std::span<const std::uint8_t> bytes, std::size_t offset);

// An unsigned big-endian number of width 1 to 8 bytes at offset; none when it does not fit.
std::optional<std::uint64_t> read_be_number(std::span<const std::uint8_t> bytes, std::size_t offset,
                                            unsigned width);

// A 16-byte UUID as 32 lowercase hexadecimal digits; "" for bytes of another length.
std::string uuid_text(std::span<const std::uint8_t> bytes);

// Stored text of the file (masked as all its text is) as UTF-8.
std::string stored_text(const DbFile& file, std::span<const std::uint8_t> bytes);

}  // namespace kelpsift
