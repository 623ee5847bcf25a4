// Tests of eight text bytes at once, for the escaping of the text writers: a field is mostly
// bytes that need nothing, so whole words of them are passed over before any byte is looked at.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelpsift::text_scan {

inline constexpr std::size_t kWord = sizeof(std::uint64_t);
inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

inline std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, kWord);
  return word;
}

// Some byte of word is below limit (limit at most 0x80).
inline bool any_below(std::uint64_t word, unsigned char limit) {
  return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}

// Some byte of word equals byte.
inline bool any_equal(std::uint64_t word, unsigned char byte) {
  return any_below(word ^ (kOnes * byte), 1);
}

}  // namespace kelpsift::text_scan
