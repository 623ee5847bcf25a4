// Decides whether a stored value is a binary container payload, and where it begins, and reads
// the references into a table's container pool that a text value may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelpsift {

// The two below as plain offsets, kNoOffset for none. They run for every value, and an optional
// returned from a call goes through memory, its flag written as a byte and read back as a word:
// a stall that took half the scan's time. The inline forms make the optional at the caller.
inline constexpr std::size_t kNoOffset = ~std::size_t{0};
std::size_t find_container_offset(std::span<const std::uint8_t> bytes, std::uint8_t mask);
std::size_t find_magic(std::span<const std::uint8_t> bytes, std::uint8_t mask);

inline std::optional<std::size_t> offset_or_none(std::size_t offset) {
  if (offset == kNoOffset) return std::nullopt;
  return offset;
}

// Offset at which the payload of a container value begins, or none for text.
inline std::optional<std::size_t> container_offset(std::span<const std::uint8_t> bytes,
                                                   std::uint8_t mask) {
  return offset_or_none(find_container_offset(bytes, mask));
}

// The signature scan behind container_offset.
inline std::optional<std::size_t> scan_magic(std::span<const std::uint8_t> bytes,
                                             std::uint8_t mask) {
  return offset_or_none(find_magic(bytes, mask));
}

// A pool reference: the object id in hexadecimal followed by U+E000 (EE 80 80 in UTF-8).
inline constexpr std::string_view kPoolReferenceMarker = "\xEE\x80\x80";

// At least one byte, then the marker.
bool is_pool_reference(std::string_view text);

// The object id a pool reference names: the whole part before the marker read as strtol reads
// base 16, cut to its low 32 bits; none when it is longer than 31 bytes or not all number.
std::optional<std::uint32_t> pool_object_id(std::string_view reference);

}  // namespace kelpsift
