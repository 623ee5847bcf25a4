// Text as the database files store it: SCSU (HBAM7, then masked) and Mac Roman (older layout).
#pragma once

#include <cstdint>
#include <string_view>

#include "support/file_builder.h"

namespace kelpsift::test {

inline constexpr std::uint8_t kHbam7Mask = 0x5A;

// SCSU of UTF-8 text: single-byte mode for ASCII and Latin-1 (dynamic window 0), a quote (SQU)
// for a single character above U+00FF, and Unicode mode (SCU ... UC0) for a run of them.
// scsu_decode reads the result back as exactly the given text. Worth knowing:
// - control characters (tab, carriage return, a line feed after a carriage return, ...) are
//   quoted, so they come back unchanged; the bytes 0x09 and 0x0D that the files themselves hold
//   (and which the reader turns into a space and a line feed) have to be written by hand;
// - leading spaces are stored as spaces, which decode_text drops, as it does for real files;
// - U+0000 cannot be stored (the reader writes nothing for it): std::invalid_argument, as for
//   malformed UTF-8.
Bytes scsu_encode(std::string_view utf8);

// Every byte combined with mask by exclusive or.
Bytes mask_bytes(Bytes bytes, std::uint8_t mask);

// Stored form of a text in an HBAM7 file: masked SCSU.
Bytes hbam7_text(std::string_view utf8);

// Stored form of a text in an older-layout file: Mac Roman, byte for byte as the platform's
// "MACINTOSH" character set maps it (0xDB is U+20AC, 0xF0 U+E01E). Throws std::invalid_argument
// for a character outside the set and for malformed UTF-8.
Bytes mac_roman(std::string_view utf8);

}  // namespace kelpsift::test
