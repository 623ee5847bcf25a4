// Text as the database files store it: SCSU (HBAM7, then masked) and Mac Roman (older layout).
#pragma once

#include <cstdint>
#include <string_view>

#include "support/file_builder.h"

namespace kelpsift::test {

inline constexpr std::uint8_t kHbam7Mask = 0x5A;

// SCSU of UTF-8 text: single-byte mode for ASCII, a quote or Unicode mode for the rest.
Bytes scsu_encode(std::string_view utf8);

// Every byte combined with mask by exclusive or.
Bytes mask_bytes(Bytes bytes, std::uint8_t mask);

// Stored form of a text in an HBAM7 file: masked SCSU.
Bytes hbam7_text(std::string_view utf8);

// Stored form of a text in an older-layout file: Mac Roman (throws for unmappable text).
Bytes mac_roman(std::string_view utf8);

}  // namespace kelpsift::test
