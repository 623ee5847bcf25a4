// The record reader: values handed over one at a time with the running row number and the
// column, fragments and segments gathered into one value, container values, the handler's stop,
// and hostile record chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "reader/records.h"
#include "support/built_file.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

using Kind = kelpsift::FieldValue::Kind;

// One handler call: the value's text, or for a payload its bytes.
struct Call {
  std::int32_t row = 0;
  std::int32_t index = 0;
  std::string name;
  std::string value;
  Kind kind = Kind::text;

  bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* out) {
  const char* kinds[] = {"text", "payload", "pool reference"};
  *out << "{row " << call.row << ", column " << call.index << " \"" << call.name << "\", "
       << kinds[static_cast<int>(call.kind)] << " " << testing::PrintToString(call.value) << "}";
}

std::string text_of(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

using Calls = std::vector<Call>;

struct Collector {
  Calls calls;
  std::size_t stop_at = 0;  // the handler says stop at this call (1-based); 0: never
};

Flow collect(std::int32_t row, const ColumnInfo& column, const kelpsift::FieldValue& value,
             void* user) {
  auto& collector = *static_cast<Collector*>(user);
  const std::string content =
      value.kind == Kind::payload
          ? std::string(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size())
          : std::string(value.text);
  collector.calls.push_back({row, column.index, column.name, content, value.kind});
  return collector.calls.size() == collector.stop_at ? Flow::stop : Flow::go_on;
}

struct ReadResult {
  ReaderError code = ReaderError::none;
  Calls calls;
};

ReadResult read_table(DbFile& file, std::int32_t table_id = 1, std::size_t stop_at = 0) {
  TableInfo table;
  table.id = table_id;
  Collector collector;
  collector.stop_at = stop_at;
  ReadResult result;
  result.code = read_records(file, table, collect, &collector);
  result.calls = std::move(collector.calls);
  return result;
}

ReadResult read_table(const Database& database, std::int32_t table_id = 1,
                      std::size_t stop_at = 0) {
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  return read_table(*file, table_id, stop_at);
}

Calls values_of(const Database& database, std::int32_t table_id = 1) {
  ReadResult result = read_table(database, table_id);
  EXPECT_EQ(result.code, ReaderError::none);
  return result.calls;
}

TEST(ReadRecords, RowsCountRecordChanges) {
  struct Case {
    const char* what;
    std::vector<Record> records;
    Calls expected;
  };
  const Case cases[] = {
      {"records 7 and 9",
       {{7, {{1, "Ann"}, {2, "31"}}}, {9, {{1, "Bob"}}}},
       {{1, 1, "name", "Ann"}, {1, 2, "age", "31"}, {2, 1, "name", "Bob"}}},
      {"the column goes back within one record id",
       {{4, {{3, "x"}, {1, "y"}}}},
       {{1, 3, "city", "x"}, {2, 1, "name", "y"}}},
      {"the same column twice",
       {{4, {{2, "x"}, {2, "y"}}}},
       {{1, 2, "age", "x"}, {1, 2, "age", "y"}}},
      {"record id 0 first keeps row 0",
       {{0, {{1, "zero"}}}, {1, {{1, "one"}}}},
       {{0, 1, "name", "zero"}, {1, 1, "name", "one"}}},
      {"a lower record id is a change too",
       {{9, {{1, "nine"}}}, {3, {{1, "three"}}}},
       {{1, 1, "name", "nine"}, {2, 1, "name", "three"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database database;
    Hbam7Table& table = database.table(1, "People").column(1, "name").column(2, "age");
    table.column(3, "city");
    for (const Record& record : c.records) table.record(record.id, record.values);
    EXPECT_EQ(values_of(database), c.expected);
  }
}

TEST(ReadRecords, IgnoredAndUnnamedRecordLevelReferences) {
  using namespace hbam7;
  Hbam7Database database;
  database.table(1, "People")
      .column(1, "name")
      .column(300, "last")
      .record(5, {{1, "x"}})
      .record(6, {raw_chunk(field_simple(252, hbam7_text("never"))),
                  raw_chunk(field_simple(0, hbam7_text("never"))),
                  raw_chunk(field_simple(301, hbam7_text("never")))})
      .record(7, {{1, "y"}})
      .record(8, {raw_chunk(field_simple(251, hbam7_text("unnamed")))});
  EXPECT_EQ(values_of(database),
            (Calls{{1, 1, "name", "x"}, {2, 1, "name", "y"}, {3, 0, "", "unnamed"}}));
}

TEST(ReadRecords, LongReferenceCandidates) {
  struct Case {
    Bytes key;
    std::uint64_t highest;  // the highest column defined
    std::int32_t expected;  // 0: the value is ignored
  };
  const Case cases[] = {
      {{0x05}, 10, 5},
      {{0x05}, 4, 0},
      {{0x80, 0x02}, 200, 130},
      {{0x80, 0x02}, 10, 0},
      {{0x00, 0x00, 0x05}, 10, 5},  // candidates 128, 133, 5, 0
      {{0x00, 0x00, 0x05}, 140, 128},
      {{0x00, 0x01, 0x00}, 10, 0},  // 129, 384, 0, 0
      {{0x01, 0x00, 0x00, 0x07}, 10, 7},
      {{0x01, 0x00, 0x00, 0x07}, 200, 135},
      {{0x7F, 0x7F, 0xFC}, 300, 127},            // 32767, 32892, then 252 passed over
      {{0x00, 0x7C, 0xFF, 0x7F}, 65535, 65535},  // 252 first, then 65535
      {{}, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key) + " of " + std::to_string(c.highest));
    Hbam7Database database;
    Hbam7Table& table = database.table(1, "T").column(c.highest, "highest");
    if (c.expected != 0) table.column(static_cast<std::uint64_t>(c.expected), "wanted");
    table.record(1, {raw_chunk(hbam7::field_long(c.key, hbam7_text("v")))});
    const Calls expected = c.expected == 0 ? Calls{} : Calls{{1, c.expected, "wanted", "v"}};
    EXPECT_EQ(values_of(database), expected);
  }
}

TEST(ReadRecords, FragmentsAreJoinedAndDecodedAsOneText) {
  const std::string long_text = "Grüße aus Köln — 東京 und zurück";
  Hbam7Database database;
  database.table(1, "T")
      .column(2, "letter")
      .column(3, "next")
      .record(4, {text_value(2, long_text, Storage::fragments, 3), {3, "after"}});
  EXPECT_EQ(values_of(database), (Calls{{1, 2, "letter", long_text}, {1, 3, "next", "after"}}));
}

TEST(ReadRecords, FragmentOnlyRecordsEachStartARow) {
  Hbam7Database database;
  Hbam7Table& table = database.table(1, "T").column(1, "notes");
  for (std::uint64_t id : {4, 6, 9}) {
    table.record(id,
                 {text_value(1, "note of record " + std::to_string(id), Storage::fragments, 4)});
  }
  EXPECT_EQ(values_of(database), (Calls{{1, 1, "notes", "note of record 4"},
                                        {2, 1, "notes", "note of record 6"},
                                        {3, 1, "notes", "note of record 9"}}));
}

TEST(ReadRecords, FragmentChunksThatAreNotTaken) {
  using namespace hbam7;
  struct Case {
    const char* what;
    std::vector<FieldValue> values;
    Calls expected;
  };
  const Case cases[] = {
      {"the column goes back",
       {text_value(2, "second", Storage::fragments, 2),
        text_value(1, "first", Storage::fragments, 2)},
       {{1, 2, "b", "second"}}},
      {"reference 0",
       {raw_chunk(field_simple(0, hbam7_text("zero")), {2}),
        text_value(2, "kept", Storage::fragments, 2)},
       {{1, 2, "b", "kept"}}},
      {"column above the highest", {raw_chunk(field_simple(1, hbam7_text("far")), {9})}, {}},
      {"column 0", {raw_chunk(field_simple(1, hbam7_text("none")), {0})}, {}},
      {"unnamed column, never handed over",
       {raw_chunk(field_simple(1, hbam7_text("lost")), {3}), {1, "plain"}},
       {{1, 1, "a", "plain"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database database;
    database.table(1, "T").column(1, "a").column(2, "b").column(4, "d").record(4, c.values);
    EXPECT_EQ(values_of(database), c.expected);
  }
}

TEST(ReadRecords, SegmentsAreJoinedIntoOneContainerValue) {
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01};
  const Bytes png =
      concat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
              {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}});
  Hbam7Database database;
  database.table(1, "T")
      .column(1, "name")
      .column(3, "photo")
      .record(4, {container_value(3, jpeg, 5), {1, "Ann"}})
      .record(5, {container_value(3, png, 10)});
  EXPECT_EQ(values_of(database), (Calls{{1, 3, "photo", text_of(jpeg), Kind::payload},
                                        {2, 1, "name", "Ann"},  // the column goes back: a new row
                                        {3, 3, "photo", text_of(png), Kind::payload}}));
}

TEST(ReadRecords, ContainerOrTextBySignature) {
  const Bytes png = concat({{0x89, 'P', 'N', 'G'}, Bytes(4, 0)});
  Hbam7Database database;
  database.table(1, "T")
      .column(1, "a")
      .record(1, {bytes_value(1, png)})
      .record(2, {{1, "Dave Mirra Freestyle BMX 2"}})
      .record(3, {{1, "GIF8 and %PDF in words"}});
  EXPECT_EQ(values_of(database), (Calls{{1, 1, "a", text_of(png), Kind::payload},
                                        {2, 1, "a", "Dave Mirra Freestyle BMX 2"},
                                        {3, 1, "a", "GIF8 and %PDF in words"}}));
}

TEST(ReadRecords, APayloadBeginsAtItsSignatureAndIsUnmasked) {
  const Bytes png = concat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(12, 0x5A)});
  const Bytes prefixed = concat({{'i', 'm', 'g', ':', 0x00, 0x01}, png});
  Hbam7Database database;
  database.table(1, "T")
      .column(1, "a")
      .record(1, {bytes_value(1, prefixed)})
      .record(2, {container_value(1, png, 7)});
  EXPECT_EQ(values_of(database), (Calls{{1, 1, "a", text_of(png), Kind::payload},
                                        {2, 1, "a", text_of(png), Kind::payload}}));
}

TEST(ReadRecords, TextsEndingInThePoolMarkerAreReferences) {
  const std::string mark = "\xEE\x80\x80";
  Hbam7Database database;
  database.table(1, "T")
      .column(1, "a")
      .record(1, {{1, "2a" + mark}})
      .record(2, {{1, mark}})                // the marker alone is text
      .record(3, {{1, "2a" + mark + "x"}});  // not at the end
  EXPECT_EQ(values_of(database), (Calls{{1, 1, "a", "2a" + mark, Kind::pool_reference},
                                        {2, 1, "a", mark},
                                        {3, 1, "a", "2a" + mark + "x"}}));
}

// Regression: the reader once wrote payloads as "__B64__:" + base64 text, and the export took
// every text of that form for a payload, so a stored text that began so was lost.
TEST(ReadRecords, ATextBeginningWithTheOldContainerMarkerIsText) {
  Hbam7Database database;
  database.table(1, "T")
      .column(1, "a")
      .record(1, {{1, "__B64__:iVBORw0KGgo="}})
      .record(2, {{1, "__B64__:"}});
  EXPECT_EQ(values_of(database),
            (Calls{{1, 1, "a", "__B64__:iVBORw0KGgo="}, {2, 1, "a", "__B64__:"}}));
}

TEST(ReadRecords, ATextEndsBeforeItsFirstNul) {
  // Older-layout text is Mac Roman, where byte 0 is U+0000.
  const std::string with_nul("before\0after", 12);
  OlderDatabase database;
  database.column(1, "Name");
  database.record(1, {bytes_value(1, Bytes(with_nul.begin(), with_nul.end()))});
  database.record(2, {bytes_value(1, {0x00, 'x'})});
  EXPECT_EQ(values_of(database), (Calls{{1, 1, "Name", "before"}, {2, 1, "Name", ""}}));
}

TEST(ReadRecords, HandlerStopEndsTheRead) {
  Hbam7Database database;
  database.table(1, "T").column(1, "a").record(1, {{1, "first"}}).record(2, {{1, "second"}});
  ReadResult result = read_table(database, 1, 1);
  EXPECT_EQ(result.code, ReaderError::aborted);
  EXPECT_EQ(result.calls, (Calls{{1, 1, "a", "first"}}));
}

TEST(ReadRecords, GatheredValueIsHandedOverAfterAStop) {
  // A record-level value of the column being gathered leaves the fragments pending; the stop on
  // that value still hands them over, and nothing after.
  Hbam7Database database;
  database.table(1, "T")
      .column(2, "b")
      .record(4, {text_value(2, "gathered", Storage::fragments, 3),
                  raw_chunk(hbam7::field_simple(2, hbam7_text("single")))})
      .record(5, {{2, "later"}});
  ReadResult result = read_table(database, 1, 1);
  EXPECT_EQ(result.code, ReaderError::aborted);
  EXPECT_EQ(result.calls, (Calls{{1, 2, "b", "single"}, {1, 2, "b", "gathered"}}));
}

TEST(ReadRecords, UnknownTableAndNoHandler) {
  Hbam7Database database;
  database.table(1, "T").column(1, "a").record(1, {{1, "x"}});
  EXPECT_EQ(read_table(database, 9).calls, Calls{});
  EXPECT_EQ(read_table(database, 9).code, ReaderError::none);
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  TableInfo table;
  table.id = 1;
  EXPECT_EQ(read_records(*file, table, nullptr, nullptr), ReaderError::none);
}

TEST(ReadRecords, OnlyTheWantedTableIsRead) {
  Hbam7Database database;
  database.table(1, "One").column(1, "a").record(1, {{1, "one"}});
  database.table(2, "Two").column(1, "b").record(1, {{1, "two"}}).record(2, {{1, "three"}});
  EXPECT_EQ(values_of(database, 2), (Calls{{1, 1, "b", "two"}, {2, 1, "b", "three"}}));
}

TEST(ReadRecords, DefinitionsWithoutNameMakeRoom) {
  // A long reference or a segment at a column definition makes room for the column, so its
  // values arrive unnamed instead of being ignored; column 7 never had a definition.
  Hbam7Database ordered;
  ordered.table(1, "T").column(1, "a");
  ordered.raw({129, 3, 5, 5}, hbam7::field_long(Bytes{0, 0, 1}, hbam7_text("?")));
  ordered.raw({129, 3, 5, 6}, hbam7::segment(1, mask_bytes({1, 2}, kHbam7Mask)));
  ordered.raw({129, 5, 1}, hbam7::field_simple(5, hbam7_text("five")));
  ordered.raw({129, 5, 1}, hbam7::field_simple(6, hbam7_text("six")));
  ordered.raw({129, 5, 1}, hbam7::field_simple(7, hbam7_text("seven")));
  EXPECT_EQ(values_of(ordered), (Calls{{1, 0, "", "five"}, {1, 0, "", "six"}}));
}

// Every value of table 1 as "row name[repetition] text" (a payload as its size), and the notes.
std::vector<std::string> calls_with_repetitions(const Hbam7Database& db, RecordReadNotes& notes) {
  TempDir dir;
  DbFilePtr file = open_built(dir, db);
  TableInfo table;
  table.id = 1;
  std::vector<std::string> calls;
  EXPECT_EQ(read_records(
                *file, table,
                [&](std::int32_t row, const ColumnInfo& column, const kelpsift::FieldValue& value) {
                  calls.push_back(std::to_string(row) + " " + column.name + "[" +
                                  std::to_string(value.repetition) + "] " +
                                  (value.kind == Kind::payload
                                       ? std::to_string(value.bytes.size()) + " bytes"
                                       : std::string(value.text)));
                  return Flow::go_on;
                },
                &notes),
            ReaderError::none);
  return calls;
}

// Repetition r >= 2 of column C lies under ref C * 256 + 128 + r. It is handed over with its
// number and the current row only when C's definition allows r repetitions and it belongs to the
// record being read; it changes nothing else: rows, pending segments and later values read as
// they do without it.
TEST(ReadRecords, RepetitionsAreHandedOverWithTheirNumberAndChangeNothingElse) {
  const auto repetition = [](std::uint32_t c, std::uint32_t r, std::string_view text) {
    return text_value(c * 256 + 128 + r, text, Storage::simple);
  };
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4};
  Hbam7Database db;
  db.table(1, "T")
      .column(1, "name", {1, 1})
      .column(2, "tags", {1, 1, 0, 3})
      .column(3, "photo", {1, 6});
  db.table(1)
      .record(1, {{1, "x"},
                  {2, "t1"},
                  container_value(3, png, 4),
                  repetition(2, 2, "t2"),  // between the segments of one value
                  container_value(3, png, 4)})
      .record(2, {{1, "y"},
                  repetition(2, 3, "u3"),
                  repetition(2, 4, "beyond"),    // more than the field's repetitions
                  repetition(1, 2, "ordinary"),  // name does not repeat
                  text_value(2 * 256 + 128 + 1, "r1", Storage::simple)})  // r = 1: not a form
      .record(3, {repetition(2, 2, "lonely")});  // no value of its record comes first
  RecordReadNotes notes;
  const std::vector<std::string> calls = calls_with_repetitions(db, notes);
  // The segments on both sides of the repetition stay one value, handed over after it.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"1 name[1] x", "1 tags[1] t1", "1 tags[2] t2",
                                      "1 photo[1] 24 bytes", "2 name[1] y", "2 tags[3] u3"}));
  EXPECT_EQ(notes.unplaced_repetitions, (std::map<std::int32_t, std::uint64_t>{{2, 1}}));
}

// A repetition's number takes every place a column number takes: the ref of a FIELD_REF_SIMPLE
// or FIELD_REF_LONG, the segment_index of consecutive DATA_SEGMENTs, the key of fragments. Each
// form is gathered whole and handed over once, beside the record's own values, which read as
// they do without it.
TEST(ReadRecords, RepetitionsInEveryStorageForm) {
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::string long_text(300, 'w');
  const auto ref = [](std::uint32_t c, std::uint32_t r) { return c * 256 + 128 + r; };
  struct Case {
    std::string name;
    FieldValue stored;
    std::string expected;  // the call for the repetition
  };
  const std::vector<Case> cases = {
      {"simple", text_value(ref(2, 2), "two", Storage::simple), "1 b[2] two"},
      {"keyed", text_value(ref(2, 3), "three", Storage::keyed), "1 b[3] three"},
      {"fragments", text_value(ref(2, 2), long_text, Storage::fragments, 7), "1 b[2] " + long_text},
      {"segments", bytes_value(ref(2, 3), png, Storage::segments, 5), "1 b[3] 16 bytes"},
  };
  for (const Case& c : cases) {
    Hbam7Database db;
    db.table(1, "T").column(1, "a", {1, 1}).column(2, "b", {1, 1, 0, 3});
    db.table(1)
        .record(1, {{1, "x"}, {2, "first"}, c.stored})
        .record(2, {{1, "y"}})
        .record(3, {c.stored});  // no value of its record comes first: counted once, not read
    RecordReadNotes notes;
    const std::vector<std::string> calls = calls_with_repetitions(db, notes);
    EXPECT_EQ(calls, (std::vector<std::string>{"1 a[1] x", "1 b[1] first", c.expected, "2 a[1] y"}))
        << c.name;
    EXPECT_EQ(notes.unplaced_repetitions, (std::map<std::int32_t, std::uint64_t>{{2, 1}}))
        << c.name;
  }
}

TEST(ReadRecords, OlderLayout) {
  OlderDatabase database;
  database.column(1, "Name").column(2, "Qty");
  database.record(1, {{1, "Äpfel"}, {2, "3"}});
  database.record(2, {text_value(1, "Birnen aus dem Süden", Storage::fragments, 4)});
  database.record(3, {raw_chunk(older::field_long({0x00, 0x01}, mac_roman("long ref")))});
  database.record(4, {{2, "7"}});
  // Type information makes room for column 3 before any name reaches it.
  database.raw({3, 5, 3}, older::field_simple(2, {0x00, 0x01, 0x00, 0x00}));
  database.raw({5, 5}, older::field_simple(3, mac_roman("unnamed")));
  EXPECT_EQ(values_of(database), (Calls{{1, 1, "Name", "Äpfel"},
                                        {1, 2, "Qty", "3"},
                                        {2, 1, "Name", "Birnen aus dem Süden"},
                                        {3, 2, "Qty", "7"},
                                        {4, 0, "", "unnamed"}}));
}

// Hand-made sectors of table 1: column 1 "a" and the record-level values given.
Bytes table1_sector(std::vector<std::pair<std::uint64_t, std::string>> values) {
  using namespace hbam7;
  Bytes payload = concat({push_key(129), push_key(3), push_key(5), push_key(1),
                          field_simple(16, hbam7_text("a")), pop(), pop(), pop(), push_key(5)});
  for (const auto& [record, text] : values) {
    payload = concat({payload, push_key(record), field_simple(1, hbam7_text(text)), pop()});
  }
  return concat({payload, pop(), pop()});
}

TEST(ReadRecords, ChunkPastTheTableEndsItsSector) {
  using namespace hbam7;
  const Bytes sector2 =
      concat({table1_sector({{1, "a"}}), push_key(130), pop(), table1_sector({{2, "hidden"}})});
  const Bytes sector3 = table1_sector({{3, "c"}});
  TempDir dir;
  DbFilePtr file = open_bytes_as(dir, build_raw_file(raw_file(Layout::hbam7, {sector2, sector3})));
  ReadResult result = read_table(*file);
  EXPECT_EQ(result.code, ReaderError::none);
  EXPECT_EQ(result.calls, (Calls{{1, 1, "a", "a"}, {2, 1, "a", "c"}}));
}

TEST(ReadRecords, ChunkAtDepthZeroIsNotWindowedByAKeyLeftFromEarlier) {
  using namespace hbam7;
  // Sector 2 leaves table key 130 in path entry 0; sector 3 opens with a data chunk at depth 0.
  const Bytes sector2 = concat({push_key(130), pop()});
  const Bytes sector3 = concat({data_simple({0x41, 0x42}), table1_sector({{1, "found"}})});
  TempDir dir;
  DbFilePtr file = open_bytes_as(dir, build_raw_file(raw_file(Layout::hbam7, {sector2, sector3})));
  EXPECT_EQ(read_table(*file).calls, (Calls{{1, 1, "a", "found"}}));
  EXPECT_EQ(read_table(*file).calls, (Calls{{1, 1, "a", "found"}}));  // walks before don't matter
}

TEST(ReadRecords, HostileRecordKeys) {
  using namespace hbam7;
  struct Case {
    const char* what;
    KeyPath below_table;  // keys after the table key
    Bytes chunk;
    Calls expected;
  };
  const Bytes v = hbam7_text("v");
  const Case cases[] = {
      {"empty record key: record id 0",
       {key_bytes(5), Bytes{}},
       field_simple(1, v),
       {{0, 1, "a", "v"}}},
      {"four-byte record key: record id 0",
       {key_bytes(5), Bytes{0, 0, 0, 9}},
       field_simple(1, v),
       {{0, 1, "a", "v"}}},
      {"fragment under an empty record key",
       {key_bytes(5), Bytes{}, key_bytes(1)},
       field_simple(1, v),
       {}},
      {"fragment level without a record",
       {key_bytes(5), key_bytes(1), key_bytes(1), key_bytes(1)},
       field_simple(1, v),
       {}},
      {"value directly under 5", {key_bytes(5)}, field_simple(1, v), {}},
      {"record under another section", {key_bytes(6), key_bytes(1)}, field_simple(1, v), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database database;
    database.table(1, "T").column(1, "a");
    KeyPath path = {key_bytes(129)};
    path.insert(path.end(), c.below_table.begin(), c.below_table.end());
    database.raw_at(path, c.chunk);
    EXPECT_EQ(values_of(database), c.expected);
  }
}

struct LengthCollector {
  std::vector<std::pair<std::int32_t, std::size_t>> calls;  // column index, value length
};

Flow collect_length(std::int32_t, const ColumnInfo& column, const kelpsift::FieldValue& value,
                    void* user) {
  static_cast<LengthCollector*>(user)->calls.emplace_back(column.index, value.text.size());
  return Flow::go_on;
}

TEST(ReadRecords, SegmentedValueOverTheLimitEndsTheRead) {
  // Column 3 of record 1: segments of 4000 bytes, then one that brings the value to exactly
  // 256 MiB, then one byte more. The value before it is handed over; the cut one is not.
  TempDir dir;
  const std::filesystem::path path = write_value_past_the_segment_limit(dir);
  DbFilePtr file = db_open(path.c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  TableInfo table;
  table.id = 1;
  LengthCollector collector;
  EXPECT_EQ(read_records(*file, table, collect_length, &collector), ReaderError::aborted);
  EXPECT_EQ(collector.calls, (std::vector<std::pair<std::int32_t, std::size_t>>{{1, 6}}));
}

Flow count_value(std::int32_t, const ColumnInfo&, const kelpsift::FieldValue& value, void* user) {
  *static_cast<std::size_t*>(user) += value.text.size() + value.bytes.size() + 1;
  return Flow::go_on;
}

// A file of many small sectors, opened to decode on one thread and on four.
struct OpenedTwice {
  TempDir dir;
  DbFilePtr one;
  DbFilePtr four;

  explicit OpenedTwice(const Bytes& bytes) {
    const std::string path = dir.write("t.fmp12", bytes);
    one = db_open(path.c_str(), nullptr, 1);
    four = db_open(path.c_str(), nullptr, 4);
  }
};

// Values that lie whole in one chunk are built on the decoding threads when a walk reads ahead
// (from 32 sectors on): they must be exactly what the walk's own thread builds, beside the
// values it still gathers from several chunks itself.
TEST(ReadRecords, ValuesBuiltWhereSectorsAreDecodedAreThoseOfOneThread) {
  const Bytes png = concat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(12, 0x5A)});
  const Bytes prefixed = concat({{'i', 'm', 'g', ':', 0x00, 0x01}, png});
  const std::string with_nul("before\0after", 12);
  const auto values = [&](std::uint64_t id, bool hbam7) {
    const std::string n = std::to_string(id);
    return std::vector<FieldValue>{
        {1, "Ünïcode Ω µ " + n},  // SCSU beyond ASCII; Mac Roman has these letters
        {2, ""},
        bytes_value(3, id % 2 == 0 ? png : prefixed),  // a payload at the front or further in
        id % 3 == 0 && hbam7 ? pool_ref(4, id) : FieldValue{4, "4" + n},
        text_value(5, std::string(40, 'f') + n, Storage::fragments, 9),
        {6, "  leading spaces " + n},
        bytes_value(7, Bytes(with_nul.begin(), with_nul.end())),
    };
  };
  Hbam7Database hbam7;
  hbam7.sectors.capacity = 300;
  Hbam7Table& table = hbam7.table(1, "T");
  for (std::uint32_t c = 1; c <= 7; ++c) table.column(c, "c" + std::to_string(c));
  table.record(1, {raw_chunk(hbam7::field_long({0, 0, 1}, hbam7_text("long ref")))});
  for (std::uint64_t id = 2; id <= 150; ++id) table.record(id, values(id, true));
  OlderDatabase older;
  older.sectors.capacity = 300;
  for (std::uint32_t c = 1; c <= 7; ++c) older.column(c, "c" + std::to_string(c));
  for (std::uint64_t id = 1; id <= 150; ++id) older.record(id, values(id, false));

  for (const Database* database :
       {static_cast<const Database*>(&hbam7), static_cast<const Database*>(&older)}) {
    SCOPED_TRACE(database == &hbam7 ? "HBAM7" : "older layout");
    OpenedTwice file(database->build());
    ASSERT_TRUE(file.one && file.four);
    ASSERT_GE(file.four->walk_order.size(), 40u);
    const ReadResult one = read_table(*file.one);
    const ReadResult four = read_table(*file.four);
    EXPECT_EQ(one.code, ReaderError::none);
    EXPECT_EQ(four.code, ReaderError::none);
    EXPECT_GT(one.calls.size(), 300u);
    EXPECT_EQ(four.calls, one.calls);
  }
}

// Everything a read hands over, a value to a line (row, column, repetition, record id,
// definitions seen, kind, content), up to the handler's stop, and the notes; with the code.
struct FullRead {
  ReaderError code = ReaderError::none;
  std::vector<std::string> lines;
  std::map<std::int32_t, std::uint64_t> unplaced;
};

FullRead read_everything(DbFile& file, std::size_t stop_at = 0) {
  TableInfo table;
  table.id = 1;
  FullRead read;
  RecordReadNotes notes;
  read.code = read_records(
      file, table,
      [&](std::int32_t row, const ColumnInfo& column, const kelpsift::FieldValue& value) {
        const std::string content =
            value.kind == Kind::payload
                ? std::string(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size())
                : std::string(value.text);
        read.lines.push_back(
            std::to_string(row) + " " + std::to_string(column.index) + "[" +
            std::to_string(value.repetition) + "] id " + std::to_string(value.record_id) +
            " defs " + std::to_string(value.definitions_seen) + " kind " +
            std::to_string(static_cast<int>(value.kind)) + " " + testing::PrintToString(content));
        return read.lines.size() == stop_at ? Flow::stop : Flow::go_on;
      },
      &notes);
  read.unplaced = notes.unplaced_repetitions;
  return read;
}

// Segmented values are joined on the decoding threads where all their segments lie in one
// sector and the value after them is there too; what crosses a sector, what a container field
// holds, and what another pending value or a repetition interrupts is gathered by the walk's
// thread. Piece sizes vary from record to record, so the same forms lie whole in one sector in
// some records and across two in others; the read on four threads must hand over exactly what
// the read on one does, also when the handler stops it anywhere.
TEST(ReadRecords, ValuesJoinedWhereSectorsAreDecodedAreThoseOfOneThread) {
  const Bytes png = concat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(14, 0x3C)});
  const auto ref = [](std::uint32_t c, std::uint32_t r) { return c * 256 + 128 + r; };
  const auto values = [&](std::uint64_t id) {
    const std::string n = std::to_string(id);
    const std::size_t piece = 2 + id % 6;
    if (id % 7 == 0) {  // a record of one segmented value: the next record's may be its column's
      return std::vector<FieldValue>{text_value(2, "alone " + n, Storage::segments, piece)};
    }
    return std::vector<FieldValue>{
        {1, "r" + n},
        // SCSU beyond ASCII cut between segments
        text_value(2, "Ünïcode Ω µ segments " + n, Storage::segments, piece),
        container_value(3, id % 2 == 0 ? png : concat({{'x', ':'}, png}), piece + 1),
        // a container field: its value is built by the walk's thread
        id % 2 == 0 ? container_value(4, png, piece) : text_value(4, "t" + n, Storage::segments, 3),
        // one value on both sides of a chunk that is no value, and of a repetition
        text_value(5, "before " + n, Storage::segments, piece),
        text_value(252, "ignored", Storage::simple),
        text_value(5, " after", Storage::segments, piece),
        text_value(ref(5, 2), "rep two " + n, Storage::simple),
        text_value(5, " and more", Storage::segments, piece),
        // repetitions gathered from segments and fragments
        bytes_value(ref(5, 3), png, Storage::segments, piece),
        text_value(ref(5, 2), std::string(30, 'q') + n, Storage::fragments, piece + 4),
        text_value(6, std::string(25, 'f') + n, Storage::fragments, piece + 3),
        // the last value of the record: the next record's first value ends it
        text_value(7, "tail " + n, Storage::segments, piece),
    };
  };
  Hbam7Database hbam7;
  hbam7.sectors.capacity = 400;
  Hbam7Table& table = hbam7.table(1, "T");
  table.column(1, "c1").column(2, "c2").column(3, "c3").column(4, "c4", {1, 6});
  table.column(5, "c5", {1, 1, 0, 3}).column(6, "c6").column(7, "c7");
  for (std::uint64_t id = 1; id <= 120; ++id) table.record(id, values(id));

  OpenedTwice file(hbam7.build());
  ASSERT_TRUE(file.one && file.four);
  ASSERT_GE(file.four->walk_order.size(), 40u);
  const FullRead one = read_everything(*file.one);
  ASSERT_EQ(one.code, ReaderError::none);
  ASSERT_GT(one.lines.size(), 800u);
  const FullRead four = read_everything(*file.four);
  EXPECT_EQ(four.code, ReaderError::none);
  EXPECT_EQ(four.lines, one.lines);
  EXPECT_EQ(four.unplaced, one.unplaced);
  for (const std::size_t stop_at : {1u, 2u, 3u, 5u, 8u, 13u, 200u, 451u, 452u, 453u, 777u}) {
    SCOPED_TRACE("stop at " + std::to_string(stop_at));
    const FullRead stopped = read_everything(*file.four, stop_at);
    EXPECT_EQ(stopped.code, ReaderError::aborted);
    EXPECT_EQ(stopped.lines, read_everything(*file.one, stop_at).lines);
  }
}

// Every reader of a table over damaged copies of a file rich in fragments, segments and long
// references: no fault, whatever the bytes (the sanitizer build checks the reads).
TEST(ReadRecords, MutatedFilesReadWithoutFault) {
  const Bytes jpeg = concat({{0xFF, 0xD8, 0xFF, 0xE0}, Bytes(300, 0x11)});
  Hbam7Database database;
  database.sectors.capacity = 200;
  database.table(1, "People")
      .column(1, "name")
      .column(2, "notes")
      .column(3, "photo")
      .record(1, {{1, "Ann"},
                  text_value(2, std::string(150, 'n'), Storage::fragments, 40),
                  container_value(3, jpeg, 60)})
      .record(2, {raw_chunk(hbam7::field_long({0, 0, 1}, hbam7_text("Bob"))), {2, "short"}});
  database.table(2, "Other").column(1, "x").record(1, {{1, "y"}});
  const Bytes original = database.build();
  const std::size_t sector_count =
      (original.size() - sector_offset(Layout::hbam7, 1)) / sector_size(Layout::hbam7);
  ASSERT_GT(sector_count, 4u);
  // Damage lands in a sector's header or the used start of its payload, not in its padding.
  const std::size_t used = sector_size(Layout::hbam7) - payload_capacity(Layout::hbam7) + 200;

  std::mt19937 random(20240611);
  TempDir dir;
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t seed = static_cast<std::uint32_t>(random());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 mutate(seed);
    Bytes damaged = original;
    std::uniform_int_distribution<std::size_t> sector(2, sector_count);
    std::uniform_int_distribution<std::size_t> within(0, used - 1);
    for (int i = 0; i < 4; ++i) {
      damaged[sector_offset(Layout::hbam7, sector(mutate)) + within(mutate)] =
          static_cast<std::uint8_t>(mutate());
    }
    DbFilePtr file = db_open(dir.write("damaged.fmp12", damaged).c_str(), nullptr);
    if (!file) continue;
    ++opened;
    TableListPtr tables = read_tables(*file, nullptr);
    ASSERT_NE(tables, nullptr);
    for (std::int32_t id : {1, 2}) {
      TableInfo table;
      table.id = id;
      EXPECT_NE(read_columns(*file, table, nullptr), nullptr);
      std::size_t total = 0;
      EXPECT_EQ(read_records(*file, table, count_value, &total), ReaderError::none);
    }
  }
  EXPECT_GT(opened, 100);  // most damage leaves the file open to the readers
}

}  // namespace
}  // namespace kelpsift::test
