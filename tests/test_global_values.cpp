// Global fields through the built binary: a table keeps one stored value per global field, and
// every row of the table shows it, in every format, typed by its field under --typed and in the
// SQL script; a global without a stored value stays empty, and a global container's payload is
// extracted once and named by every row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/export_run.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

const Bytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x5A, 0x00, 0x42};

constexpr std::uint8_t kGlobal = 0x01;

// Prefs: a normal text field, then globals of text (a long value), number, text without a
// stored value and container, and a normal number field; three records, the second without a
// value of its own in the last field.
Hbam7Database globals_file() {
  Hbam7Database db;
  db.conventions = conventions_block(us_conventions());
  db.table(1, "Prefs")
      .column(1, "name", FieldSpec{1, 1})
      .column(2, "g_text", FieldSpec{1, 1, kGlobal})
      .column(3, "g_number", FieldSpec{1, 2, kGlobal})
      .column(4, "g_unset", FieldSpec{1, 1, kGlobal})
      .column(5, "g_picture", FieldSpec{1, 6, kGlobal})
      .column(6, "n", FieldSpec{1, 2})
      .global_text(2, "line one\n" + std::string(400, 'x'), GlobalSpec::Form::long_one, 150)
      .global_text(3, "1,234.50")
      .global_bytes(5, kPng, GlobalSpec::Form::segments, 10)
      .record(1, {{1, "Ann"}, {6, "1"}})
      .record(2, {{1, "Bob"}})
      .record(3, {{6, "3"}});
  return db;
}

const std::string kLong = "line one\n" + std::string(400, 'x');

// The text with the long value's run of x written as "<400 x>", so a failure stays readable.
std::string shortened(std::string text) {
  const std::string run(400, 'x');
  for (std::size_t at = 0; (at = text.find(run, at)) != std::string::npos;) {
    text.replace(at, run.size(), "<400 x>");
  }
  return text;
}

std::string sqlite_rows(const fs::path& database, const std::string& select) {
  sqlite3* db = nullptr;
  std::string rows;
  EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i > 0) rows += "|";
      const int type = sqlite3_column_type(statement, i);
      if (type == SQLITE_NULL) {
        rows += "NULL";
      } else if (type == SQLITE_BLOB) {
        rows += "blob " + std::to_string(sqlite3_column_bytes(statement, i));
      } else {
        rows += std::string(type == SQLITE_TEXT ? "'" : "") +
                reinterpret_cast<const char*>(sqlite3_column_text(statement, i)) +
                (type == SQLITE_TEXT ? "'" : "");
      }
    }
    rows += "\n";
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

TEST(GlobalValues, EveryRowShowsTheStoredValueInEveryFormat) {
  const std::string quoted_long = "\"" + kLong + "\"";
  {
    SCOPED_TRACE("CSV");
    const ExportRun run(globals_file(), {"-o", "out/"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string path = "Prefs/1_g_picture.png";
    EXPECT_EQ(shortened(read_file(run.dir / "out" / "Prefs.csv")),
              shortened("name,g_text,g_number,g_unset,g_picture,n\n"
                        "Ann," +
                        quoted_long + ",\"1,234.50\",," + path + ",1\n" + "Bob," + quoted_long +
                        ",\"1,234.50\",," + path + ",\n" + "," + quoted_long + ",\"1,234.50\",," +
                        path + ",3\n"));
    // One file for the three rows.
    EXPECT_EQ(read_bytes(run.dir / "out" / path), kPng);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(run.dir / "out" / "Prefs")) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1u);
  }
  {
    SCOPED_TRACE("JSON, each global in its column's place");
    const ExportRun run(globals_file(), {"-f", "json", "-t", "Prefs"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string globals = "\"g_text\": \"line one\\n" + std::string(400, 'x') +
                                "\",\"g_number\": \"1,234.50\",\"g_picture\": "
                                "\"Prefs/1_g_picture.png\"";
    EXPECT_EQ(shortened(run.result.out),
              shortened("{\"Prefs\": [{\"name\": \"Ann\"," + globals + ",\"n\": \"1\"},{" +
                        "\"name\": \"Bob\"," + globals + "},{" + globals + ",\"n\": \"3\"}]}"));
  }
  {
    SCOPED_TRACE("JSON --typed");
    const ExportRun run(globals_file(), {"--typed", "-f", "json", "-t", "Prefs"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string row = ",\"g_text\": \"line one\\n" + std::string(400, 'x') +
                            "\",\"g_number\": 1234.50,\"g_unset\": null,\"g_picture\": "
                            "\"Prefs/1_g_picture.png\",\"n\": ";
    EXPECT_EQ(shortened(run.result.out),
              shortened("{\"Prefs\": [{\"name\": \"Ann\"" + row + "1},{\"name\": \"Bob\"" + row +
                        "null},{\"name\": null" + row + "3}]}"));
  }
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "SQLite --typed" : "SQLite");
    std::vector<std::string> args = {"-f", "sqlite", "-o", "out.sqlite"};
    if (typed) args.insert(args.begin(), "--typed");
    const ExportRun run(globals_file(), args);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string number = typed ? "'1234.50'" : "'1,234.50'";
    const std::string rest = "|'" + kLong + "'|" + number + "|NULL|blob 24|";
    EXPECT_EQ(
        shortened(sqlite_rows(run.dir / "out.sqlite", "SELECT * FROM \"Prefs\" ORDER BY rowid")),
        shortened("'Ann'" + rest + (typed ? "1" : "'1'") + "\n'Bob'" + rest + "NULL\nNULL" + rest +
                  (typed ? "3" : "'3'") + "\n"));
  }
  {
    SCOPED_TRACE("-f sql, sqlite dialect");
    const ExportRun run(globals_file(), {"-f", "sql", "--sql-dialect", "sqlite", "-o", "dump.sql"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const fs::path database = run.dir / "loaded.sqlite";
    const std::string command = "sqlite3 -bail '" + database.string() + "' < '" +
                                (run.dir / "dump.sql").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string rest = "|'" + kLong + "'|'1234.50'|NULL|blob 24|";
    EXPECT_EQ(shortened(sqlite_rows(database, "SELECT * FROM \"Prefs\" ORDER BY rowid")),
              shortened("'Ann'" + rest + "1\n'Bob'" + rest + "NULL\nNULL" + rest + "3\n"));
  }
}

// Under --typed a global's typed form is read while the value after it waits for its own: each
// keeps its own form, in the row the global joins before that value and in the next one.
TEST(GlobalValues, TypedGlobalKeepsApartFromTheValueAfterIt) {
  Hbam7Database db;
  db.conventions = conventions_block(us_conventions());
  db.table(1, "Sums")
      .column(1, "a", FieldSpec{1, 2})
      .column(2, "g", FieldSpec{1, 2, kGlobal})
      .column(3, "b", FieldSpec{1, 2})
      .global_text(2, "1,234.50")
      .record(1, {{1, "1,000"}, {3, "2,000.5"}})
      .record(2, {{1, "3,000"}, {3, "4,000.25"}});
  const ExportRun run(db, {"--typed", "-t", "Sums"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out, "a,g,b\n1000,1234.50,2000.5\n3000,1234.50,4000.25\n");
}

// A table without records extracts no file for its global container.
TEST(GlobalValues, ATableWithoutRowsExtractsNothing) {
  Hbam7Database db;
  db.table(1, "Empty")
      .column(1, "name", FieldSpec{1, 1})
      .column(2, "g_picture", FieldSpec{1, 6, kGlobal})
      .global_bytes(2, kPng, GlobalSpec::Form::segments, 10);
  const ExportRun run(db, {"-o", "out/"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(read_file(run.dir / "out" / "Empty.csv"), "name,g_picture\n");
  EXPECT_FALSE(fs::exists(run.dir / "out" / "Empty"));
}

}  // namespace
}  // namespace kelpsift::test
