// Chunk encoders: every opcode form of both sector layouts, written as the chunk decoder reads
// it. Each function returns the bytes of one item (opcode first); payloads are made by
// concatenating them (concat in file_builder.h).
//
// The plain functions pick the shortest form that carries their arguments; the *_as functions
// take the opcode explicitly (aliases included) so a test can reach every row of the opcode
// table. Both throw std::invalid_argument when the arguments do not fit the form: a test that
// wants a truncated or overlong item cuts or patches the bytes itself.
#pragma once

#include <cstdint>
#include <span>

#include "support/file_builder.h"

namespace kelpsift::test {

// Big-endian bytes of value in width bytes (1 to 8), for values such as child sector numbers.
Bytes be_bytes(std::uint64_t value, unsigned width);

namespace hbam7 {

// Key bytes whose key value is value: 1 byte below 128; 2 bytes 0x80 | hi, lo up to 32895;
// 3 bytes (the first one unused, written 0) up to 65663. Larger values have no key form.
Bytes key_bytes(std::uint64_t value);

// Key value of key bytes as the readers compute it (0 for lengths 0 and 4 or more).
std::uint64_t key_value(std::span<const std::uint8_t> key);

// PUSH by key length: 0x20 k (one byte other than 0xFE), 0x28 k[2], 0x30 k[3], 0x20 FE k[8],
// else 0x38 n k[n] (so a one-byte key 0xFE and an empty key use 0x38).
Bytes push(const Bytes& key);
Bytes push_key(std::uint64_t value);  // push(key_bytes(value))
Bytes pop();                          // 0x40

// FIELD_REF_SIMPLE. ref below 256: 0x01-0x05 for 1, 2, 4, 6, 8 data bytes, else 0x06 (up to 255).
// ref 256 to 32895: 0x09-0x0D for 1, 2, 4, 6, 8 bytes, else 0xBE (up to 255).
Bytes field_simple(std::uint32_t ref, const Bytes& data);

// FIELD_REF_LONG: 0x16 / 0x17 for a 3-byte key (data up to 255 / 65535 bytes), else 0x1E / 0x1F
// (key up to 255 bytes).
Bytes field_long(const Bytes& key, const Bytes& data);

// DATA_SEGMENT: 0x07 for index below 256, 0x0F up to 32895; data up to 65535 bytes.
Bytes segment(std::uint32_t index, const Bytes& data);

// DATA_SIMPLE by length: 0x00 b (one byte other than 0), 0x08 (2), 0x10 (3), 0x11-0x15 (4, 5, 7,
// 9, 11), 0x0E FF... (6 bytes starting with 0xFF), else 0x23 n (up to 255).
Bytes data_simple(const Bytes& data);

// 0x19-0x1D: a DATA_SIMPLE of data followed by 1, 2, 4, 6 or 8 bytes that belong to no chunk.
Bytes data_skip(const Bytes& data, const Bytes& skipped);

Bytes skip();         // 0x80: one byte that yields no chunk
Bytes end_of_list();  // 00 00: the decoder ignores the rest of the payload

// Explicit opcodes. push_as: 0x20 (1 or 8 key bytes), 0x28, 0x30, 0x38 and the aliases 0xE0,
// 0xE8, 0xF0, 0xF8. pop_as: 0x3D, 0x40.
Bytes push_as(std::uint8_t opcode, const Bytes& key);
Bytes pop_as(std::uint8_t opcode);
// 0x01-0x06, 0x09-0x0D, 0x0E (as 0xBE), 0x39-0x3C, 0x99-0x9D, 0xBE, 0xC1-0xC5, 0xC9-0xCD,
// 0xD6, 0xD9-0xDD, 0xEE.
Bytes field_simple_as(std::uint8_t opcode, std::uint32_t ref, const Bytes& data);
// 0x16, 0x17, 0x1E, 0x1F, 0x66, 0x67.
Bytes field_long_as(std::uint8_t opcode, const Bytes& key, const Bytes& data);
// 0x07, 0x0F, 0x77, 0xD7.
Bytes segment_as(std::uint8_t opcode, std::uint32_t index, const Bytes& data);
// 0x00, 0x08, 0x0E (6 bytes starting with 0xFF), 0x10, 0x11-0x15, 0x23, 0xD0, 0xD1-0xD5, 0xD8,
// 0xF1-0xF5.
Bytes data_simple_as(std::uint8_t opcode, const Bytes& data);
// 0x19-0x1D; skipped must have the opcode's length.
Bytes data_skip_as(std::uint8_t opcode, const Bytes& data, const Bytes& skipped);

}  // namespace hbam7

namespace older {

// Key bytes whose key value is value: 1 byte below 128; 2 bytes 0x80 | hi, lo up to 32895;
// 3 bytes 0xC0 | hi, mid, lo from 49152 to 4243455. Values in between have no key form.
Bytes key_bytes(std::uint64_t value);
std::uint64_t key_value(std::span<const std::uint8_t> key);

Bytes push(const Bytes& key);  // 0xC1-0xFE: 1 to 62 key bytes
Bytes push_key(std::uint64_t value);
Bytes pop();  // 0xC0

// FIELD_REF_SIMPLE: 0x40 + ref (ref up to 63, data up to 255), 0x01 ref n (ref up to 255),
// 0xFF 0x40 + ref N (ref up to 64, data up to 65535), 0xFF 0x01 ref N.
Bytes field_simple(std::uint32_t ref, const Bytes& data);

// FIELD_REF_LONG: 0x02-0x3F (2 to 63 key bytes, data up to 255), 0xFF x (2 to 4 key bytes, data
// up to 65535). A one-byte key makes a simple reference in this layout, so it is refused.
Bytes field_long(const Bytes& key, const Bytes& data);

Bytes data_simple(const Bytes& data);  // 0x80-0xBF: 0 to 63 bytes

// 01 FF 05 and five more bytes: eight bytes that yield no chunk.
Bytes skip(const Bytes& five);

// Explicit forms.
Bytes field_simple_zero(const Bytes& data);                          // 0x00 n d: ref 0
Bytes field_simple_keyed(std::uint8_t ref, const Bytes& data);       // 0x01 k n d
Bytes field_simple_short(std::uint8_t ref, const Bytes& data);       // 0x40 + ref, ref up to 63
Bytes field_simple_wide(std::uint8_t ref, const Bytes& data);        // 0xFF 0x40+ref N d
Bytes field_simple_wide_keyed(std::uint8_t ref, const Bytes& data);  // 0xFF 0x01 k N d
Bytes field_long_short(const Bytes& key, const Bytes& data);         // 0x02-0x3F
Bytes field_long_wide(const Bytes& key, const Bytes& data);          // 0xFF x k[x] N d
// 0xFF x with an x of no form (0x00, 0x05-0x3F, 0x81-0xFF): the decoder rejects the sector.
Bytes bad_ff(std::uint8_t x);

}  // namespace older

// The layout's encoders, for code that serves both.
Bytes key_bytes(Layout layout, std::uint64_t value);
std::uint64_t key_value(Layout layout, std::span<const std::uint8_t> key);
Bytes push(Layout layout, const Bytes& key);
Bytes pop(Layout layout);
Bytes field_simple(Layout layout, std::uint32_t ref, const Bytes& data);

}  // namespace kelpsift::test
