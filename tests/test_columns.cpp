// The column catalogue of one table: HBAM7 column definitions inside the table's section, the
// older layout's names and type information, and hostile definition chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "reader/catalogue.h"
#include "support/built_file.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

// index, name, type, type_detail
using Column = std::tuple<std::int32_t, std::string, std::int32_t, std::int32_t>;
using Columns = std::vector<Column>;

// Reads one table's columns and flattens them to tuples, so that a test can compare the whole
// list, its order included, in one EXPECT_EQ. Only the id of the TableInfo is filled in, which is
// enough for read_columns to find the table. Each call also checks that the read reported no
// error, so a test that expects an empty list expects success as well.
Columns columns_of(DbFile& file, std::int32_t table_id) {
  TableInfo table;
  table.id = table_id;
  ReaderError code = ReaderError::none;
  ColumnListPtr list = read_columns(file, table, &code);
  EXPECT_EQ(code, ReaderError::none);
  Columns result;
  if (!list) {
    // A fatal ASSERT can only be used in a function returning void, so the failure is recorded by
    // hand and the empty result keeps the null list from being read.
    ADD_FAILURE() << "no column list";
    return result;
  }
  for (const ColumnInfo& c : list->items)
    result.emplace_back(c.index, c.name, c.type, c.type_detail);
  return result;
}

// Builds the database into a temporary file and reads a table of it, table 1 unless told
// otherwise. The directory is declared before the file, so it is destroyed after it and the file
// is closed before its directory goes.
Columns columns_of(const Database& database, std::int32_t table_id = 1) {
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  return columns_of(*file, table_id);
}

TEST(ReadColumns, Hbam7ColumnsInIndexOrderWithoutGaps) {
  Hbam7Database database;
  // Defined in the order 4, 1, 2 and expected as 1, 2, 4. The unused number 3 must not leave an
  // empty entry in the list.
  database.table(1, "People").column(4, "städt").column(1, "name").column(2, "age");
  database.table(2, "Other").column(1, "elsewhere");
  EXPECT_EQ(columns_of(database),
            (Columns{{1, "name", 0, 0}, {2, "age", 0, 0}, {4, "städt", 0, 0}}));
  EXPECT_EQ(columns_of(database, 2), (Columns{{1, "elsewhere", 0, 0}}));
}

TEST(ReadColumns, TableTheFileDoesNotHoldHasNoColumns) {
  Hbam7Database database;
  database.table(1, "People").column(1, "name");
  // An unknown table is no error: columns_of still expects the code none, together with an empty
  // list.
  EXPECT_EQ(columns_of(database, 7), Columns{});
}

TEST(ReadColumns, NameLongerThan63BytesIsCut) {
  Hbam7Database database;
  // 80 bytes go in and the first 63 come back; the column itself is kept.
  database.table(1, "People").column(1, std::string(80, 'c'));
  EXPECT_EQ(columns_of(database), (Columns{{1, std::string(63, 'c'), 0, 0}}));
}

// In this layout a name sits under the keys 3, 5 and the column number, as a simple field with
// reference 16. Each case adds one chunk to a table that already has column 1 "name", and most of
// them break one part of that rule. The last two obey it, and show that a repeated name wins and
// that 65535 is still a valid number.
TEST(ReadColumns, Hbam7ChunksThatDefineNoColumn) {
  using namespace hbam7;
  struct Case {
    const char* what;
    std::vector<std::uint64_t> below;  // keys after the table key
    Bytes chunk;
    Columns expected;
  };
  const Bytes other = hbam7_text("other");
  const Case cases[] = {
      {"deeper than a definition", {3, 5, 4, 1}, field_simple(16, other), {{1, "name", 0, 0}}},
      {"not the name reference", {3, 5, 4}, field_simple(17, other), {{1, "name", 0, 0}}},
      {"not a simple reference",
       {3, 5, 4},
       field_long(Bytes{0, 0, 16}, other),
       {{1, "name", 0, 0}}},
      {"column 0", {3, 5, 0}, field_simple(16, other), {{1, "name", 0, 0}}},
      {"a later name replaces the earlier",
       {3, 5, 1},
       field_simple(16, other),
       {{1, "other", 0, 0}}},
      {"column 65535",
       {3, 5, 65535},
       field_simple(16, other),
       {{1, "name", 0, 0}, {65535, "other", 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database database;
    // The raw chunk is added after the column, and the case of the replaced name depends on that
    // order.
    database.table(1, "People").column(1, "name").raw(c.below, c.chunk);
    EXPECT_EQ(columns_of(database), c.expected);
  }
}

// raw_at takes the complete path, table key included, which allows key lengths and positions that
// the normal builder calls do not produce.
TEST(ReadColumns, Hbam7OddKeysDefineNoColumn) {
  using namespace hbam7;
  Hbam7Database database;
  database.table(1, "People").column(1, "name");
  // Empty and four-byte column keys have the value 0.
  database.raw_at({key_bytes(129), key_bytes(3), key_bytes(5), Bytes{}},
                  field_simple(16, hbam7_text("empty")));
  // Read as a plain number these four bytes would be 2 and define a column "wide". A key of this
  // length counts as 0, and column 0 is not a column.
  database.raw_at({key_bytes(129), key_bytes(3), key_bytes(5), Bytes{0, 0, 0, 2}},
                  field_simple(16, hbam7_text("wide")));
  // No table key in front: not a column definition of any table.
  database.raw_at({key_bytes(3), key_bytes(5), key_bytes(2)}, field_simple(16, hbam7_text("x")));
  EXPECT_EQ(columns_of(database), (Columns{{1, "name", 0, 0}}));
}

TEST(ReadColumns, ChunkPastTheTableEndsItsSector) {
  using namespace hbam7;
  // Writes one complete definition: four keys down, the name, four pops back up. Each definition
  // therefore starts at depth 0, and several can be put one after another in a sector. The table
  // key is the table number plus 128, so 129 is table 1 and 130 is table 2.
  auto definition = [](std::uint64_t tk, std::uint64_t c, const char* name) {
    return concat({push_key(tk), push_key(3), push_key(5), push_key(c),
                   field_simple(16, hbam7_text(name)), pop(), pop(), pop(), pop()});
  };
  // Sector 2: table 1 column 1, table 2 column 1, then table 1 column 2 (not looked at for table
  // 1). Sector 3: table 1 column 3.
  const Bytes sector2 = concat(
      {definition(129, 1, "one"), definition(130, 1, "theirs"), definition(129, 2, "hidden")});
  const Bytes sector3 = definition(129, 3, "three");
  TempDir dir;
  DbFilePtr file = open_bytes_as(dir, build_raw_file(raw_file(Layout::hbam7, {sector2, sector3})));
  // Table 1 finds "one", meets key 130 and leaves sector 2, so "hidden" is missing from the
  // result. The stop holds for that sector only: the walk goes on with sector 3 and finds "three".
  EXPECT_EQ(columns_of(*file, 1), (Columns{{1, "one", 0, 0}, {3, "three", 0, 0}}));
  // For table 2 the chunks under the lower key 129 are passed over and do not end the sector,
  // otherwise "theirs" would not be found.
  EXPECT_EQ(columns_of(*file, 2), (Columns{{1, "theirs", 0, 0}}));
}

TEST(ReadColumns, ChunkAtDepthZeroIsNotWindowedByAKeyLeftFromEarlier) {
  using namespace hbam7;
  // Sector 2 leaves table key 130 in path entry 0; sector 3 opens with a data chunk at depth 0.
  const Bytes sector2 = concat({push_key(130), pop()});
  // At depth 0 no key is in force. If the reader still looked at entry 0 of the path, it would
  // find 130, take the chunk as lying past table 1 and leave the sector before reaching the name.
  const Bytes sector3 = concat({data_simple({0x41, 0x42}), push_key(129), push_key(3), push_key(5),
                                push_key(1), field_simple(16, hbam7_text("name"))});
  TempDir dir;
  DbFilePtr file = open_bytes_as(dir, build_raw_file(raw_file(Layout::hbam7, {sector2, sector3})));
  EXPECT_EQ(columns_of(*file, 1), (Columns{{1, "name", 0, 0}}));
}

// The type is the second byte of the type information and the detail is the fourth: 00 05 00 02
// reads as type 5, detail 2. A type above 8 becomes 0 but keeps its detail, and a byte that is not
// there counts as 0.
TEST(ReadColumns, OlderLayoutNamesAndTypeInformation) {
  struct Case {
    const char* what;
    Bytes type_bytes;
    std::int32_t type;
    std::int32_t type_detail;
  };
  const Case cases[] = {
      {"type 5, detail 2", {0x00, 0x05, 0x00, 0x02}, 5, 2},
      {"type 8 is the highest", {0x00, 0x08, 0x00, 0x07}, 8, 7},
      {"a type byte of 9 reads as 0", {0x00, 0x09, 0x00, 0x02}, 0, 2},
      {"two bytes: no detail", {0x00, 0x03}, 3, 0},
      {"one byte: neither", {0x04}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OlderDatabase database;
    // Column 1 is given no type information and has to come back with 0 and 0, whatever its
    // neighbour carries. It is also added second, so the result must be sorted by number here too.
    database.column(3, "Amount", c.type_bytes).column(1, "Ändert");
    EXPECT_EQ(columns_of(database),
              (Columns{{1, "Ändert", 0, 0}, {3, "Amount", c.type, c.type_detail}}));
  }
}

// In the older layout reference 1 carries a column's name and reference 2 its type, as two
// separate chunks. A type that arrives before its name is kept only if a column with a higher
// number has been named already.
TEST(ReadColumns, OlderLayoutTypeBeforeAnyHigherNameIsDropped) {
  OlderDatabase database;
  database.column(2, "Name").column(5, "Price");
  // Type information for column 6 and, before its name, for column 4 (column 5 named already
  // makes room for it).
  database.raw({3, 5, 6}, older::field_simple(2, {0x00, 0x05, 0x00, 0x02}));
  // Number 4 lies below the named column 5, so type 6 and detail 1 wait there until the name
  // "Later" arrives. The type for column 6, above every name so far, is dropped, and no column 6
  // appears.
  database.raw({3, 5, 4}, older::field_simple(2, {0x00, 0x06, 0x00, 0x01}));
  database.raw({3, 5, 4}, older::field_simple(1, mac_roman("Later")));
  EXPECT_EQ(columns_of(database),
            (Columns{{2, "Name", 0, 0}, {4, "Later", 6, 1}, {5, "Price", 0, 0}}));
}

// Numbers in this layout can go far beyond 65535. The two named columns must come back as two
// entries, without one for each of the millions of numbers between them.
TEST(ReadColumns, OlderLayoutHighColumnNumberStaysCheap) {
  OlderDatabase database;
  database.column(1, "First");
  database.raw({3, 5, 4243455}, older::field_simple(1, mac_roman("Last")));
  EXPECT_EQ(columns_of(database), (Columns{{1, "First", 0, 0}, {4243455, "Last", 0, 0}}));
}

TEST(ReadColumns, FreeColumnsAcceptsNone) {
  // There is nothing to compare: the test passes when the call returns.
  free_columns(nullptr);
}

// ---- field definitions ----

std::string describe(const FieldDefinition& d) {
  // Turns a definition into one line, so that a mismatch can be read in the test output. The flags
  // appear only when they are set, and the enums are printed as their numbers, as in "kind 2 type
  // 1 unstored x1 issue 0".
  return "kind " + std::to_string(static_cast<int>(d.kind)) + " type " +
         std::to_string(static_cast<int>(d.type)) + (d.global ? " global" : "") +
         (d.unstored ? " unstored" : "") + " x" + std::to_string(d.repetitions) + " issue " +
         std::to_string(static_cast<int>(d.issue));
}

// Reads table 1 and gives one line per column. A definition that could not be read is seen through
// its issue number in that line.
std::vector<std::string> definitions_of(const Database& database) {
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  TableInfo table;
  table.id = 1;
  ReaderError code = ReaderError::none;
  ColumnListPtr list = read_columns(*file, table, &code);
  std::vector<std::string> result;
  for (const ColumnInfo& column : list->items) {
    result.push_back(std::string(column.name) + ": " + describe(column.definition));
  }
  return result;
}

// Each field's definition travels with its column; a definition of no named column makes none.
TEST(ReadColumns, FieldDefinitionsDescribeEachField) {
  Hbam7Database database;
  // The braces give kind, type, flags and repetitions, in this order. Flag 0x01 comes back as
  // global and 0x02 as unstored. Column 7 has no definition at all, so it counts as a text field
  // of one repetition with issue 1.
  database.table(1, "Things")
      .column(1, "name", {1, 1, 0, 1})
      .column(2, "price", {1, 2, 0, 1})
      .column(3, "total", {3, 2, 0, 1})
      .column(4, "shown", {2, 1, 0x02, 1})
      .column(5, "setting", {1, 4, 0x01, 1})
      .column(6, "phones", {1, 1, 0, 10})
      .column(7, "plain");
  // A definition under number 9, which has no name. The expected list ends at column 7, so a
  // definition alone creates no column.
  database.table(1).definitions[9] = field_definition({1, 5, 0, 1});
  EXPECT_EQ(definitions_of(database),
            (std::vector<std::string>{
                "name: kind 1 type 1 x1 issue 0", "price: kind 1 type 2 x1 issue 0",
                "total: kind 3 type 2 x1 issue 0", "shown: kind 2 type 1 unstored x1 issue 0",
                "setting: kind 1 type 4 global x1 issue 0", "phones: kind 1 type 1 x10 issue 0",
                "plain: kind 1 type 1 x1 issue 1"}));
}

// A definition that cannot be read leaves a text field and says why.
TEST(ReadColumns, UnreadableDefinitionsCountAsText) {
  Bytes short_one = field_definition({1, 2, 0, 1});
  // A whole definition from the builder is 26 bytes long, so this one lacks only its last byte.
  // That is enough to reject all of it: the type 2 it still holds is not used.
  short_one.resize(25);
  Bytes odd_kind = field_definition({7, 2, 0, 1});
  Bytes odd_type = field_definition({1, 9, 0, 1});
  Hbam7Database database;
  Hbam7Table& table = database.table(1, "Odd").column(1, "a").column(2, "b").column(3, "c");
  // The assignment replaces the table's whole map, which is keyed by column number. Each of the
  // three fields has one defect, and each defect has its own issue: 2 for the length, 3 for the
  // kind, 4 for the type.
  table.definitions = {{1, short_one}, {2, odd_kind}, {3, odd_type}};
  EXPECT_EQ(definitions_of(database),
            (std::vector<std::string>{"a: kind 1 type 1 x1 issue 2", "b: kind 1 type 1 x1 issue 3",
                                      "c: kind 1 type 1 x1 issue 4"}));
}

// ---- field options ----

// The options, comment and tags of a field in a fixed order; "no options" for a field without.
std::string describe_options(const ColumnInfo& column, const FieldTexts& texts) {
  std::string out;
  // Puts a space before every word except the first, so the result has no space at either end and
  // a field with nothing to report gives an empty string.
  auto word = [&out](const std::string& w) { out += (out.empty() ? "" : " ") + w; };
  const FieldDefinition& d = column.definition;
  // An empty result and "no options" mean different things. The first is a field whose options are
  // all off, the second a field for which the reader made no options at all, such as a
  // calculation.
  if (!d.options) {
    word("no options");
  } else {
    const FieldOptions& o = *d.options;
    if (o.value_index()) word("indexed");
    if (o.word_index()) word("word-indexed");
    if (o.auto_enter_stamp()) word(std::string("stamp:") + auto_enter_stamp_name(o.stamp()));
    // The values kept as text are printed only under their flag, so a number stored for a serial
    // that is switched off does not show.
    if (o.auto_enter_serial()) word("serial:" + texts.serial_next);
    if (o.auto_enter_constant()) word("constant:" + texts.constant);
    // The uuid mark is only looked at while the calculation flag is on, and then it replaces the
    // word "calculated".
    if (o.auto_enter_calculated()) word(o.uuid ? "uuid" : "calculated");
    if (o.replaces_existing()) word("replaces");
    if (o.prohibits_modification()) word("prohibits");
    if (o.external_storage()) word("external");
    if (o.strict()) word("strict");
    if (o.not_empty()) word("not-empty");
    if (o.unique()) word("unique");
    if (o.member_of_value_list()) {
      // The flag and the id come from different places in the file. With the flag on and no
      // readable reference there is no id, which shows as "?".
      word("list:" + (o.value_list_id ? std::to_string(*o.value_list_id) : std::string("?")));
    }
    if (o.has_max_characters()) word("max:" + std::to_string(o.max_characters));
    if (o.four_digit_year()) word("four-digit-year");
    // The text needs 24 characters at the widths given, and snprintf never writes past the buffer.
    // The three groups are index, auto-enter and validation bits, and all three are printed as
    // soon as one of them is not zero.
    char unknown[64];
    if (o.unknown_index_bits() || o.unknown_auto_enter_bits() || o.unknown_validation_bits()) {
      std::snprintf(unknown, sizeof unknown, "unknown:%02X,%04X,%08X", o.unknown_index_bits(),
                    o.unknown_auto_enter_bits(), o.unknown_validation_bits());
      word(unknown);
    }
  }
  // This and the lines below stand outside the options branch on purpose: a calculation has no
  // options but can still have a comment and tags.
  if (d.primary_key_tag) word("pk-tag");
  if (!texts.comment.empty()) word("comment:" + texts.comment);
  for (const std::string& tag : texts.tags) word("tag:" + tag);
  return out;
}

// Reads table 1 and describes each column together with its texts. The texts are kept apart from
// the columns, so both have to be fetched with the same position.
std::vector<std::string> options_of(const Database& database) {
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  TableInfo table;
  table.id = 1;
  ReaderError code = ReaderError::none;
  ColumnListPtr list = read_columns(*file, table, &code);
  EXPECT_EQ(code, ReaderError::none);
  std::vector<std::string> result;
  // field_texts takes the position in the list, not the column number. The two differ as soon as a
  // number is missing: with columns 1 and 4, column 4 is at position 1.
  for (std::size_t i = 0; i < list->items.size(); ++i) {
    result.push_back(describe_options(list->items[i], field_texts(*list, i)));
  }
  return result;
}

// One field per case: its definition and further references, and what the reader makes of them.
TEST(FieldOptions, TheFlagsDecideAndTheirValuesFollow) {
  struct Case {
    const char* what;
    FieldSpec definition;
    std::function<void(Hbam7Table&)> refs;  // further references of field 1
    std::string expected;
  };
  auto none = [](Hbam7Table&) {};
  // Makes a step that stores one text reference for field 1. The inner lambda runs long after this
  // call has returned, so it must copy ref and value; references to them would dangle.
  auto text = [](std::uint32_t ref, std::string value) {
    return [ref, value](Hbam7Table& t) { t.field_text(1, ref, value); };
  };
  // The numbers are kind, type, flags, repetitions, index bits, auto-enter code, auto-enter bits,
  // validation bits and maximum characters; those left out are at their defaults. For Get(UUID),
  // 0x0188 is 0x0100 prohibits, 0x0080 replaces and 0x0008 calculated, while 0x1C is 0x10 unique,
  // 0x08 not-empty and 0x04 strict. Most switched-off cases store the value but clear its bit, and
  // expect it to be ignored.
  const Case cases[] = {
      {"plain", {1, 1}, none, ""},
      {"value index", {1, 1, 0, 1, 0x80}, none, "indexed"},
      {"word index", {1, 1, 0, 1, 0x20}, none, "word-indexed"},
      {"both indexes", {1, 1, 0, 1, 0xA0}, none, "indexed word-indexed"},
      {"serial with its next value",
       {1, 2, 0, 1, 0, 0, 0x0002},
       text(kFieldSerialNextRef, "527"),
       "serial:527"},
      {"serial switched off keeps no next value",
       {1, 2, 0, 1, 0, 0, 0x0000},
       text(kFieldSerialNextRef, "1"),
       ""},
      {"constant data", {1, 1, 0, 1, 0, 0, 0x0004}, text(kFieldConstantRef, "456"), "constant:456"},
      {"constant switched off", {1, 1, 0, 1, 0, 0, 0}, text(kFieldConstantRef, "456"), ""},
      {"Get(UUID)",
       {1, 1, 0, 1, 0x80, 0, 0x0188, 0x1C},
       [](Hbam7Table& t) { t.compiled_calculation(1, kCompiledUuid); },
       "indexed uuid replaces prohibits strict not-empty unique"},
      {"another calculation",
       {1, 1, 0, 1, 0, 0, 0x0008},
       [](Hbam7Table& t) {
         // These bytes are not the ones of kCompiledUuid, so the field is described as an ordinary
         // calculation.
         t.compiled_calculation(1, {0x9B, 0x65, 0x00});
       },
       "calculated"},
      {"the UUID form behind a switched-off calculation",
       {1, 1, 0, 1, 0, 0, 0x0080},
       [](Hbam7Table& t) { t.compiled_calculation(1, kCompiledUuid); },
       "replaces"},
      {"creation date", {1, 3, 0, 1, 0, 0, 0x0001}, none, "stamp:creation date"},
      {"creation timestamp", {1, 5, 0, 1, 0, 2, 0x0001}, none, "stamp:creation timestamp"},
      {"creation account", {1, 1, 0, 1, 0, 4, 0x0001}, none, "stamp:creation account name"},
      {"modification timestamp",
       {1, 5, 0, 1, 0, 7, 0x0101, 0x200C},
       none,
       "stamp:modification timestamp prohibits strict not-empty four-digit-year"},
      {"modification account", {1, 1, 0, 1, 0, 9, 0x0001}, none, "stamp:modification account name"},
      {"a code of no known meaning", {1, 1, 0, 1, 0, 5, 0x0001}, none, "stamp:unknown"},
      {"a code behind a switched-off flag", {1, 1, 0, 1, 0, 7, 0}, none, ""},
      {"external storage", {1, 6, 0, 1, 0, 0, 0x2000}, none, "external"},
      {"maximum characters", {1, 1, 0, 1, 0, 0, 0, 0x0200, 9999}, none, "max:9999"},
      {"a count behind a switched-off flag", {1, 1, 0, 1, 0, 0, 0, 0, 9999}, none, ""},
      {"value list 1",
       {1, 1, 0, 1, 0, 0, 0, 0x0100},
       [](Hbam7Table& t) { t.value_list_ref(1, 1); },
       "list:1"},
      {"value list 300 (a two-byte key)",
       {1, 1, 0, 1, 0, 0, 0, 0x0100},
       [](Hbam7Table& t) { t.value_list_ref(1, 300); },
       "list:300"},
      {"a value list reference of another tag",
       {1, 1, 0, 1, 0, 0, 0, 0x0100},
       [](Hbam7Table& t) {
         // The reference is complete, but its first byte is not the 0x02 of a value list. The flag
         // stays on, so the list is reported without an id.
         t.field_ref(1, kFieldValueListRef, {0x03, 0x01, 0x01});
       },
       "list:?"},
      {"a value list reference cut short",
       {1, 1, 0, 1, 0, 0, 0, 0x0100},
       [](Hbam7Table& t) {
         // The second byte announces two key bytes and only one follows. The reader must not go
         // past the end and must not build an id from the half it has.
         t.field_ref(1, kFieldValueListRef, {0x02, 0x02, 0x80});
       },
       "list:?"},
      {"no value list reference at all", {1, 1, 0, 1, 0, 0, 0, 0x0100}, none, "list:?"},
      {"a value list behind a switched-off flag",
       {1, 1, 0, 1, 0, 0, 0, 0},
       [](Hbam7Table& t) { t.value_list_ref(1, 1); },
       ""},
      {"bits of no known meaning are kept",
       {1, 6, 0, 1, 0x01, 0, 0x3000, 0x80C1},
       none,
       "external unknown:01,1000,000080C1"},
      {"a calculation's bytes are no options",
       {2, 2, 0, 1, 0x80, 0, 0x0002, 0x18},
       text(kFieldSerialNextRef, "1"),
       "no options"},
      {"a summary's neither", {3, 2, 0, 1, 0x80}, none, "no options"},
      {"comment and tags on a calculation",
       {2, 1},
       [](Hbam7Table& t) {
         t.field_text(1, kFieldCommentRef, "Worked out");
         // Tags are separated by spaces, and the space at the end makes no empty third tag. The
         // first tag starts with the mark #^FMI, which sets pk-tag; the next case shows that the
         // mark further inside a tag does not.
         t.field_text(1, kFieldTagListRef, "#^FMI* #_FMI_0 ");
       },
       "no options pk-tag comment:Worked out tag:#^FMI* tag:#_FMI_0"},
      {"a tag that only holds the mark later is no primary-key tag",
       {1, 1},
       text(kFieldTagListRef, "x#^FMI key"),
       "tag:x#^FMI tag:key"},
      {"a comment is handed over as stored",
       {1, 1},
       text(kFieldCommentRef, "../up\x01\nthere"),
       "comment:../up\x01\nthere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database database;
    Hbam7Table& table = database.table(1, "T").column(1, "f", c.definition);
    // Runs after the column is defined, and on the table inside database, so that what it adds is
    // part of the file options_of builds.
    c.refs(table);
    EXPECT_EQ(options_of(database), std::vector<std::string>{c.expected});
  }
}

// A definition too short for its bytes, or with a kind of no meaning, has no options and says why
// once, in its issue; the read never fails.
TEST(FieldOptions, UnreadableDefinitionsHaveNone) {
  Bytes short_one = field_definition({1, 1, 0, 1, 0x80, 0, 0x0002, 0x18});
  // Cut to 23 of the 26 bytes, through the middle of the maximum character count. The option bytes
  // before the cut are still there, but none of them may be used.
  short_one.resize(23);
  Bytes odd_kind = field_definition({9, 1, 0, 1, 0x80});
  Hbam7Database database;
  Hbam7Table& table = database.table(1, "T").column(1, "a").column(2, "b").column(3, "c");
  table.definitions = {{1, short_one}, {2, odd_kind}};
  // Both texts are references of their own and do not depend on the definition. The comment is
  // therefore still reported, while the serial value has no option left to belong to.
  table.field_text(1, kFieldSerialNextRef, "5").field_text(1, kFieldCommentRef, "kept");
  EXPECT_EQ(options_of(database),
            (std::vector<std::string>{"no options comment:kept", "no options", "no options"}));
  // The same database is read again to see the reasons: too short gives 2, a kind of no meaning
  // gives 3, and field c, which has no definition, gives 1.
  EXPECT_EQ(definitions_of(database),
            (std::vector<std::string>{"a: kind 1 type 1 x1 issue 2", "b: kind 1 type 1 x1 issue 3",
                                      "c: kind 1 type 1 x1 issue 1"}));
}

// The further references of a field no name reached make no column, and those of one field
// never reach another.
TEST(FieldOptions, ReferencesStayWithTheirField) {
  Hbam7Database database;
  database.table(1, "T")
      .column(1, "a", {1, 1, 0, 1, 0, 0, 0x0002})
      .column(2, "b", {1, 1, 0, 1, 0, 0, 0x0002})
      .field_text(2, kFieldSerialNextRef, "20")
      .field_text(5, kFieldCommentRef, "nobody's");
  // Both fields are serials, but only field 2 has a next value stored. Field 1 must show an empty
  // one and not borrow the 20, and the comment of field 5 must not turn up anywhere.
  EXPECT_EQ(options_of(database), (std::vector<std::string>{"serial:", "serial:20"}));
}

// The catalogue walk and read_columns give the same options.
TEST(FieldOptions, TheCatalogueWalkGivesTheSame) {
  Hbam7Database database;
  database.table(1, "T")
      .column(1, "a", {1, 2, 0, 1, 0x80, 0, 0x0002, 0x18})
      .field_text(1, kFieldSerialNextRef, "7")
      .field_text(1, kFieldCommentRef, "key");
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  TableInfo table;
  table.id = 1;
  TableCatalogue catalogue;
  // This walk hands back its result through the last argument and its error as the return value,
  // while read_columns does it the other way round.
  EXPECT_EQ(read_table_catalogue(*file, table, catalogue), ReaderError::none);
  ASSERT_TRUE(catalogue.columns);
  ASSERT_EQ(catalogue.columns->items.size(), 1u);
  // The single field is at position 0. Its validation bits 0x18 are 0x10 and 0x08, which gives
  // unique and not-empty.
  EXPECT_EQ(describe_options(catalogue.columns->items[0], field_texts(*catalogue.columns, 0)),
            "indexed serial:7 not-empty unique comment:key");
}

TEST(FieldOptions, OlderLayoutFieldsHaveNone) {
  OlderDatabase database;
  // The type bytes are valid, so it is the layout and not a damaged definition that leaves the
  // field without options.
  database.column(1, "Name", {0x00, 0x01, 0x00, 0x00});
  EXPECT_EQ(options_of(database), std::vector<std::string>{"no options"});
}

// A list built by hand has no texts; field_texts still reads.
TEST(FieldOptions, FieldTextsOfAListWithoutTexts) {
  ColumnList list;
  list.items.resize(2);
  // Asks for the second field, so a reader that took the position without checking it against the
  // texts would read past their end.
  EXPECT_TRUE(field_texts(list, 1).comment.empty());
}

// The builder writes the words where real definitions keep them: Ooe's TextField_lotsTurnedOn
// (bytes 7 and 19 are not interpreted and left 0 by the builder).
TEST(FieldOptions, BuilderWritesTheDefinitionByteForByte) {
  // Numbers are stored with the high byte first: 0x010C in bytes 10 and 11, 0x83D9 in bytes 14 and
  // 15, 9999 as 27 0F in bytes 22 and 23, and the single repetition in the last two. The index
  // bits 0x80 are byte 8.
  EXPECT_EQ(field_definition({1, 1, 0, 1, 0x80, 0, 0x010C, 0x83D9, 9999}),
            (Bytes{0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x01, 0x0C, 0x00,
                   0x00, 0x83, 0xD9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x0F, 0x00, 0x01}));
}

// The options of the real files' fields, as the vendor's own reports give them: every field of a
// table that has any (fields: none), or the fields named.
TEST(FieldOptions, RealFiles) {
  struct Case {
    const char* file;
    const char* table;
    std::vector<std::string> fields;    // the fields looked at; empty: those with options
    std::vector<std::string> expected;  // "field: options"
  };
  // TextField_lotsTurnedOn shows how unknown bits are left over. Its validation bits are 0x83D9;
  // taking away 0x0200 for the maximum, 0x0100 for the value list, 0x10 for unique and 0x08 for
  // not-empty leaves 0x80C1, which is what the last group of "unknown" prints.
  const Case cases[] = {
      {"Ooe.fmp12",
       "TestTable",
       {},
       {"ID: indexed uuid replaces prohibits strict not-empty unique comment:Unique identifier of "
        "each record in this table",
        "TextField_lotsTurnedOn: indexed constant:456 calculated prohibits not-empty unique list:1 "
        "max:9999 unknown:00,0000,000080C1",
        "ContainerField1_RC: external unknown:00,1000,00000000",
        "ContainerField1_RC_dynamicPath: external unknown:00,1000,00000000",
        "CreationTimestamp: stamp:creation timestamp"}},
      {"Ooe.fmp12",
       "Contacts",
       {},
       {"ID: indexed uuid replaces prohibits strict not-empty unique pk-tag comment:Unique "
        "identifier of each record in this table tag:#^FMI* tag:#_FMI_0",
        "CreationTimestamp: stamp:creation timestamp prohibits strict not-empty four-digit-year "
        "comment:Date and time each record was created tag:#_FMI_0",
        "CreatedBy: stamp:creation account name prohibits strict not-empty comment:Account name "
        "of the user who created each record tag:#_FMI_0",
        "ModificationTimestamp: stamp:modification timestamp prohibits strict not-empty "
        "four-digit-year comment:Date and time each record was last modified tag:#_FMI_0",
        "ModifiedBy: stamp:modification account name prohibits strict not-empty comment:Account "
        "name of the user who last modified each record tag:#_FMI_0",
        "ID_TestTable: indexed"}},
      {"DocumentFieldIDs.fmp12", "Interface", {}, {"ID: serial:527"}},
      {"Contacts.fmp12",
       "Contacts",
       {"CONTACT ID MATCHING FIELD", "First", "Notes", "ExtraField"},
       {"CONTACT ID MATCHING FIELD: indexed serial:2",
        "First: indexed word-indexed constant:New Contact replaces", "Notes: indexed",
        "ExtraField: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.table);
    ReaderError code = ReaderError::none;
    DbFilePtr file = db_open((std::string(KELPSIFT_REAL_DIR) + "/" + c.file).c_str(), &code);
    // Stops the whole test when a file cannot be opened, since the lines below need it; the
    // reader's code is added to the failure.
    ASSERT_TRUE(file) << code;
    TableListPtr tables = read_tables(*file, &code);
    ASSERT_TRUE(tables);
    std::vector<std::string> found;
    for (const TableInfo& table : tables->items) {
      // The conversion to std::string makes this a comparison of the text and not of two
      // addresses.
      if (std::string(table.name) != c.table) continue;
      ColumnListPtr list = read_columns(*file, table, &code);
      for (std::size_t i = 0; i < list->items.size(); ++i) {
        const std::string name = list->items[i].name;
        const std::string options = describe_options(list->items[i], field_texts(*list, i));
        const bool named = std::find(c.fields.begin(), c.fields.end(), name) != c.fields.end();
        // The condition depends on the case. Without a list of fields, those with an empty
        // description or "no options" are skipped; with a list, only the fields not in it are.
        // That is why ExtraField is expected with nothing after its colon: it was asked for by
        // name.
        if (c.fields.empty() ? options.empty() || options == "no options" : !named) continue;
        found.push_back(name + ": " + options);
      }
    }
    // The order counts too: fields are expected in the order of the table's column list. A table
    // name that is not in the file leaves found empty, so it fails here and is not passed over.
    EXPECT_EQ(found, c.expected);
  }
}

}  // namespace
}  // namespace kelpsift::test
