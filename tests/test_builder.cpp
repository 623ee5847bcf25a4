// The test-file builder read back through the reader: every chunk encoder decodes to the chunk
// it names, key bytes give their values, and described databases walk back with their keys,
// paths and values in place however their sectors are cut, numbered and chained.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "reader/catalogue.h"
#include "reader/chunk_decoder.h"
#include "reader/key_path.h"
#include "reader/records.h"
#include "reader/text.h"
#include "reader/walker.h"
#include "support/chunk_encoder.h"
#include "support/db_builder.h"
#include "support/harness.h"
#include "support/payloads.h"
#include "support/sample_databases.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

// A built database written to its own temporary directory and opened.
class OpenFile {
 public:
  // A failed open is recorded without stopping the test, since ASSERT macros cannot return from a
  // constructor. file_ is then null, so callers do ASSERT_TRUE(file) before using * or ->, which
  // do not check. The file name matters only to a test that reads a name back from it, as the
  // older round trip does with "Invoices.dat".
  explicit OpenFile(const Bytes& bytes, const std::string& name = "built.fmp12") {
    ReaderError code = ReaderError::none;
    file_ = db_open(dir_.write(name, bytes).c_str(), &code);
    if (!file_) ADD_FAILURE() << "open failed: " << reader_error_message(code);
  }
  DbFile& operator*() const { return *file_; }
  DbFile* operator->() const { return file_.get(); }
  explicit operator bool() const { return file_ != nullptr; }

 private:
  // Declared before file_ because members are destroyed in reverse order: the open file is
  // released first and its directory goes after it.
  TempDir dir_;
  DbFilePtr file_;
};

// Copies the characters as they are, with no text encoding or mask, for places where a test
// supplies raw bytes.
Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Values wrap at 256: counting_bytes(300) runs 0 to 255 and then 0 to 43. Neighbouring bytes
// always differ, so a payload cut, shifted or joined in the wrong place compares unequal.
Bytes counting_bytes(std::size_t size, std::uint8_t start = 0) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
  return bytes;
}

// Copies what a chunk only points at, so the result can outlive the chunk and be compared by
// value. A zero length gives empty Bytes, which is how an unused ref, data or tail compares equal
// to {}.
Bytes view_bytes(const ChunkRef& ref) {
  return Bytes(ref.bytes, ref.bytes + ref.len);
}

std::string hex(const Bytes& bytes) {
  std::string out;
  // Two hex digits and the terminating null need three of the four characters.
  char digits[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

// ---- chunk encoders ----

struct Expected {
  // What a decoded chunk must hold. The members left at zero or empty are compared too, so a
  // decoder that leaves a stray reference or index in a pop or a push fails the case.
  ChunkKind kind;
  std::uint16_t ref_simple = 0;
  std::uint16_t segment_index = 0;
  Bytes ref;
  Bytes data;
  Bytes tail = {};  // the further bytes of a keyed data item
};

struct EncoderCase {
  std::string label;
  Bytes item;
  Expected expected;
};

// A wrong result is reported with the payload in hex but does not stop the caller, which still
// gets the chunks decoded so far. Chunks refer to bytes by pointer, so callers that read those
// bytes keep the payload in a variable; the ones that pass a temporary look only at the count.
std::vector<Chunk> decode(bool hbam7, const Bytes& payload,
                          ReaderError expected_result = ReaderError::none) {
  std::vector<Chunk> chunks;
  EXPECT_EQ(decode_payload(hbam7, payload, chunks), expected_result) << hex(payload);
  return chunks;
}

// The ASSERT leaves this helper, not the loop that calls it, so one bad case does not hide those
// after it. It must come before chunks[0], which does not exist when nothing was decoded. The
// trace names the case and its bytes in any failure below.
void expect_single_chunk(bool hbam7, const EncoderCase& test) {
  SCOPED_TRACE(test.label + ": " + hex(test.item));
  std::vector<Chunk> chunks = decode(hbam7, test.item);
  ASSERT_EQ(chunks.size(), 1u);
  const Chunk& chunk = chunks[0];
  EXPECT_EQ(chunk.kind, test.expected.kind);
  EXPECT_EQ(chunk.ref_simple, test.expected.ref_simple);
  EXPECT_EQ(chunk.segment_index, test.expected.segment_index);
  EXPECT_EQ(view_bytes(chunk.ref), test.expected.ref);
  EXPECT_EQ(view_bytes(chunk.data), test.expected.data);
  EXPECT_EQ(view_bytes(chunk.tail), test.expected.tail);
}

// A push carries its key in data, not in ref; ref is for the key of a long field reference, as
// long_of shows.
Expected push_of(Bytes key) {
  return {CHUNK_PUSH, 0, 0, {}, std::move(key)};
}
Expected field_of(std::uint16_t ref, Bytes data) {
  return {CHUNK_FIELD_REF_SIMPLE, ref, 0, {}, std::move(data)};
}
Expected long_of(Bytes key, Bytes data) {
  return {CHUNK_FIELD_REF_LONG, 0, 0, std::move(key), std::move(data)};
}
Expected segment_of(std::uint16_t index, Bytes data) {
  return {CHUNK_DATA_SEGMENT, 0, index, {}, std::move(data)};
}
Expected data_of(Bytes data) {
  return {CHUNK_DATA_SIMPLE, 0, 0, {}, std::move(data)};
}

// Pairs encoder calls with the chunk each must decode to. The plain encoders choose a form from
// the key, reference and length; the _as variants name the form by its code, so a form is covered
// even where the chooser would take another.
std::vector<EncoderCase> hbam7_cases() {
  using namespace hbam7;
  std::vector<EncoderCase> cases;
  auto add = [&](std::string label, Bytes item, Expected expected) {
    cases.push_back({std::move(label), std::move(item), std::move(expected)});
  };
  // Pushes by key length, the 0xFE one-byte key and the empty key included.
  for (Bytes key : {Bytes{0x05}, Bytes{0xFE}, Bytes{0x80, 0x01}, Bytes{0x00, 0x81, 0x05},
                    counting_bytes(8, 1), Bytes{}, counting_bytes(4), counting_bytes(200)}) {
    add("push " + hex(key), push(key), push_of(key));
  }
  add("push E0", push_as(0xE0, {0x07}), push_of({0x07}));
  add("push E0 8 bytes", push_as(0xE0, counting_bytes(8)), push_of(counting_bytes(8)));
  add("push E8", push_as(0xE8, {0x81, 0x02}), push_of({0x81, 0x02}));
  add("push F0", push_as(0xF0, {1, 2, 3}), push_of({1, 2, 3}));
  add("push F8", push_as(0xF8, {0xFE}), push_of({0xFE}));
  add("pop", pop(), {CHUNK_POP, 0, 0, {}, {}});
  add("pop 3D", pop_as(0x3D), {CHUNK_POP, 0, 0, {}, {}});

  // Simple field references: every size of both runs, the length forms, and every alias.
  for (std::uint32_t ref : {0u, 7u, 200u, 300u, 32895u}) {
    // 32895 and 255 are the largest reference and data length that field_simple takes: 32896 and
    // 256 are refused in RefusesArgumentsNoFormCarries. The sizes mix those in run_sizes with
    // others, such as 3 and 9, that need an explicit length.
    for (std::size_t size : {0, 1, 2, 3, 4, 6, 8, 9, 255}) {
      Bytes data = counting_bytes(size, 0x41);
      add("field " + std::to_string(ref) + " x" + std::to_string(size), field_simple(ref, data),
          field_of(static_cast<std::uint16_t>(ref), data));
    }
  }
  // Data lengths carried by the consecutive codes of a run, by position: in the run from 0xC1,
  // code 0xC3 is i = 2 and carries 4 bytes. The same table gives the trailing lengths for
  // data_skip at the end.
  const std::size_t run_sizes[] = {1, 2, 4, 6, 8};
  for (int first : {0xC1, 0x01}) {
    for (int i = 0; i < 5; ++i) {
      Bytes data = counting_bytes(run_sizes[i]);
      // The label prints the code in decimal, unlike the hex labels around it: 0xC1 shows as
      // "field as 193".
      add("field as " + std::to_string(first + i),
          field_simple_as(std::uint8_t(first + i), 9, data), field_of(9, data));
    }
  }
  for (int first : {0x09, 0x39, 0x99, 0xC9, 0xD9}) {
    // The run from 0x39 has four codes, 0x39 to 0x3C. A fifth would be 0x3D, which is a pop, as
    // the "pop 3D" case above shows, so the 8-byte size is left out for this run.
    int run = first == 0x39 ? 4 : 5;
    for (int i = 0; i < run; ++i) {
      Bytes data = counting_bytes(run_sizes[i]);
      // Reference 386 does not fit in one byte, so these runs are tested with a wide reference,
      // while the two runs above use 9.
      add("field as " + std::to_string(first + i),
          field_simple_as(std::uint8_t(first + i), 386, data), field_of(386, data));
    }
  }
  // Three bytes is a length missing from run_sizes, so these three forms have to state their
  // length. Their references step up from 9 through 130 to 32895.
  add("field D6", field_simple_as(0xD6, 9, {1, 2, 3}), field_of(9, {1, 2, 3}));
  add("field EE", field_simple_as(0xEE, 130, {1, 2, 3}), field_of(130, {1, 2, 3}));
  add("field 0E", field_simple_as(0x0E, 32895, {1, 2, 3}), field_of(32895, {1, 2, 3}));

  // Long field references, segments, plain data and the data-then-skip run.
  add("long 3-byte key", field_long({0, 0, 5}, {1, 2}), long_of({0, 0, 5}, {1, 2}));
  // 300 bytes, like the 256 below, is more than a one-byte length can express, so the encoder must
  // move to a wider length.
  add("long 3-byte key, long data", field_long({0, 0, 5}, counting_bytes(300)),
      long_of({0, 0, 5}, counting_bytes(300)));
  add("long 1-byte key", field_long({5}, {1}), long_of({5}, {1}));
  add("long 4-byte key, long data", field_long({1, 2, 3, 4}, counting_bytes(256)),
      long_of({1, 2, 3, 4}, counting_bytes(256)));
  add("long 66", field_long_as(0x66, {1, 2, 3}, {9}), long_of({1, 2, 3}, {9}));
  add("long 67", field_long_as(0x67, {1, 2, 3}, {9}), long_of({1, 2, 3}, {9}));
  // 255 and 300 lie on either side of what one byte can hold, so both widths of the index are read
  // back.
  for (std::uint32_t index : {0u, 3u, 255u, 300u}) {
    add("segment " + std::to_string(index), segment(index, counting_bytes(5)),
        segment_of(static_cast<std::uint16_t>(index), counting_bytes(5)));
  }
  add("segment, long data", segment(1, counting_bytes(4000)), segment_of(1, counting_bytes(4000)));
  add("segment 77", segment_as(0x77, 2, {7}), segment_of(2, {7}));
  add("segment D7", segment_as(0xD7, 2, {7}), segment_of(2, {7}));
  // Covers the lengths in data_sizes below as well as those between them, such as 6 and 8, and the
  // empty item.
  for (std::size_t size = 0; size <= 12; ++size) {
    Bytes data = counting_bytes(size, 0x30);
    add("data x" + std::to_string(size), data_simple(data), data_of(data));
  }
  // A lone zero byte is a case of its own: data_simple_as refuses to put it in form 0x00, as
  // RefusesArgumentsNoFormCarries checks, so data_simple has to pick another form for it.
  add("data 00 as 0x23", data_simple({0x00}), data_of({0x00}));
  add("data FF x6", data_simple({0xFF, 1, 2, 3, 4, 5}), data_of({0xFF, 1, 2, 3, 4, 5}));
  add("data D0", data_simple_as(0xD0, {1, 2, 3}), data_of({1, 2, 3}));
  add("data D8", data_simple_as(0xD8, {1, 2}), data_of({1, 2}));
  // These runs have their own lengths, not those of run_sizes: 0xD1 carries 4 bytes and 0xD5
  // carries 11. The run ends there, since 0xD6 is a field reference, tested above.
  const std::size_t data_sizes[] = {4, 5, 7, 9, 11};
  for (int first : {0xD1, 0xF1}) {
    for (int i = 0; i < 5; ++i) {
      Bytes data = counting_bytes(data_sizes[i]);
      add("data as " + std::to_string(first + i), data_simple_as(std::uint8_t(first + i), data),
          data_of(data));
    }
  }
  // The item must still give a single chunk: the first two bytes arrive as data and the rest as
  // tail, not as a second chunk.
  for (int i = 0; i < 5; ++i) {
    add("data and trailing bytes " + std::to_string(i),
        data_skip({0x41, 0x42}, counting_bytes(run_sizes[i])),
        {CHUNK_DATA_SIMPLE, 0, 0, {}, {0x41, 0x42}, counting_bytes(run_sizes[i])});
  }
  return cases;
}

TEST(ChunkEncoder, EveryHbam7FormDecodesToTheChunkItNames) {
  for (const EncoderCase& test : hbam7_cases()) expect_single_chunk(true, test);
}

TEST(ChunkEncoder, EveryOlderFormDecodesToTheChunkItNames) {
  using namespace older;
  // Many of these sit on the edge between forms: a push key of 62 bytes, where 63 is refused, and
  // references 63 and 64 for the short and wide fields. The two keyed field forms also hand over
  // the reference byte in ref, so they spell out their expectation where field_of would leave ref
  // empty.
  std::vector<EncoderCase> cases = {
      {"push 1", push({3}), push_of({3})},
      {"push 62", push(counting_bytes(62)), push_of(counting_bytes(62))},
      {"pop", pop(), {CHUNK_POP, 0, 0, {}, {}}},
      {"data 0", data_simple({}), data_of({})},
      {"data 63", data_simple(counting_bytes(63)), data_of(counting_bytes(63))},
      {"long short", field_long({0x61, 0x62, 0x63}, {0x78, 0x79}),
       long_of({0x61, 0x62, 0x63}, {0x78, 0x79})},
      {"long 63-byte key", field_long(counting_bytes(63), {1}), long_of(counting_bytes(63), {1})},
      {"long wide", field_long({0x61, 0x62}, counting_bytes(300)),
       long_of({0x61, 0x62}, counting_bytes(300))},
      {"long wide 4-byte key", field_long_wide({1, 2, 3, 4}, {7}), long_of({1, 2, 3, 4}, {7})},
      {"long short form", field_long_short({1, 2}, {7}), long_of({1, 2}, {7})},
      {"field zero", field_simple_zero({0x7A}), field_of(0, {0x7A})},
      {"field keyed", field_simple_keyed(7, {0x7A}), {CHUNK_FIELD_REF_SIMPLE, 7, 0, {7}, {0x7A}}},
      {"field short", field_simple_short(63, {0x7A}), field_of(63, {0x7A})},
      {"field wide", field_simple_wide(64, {0x7A}), field_of(64, {0x7A})},
      {"field wide keyed",
       field_simple_wide_keyed(200, {0x7A}),
       {CHUNK_FIELD_REF_SIMPLE, 200, 0, {200}, {0x7A}}},
  };
  // The chosen forms for every kind of reference and length, 0xFF with five bytes included.
  for (std::uint32_t ref : {0u, 1u, 63u, 64u, 200u, 255u}) {
    // Reference 255 with 5 bytes is the pair field_simple_keyed refuses, so field_simple must find
    // another form for it. Sizes 255 and 256 straddle the one-byte length.
    for (std::size_t size : {0, 5, 255, 256, 3000}) {
      Bytes data = counting_bytes(size);
      EncoderCase test{"field " + std::to_string(ref) + " x" + std::to_string(size),
                       field_simple(ref, data), field_of(static_cast<std::uint16_t>(ref), data)};
      std::vector<Chunk> chunks = decode(false, test.item);
      // Stops the whole test, not just this case, because chunks[0] is read next; none of the
      // collected cases has been compared at this point.
      ASSERT_EQ(chunks.size(), 1u) << test.label;
      // Which form field_simple chose is not known here, so the decoded ref becomes its own
      // expectation. For these cases the comparison below therefore tests kind, reference number
      // and data.
      test.expected.ref = view_bytes(chunks[0].ref);  // set only by the keyed forms
      cases.push_back(test);
    }
  }
  for (const EncoderCase& test : cases) expect_single_chunk(false, test);
}

TEST(ChunkEncoder, SkipAndEndFormsYieldNoChunk) {
  Bytes field = hbam7::field_simple(1, {0x41});
  EXPECT_EQ(decode(true, concat({hbam7::skip(), field})).size(), 1u);
  // Decoding stops at the end marker: the second field is well formed but must not appear, so the
  // count stays at one.
  EXPECT_EQ(decode(true, concat({field, hbam7::end_of_list(), field})).size(), 1u);
  Bytes older_field = older::field_simple(1, {0x41});
  EXPECT_EQ(decode(false, concat({older::skip(counting_bytes(5)), older_field})).size(), 1u);

  std::vector<Chunk> chunks;
  DecodeDiagnostic diagnostic;
  // A valid field comes first, so the error has to be raised in the middle of a payload. The
  // diagnostic prints the offending byte as two hex digits, 05.
  const Bytes bad = concat({older_field, older::bad_ff(0x05)});
  EXPECT_EQ(decode_payload(false, bad, chunks, &diagnostic), ReaderError::bad_sector);
  EXPECT_EQ(diagnostic.text, "Bad 0xFF chunk: 05!\n");
}

TEST(ChunkEncoder, RefusesArgumentsNoFormCarries) {
  // Several of these are one step past a value accepted elsewhere in this file: 32896 after 32895,
  // 256 data bytes after 255, key 65664 after 65663, and a 63-byte older push after 62.
  EXPECT_THROW(hbam7::field_simple(32896, {1}), std::invalid_argument);
  EXPECT_THROW(hbam7::field_simple(1, counting_bytes(256)), std::invalid_argument);
  EXPECT_THROW(hbam7::field_simple_as(0x02, 1, {1}), std::invalid_argument);  // needs 2 bytes
  EXPECT_THROW(hbam7::push_as(0x20, {0xFE}), std::invalid_argument);
  EXPECT_THROW(hbam7::data_simple_as(0x00, {0x00}), std::invalid_argument);
  EXPECT_THROW(hbam7::segment(1, counting_bytes(65536)), std::invalid_argument);
  EXPECT_THROW(hbam7::key_bytes(65664), std::invalid_argument);
  // Older keys have a gap: 32895 and 49152 are both encoded in the next test, while 40000 between
  // them has no encoding.
  EXPECT_THROW(older::key_bytes(40000), std::invalid_argument);
  EXPECT_THROW(older::push(counting_bytes(63)), std::invalid_argument);
  EXPECT_THROW(older::field_long({1}, {2}), std::invalid_argument);
  EXPECT_THROW(older::field_simple_keyed(0xFF, counting_bytes(5)), std::invalid_argument);
  EXPECT_THROW(older::bad_ff(0x41), std::invalid_argument);
}

TEST(ChunkEncoder, KeyBytesGiveTheirValuesToThePathReader) {
  struct Case {
    Layout layout;
    std::vector<std::uint64_t> values;
  };
  const Case cases[] = {
      {Layout::hbam7, {0, 5, 127, 128, 129, 255, 256, 386, 32895, 32896, 65663}},
      {Layout::older, {0, 5, 127, 128, 32895, 49152, 82181, 4243455}},
  };
  for (const Case& test : cases) {
    std::vector<Bytes> payloads;
    for (std::uint64_t value : test.values) {
      // The payload pushes one key and never pops it. The value is read from path[0], so it comes
      // out right only if the next payload, in its own sector, starts again with an empty path.
      payloads.push_back(concat({push(test.layout, key_bytes(test.layout, value)),
                                 field_simple(test.layout, 1, {0x41})}));
    }
    OpenFile file(build_raw_file(raw_file(test.layout, payloads)));
    ASSERT_TRUE(file);
    std::vector<std::uint64_t> seen;
    walk_sectors(*file, [&](const Chunk& chunk) {
      if (chunk.kind == CHUNK_FIELD_REF_SIMPLE)
        seen.push_back(path_key_value(chunk, chunk.path[0]));
      return Flow::go_on;
    });
    // Comparing the whole list checks order and count along with the values, so a skipped or
    // repeated sector fails too.
    EXPECT_EQ(seen, test.values);
  }
}

// ---- whole databases ----

std::string path_text(const Chunk& chunk) {
  // Joins the key values with dots from the outermost inwards, as in "129.5.1". At depth zero the
  // result is empty.
  std::string out;
  for (unsigned i = 0; i < chunk.path_depth; ++i) {
    out += (i ? "." : "") + std::to_string(path_key_value(chunk, chunk.path[i]));
  }
  return out;
}

// The buffer allows four output bytes for each stored byte, plus the terminator, and is then cut
// at the first null. Lowering that factor could truncate text whose characters grow when
// converted.
std::string stored_text(const DbFile& file, const ChunkRef& data) {
  std::string out(4 * data.len + 1, '\0');
  decode_text(file.text_converter, file.text_mask, out.data(), out.size(), data.bytes, data.len);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Undoes the XOR mask on a copy, leaving the file's bytes alone. In the hand-made chunk test a
// stored 0x5B shows as 01, which is 0x5B ^ 0x5A.
Bytes unmasked(const DbFile& file, const ChunkRef& data) {
  Bytes bytes = view_bytes(data);
  for (std::uint8_t& byte : bytes) byte ^= file.text_mask;
  return bytes;
}

// One line per delivered chunk other than pushes and pops: its path, its kind and reference,
// and its value (text for field references, unmasked hexadecimal for the rest).
std::vector<std::string> delivered_values(DbFile& file) {
  // Lines follow walk order, so comparing the list also checks that order. Pushes and pops leave
  // no line but show in the paths, and a chunk's tail is not printed. A failed walk is reported
  // here and the lines gathered so far are still returned.
  std::vector<std::string> lines;
  ReaderError result = walk_sectors(file, [&](const Chunk& chunk) {
    // The space is added even to an empty path, so a chunk at depth zero gives a line that begins
    // with a space.
    std::string where = path_text(chunk) + " ";
    switch (chunk.kind) {
      case CHUNK_FIELD_REF_SIMPLE:
        lines.push_back(where + "field " + std::to_string(chunk.ref_simple) + " = " +
                        stored_text(file, chunk.data));
        break;
      case CHUNK_FIELD_REF_LONG:
        lines.push_back(where + "long " + hex(view_bytes(chunk.ref)) + " = " +
                        stored_text(file, chunk.data));
        break;
      case CHUNK_DATA_SEGMENT:
        lines.push_back(where + "segment " + std::to_string(chunk.segment_index) + " = " +
                        hex(unmasked(file, chunk.data)));
        break;
      case CHUNK_DATA_SIMPLE:
        lines.push_back(where + "data = " + hex(unmasked(file, chunk.data)));
        break;
      default:
        break;
    }
    return Flow::go_on;
  });
  EXPECT_EQ(result, ReaderError::none);
  return lines;
}

// Table keys are the table id plus 128: People is 1 and appears as 129, Orders is 2 and appears as
// 130. Table names sit under 3.16.5, column names under <table>.3.5.<column> as field 16, and
// values under <table>.5.<record> with the column as the field number. So "130.5.7 field 1" is
// column 1 of record 7 in Orders.
const std::vector<std::string> kPeopleAndOrders = {
    "3.16.5.129 field 16 = People", "3.16.5.130 field 16 = Orders", "129.3.5.1 field 16 = name",
    "129.3.5.2 field 16 = age",     "129.5.1 field 1 = Ann",        "129.5.1 field 2 = 31",
    "129.5.2 field 1 = Bob",        "130.3.5.1 field 16 = item",    "130.5.7 field 1 = Käse",
};

TEST(Hbam7Database, DescribedTablesColumnsAndRecordsWalkBackUnderTheirPaths) {
  Hbam7Database db = people_and_orders("Käse");
  Bytes bytes = db.build();
  OpenFile file(bytes);
  ASSERT_TRUE(file);
  // One sector more than the payloads: the small database fits in a single payload, and the file
  // has one further sector in front.
  EXPECT_EQ(file->sector_count, 2u) << hex_dump(bytes, Layout::hbam7);
  EXPECT_EQ(delivered_values(*file), kPeopleAndOrders) << hex_dump(bytes, Layout::hbam7);
}

TEST(Hbam7Database, EverySectorOpensAtDepthZeroWithThePushesOfItsPath) {
  Hbam7Database db = people_and_orders("Käse");
  // The small capacity forces cuts in the middle of paths, so the builder has to repeat the open
  // pushes at the start of the next sector.
  db.sectors.capacity = 24;  // room for a few chunks only
  Bytes bytes = db.build();
  OpenFile file(bytes);
  ASSERT_TRUE(file);
  ASSERT_GT(db.payloads().size(), 4u);
  EXPECT_EQ(file->sector_count, db.payloads().size() + 1);

  // A callback that leaves every sector after its first chunk sees each sector open.
  std::size_t openings = 0;
  // Returning next_sector after the first chunk makes the callback run once per sector, so
  // openings counts sectors.
  walk_sectors(*file, [&](const Chunk& chunk) {
    ++openings;
    EXPECT_EQ(chunk.kind, CHUNK_PUSH);
    // A push is delivered before its key joins the path, so the depth is zero only if nothing was
    // carried over from the sector before.
    EXPECT_EQ(chunk.path_depth, 0);
    return Flow::next_sector;
  });
  EXPECT_EQ(openings, db.payloads().size());
  // And the chunks keep their full paths wherever the cuts fall.
  EXPECT_EQ(delivered_values(*file), kPeopleAndOrders) << hex_dump(bytes, Layout::hbam7);
}

TEST(Hbam7Database, NumberingGapsBreaksAndInteriorSectorsKeepTheStreamOrder) {
  Hbam7Database plain = people_and_orders("Käse");
  plain.sectors.capacity = 24;
  const std::size_t count = plain.payloads().size();
  // Four payloads are the least that the layouts below need: a chain break after index 2 must
  // still have a sector following it.
  ASSERT_GE(count, 4u);

  // Sector numbers listed in payload order. Payload sectors normally take 2 to count + 1; here the
  // second one moves to count + 2 and the others close up. With count = 4 the list is 2, 6, 3, 4
  // and number 5 stays empty. The list must have exactly count entries, which 2 + (count - 2)
  // gives.
  std::vector<std::uint32_t> shuffled{2, static_cast<std::uint32_t>(count + 2)};
  for (std::uint32_t number = 3; number <= count; ++number) shuffled.push_back(number);
  struct Case {
    std::string label;
    SectorLayout layout;
  };
  // The capacity stays at 24 in all three cases so that count, measured on the plain database,
  // also holds for them. Chain breaks are zero-based payload positions: 0 and 2 mean the first and
  // third sectors.
  const Case cases[] = {
      {"second sector placed last, sector count + 1 left empty", {24, shuffled, {}, false}},
      {"chain broken after the first and third sectors", {24, {}, {0, 2}, false}},
      {"interior sectors after the data", {24, {}, {}, true}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    Hbam7Database db = people_and_orders("Käse");
    db.sectors = test.layout;
    RawFile raw = db.build_raw();
    Bytes bytes = build_raw_file(raw);
    OpenFile file(bytes);
    ASSERT_TRUE(file);
    // The same lines are expected for all three layouts: a reader that followed sector numbers
    // instead of the chain, stopped at a break or took interior sectors for data would differ
    // here.
    EXPECT_EQ(delivered_values(*file), kPeopleAndOrders) << hex_dump(bytes, Layout::hbam7);
    if (test.layout.interior_sectors) {
      ASSERT_GT(raw.sectors.size(), count);
      EXPECT_EQ(raw.index_level, 2);
      // Data sectors come first in raw.sectors, so the interior ones start at index count.
      for (std::size_t i = count; i < raw.sectors.size(); ++i) EXPECT_EQ(raw.sectors[i].level, 1);
    }
  }
}

TEST(Hbam7Database, InteriorEntriesWouldReadAsRecordValues) {
  Hbam7Database db;
  db.table(1, "T").column(1, "c");
  db.table(1).records(40, [](std::uint64_t i) { return Record{i + 1, {{1, "value"}}}; });
  // Small enough to spread the 40 records over many sectors, which gives the interior sectors
  // children to list.
  db.sectors.capacity = 60;
  db.sectors.interior_sectors = true;
  RawFile raw = db.build_raw();
  // Without their level the interior sectors would push record paths and hand over the 4-byte
  // child numbers as values.
  bool record_path_seen = false;
  for (const RawSector& sector : raw.sectors) {
    if (sector.level == 0) continue;
    // Decodes the interior payload as if it were data, ignoring its level, to show that it
    // consists of valid chunks. Only the level keeps the walker from delivering them.
    std::vector<Chunk> chunks = decode(true, sector.payload);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().kind, CHUNK_PUSH);
    auto field = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& chunk) {
      return chunk.kind == CHUNK_FIELD_REF_SIMPLE;
    });
    // Must stop the test when no field was found, since the next line dereferences the iterator.
    ASSERT_NE(field, chunks.end());
    EXPECT_EQ(field->data.len, 4u);
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(),
                            [](const Chunk& chunk) { return chunk.kind == CHUNK_POP; }),
              0);
    // 129 is the key of table 1, so at least one interior entry has to open on a path inside the
    // table. Otherwise the sectors would not be mistakable for records and the test would prove
    // nothing.
    if (view_bytes(chunks.front().data) == hbam7::key_bytes(129)) record_path_seen = true;
  }
  EXPECT_TRUE(record_path_seen);
}

// The chunks under one path, in walk order.
std::vector<std::pair<std::uint16_t, Bytes>> chunks_under(DbFile& file, const std::string& path,
                                                          ChunkKind kind) {
  std::vector<std::pair<std::uint16_t, Bytes>> found;
  walk_sectors(file, [&](const Chunk& chunk) {
    if (chunk.kind != kind || path_text(chunk) != path) return Flow::go_on;
    std::uint16_t number = kind == CHUNK_DATA_SEGMENT ? chunk.segment_index : chunk.ref_simple;
    // The bytes are returned as stored, mask included, so callers compare them with masked data.
    found.emplace_back(number, view_bytes(chunk.data));
    return Flow::go_on;
  });
  return found;
}

TEST(Hbam7Database, LongValuesSegmentsAndPoolObjectsSpreadOverSectorsComeBackWhole) {
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "line " + std::to_string(i) + "; ";
  const Bytes picture = concat({{0x89, 0x50, 0x4E, 0x47}, counting_bytes(5000)});
  const Bytes object = counting_bytes(2500, 7);

  Hbam7Database db;
  db.table(1, "Files")
      .column(1, "note")
      .column(3, "photo")
      .record(4, {{1, long_text}, container_value(3, picture, 700)})
      .pool_object(42, object, 1000, {2, 1, 3});
  // Smaller than the text (2890 characters), the picture (5004 bytes) and the pool object (2500
  // bytes), so all three have to continue across sectors.
  db.sectors.capacity = 1500;
  OpenFile file(db.build());
  ASSERT_TRUE(file);

  Bytes joined;
  std::uint16_t expected_ref = 1;
  // A long text is not stored as field 1 of the record. It gets a path level of its own,
  // <record>.<column>, with its pieces as fields numbered 1, 2, 3 and so on without gaps.
  for (const auto& [ref, data] : chunks_under(*file, "129.5.4.1", CHUNK_FIELD_REF_SIMPLE)) {
    EXPECT_EQ(ref, expected_ref++);
    joined.insert(joined.end(), data.begin(), data.end());
  }
  EXPECT_EQ(joined, hbam7_text(long_text));

  joined.clear();
  for (const auto& [index, data] : chunks_under(*file, "129.5.4", CHUNK_DATA_SEGMENT)) {
    // For a container value the segment index is the column number, the same for all its pieces,
    // so only walk order puts them back together.
    EXPECT_EQ(index, 3);
    joined.insert(joined.end(), data.begin(), data.end());
  }
  EXPECT_EQ(joined, mask_bytes(picture, kHbam7Mask));

  // The 2500-byte object cut at 1000 gives three segments, written in the order 2, 1, 3. Here the
  // index is the position in the object, so the pieces are joined by index rather than by walk
  // order.
  auto segments = chunks_under(*file, "129.31.5.42", CHUNK_DATA_SEGMENT);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].first, 2);
  EXPECT_EQ(segments[1].first, 1);
  EXPECT_EQ(segments[2].first, 3);
  // Compared without mask_bytes, unlike the picture above: pool object bytes are stored unmasked.
  EXPECT_EQ(concat({segments[1].second, segments[0].second, segments[2].second}), object);
}

TEST(Hbam7Database, HandMadeChunksLandInTheSectionOfTheirFirstKey) {
  Hbam7Database db;
  db.table(1, "A").column(1, "c").record(1, {raw_chunk(hbam7::field_simple(252, {0x1B}))});
  db.table(1).raw({5, 2, 9}, hbam7::field_simple(1, hbam7_text("deep")));
  db.raw({200, 1}, hbam7::field_simple(1, hbam7_text("late")));
  db.raw({2}, hbam7::field_simple(16, hbam7_text("early")));
  db.raw_at({}, hbam7::data_simple({0x5B}));
  OpenFile file(db.build());
  ASSERT_TRUE(file);
  // The calls above are deliberately out of order. The result is sorted by first key: the chunk
  // with no path comes first, then 2, 3, 129 and 200, with the hand-made ones placed among those
  // the builder generates.
  EXPECT_EQ(delivered_values(*file), (std::vector<std::string>{
                                         " data = 01",
                                         "2 field 16 = early",
                                         "3.16.5.129 field 16 = A",
                                         "129.3.5.1 field 16 = c",
                                         "129.5.1 field 252 = A",
                                         "129.5.2.9 field 1 = deep",
                                         "200.1 field 1 = late",
                                     }));
}

TEST(OlderDatabase, ColumnsAndRecordsWalkBackUnderTheirPaths) {
  OlderDatabase db;
  db.column(1, "Name").column(3, "Amount", text_bytes("TYPE"));
  db.record(1, {{1, "Café"}, {3, "12"}}).record(2, {{3, std::string(400, 'x')}});
  Bytes bytes = db.build();
  OpenFile file(bytes);
  ASSERT_TRUE(file);
  // The older layout has no table level: columns lie under 3.5.<column>, with the name in field 1
  // and the extra bytes in field 2, and records under 5.<record>. The 400-character value comes
  // back as one chunk, not split into pieces.
  EXPECT_EQ(delivered_values(*file), (std::vector<std::string>{
                                         "3.5.1 field 1 = Name",
                                         "3.5.3 field 1 = Amount",
                                         "3.5.3 field 2 = TYPE",
                                         "5.1 field 1 = Café",
                                         "5.1 field 3 = 12",
                                         "5.2 field 3 = " + std::string(400, 'x'),
                                     }))
      << hex_dump(bytes, Layout::older);
}

TEST(Database, WriteStreamsTheBytesBuildMakes) {
  Hbam7Database db;
  db.table(1, "Big").column(1, "n").column(2, "text");
  db.table(1).records(3000, [](std::uint64_t i) {
    return Record{i + 1, {{1, std::to_string(i)}, {2, "row " + std::to_string(i * 7)}}};
  });
  db.sectors.capacity = 200;  // enough sectors for several write batches
  // Breaks and interior sectors are switched on so that the streamed file has to reproduce those
  // layouts too, not just a plain chain.
  db.sectors.chain_breaks = {1, 5};
  db.sectors.interior_sectors = true;
  TempDir dir;
  db.write(dir / "big.fmp12");
  Bytes written = read_bytes(dir / "big.fmp12");
  Bytes built = db.build();
  // Guards the test itself: below about 1.2 million bytes the database would no longer exercise
  // repeated batches.
  EXPECT_GT(built.size(), 300u * 4096);
  // Compared with == inside EXPECT_TRUE so that a mismatch prints the two sizes instead of more
  // than a megabyte of bytes.
  EXPECT_TRUE(written == built) << written.size() << " bytes written, " << built.size() << " built";

  OlderDatabase older_db;
  older_db.column(1, "n").records(500, [](std::uint64_t i) {
    return Record{i + 1, {{1, std::to_string(i)}}};
  });
  older_db.write(dir / "older.fmp12");
  EXPECT_TRUE(read_bytes(dir / "older.fmp12") == older_db.build());
}

// ---- through the readers ----

struct Delivered {
  std::int32_t row;
  std::string column;
  std::string value;
  bool operator==(const Delivered&) const = default;
};

// Lets the test framework print readable rows when two lists of Delivered differ.
std::ostream& operator<<(std::ostream& out, const Delivered& value) {
  return out << value.row << " " << value.column << " = " << value.value;
}

// A payload as all_records shows it.
std::string payload_text(const Bytes& bytes) {
  // The prefix keeps kinds apart: a payload handed over as text with the same bytes would not
  // compare equal.
  return "payload:" + std::string(bytes.begin(), bytes.end());
}

// Every value of the table; payloads as payload_text shows them.
std::vector<Delivered> all_records(DbFile& file, std::int32_t table_id) {
  std::vector<Delivered> seen;
  TableInfo table;
  // Only the id is set, so these tests also rely on read_records finding the table by its id
  // alone.
  table.id = table_id;
  const auto handler = [&seen](std::int32_t row, const ColumnInfo& column,
                               const kelpsift::FieldValue& value) {
    // Both branches make owned strings, so the collected rows do not depend on the views passed to
    // the handler. The column name is copied into Delivered as well.
    const std::string text = value.kind == kelpsift::FieldValue::Kind::payload
                                 ? payload_text(Bytes(value.bytes.begin(), value.bytes.end()))
                                 : std::string(value.text);
    seen.push_back({row, column.name, text});
    return Flow::go_on;
  };
  EXPECT_EQ(read_records(file, table, handler), ReaderError::none);
  return seen;
}

TEST(BuilderRoundTrip, ReadersSeeTheDescribedHbam7Database) {
  std::string long_text(1000, 'L');
  const Bytes picture =
      concat({{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, counting_bytes(600)});
  Hbam7Database db = people_and_orders("Käse");
  db.table(1)
      .column(3, "photo")
      .column(4, "notes")
      .record(3, {{1, "Cy"}, container_value(3, picture, 250), {4, long_text}})
      .record(4, {{1, "Di"}, pool_ref(3, 0x2a)});
  // Smaller than the 608-byte picture and the 1000-character note, so both have to be reassembled
  // by the readers from several sectors.
  db.sectors.capacity = 300;
  OpenFile file(db.build());
  ASSERT_TRUE(file);

  ReaderError code = ReaderError::none;
  TableListPtr tables = read_tables(*file, &code);
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->count(), 2u);
  EXPECT_EQ(tables->items[0].id, 1);
  EXPECT_STREQ(tables->items[0].name, "People");
  EXPECT_EQ(tables->items[1].id, 2);
  EXPECT_STREQ(tables->items[1].name, "Orders");

  ColumnListPtr columns = read_columns(*file, tables->items[0], &code);
  ASSERT_TRUE(columns);
  std::vector<std::string> names;
  for (const ColumnInfo& column : columns->items) names.push_back(column.name);
  EXPECT_EQ(names, (std::vector<std::string>{"name", "age", "photo", "notes"}));

  // Split values arrive once and whole: the picture, stored in pieces of 250, 250 and 108 bytes,
  // is one payload. The pool reference 0x2a comes as text, its hex digits followed by the bytes EE
  // 80 80, which are U+E000 in UTF-8. Row 2 has no age and gives no entry.
  EXPECT_EQ(all_records(*file, 1), (std::vector<Delivered>{
                                       {1, "name", "Ann"},
                                       {1, "age", "31"},
                                       {2, "name", "Bob"},
                                       {3, "name", "Cy"},
                                       {3, "photo", payload_text(picture)},
                                       {3, "notes", long_text},
                                       {4, "name", "Di"},
                                       {4, "photo", "2a\xEE\x80\x80"},
                                   }));
  EXPECT_EQ(all_records(*file, 2), (std::vector<Delivered>{{1, "item", "Käse"}}));
}

TEST(BuilderRoundTrip, SamplePayloadsComeBackAsContainerValues) {
  const Bytes prefix = {0x01, 0x02, 0x03};
  for (bool behind_prefix : {false, true}) {
    Hbam7Database db;
    Hbam7Table& table = db.table(1, "Files").column(1, "file");
    std::vector<Delivered> expected;
    std::int32_t row = 0;
    for (PayloadKind kind : kAllPayloadKinds) {
      Bytes payload = sample_payload(kind, 100);
      ++row;
      // Segments of 40 bytes split the payload, so the reader has to join them before handing over
      // the value.
      table.record(static_cast<std::uint64_t>(row),
                   {container_value(1, behind_prefix ? concat({prefix, payload}) : payload, 40)});
      // The expectation is the bare payload in both passes: when three bytes are put in front of
      // it, the reader must find where the payload begins and drop them.
      expected.push_back({row, "file", payload_text(payload)});
    }
    OpenFile file(db.build());
    ASSERT_TRUE(file);
    EXPECT_EQ(all_records(*file, 1), expected) << (behind_prefix ? "behind a prefix" : "alone");
  }
}

TEST(BuilderRoundTrip, ReadersSeeTheDescribedOlderDatabase) {
  OlderDatabase db;
  // The four extra bytes describe the column's type: 00 05 00 02 reads back below as type 5 with
  // type_detail 2.
  db.column(1, "Name").column(2, "Amount", {0x00, 0x05, 0x00, 0x02});
  db.record(1, {{1, "Café"}, {2, "12"}})
      .record(2, {{1, "Über"}, text_value(2, std::string(300, '9'), Storage::fragments, 100)});
  OpenFile file(db.build(), "Invoices.dat");
  ASSERT_TRUE(file);

  TableListPtr tables = read_tables(*file, nullptr);
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->count(), 1u);
  // The description gives the table no name: it is the file name without its extension, which is
  // why this test opens the file as "Invoices.dat".
  EXPECT_STREQ(tables->items[0].name, "Invoices");

  ColumnListPtr columns = read_columns(*file, tables->items[0], nullptr);
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->count(), 2u);
  EXPECT_STREQ(columns->items[1].name, "Amount");
  EXPECT_EQ(columns->items[1].type, 5);
  EXPECT_EQ(columns->items[1].type_detail, 2);

  EXPECT_EQ(all_records(*file, 1), (std::vector<Delivered>{
                                       {1, "Name", "Café"},
                                       {1, "Amount", "12"},
                                       {2, "Name", "Über"},
                                       {2, "Amount", std::string(300, '9')},
                                   }));
}

}  // namespace
}  // namespace kelpsift::test
