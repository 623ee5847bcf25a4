// Decides whether a stored value is a binary container payload, and where it begins, and
// writes such a payload as base64 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kelpsift {

inline constexpr char kContainerMarker[] = "__B64__:";
inline constexpr std::size_t kContainerMarkerLen = 8;

// Offset at which the payload of a container value begins, or none for text.
std::optional<std::size_t> container_offset(std::span<const std::uint8_t> bytes, std::uint8_t mask);

// The signature scan behind container_offset.
std::optional<std::size_t> scan_magic(std::span<const std::uint8_t> bytes, std::uint8_t mask);

// Base64 of the unmasked bytes plus a NUL; out has room for 4 * ceil(m / 3) + 1 characters.
void encode_container(std::uint8_t mask, std::span<const std::uint8_t> bytes, char* out);

}  // namespace kelpsift
