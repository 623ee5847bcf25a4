// The bounded protobuf reader: every wire type, fields of unknown numbers passed over, packed and
// unpacked repeated numbers, and messages that break off or hold forms of no meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/protobuf.h"
#include "support/design_builder.h"

namespace kelpsift::test {
namespace {

// Runs hand-built messages through the protobuf reader and compares what it yields with the
// expected fields and error. One helper drains a reader into short texts, so a whole message can
// be checked as a list of strings next to the error that ended it. A second group passes single
// fields to the helpers for repeated numbers and doubles, which work on a field the reader has
// already filled.
struct Read {
  std::vector<std::string> fields;  // "number:wire=value" or "number:bytes=length"
  ProtobufError error = ProtobufError::none;
};

// Reads from a heap copy of exactly the message's size, so the sanitizer sees any over-read.
Read read_all(const Bytes& message) {
  std::vector<std::uint8_t> copy(message);
  ProtobufReader reader(copy);
  ProtobufField field;
  Read out;
  // A false return means either the end of the message or a fault; only the error read after the
  // loop tells them apart.
  while (reader.next(field)) {
    if (field.wire == WireType::length_delimited) {
      // Only the length is recorded, so these cases do not check the content of such a field.
      out.fields.push_back(std::to_string(field.number) +
                           ":bytes=" + std::to_string(field.bytes.size()));
    } else {
      out.fields.push_back(std::to_string(field.number) + ":" +
                           std::to_string(static_cast<int>(field.wire)) + "=" +
                           std::to_string(field.value));
    }
  }
  out.error = reader.error();
  // Stopping is final: another call must neither resume after a fault nor read past the end.
  EXPECT_FALSE(reader.next(field)) << "a reader that stopped went on";
  return out;
}

TEST(Protobuf, MessagesAndFaults) {
  using namespace protobuf;
  struct Case {
    const char* what;
    Bytes message;
    std::vector<std::string> fields;
    ProtobufError error;
  };
  // Fields read before a fault are still expected, as in "1:0=1" ahead of a length of 5 with one
  // byte left. A fixed64 value is shown as its raw bits, so 1.5 appears as 4609434218613702656.
  // Nine varint bytes carry 63 bits, which leaves room for one bit in the tenth: 1 is its largest
  // value, and 2 is refused as overlong.
  const std::vector<Case> cases = {
      {"empty", {}, {}, ProtobufError::none},
      {"every wire type",
       concat({varint_field(1, 300), double_field(2, 1.5), message_field(3, {1, 2, 3}),
               fixed32_field(4, 7)}),
       {"1:0=300", "2:1=4609434218613702656", "3:bytes=3", "4:5=7"},
       ProtobufError::none},
      {"the largest varint",
       varint_field(5, ~std::uint64_t{0}),
       {"5:0=18446744073709551615"},
       ProtobufError::none},
      {"a large field number", varint_field(536870911, 1), {"536870911:0=1"}, ProtobufError::none},
      {"a varint cut short", {0x08, 0x80}, {}, ProtobufError::truncated},
      {"a length past the end",
       concat({varint_field(1, 1), tag(2, 2), {0x05, 0x01}}),
       {"1:0=1"},
       ProtobufError::truncated},
      {"a huge length",
       concat({tag(2, 2), varint(~std::uint64_t{0} >> 1)}),
       {},
       ProtobufError::truncated},
      {"a fixed64 cut short", concat({tag(1, 1), {1, 2, 3}}), {}, ProtobufError::truncated},
      {"a fixed32 cut short", concat({tag(1, 5), {1, 2, 3}}), {}, ProtobufError::truncated},
      {"an eleven-byte varint",
       concat({tag(1, 0), Bytes(10, 0x80), {0x01}}),
       {},
       ProtobufError::overlong_varint},
      {"a tenth byte above 1",
       concat({tag(1, 0), Bytes(9, 0xFF), {0x02}}),
       {},
       ProtobufError::overlong_varint},
      {"a group", concat({varint_field(1, 2), tag(2, 3)}), {"1:0=2"}, ProtobufError::bad_wire_type},
      {"wire type 7", tag(2, 7), {}, ProtobufError::bad_wire_type},
      {"field number 0", {0x00, 0x01}, {}, ProtobufError::bad_field_number},
  };
  for (const Case& test : cases) {
    const Read read = read_all(test.message);
    EXPECT_EQ(read.fields, test.fields) << test.what;
    EXPECT_EQ(read.error, test.error) << test.what;
  }
}

TEST(Protobuf, RepeatedNumbersPackedOrNot) {
  using namespace protobuf;
  // The three numbers take four bytes, since 300 needs two, and share one length-delimited field.
  const Bytes packed = message_field(6, concat({varint(1), varint(300), varint(5)}));
  std::vector<std::uint64_t> taken;
  ProtobufReader reader(packed);
  ProtobufField field;
  // The helpers need a filled field, so the test stops here if none was read.
  ASSERT_TRUE(reader.next(field));
  EXPECT_TRUE(protobuf_repeated_varints(field, [&](std::uint64_t v) { taken.push_back(v); }));
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{1, 300, 5}));

  // The first number is whole and the second lacks its last byte. The callback has already
  // received 1 when false is returned, so a caller must expect partial results.
  const Bytes cut = message_field(6, {0x01, 0x80});
  ProtobufReader cut_reader(cut);
  ASSERT_TRUE(cut_reader.next(field));
  taken.clear();
  EXPECT_FALSE(protobuf_repeated_varints(field, [&](std::uint64_t v) { taken.push_back(v); }));
  EXPECT_EQ(taken, std::vector<std::uint64_t>{1});

  // A fixed64 field is neither a varint nor a packed run, so it is refused as repeated numbers yet
  // still reads as a double.
  const Bytes fixed = double_field(6, 2.0);
  ProtobufReader fixed_reader(fixed);
  ASSERT_TRUE(fixed_reader.next(field));
  EXPECT_FALSE(protobuf_repeated_varints(field, [](std::uint64_t) {}));
  EXPECT_EQ(protobuf_double(field), 2.0);
}

TEST(Protobuf, EveryErrorHasText) {
  // The list is written by hand: a new error value is covered only once it is added here.
  for (const ProtobufError error :
       {ProtobufError::truncated, ProtobufError::overlong_varint, ProtobufError::bad_wire_type,
        ProtobufError::bad_field_number}) {
    EXPECT_NE(std::string(protobuf_error_text(error)), "");
  }
  EXPECT_EQ(std::string(protobuf_error_text(ProtobufError::none)), "");
}

}  // namespace
}  // namespace kelpsift::test
