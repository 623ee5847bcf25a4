// Decides whether a stored value is a binary container payload, and where it begins, and reads
// the references into a table's container pool that a text value may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelpsift {

// Offset at which the payload of a container value begins, or none for text.
std::optional<std::size_t> container_offset(std::span<const std::uint8_t> bytes, std::uint8_t mask);

// The signature scan behind container_offset.
std::optional<std::size_t> scan_magic(std::span<const std::uint8_t> bytes, std::uint8_t mask);

// A pool reference: the object id in hexadecimal followed by U+E000 (EE 80 80 in UTF-8).
inline constexpr std::string_view kPoolReferenceMarker = "\xEE\x80\x80";

// At least one byte, then the marker.
bool is_pool_reference(std::string_view text);

// The object id a pool reference names: the whole part before the marker read as strtol reads
// base 16, cut to its low 32 bits; none when it is longer than 31 bytes or not all number.
std::optional<std::uint32_t> pool_object_id(std::string_view reference);

}  // namespace kelpsift
