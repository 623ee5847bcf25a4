// A small, bounded reader of protocol-buffer messages, as layouts store their settings and
// objects. It walks one message's fields in order and never reads past the bytes it was given.
#pragma once

#include <cstdint>
#include <span>

namespace kelpsift {

// The wire types a field may carry; groups (3 and 4) and the unused 6 and 7 are errors.
enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, length_delimited = 2, fixed32 = 5 };

struct ProtobufField {
  std::uint32_t number = 0;
  WireType wire = WireType::varint;
  std::uint64_t value = 0;              // varint, fixed64 and fixed32 fields
  std::span<const std::uint8_t> bytes;  // length-delimited fields: a view into the message
};

// Why a message could not be read to its end.
enum class ProtobufError : std::uint8_t {
  none,
  truncated,        // a tag, varint, fixed value or length runs past the end
  overlong_varint,  // more than ten bytes, or a tenth byte above 1
  bad_wire_type,    // 3, 4, 6 or 7
  bad_field_number  // 0 or above 2^29 - 1
};

class ProtobufReader {
 public:
  explicit ProtobufReader(std::span<const std::uint8_t> message) : message_(message) {}

  // The next field: false at the end of the message or at the first malformed field (error()
  // then says why, and every later call returns false too).
  bool next(ProtobufField& field);
  ProtobufError error() const { return error_; }

 private:
  bool fail(ProtobufError error);
  bool read_varint(std::uint64_t& value);

  std::span<const std::uint8_t> message_;
  std::size_t pos_ = 0;
  ProtobufError error_ = ProtobufError::none;
};

// A fixed64 field's bits as the double they hold.
double protobuf_double(const ProtobufField& field);

// The varints of a repeated field, whether written one field each or packed into one
// length-delimited field; calls take(value) for each. False when a packed run is malformed (the
// values before the fault have been taken).
template <class Take>
bool protobuf_repeated_varints(const ProtobufField& field, Take&& take);

// Text for an error: "", "runs past its end", ...
const char* protobuf_error_text(ProtobufError error);

// ---- definition of the template above ----

template <class Take>
bool protobuf_repeated_varints(const ProtobufField& field, Take&& take) {
  if (field.wire == WireType::varint) {
    take(field.value);
    return true;
  }
  if (field.wire != WireType::length_delimited) return false;
  // A packed run is a message of varints without tags: read it as field 1 varints.
  std::span<const std::uint8_t> run = field.bytes;
  std::size_t pos = 0;
  while (pos < run.size()) {
    std::uint64_t value = 0;
    unsigned shift = 0;
    bool ended = false;
    while (pos < run.size() && shift < 64) {
      const std::uint8_t byte = run[pos++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) {
        ended = true;
        break;
      }
    }
    if (!ended) return false;
    take(value);
  }
  return true;
}

}  // namespace kelpsift
