// The design a file keeps beside its rows: table occurrences and relationships resolved to base
// table fields, what a pool object says about itself, and the stored values of global fields;
// on builder files (odd and hostile ones among them) and on the real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reader/catalogue.h"
#include "reader/globals.h"
#include "reader/key_path.h"
#include "reader/structure.h"
#include "support/built_file.h"
#include "support/chunk_encoder.h"
#include "support/db_builder.h"
#include "support/harness.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

// The build supplies KELPSIFT_REAL_DIR. The real-file tests join their file names and the folder
// of expected exports to this path, so they depend on the contents of that directory.
const fs::path kRealDir = KELPSIFT_REAL_DIR;

// Copies the bytes out, so the result can be kept and compared after the walk has moved on from
// the chunk.
Bytes view_bytes(const ChunkRef& ref) {
  return Bytes(ref.bytes, ref.bytes + ref.len);
}

// Short texts for the expected strings below. The switch has no default, so a compiler that checks
// enum switches can point at a state added without a text; the "?" covers a value that matches
// none of the cases.
const char* state_name(EndState state) {
  switch (state) {
    case EndState::resolved:
      return "resolved";
    case EndState::unreadable:
      return "unreadable";
    case EndState::missing_occurrence:
      return "no occurrence";
    case EndState::other_file:
      return "other file";
    case EndState::missing_table:
      return "no table";
    case EndState::missing_field:
      return "no field";
  }
  return "?";
}

// A resolved end is shown by names, any other by its state and the two stored numbers, so a test
// pins both the reason and what was read. Occurrence 130 with field 77 gives "no field (130/77)".
std::string describe_end(const PredicateEnd& end) {
  if (end.state == EndState::resolved) return end.table_name + "." + end.field_name;
  return std::string(state_name(end.state)) + " (" + std::to_string(end.occurrence) + "/" +
         std::to_string(end.field) + ")";
}

// "R1: People.id = Orders.person" per predicate; "op 6" for an operator of no known meaning.
std::vector<std::string> describe(const FileStructure& structure) {
  std::vector<std::string> lines;
  for (const Relationship& relationship : structure.relationships) {
    for (const Predicate& predicate : relationship.predicates) {
      // The raw code is printed for whatever was not recognised as equality, so an empty predicate
      // reads "op 0" while a predicate whose stored code is 0 reads "=".
      const std::string op = predicate.op == PredicateOperator::equal
                                 ? "="
                                 : "op " + std::to_string(predicate.operator_code);
      // The suffix comes from the predicate itself, not from its ends: with operator 6 both ends
      // can print their names and the line still closes with "(unresolved)".
      lines.push_back("R" + std::to_string(relationship.id) + ": " + describe_end(predicate.left) +
                      " " + op + " " + describe_end(predicate.right) +
                      (predicate.resolved() ? "" : " (unresolved)"));
    }
  }
  return lines;
}

// Holds the open file and the table list together with the structure read from them, so all three
// live equally long in a test. The code is stored rather than checked here, which leaves each test
// to state what it expects.
struct ReadStructure {
  DbFilePtr file;
  TableListPtr tables;
  FileStructure structure;
  ReaderError code = ReaderError::none;
};

// The caller declares its TempDir before the result, so the result, with its open file, is
// destroyed first and the directory after it. A failed table read is reported with EXPECT, since
// the ASSERT macros cannot be used in a function that returns a value.
ReadStructure read_structure_of(const TempDir& dir, const Database& database) {
  ReadStructure read;
  read.file = open_built(dir, database);
  ReaderError code = ReaderError::none;
  read.tables = read_tables(*read.file, &code);
  EXPECT_EQ(code, ReaderError::none);
  read.code = read_structure(*read.file, *read.tables, read.structure);
  return read;
}

// People (id 1, name 2) and Orders (id 1, person 2); occurrences of both, one of another file's
// table, one of a table this file lacks.
Hbam7Database people_and_orders() {
  Hbam7Database database;
  database.table(1, "People").column(1, "id").column(2, "name");
  database.table(2, "Orders").column(1, "id").column(2, "person");
  // Each entry is key, name and base table number. Invoices carries table 2, which exists here as
  // Orders, so a reader that overlooked the 0x04 would resolve it to the wrong table instead of
  // reporting another file.
  database.occurrences = {
      {129, "People", 1}, {130, "Orders", 2}, {131, "Invoices", 2, 0x04}, {132, "Ghost", 9}};
  return database;
}

TEST(ReadStructure, OccurrencesNameTheirBaseTables) {
  TempDir dir;
  const ReadStructure read = read_structure_of(dir, people_and_orders());
  EXPECT_EQ(read.code, ReaderError::none);
  std::vector<std::string> lines;
  for (const TableOccurrence& o : read.structure.occurrences) {
    lines.push_back(std::to_string(o.key) + " " + o.name + " table " + std::to_string(o.table_id) +
                    (o.source == OccurrenceSource::local ? " here" : "") +
                    (o.source == OccurrenceSource::other_file ? " elsewhere" : ""));
  }
  // Ghost counts as "here" although no table 9 was built: the source tells which file the table
  // belongs to, not whether it was found. The missing table shows up when a predicate is resolved
  // through it.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"129 People table 1 here", "130 Orders table 2 here",
                                      "131 Invoices table 2 elsewhere", "132 Ghost table 9 here"}));
  ASSERT_NE(read.structure.occurrence(130), nullptr);
  EXPECT_EQ(read.structure.occurrence(130)->name, "Orders");
  // 133 is one past the last key, and an unknown key gives a null pointer, so callers have to test
  // the result before using it.
  EXPECT_EQ(read.structure.occurrence(133), nullptr);
}

// Each relationship with what its predicates resolve to; the dangling ones are kept with their
// reason, never a failure.
TEST(ReadStructure, PredicatesResolveToBaseTableFieldsOrSayWhyNot) {
  struct Case {
    const char* what;
    // The numbers are relationship, left occurrence, right occurrence, then per predicate
    // operator, left field and right field. {1, 129, 130, {{0x00, 1, 2}}} is field 1 of occurrence
    // 129 equal to field 2 of occurrence 130, hence "People.id = Orders.person".
    RelationshipSpec relationship;
    std::string expected;
  };
  // Each failing case breaks one thing and leaves the other end good, which shows that the ends
  // are resolved independently. Field 300 does not fit in a single byte, so that case also covers
  // a key wider than the one-byte field keys elsewhere; its number must come back whole.
  const Case cases[] = {
      {"equal, resolved", {1, 129, 130, {{0x00, 1, 2}}}, "R1: People.id = Orders.person"},
      {"the other way round", {1, 130, 129, {{0x00, 2, 1}}}, "R1: Orders.person = People.id"},
      {"an operator of no known meaning",
       {1, 130, 129, {{0x06, 2, 1}}},
       "R1: Orders.person op 6 People.id (unresolved)"},
      {"no such occurrence",
       {1, 129, 999, {{0x00, 1, 2}}},
       "R1: People.id = no occurrence (999/2) (unresolved)"},
      {"another file's table",
       {1, 129, 131, {{0x00, 1, 1}}},
       "R1: People.id = other file (131/1) (unresolved)"},
      {"a table the file lacks",
       {1, 132, 129, {{0x00, 1, 1}}},
       "R1: no table (132/1) = People.id (unresolved)"},
      {"no such field",
       {1, 129, 130, {{0x00, 1, 77}}},
       "R1: People.id = no field (130/77) (unresolved)"},
      {"a field number above 127",
       {1, 129, 130, {{0x00, 300, 2}}},
       "R1: no field (129/300) = Orders.person (unresolved)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh database for each case, so no relationship of an earlier case appears among the
    // lines compared.
    Hbam7Database database = people_and_orders();
    database.relationships = {c.relationship};
    TempDir dir;
    const ReadStructure read = read_structure_of(dir, database);
    EXPECT_EQ(read.code, ReaderError::none);
    EXPECT_EQ(describe(read.structure), std::vector<std::string>{c.expected});
  }
}

// Relationship records whose bytes cannot be read: the relationship and its predicates are kept,
// unreadable.
TEST(ReadStructure, UnreadableRecordsAreKeptUnreadable) {
  struct Case {
    const char* what;
    Bytes definition;
    Bytes predicate;
    std::string expected;
  };
  // The operator byte, then one tagged key for field 1 and one for field 2. Those field numbers
  // are what remains visible as 0/1 and 0/2 when the definition is the broken part.
  const Bytes good_predicate = {0x00, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02};
  const Bytes good_definition =
      concat({tagged_key(0x04, wide_key(129)), tagged_key(0x04, wide_key(130))});
  // A definition is taken whole or not at all: with a wrong tag on the first key, the good second
  // key 130 is dropped too and both occurrences read 0. In the same way a predicate holding one
  // field loses both field numbers, but it keeps its operator, so "=" is still printed.
  const Case cases[] = {
      {"a definition of one occurrence", tagged_key(0x04, wide_key(129)), good_predicate,
       "R5: unreadable (0/1) = unreadable (0/2) (unresolved)"},
      {"a definition of another tag",
       concat({tagged_key(0x05, wide_key(129)), tagged_key(0x04, wide_key(130))}), good_predicate,
       "R5: unreadable (0/1) = unreadable (0/2) (unresolved)"},
      {"a key length past the end",
       {0x04, 0x09, 0xD0, 0x00},
       good_predicate,
       "R5: unreadable (0/1) = unreadable (0/2) (unresolved)"},
      {"a predicate of one field",
       good_definition,
       {0x00, 0x02, 0x01, 0x01},
       "R5: unreadable (129/0) = unreadable (130/0) (unresolved)"},
      {"an empty predicate: no operator either",
       good_definition,
       {},
       "R5: unreadable (129/0) op 0 unreadable (130/0) (unresolved)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database database = people_and_orders();
    // Stores the given bytes under relationship 5, predicate 1, in place of a RelationshipSpec,
    // which could not express broken records. The base database has no relationships of its own,
    // so one line is expected.
    database.raw_relationships[5] = {c.definition, {{1, c.predicate}}};
    TempDir dir;
    const ReadStructure read = read_structure_of(dir, database);
    EXPECT_EQ(read.code, ReaderError::none);
    EXPECT_EQ(describe(read.structure), std::vector<std::string>{c.expected});
  }
}

// Several predicates of one relationship come in their numbers' order.
TEST(ReadStructure, PredicatesInNumberOrder) {
  Hbam7Database database = people_and_orders();
  // The second predicate has operator 1, which is not taken for equality: both its ends resolve to
  // names, yet it is reported as unresolved and stays in its place after the first.
  database.relationships = {{3, 129, 130, {{0x00, 1, 2}, {0x01, 2, 1}}}};
  TempDir dir;
  const ReadStructure read = read_structure_of(dir, database);
  EXPECT_EQ(describe(read.structure),
            (std::vector<std::string>{"R3: People.id = Orders.person",
                                      "R3: People.name op 1 Orders.id (unresolved)"}));
}

// The absence of a design is a normal result for this layout: the reader returns no error and
// leaves both lists empty.
TEST(ReadStructure, OlderLayoutFilesHaveNone) {
  OlderDatabase database;
  database.column(1, "Name");
  TempDir dir;
  const ReadStructure read = read_structure_of(dir, database);
  EXPECT_EQ(read.code, ReaderError::none);
  EXPECT_TRUE(read.structure.occurrences.empty());
  EXPECT_TRUE(read.structure.relationships.empty());
}

// The builder writes the records as real files keep them.
TEST(ReadStructure, BuilderWritesTheRecordsByteForByte) {
  Hbam7Database database;
  database.table(1, "TestTable").column(14, "ID");
  database.occurrences = {{133, "Contacts_TestTable", 1}};
  // Occurrence 131 is not among those built. The builder writes the number as given without
  // looking it up, so the bytes can be checked without a second occurrence.
  database.relationships = {{1, 133, 131, {{0x00, 14, 7}}}};
  std::map<std::string, Bytes> found;
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  walk_sectors(*file, [&](const Chunk& chunk) {
    // Keeps the simple field references at least four keys deep below top key 3, which is where
    // both the occurrence and the relationship records lie.
    if (chunk.kind != CHUNK_FIELD_REF_SIMPLE || chunk.path_depth < 4 ||
        enclosing_key_value(chunk, 0) != 3) {
      return Flow::go_on;
    }
    // The keys of the path and then the reference number, joined by dots, name each record: path
    // 3, 17, 5, 133 with reference 2 becomes "3.17.5.133.2".
    std::string where;
    for (unsigned i = 0; i < chunk.path_depth; ++i) {
      where += std::to_string(enclosing_key_value(chunk, i)) + ".";
    }
    found[where + std::to_string(chunk.ref_simple)] = view_bytes(chunk.data);
    return Flow::go_on;
  });
  Bytes occurrence = {0x02, 0x01, 0x00, 0x03, 0x02, 0x80, 0x01};
  occurrence.resize(35, 0);
  // Each occurrence is a tag 0x04, a length of 3 and three key bytes. The last key byte is the
  // number less 128: 133 gives 0x05 and 131 gives 0x03. Zeros fill the record up to 22 bytes.
  Bytes relationship = {0x04, 0x03, 0xD0, 0x00, 0x05, 0x04, 0x03, 0xD0, 0x00, 0x03};
  relationship.resize(22, 0);
  EXPECT_EQ(found["3.17.5.133.2"], occurrence);
  // Looking up a path that was not seen inserts empty bytes, so a record the builder left out
  // shows as a failed comparison.
  EXPECT_EQ(found["3.17.5.133.16"], hbam7_text("Contacts_TestTable"));
  EXPECT_EQ(found["3.251.5.1.2"], relationship);
  // A predicate lies one level below its relationship, under key 3, with its own number as the
  // reference. Fields 14 and 7 appear as 0x0E and 0x07, each after a tag of 0x02 and a length of
  // 1.
  EXPECT_EQ(found["3.251.5.1.3.1"], (Bytes{0x00, 0x02, 0x01, 0x0E, 0x02, 0x01, 0x07}));
}

// Ooe's two relationships join TestTable.ID and Contacts.ID_TestTable, once from each side.
TEST(ReadStructure, RealFileOoe) {
  ReaderError code = ReaderError::none;
  DbFilePtr file = db_open((kRealDir / "Ooe.fmp12").c_str(), &code);
  ASSERT_TRUE(file) << code;
  TableListPtr tables = read_tables(*file, &code);
  ASSERT_TRUE(tables);
  FileStructure structure;
  EXPECT_EQ(read_structure(*file, *tables, structure), ReaderError::none);
  EXPECT_EQ(describe(structure),
            (std::vector<std::string>{"R1: TestTable.ID = Contacts.ID_TestTable",
                                      "R2: Contacts.ID_TestTable = TestTable.ID"}));
  std::vector<std::string> names;
  for (const TableOccurrence& o : structure.occurrences) names.push_back(o.name);
  EXPECT_EQ(names, (std::vector<std::string>{"TestTable", "Contacts", "Contacts_TestTable",
                                             "TestTable_Contacts", "blank", "Invoice"}));
  ASSERT_NE(structure.occurrence(136), nullptr);
  EXPECT_EQ(structure.occurrence(136)->source, OccurrenceSource::other_file);
}

// ---- pool objects ----

std::string describe(const PoolObjectInfo& info) {
  // The size is printed only when one was read, so a missing size cannot be mistaken for 0x0.
  // Names go in unescaped, which lets a test compare control characters exactly as stored.
  std::string out = std::to_string(info.object_id) + " kind '" + info.kind + "' name '" +
                    info.original_name + "'";
  if (info.has_size) {
    out += " " + std::to_string(info.width) + "x" + std::to_string(info.height);
  }
  for (const PoolStream& stream : info.streams) {
    out += " " + stream.type + ":" + std::to_string(stream.length);
  }
  return out;
}

std::vector<std::string> pool_objects_of(const Database& database) {
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  const ContainerMapPtr map = build_container_map(*file, 1);
  std::vector<std::string> lines;
  // No map at all and a map without described objects both give an empty list, so callers cannot
  // tell the two apart.
  if (!map) return lines;
  for (const PoolObjectInfo& info : map->objects) lines.push_back(describe(info));
  return lines;
}

TEST(PoolObjectInfo, NameKindSizeAndStreams) {
  struct Case {
    const char* what;
    std::optional<Bytes> directory;
    std::optional<Bytes> name;
    std::optional<Bytes> size;
    std::string expected;  // empty: the object says nothing about itself
  };
  const Bytes png_name = original_name_stream("image", "Soliant-Cloud-Logo.png");
  const Bytes no_names = be_bytes(0, 4);
  Bytes kind_past_end = original_name_stream("image", "a.png");
  // Byte 4, after the four-byte count, is the length of the kind. Only 12 bytes follow it: 5 for
  // "image", 2 for the name's length and 5 for "a.png", so a length of 40 runs past the end.
  kind_past_end[4] = 40;
  Bytes name_past_end = original_name_stream("file", "report.pdf");
  // The stored length still says 10 while 9 bytes of "report.pdf" are left. The expected result
  // has an empty kind as well, although the kind itself lies whole in the stream.
  name_past_end.pop_back();
  // Damaged descriptions still yield an entry for the object, with whatever could be read. The
  // directory claiming three streams keeps its one complete entry, FILE:9, and drops the two stray
  // bytes; a two-byte size, half of what width and height need, is left out. An object with no
  // description yields no entry.
  const Case cases[] = {
      {"a picture", stream_directory({{"DPI_", 4}, {"FNAM", 34}, {"PNGf", 25647}, {"SIZE", 4}}),
       png_name, picture_size(243, 120),
       "1 kind 'image' name 'Soliant-Cloud-Logo.png' 243x120 DPI_:4 FNAM:34 PNGf:25647 SIZE:4"},
      {"a file", stream_directory({{"FILE", 4982}, {"FNAM", 20}}),
       original_name_stream("file", "image.svg"), std::nullopt,
       "1 kind 'file' name 'image.svg' FILE:4982 FNAM:20"},
      {"a name of control characters and ../ is handed over as stored", std::nullopt,
       original_name_stream("file", "../\x01\x1B[2Jx.txt"), std::nullopt,
       "1 kind 'file' name '../\x01\x1B[2Jx.txt'"},
      {"no names", std::nullopt, no_names, std::nullopt, "1 kind '' name ''"},
      {"the kind's length runs past the end", std::nullopt, kind_past_end, std::nullopt,
       "1 kind '' name ''"},
      {"the name's length runs past the end", std::nullopt, name_past_end, std::nullopt,
       "1 kind '' name ''"},
      {"a directory that claims more streams than it holds",
       concat({be_bytes(3, 2), Bytes{'F', 'I', 'L', 'E'}, be_bytes(9, 4), Bytes{'F', 'N'}}),
       std::nullopt, std::nullopt, "1 kind '' name '' FILE:9"},
      {"a size of two bytes", std::nullopt, std::nullopt, Bytes{0x01, 0x02}, "1 kind '' name ''"},
      {"nothing said", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database database;
    Hbam7Table& table = database.table(1, "T").column(1, "photo");
    table.pool_object(1, {0x89, 'P', 'N', 'G'});
    // The pool object was added just above, so back() is its specification; a nullopt leaves that
    // part of the description unset.
    table.pool.back().directory = c.directory;
    table.pool.back().name = c.name;
    table.pool.back().size = c.size;
    const std::vector<std::string> expected =
        c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected};
    EXPECT_EQ(pool_objects_of(database), expected);
  }
}

// The description changes nothing of the object's bytes, and the catalogue walk gives it too.
TEST(PoolObjectInfo, BesideTheBytesInBothWalks) {
  Hbam7Database database;
  Hbam7Table& table = database.table(1, "T").column(1, "photo");
  // The last argument splits the three bytes of object 2 into pieces of two, "ab" and "c". With
  // the single piece of object 5 that makes the count of 3 checked below, which is of pieces and
  // not of objects.
  table.pool_object(2, {'a', 'b', 'c'}, 2).pool_object(5, {'x'});
  table.pool.front().name = original_name_stream("image", "two.png");
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  TableInfo info;
  info.id = 1;
  TableCatalogue catalogue;
  EXPECT_EQ(read_table_catalogue(*file, info, catalogue), ReaderError::none);
  ASSERT_TRUE(catalogue.pool);
  EXPECT_EQ(catalogue.pool->count(), 3u);
  ASSERT_NE(catalogue.pool->object_info(2), nullptr);
  EXPECT_EQ(catalogue.pool->object_info(2)->original_name, "two.png");
  // Object 5 has bytes but no description, so asking for its info gives null; a null here does not
  // mean that the object is absent.
  EXPECT_EQ(catalogue.pool->object_info(5), nullptr);
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t length = 0;
  EXPECT_EQ(assemble_pool_object(*file, catalogue.pool.get(), 2, &bytes, &length), PoolResult::ok);
  EXPECT_EQ(Bytes(bytes.get(), bytes.get() + length), (Bytes{'a', 'b', 'c'}));
}

TEST(PoolObjectInfo, BuilderWritesTheStreamsByteForByte) {
  Bytes expected_name = {0x00, 0x00, 0x00, 0x01, 0x05};
  const Bytes kind = hbam7_text("image");
  expected_name.insert(expected_name.end(), kind.begin(), kind.end());
  const Bytes name = hbam7_text("Soliant-Cloud-Logo.png");
  // The name's length takes two bytes, high byte first, while the kind's takes one. In total that
  // is 4 + 1 + 5 + 2 + 22 = 34 bytes, the FNAM length expected from Contacts.fmp12.
  expected_name.push_back(0x00);
  expected_name.push_back(static_cast<std::uint8_t>(name.size()));
  expected_name.insert(expected_name.end(), name.begin(), name.end());
  EXPECT_EQ(original_name_stream("image", "Soliant-Cloud-Logo.png"), expected_name);
  // The SIZE item: opcode 1B, the four characters, then width and height.
  EXPECT_EQ(hbam7::data_skip({'S', 'I', 'Z', 'E'}, picture_size(243, 120)),
            (Bytes{0x1B, 0x04, 'S', 'I', 'Z', 'E', 0x00, 0xF3, 0x00, 0x78}));
  // 0x1376 is 4982 and 0x14 is 20, the stream lengths expected from Ooe.fmp12. The directory is a
  // two-byte count, then four characters and a four-byte length per stream.
  EXPECT_EQ(stream_directory({{"FILE", 0x1376}, {"FNAM", 0x14}}),
            (Bytes{0x00, 0x02, 'F', 'I', 'L', 'E', 0x00, 0x00, 0x13, 0x76, 'F', 'N', 'A', 'M', 0x00,
                   0x00, 0x00, 0x14}));
}

TEST(PoolObjectInfo, RealFilesNameTheirObjects) {
  struct Case {
    const char* file;
    std::int32_t table;
    std::string expected;
  };
  const Case cases[] = {
      {"Ooe.fmp12", 1, "4 kind 'file' name 'image.svg' FILE:4982 FNAM:20"},
      {"Contacts.fmp12", 1,
       "1 kind 'image' name 'Soliant-Cloud-Logo.png' 243x120 DPI_:4 FNAM:34 PNGf:25647 SIZE:4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReaderError code = ReaderError::none;
    DbFilePtr file = db_open((kRealDir / c.file).c_str(), &code);
    ASSERT_TRUE(file) << code;
    const ContainerMapPtr map = build_container_map(*file, c.table);
    ASSERT_TRUE(map);
    // Has to stop the test when it fails, because the next line indexes the first object.
    ASSERT_EQ(map->objects.size(), 1u);
    EXPECT_EQ(describe(map->objects[0]), c.expected);
  }
}

// ---- global values ----

std::string describe(const GlobalValue& value) {
  // A payload is shown by its size alone, so these tests check how many container bytes were
  // joined, not what they are.
  std::string out = std::to_string(value.field) + " ";
  switch (value.kind) {
    case kelpsift::FieldValue::Kind::text:
      out += "text '" + value.text + "'";
      break;
    case kelpsift::FieldValue::Kind::pool_reference:
      out += "pool '" + value.text + "'";
      break;
    case kelpsift::FieldValue::Kind::payload:
      out += "payload of " + std::to_string(value.bytes.size()) + " bytes";
      break;
  }
  return out + (value.length_differs ? " (length differs)" : "");
}

// Reads the globals of table 1 by both routes and requires equal results, so each case that goes
// through here also covers the catalogue walk. A catalogue without globals counts as an empty
// list.
std::vector<std::string> globals_of(const Database& database) {
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  TableInfo table;
  table.id = 1;
  GlobalValues values;
  EXPECT_EQ(read_global_values(*file, table, values), ReaderError::none);
  std::vector<std::string> lines;
  for (const GlobalValue& value : values.values) lines.push_back(describe(value));
  // The catalogue walk reads the same values.
  TableCatalogue catalogue;
  EXPECT_EQ(read_table_catalogue(*file, table, catalogue), ReaderError::none);
  std::vector<std::string> from_catalogue;
  if (catalogue.globals) {
    for (const GlobalValue& value : catalogue.globals->values) {
      from_catalogue.push_back(describe(value));
    }
  }
  EXPECT_EQ(from_catalogue, lines);
  return lines;
}

TEST(GlobalValues, ShortLongAndContainerValues) {
  const std::string long_text(1220, 'u');
  const Bytes png = concat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(600, 7)});
  struct Case {
    const char* what;
    std::function<void(Hbam7Table&)> values;
    std::vector<std::string> expected;
  };
  // 1220 characters make pieces of 1000 and 220, or two of 610 when that size is given; the 608
  // container bytes split into 256, 256 and 96. A text ending in U+E000 (EE 80 80) is taken as a
  // pool reference, while a plain "1" stays text.
  const Case cases[] = {
      {"a short text",
       [](Hbam7Table& t) { t.global_text(2, "MacBook Pro - Contacts"); },
       {"2 text 'MacBook Pro - Contacts'"}},
      {"a long text in pieces of 1000: a segment and a ref-2 chunk",
       [&](Hbam7Table& t) { t.global_text(5, long_text, GlobalSpec::Form::long_one); },
       {"5 text '" + long_text + "'"}},
      {"a long text whose last piece needs a segment",
       [&](Hbam7Table& t) { t.global_text(5, long_text, GlobalSpec::Form::long_one, 610); },
       {"5 text '" + long_text + "'"}},
      {"a container in segments",
       [&](Hbam7Table& t) { t.global_bytes(3, png, GlobalSpec::Form::segments, 256); },
       {"3 payload of 608 bytes"}},
      {"a pool reference",
       [](Hbam7Table& t) { t.global_text(4, "1f\xEE\x80\x80"); },
       {"4 pool '1f\xEE\x80\x80'"}},
      {"several, in field order",
       [](Hbam7Table& t) { t.global_text(4, "1").global_text(2, "a").global_text(3, "b"); },
       {"2 text 'a'", "3 text 'b'", "4 text '1'"}},
      {"a header that disagrees with the pieces",
       [&](Hbam7Table& t) {
         t.global_text(5, long_text, GlobalSpec::Form::long_one);
         // The header now claims 2000 where the pieces add up to 1220. The joined text is still
         // handed over in full and the difference is only flagged.
         t.globals.back().declared_length = 2000;
       },
       {"5 text '" + long_text + "' (length differs)"}},
      {"none", [](Hbam7Table&) {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database database;
    // The table also gets an ordinary record whose value is "7". No case expects that value, so a
    // reader that took record data for a global would fail.
    Hbam7Table& table = database.table(1, "T").column(1, "id").record(1, {{1, "7"}});
    c.values(table);
    EXPECT_EQ(globals_of(database), c.expected);
  }
}

// Pieces are joined by their numbers, whatever order the file keeps them in; a value's field is
// its number, never a record's.
TEST(GlobalValues, PiecesJoinByNumber) {
  Hbam7Database database;
  Hbam7Table& table = database.table(1, "T").column(2, "g");
  table.raw({8, 2}, hbam7::field_simple(2, hbam7_text("world")));
  table.raw({8, 2}, hbam7::segment(1, hbam7_text("hello ")));
  // The header, written last here, gives the length 11 twice: 6 for "hello " and 5 for "world".
  // The pieces go in as 2, 1, 0, so joining them in file order would give "worldhello ".
  table.raw({8, 2},
            hbam7::field_simple(0, concat({be_bytes(11, 4), be_bytes(11, 4), be_bytes(4, 4)})));
  EXPECT_EQ(globals_of(database), std::vector<std::string>{"2 text 'hello world'"});
}

TEST(GlobalValues, BuilderWritesTheLongFormByteForByte) {
  Hbam7Database database;
  database.table(1, "T").column(5, "g").global_text(5, std::string(1220, 'x'),
                                                    GlobalSpec::Form::long_one);
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  std::vector<std::string> chunks;
  walk_sectors(*file, [&](const Chunk& chunk) {
    // The same place that the raw chunks of PiecesJoinByNumber use: below the table, key 8 and
    // then the field number.
    if (chunk.path_depth == 3 && enclosing_key_value(chunk, 1) == 8) {
      if (chunk.kind == CHUNK_FIELD_REF_SIMPLE && chunk.ref_simple == 0) {
        // 0x04C4 is 1220, the full length of the text. Should the header be missing, this check
        // would not run, but the list compared at the end would then lack "ref 0 of 12".
        EXPECT_EQ(view_bytes(chunk.data),
                  (Bytes{0x00, 0x00, 0x04, 0xC4, 0x00, 0x00, 0x04, 0xC4, 0x00, 0x00, 0x00, 0x04}));
      }
      chunks.push_back((chunk.kind == CHUNK_DATA_SEGMENT ? "segment " : "ref ") +
                       std::to_string(chunk.kind == CHUNK_DATA_SEGMENT ? chunk.segment_index
                                                                       : chunk.ref_simple) +
                       " of " + std::to_string(chunk.data.len));
    }
    return Flow::go_on;
  });
  // Full pieces go into numbered segments and the short last one into a reference chunk that
  // carries the next number. The comparison fixes their order in the file too.
  EXPECT_EQ(chunks, (std::vector<std::string>{"ref 0 of 12", "segment 1 of 1000", "ref 2 of 220"}));
}

TEST(GlobalValues, OlderLayoutFilesHaveNone) {
  OlderDatabase database;
  // The record's "Ann" must not be reported as a global value.
  database.column(1, "Name").record(1, {{1, "Ann"}});
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  TableInfo table;
  table.id = 1;
  GlobalValues values;
  EXPECT_EQ(read_global_values(*file, table, values), ReaderError::none);
  EXPECT_TRUE(values.values.empty());
}

// One row of a CSV file as written by the export (quoted fields with "" inside).
std::vector<std::string> csv_row(const std::string& text, std::size_t& at) {
  // Parsing starts at position at, which is moved past the row's newline, so the next call reads
  // the next row. The list begins with one empty field, so an empty line gives one field, not
  // none.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      // A doubled quote inside a quoted field stands for one quote, and the second is skipped:
      // "a""b" reads as a"b. This has to be tested before the closing quote, or the field would
      // end at the first of the pair.
      if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
        fields.back() += '"';
        ++at;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Inside quotes, commas and line breaks are kept as part of the field.
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      // The break skips the loop's own increment, so the newline is stepped over here; otherwise
      // the next call would stop on it and return an empty row.
      ++at;
      break;
    } else if (c != '\r') {
      // A carriage return outside quotes is dropped, so rows ending in CR LF leave none on their
      // last field.
      fields.back() += c;
    }
  }
  return fields;
}

// The Interface table of DocumentFieldIDs keeps four global values: each equals what its column
// holds in the expected export with globals.
TEST(GlobalValues, RealFileDocumentFieldIds) {
  ReaderError code = ReaderError::none;
  DbFilePtr file = db_open((kRealDir / "DocumentFieldIDs.fmp12").c_str(), &code);
  ASSERT_TRUE(file) << code;
  TableListPtr tables = read_tables(*file, &code);
  ASSERT_TRUE(tables);
  std::ifstream in(kRealDir / "expected-globals/DocumentFieldIDs/csv/Interface.csv",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::size_t at = 0;
  // Both calls share the position, so their order matters: the first takes the header and the
  // second the row of values below it.
  const std::vector<std::string> header = csv_row(text.str(), at);
  const std::vector<std::string> row = csv_row(text.str(), at);
  std::size_t values_seen = 0;
  for (const TableInfo& table : tables->items) {
    GlobalValues values;
    EXPECT_EQ(read_global_values(*file, table, values), ReaderError::none);
    // The other tables must have no globals at all, which catches values credited to the wrong
    // table.
    if (std::string(table.name) != "Interface") {
      EXPECT_TRUE(values.values.empty()) << table.name;
      continue;
    }
    ColumnListPtr columns = read_columns(*file, table, &code);
    ASSERT_TRUE(columns);
    for (const GlobalValue& value : values.values) {
      ++values_seen;
      std::string name;
      // A global value carries only its field number, while the export's header has names, so the
      // column list is needed to get from one to the other.
      for (const ColumnInfo& column : columns->items) {
        if (column.index == value.field) name = column.name;
      }
      const auto column = std::find(header.begin(), header.end(), name);
      ASSERT_NE(column, header.end()) << name;
      // row.at throws on a row shorter than its header, which fails the test instead of reading
      // past the end.
      EXPECT_EQ(value.text, row.at(static_cast<std::size_t>(column - header.begin()))) << name;
    }
  }
  // Without this count the test would pass even if the Interface table were not found or gave no
  // values, since the checks in the loop would not run.
  EXPECT_EQ(values_seen, 4u);
}

}  // namespace
}  // namespace kelpsift::test
