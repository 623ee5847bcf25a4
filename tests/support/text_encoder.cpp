// Text encoders of the test-file builder: SCSU for HBAM7 files (then masked) and Mac Roman for
// older-layout files. The SCSU written here is what the reader's decoder reads back exactly.
#include "support/text_encoder.h"

#include <array>
#include <stdexcept>
#include <string>

namespace kelpsift::test {

namespace {

// SCSU tags used by the encoder.
constexpr std::uint8_t kSq0 = 0x01;  // quote one character from static window 0 (U+0000-U+007F)
constexpr std::uint8_t kSqu = 0x0E;  // quote one 16-bit unit
constexpr std::uint8_t kScu = 0x0F;  // switch to Unicode mode
constexpr std::uint8_t kUc0 = 0xE0;  // back to single-byte mode, dynamic window 0 active
constexpr std::uint8_t kUqu = 0xF0;  // Unicode mode: quote one 16-bit unit

constexpr char32_t kCarriageReturn = 0x0D;
constexpr char32_t kLineFeed = 0x0A;

// Next code point of utf8 at pos (advanced past it); throws for malformed UTF-8.
char32_t next_code_point(std::string_view utf8, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(utf8[i]); };
  const std::uint8_t lead = byte(pos);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    length = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1Fu;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0Fu;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07u;
    minimum = 0x10000;
  } else {
    throw std::invalid_argument("malformed UTF-8");
  }
  if (utf8.size() - pos < length) throw std::invalid_argument("truncated UTF-8");
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t continuation = byte(pos + i);
    if ((continuation & 0xC0) != 0x80) throw std::invalid_argument("malformed UTF-8");
    cp = cp << 6 | (continuation & 0x3Fu);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    throw std::invalid_argument("malformed UTF-8");
  }
  pos += length;
  return cp;
}

std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> result;
  for (std::size_t pos = 0; pos < utf8.size();) result.push_back(next_code_point(utf8, pos));
  return result;
}

// Characters that single-byte mode with dynamic window 0 at U+0080 writes as one byte.
bool fits_single_byte(char32_t cp) {
  return cp <= 0xFF;
}

void append_unit(Bytes& out, std::uint16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
}

// The 16-bit units of a character above U+00FF (one, or a surrogate pair).
std::array<std::uint16_t, 2> utf16_units(char32_t cp, std::size_t& count) {
  if (cp < 0x10000) {
    count = 1;
    return {static_cast<std::uint16_t>(cp), 0};
  }
  const char32_t offset = cp - 0x10000;
  count = 2;
  return {static_cast<std::uint16_t>(0xD800 + (offset >> 10)),
          static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF))};
}

// One character of single-byte mode. The decoder turns the bytes 0x09 and 0x0D into a space and
// a line feed and drops 0x0A after a carriage return, so those characters (and every other
// control character) are quoted from static window 0, which writes them unchanged.
void append_single_byte(Bytes& out, char32_t cp, char32_t previous) {
  const bool plain_line_feed = cp == kLineFeed && previous != kCarriageReturn;
  if (cp < 0x20 && !plain_line_feed) out.push_back(kSq0);
  out.push_back(static_cast<std::uint8_t>(cp));
}

// One character above U+00FF as a quote in single-byte mode.
void append_quoted(Bytes& out, char32_t cp) {
  std::size_t count = 0;
  const auto units = utf16_units(cp, count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kSqu);
    append_unit(out, units[i]);
  }
}

// A run of characters above U+00FF in Unicode mode; units whose high byte is a Unicode-mode tag
// (0xE0-0xF2) are quoted.
void append_unicode_run(Bytes& out, const std::vector<char32_t>& cps, std::size_t begin,
                        std::size_t end) {
  out.push_back(kScu);
  for (std::size_t i = begin; i < end; ++i) {
    std::size_t count = 0;
    const auto units = utf16_units(cps[i], count);
    for (std::size_t u = 0; u < count; ++u) {
      const std::uint8_t high = static_cast<std::uint8_t>(units[u] >> 8);
      if (high >= 0xE0 && high <= 0xF2) out.push_back(kUqu);
      append_unit(out, units[u]);
    }
  }
  out.push_back(kUc0);
}

// Mac Roman bytes 0x80-0xFF as the platform's "MACINTOSH" character set maps them.
constexpr std::array<char16_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x0394, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0xE01E, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

std::uint8_t mac_roman_byte(char32_t cp) {
  if (cp < 0x80) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < kMacRomanHigh.size(); ++i) {
    if (kMacRomanHigh[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  }
  throw std::invalid_argument("character U+" + std::to_string(static_cast<unsigned>(cp)) +
                              " has no Mac Roman form");
}

}  // namespace

Bytes scsu_encode(std::string_view utf8) {
  const std::vector<char32_t> cps = code_points(utf8);
  Bytes out;
  out.reserve(utf8.size() + 8);
  char32_t previous = 0;
  for (std::size_t i = 0; i < cps.size();) {
    if (cps[i] == 0) throw std::invalid_argument("U+0000 cannot be stored as text");
    if (fits_single_byte(cps[i])) {
      append_single_byte(out, cps[i], previous);
      previous = cps[i++];
      continue;
    }
    std::size_t end = i;
    while (end < cps.size() && !fits_single_byte(cps[end])) ++end;
    if (end - i == 1) {
      append_quoted(out, cps[i]);
    } else {
      append_unicode_run(out, cps, i, end);
    }
    previous = cps[end - 1];
    i = end;
  }
  return out;
}

Bytes mask_bytes(Bytes bytes, std::uint8_t mask) {
  for (auto& b : bytes) b ^= mask;
  return bytes;
}

Bytes hbam7_text(std::string_view utf8) {
  return mask_bytes(scsu_encode(utf8), kHbam7Mask);
}

Bytes mac_roman(std::string_view utf8) {
  Bytes out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();)
    out.push_back(mac_roman_byte(next_code_point(utf8, pos)));
  return out;
}

}  // namespace kelpsift::test
