// UTF-8 in one place: how long a character is, where a text may be cut without splitting one,
// whether a text is well-formed, and a code point's bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelpsift {

inline bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The bytes of the character a lead byte begins: 1 for ASCII and for a byte that begins none
// (a continuation byte, or F8 to FF).
std::size_t utf8_sequence_length(unsigned char lead);

// The length of the longest start of text of at most max_bytes that splits no character: a cut
// inside a character moves back to its lead byte (one that is three continuation bytes or more
// away, or no lead byte at all, leaves the cut where it is).
std::size_t utf8_cut(std::string_view text, std::size_t max_bytes);

// The text cut so (a view into it).
inline std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  return text.substr(0, utf8_cut(text, max_bytes));
}

// The length of the well-formed character at the start of text (no overlong form, no surrogate,
// nothing above U+10FFFF), 0 when it is none.
std::size_t utf8_character_length(std::string_view text);

// The text is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// The bytes of a code point below U+110000 (surrogates included, as a decoder may hand them
// over): 1 to 4.
std::size_t utf8_encoded_length(char32_t code_point);

// Writes the code point's utf8_encoded_length bytes to out; returns their count.
std::size_t utf8_encode(char32_t code_point, char* out);

}  // namespace kelpsift
