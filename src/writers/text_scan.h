// Tests of eight text bytes at once, for the escaping of the text writers: a field is mostly
// bytes that need nothing, so whole words of them are passed over before any byte is looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// The place of the first byte of text that is_marked holds for; text.size() for none.
// is_clean(word) must be true exactly when is_marked holds for none of the word's eight bytes.
template <class IsClean, class IsMarked>
std::size_t find_marked(std::string_view text, IsClean is_clean, IsMarked is_marked) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  for (; size - i >= kWord; i += kWord) {
    if (is_clean(load_word(data + i))) continue;
    for (const std::size_t end = i + kWord; i < end; ++i) {
      if (is_marked(data[i])) return i;
    }
    return size;  // not reached while is_clean keeps its promise
  }
  if (i == size) return size;
  // The last bytes: the word that ends with them (its earlier bytes were found clean), or the
  // short text padded with a byte that is never marked.
  std::uint64_t tail = kOnes * 'x';
  if (size >= kWord) {
    tail = load_word(data + size - kWord);
  } else {
    std::memcpy(&tail, data, size);
  }
  if (is_clean(tail)) return size;
  for (; i < size; ++i) {
    if (is_marked(data[i])) return i;
  }
  return size;
}

// Copies text to `to` while it looks for a byte is_marked holds for, eight bytes at a time (the
// last word overlapping the one before), and says whether it found none. is_clean is as for
// find_marked. `to` has room for text.size() bytes; a text found marked leaves them undefined.
template <class IsClean, class IsMarked>
bool copied_clean(char* to, std::string_view text, IsClean is_clean, IsMarked is_marked) {
  const char* from = text.data();
  const std::size_t size = text.size();
  bool clean = true;
  if (size < kWord) {
    for (std::size_t i = 0; i < size; ++i) {
      to[i] = from[i];
      clean &= !is_marked(from[i]);
    }
    return clean;
  }
  const auto copy_word = [&](std::size_t at) {
    const std::uint64_t word = load_word(from + at);
    std::memcpy(to + at, &word, kWord);
    clean &= is_clean(word);
  };
  for (std::size_t i = 0; i + kWord <= size; i += kWord) copy_word(i);
  if (size % kWord != 0) copy_word(size - kWord);
  return clean;
}

}  // namespace kelpsift::text_scan
