// Opcode forms of both layouts, written byte for byte. Multi-byte lengths and numbers are
// big-endian. Two-byte reference and segment numbers R(a, b) carry ref - 128 in 15 bits, with
// the top bit of a set as the files write it.
#include "support/chunk_encoder.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelpsift::test {

namespace {

// Turns keys, references and data into the bytes of single chunk items for two sector layouts, one
// namespace each. In hbam7 the plain functions choose an opcode from the sizes of their arguments
// and hand it to the matching *_as function, which checks them and writes the bytes; in older they
// choose among functions for explicit forms. Shared helpers add the length bytes, and require
// reports a misfit by throwing. The functions at the end pick a namespace by Layout. No state is
// kept between calls, so items can be built in any order.
constexpr std::uint64_t kOneByteKeyLimit = 128;
constexpr std::uint64_t kTwoByteKeyMax = 0x80 + 0x7FFF;             // 32895
constexpr std::uint64_t kHbam7ThreeByteKeyMax = 0x80 + 0xFFFF;      // 65663
constexpr std::uint64_t kOlderThreeByteKeyMin = 0xC000;             // 49152
// The first of the three key bytes gives six bits and the other two sixteen, hence the range of
// 0x3FFFFF above the minimum.
constexpr std::uint64_t kOlderThreeByteKeyMax = 0xC000 + 0x3FFFFF;  // 4243455
constexpr std::size_t kByteLengthMax = 0xFF;
constexpr std::size_t kWordLengthMax = 0xFFFF;

// Data sizes of the five-opcode runs: field references 0x01-0x05 / 0x09-0x0D, plain data
// 0x11-0x15, and the bytes skipped after 0x19-0x1D.
constexpr std::array<std::size_t, 5> kFieldSizes = {1, 2, 4, 6, 8};
// The order matters in these tables: a size's position is added to the first opcode of its run, so
// 7 bytes, at position 2, belong to 0x13.
constexpr std::array<std::size_t, 5> kDataSizes = {4, 5, 7, 9, 11};
constexpr std::array<std::size_t, 5> kSkipSizes = {1, 2, 4, 6, 8};

void require(bool condition, const char* what) {
  if (!condition) throw std::invalid_argument(what);
}

// Keeps the low eight bits only. be_bytes relies on that after shifting; for lengths and
// references the range has to be checked first.
std::uint8_t u8(std::uint64_t value) {
  return static_cast<std::uint8_t>(value);
}

std::optional<std::size_t> position_of(const std::array<std::size_t, 5>& sizes, std::size_t size) {
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == size) return i;
  }
  return std::nullopt;
}

Bytes join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Bytes join(Bytes head, const Bytes& middle, const Bytes& tail) {
  return join(join(std::move(head), middle), tail);
}

Bytes word(std::size_t length) {
  return be_bytes(length, 2);
}

// The size is checked before it is narrowed, since 256 would otherwise be written as length 0.
// Empty data is allowed and gives a length byte of 0.
Bytes byte_length_item(Bytes head, const Bytes& data) {
  require(data.size() <= kByteLengthMax, "data longer than a one-byte length allows");
  head.push_back(u8(data.size()));
  return join(std::move(head), data);
}

// The length takes two bytes even when one would hold it: 300 bytes of data are preceded by 01 2C,
// 5 bytes by 00 05.
Bytes word_length_item(Bytes head, const Bytes& data) {
  require(data.size() <= kWordLengthMax, "data longer than a two-byte length allows");
  return join(std::move(head), word(data.size()), data);
}

// The two bytes a, b of R(a, b) = ((a AND 0x7F) * 256 + b) + 128. Opcode 0x0E followed by 0xFF
// means plain data, so that form keeps the top bit of a clear.
std::array<std::uint8_t, 2> two_byte_number(std::uint32_t number, bool top_bit) {
  // The lower bound also keeps the unsigned subtraction below from wrapping. Number 300 is stored
  // as 172, giving 80 AC with the top bit set and 00 AC without it.
  require(number >= 128 && number <= kTwoByteKeyMax, "number outside 128 to 32895");
  std::uint32_t stored = number - 128;
  std::uint8_t high = u8(stored >> 8);
  return {static_cast<std::uint8_t>(top_bit ? (0x80 | high) : high), u8(stored & 0xFF)};
}

}  // namespace

Bytes be_bytes(std::uint64_t value, unsigned width) {
  // A width of at most 8 keeps the largest shift at 56 bits, below the 64 bits of value.
  require(width >= 1 && width <= 8, "width outside 1 to 8");
  Bytes out(width);
  // The highest byte comes first: 0x1234 in width 2 gives 12 34. Bytes of value above the width
  // are dropped without an error, so the caller picks a width that holds it.
  for (unsigned i = 0; i < width; ++i) out[i] = u8(value >> (8 * (width - 1 - i)));
  return out;
}

namespace hbam7 {

namespace {

// The opcode that an alias stands for; 0x0E is left alone (its meaning depends on the next byte).
std::uint8_t base_opcode(std::uint8_t opcode) {
  // The result serves only to choose a form and its size check. Callers write the opcode they were
  // given, so 0xC1 is checked as 0x01 but still appears as 0xC1 in the item.
  if (opcode >= 0x39 && opcode <= 0x3C) return u8(opcode - 0x30);
  if (opcode >= 0x99 && opcode <= 0x9D) return u8(opcode - 0x90);
  if (opcode >= 0xC1 && opcode <= 0xC5) return u8(opcode - 0xC0);
  if (opcode >= 0xC9 && opcode <= 0xCD) return u8(opcode - 0xC0);
  if (opcode >= 0xD1 && opcode <= 0xD5) return u8(opcode - 0xC0);
  if (opcode >= 0xD9 && opcode <= 0xDD) return u8(opcode - 0xD0);
  if (opcode >= 0xF1 && opcode <= 0xF5) return u8(opcode - 0xE0);
  switch (opcode) {
    case 0x66:
      return 0x16;
    case 0x67:
      return 0x17;
    case 0x77:
      return 0x07;
    case 0xD0:
      return 0x10;
    case 0xD6:
      return 0x06;
    case 0xD7:
      return 0x07;
    case 0xD8:
      return 0x08;
    case 0xE0:
      return 0x20;
    case 0xE8:
      return 0x28;
    case 0xEE:
      return 0xBE;
    case 0xF0:
      return 0x30;
    case 0xF8:
      return 0x38;
    default:
      // Opcodes without an alias entry come back unchanged, which leaves it to the caller's own
      // cases to refuse those that do not fit.
      return opcode;
  }
}

bool in_run(std::uint8_t base, std::uint8_t first) {
  return base >= first && base < first + 5;
}

}  // namespace

// The value picks the length: 300 is stored as 172 and gives 80 AC. The two-byte form ends at
// 32895 with FF FF, and 32896 gives 00 80 00.
Bytes key_bytes(std::uint64_t value) {
  if (value < kOneByteKeyLimit) return {u8(value)};
  std::uint64_t stored = value - 128;
  if (value <= kTwoByteKeyMax) return {u8(0x80 | (stored >> 8)), u8(stored & 0xFF)};
  require(value <= kHbam7ThreeByteKeyMax, "key value above 65663");
  return {0x00, u8(stored >> 8), u8(stored & 0xFF)};
}

// Reverses key_bytes: 80 AC gives 128 + 0 + 172 = 300. The mask ignores the top bit, so 00 AC
// gives 300 as well, and the first of three bytes is not read.
std::uint64_t key_value(std::span<const std::uint8_t> key) {
  switch (key.size()) {
    case 1:
      return key[0];
    case 2:
      return 0x80 + (key[0] & 0x7Fu) * 256u + key[1];
    case 3:
      return 0x80 + key[1] * 256u + key[2];
    default:
      return 0;
  }
}

Bytes push_as(std::uint8_t opcode, const Bytes& key) {
  switch (base_opcode(opcode)) {
    case 0x20:
      // After 0x20 the byte 0xFE announces an eight-byte key, which is why a one-byte key of 0xFE
      // is refused here.
      if (key.size() == 8) return join({opcode, 0xFE}, key);
      require(key.size() == 1 && key[0] != 0xFE, "0x20 takes one key byte other than 0xFE, or 8");
      return {opcode, key[0]};
    case 0x28:
      require(key.size() == 2, "0x28 takes 2 key bytes");
      return join({opcode}, key);
    case 0x30:
      require(key.size() == 3, "0x30 takes 3 key bytes");
      return join({opcode}, key);
    case 0x38:
      return byte_length_item({opcode}, key);
    default:
      throw std::invalid_argument("not a push opcode");
  }
}

Bytes push(const Bytes& key) {
  if (key.size() == 1 && key[0] != 0xFE) return push_as(0x20, key);
  if (key.size() == 2) return push_as(0x28, key);
  if (key.size() == 3) return push_as(0x30, key);
  if (key.size() == 8) return push_as(0x20, key);
  // Takes the keys that the fixed forms cannot carry: an empty key gives 38 00 and the one-byte
  // key 0xFE gives 38 01 FE. Above 255 bytes push_as throws.
  return push_as(0x38, key);
}

Bytes push_key(std::uint64_t value) {
  return push(key_bytes(value));
}

Bytes pop_as(std::uint8_t opcode) {
  require(opcode == 0x3D || opcode == 0x40, "not a pop opcode");
  return {opcode};
}

Bytes pop() {
  return pop_as(0x40);
}

Bytes field_simple_as(std::uint8_t opcode, std::uint32_t ref, const Bytes& data) {
  // In a field reference 0x0E has the layout of 0xBE, while data_simple_as treats the same opcode
  // as plain data. base_opcode cannot tell the two apart, so the case is settled here.
  std::uint8_t base = opcode == 0x0E ? 0xBE : base_opcode(opcode);
  if (in_run(base, 0x01)) {
    require(ref <= 0xFF, "one-byte reference above 255");
    require(data.size() == kFieldSizes[base - 0x01], "data size does not match the opcode");
    return join({opcode, u8(ref)}, data);
  }
  if (base == 0x06) {
    require(ref <= 0xFF, "one-byte reference above 255");
    return byte_length_item({opcode, u8(ref)}, data);
  }
  if (in_run(base, 0x09)) {
    require(data.size() == kFieldSizes[base - 0x09], "data size does not match the opcode");
    // References below 128 have no two-byte form, so two_byte_number throws for them.
    auto [a, b] = two_byte_number(ref, true);
    return join({opcode, a, b}, data);
  }
  if (base == 0xBE) {
    // For 0x0E the first number byte stays at 0x7F or below, so it can never be the 0xFF that
    // marks plain data.
    auto [a, b] = two_byte_number(ref, opcode != 0x0E);
    return byte_length_item({opcode, a, b}, data);
  }
  throw std::invalid_argument("not a simple field reference opcode");
}

// Four data bytes sit at position 2 of the size table, so ref 16 gives 03 10 and the data, and ref
// 300 gives 0B 80 AC and the data. Three bytes match no size, so ref 300 then gives BE 80 AC 03
// and the data.
Bytes field_simple(std::uint32_t ref, const Bytes& data) {
  std::optional<std::size_t> sized = position_of(kFieldSizes, data.size());
  if (ref <= 0xFF) return field_simple_as(sized ? u8(0x01 + *sized) : 0x06, ref, data);
  return field_simple_as(sized ? u8(0x09 + *sized) : 0xBE, ref, data);
}

Bytes field_long_as(std::uint8_t opcode, const Bytes& key, const Bytes& data) {
  switch (base_opcode(opcode)) {
    case 0x16:
      require(key.size() == 3, "0x16 takes 3 key bytes");
      return byte_length_item(join({opcode}, key), data);
    case 0x17:
      require(key.size() == 3, "0x17 takes 3 key bytes");
      return word_length_item(join({opcode}, key), data);
    case 0x1E:
      // Checked before the key size is narrowed to its one length byte. The 0x16 and 0x17 forms
      // write no key length, so they insist on exactly three bytes.
      require(key.size() <= kByteLengthMax, "key longer than 255 bytes");
      return byte_length_item(join({opcode, u8(key.size())}, key), data);
    case 0x1F:
      require(key.size() <= kByteLengthMax, "key longer than 255 bytes");
      return word_length_item(join({opcode, u8(key.size())}, key), data);
    default:
      throw std::invalid_argument("not a long field reference opcode");
  }
}

// The change of form falls between 255 and 256 data bytes. Keys of other lengths than 3, the empty
// one included, are written with a length byte of their own.
Bytes field_long(const Bytes& key, const Bytes& data) {
  bool short_data = data.size() <= kByteLengthMax;
  if (key.size() == 3) return field_long_as(short_data ? 0x16 : 0x17, key, data);
  return field_long_as(short_data ? 0x1E : 0x1F, key, data);
}

// Both segment forms use a two-byte data length: index 3 with 4000 bytes starts 07 03 0F A0.
Bytes segment_as(std::uint8_t opcode, std::uint32_t index, const Bytes& data) {
  switch (base_opcode(opcode)) {
    case 0x07:
      require(index <= 0xFF, "one-byte segment index above 255");
      return word_length_item({opcode, u8(index)}, data);
    case 0x0F: {
      auto [a, b] = two_byte_number(index, true);
      return word_length_item({opcode, a, b}, data);
    }
    default:
      throw std::invalid_argument("not a data segment opcode");
  }
}

// Indexes 128 to 255 would fit either form and take the shorter one; 300 gives 0F 80 AC before the
// length.
Bytes segment(std::uint32_t index, const Bytes& data) {
  return segment_as(index <= 0xFF ? 0x07 : 0x0F, index, data);
}

Bytes data_simple_as(std::uint8_t opcode, const Bytes& data) {
  std::uint8_t base = base_opcode(opcode);
  if (in_run(base, 0x11)) {
    require(data.size() == kDataSizes[base - 0x11], "data size does not match the opcode");
    return join({opcode}, data);
  }
  switch (base) {
    case 0x00:
      // 00 00 ends the list instead.
      require(data.size() == 1 && data[0] != 0, "0x00 takes one byte other than 0");
      return {opcode, data[0]};
    case 0x08:
      require(data.size() == 2, "0x08 takes 2 bytes");
      return join({opcode}, data);
    case 0x0E:
      // The 0xFF belongs to the data and is written once, right after the opcode, where it tells
      // this form from a field reference.
      require(data.size() == 6 && data[0] == 0xFF, "0x0E takes 6 bytes starting with 0xFF");
      return join({opcode}, data);
    case 0x10:
      require(data.size() == 3, "0x10 takes 3 bytes");
      return join({opcode}, data);
    case 0x23:
      return byte_length_item({opcode}, data);
    default:
      throw std::invalid_argument("not a plain data opcode");
  }
}

// The fixed forms are tried first and 0x23 takes the rest: a single zero byte becomes 23 01 00,
// and empty data becomes 23 00.
Bytes data_simple(const Bytes& data) {
  if (data.size() == 1 && data[0] != 0) return data_simple_as(0x00, data);
  if (data.size() == 2) return data_simple_as(0x08, data);
  if (data.size() == 3) return data_simple_as(0x10, data);
  if (std::optional<std::size_t> sized = position_of(kDataSizes, data.size())) {
    return data_simple_as(u8(0x11 + *sized), data);
  }
  if (data.size() == 6 && data[0] == 0xFF) return data_simple_as(0x0E, data);
  return data_simple_as(0x23, data);
}

Bytes data_skip_as(std::uint8_t opcode, const Bytes& data, const Bytes& skipped) {
  require(opcode >= 0x19 && opcode <= 0x1D, "not a data-and-skip opcode");
  require(skipped.size() == kSkipSizes[opcode - 0x19], "skipped size does not match the opcode");
  // The length byte counts data alone. With 0x19, data AA BB and skipped 01 give 19 02 AA BB 01.
  return join(byte_length_item({opcode}, data), skipped);
}

Bytes data_skip(const Bytes& data, const Bytes& skipped) {
  std::optional<std::size_t> sized = position_of(kSkipSizes, skipped.size());
  // Has to come before *sized is read below, because an optional without a value must not be
  // dereferenced.
  require(sized.has_value(), "skipped bytes must number 1, 2, 4, 6 or 8");
  return data_skip_as(u8(0x19 + *sized), data, skipped);
}

Bytes skip() {
  return {0x80};
}

Bytes end_of_list() {
  return {0x00, 0x00};
}

}  // namespace hbam7

namespace older {

namespace {

// The push opcode is 0xC0 plus the key size, so 62 bytes reach 0xFE; one more would give 0xFF,
// which starts the wide forms.
constexpr std::size_t kPushKeyMax = 62;
constexpr std::size_t kShortKeyMax = 63;
constexpr std::size_t kWideKeyMax = 4;
// 0x40 + 63 is 0x7F, the last opcode before plain data begins at 0x80. After the 0xFF prefix that
// clash does not arise, so wide references go one further.
constexpr std::uint8_t kShortRefMax = 63;
constexpr std::uint8_t kWideRefMax = 64;

// 01 FF 05 is the skip form, so a one-byte reference 0xFF cannot carry five bytes after 0x01.
bool collides_with_skip(std::uint8_t ref, std::size_t size) {
  return ref == 0xFF && size == 5;
}

}  // namespace

Bytes key_bytes(std::uint64_t value) {
  if (value < kOneByteKeyLimit) return {u8(value)};
  if (value <= kTwoByteKeyMax) {
    std::uint64_t stored = value - 128;
    return {u8(0x80 | (stored >> 8)), u8(stored & 0xFF)};
  }
  // Refuses the gap from 32896 to 49151 as well as values past the maximum.
  require(value >= kOlderThreeByteKeyMin && value <= kOlderThreeByteKeyMax,
          "key value without an older-layout form");
  // Counts from 49152 rather than 128: 65536 is stored as 0x4000 and gives C0 40 00.
  std::uint64_t stored = value - kOlderThreeByteKeyMin;
  return {u8(0xC0 | (stored >> 16)), u8((stored >> 8) & 0xFF), u8(stored & 0xFF)};
}

std::uint64_t key_value(std::span<const std::uint8_t> key) {
  switch (key.size()) {
    case 1:
      return key[0];
    case 2:
      return 0x80 + (key[0] & 0x7Fu) * 256u + key[1];
    case 3:
      // The mask removes the two marker bits of the first byte, so C0 40 00 gives 49152 + 64 * 256
      // = 65536.
      return kOlderThreeByteKeyMin + (key[0] & 0x3Fu) * 65536u + key[1] * 256u + key[2];
    default:
      return 0;
  }
}

Bytes push(const Bytes& key) {
  // An empty key would produce the single byte 0xC0, which is a pop.
  require(!key.empty() && key.size() <= kPushKeyMax, "push takes 1 to 62 key bytes");
  return join({u8(0xC0 + key.size())}, key);
}

Bytes push_key(std::uint64_t value) {
  return push(key_bytes(value));
}

Bytes pop() {
  return {0xC0};
}

Bytes field_simple_zero(const Bytes& data) {
  return byte_length_item({0x00}, data);
}

Bytes field_simple_keyed(std::uint8_t ref, const Bytes& data) {
  require(!collides_with_skip(ref, data.size()), "01 FF 05 would be read as the skip form");
  return byte_length_item({0x01, ref}, data);
}

Bytes field_simple_short(std::uint8_t ref, const Bytes& data) {
  require(ref <= kShortRefMax, "short reference above 63");
  return byte_length_item({u8(0x40 + ref)}, data);
}

Bytes field_simple_wide(std::uint8_t ref, const Bytes& data) {
  require(ref <= kWideRefMax, "wide reference above 64");
  return word_length_item({0xFF, u8(0x40 + ref)}, data);
}

Bytes field_simple_wide_keyed(std::uint8_t ref, const Bytes& data) {
  return word_length_item({0xFF, 0x01, ref}, data);
}

// Prefers a one-byte data length. With 4 data bytes, ref 16 gives 50 04 and ref 200 gives 01 C8
// 04, each followed by the data.
Bytes field_simple(std::uint32_t ref, const Bytes& data) {
  require(ref <= 0xFF, "older-layout reference above 255");
  std::uint8_t one_byte = u8(ref);
  bool short_data = data.size() <= kByteLengthMax;
  if (short_data && one_byte <= kShortRefMax) return field_simple_short(one_byte, data);
  if (short_data && !collides_with_skip(one_byte, data.size())) {
    return field_simple_keyed(one_byte, data);
  }
  // Reached by data over 255 bytes and by the skip collision: ref 64 with 300 bytes starts FF 80
  // 01 2C, and ref 255 with 5 bytes starts FF 01 FF 00 05.
  if (one_byte <= kWideRefMax) return field_simple_wide(one_byte, data);
  return field_simple_wide_keyed(one_byte, data);
}

Bytes field_long_short(const Bytes& key, const Bytes& data) {
  // The key size is itself the opcode, so sizes 0 and 1 would turn into the simple reference forms
  // 0x00 and 0x01, and 64 into a short reference.
  require(key.size() >= 2 && key.size() <= kShortKeyMax, "0x02-0x3F take 2 to 63 key bytes");
  return byte_length_item(join({u8(key.size())}, key), data);
}

Bytes field_long_wide(const Bytes& key, const Bytes& data) {
  require(key.size() >= 2 && key.size() <= kWideKeyMax, "0xFF x takes 2 to 4 key bytes");
  return word_length_item(join({0xFF, u8(key.size())}, key), data);
}

Bytes field_long(const Bytes& key, const Bytes& data) {
  if (data.size() <= kByteLengthMax && key.size() <= kShortKeyMax) {
    return field_long_short(key, data);
  }
  // Not every pair has a form: a key of 5 to 63 bytes with more than 255 data bytes, or a key
  // above 63 bytes with data of any size, makes field_long_wide throw.
  return field_long_wide(key, data);
}

Bytes data_simple(const Bytes& data) {
  // There is no longer form to fall back on, and 64 bytes would turn the opcode into 0xC0, a pop.
  // Empty data gives the lone byte 0x80.
  require(data.size() <= 63, "plain data takes 0 to 63 bytes");
  return join({u8(0x80 + data.size())}, data);
}

Bytes skip(const Bytes& five) {
  require(five.size() == 5, "the skip form carries five bytes");
  return join({0x01, 0xFF, 0x05}, five);
}

Bytes bad_ff(std::uint8_t x) {
  // These are the second bytes that the wide functions write: 0x01 for a keyed reference, 0x02 to
  // 0x04 for a key size, 0x40 to 0x80 for a reference of 0 to 64.
  bool valid = (x >= 0x01 && x <= 0x04) || (x >= 0x40 && x <= 0x80);
  require(!valid, "0xFF with this byte is a valid form");
  return {0xFF, x};
}

}  // namespace older

// The layouts accept different values: 33000 gives 00 80 68 in hbam7 but throws in older, while
// 65664 throws in hbam7 and has a form in older.
Bytes key_bytes(Layout layout, std::uint64_t value) {
  return layout == Layout::hbam7 ? hbam7::key_bytes(value) : older::key_bytes(value);
}

std::uint64_t key_value(Layout layout, std::span<const std::uint8_t> key) {
  return layout == Layout::hbam7 ? hbam7::key_value(key) : older::key_value(key);
}

// An empty key is accepted for hbam7 only; older throws.
Bytes push(Layout layout, const Bytes& key) {
  return layout == Layout::hbam7 ? hbam7::push(key) : older::push(key);
}

Bytes pop(Layout layout) {
  return layout == Layout::hbam7 ? hbam7::pop() : older::pop();
}

Bytes field_simple(Layout layout, std::uint32_t ref, const Bytes& data) {
  // Code that serves both layouts has to keep ref at 255 or below for older and data at 255 bytes
  // or below for hbam7.
  return layout == Layout::hbam7 ? hbam7::field_simple(ref, data) : older::field_simple(ref, data);
}

}  // namespace kelpsift::test
