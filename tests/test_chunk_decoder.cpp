// Splitting payloads into chunks: every opcode form of both layouts, the failures, the
// diagnostics, and that decoding never reads a byte past the payload.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reader/chunk_decoder.h"
#include "support/db_builder.h"
#include "support/file_builder.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

// Named values for the layout flag that decode_payload() takes first, so a table row or call shows
// which layout its bytes belong to.
constexpr bool kHbam7 = true;
constexpr bool kOlder = false;

// Writes two uppercase digits a byte with no separators, so expected strings in the tables must be
// uppercase too. The decoder's own diagnostics use lowercase with spaces and never go through
// here.
std::string hex(ChunkRef ref) {
  std::string out;
  char byte[3];
  for (std::uint8_t b : ref.span()) {
    // Three characters hold two digits and the terminating null that snprintf writes.
    std::snprintf(byte, sizeof byte, "%02X", b);
    out += byte;
  }
  return out;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind here. A value outside the enumeration falls through to "?".
const char* kind_name(ChunkKind kind) {
  switch (kind) {
    case CHUNK_PUSH:
      return "PUSH";
    case CHUNK_POP:
      return "POP";
    case CHUNK_DATA_SIMPLE:
      return "DATA";
    case CHUNK_FIELD_REF_SIMPLE:
      return "FIELD";
    case CHUNK_FIELD_REF_LONG:
      return "LONG";
    case CHUNK_DATA_SEGMENT:
      return "SEGMENT";
  }
  return "?";
}

// "KIND ref=.. simple=N segment=N data=..", each field shown only when set.
std::string describe(const Chunk& chunk) {
  // Zero counts as unset, so a field reference to 0 prints no "simple=" at all: the older bytes FF
  // 40 00 01 7A give just "FIELD data=7A". An empty view is likewise left out, which makes a push
  // of no bytes plain "PUSH". The tail, when there is one, comes last. data_offset is not printed,
  // so only ChunksViewThePayload checks it.
  std::string out = kind_name(chunk.kind);
  if (chunk.ref.len) out += " ref=" + hex(chunk.ref);
  if (chunk.ref_simple) out += " simple=" + std::to_string(chunk.ref_simple);
  if (chunk.segment_index) out += " segment=" + std::to_string(chunk.segment_index);
  if (chunk.data.len) out += " data=" + hex(chunk.data);
  if (chunk.tail.len) out += " tail=" + hex(chunk.tail);
  return out;
}

// What one decode gave, with the chunks already turned into text. The strings own their
// characters, so they outlive the buffer that the chunks pointed into.
struct Decoded {
  ReaderError result = ReaderError::none;
  std::vector<std::string> chunks;
  DecodeDiagnostic diagnostic;
};

// Decodes from a heap copy of exactly the payload's size, so the sanitizer sees any over-read,
// and checks that every view lies inside that copy.
Decoded decode(bool hbam7, const Bytes& payload) {
  // A vector may have spare capacity behind its last byte, which could hide an over-read. This
  // allocation ends exactly where the payload ends, also when the payload is empty.
  auto copy = std::make_unique<std::uint8_t[]>(payload.size());
  std::copy(payload.begin(), payload.end(), copy.get());
  std::span<const std::uint8_t> view(copy.get(), payload.size());
  std::vector<Chunk> chunks;
  Decoded decoded;
  decoded.result = decode_payload(hbam7, view, chunks, &decoded.diagnostic);
  for (const Chunk& chunk : chunks) {
    for (ChunkRef ref : {chunk.ref, chunk.data, chunk.tail}) {
      // A view of length 0 covers no bytes, so its pointer is not held to any rule here.
      if (ref.len == 0) continue;
      EXPECT_GE(ref.bytes, view.data());
      // The end may equal the end of the payload, since it points one past the last byte of the
      // view.
      EXPECT_LE(ref.bytes + ref.len, view.data() + view.size());
    }
    // The text has to be made here: the chunks only view the copy, which is freed on return.
    decoded.chunks.push_back(describe(chunk));
  }
  return decoded;
}

Bytes repeat(std::uint8_t byte, std::size_t count) {
  // Parentheses pick the constructor that takes a count and a value; braces would be read as a
  // list of two elements.
  return Bytes(count, byte);
}

// Wraps the bytes in a temporary ChunkRef so that expected strings and traces get the same
// formatting as decoded data. The ref only borrows the bytes, which outlive the call.
std::string hex_of(const Bytes& bytes) {
  ChunkRef ref{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
  return hex(ref);
}

// One table row: the payload, its layout, and the result and describe() strings it must give. Rows
// that expect a failure have an empty chunk list, because a failing decode hands back no chunks,
// not even those before the bad item.
struct DecodeCase {
  std::string what;
  bool hbam7;
  Bytes payload;
  ReaderError result;
  std::vector<std::string> chunks;
};

void check(const DecodeCase& c) {
  // The trace names the row and prints its bytes, because the expectations below are shared by all
  // rows and their line numbers alone would not tell which one failed.
  SCOPED_TRACE(c.what + ": " + hex_of(c.payload));
  Decoded decoded = decode(c.hbam7, c.payload);
  EXPECT_EQ(decoded.result, c.result);
  EXPECT_EQ(decoded.chunks, c.chunks);
}

// A function rather than a local table, because NeverReadsPastAnyPrefix reuses the payloads. In
// the R(a, b) rows the two bytes are read big-endian, the top bit is dropped and 128 is added: 80
// 02 gives 2 + 128 = 130, 01 02 gives 258 + 128 = 386, and FF FF gives 32767 + 128 = 32895. The
// segment number of 0F follows the same sum, 80 01 giving 129.
std::vector<DecodeCase> hbam7_examples() {
  // Data for the segment row, whose two length bytes 00 05 are big-endian. The row after it
  // declares the same length but holds only four bytes, so it must fail.
  Bytes five = {0x61, 0x62, 0x63, 0x64, 0x65};
  // Some opcodes depend on the byte after them. 20 pushes one byte, but 20 FE pushes the eight
  // bytes after FE. 0E FF gives six data bytes, with FF itself as the first, while 0E before
  // another byte reads a two-byte reference, a length and data. 00 yields one data byte, yet 00
  // 00, or 00 as the last byte, ends the list with success.
  return {
      {"empty payload", kHbam7, {}, ReaderError::none, {}},
      {"stops at unrecognized 41",
       kHbam7,
       {0x20, 0x01, 0x41, 0x3D},
       ReaderError::none,
       {"PUSH data=01"}},
      {"long push",
       kHbam7,
       {0x20, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0x05},
       ReaderError::none,
       {"PUSH data=0000000000000005"}},
      {"R(80, 02)",
       kHbam7,
       {0x09, 0x80, 0x02, 0x41},
       ReaderError::none,
       {"FIELD simple=130 data=41"}},
      {"R(01, 02)",
       kHbam7,
       {0x09, 0x01, 0x02, 0x41},
       ReaderError::none,
       {"FIELD simple=386 data=41"}},
      {"R(FF, FF) is the largest",
       kHbam7,
       {0x09, 0xFF, 0xFF, 0x41},
       ReaderError::none,
       {"FIELD simple=32895 data=41"}},
      {"19 keeps its extra byte as the tail, 00 00 ends",
       kHbam7,
       {0x19, 0x02, 0x41, 0x42, 0xEE, 0x00, 0x00},
       ReaderError::none,
       {"DATA data=4142 tail=EE"}},
      {"segment 3",
       kHbam7,
       concat({{0x07, 0x03, 0x00, 0x05}, five}),
       ReaderError::none,
       {"SEGMENT segment=3 data=6162636465"}},
      {"segment one byte short",
       kHbam7,
       {0x07, 0x03, 0x00, 0x05, 0x61, 0x62, 0x63, 0x64},
       ReaderError::data_exceeds_sector,
       {}},
      {"80 skipped twice", kHbam7, {0x80, 0x80, 0x3D}, ReaderError::none, {"POP"}},
      {"0E FF", kHbam7, {0x0E, 0xFF, 1, 2, 3, 4, 5}, ReaderError::none, {"DATA data=FF0102030405"}},
      {"0E otherwise as BE",
       kHbam7,
       {0x0E, 0x80, 0x02, 0x01, 0x41},
       ReaderError::none,
       {"FIELD simple=130 data=41"}},
      {"0E last byte", kHbam7, {0x3D, 0x0E}, ReaderError::data_exceeds_sector, {}},
      {"0E FF short", kHbam7, {0x0E, 0xFF, 1, 2, 3, 4}, ReaderError::data_exceeds_sector, {}},
      {"00 with a byte", kHbam7, {0x00, 0x41, 0x3D}, ReaderError::none, {"DATA data=41", "POP"}},
      {"00 last ends the list", kHbam7, {0x3D, 0x00}, ReaderError::none, {"POP"}},
      {"00 00 ends, the rest ignored",
       kHbam7,
       {0x3D, 0x00, 0x00, 0x20, 0x01, 0x0E},
       ReaderError::none,
       {"POP"}},
      {"06 r n d",
       kHbam7,
       {0x06, 0x07, 0x02, 0x41, 0x42},
       ReaderError::none,
       {"FIELD simple=7 data=4142"}},
      {"06 with n 0", kHbam7, {0x06, 0x07, 0x00}, ReaderError::none, {"FIELD simple=7"}},
      {"08", kHbam7, {0x08, 0x41, 0x42}, ReaderError::none, {"DATA data=4142"}},
      {"0F",
       kHbam7,
       {0x0F, 0x80, 0x01, 0x00, 0x02, 0x41, 0x42},
       ReaderError::none,
       {"SEGMENT segment=129 data=4142"}},
      {"10", kHbam7, {0x10, 1, 2, 3}, ReaderError::none, {"DATA data=010203"}},
      {"16",
       kHbam7,
       {0x16, 0x61, 0x62, 0x63, 0x01, 0x78},
       ReaderError::none,
       {"LONG ref=616263 data=78"}},
      {"17",
       kHbam7,
       {0x17, 0x61, 0x62, 0x63, 0x00, 0x01, 0x78},
       ReaderError::none,
       {"LONG ref=616263 data=78"}},
      {"1E",
       kHbam7,
       {0x1E, 0x02, 0x61, 0x62, 0x01, 0x78},
       ReaderError::none,
       {"LONG ref=6162 data=78"}},
      {"1F",
       kHbam7,
       {0x1F, 0x02, 0x61, 0x62, 0x00, 0x01, 0x78},
       ReaderError::none,
       {"LONG ref=6162 data=78"}},
      {"20 short push", kHbam7, {0x20, 0x05}, ReaderError::none, {"PUSH data=05"}},
      {"23", kHbam7, {0x23, 0x02, 0x41, 0x42}, ReaderError::none, {"DATA data=4142"}},
      {"28", kHbam7, {0x28, 0x01, 0x02}, ReaderError::none, {"PUSH data=0102"}},
      {"30", kHbam7, {0x30, 0x01, 0x02, 0x03}, ReaderError::none, {"PUSH data=010203"}},
      {"38", kHbam7, {0x38, 0x02, 0x01, 0x02}, ReaderError::none, {"PUSH data=0102"}},
      {"38 with n 0", kHbam7, {0x38, 0x00}, ReaderError::none, {"PUSH"}},
      {"3D and 40 pop", kHbam7, {0x3D, 0x40}, ReaderError::none, {"POP", "POP"}},
      {"BE",
       kHbam7,
       {0xBE, 0x80, 0x02, 0x01, 0x41},
       ReaderError::none,
       {"FIELD simple=130 data=41"}},
      {"a record in a row",
       kHbam7,
       {0x20, 0x01, 0x28, 0x01, 0x02, 0x03, 0x61, 0x41, 0x42, 0x43, 0x44, 0x3D, 0x40},
       ReaderError::none,
       {"PUSH data=01", "PUSH data=0102", "FIELD simple=97 data=41424344", "POP", "POP"}},
      {"chunks before a failure are dropped",
       kHbam7,
       {0x20, 0x01, 0x3D, 0x20},
       ReaderError::data_exceeds_sector,
       {}},
  };
}

TEST(DecodeHbam7, OpcodeExamples) {
  for (const DecodeCase& c : hbam7_examples()) check(c);
}

// Opcodes that share a form: each alias decodes the same item as the opcode it stands for.
TEST(DecodeHbam7, AliasesDecodeLikeTheirOriginals) {
  // Each pair is the alias first, then the opcode it must match.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> aliases = {
      {0x39, 0x09}, {0x3A, 0x0A}, {0x3B, 0x0B}, {0x3C, 0x0C}, {0x66, 0x16}, {0x67, 0x17},
      {0x77, 0x07}, {0x99, 0x09}, {0x9A, 0x0A}, {0x9B, 0x0B}, {0x9C, 0x0C}, {0x9D, 0x0D},
      {0xC1, 0x01}, {0xC2, 0x02}, {0xC3, 0x03}, {0xC4, 0x04}, {0xC5, 0x05}, {0xC9, 0x09},
      {0xCA, 0x0A}, {0xCB, 0x0B}, {0xCC, 0x0C}, {0xCD, 0x0D}, {0xD0, 0x10}, {0xD1, 0x11},
      {0xD2, 0x12}, {0xD3, 0x13}, {0xD4, 0x14}, {0xD5, 0x15}, {0xD6, 0x06}, {0xD7, 0x07},
      {0xD8, 0x08}, {0xD9, 0x09}, {0xDA, 0x0A}, {0xDB, 0x0B}, {0xDC, 0x0C}, {0xDD, 0x0D},
      {0xE0, 0x20}, {0xE8, 0x28}, {0xEE, 0xBE}, {0xF0, 0x30}, {0xF1, 0x11}, {0xF2, 0x12},
      {0xF3, 0x13}, {0xF4, 0x14}, {0xF5, 0x15}, {0xF8, 0x38},
  };
  for (auto [alias, original] : aliases) {
    bool seen_chunks = false;
    // Lengths 0 to 20 use filler 01 and 21 to 40 use 00. With len % 21 as the run length, that
    // gives runs of 0 to 20 bytes of 01 and then 0 to 19 bytes of 00.
    for (std::size_t len = 0; len <= 40; ++len) {
      // Runs of 01 and of 00 make short lengths and keys; FF is unrecognized and ends the list.
      std::uint8_t filler = len <= 20 ? 0x01 : 0x00;
      Bytes tail = concat({repeat(filler, len % 21), {0xFF}});
      // Both decodes get the same tail and are compared whole, so a tail too short for the item
      // must fail in the same way for alias and original.
      Decoded expected = decode(kHbam7, concat({{original}, tail}));
      Decoded actual = decode(kHbam7, concat({{alias}, tail}));
      EXPECT_EQ(actual.result, expected.result) << std::hex << int{alias} << " tail " << len;
      EXPECT_EQ(actual.chunks, expected.chunks) << std::hex << int{alias} << " tail " << len;
      // Two opcodes that were both unrecognized would also agree, with empty lists throughout.
      // Requiring chunks from at least one tail rules that out.
      seen_chunks = seen_chunks || !actual.chunks.empty();
    }
    EXPECT_TRUE(seen_chunks) << std::hex << int{alias};
  }
}

// The runs of five opcodes with fixed data sizes.
TEST(DecodeHbam7, FixedSizeRuns) {
  // Consecutive opcodes that differ only in how much data they take: opcode first + i takes
  // sizes[i] bytes. With first 0x11, for example, opcode 0x13 takes 7.
  struct Run {
    std::uint8_t first;
    Bytes operands;           // bytes between the opcode and the data
    std::string expect_head;  // the chunk description before " data="
    std::vector<std::size_t> sizes;
  };
  const std::vector<Run> runs = {
      {0x01, {0x07}, "FIELD simple=7", {1, 2, 4, 6, 8}},
      {0x09, {0x80, 0x05}, "FIELD simple=133", {1, 2, 4, 6, 8}},
      {0x11, {}, "DATA", {4, 5, 7, 9, 11}},
  };
  for (const Run& run : runs) {
    for (std::size_t i = 0; i < run.sizes.size(); ++i) {
      auto opcode = static_cast<std::uint8_t>(run.first + i);
      Bytes data = repeat(0xAA, run.sizes[i]);
      // The closing 3D shows that exactly the right number of bytes was taken. One byte too many
      // would swallow it, and one too few would leave an AA, which is unrecognized and ends the
      // list; either way the POP would be missing.
      check({"opcode " + std::to_string(opcode),
             kHbam7,
             concat({{opcode}, run.operands, data, {0x3D}}),
             ReaderError::none,
             {run.expect_head + " data=" + hex_of(data), "POP"}});
      // One data byte is missing and no 3D follows, since that byte would otherwise be taken as
      // the last of the data. For size 1 this leaves no data at all.
      Bytes short_by_one = concat({{opcode}, run.operands, repeat(0xAA, run.sizes[i] - 1)});
      check({"short opcode " + std::to_string(opcode),
             kHbam7,
             short_by_one,
             ReaderError::data_exceeds_sector,
             {}});
    }
  }
  // Opcodes 19 to 1D carry a length and data, then this many further bytes, which the decoder
  // keeps as the chunk's tail.
  const std::size_t skips[] = {1, 2, 4, 6, 8};
  for (std::size_t i = 0; i < 5; ++i) {
    auto opcode = static_cast<std::uint8_t>(0x19 + i);
    // Each EE byte prints as two characters, hence twice the skip count. The data ends at its
    // stated length of 1, so the tail must not be merged into it.
    check({"tail opcode " + std::to_string(opcode),
           kHbam7,
           concat({{opcode, 0x01, 0x41}, repeat(0xEE, skips[i]), {0x3D}}),
           ReaderError::none,
           {"DATA data=41 tail=" + std::string(2 * skips[i], 'E'), "POP"}});
    // The data is complete and only the tail is cut short, by one byte. That is still a failure,
    // although the data could have been returned.
    check({"tail opcode short " + std::to_string(opcode),
           kHbam7,
           concat({{opcode, 0x01, 0x41}, repeat(0xEE, skips[i] - 1)}),
           ReaderError::data_exceeds_sector,
           {}});
  }
}

TEST(DecodeHbam7, ItemsRunningPastTheEndFail) {
  // The cuts fall in different places: before any operand (20), inside a key (16 61 62), inside a
  // two-byte length (17 61 62 63 00), and inside the data (06 07 05 41, which declares 5 bytes and
  // has 1). In this layout they share one error code, unlike the older layout, which tells two
  // cases apart.
  const std::vector<Bytes> payloads = {
      {0x20},
      {0x20, 0xFE, 0x00, 0x00},
      {0x01, 0x07},
      {0x06, 0x07},
      {0x06, 0x07, 0x05, 0x41},
      {0x07, 0x03, 0x00},
      {0x0F, 0x80},
      {0x16, 0x61, 0x62},
      {0x17, 0x61, 0x62, 0x63, 0x00},
      {0x1E, 0x05, 0x61},
      {0x1F, 0x01, 0x61, 0x00, 0x02, 0x41},
      {0x23, 0x03, 0x41},
      {0x28, 0x01},
      {0x30, 0x01, 0x02},
      {0x38, 0x03, 0x01},
      {0xBE, 0x80},
      {0x08},
      {0x10, 0x01, 0x02},
  };
  for (const Bytes& payload : payloads) {
    check({"past the end", kHbam7, payload, ReaderError::data_exceeds_sector, {}});
  }
}

// Exactly these 170 opcodes are unrecognized: decoding stops before them and succeeds.
TEST(DecodeHbam7, UnrecognizedOpcodesStopTheList) {
  // Both ends of a range belong to it.
  const std::vector<std::pair<int, int>> ranges = {
      {0x18, 0x18}, {0x21, 0x22}, {0x24, 0x27}, {0x29, 0x2F}, {0x31, 0x37},
      {0x3E, 0x3F}, {0x41, 0x65}, {0x68, 0x76}, {0x78, 0x7F}, {0x81, 0x98},
      {0x9E, 0xBD}, {0xBF, 0xC0}, {0xC6, 0xC8}, {0xCE, 0xCF}, {0xDE, 0xDF},
      {0xE1, 0xE7}, {0xE9, 0xED}, {0xEF, 0xEF}, {0xF6, 0xF7}, {0xF9, 0xFF},
  };
  std::vector<bool> unrecognized(256, false);
  for (auto [first, last] : ranges) {
    // The counter is an int because the last range ends at 0xFF: an eight-bit counter would wrap
    // to 0 there and the loop would not end.
    for (int opcode = first; opcode <= last; ++opcode) unrecognized[opcode] = true;
  }
  int count = 0;
  for (int opcode = 0; opcode < 256; ++opcode) {
    // The leading 3D gives one POP before the opcode under test, and the closing 3D would give
    // another if decoding went on that far. Stopping at the opcode therefore shows as success with
    // exactly one POP. A recognized opcode adds chunks from the 01 bytes or fails on a length too
    // large for the payload.
    Decoded decoded = decode(kHbam7, {0x3D, static_cast<std::uint8_t>(opcode), 0x01, 0x01, 0x01,
                                      0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x3D});
    bool stopped =
        decoded.result == ReaderError::none && decoded.chunks == std::vector<std::string>{"POP"};
    // Compared for equality, so the test also fails when a listed opcode starts to decode, not
    // only when an unlisted one stops the list.
    EXPECT_EQ(stopped, unrecognized[opcode]) << "opcode " << std::hex << opcode;
    count += unrecognized[opcode] ? 1 : 0;
  }
  // The count comes from the table above, not from the decoder, so it catches a slip in editing
  // the ranges.
  EXPECT_EQ(count, 170);
}

// Also used by NeverReadsPastAnyPrefix. Here the opcode itself carries a small number: 45 is field
// 5 (45 - 40), 82 is two data bytes, C2 pushes two bytes, and 3F announces a key of 63 bytes. A
// key of one byte sets both ref and simple, while a longer one gives a LONG chunk with ref only.
std::vector<DecodeCase> older_examples() {
  // After FF, a second byte of 01 to 04 is a key length and 40 to 80 is a field number plus 40, so
  // FF 80 is field 64. These forms have a two-byte big-endian data length, where the others use
  // one byte. 01 FF 05 is filler, skipped with the five bytes after it, but 01 FF 02 is an
  // ordinary item with key FF and two data bytes.
  return {
      {"long key 616263",
       kOlder,
       {0x03, 0x61, 0x62, 0x63, 0x02, 0x78, 0x79},
       ReaderError::none,
       {"LONG ref=616263 data=7879"}},
      {"one-byte key 07",
       kOlder,
       {0x01, 0x07, 0x01, 0x7A},
       ReaderError::none,
       {"FIELD ref=07 simple=7 data=7A"}},
      {"FF 02 long key",
       kOlder,
       {0xFF, 0x02, 0x61, 0x62, 0x00, 0x03, 0x78, 0x79, 0x7A},
       ReaderError::none,
       {"LONG ref=6162 data=78797A"}},
      {"FF 41",
       kOlder,
       {0xFF, 0x41, 0x00, 0x01, 0x7A},
       ReaderError::none,
       {"FIELD simple=1 data=7A"}},
      {"FF 40", kOlder, {0xFF, 0x40, 0x00, 0x01, 0x7A}, ReaderError::none, {"FIELD data=7A"}},
      {"FF 80",
       kOlder,
       {0xFF, 0x80, 0x00, 0x01, 0x7A},
       ReaderError::none,
       {"FIELD simple=64 data=7A"}},
      {"FF 01 one-byte key",
       kOlder,
       {0xFF, 0x01, 0x09, 0x00, 0x01, 0x7A},
       ReaderError::none,
       {"FIELD ref=09 simple=9 data=7A"}},
      {"FF 04 long key",
       kOlder,
       {0xFF, 0x04, 1, 2, 3, 4, 0x00, 0x00},
       ReaderError::none,
       {"LONG ref=01020304"}},
      {"01 FF 05 filler",
       kOlder,
       {0x01, 0xFF, 0x05, 1, 2, 3, 4, 5, 0xC0},
       ReaderError::none,
       {"POP"}},
      {"01 FF not filler",
       kOlder,
       {0x01, 0xFF, 0x02, 0x41, 0x42},
       ReaderError::none,
       {"FIELD ref=FF simple=255 data=4142"}},
      {"00 n d", kOlder, {0x00, 0x02, 0x41, 0x42}, ReaderError::none, {"FIELD data=4142"}},
      {"45 n d", kOlder, {0x45, 0x01, 0x41}, ReaderError::none, {"FIELD simple=5 data=41"}},
      {"7F n d", kOlder, {0x7F, 0x00}, ReaderError::none, {"FIELD simple=63"}},
      {"3F long key",
       kOlder,
       concat({{0x3F}, repeat(0x6B, 63), {0x01, 0x41}}),
       ReaderError::none,
       {"LONG ref=" + hex_of(repeat(0x6B, 63)) + " data=41"}},
      {"82 data", kOlder, {0x82, 0x41, 0x42}, ReaderError::none, {"DATA data=4142"}},
      {"80 empty data", kOlder, {0x80}, ReaderError::none, {"DATA"}},
      {"BF data",
       kOlder,
       concat({{0xBF}, repeat(0x44, 63)}),
       ReaderError::none,
       {"DATA data=" + hex_of(repeat(0x44, 63))}},
      {"C0 pop", kOlder, {0xC0}, ReaderError::none, {"POP"}},
      {"C2 push", kOlder, {0xC2, 0x61, 0x62}, ReaderError::none, {"PUSH data=6162"}},
      {"FE push",
       kOlder,
       concat({{0xFE}, repeat(0x70, 62)}),
       ReaderError::none,
       {"PUSH data=" + hex_of(repeat(0x70, 62))}},
      {"a record in a row",
       kOlder,
       {0xC1, 0x05, 0x41, 0x01, 0x7A, 0x81, 0x7B, 0xC0},
       ReaderError::none,
       {"PUSH data=05", "FIELD simple=1 data=7A", "DATA data=7B", "POP"}},
      {"empty payload", kOlder, {}, ReaderError::none, {}},
  };
}

TEST(DecodeOlder, OpcodeExamples) {
  for (const DecodeCase& c : older_examples()) check(c);
}

// An item whose next field would start exactly at the end gives 9, one running past it 7.
TEST(DecodeOlder, FailuresTellEndFromOverrun) {
  // The pairs differ by where the payload stops. 03 61 62 63 has its whole key, so the length byte
  // would start exactly at the end: data_exceeds_sector. 03 61 lacks part of the key itself:
  // bad_sector. In the same way FF 02 61 62 stops just before its two-byte length, while one more
  // byte leaves that length half present.
  const std::vector<std::pair<Bytes, ReaderError>> cases = {
      {{0x40}, ReaderError::data_exceeds_sector},
      {{0x03, 0x61, 0x62, 0x63}, ReaderError::data_exceeds_sector},
      {{0x01}, ReaderError::data_exceeds_sector},
      {{0x00}, ReaderError::data_exceeds_sector},
      {{0xC3}, ReaderError::data_exceeds_sector},
      {{0x81}, ReaderError::data_exceeds_sector},
      {{0x01, 0xFF, 0x05}, ReaderError::data_exceeds_sector},
      {{0xFF, 0x02, 0x61, 0x62}, ReaderError::data_exceeds_sector},
      {{0x03, 0x61}, ReaderError::bad_sector},
      {{0x40, 0x05, 0x41}, ReaderError::bad_sector},
      {{0xC3, 0x61}, ReaderError::bad_sector},
      {{0x82, 0x41}, ReaderError::bad_sector},
      {{0x01, 0xFF, 0x05, 0x01}, ReaderError::bad_sector},
      {{0xFF, 0x02, 0x61, 0x62, 0x00}, ReaderError::bad_sector},
      {{0xFF, 0x41, 0x00, 0x03, 0x7A}, ReaderError::bad_sector},
      {{0xFF, 0x03, 0x61}, ReaderError::bad_sector},
      {{0xC0, 0xFF}, ReaderError::bad_sector},        // FF with no second byte
      {{0xC0, 0x01, 0xFF}, ReaderError::bad_sector},  // 01 FF: filler or key cannot be told
  };
  for (const auto& [payload, code] : cases) {
    check({"older failure", kOlder, payload, code, {}});
  }
}

// The decoder only collects what it has to say; the walks print it (once per run, in walk
// order), so nothing reaches a stream here.
TEST(DecodeOlder, InvalidEscapeIsReportedWhateverTheDebugFlag) {
  // 00 and 05 lie on either side of the key lengths, and 3F and 81 on either side of the field
  // numbers 40 to 80, so an accepted range that is one too wide shows up here.
  for (std::uint8_t second : {std::uint8_t{0x05}, std::uint8_t{0x00}, std::uint8_t{0x3F},
                              std::uint8_t{0x81}, std::uint8_t{0xFF}}) {
    testing::internal::CaptureStderr();
    // The C0 in front decodes as a pop, so the empty chunk list below proves that earlier chunks
    // are dropped on failure.
    Decoded decoded = decode(kOlder, {0xC0, 0xFF, second, 0x00, 0x00});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(decoded.result, ReaderError::bad_sector);
    EXPECT_TRUE(decoded.chunks.empty());
    char expected[32];
    std::snprintf(expected, sizeof expected, "Bad 0xFF chunk: %02x!\n", second);
    EXPECT_EQ(decoded.diagnostic.text, expected);
    // Not limited to debug output: ReaderDiagnostics expects this same text from a run without -v.
    EXPECT_FALSE(decoded.diagnostic.debug_only);
  }
}

// A payload and the complete diagnostic text it must leave, line breaks included.
struct DebugCase {
  Bytes payload;
  std::string expected;
};

TEST(DecodeHbam7, UnrecognizedOpcodeDiagnostic) {
  // Twelve bytes of valid items put the unrecognized opcode at offset 12, far enough in for the
  // context to be cut on the left as well.
  Bytes four_pushes = {0x28, 0x00, 0x01, 0x28, 0x00, 0x02, 0x28, 0x00, 0x03, 0x28, 0x00, 0x04};
  // The context covers at most eight bytes before the opcode and seven after it, with the opcode
  // in brackets. In the last case that is offsets 4 to 19, so only seven of the ten 3D bytes
  // appear. In the shorter cases it stops at the edges of the payload.
  const std::vector<DebugCase> cases = {
      {{0x20, 0x01, 0x41, 0x3D},
       " **** UNRECOGNIZED CODE 0x41 @ [2] *****\n      context: 20 01 [41] 3d\n"},
      {{0xFF}, " **** UNRECOGNIZED CODE 0xff @ [0] *****\n      context: [ff]\n"},
      {concat({four_pushes, {0x41}, repeat(0x3D, 10)}),
       " **** UNRECOGNIZED CODE 0x41 @ [12] *****\n"
       "      context: 00 02 28 00 03 28 00 04 [41] 3d 3d 3d 3d 3d 3d 3d\n"},
  };
  for (const DebugCase& c : cases) {
    testing::internal::CaptureStderr();
    Decoded decoded = decode(kHbam7, c.payload);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(decoded.diagnostic.text, c.expected);
    // An unrecognized opcode still counts as success, so its message is marked for debug output
    // only, unlike the invalid FF item of the older layout.
    EXPECT_TRUE(decoded.diagnostic.debug_only);
    EXPECT_EQ(decoded.result, ReaderError::none);
  }
  // A list that simply runs to the end of its payload leaves the diagnostic empty.
  EXPECT_EQ(decode(kHbam7, {0x20, 0x01, 0x3D}).diagnostic.text, "");
}

// Every prefix of payloads that exercise every opcode, in both layouts, decodes from a buffer of
// exactly its size: a read past the end shows up under the sanitizer, and the result is always
// a clean success or one of the two failure codes.
TEST(DecodePayload, NeverReadsPastAnyPrefix) {
  std::vector<Bytes> payloads;
  for (int opcode = 0; opcode < 256; ++opcode) {
    auto op = static_cast<std::uint8_t>(opcode);
    // 01 and 03 act as short lengths and keys, so many items complete. FE and FF are long lengths
    // that overrun the payload, and they also select special forms such as 20 FE and 0E FF.
    for (std::uint8_t filler :
         {std::uint8_t{0x01}, std::uint8_t{0x03}, std::uint8_t{0xFE}, std::uint8_t{0xFF}}) {
      payloads.push_back(concat({{op}, repeat(filler, 24)}));
      // With opcode 01 this start is the older layout's filler, 01 FF 05, which a run of one
      // repeated byte would never produce.
      payloads.push_back(concat({{op, 0xFF, 0x05}, repeat(filler, 24)}));
    }
  }
  // The examples of both layouts go through both decoders below. Bytes from the wrong layout have
  // no expected chunks, so only the result code is checked.
  for (const DecodeCase& c : hbam7_examples()) payloads.push_back(c.payload);
  for (const DecodeCase& c : older_examples()) payloads.push_back(c.payload);
  for (bool hbam7 : {kHbam7, kOlder}) {
    testing::internal::CaptureStderr();  // the older layout's escape complaints
    for (const Bytes& payload : payloads) {
      // Includes the empty prefix and the whole payload.
      for (std::size_t len = 0; len <= payload.size(); ++len) {
        Decoded decoded = decode(hbam7, Bytes(payload.begin(), payload.begin() + len));
        EXPECT_TRUE(decoded.result == ReaderError::none ||
                    decoded.result == ReaderError::bad_sector ||
                    decoded.result == ReaderError::data_exceeds_sector)
            << hex_of(payload) << " cut to " << len;
      }
    }
    // The text is discarded, but the call is needed to end the capture: GoogleTest allows one
    // stderr capture at a time, and the next layout starts its own.
    testing::internal::GetCapturedStderr();
  }
}

// Chunks are views into the payload, and each knows where its data begins.
TEST(DecodePayload, ChunksViewThePayload) {
  // Calls decode_payload() directly, because decode() works on a copy that it frees and returns
  // only text. The payload must stay alive as long as the chunks are used.
  const Bytes payload = {0x20, 0x01, 0x01, 0x02, 0x41, 0x3D};
  std::vector<Chunk> chunks;
  ASSERT_EQ(decode_payload(true, payload, chunks), ReaderError::none);
  // An assertion that ends the test, since the lines below index into the list.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].data.bytes, payload.data() + 1);  // a view, not a copy
  // The push takes offsets 0 and 1, the field opcode is at 2 and its key at 3, so the data starts
  // at 4. data_offset must give that same position, counted from the start of the payload.
  EXPECT_EQ(chunks[1].data.bytes, payload.data() + 4);
  EXPECT_EQ(chunks[1].data_offset, 4u);
}

// Standard error without the run log's lines, which begin with their "[timestamp]".
std::string without_log_lines(const std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    // Only a bracket in the first column marks a log line. The context line of a diagnostic also
    // contains brackets but starts with spaces, so it is kept. Each kept line gets a newline, even
    // if the last one had none.
    if (line.rfind("[", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// The program's output for file_bytes, exported as CSV to standard output in a fresh directory.
RunResult export_to_stdout(const Bytes& file_bytes, bool verbose) {
  // The program runs inside this directory and is given the bare file name, so the output and
  // messages of two runs do not differ by a path.
  TempDir dir;
  dir.write("db.fmp12", file_bytes);
  std::vector<std::string> args;
  if (verbose) args.push_back("-v");
  args.push_back("db.fmp12");
  return run_kelpsift(args, dir.path());
}

// A sector the decoder cannot fully read changes nothing of the export; its diagnostic reaches
// standard error once per run, although the run walks the file several times. A sector it cannot
// decode at all is also named in a warning before the export (outside the live chain, so the
// status stays 0).
TEST(ReaderDiagnostics, ReachStandardErrorThroughTheProgram) {
  Hbam7Database hbam7;
  hbam7.table(1, "People").column(1, "name").record(1, {{1, "Ann"}}).record(2, {{1, "Bob"}});
  RawFile hbam7_clean = hbam7.build_raw();
  RawFile hbam7_odd = hbam7_clean;
  // The sector is appended without changing the ones before it. Byte 80 is skipped, so the
  // unrecognized 41 is reported at offset 1, and the zeros in the expected context are what
  // follows the three payload bytes in the sector.
  hbam7_odd.sectors.push_back({{0x80, 0x41, 0x3D}, 0, 0, {}});  // 41 is no opcode

  OlderDatabase older;
  older.column(1, "name").record(1, {{1, "Ann"}});
  RawFile older_clean = older.build_raw();
  RawFile older_bad = older_clean;
  // The pop decodes, then FF 05 fails the whole sector. Unlike the hbam7 sector above, which
  // merely ends early, this one is reported as undecodable.
  older_bad.sectors.push_back({{0xC0, 0xFF, 0x05, 0x00}, 0, 0, {}});  // FF 05 is invalid

  // Holds an intact and a damaged form of the same database, so that the export of the first
  // serves as the expected output of the second.
  struct Case {
    const char* what;
    RawFile clean;
    RawFile damaged;
    bool verbose;
    std::string diagnostic;
  };
  // Expected in front of the decoder's own message, with or without -v. The unrecognized opcode
  // gets no such warning, because decoding that sector succeeds.
  const std::string kBadSector =
      "Warning: Sector 3 (found outside the chain of live sectors) cannot be decoded: bad sector "
      "(7)\n";
  const std::vector<Case> cases = {
      {"unrecognized opcode, quiet", hbam7_clean, hbam7_odd, false, ""},
      {"unrecognized opcode, verbose", hbam7_clean, hbam7_odd, true,
       " **** UNRECOGNIZED CODE 0x41 @ [1] *****\n"
       "      context: 80 [41] 3d 00 00 00 00 00 00\n"},
      {"invalid FF item, quiet", older_clean, older_bad, false,
       kBadSector + "Bad 0xFF chunk: 05!\n"},
      {"invalid FF item, verbose", older_clean, older_bad, true,
       kBadSector + "Bad 0xFF chunk: 05!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both runs use the same verbosity, so the added sector is the only difference between them.
    const RunResult clean = export_to_stdout(build_raw_file(c.clean), c.verbose);
    const RunResult damaged = export_to_stdout(build_raw_file(c.damaged), c.verbose);
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(without_log_lines(clean.err), "");
    // Without this, two exports that both wrote nothing would pass the comparison below.
    EXPECT_NE(clean.out, "");
    EXPECT_EQ(damaged.status, 0);
    EXPECT_EQ(damaged.out, clean.out);
    // The whole text must match, so a diagnostic repeated by a later walk of the file would fail
    // here.
    EXPECT_EQ(without_log_lines(damaged.err), c.diagnostic);
    if (!c.verbose) {
      // Without -v there should be no log lines either, so the unfiltered text is compared as
      // well.
      EXPECT_EQ(damaged.err, c.diagnostic);
    }
  }
}

}  // namespace
}  // namespace kelpsift::test
