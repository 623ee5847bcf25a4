// Stored text to UTF-8: the SCSU decoder with the files' own line-break and control rules, the
// HBAM7 mask, Mac Roman through iconv, cutting to the buffer, and the builder's encoders.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/text.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

// decode_text into a buffer of exactly out_size bytes (default: the field-value size).
std::string decode(const Bytes& in, std::uint8_t mask = 0, std::size_t out_size = 0,
                   iconv_t converter = nullptr) {
  // Room for the worst case: one stored byte can become a 4-byte UTF-8 character, as 0x80 does
  // once SDX has set its window, and one more byte holds the NUL. Passing 0 therefore means the
  // default size, not an empty buffer.
  if (out_size == 0) out_size = 4 * in.size() + 1;
  // Filled with '#' rather than zeros, so that a terminator decode_text failed to write is noticed
  // below.
  std::vector<char> out(out_size, '#');
  decode_text(converter, mask, out.data(), out.size(), in.data(), in.size());
  const auto end = std::find(out.begin(), out.end(), '\0');
  EXPECT_NE(end, out.end()) << "no terminating NUL";
  return {out.begin(), end};
}

std::string bytes_text(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A converter from the older layout's character set, as the file handle opens it.
class MacRomanConverter {
 public:
  // iconv_open takes the target set first. It reports failure as -1, not as null, and the
  // constructor does not throw, so a test has to check get() before decoding.
  MacRomanConverter() : converter_(iconv_open("UTF-8", "MACINTOSH")) {}
  ~MacRomanConverter() {
    // A failed open left no descriptor to close.
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
  }
  // The object owns its descriptor; a copy would close it a second time.
  MacRomanConverter(const MacRomanConverter&) = delete;
  MacRomanConverter& operator=(const MacRomanConverter&) = delete;
  iconv_t get() const { return converter_; }

 private:
  iconv_t converter_;
};

// The stored bytes are unmasked: the test decodes them with mask 0 and no converter, which selects
// the SCSU decoder.
struct ScsuCase {
  const char* what;
  Bytes stored;
  std::string text;
};

// Line breaks depend on the character before: a plain LF is dropped after any CR, even a raw one
// from a quote, a window or Unicode mode, while a quoted LF is kept. Tags do not count as
// characters here, nor does an unpaired high surrogate. A NUL byte in single-byte mode becomes
// U+FFFD, but a U+0000 from a window or Unicode mode is left out and the text goes on.
TEST(DecodeText, ScsuCases) {
  // Worked values: SC2 (0x12) selects the window at 0x0400, so 0xB0 is 0x0400 + 0x30 = U+0430, or
  // D0 B0 in UTF-8. SDX with 0x01 0x23 puts a window at 0x10000 + 0x123 * 0x80 = 0x19180, whose
  // first character, byte 0x80, is F0 99 86 80.
  const std::vector<ScsuCase> cases = {
      {"empty", {}, ""},
      {"only spaces", {0x20, 0x20}, ""},
      {"leading spaces dropped", {0x20, 0x20, 0x61, 0x62}, "ab"},
      {"trailing spaces kept", {0x61, 0x20, 0x20}, "a  "},
      {"tab becomes a space", {0x61, 0x09, 0x62}, "a b"},
      {"CR LF is one line feed", {0x61, 0x0D, 0x0A, 0x62}, "a\nb"},
      {"two CRs", {0x0D, 0x0D}, "\n\n"},
      {"two LFs", {0x0A, 0x0A}, "\n\n"},
      {"a tag between CR and LF does not separate them", {0x0D, 0x12, 0x0A}, "\n"},
      {"LF CR LF", {0x0A, 0x0D, 0x0A}, "\n\n"},
      {"NUL byte", {0x00}, "\xEF\xBF\xBD"},
      {"form feed byte", {0x61, 0x0C}, "a\xEF\xBF\xBD"},
      {"U+0000 in Unicode mode", {0x0F, 0x00, 0x00}, ""},
      {"default window 0", {0xE9}, "\xC3\xA9"},
      {"SC2 selects Cyrillic", {0x12, 0xB0}, "\xD0\xB0"},
      {"Unicode mode unit", {0x0F, 0x30, 0x42}, "\xE3\x81\x82"},
      {"Unicode mode surrogate pair", {0x0F, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
      {"SDX", {0x0B, 0x01, 0x23, 0x80}, "\xF0\x99\x86\x80"},
      {"SQ1 from the dynamic window", {0x02, 0x85}, "\xC3\x85"},
      {"SQ1 from the static window", {0x02, 0x41}, "\xC3\x81"},
      {"SQ2 from the dynamic window", {0x03, 0x80}, "\xD0\x80"},
      {"SQ7 from the static window", {0x08, 0x01}, "\xE3\x80\x81"},
      {"a quote takes a tag byte as its character",
       {0x01, 0x0F, 0x41},
       "\x0F"
       "A"},
      {"SD1 with 0xFF", {0x19, 0xFF, 0x80}, "\xEF\xBD\xA0"},
      {"SD0 with 0x68", {0x18, 0x68, 0x80}, "\xEE\x80\x80"},
      {"reserved window offset 0 gives U+0000", {0x18, 0x00, 0x80, 0x61}, "a"},
      {"window character U+000D stays raw", {0x18, 0x00, 0x8D}, "\r"},
      {"quoted CR stays raw", {0x01, 0x0D}, "\r"},
      {"LF after a raw CR is dropped", {0x01, 0x0D, 0x0A, 0x62}, "\rb"},
      {"LF after a Unicode-mode CR is dropped", {0x0F, 0x00, 0x0D, 0xE0, 0x0A}, "\r"},
      {"quoted LF after a CR is kept", {0x0D, 0x01, 0x0A}, "\n\n"},
      {"quoted tab stays a tab", {0x01, 0x09}, "\t"},
      {"SQU with one operand", {0x0E, 0x00}, ""},
      {"SQU surrogates with a tag between",
       {0x0E, 0xD8, 0x3D, 0x0E, 0xDE, 0x00},
       "\xF0\x9F\x98\x80"},
      {"low surrogate alone dropped", {0x0F, 0xDC, 0x00, 0x00, 0x41}, "A"},
      // The dropped low surrogate is still a character between CR and LF: two line feeds.
      {"CR, lone low surrogate, LF", {0x0D, 0x0E, 0xDC, 0x00, 0x0A}, "\n\n"},
      {"CR, high surrogate, LF", {0x0D, 0x0E, 0xD8, 0x3D, 0x0A}, "\n"},
      {"high surrogate before a letter dropped", {0x0F, 0xD8, 0x3D, 0x00, 0x41}, "A"},
      {"high surrogate before a single-byte letter", {0x0E, 0xD8, 0x3D, 0x41}, "A"},
      {"high surrogate at the end", {0x61, 0x0E, 0xD8, 0x3D}, "a"},
      {"UC2 back to single-byte mode", {0x0F, 0x30, 0x42, 0xE2, 0xB0}, "\xE3\x81\x82\xD0\xB0"},
      {"UD1 defines a window", {0x0F, 0xE9, 0xFF, 0x80}, "\xEF\xBD\xA0"},
      {"UDX", {0x0F, 0xF1, 0x01, 0x23, 0x80}, "\xF0\x99\x86\x80"},
      {"UQU quotes a tag-valued unit", {0x0F, 0xF0, 0xE0, 0x00}, "\xEE\x80\x80"},
      {"unit with high byte 0xF3", {0x0F, 0xF3, 0x00}, "\xEF\x8C\x80"},
      {"SQ0 at the end", {0x61, 0x01}, "a"},
      {"missing SDX operand ends the text", {0x61, 0x0B, 0x01}, "a"},
      {"missing Unicode operand ends the text", {0x61, 0x0F, 0x30}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.stored), c.text);
  }
}

TEST(DecodeText, MaskedInputIsDecodedAndLeftUnchanged) {
  // The mask is XORed with each byte: 0x3B ^ 0x5A = 0x61, the letter a. The copy below would
  // reveal a decoder that unmasks its input in place.
  const Bytes stored = {0x3B, 0x38, 0x39};
  const Bytes before = stored;
  EXPECT_EQ(decode(stored, kHbam7Mask), "abc");
  EXPECT_EQ(stored, before);

  // Leading spaces are recognised after unmasking; long texts take the heap copy.
  EXPECT_EQ(decode({0x7A, 0x7A, 0x3B}, kHbam7Mask), "a");
  // Characters outside ASCII stand on both sides of the long plain run, so a slip on entering or
  // leaving it shows in the result.
  const std::string long_text = "Grüße " + std::string(600, 'x') + " 日本語";
  const Bytes long_stored = hbam7_text(long_text);
  const Bytes long_before = long_stored;
  EXPECT_EQ(decode(long_stored, kHbam7Mask), long_text);
  EXPECT_EQ(long_stored, long_before);
}

// Printable ASCII is copied several bytes at a time: texts of every length up to three words,
// with a character outside printable ASCII at each place (a byte above 0x7F, a tab below 0x20),
// read as the byte-by-byte decoder reads them.
TEST(DecodeText, EveryLengthWithAnyPlaceOutsidePrintableAscii) {
  // 24 is three 8-byte words, and 'a' + 23 is 'x', so the base text stays within lower-case
  // letters.
  for (std::size_t length = 1; length <= 24; ++length) {
    std::string ascii;
    for (std::size_t i = 0; i < length; ++i) ascii += static_cast<char>('a' + i);
    SCOPED_TRACE(ascii);
    EXPECT_EQ(decode(hbam7_text(ascii), kHbam7Mask), ascii);
    // Starting at 1 keeps a letter in front, so the space a tab turns into is never a leading
    // space, which would be dropped.
    for (std::size_t at = 1; at < length; ++at) {
      SCOPED_TRACE("at " + std::to_string(at));
      std::string accented = ascii;
      accented.replace(at, 1, "é");
      EXPECT_EQ(decode(hbam7_text(accented), kHbam7Mask), accented);
      Bytes tabbed = hbam7_text(ascii);
      // The text is already masked, so the tab must be masked too: 0x09 ^ 0x5A = 0x53. ASCII takes
      // one stored byte per letter, which makes the text index valid here as well.
      tabbed[at] = 0x09 ^ kHbam7Mask;
      std::string spaced = ascii;
      spaced[at] = ' ';
      EXPECT_EQ(decode(tabbed, kHbam7Mask), spaced);
    }
  }
}

TEST(DecodeText, MacRomanThroughTheConverter) {
  const MacRomanConverter converter;
  // Fatal, because the decodes below would otherwise hand iconv an invalid descriptor.
  ASSERT_NE(converter.get(), reinterpret_cast<iconv_t>(-1));
  EXPECT_EQ(decode({0x8E}, 0, 0, converter.get()), "\xC3\xA9");
  // The leading-space rule holds on the iconv path too: two spaces go, the trailing one stays.
  EXPECT_EQ(decode({0x20, 0x20, 0x41, 0x20}, 0, 0, converter.get()), "A ");
  EXPECT_EQ(decode({0xDB}, 0, 0, converter.get()), "€");

  // Every character of the set survives the builder's encoding and the converter; repeated
  // conversions start from a clean state.
  std::string all;
  // Begins above 0x20, since a lone space would decode to nothing. The counter is wider than a
  // byte because an 8-bit one could never exceed 0xFF and the loop would not end.
  for (unsigned b = 0x21; b <= 0xFF; ++b) {
    const Bytes one = {static_cast<std::uint8_t>(b)};
    const std::string decoded = decode(one, 0, 0, converter.get());
    ASSERT_FALSE(decoded.empty()) << "byte " << b;
    EXPECT_EQ(mac_roman(decoded), one) << "byte " << b;
    all += decoded;
  }
  // All 223 characters go through in one call, after as many single-byte conversions on the same
  // descriptor.
  EXPECT_EQ(decode(mac_roman(all), 0, 0, converter.get()), all);
}

TEST(MacRoman, RejectsWhatTheSetCannotHold) {
  EXPECT_EQ(mac_roman("Café ∞"), (Bytes{'C', 'a', 'f', 0x8E, ' ', 0xB0}));
  // Cyrillic and emoji are valid UTF-8 with no place in the set; the last input is a lead byte
  // without its continuation. All are refused rather than replaced, so a test cannot silently
  // store a different text.
  EXPECT_THROW(mac_roman("Жук"), std::invalid_argument);
  EXPECT_THROW(mac_roman("😀"), std::invalid_argument);
  EXPECT_THROW(mac_roman("\xC3"), std::invalid_argument);
}

struct CutCase {
  const char* what;
  // Plain UTF-8, stored through hbam7_text before decoding; out_size counts the terminating NUL.
  std::string text;
  std::size_t out_size;
  std::string expected;
};

TEST(DecodeText, CutsToTheBufferWithoutBreakingCharacters) {
  // "aé" is three bytes and needs four with the NUL. A size of 3 leaves two bytes for text, room
  // for a and half of é, so é is left out whole. Likewise 60 letters and a 4-byte emoji need 65
  // bytes, so a 64-byte buffer gets the letters alone.
  const std::vector<CutCase> cases = {
      {"100 letters in a name buffer", std::string(100, 'x'), 64, std::string(63, 'x')},
      {"two bytes of a 2-byte character", "aé", 3, "a"},
      {"exact fit with room for the NUL", "aé", 4, "aé"},
      {"two bytes of a 3-byte character", "aあ", 4, "a"},
      {"three bytes of a 4-byte character", std::string(60, 'x') + "😀", 64, std::string(60, 'x')},
      {"a character that does not fit is not written", "éé", 3, "é"},
      {"a full ASCII text loses its last letter", "abc", 3, "ab"},
      {"one byte holds only the NUL", "abc", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(hbam7_text(c.text), kHbam7Mask, c.out_size), c.expected);
  }
  const MacRomanConverter converter;
  // iconv has the same limit: after a, one byte is free but é needs two.
  EXPECT_EQ(decode({0x61, 0x8E}, 0, 3, converter.get()), "a");
}

// A return of 0 does not mean the input was used up: output filled exactly at a character boundary
// also gives 0, with in_left above zero. A failed step has already consumed its tag or character,
// so é refused for lack of room leaves in_left at 0, while SDX without its second operand leaves
// the first one unread, in_left 1.
TEST(ScsuDecode, ReportsWhereAndWhyItStopped) {
  struct Case {
    const char* what;
    Bytes in;
    std::size_t out_space;
    int result;
    int error;
    std::size_t in_left;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"input used up", {0x61, 0x62}, 8, 0, 0, 0, "ab"},
      {"output used up", {0x61, 0x62, 0x63}, 2, 0, 0, 1, "ab"},
      {"SDX without its second operand", {0x61, 0x0B, 0x01}, 8, -1, EINVAL, 1, "a"},
      {"SD0 without its operand", {0x18}, 8, -1, EINVAL, 0, ""},
      {"Unicode-mode character cut", {0x0F, 0x30}, 8, -1, EINVAL, 0, ""},
      {"UQU with one operand", {0x0F, 0xF0, 0x30}, 8, -1, EINVAL, 1, ""},
      {"character too big", {0x61, 0xE9}, 2, -1, E2BIG, 0, "a"},
      {"replacement character too big", {0x00}, 2, -1, E2BIG, 0, ""},
      {"surrogate pair too big", {0x0F, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x41}, 3, -1, E2BIG, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> out(c.out_space);
    const std::uint8_t* in = c.in.data();
    std::size_t in_left = c.in.size();
    char* write = out.data();
    std::size_t out_left = out.size();
    // Cleared so that a value left by an earlier case cannot pass for this one's error.
    errno = 0;
    const int result = scsu_decode(&in, &in_left, &write, &out_left);
    EXPECT_EQ(result, c.result);
    if (result != 0) {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(in_left, c.in_left);
    // The read pointer and the remaining count must move together, also when decoding stops early.
    EXPECT_EQ(in, c.in.data() + (c.in.size() - in_left));
    EXPECT_EQ(std::string(out.data(), write), c.written);
    EXPECT_EQ(out_left, out.size() - c.written.size());
  }
}

TEST(ScsuWindowOffset, FollowsTheOffsetTable) {
  // Operands 0x01 to 0x67 are multiplied by 0x80, so 0x67 gives 0x3380. From 0x68 to 0xA7, 0xAC00
  // is added: 0xA7 * 0x80 + 0xAC00 = 0xFF80. The values from 0xF9 up follow no formula, and the
  // reserved ones give 0.
  const std::vector<std::pair<std::uint8_t, std::uint32_t>> cases = {
      {0x00, 0},      {0x01, 0x0080}, {0x08, 0x0400}, {0x67, 0x3380}, {0x68, 0xE000},
      {0xA7, 0xFF80}, {0xA8, 0},      {0xF8, 0},      {0xF9, 0x00C0}, {0xFA, 0x0250},
      {0xFB, 0x0370}, {0xFC, 0x0530}, {0xFD, 0x3040}, {0xFE, 0x30A0}, {0xFF, 0xFF60},
  };
  for (const auto& [operand, offset] : cases) {
    // The conversion to int prints the operand as a number; a uint8_t would print as a character.
    EXPECT_EQ(scsu_window_offset(operand), offset) << "operand " << int{operand};
  }
}

std::string scsu_round_trip(const std::string& text) {
  const Bytes stored = scsu_encode(text);
  // Large enough that E2BIG cannot arise, so a nonzero result below points to the encoding.
  std::vector<char> out(4 * stored.size() + 1);
  const std::uint8_t* in = stored.data();
  std::size_t in_left = stored.size();
  char* write = out.data();
  std::size_t out_left = out.size();
  EXPECT_EQ(scsu_decode(&in, &in_left, &write, &out_left), 0);
  EXPECT_EQ(in_left, 0u);
  return {out.data(), write};
}

TEST(ScsuEncode, RoundTripsThroughTheDecoder) {
  // Stored plainly, CR LF would come back as one line feed and a tab as a space, so these texts
  // survive only if the encoder stores such characters in another form.
  const std::vector<std::string> texts = {
      "Hello, world",
      "Grüße aus Köln: ½ €",
      "Ελληνικά και русский текст",
      "日本語のテキストと中文",
      "한국어 문장",
      "😀🎉 emoji 👍🏽 and 𝄞",
      "aあb",
      "a😀b",
      "line one\nline two\r\nline three\rfour\n\nend",
      "tab\there\r\n\r\n",
      "\x01\x02\x08\x0B\x0C\x0E\x0F\x10\x1F\x7F",
      "\xC2\x85\xC2\x9F\xC3\xBF\xC4\x80",
      "\xEE\x80\x80\xEF\x80\x80\xEF\x8B\xBF\xEF\xBF\xBD\xEF\xBF\xBF",
      "mixed: αβγ abc 中文 def Ё 😀 ghi",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scsu_round_trip(text), text);
    // The same text through the mask and decode_text. No text here begins with a space, because
    // that path would drop it.
    EXPECT_EQ(decode(hbam7_text(text), kHbam7Mask), text);
  }
}

TEST(ScsuEncode, RoundTripsEveryCharacter) {
  std::string all;
  // Shifts bind tighter than & and |, so no parentheses are needed around them. For U+00E9, 0xC0 |
  // 3 and 0x80 | 0x29 give C3 A9.
  const auto append_utf8 = [&all](char32_t cp) {
    if (cp < 0x80) {
      all += static_cast<char>(cp);
    } else if (cp < 0x800) {
      all += static_cast<char>(0xC0 | cp >> 6);
      all += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      all += static_cast<char>(0xE0 | cp >> 12);
      all += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      all += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      all += static_cast<char>(0xF0 | cp >> 18);
      all += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      all += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      all += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  // U+0000 is left out because the encoder refuses it, and surrogates because UTF-8 cannot hold
  // them.
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) append_utf8(cp);
  }
  // A plain comparison, since EXPECT_EQ would try to print two strings of over 4 MB on failure.
  EXPECT_TRUE(scsu_round_trip(all) == all);
}

TEST(ScsuEncode, RejectsWhatCannotBeStored) {
  // The explicit length keeps the NUL inside the string; without it the text would end after a and
  // be accepted.
  EXPECT_THROW(scsu_encode(std::string("a\0b", 3)), std::invalid_argument);
  EXPECT_THROW(scsu_encode("\xC3"), std::invalid_argument);          // cut sequence
  EXPECT_THROW(scsu_encode("\xC0\xAF"), std::invalid_argument);      // overlong
  EXPECT_THROW(scsu_encode("\xED\xA0\x80"), std::invalid_argument);  // surrogate
  // These bytes spell 0x110000, one past the last code point.
  EXPECT_THROW(scsu_encode("\xF4\x90\x80\x80"), std::invalid_argument);
  EXPECT_THROW(scsu_encode("\xFF"), std::invalid_argument);
}

TEST(ScsuEncode, StoresAsciiAsItself) {
  EXPECT_EQ(bytes_text(scsu_encode("Plain text, 123!")), "Plain text, 123!");
  // A lone line feed needs no quoting, as the decoder reads a plain 0x0A back as itself unless a
  // CR comes before it.
  EXPECT_EQ(scsu_encode("a\nb"), (Bytes{'a', 0x0A, 'b'}));
  EXPECT_EQ(hbam7_text("abc"), (Bytes{0x3B, 0x38, 0x39}));
  EXPECT_EQ(mask_bytes({0x00, 0xFF}, 0x5A), (Bytes{0x5A, 0xA5}));
}

}  // namespace
}  // namespace kelpsift::test
