// UTF-8 in one place: sequence lengths, cuts that never split a character, well-formed text and
// the bytes of a code point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/utf8.h"

namespace kelpsift::test {
namespace {

// The length comes from the lead byte's bit pattern alone, so 0xF7 counts as 4 though no valid
// character starts with it. Bytes that cannot lead, such as 0x80 or 0xFF, count as 1.
TEST(Utf8, SequenceLengthFollowsTheLeadByte) {
  const std::vector<std::pair<unsigned char, std::size_t>> cases = {
      {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC2, 2}, {0xDF, 2},
      {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF7, 4}, {0xF8, 1}, {0xFF, 1},
  };
  for (const auto& [lead, length] : cases) {
    EXPECT_EQ(utf8_sequence_length(lead), length) << int{lead};
  }
}

// A cut that lands inside a character moves back to its first byte. In "ab" plus the euro sign,
// the sign fills bytes 2 to 4, so a limit of 4 keeps only 2 bytes. Stray continuation bytes have
// no lead to move back to, so there the cut stays at the limit.
TEST(Utf8, ACutNeverSplitsACharacter) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string fish = "\xF0\x9F\x90\x9F";
  const struct {
    const char* what;
    std::string text;
    std::size_t max_bytes;
    // Bytes expected to be kept, at most max_bytes; 0 when even the first character does not fit.
    std::size_t length;
  } cases[] = {
      {"shorter than the cut", "abc", 5, 3},
      {"exactly the cut", "abc", 3, 3},
      {"ASCII", "abcdef", 4, 4},
      {"before a character", "ab" + euro, 2, 2},
      {"after its first byte", "ab" + euro, 3, 2},
      {"after its second byte", "ab" + euro, 4, 2},
      {"right after it", "ab" + euro + "c", 5, 5},
      {"inside a four-byte character", "a" + fish, 4, 1},
      {"after its third byte", fish + "z", 3, 0},
      {"a run of continuation bytes with no lead", "a\x80\x80\x80\x80\x80", 4, 4},
      {"nothing", "", 0, 0},
      {"to nothing", euro, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8_cut(c.text, c.max_bytes), c.length);
    EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.text.substr(0, c.length));
  }
}

// Zero means no well-formed character starts the text: it is empty, cut short, overlong, a
// surrogate, above U+10FFFF, or, as in E2 82 41, lacks a continuation byte.
TEST(Utf8, CharacterLengthOfWellFormedCharactersOnly) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"a", 1},
      {"\xC3\xB6", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x90\x9F", 4},
      {"\xC3", 0},
      {"\xC0\xAF", 0},
      {"\xED\xA0\x80", 0},
      {"\xF4\x90\x80\x80", 0},
      {"\xE2\x82\x41", 0},
      {"", 0},
  };
  for (const auto& [text, length] : cases) {
    // PrintToString escapes the malformed bytes, which keeps a failure message readable.
    EXPECT_EQ(utf8_character_length(text), length) << testing::PrintToString(text);
  }
}

TEST(Utf8, IsValidOnlyWhenWellFormedThroughout) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII, longer than one word", true},
      {"G\xC3\xB6teborg \xE2\x82\xAC \xF0\x9F\x90\x9F", true},
      {"\xC3", false},              // cut short
      {"abcdefgh\xE2\x82", false},  // cut short after a whole word
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // a continuation byte alone
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

// 0x7FF and 0xFFFF are the last code points that fit two and three bytes. 0x7FF has eleven one
// bits: five go into 0xDF, six into 0xBF.
TEST(Utf8, EncodesEveryLength) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'A', "A"},
      {U'\u00F6', "\xC3\xB6"},
      {U'\u20AC', "\xE2\x82\xAC"},
      {U'\U0001F41F', "\xF0\x9F\x90\x9F"},
      {0x7FF, "\xDF\xBF"},
      {0xFFFF, "\xEF\xBF\xBF"},
  };
  for (const auto& [code_point, bytes] : cases) {
    // A four-byte character fills the array with no room for a terminator, so the string below is
    // built from the returned length.
    char out[4];
    const std::size_t length = utf8_encode(code_point, out);
    EXPECT_EQ(length, utf8_encoded_length(code_point));
    EXPECT_EQ(std::string(out, length), bytes);
  }
}

}  // namespace
}  // namespace kelpsift::test
