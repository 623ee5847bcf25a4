// The column catalogue of one table: HBAM7 column definitions inside the table's section, the
// older layout's names and type information, and hostile definition chunks.
#include <gtest/gtest.h>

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

Columns columns_of(DbFile& file, std::int32_t table_id) {
  TableInfo table;
  table.id = table_id;
  int code = -1;
  ColumnListPtr list = read_columns(file, table, &code);
  EXPECT_EQ(code, ERR_NONE);
  Columns result;
  if (!list) {
    ADD_FAILURE() << "no column list";
    return result;
  }
  for (const ColumnInfo& c : list->items)
    result.emplace_back(c.index, c.name, c.type, c.type_detail);
  return result;
}

Columns columns_of(const Database& database, std::int32_t table_id = 1) {
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  return columns_of(*file, table_id);
}

TEST(ReadColumns, Hbam7ColumnsInIndexOrderWithoutGaps) {
  Hbam7Database database;
  database.table(1, "People").column(4, "städt").column(1, "name").column(2, "age");
  database.table(2, "Other").column(1, "elsewhere");
  EXPECT_EQ(columns_of(database),
            (Columns{{1, "name", 0, 0}, {2, "age", 0, 0}, {4, "städt", 0, 0}}));
  EXPECT_EQ(columns_of(database, 2), (Columns{{1, "elsewhere", 0, 0}}));
}

TEST(ReadColumns, TableTheFileDoesNotHoldHasNoColumns) {
  Hbam7Database database;
  database.table(1, "People").column(1, "name");
  EXPECT_EQ(columns_of(database, 7), Columns{});
}

TEST(ReadColumns, NameLongerThan63BytesIsCut) {
  Hbam7Database database;
  database.table(1, "People").column(1, std::string(80, 'c'));
  EXPECT_EQ(columns_of(database), (Columns{{1, std::string(63, 'c'), 0, 0}}));
}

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
    database.table(1, "People").column(1, "name").raw(c.below, c.chunk);
    EXPECT_EQ(columns_of(database), c.expected);
  }
}

TEST(ReadColumns, Hbam7OddKeysDefineNoColumn) {
  using namespace hbam7;
  Hbam7Database database;
  database.table(1, "People").column(1, "name");
  // Empty and four-byte column keys have the value 0.
  database.raw_at({key_bytes(129), key_bytes(3), key_bytes(5), Bytes{}},
                  field_simple(16, hbam7_text("empty")));
  database.raw_at({key_bytes(129), key_bytes(3), key_bytes(5), Bytes{0, 0, 0, 2}},
                  field_simple(16, hbam7_text("wide")));
  // No table key in front: not a column definition of any table.
  database.raw_at({key_bytes(3), key_bytes(5), key_bytes(2)}, field_simple(16, hbam7_text("x")));
  EXPECT_EQ(columns_of(database), (Columns{{1, "name", 0, 0}}));
}

TEST(ReadColumns, ChunkPastTheTableEndsItsSector) {
  using namespace hbam7;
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
  EXPECT_EQ(columns_of(*file, 1), (Columns{{1, "one", 0, 0}, {3, "three", 0, 0}}));
  EXPECT_EQ(columns_of(*file, 2), (Columns{{1, "theirs", 0, 0}}));
}

TEST(ReadColumns, ChunkAtDepthZeroIsNotWindowedByAKeyLeftFromEarlier) {
  using namespace hbam7;
  // Sector 2 leaves table key 130 in path entry 0; sector 3 opens with a data chunk at depth 0.
  const Bytes sector2 = concat({push_key(130), pop()});
  const Bytes sector3 = concat({data_simple({0x41, 0x42}), push_key(129), push_key(3), push_key(5),
                                push_key(1), field_simple(16, hbam7_text("name"))});
  TempDir dir;
  DbFilePtr file = open_bytes_as(dir, build_raw_file(raw_file(Layout::hbam7, {sector2, sector3})));
  EXPECT_EQ(columns_of(*file, 1), (Columns{{1, "name", 0, 0}}));
}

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
    database.column(3, "Amount", c.type_bytes).column(1, "Ändert");
    EXPECT_EQ(columns_of(database),
              (Columns{{1, "Ändert", 0, 0}, {3, "Amount", c.type, c.type_detail}}));
  }
}

TEST(ReadColumns, OlderLayoutTypeBeforeAnyHigherNameIsDropped) {
  OlderDatabase database;
  database.column(2, "Name").column(5, "Price");
  // Type information for column 6 and, before its name, for column 4 (column 5 named already
  // makes room for it).
  database.raw({3, 5, 6}, older::field_simple(2, {0x00, 0x05, 0x00, 0x02}));
  database.raw({3, 5, 4}, older::field_simple(2, {0x00, 0x06, 0x00, 0x01}));
  database.raw({3, 5, 4}, older::field_simple(1, mac_roman("Later")));
  EXPECT_EQ(columns_of(database),
            (Columns{{2, "Name", 0, 0}, {4, "Later", 6, 1}, {5, "Price", 0, 0}}));
}

TEST(ReadColumns, OlderLayoutHighColumnNumberStaysCheap) {
  OlderDatabase database;
  database.column(1, "First");
  database.raw({3, 5, 4243455}, older::field_simple(1, mac_roman("Last")));
  EXPECT_EQ(columns_of(database), (Columns{{1, "First", 0, 0}, {4243455, "Last", 0, 0}}));
}

TEST(ReadColumns, FreeColumnsAcceptsNone) {
  free_columns(nullptr);
}

// ---- field definitions ----

std::string describe(const FieldDefinition& d) {
  return "kind " + std::to_string(static_cast<int>(d.kind)) + " type " +
         std::to_string(static_cast<int>(d.type)) + (d.global ? " global" : "") +
         (d.unstored ? " unstored" : "") + " x" + std::to_string(d.repetitions) + " issue " +
         std::to_string(static_cast<int>(d.issue));
}

std::vector<std::string> definitions_of(const Database& database) {
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  TableInfo table;
  table.id = 1;
  int code = -1;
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
  database.table(1, "Things")
      .column(1, "name", {1, 1, 0, 1})
      .column(2, "price", {1, 2, 0, 1})
      .column(3, "total", {3, 2, 0, 1})
      .column(4, "shown", {2, 1, 0x02, 1})
      .column(5, "setting", {1, 4, 0x01, 1})
      .column(6, "phones", {1, 1, 0, 10})
      .column(7, "plain");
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
  short_one.resize(25);
  Bytes odd_kind = field_definition({7, 2, 0, 1});
  Bytes odd_type = field_definition({1, 9, 0, 1});
  Hbam7Database database;
  Hbam7Table& table = database.table(1, "Odd").column(1, "a").column(2, "b").column(3, "c");
  table.definitions = {{1, short_one}, {2, odd_kind}, {3, odd_type}};
  EXPECT_EQ(definitions_of(database),
            (std::vector<std::string>{"a: kind 1 type 1 x1 issue 2", "b: kind 1 type 1 x1 issue 3",
                                      "c: kind 1 type 1 x1 issue 4"}));
}

}  // namespace
}  // namespace kelpsift::test
