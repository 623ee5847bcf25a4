// Records as the CSV and JSON outputs show them, through the built binary on builder-made files:
// row numbering through record changes and columns that go back, fragments and segments and when
// they are handed over, long-reference columns, values of unnamed columns, older-layout files,
// several tables spread over small sectors, names longer than 63 bytes and the -l listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/harness.h"
#include "support/log_lines.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

// What one run of the program left behind: the harness's result, with status, out and err, plus
// the log lines picked out of the directory the run used. The log lines are copied here because
// run_on's directory object goes out of scope when it returns.
struct Outcome {
  RunResult result;
  std::vector<std::string> done_lines;  // the "Table ... done (N rows)" log lines
};

// Runs kelpsift on the database written as file_name in a fresh directory.
Outcome run_on(const Database& database, const std::string& file_name,
               std::vector<std::string> args) {
  // Each call gets its own directory, so the .log files found below belong to this run only, even
  // when a test runs the same database several times.
  TempDir dir;
  dir.write(file_name, database.build());
  // args is taken by value, so adding the file name leaves the caller's list alone. The name goes
  // in last, after any options.
  args.push_back(file_name);
  Outcome outcome;
  outcome.result = run_kelpsift(args, dir.path());
  // Looks only at entries directly in the directory, not in subdirectories. The iteration order is
  // unspecified, so the order of done_lines is fixed only while a single log file holds them all.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".log") continue;
    for (const std::string& line : log_lines(entry.path())) {
      if (line.find(" done (") != std::string::npos) outcome.done_lines.push_back(line);
    }
  }
  return outcome;
}

// Builds the whole expected log line, level prefix included, because the tests compare complete
// lines. The number is the table's place among the exported tables, not its id: done_line(3, 3,
// "Table4", 6) gives "[INFO] Table 3/3: 'Table4' — done (6 rows)".
std::string done_line(int number, int of, const std::string& table, int rows) {
  return "[INFO] Table " + std::to_string(number) + "/" + std::to_string(of) + ": '" + table +
         "' \u2014 done (" + std::to_string(rows) + " rows)";
}

// One table, id 1, named T; the case fills in its columns and records.
struct TableCase {
  // Goes into SCOPED_TRACE, so a failure inside the shared helper still tells which case it came
  // from.
  const char* what;
  // Gets the table already created as id 1 with the name T. The order of the calls matters, since
  // many cases depend on what the reader met earlier.
  std::function<void(Hbam7Table&)> fill;
  std::string csv;   // standard output of a CSV run
  std::string json;  // the array of the single JSON document
  // The row count the log reports. It can be higher than the number of CSV lines below the header,
  // because a row that holds only a value of an unnamed column is counted and shown in JSON but
  // has no line in the CSV.
  int rows;
};

// Runs the program twice on the same content, first with no options for CSV and then for JSON, and
// compares both outputs byte for byte. It fits only databases that export exactly one table, since
// the expected log is the single line numbered 1/1. The checks are EXPECTs, so a CSV mismatch
// doesn't hide the JSON result.
void expect_csv_and_json(const Database& database, const std::string& file_name,
                         const std::string& table, const std::string& csv, const std::string& json,
                         int rows) {
  const Outcome as_csv = run_on(database, file_name, {});
  EXPECT_EQ(as_csv.result.status, 0) << as_csv.result.err;
  EXPECT_EQ(as_csv.result.err, "");
  EXPECT_EQ(as_csv.result.out, csv);
  EXPECT_EQ(as_csv.done_lines, std::vector<std::string>{done_line(1, 1, table, rows)});

  const Outcome as_json = run_on(database, file_name, {"-f", "json"});
  EXPECT_EQ(as_json.result.status, 0) << as_json.result.err;
  EXPECT_EQ(as_json.result.err, "");
  // The JSON document ends at its closing brace with no newline after it, unlike the CSV text,
  // whose last row ends in one.
  EXPECT_EQ(as_json.result.out, "{\"" + table + "\": " + json + "}");
  EXPECT_EQ(as_json.done_lines, std::vector<std::string>{done_line(1, 1, table, rows)});
}

void run_table_cases(const std::vector<TableCase>& cases) {
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database for each case keeps columns and records from leaking into the next one.
    Hbam7Database database;
    c.fill(database.table(1, "T"));
    expect_csv_and_json(database, "in.fmp12", "T", c.csv, c.json, c.rows);
  }
}

// Encodes a value for the chunks that cases assemble by hand with field_simple, field_long or
// segment. Values given as {column, "text"} pairs don't need it.
Bytes text(std::string_view utf8) {
  return hbam7_text(utf8);
}

// Four record ids in the first case give five rows, because a row can also start inside a record.
TEST(BlackboxRecords, RowsFollowRecordChangesAndColumnsThatGoBack) {
  run_table_cases({
      {"new ids, a column going back, a column repeated",
       [](Hbam7Table& t) {
         t.column(1, "a").column(2, "b").column(3, "c");
         t.record(7, {{1, "Ann"}, {2, "31"}});
         t.record(9, {{1, "Bob"}});
         // Column 1 after column 3 goes back, so record 11 splits into two rows: ",,x" and "y,,".
         t.record(11, {{3, "x"}, {1, "y"}});
         // Column 2 twice is a repeat, not a step back, so both values stay in one row. The CSV
         // cell keeps the first, "p", while the JSON object shows the key "b" twice.
         t.record(12, {{2, "p"}, {2, "q"}});
       },
       "a,b,c\nAnn,31,\nBob,,\n,,x\ny,,\n,p,\n",
       R"([{"a": "Ann","b": "31"},{"a": "Bob"},{"c": "x"},{"a": "y"},{"b": "p","b": "q"}])", 5},
      {"a lower id is a new record; its fragments are not taken",
       [](Hbam7Table& t) {
         t.column(1, "a");
         t.record(9, {{1, "nine"}});
         // Id 3 follows id 9, and its fragments leave no trace in the output. The same id comes
         // back below with a single value, "back", and that one does make a row, so it is the
         // fragments that are passed over and not the id.
         t.record(3, {text_value(1, "three", Storage::fragments, 2)});
         t.record(12, {text_value(1, "twelve", Storage::fragments, 2)});
         t.record(3, {{1, "back"}});
       },
       "a\nnine\ntwelve\nback\n", R"([{"a": "nine"},{"a": "twelve"},{"a": "back"}])", 3},
      {"a first record with id 0 is a record too",
       [](Hbam7Table& t) {
         t.column(1, "a");
         // If the reader treated 0 as "no record so far", it would see no change of record here.
         // The value still has to come out as its own row ahead of "one".
         t.record(0, {{1, "zero"}});
         t.record(1, {{1, "one"}});
       },
       "a\nzero\none\n", R"([{"a": "zero"},{"a": "one"}])", 2},
      {"three-byte record keys",
       [](Hbam7Table& t) {
         t.column(1, "a").column(2, "b");
         t.record(33157, {{1, "first"}});
         t.record(65663, {{2, "last"}});
         t.record(65663, {{1, "again"}});  // the same id again: the column goes back
       },
       "a,b\nfirst,\n,last\nagain,\n", R"([{"a": "first"},{"b": "last"},{"a": "again"}])", 3},
  });
}

TEST(BlackboxRecords, ReferencesThatHoldNoValueAndLongReferenceColumns) {
  using namespace hbam7;
  run_table_cases({
      {"record-level references 0 and 252 are skipped; column 252 is reached otherwise",
       [](Hbam7Table& t) {
         t.column(1, "a").column(252, "c252");
         // The two raw chunks between "x" and the segments must neither show up nor end the row:
         // "x" and "seg" come out together. Column 252 has a name, so the skip is due to the
         // reference itself, and segments still reach that column.
         t.record(1, {{1, "x"},
                      raw_chunk(field_simple(252, text("never"))),
                      raw_chunk(field_simple(0, text("zero"))),
                      text_value(252, "seg", Storage::segments, 2)});
         // The first two long references both mean 252, as the single byte 0xFC and as 0x80 0x7C,
         // where 128 + 124 = 252, and both are skipped. The one-byte reference 0x01 reaches column
         // 1, and fragments then fill column 252 in the same row.
         t.record(2, {raw_chunk(field_long({0xFC}, text("never"))),
                      raw_chunk(field_long({0x80, 0x7C}, text("never"))),
                      raw_chunk(field_long({0x01}, text("long1"))),
                      text_value(252, "fragment value", Storage::fragments, 4)});
       },
       "a,c252\nx,seg\nlong1,fragment value\n",
       R"([{"a": "x","c252": "seg"},{"a": "long1","c252": "fragment value"}])", 2},
      {"long-reference candidates down to the first key byte",
       [](Hbam7Table& t) {
         // Columns are named at several numbers the same key bytes could point to, so a value that
         // picks the wrong candidate lands in a different, visible column instead of vanishing.
         t.column(5, "five").column(7, "seven").column(128, "c128").column(135, "c135");
         // This column gets no value. It shows as an empty last cell in each CSV row and not at
         // all in the JSON objects.
         t.column(140, "last");
         // Lands in column 128 even though the last byte is 5 and column 5 is named too.
         t.record(1, {raw_chunk(field_long({0x00, 0x00, 0x05}, text("a")))});
         // Lands in column 135 rather than in column 7, the number of its last byte.
         t.record(2, {raw_chunk(field_long({0x01, 0x00, 0x00, 0x07}, text("b")))});
         // No candidate matches a column, so the value is dropped and the record makes no row.
         // That is why five records give four rows.
         t.record(3, {raw_chunk(field_long({0xFF, 0x05}, text("none")))});
         // Here the last byte decides and the value goes to column 5.
         t.record(4, {raw_chunk(field_long({0x7F, 0x7F, 0x05}, text("d")))});
         // Only the first byte, 7, names a column, so the value goes to column 7.
         t.record(5, {raw_chunk(field_long({0x07, 0xFF, 0xFF}, text("e")))});
       },
       "five,seven,c128,c135,last\n,,a,,\n,,,b,\nd,,,,\n,e,,,\n",
       R"([{"c128": "a"},{"c135": "b"},{"five": "d"},{"seven": "e"}])", 4},
  });
}

TEST(BlackboxRecords, PendingFragmentsMeetingOtherValues) {
  using namespace hbam7;
  run_table_cases({
      {"a single value of the gathered column comes out first",
       [](Hbam7Table& t) {
         t.column(1, "a").column(2, "b");
         // The fragments are still waiting when the single value of the same column arrives, so
         // "single" is written first and "gathered" after it. Both belong to one row: JSON shows
         // the key "b" twice in that order, and the CSV cell keeps "single".
         t.record(4, {text_value(2, "gathered", Storage::fragments, 3),
                      raw_chunk(field_simple(2, text("single")))});
         t.record(5, {{1, "later"}});
       },
       "a,b\n,single\nlater,\n", R"([{"b": "single","b": "gathered"},{"a": "later"}])", 2},
      {"a value of an unnamed column hands the fragments over and starts a record",
       [](Hbam7Table& t) {
         t.column(1, "a").column(3, "c");
         // Columns 1, 2 and 3 come in rising order, so no step back splits this record. The
         // unnamed column 2 does: "alpha" is handed over and closes its row, then "hidden" opens a
         // new one that "gamma" joins. JSON shows "hidden" under an empty key, and the CSV has no
         // cell for it.
         t.record(4, {text_value(1, "alpha", Storage::fragments, 2),
                      raw_chunk(field_simple(2, text("hidden"))),
                      {3, "gamma"}});
       },
       "a,c\nalpha,\n,gamma\n", R"([{"a": "alpha"},{"": "hidden","c": "gamma"}])", 2},
      {"fragments of an unnamed column are never handed over",
       [](Hbam7Table& t) {
         t.column(1, "a").column(4, "d");
         // The path {3} makes this a fragment of column 3, which has no name, so its text is lost.
         // The single value of unnamed column 2 then opens a row, and "a1" joins it although
         // column 1 is lower than 2.
         t.record(4, {raw_chunk(field_simple(1, text("lost")), {3}),
                      raw_chunk(field_simple(2, text("unnamed single"))),
                      {1, "a1"}});
         t.record(5, {{4, "d5"}});
         // After an unnamed value the record's further fragments are not fragments.
         t.record(6, {raw_chunk(field_simple(1, text("lost again")), {3}),
                      text_value(4, "not taken", Storage::fragments, 3),
                      {1, "a6"}});
       },
       "a,d\na1,\n,d5\na6,\n", R"([{"": "unnamed single","a": "a1"},{"d": "d5"},{"a": "a6"}])", 3},
      {"fragments carried by long references and segments join the text",
       [](Hbam7Table& t) {
         t.column(1, "a").column(2, "b");
         // Three chunk kinds under the same column path {2} add to one text in the order they are
         // met: "Hel", "lo" and "World" give "HelloWorld". The change to record 5 is what ends it.
         t.record(4, {{1, "x"},
                      raw_chunk(field_simple(1, text("Hel")), {2}),
                      raw_chunk(field_long({0x00, 0x00, 0x02}, text("lo")), {2}),
                      raw_chunk(segment(1, text("World")), {2})});
         // Nothing in the case follows these fragments, so they come out only if the reader hands
         // over what is still pending when the table ends.
         t.record(5, {text_value(2, "next record", Storage::fragments, 5)});
       },
       "a,b\nx,HelloWorld\n,next record\n",
       R"([{"a": "x","b": "HelloWorld"},{"b": "next record"}])", 2},
  });
}

TEST(BlackboxRecords, SegmentsJoinUntilAnotherValueArrives) {
  run_table_cases({
      {"segments of one record and column are one value",
       [](Hbam7Table& t) {
         t.column(1, "a").column(2, "b").column(3, "c").column(5, "e");
         t.record(4, {{1, "x"}, text_value(2, "joined text", Storage::segments, 4), {3, "z"}});
         // The value in column 3 ends the first run of segments. The second run goes back to
         // column 2, so it opens a new row instead of adding to "one", and record 6 gives two
         // rows.
         t.record(6, {text_value(2, "one", Storage::segments, 2),
                      {3, "c"},
                      text_value(2, "two", Storage::segments, 2)});
         // Records 7 and 8 have one segment each in the same column. Only the record id keeps them
         // apart; joined by column alone they would read "r7r8".
         t.record(7, {text_value(2, "r7", Storage::segments, 1)});
         t.record(8, {text_value(2, "r8", Storage::segments, 1)});
         // Segments of an unnamed column are dropped.
         t.record(9, {text_value(4, "gone", Storage::segments, 2), {5, "e9"}});
       },
       "a,b,c,e\nx,joined text,z,\n,one,c,\n,two,,\n,r7,,\n,r8,,\n,,,e9\n",
       R"([{"a": "x","b": "joined text","c": "z"},{"b": "one","c": "c"},{"b": "two"},)"
       R"({"b": "r7"},{"b": "r8"},{"e": "e9"}])",
       6},
  });
}

TEST(BlackboxRecords, ColumnsNamedDuringTheWalk) {
  using namespace hbam7;
  run_table_cases({
      {"values before their column's definition",
       [](Hbam7Table& t) {
         t.column(1, "a").column(4, "d");
         // Only columns 1 and 4 are named at this point. Column 5 lies past the highest of them
         // and its value is dropped. Column 3 lies below it, so "anon" starts a row under an empty
         // key, which counts as a row but has no CSV line: three rows, two lines.
         t.record(1, {{1, "x"}, {5, "beyond"}, {3, "anon"}});
         // Names columns 2 and 3 after record 1 has been written. The header still lists both, but
         // "anon" keeps its empty key, since column 3 had no name when the value was read.
         t.raw({3, 5, 2}, field_simple(16, text("b")));
         t.raw({3, 5, 3}, field_simple(16, text("c")));
         t.raw({5, 3}, field_simple(2, text("late")));
         t.raw({5, 3}, field_simple(3, text("c3")));
       },
       "a,b,c,d\nx,,,\n,late,c3,\n", R"([{"a": "x"},{"": "anon"},{"b": "late","c": "c3"}])", 3},
      {"a table without column definitions",
       [](Hbam7Table& t) {
         // With no columns both values are dropped: the CSV is just the line end of an empty
         // header, the JSON array is empty and the log counts 0 rows.
         t.record(1, {{1, "x"}, {2, "y"}});
       },
       "\n", "[]", 0},
  });
}

// The names and values hold umlauts and a euro sign, so the test also covers the conversion from
// Mac Roman to the UTF-8 output. Five rows are counted but only four CSV lines appear, because the
// row of "ohne Namen" has no named value.
TEST(BlackboxRecords, OlderLayoutFile) {
  OlderDatabase database;
  database.column(1, "Größe", {0x00, 0x05, 0x00, 0x02}).column(2, "Preis €");
  // Type information makes room for column 3 in the record reader; no name ever reaches it.
  database.raw({3, 5, 3}, older::field_simple(2, {0x00, 0x01, 0x00, 0x00}));
  // Type information before the name.
  database.raw({3, 5, 5}, older::field_simple(2, {0x00, 0x02, 0x00, 0x00}));
  // Column 5 is the third header cell, "Menge". Column 3, without a name, gets no cell at all.
  database.raw({3, 5, 5}, older::field_simple(1, mac_roman("Menge")));
  // The zero-reference chunk leaves nothing behind. "3,50 €" contains a comma, so the CSV puts it
  // in quotes.
  database.record(
      1, {raw_chunk(older::field_simple_zero(mac_roman("zero"))), {1, "Äpfel"}, {2, "3,50 €"}});
  database.record(2, {text_value(1, "Birnen aus dem Süden", Storage::fragments, 4)});
  // The long-reference value doesn't reach the output, so the unnamed column 3 is all this record
  // shows.
  database.record(
      3, {raw_chunk(older::field_long({0x00, 0x01}, mac_roman("long"))), {3, "ohne Namen"}});
  // Column 2 after column 5 goes back, so this one record gives the last two rows.
  database.record(49152, {{5, "12"}, {2, "2"}});
  // A value under the path {6, 1} must add neither a row nor a cell.
  database.raw({6, 1}, older::field_simple(1, mac_roman("outside")));
  // Only the last extension is taken off, so the table is called "Lager.bestand".
  expect_csv_and_json(
      database, "Lager.bestand.fp5", "Lager.bestand",
      "Größe,Preis €,Menge\nÄpfel,\"3,50 €\",\nBirnen aus dem Süden,,\n,,12\n,2,\n",
      R"([{"Größe": "Äpfel","Preis €": "3,50 €"},{"Größe": "Birnen aus dem Süden"},)"
      R"({"": "ohne Namen"},{"Menge": "12"},{"Preis €": "2"}])",
      5);
}

TEST(BlackboxRecords, SeveralTablesOverSmallSectors) {
  Hbam7Database database;
  // A small capacity makes the content run over many sectors, so the reader has to carry its state
  // from one to the next. The ASSERT below checks that this really happens.
  database.sectors.capacity = 90;
  for (std::uint64_t id : {1u, 2u, 4u}) {
    Hbam7Table& table = database.table(id, "Table" + std::to_string(id));
    table.column(1, "k").column(2, "v");
    for (std::uint64_t r = 1; r <= 6; ++r) {
      table.record(r, {{1, std::to_string(id) + "." + std::to_string(r)},
                       {2, "value of record " + std::to_string(r)}});
    }
  }
  // Table 3 has a column and a record but no name, so it is neither listed nor exported, and it
  // takes no number in the log: Table4 is 3 of 3.
  database.table(3).column(1, "hidden").record(1, {{1, "never listed"}});
  std::string csv;
  std::string json = "{";
  // Builds the expected texts with the same loops that filled the tables. Tables are parted by an
  // empty line in the CSV and by a comma in the JSON; id 1 is the first and gets neither.
  for (std::uint64_t id : {1u, 2u, 4u}) {
    const std::string name = "Table" + std::to_string(id);
    if (id != 1) {
      csv += "\n";
      json += ",";
    }
    csv += "k,v\n";
    json += "\"" + name + "\": [";
    for (std::uint64_t r = 1; r <= 6; ++r) {
      const std::string k = std::to_string(id) + "." + std::to_string(r);
      const std::string v = "value of record " + std::to_string(r);
      csv += k + "," + v + "\n";
      json += std::string(r == 1 ? "" : ",") + "{\"k\": \"" + k + "\",\"v\": \"" + v + "\"}";
    }
    json += "]";
  }
  json += "}";
  // More than six payloads must exist, or the comparisons below would pass without testing values
  // spread over sectors. ASSERT stops the test at once in that case.
  ASSERT_GT(database.payloads().size(), 6u);

  const Outcome as_csv = run_on(database, "in.fmp12", {});
  EXPECT_EQ(as_csv.result.status, 0) << as_csv.result.err;
  EXPECT_EQ(as_csv.result.out, csv);
  EXPECT_EQ(as_csv.done_lines,
            (std::vector<std::string>{done_line(1, 3, "Table1", 6), done_line(2, 3, "Table2", 6),
                                      done_line(3, 3, "Table4", 6)}));
  EXPECT_EQ(run_on(database, "in.fmp12", {"-f", "json"}).result.out, json);
  EXPECT_EQ(run_on(database, "in.fmp12", {"-l"}).result.out, "Table1\nTable2\nTable4\n");
}

TEST(BlackboxRecords, ThreeByteTableKeys) {
  Hbam7Database database;
  database.version_byte = 0x1D;  // version 7 reads keys the same way
  database.table(1, "Small").column(1, "s").record(1, {{1, "small"}});
  // 40000 is 0x9C40, the last two bytes of the raw key below. If both keys give the same id, "big"
  // and "also big" are rows of one table and the listing shows "Big" once.
  database.table(40000, "Big").column(1, "b").record(2, {{1, "big"}});
  // The first byte of a three-byte key is not part of its value: still table 40000.
  database.raw_at({Bytes{0x7F, 0x9C, 0x40}, hbam7::key_bytes(5), hbam7::key_bytes(3)},
                  hbam7::field_simple(1, text("also big")));
  const Outcome listed = run_on(database, "in.fmp12", {"-l"});
  EXPECT_EQ(listed.result.out, "Small\nBig\n");
  const Outcome exported = run_on(database, "in.fmp12", {"-f", "json"});
  EXPECT_EQ(exported.result.status, 0) << exported.result.err;
  EXPECT_EQ(exported.result.out,
            R"({"Small": [{"s": "small"}],"Big": [{"b": "big"},{"b": "also big"}]})");
}

TEST(BlackboxRecords, NamesLongerThan63BytesAreCut) {
  const std::string long_table(70, 'T');
  // A cut at 63 bytes falls inside the two-byte "é", so the expected name is the 62 letters before
  // it.
  const std::string long_column = std::string(62, 'c') + "é";  // 64 bytes
  Hbam7Database database;
  // The second column's name is exactly 63 bytes long and has to come through whole.
  database.table(1, long_table).column(1, long_column).column(2, std::string(63, 'd'));
  database.table(1).record(1, {{1, "v1"}, {2, "v2"}});
  const std::string table = std::string(63, 'T');
  const std::string column = std::string(62, 'c');  // the cut half character is dropped
  EXPECT_EQ(run_on(database, "in.fmp12", {"-l"}).result.out, table + "\n");
  EXPECT_EQ(run_on(database, "in.fmp12", {}).result.out,
            column + "," + std::string(63, 'd') + "\nv1,v2\n");
  EXPECT_EQ(run_on(database, "in.fmp12", {"-f", "json"}).result.out,
            "{\"" + table + "\": [{\"" + column + "\": \"v1\",\"" + std::string(63, 'd') +
                "\": \"v2\"}]}");
}

TEST(BlackboxRecords, OlderLayoutTableIsNamedAfterTheFile) {
  struct Case {
    std::string file_name;
    std::string listed;
  };
  // Just the last extension goes, the leading dot of ".hidden" doesn't count as one, and
  // directories are left out. The order of steps shows in the fifth case: cutting to 63 bytes
  // first leaves 60 x's and ".ab", and dropping ".ab" gives the x's alone. Taking ".fp5" off first
  // would have left ".ab" in the name. In the last case the cut removes the extension and half of
  // "é".
  const Case cases[] = {
      {"archive.tar.dat", "archive.tar"},
      {".hidden", ".hidden"},
      {"plain", "plain"},
      {"data/sub/Invoices.dat", "Invoices"},
      {std::string(60, 'x') + ".abcdef.fp5", std::string(60, 'x')},  // cut to 63, then the dot
      {std::string(62, 'y') + "é.fp5", std::string(62, 'y')},        // no half character kept
  };
  OlderDatabase database;
  database.column(1, "n").record(1, {{1, "v"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const Outcome outcome = run_on(database, c.file_name, {"-l"});
    EXPECT_EQ(outcome.result.status, 0);
    EXPECT_EQ(outcome.result.out, c.listed + "\n");
    EXPECT_EQ(outcome.result.err, "");
  }
}

TEST(BlackboxRecords, ListingIsInIdOrderWhateverTheWalkOrder) {
  using namespace hbam7;
  Hbam7Database database;
  database.table(5, "Fifth").column(1, "f").record(1, {{1, "five"}});
  database.table(9, "Ninth").column(1, "n").record(1, {{1, "nine"}});
  // This table has a column but no name, so it doesn't appear in the listing.
  database.table(3).column(1, "unnamed");
  // Catalogue chunks after the builder's own, so met later in the walk.
  database.raw({3, 16, 5, 130}, field_simple(16, text("Second")));
  // 137 is table 9 again: the later name replaces "Ninth", and the table keeps its place and its
  // records.
  database.raw({3, 16, 5, 137}, field_simple(16, text("Ninth renamed")));
  // This chunk and the next three must not add a table: reference 1 instead of 16, table id 0, a
  // path one key short, and 17 in place of 16 in the path.
  database.raw({3, 16, 5, 136}, field_simple(1, text("not a name")));
  database.raw({3, 16, 5, 128}, field_simple(16, text("table zero")));
  database.raw({3, 16, 129}, field_simple(16, text("too shallow")));
  database.raw({3, 17, 5, 134}, field_simple(16, text("other list")));
  database.raw({3, 16, 5, 140}, field_simple(16, {}));  // table 12, named with nothing

  const Outcome listed = run_on(database, "in.fmp12", {"-l"});
  EXPECT_EQ(listed.result.status, 0);
  // The order is by id: 2, 5, 9, 12. The empty name of table 12 makes the empty line at the end.
  EXPECT_EQ(listed.result.out, "Second\nFifth\nNinth renamed\n\n");
  EXPECT_EQ(listed.result.err, "");

  const Outcome exported = run_on(database, "in.fmp12", {"-f", "json"});
  EXPECT_EQ(exported.result.out,
            R"({"Second": [],"Fifth": [{"f": "five"}],"Ninth renamed": [{"n": "nine"}],"": []})");
}

// Definitions met between records rename a column for the values after them only: on one
// thread and on several, the JSON keys follow the name the reader had for each value. The
// column list, read from the whole walk, holds the last name, which the first record has too.
TEST(BlackboxRecords, JsonKeysFollowAColumnRenamedBetweenRecords) {
  using namespace hbam7;
  Hbam7Database database;
  database.table(1, "T").column(1, "a").column(2, "b");
  // The order of this chain is the test. "z" is read while column 1 is called "renamed", and "v"
  // after it is called "a" again, so the same column appears under two keys. Moving a definition
  // past a value changes the expected JSON.
  database.table(1)
      .record(1, {{1, "x"}, {2, "y"}})
      .raw({3, 5, 1}, field_simple(16, text("renamed")))
      .raw({5, 2}, field_simple(1, text("z")))
      .raw({5, 2}, field_simple(2, text("w")))
      .raw({3, 5, 1}, field_simple(16, text("a")))
      .raw({5, 3}, field_simple(1, text("v")));
  // The output has to be the same for one job and for four, so each value's key must not depend on
  // how the work is divided.
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const Outcome outcome = run_on(database, "in.fmp12", {"-f", "json", "--jobs", jobs});
    EXPECT_EQ(outcome.result.status, 0);
    EXPECT_EQ(outcome.result.out,
              R"({"T": [{"a": "x","b": "y"},{"renamed": "z","b": "w"},{"a": "v"}]})");
  }
}

}  // namespace
}  // namespace kelpsift::test
