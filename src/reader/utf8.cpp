// UTF-8 lengths, cuts, validation and encoding.
//
//   LEAD BYTE   CHARACTER   RANGE
//   00-7F       1 byte      U+0000-U+007F
//   C2-DF       2 bytes     U+0080-U+07FF (C0 and C1 only begin overlong forms)
//   E0-EF       3 bytes     U+0800-U+FFFF (ED A0-BF: surrogates)
//   F0-F4       4 bytes     U+10000-U+10FFFF
//   80-BF                   continuation bytes, 10xxxxxx
#include "reader/utf8.h"

#include <cstdint>
#include <cstring>

namespace kelpsift {

namespace {

// Works on the bytes alone and shares no state, so the functions can be called in any order. The
// validator skips ASCII a word at a time and passes other characters to the strict per-character
// check, whose zero ends the scan. The cut and the lead-byte length look only at bit patterns, so
// neither shows that a text is well-formed. The encoder works out its length first, then fills the
// bytes from the back.
constexpr std::size_t kWord = sizeof(std::uint64_t);
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::size_t kLongestBackOff = 3;  // continuation bytes a cut may move back over

}  // namespace

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

std::size_t utf8_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t back = max_bytes;
  // text[back] is the first byte left out, in range because text is longer than max_bytes. For 61
  // C3 A9 and a limit of 2 it is A9, so back moves to C3 and the cut falls at 1.
  while (back > 0 && max_bytes - back < kLongestBackOff && is_utf8_continuation(text[back])) {
    --back;
  }
  if (back < max_bytes && static_cast<unsigned char>(text[back]) >= 0xC0) return back;
  return max_bytes;
}

std::size_t utf8_character_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;   // no overlong form
    if (first == 0xED) high = 0x9F;  // no surrogate
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The size test must come first so that byte(1) exists. low and high narrow only this second
  // byte; later ones may be any continuation byte.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_utf8_continuation(text[i])) return 0;
  }
  return length;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time.
    if (text.size() - i >= kWord) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, kWord);
      // The mask is the same in every byte, so byte order does not matter.
      if ((word & kHighBits) == 0) {
        i += kWord;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_character_length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t utf8_encoded_length(char32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

std::size_t utf8_encode(char32_t code_point, char* out) {
  static constexpr std::uint8_t kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
  const std::size_t length = utf8_encoded_length(code_point);
  if (length == 1) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  // Each pass takes the lowest six bits: U+20AC gives AC, then 82, and the 2 left over joins E0 as
  // E2.
  for (std::size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (code_point & 0x3F));
    code_point >>= 6;
  }
  out[0] = static_cast<char>(kLeadMarks[length] | code_point);
  return length;
}

}  // namespace kelpsift
