// Stored text to UTF-8: masked SCSU (HBAM7 layout) or Mac Roman through iconv (older layout).
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelpsift {

// Decodes in_len stored bytes into out (out_size bytes including the NUL). converter is the
// file's text_converter (none selects SCSU); the input bytes are never modified. Returns the
// text's length up to its first NUL.
std::size_t decode_text(iconv_t converter, std::uint8_t mask, char* out, std::size_t out_size,
                        const std::uint8_t* in, std::size_t in_len);

// The whole stored text as a string (as decode_text reads it, up to its first NUL); empty when
// memory runs out.
std::string decoded_text(iconv_t converter, std::uint8_t mask, std::span<const std::uint8_t> in);

// SCSU with iconv's calling shape; 0, or -1 with errno EINVAL / E2BIG.
int scsu_decode(const std::uint8_t** in, std::size_t* in_left, char** out, std::size_t* out_left);

// Window offset selected by an SDn / UDn operand.
std::uint32_t scsu_window_offset(std::uint8_t b);

}  // namespace kelpsift
