// --typed through the built binary: numbers, dates, times and timestamps read by each region's
// conventions, values that keep their text, definitions and conventions that cannot be read,
// repeating fields in CSV, JSON and SQLite (read back with the SQLite library), and the untyped
// export of repeating fields with its warning.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "reader/typed_values.h"
#include "support/db_builder.h"
#include "support/export_run.h"
#include "support/payloads.h"
#include "writers/sqlite_typed.h"

namespace kelpsift::test {
namespace {

using Lines = std::vector<std::string>;

constexpr std::uint8_t kText = 1, kNumber = 2, kDate = 3, kTime = 4, kTimestamp = 5, kContainer = 6;
const std::string kDash = "\u2014";

// Repetition r (2 or more) of column c as the file stores it: a value under ref c * 256 + 128 + r.
FieldValue repetition(std::uint32_t c, std::uint32_t r, std::string_view text) {
  return text_value(c * 256 + 128 + r, text, Storage::simple);
}

// Values: amount, day, clock and moment, typed number, date, time and timestamp; the records
// hold the given texts in that order ("" for none).
Hbam7Database values_file(const ConventionsSpec& conventions, const std::vector<Lines>& records) {
  Hbam7Database db;
  db.conventions = conventions_block(conventions);
  Hbam7Table& table = db.table(1, "Values")
                          .column(1, "amount", {1, kNumber})
                          .column(2, "day", {1, kDate})
                          .column(3, "clock", {1, kTime})
                          .column(4, "moment", {1, kTimestamp});
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::vector<FieldValue> values;
    for (std::size_t c = 0; c < records[i].size(); ++c) {
      if (!records[i][c].empty())
        values.emplace_back(static_cast<std::uint32_t>(c + 1), records[i][c]);
    }
    table.record(i + 1, values);
  }
  return db;
}

TEST(TypedOutput, EachRegionsNumbersDatesAndTimesReadByItsConventions) {
  struct Case {
    const char* region;
    ConventionsSpec conventions;
    std::vector<Lines> records;
    std::string csv;
  };
  const Case cases[] = {
      {"US",
       us_conventions(),
       {{"1,234.50", "3/31/2024", "2:05 PM", "3/31/2024 2:05:07.25 PM"},
        {"-0012", "2024-02-29", "23:59:59", "2024-03-31T14:05:00"},
        {".617", "31/02/2020", "12:00 am", "13/1/2024 1:00"},
        {"123456789012345678901234567890", "2/30/2020", "24:00", "2024-03-31 7:30"},
        {"1,23", "2020-13-01", "2:05 XM", "3-31-2024  11:59:59 PM"}},
       "amount,day,clock,moment\n"
       "1234.50,2024-03-31,14:05:00,2024-03-31T14:05:07.25\n"
       "-12,2024-02-29,23:59:59,2024-03-31T14:05:00\n"
       "0.617,31/02/2020,00:00:00,13/1/2024 1:00\n"
       "123456789012345678901234567890,2/30/2020,24:00,2024-03-31T07:30:00\n"
       "\"1,23\",2020-13-01,2:05 XM,2024-03-31T23:59:59\n"},
      {"UK",
       uk_conventions(),
       {{"1,234.50", "31/03/2024", "14:05", "31/03/2024 14:05:07"},
        {"0.5", "3/31/2024", "2:05 PM", "29/02/2024 00:00:00.5"}},
       "amount,day,clock,moment\n"
       "1234.50,2024-03-31,14:05:00,2024-03-31T14:05:07\n"
       "0.5,3/31/2024,2:05 PM,2024-02-29T00:00:00.5\n"},
      {"German",
       german_conventions(),
       {{"1.234,50", "31.03.2024", "14:05:07", "31.03.2024 14:05"},
        {"0,5", "1.2.2024", "7:30", "2024-03-31T14:05:00"},
        {"1.234", "29.02.2023", "14.05", "31.03.2024"}},
       "amount,day,clock,moment\n"
       "1234.50,2024-03-31,14:05:07,2024-03-31T14:05:00\n"
       "0.5,2024-02-01,07:30:00,2024-03-31T14:05:00\n"
       "1.234,29.02.2023,14.05,31.03.2024\n"},
      {"Turkish",
       turkish_conventions(),
       {{"1.234,5", "31.12.1999", "2:05 \u00D6S", "31.12.1999 11:59 \u00D6\u00D6"},
        {"-1.000.000", "1.1.2000", "12:00 \u00D6\u00D6", "1.1.2000 12:30:15 \u00F6s"}},
       "amount,day,clock,moment\n"
       "1234.5,1999-12-31,14:05:00,1999-12-31T11:59:00\n"
       "-1000000,2000-01-01,00:00:00,1.1.2000 12:30:15 \u00F6s\n"},
  };
  for (const Case& c : cases) {
    const ExportRun run(values_file(c.conventions, c.records), {"--typed", "-o", "out/"});
    EXPECT_EQ(run.result.status, 0) << c.region << run.result.err;
    EXPECT_EQ(read_file(run.dir / "out/Values.csv"), c.csv) << c.region;
  }
}

// Items: every kind of column, a repeating field of 10 repetitions, and definitions that cannot
// be read. Record 4 holds only a repetition, so it belongs to no record the reader sees.
Hbam7Database items_file() {
  Hbam7Database db;
  db.conventions = conventions_block(us_conventions());
  Hbam7Table& table = db.table(1, "Items")
                          .column(1, "name", {1, kText})
                          .column(2, "price", {1, kNumber})
                          .column(3, "sold", {1, kDate})
                          .column(4, "photo", {1, kContainer})
                          .column(5, "big", {1, kNumber})
                          .column(6, "scores", {1, kNumber, 0, 10})
                          .column(7, "label", {1, kNumber})
                          .column(8, "odd", {1, kNumber})
                          .column(9, "total", {2, kNumber, 0, 1});
  table.definitions[7].resize(20);  // a definition of another length
  table.definitions[8][1] = 9;      // an unknown type byte
  const Bytes png = sample_payload(PayloadKind::png, 24);
  table.record(1, {{1, "Ann"},
                   {2, "1,234.50"},
                   {3, "3/31/2024"},
                   container_value(4, png, 10),
                   repetition(6, 2, "0.5"),  // between a container and the next value
                   {5, "123456789012345678901234"},
                   {6, "7"},
                   {7, "x"},
                   {8, "5"},
                   {9, "41.49"},
                   repetition(6, 2, "0.25"),  // the same repetition again: the first one counts
                   repetition(6, 10, "-3")});
  table.record(2, {{1, "Bob"},
                   {2, "abc"},
                   {3, "31/02/2020"},
                   {5, "0.30000000000000004"},
                   {6, "007"},
                   {7, "y"},
                   repetition(6, 3, "1e5"),
                   repetition(6, 11, "99"),   // beyond the field's repetitions: not read
                   repetition(7, 2, "no")});  // label has no repetitions
  table.record(3, {{1, "Cy"}});
  table.record(4, {repetition(6, 2, "9")});
  return db;
}

// A repeating container field: each repetition's pool object gets a file of its own.
TEST(TypedOutput, EachRepetitionOfAContainerFieldHasItsOwnFile) {
  const Bytes png = sample_payload(PayloadKind::png, 40);
  const Bytes gif = sample_payload(PayloadKind::gif, 40);
  Hbam7Database db;
  db.table(1, "Pics")
      .column(1, "pic", {1, kContainer, 0, 3})
      .record(1, {pool_ref(1, 1), text_value(1 * 256 + 128 + 3, "2\uE000", Storage::simple)})
      .pool_object(1, png)
      .pool_object(2, gif);
  const ExportRun run(db, {"--typed", "-o", "out/"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(read_file(run.dir / "out/Pics.csv"),
            "pic[1],pic[2],pic[3]\nPics/1_pic.png,,Pics/1_pic[3].gif\n");
  EXPECT_EQ(read_bytes(run.dir / "out/Pics/1_pic.png"), png);
  EXPECT_EQ(read_bytes(run.dir / "out/Pics/1_pic[3].gif"), gif);
}

// Repetitions too long for one chunk: a picture in data segments and a long text in
// fragments, each under the repetition's number.
TEST(TypedOutput, LongRepetitionsArriveWhole) {
  const Bytes png = sample_payload(PayloadKind::png, 400);
  const std::string note(600, 'n');
  Hbam7Database db;
  db.table(1, "Docs")
      .column(1, "pic", {1, kContainer, 0, 2})
      .column(2, "note", {1, kText, 0, 2})
      .record(1, {{2, "short"},
                  bytes_value(1 * 256 + 128 + 2, png, Storage::segments, 100),
                  text_value(2 * 256 + 128 + 2, note, Storage::fragments, 90)});
  const ExportRun run(db, {"--typed", "-o", "out/"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(read_file(run.dir / "out/Docs.csv"),
            "pic[1],pic[2],note[1],note[2]\n,Docs/1_pic[2].png,short," + note + "\n");
  EXPECT_EQ(read_bytes(run.dir / "out/Docs/1_pic[2].png"), png);
}

// The same file as the untyped export sees it: no repetition beyond the first.
Hbam7Database items_file_without_repetitions() {
  Hbam7Database db = items_file();
  for (auto& entry : db.table(1).record_list) {
    auto& values = std::get<Record>(entry).values;
    std::erase_if(values, [](const FieldValue& value) { return value.column > 255; });
  }
  return db;
}

TEST(TypedOutput, CsvGivesEveryRepetitionItsColumnAndKeepsWhatDoesNotRead) {
  const ExportRun run(items_file(), {"--typed", "-o", "out/"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(read_file(run.dir / "out/Items.csv"),
            "name,price,sold,photo,big,scores[1],scores[2],scores[3],scores[4],scores[5],"
            "scores[6],scores[7],scores[8],scores[9],scores[10],label,odd,total\n"
            "Ann,1234.50,2024-03-31,Items/1_photo.png,123456789012345678901234,7,0.5,,,,,,,,-3,"
            "x,5,41.49\n"
            "Bob,abc,31/02/2020,,0.30000000000000004,7,,1e5,,,,,,,,y,,\n"
            "Cy,,,,,,,,,,,,,,,,,\n");
  const Lines log = run.log("out/extract.log");
  const Lines expected_notes = {
      "[WARN] Table 1/1: 'Items' " + kDash +
          " column 'label' has a field definition of another length than 26 bytes; its values "
          "keep their stored text",
      "[WARN] Table 1/1: 'Items' " + kDash +
          " column 'odd' has a field definition of an unknown type; its values keep their "
          "stored text",
      "[INFO] Table 1/1: 'Items' " + kDash +
          " kept the stored text of 1 value(s) in column 'price' (not a number)",
      "[INFO] Table 1/1: 'Items' " + kDash +
          " kept the stored text of 1 value(s) in column 'sold' (not a date)",
      "[INFO] Table 1/1: 'Items' " + kDash +
          " kept the stored text of 1 value(s) in column 'scores' (not a number)",
      "[WARN] Table 'Items': 1 value(s) of repeating field 'scores' belong to no record read, "
      "left out",
  };
  for (const std::string& line : expected_notes) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
}

TEST(TypedOutput, JsonHoldsEveryColumnNumbersAsNumbersAndRepetitionsAsAnArray) {
  const ExportRun run(items_file(), {"--typed", "-f", "json", "-o", "out/"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  const std::string nothing =
      "\"photo\": null,\"big\": null,\"scores\": [null,null,null,null,null,null,null,null,null,"
      "null],\"label\": null,\"odd\": null,\"total\": null}";
  EXPECT_EQ(read_file(run.dir / "out/Items.json"),
            "[{\"name\": \"Ann\",\"price\": 1234.50,\"sold\": \"2024-03-31\",\"photo\": "
            "\"Items/1_photo.png\",\"big\": \"123456789012345678901234\",\"scores\": "
            "[7,0.5,null,null,null,null,null,null,null,-3],\"label\": \"x\",\"odd\": \"5\","
            "\"total\": 41.49},"
            "{\"name\": \"Bob\",\"price\": \"abc\",\"sold\": \"31/02/2020\",\"photo\": null,"
            "\"big\": \"0.30000000000000004\",\"scores\": [7,null,\"1e5\",null,null,null,null,"
            "null,null,null],\"label\": \"y\",\"odd\": null,\"total\": null},"
            "{\"name\": \"Cy\",\"price\": null,\"sold\": null," +
                nothing + "]");
  // Numbers no double holds exactly are strings, so that no reader rounds them; once per table,
  // the log names their columns.
  EXPECT_TRUE(run.logged("out/extract.log",
                         "[INFO] Table 'Items': numbers no double holds exactly written as JSON "
                         "strings: 'big' (2)"));

  const ExportRun pretty(items_file(), {"--typed", "-f", "json", "--pretty", "-t", "Items"});
  const std::string text = pretty.result.out;
  EXPECT_NE(text.find("\n      \"scores\": [7, 0.5, null, null, null, null, null, null, null, "
                      "-3],\n"),
            std::string::npos)
      << text;
}

// A number is a JSON number only where every reader's double holds it exactly: integers up to
// 2^53 either way, decimals of up to 15 significant digits; beyond that it is a string.
TEST(TypedOutput, JsonNumbersBeyondADoublesReachAreStrings) {
  const struct {
    std::string stored;
    std::string json;
  } cases[] = {
      {"9007199254740992", "9007199254740992"},
      {"-9007199254740992", "-9007199254740992"},
      {"9007199254740993", "\"9007199254740993\""},
      {"-9007199254740993", "\"-9007199254740993\""},
      {"10000000000000000", "\"10000000000000000\""},
      {"427052648398012748136418745672145978139482134793612478521934",
       "\"427052648398012748136418745672145978139482134793612478521934\""},
      {"12345678901234.5", "12345678901234.5"},
      {"123456789012345.6", "\"123456789012345.6\""},
      {"0.000123456789012345", "0.000123456789012345"},
      {"0.0001234567890123456", "\"0.0001234567890123456\""},
      {"2.50", "2.50"},
      {"-0", "-0"},
      {"1,000", "1000"},
  };
  Hbam7Database db;
  db.conventions = conventions_block(us_conventions());
  Hbam7Table& table = db.table(1, "N").column(1, "n", {1, kNumber}).column(2, "m", {1, kNumber});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    table.record(i + 1, {{1, cases[i].stored}, {2, "1"}});
  }
  const ExportRun run(db, {"--typed", "-f", "json", "-o", "out/"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  std::string expected = "[";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    expected += std::string(i > 0 ? "," : "") + "{\"n\": " + cases[i].json + ",\"m\": 1}";
  }
  EXPECT_EQ(read_file(run.dir / "out/N.json"), expected + "]");
  EXPECT_TRUE(run.logged("out/extract.log",
                         "[INFO] Table 'N': numbers no double holds exactly written as JSON "
                         "strings: 'n' (6)"));
  // CSV keeps every digit as it is.
  const ExportRun csv(db, {"--typed", "-o", "out/"});
  EXPECT_NE(read_file(csv.dir / "out/N.csv").find("\n9007199254740993,1\n"), std::string::npos);
  EXPECT_FALSE(csv.logged("out/extract.log",
                          "[INFO] Table 'N': numbers no double holds exactly written as JSON "
                          "strings: 'n' (6)"));
}

// A value of an SQLite result column as "type:text".
std::vector<std::string> query(const std::filesystem::path& path, const std::string& sql) {
  std::vector<std::string> cells;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const char* type = "null";
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
          type = "integer";
          break;
        case SQLITE_FLOAT:
          type = "real";
          break;
        case SQLITE_TEXT:
          type = "text";
          break;
        case SQLITE_BLOB:
          type = "blob";
          break;
        default:
          break;
      }
      std::string cell = type;
      if (sqlite3_column_type(statement, i) == SQLITE_BLOB) {
        cell += ":" + std::to_string(sqlite3_column_bytes(statement, i)) + " bytes";
      } else if (const unsigned char* text = sqlite3_column_text(statement, i)) {
        cell += ":" + std::string(reinterpret_cast<const char*>(text));
      }
      cells.push_back(cell);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return cells;
}

TEST(TypedOutput, SqliteDeclaresColumnsByTypeAndBindsNumbersWithoutLosingADigit) {
  const ExportRun run(items_file(), {"--typed", "-f", "sqlite", "-o", "out.db"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  const auto db = run.dir / "out.db";
  EXPECT_EQ(query(db,
                  "SELECT group_concat(name || ':' || type, ' ') FROM "
                  "pragma_table_info('Items')"),
            Lines{"text:name:TEXT price: sold:TEXT photo:BLOB big: scores[1]: scores[2]: "
                  "scores[3]: scores[4]: scores[5]: scores[6]: scores[7]: scores[8]: scores[9]: "
                  "scores[10]: label:TEXT odd:TEXT total:"});
  EXPECT_EQ(query(db,
                  "SELECT name, price, sold, photo, big, \"scores[1]\", \"scores[2]\", "
                  "\"scores[3]\", \"scores[10]\", label, total FROM Items ORDER BY rowid"),
            (Lines{"text:Ann", "text:1234.50", "text:2024-03-31", "blob:24 bytes",
                   // a slot keeps the row's last value, as the untyped export's columns do
                   "text:123456789012345678901234", "integer:7", "real:0.25", "null", "integer:-3",
                   "text:x", "real:41.49",
                   // a real of 17 digits would read back as 0.3: its text is kept
                   "text:Bob", "text:abc", "text:31/02/2020", "null", "text:0.30000000000000004",
                   "integer:7", "null", "text:1e5", "null", "text:y", "null",
                   //
                   "text:Cy", "null", "null", "null", "null", "null", "null", "null", "null",
                   "null", "null"}));
}

// A repetition takes a column while the table stays within SQLite's 2000 columns; a table whose
// repetitions would pass that keeps its first repetitions, and the warning says why, where
// creating it would have ended the export.
TEST(TypedOutput, SqliteKeepsTheFirstRepetitionsOfATableBeyondItsColumnLimit) {
  Hbam7Database db;
  db.table(1, "AtTheLimit")
      .column(1, "name", {1, kText})
      .column(2, "r", {1, kNumber, 0, 1999})
      .record(1, {{1, "Ann"}, {2, "1"}, repetition(2, 200, "200")});
  db.table(2, "Beyond")
      .column(1, "name", {1, kText})
      .column(2, "r", {1, kNumber, 0, 2000})
      .record(1, {{1, "Bob"}, {2, "1"}, repetition(2, 200, "200")});
  const ExportRun run(db, {"--typed", "-f", "sqlite", "-o", "out.db"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err,
            "Warning: Table 'Beyond': values beyond the first repetition of repeating fields "
            "left out: "
            "'r' (1); with them the table would have more columns than the SQL database "
            "allows\n");
  const auto out = run.dir / "out.db";
  EXPECT_EQ(query(out, "SELECT count(*) FROM pragma_table_info('AtTheLimit')"),
            Lines{"integer:2000"});
  EXPECT_EQ(query(out, "SELECT name, \"r[1]\", \"r[200]\", \"r[1999]\" FROM AtTheLimit"),
            (Lines{"text:Ann", "integer:1", "integer:200", "null"}));
  EXPECT_EQ(query(out, "SELECT name, r FROM Beyond"), (Lines{"text:Bob", "integer:1"}));
}

TEST(TypedOutput, SqliteNumbersAreIntegersRealsOrTextAsNoDigitIsLost) {
  struct Case {
    std::string stored;
    std::string cell;
  };
  const Case cases[] = {
      {"9223372036854775807", "integer:9223372036854775807"},
      {"-9223372036854775808", "integer:-9223372036854775808"},
      {"9223372036854775808", "text:9223372036854775808"},
      {"00042", "integer:42"},
      {"-0", "text:-0"},
      {"-0.5", "real:-0.5"},
      {"2.5", "real:2.5"},
      {"2.50", "text:2.50"},
      {"123456789012345.6", "text:123456789012345.6"},
      {"12345678901234.5", "real:12345678901234.5"},
      {"100000000000000000000", "real:1.0e+20"},
      {"1,000", "integer:1000"},
  };
  Hbam7Database db;
  db.conventions = conventions_block(us_conventions());
  Hbam7Table& table = db.table(1, "N").column(1, "n", {1, kNumber});
  for (std::size_t i = 0; i < std::size(cases); ++i) table.record(i + 1, {{1, cases[i].stored}});
  const ExportRun run(db, {"--typed", "-f", "sqlite", "-o", "out.db"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const Lines cells = query(run.dir / "out.db", "SELECT n FROM N ORDER BY rowid");
  ASSERT_EQ(cells.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cells[i], cases[i].cell) << cases[i].stored;
  }
  // The real's value itself is the number's: printed with 17 digits it reads back the same.
  EXPECT_EQ(query(run.dir / "out.db",
                  "SELECT printf('%!.17g', n) = '12345678901234.5' OR "
                  "CAST(n AS TEXT) = '12345678901234.5' FROM N WHERE rowid = "
                  "10"),
            Lines{"integer:1"});
}

// The quick paths of sqlite_number decide as the general rule does: an integer when
// exact_integer reads one, a real when exact_double does and SQLite's 15 digits show it
// (not -0), else text; over seeded random numbers of every length and point position.
TEST(TypedOutput, SqliteNumberQuickPathsFollowTheGeneralRule) {
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int i = 0; i < 20000; ++i) {
    std::string digits(1 + random() % 22, '0');
    for (char& digit : digits) digit = static_cast<char>('0' + random() % 10);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const std::size_t point = random() % (digits.size() + 3);
    std::string number = (random() % 2 ? "-" : "") + digits;
    if (point < digits.size() && point > 0) {
      number.insert(number.size() - point, ".");
      if (number.find('.') == (number[0] == '-' ? 1u : 0u)) number.insert(number.find('.'), "0");
    }
    SCOPED_TRACE(number);
    const SqliteNumber got = sqlite_number(number);
    std::size_t significant = 0;
    const auto first = number.find_first_not_of("-0.");
    if (first != std::string::npos) {
      std::string kept;
      for (char c : number.substr(first)) {
        if (c != '.') kept += c;
      }
      significant = kept.find_last_not_of('0') + 1;
    }
    if (const auto integer = exact_integer(number)) {
      ASSERT_EQ(got.kind, SqliteNumber::Kind::integer);
      EXPECT_EQ(got.integer, *integer);
    } else if (const auto real = exact_double(number);
               real && significant <= 15 && !(*real == 0 && std::signbit(*real))) {
      ASSERT_EQ(got.kind, SqliteNumber::Kind::real);
      EXPECT_EQ(got.real, *real);
    } else {
      EXPECT_EQ(got.kind, SqliteNumber::Kind::text);
    }
  }
}

TEST(TypedOutput, UntypedOutputLeavesRepetitionsOutAndSaysSo) {
  const std::string warning =
      "Table 'Items': values beyond the first repetition of repeating fields left out: 'scores' "
      "(4); --typed exports them";
  struct Case {
    const char* format;
    Lines files;
    const char* log;
  };
  const Case cases[] = {
      {"csv", {"out/Items.csv", "out/Items/1_photo.png"}, "out/extract.log"},
      {"json", {"out/Items.json", "out/Items/1_photo.png"}, "out/extract.log"},
      {"sqlite", {"out/in.db"}, "out/in.log"},
  };
  for (const Case& c : cases) {
    const ExportRun with(items_file(), {"-f", c.format, "-o", "out/"});
    const ExportRun without(items_file_without_repetitions(), {"-f", c.format, "-o", "out/"});
    EXPECT_EQ(with.result.status, 0) << c.format << with.result.err;
    EXPECT_EQ(with.result.err, "Warning: " + warning + "\n") << c.format;
    EXPECT_EQ(without.result.err, "") << c.format;
    EXPECT_TRUE(with.logged(c.log, "[WARN] " + warning)) << c.format;
    for (const std::string& file : c.files) {
      ASSERT_TRUE(std::filesystem::exists(without.dir / file)) << file;
      EXPECT_EQ(read_file(with.dir / file), read_file(without.dir / file)) << file;
    }
  }
}

// An SQL script has a column for every repetition, so it leaves none out and says nothing of
// them; --typed, which would hand it rows half converted, is refused. (The values the script
// gives back are compared with the --typed CSV in test_sql_dump.)
TEST(TypedOutput, SqlScriptsHaveAColumnForEveryRepetition) {
  const ExportRun sql(items_file(), {"-f", "sql", "-o", "out.sql"});
  EXPECT_EQ(sql.result.status, 0) << sql.result.err;
  EXPECT_EQ(sql.result.err, "");
  const std::string script = read_file(sql.dir / "out.sql");
  // Each repetition is declared by its own values: "1e5" does not read as a number.
  std::string columns;
  for (int r = 1; r <= 10; ++r) {
    columns += "  \"scores[" + std::to_string(r) + "]\" " + (r == 3 ? "text" : "numeric") + ",\n";
  }
  EXPECT_NE(script.find("  \"big\" numeric,\n" + columns + "  \"label\" text,\n"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("\tx\t5\t41.49\nBob\t"), std::string::npos) << script;
  EXPECT_TRUE(sql.logged("out.log",
                         "[WARN] Table 'Items': column 'scores[3]' declared text: the value '1e5' "
                         "does not read as a number"));
  // A repetition that belongs to no record read keeps its note.
  EXPECT_TRUE(sql.logged("out.log",
                         "[WARN] Table 'Items': 1 value(s) of repeating field 'scores' belong to "
                         "no record read, left out"));
  EXPECT_FALSE(sql.logged("out.log",
                          "[WARN] Table 'Items': values beyond the first repetition "
                          "of repeating fields left out: 'scores' (4); --typed "
                          "exports them"));
  const ExportRun typed(items_file(), {"-f", "sql", "--typed", "-o", "out.sql"});
  EXPECT_EQ(typed.result.status, 1);
  EXPECT_EQ(typed.result.err,
            "Error: --typed does not apply to -f sql, whose columns are always typed\n");
  EXPECT_FALSE(std::filesystem::exists(typed.dir / "out.sql"));
}

TEST(TypedOutput, ConventionsAndDefinitionsThatCannotBeReadLeaveTheText) {
  struct Case {
    const char* title;
    std::optional<Bytes> conventions;
    std::string csv;
    std::string log_line;
  };
  Bytes short_block = conventions_block(us_conventions());
  short_block.resize(20);
  const Case cases[] = {
      {"no block: the defaults", std::nullopt,
       "amount,day,clock,moment\n1234.5,2024-03-31,14:05:00,2024-03-31T14:05:00\n",
       "[INFO] Typed values: the file records no conventions; numbers, dates and times are read "
       "with the defaults (decimal point, month first, AM/PM)"},
      {"a short block: the stored text", short_block,
       "amount,day,clock,moment\n\"1,234.5\",3/31/2024,2:05 PM,3/31/2024 2:05 PM\n",
       "[WARN] Typed values: the conventions block is 20 bytes long, too short; number, date, "
       "time and timestamp columns keep their stored text"},
  };
  for (const Case& c : cases) {
    Hbam7Database db =
        values_file(us_conventions(), {{"1,234.5", "3/31/2024", "2:05 PM", "3/31/2024 2:05 PM"}});
    db.conventions = c.conventions;
    const ExportRun run(db, {"--typed", "-o", "out/"});
    EXPECT_EQ(run.result.status, 0) << c.title;
    EXPECT_EQ(read_file(run.dir / "out/Values.csv"), c.csv) << c.title;
    EXPECT_TRUE(run.logged("out/extract.log", c.log_line)) << c.title;
  }

  // The older layout has no definitions: every value as stored, the log says why per column.
  OlderDatabase older;
  older.column(1, "amount").record(1, {{1, "1,5"}});
  const ExportRun run(older, {"--typed", "-o", "out/"}, "old.fp5");
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(run.logged("out/extract.log", "[INFO] Table 1/1: 'old' " + kDash +
                                                " column 'amount' has no field definition; its "
                                                "values keep their stored text"));
}

// Regression: a repeating field's column "name[2]" beside a field of that very name made the
// typed SQLite table's CREATE TABLE fail, which lost the table and every later one.
TEST(TypedOutput, SqliteColumnsOfARepeatingFieldAndAFieldOfTheSameNameStayApart) {
  Hbam7Database db;
  db.table(1, "A")
      .column(1, "name", {1, kText, 0, 2})
      .column(2, "name[2]", {1, kNumber})
      .record(1, {{1, "x"}, repetition(1, 2, "y"), {2, "5"}});
  db.table(2, "B").column(1, "n").record(1, {{1, "z"}});
  const ExportRun run(db, {"--typed", "-f", "sqlite", "-o", "out.db"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(query(run.dir / "out.db", "SELECT name FROM pragma_table_info('A')"),
            (std::vector<std::string>{"text:name[1]", "text:name[2]", "text:name[2]_2"}));
  EXPECT_EQ(query(run.dir / "out.db", "SELECT * FROM A"),
            (std::vector<std::string>{"text:x", "text:y", "integer:5"}));
  EXPECT_EQ(query(run.dir / "out.db", "SELECT * FROM B"), (std::vector<std::string>{"text:z"}));
}

}  // namespace
}  // namespace kelpsift::test
