// The table catalogue: tables named in the catalogue of HBAM7 files, the single table of an
// older-layout file named after the file, and hostile or odd definition chunks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "reader/catalogue.h"
#include "support/built_file.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

using Listed = std::vector<std::pair<std::int32_t, std::string>>;

Listed listed(const TableList& list) {
  Listed result;
  for (const TableInfo& table : list.items) result.emplace_back(table.id, table.name);
  return result;
}

// The tables of an opened file; fails the test when no list comes back.
Listed tables_of(DbFile& file) {
  ReaderError code = ReaderError::none;
  TableListPtr list = read_tables(file, &code);
  EXPECT_EQ(code, ReaderError::none);
  if (!list) {
    ADD_FAILURE() << "no table list";
    return {};
  }
  return listed(*list);
}

Listed tables_of(const Database& database) {
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  return tables_of(*file);
}

// The name chunk of table key tk at 3, 16, 5, tk, with the pops that close it.
Bytes name_definition(std::uint64_t tk, const std::string& name) {
  using namespace hbam7;
  return concat({push_key(3), push_key(16), push_key(5), push_key(tk),
                 field_simple(16, hbam7_text(name)), pop(), pop(), pop(), pop()});
}

TEST(ReadTables, OlderLayoutHasOneTableNamedAfterTheFile) {
  struct Case {
    std::string file_name;
    std::string table_name;
  };
  const std::string seventy = std::string(60, 'x') + ".dat" + std::string(6, 'y');
  const Case cases[] = {
      {"Invoices.dat", "Invoices"},
      {"archive.tar.dat", "archive.tar"},
      {".hidden", ".hidden"},
      {"plain", "plain"},
      {"a.", "a"},
      {"sub/dir/Invoices.dat", "Invoices"},
      {seventy, std::string(60, 'x')},  // cut to 63 characters first, then the extension
  };
  OlderDatabase database;
  database.column(1, "Amount").record(1, {{1, "12"}});
  const Bytes bytes = database.build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    TempDir dir;
    DbFilePtr file = open_bytes_as(dir, bytes, c.file_name);
    EXPECT_EQ(tables_of(*file), (Listed{{1, c.table_name}}));
  }
}

TEST(ReadTables, NamedTablesInIdOrderUnnamedOnesDropped) {
  Hbam7Database database;
  database.table(5, "顧客");
  database.table(1, "Kunden");
  database.table(3).column(1, "never listed");  // numbered but never named
  database.table(2, "Café");
  EXPECT_EQ(tables_of(database), (Listed{{1, "Kunden"}, {2, "Café"}, {5, "顧客"}}));
}

TEST(ReadTables, FileWithoutDefinitionsGivesAnEmptyList) {
  Hbam7Database database;
  database.table(1).column(1, "a").record(1, {{1, "x"}});
  EXPECT_EQ(tables_of(database), Listed{});
}

TEST(ReadTables, NameLongerThan63BytesIsCut) {
  Hbam7Database database;
  database.table(1, std::string(70, 'n'));
  EXPECT_EQ(tables_of(database), (Listed{{1, std::string(63, 'n')}}));
}

TEST(ReadTables, DefinitionChunksThatNameNoTable) {
  using namespace hbam7;
  struct Case {
    const char* what;
    KeyPath path;
    Bytes chunk;
    Listed expected;
  };
  const Bytes other = hbam7_text("Other");
  const Case cases[] = {
      {"table key 0x80 gives table 0",
       {key_bytes(3), key_bytes(16), key_bytes(5), key_bytes(128)},
       field_simple(16, other),
       {{1, "People"}}},
      {"directly under 3, 16, 5",
       {key_bytes(3), key_bytes(16), key_bytes(5)},
       field_simple(16, other),
       {{1, "People"}}},
      {"a later name replaces the earlier",
       {key_bytes(3), key_bytes(16), key_bytes(5), key_bytes(129)},
       field_simple(16, other),
       {{1, "Other"}}},
      {"another reference only makes room",
       {key_bytes(3), key_bytes(16), key_bytes(5), key_bytes(130)},
       field_simple(17, other),
       {{1, "People"}}},
      {"not a simple reference",
       {key_bytes(3), key_bytes(16), key_bytes(5), key_bytes(130)},
       field_long(Bytes{0, 0, 16}, other),
       {{1, "People"}}},
      {"third key is not 5",
       {key_bytes(3), key_bytes(16), key_bytes(6), key_bytes(130)},
       field_simple(16, other),
       {{1, "People"}}},
      {"empty table key",
       {key_bytes(3), key_bytes(16), key_bytes(5), Bytes{}},
       field_simple(16, other),
       {{1, "People"}}},
      {"four-byte table key",
       {key_bytes(3), key_bytes(16), key_bytes(5), Bytes{0, 0, 0, 0x82}},
       field_simple(16, other),
       {{1, "People"}}},
      {"deeper, last key 7",
       {key_bytes(3), key_bytes(16), key_bytes(5), key_bytes(129), key_bytes(7)},
       field_simple(16, other),
       {{1, "People"}}},
      {"deeper, the last key names the table",
       {key_bytes(3), key_bytes(16), key_bytes(5), key_bytes(129), key_bytes(131)},
       field_simple(16, other),
       {{1, "People"}, {3, "Other"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database database;
    database.table(1, "People");
    database.raw_at(c.path, c.chunk);
    EXPECT_EQ(tables_of(database), c.expected);
  }
}

TEST(ReadTables, ChunkPastTheCatalogueEndsItsSector) {
  using namespace hbam7;
  // Sector 2: table 1, then a section under first key 4, then table 2 (not looked at: the
  // sector's chunks are sorted by path). Sector 3: table 5.
  const Bytes sector2 =
      concat({name_definition(129, "One"), push_key(4), pop(), name_definition(130, "Two")});
  const Bytes sector3 = name_definition(133, "Five");
  TempDir dir;
  DbFilePtr file = open_bytes_as(dir, build_raw_file(raw_file(Layout::hbam7, {sector2, sector3})));
  EXPECT_EQ(tables_of(*file), (Listed{{1, "One"}, {5, "Five"}}));
}

TEST(ReadTables, ChunkAtDepthZeroIsNotWindowedByAKeyLeftFromEarlier) {
  using namespace hbam7;
  // Sector 2 leaves key 9 in path entry 0; sector 3 opens with a data chunk at depth 0.
  const Bytes sector2 = concat({push_key(9), pop()});
  const Bytes sector3 = concat({data_simple({0x41, 0x42}), name_definition(129, "People")});
  TempDir dir;
  DbFilePtr file = open_bytes_as(dir, build_raw_file(raw_file(Layout::hbam7, {sector2, sector3})));
  EXPECT_EQ(tables_of(*file), (Listed{{1, "People"}}));
  EXPECT_EQ(tables_of(*file), (Listed{{1, "People"}}));  // a second walk reads the same
}

TEST(ReadTables, FreeTablesAcceptsNone) {
  free_tables(nullptr);
}

}  // namespace
}  // namespace kelpsift::test
