// Protocol-buffer fields, read with every length checked against the message.
//
// A field is a tag and a value:
//   PART     FORM                                  MEANING
//   tag      varint                                field number << 3 | wire type
//   value    wire 0: varint                        an integer, 7 bits a byte, low bits first,
//                                                  high bit set on every byte but the last
//            wire 1: 8 bytes, little-endian        a double or 64-bit integer
//            wire 2: varint length, then bytes     a message, text or packed values
//            wire 5: 4 bytes, little-endian        a float or 32-bit integer
// A varint has at most ten bytes. Fields of numbers a reader does not know are passed over by
// the same rules, so a message of unknown fields is read to its end like any other.
#include "reader/protobuf.h"

#include <bit>
#include <cstring>

namespace kelpsift {

namespace {

constexpr unsigned kLongestVarint = 10;
constexpr std::uint64_t kHighestFieldNumber = (std::uint64_t{1} << 29) - 1;

std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

bool ProtobufReader::fail(ProtobufError error) {
  error_ = error;
  pos_ = message_.size();
  return false;
}

bool ProtobufReader::read_varint(std::uint64_t& value) {
  value = 0;
  for (unsigned i = 0; i < kLongestVarint; ++i) {
    if (pos_ >= message_.size()) return fail(ProtobufError::truncated);
    const std::uint8_t byte = message_[pos_++];
    if (i == kLongestVarint - 1 && byte > 1) return fail(ProtobufError::overlong_varint);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return true;
  }
  return fail(ProtobufError::overlong_varint);
}

bool ProtobufReader::next(ProtobufField& field) {
  if (error_ != ProtobufError::none || pos_ >= message_.size()) return false;
  std::uint64_t tag = 0;
  if (!read_varint(tag)) return false;
  const std::uint64_t number = tag >> 3;
  if (number == 0 || number > kHighestFieldNumber) return fail(ProtobufError::bad_field_number);
  field = ProtobufField{};
  field.number = static_cast<std::uint32_t>(number);
  const std::size_t left = message_.size() - pos_;
  switch (tag & 7) {
    case 0:
      field.wire = WireType::varint;
      return read_varint(field.value);
    case 1:
      if (left < 8) return fail(ProtobufError::truncated);
      field.wire = WireType::fixed64;
      field.value = little_endian(message_.subspan(pos_, 8));
      pos_ += 8;
      return true;
    case 2: {
      field.wire = WireType::length_delimited;
      std::uint64_t length = 0;
      if (!read_varint(length)) return false;
      if (length > message_.size() - pos_) return fail(ProtobufError::truncated);
      field.bytes = message_.subspan(pos_, static_cast<std::size_t>(length));
      pos_ += static_cast<std::size_t>(length);
      return true;
    }
    case 5:
      if (left < 4) return fail(ProtobufError::truncated);
      field.wire = WireType::fixed32;
      field.value = little_endian(message_.subspan(pos_, 4));
      pos_ += 4;
      return true;
    default:
      return fail(ProtobufError::bad_wire_type);
  }
}

double protobuf_double(const ProtobufField& field) {
  return std::bit_cast<double>(field.value);
}

const char* protobuf_error_text(ProtobufError error) {
  switch (error) {
    case ProtobufError::none:
      return "";
    case ProtobufError::truncated:
      return "a field runs past the end of its message";
    case ProtobufError::overlong_varint:
      return "a number is longer than ten bytes";
    case ProtobufError::bad_wire_type:
      return "a field has a wire type of no known form";
    case ProtobufError::bad_field_number:
      return "a field has number 0 or one past the largest";
  }
  return "unknown fault";
}

}  // namespace kelpsift
