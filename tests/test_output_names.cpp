// Names from the file that once broke runs, through the built binary: a table's data file and
// container folder never meet another table's, the log, the manifest or the input; SQLite's own
// names are never created; control characters in names reach no message raw.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/export_run.h"
#include "support/file_tree.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 0, 1, 2, 3};

// Table "A.csv" has a container, so its folder A.csv/ is where table "A"'s data file used to go.
TEST(OutputNames, ATablesFolderNeverTakesAnotherTablesDataFile) {
  struct Case {
    const char* what;
    std::vector<std::string> order;  // table names by id
    std::vector<std::string> tree;
  };
  const Case cases[] = {
      {"the folder's table first",
       {"A.csv", "A"},
       {"A.csv.csv", "A.csv/", "A.csv/1_Photo.png", "A_2.csv", "extract.log"}},
      {"the data file's table first",
       {"A", "A.csv"},
       {"A.csv", "A.csv_2.csv", "A.csv_2/", "A.csv_2/1_Photo.png", "extract.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hbam7Database db;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      Hbam7Table& table = db.table(i + 1, c.order[i]).column(1, "Photo");
      if (c.order[i] == "A.csv") {
        table.record(1, {container_value(1, kPng)});
      } else {
        table.record(1, {{1, "text"}});
      }
    }
    const ExportRun run(db, {"-o", "out/"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "");  // no rows on standard output
    EXPECT_EQ(directory_tree(run.dir / "out"), c.tree);
  }
}

TEST(OutputNames, TheLogAndTheManifestKeepTheirNames) {
  Hbam7Database db;
  db.table(1, "extract.log").column(1, "Photo").record(1, {container_value(1, kPng)});
  db.table(2, "_manifest.tsv").column(1, "x").pool_object(7, kGif);

  const ExportRun csv(db, {"-o", "out/"});
  EXPECT_EQ(csv.result.status, 0) << csv.result.err;
  EXPECT_EQ(read_file(csv.dir / "out/extract.log_2.csv"), "Photo\nextract.log_2/1_Photo.png\n");
  EXPECT_EQ(read_bytes(csv.dir / "out/extract.log_2/1_Photo.png"), kPng);
  EXPECT_TRUE(csv.logged("out/extract.log", "[INFO] Container: extract.log_2/1_Photo.png"));

  const ExportRun pool(db, {"--dump-container-pool", "-o", "dump"});
  EXPECT_EQ(pool.result.status, 0) << pool.result.err;
  EXPECT_EQ(read_file(pool.dir / "dump/container_pool/_manifest.tsv"),
            "table\tobject_id\tsize_bytes\trelative_path\n"
            "_manifest.tsv_2\t0x00000007\t10\tcontainer_pool/_manifest.tsv_2/pool_00000007.gif\n");
}

// An input that lies where a table's data file would go is never replaced: the table takes the
// next free name.
TEST(OutputNames, ADataFileNeverReplacesTheInput) {
  Hbam7Database db;
  db.table(1, "People").column(1, "name").record(1, {{1, "Ann"}});
  const Bytes input = db.build();
  const ExportRun json(db, {"-f", "json", "-o", "./"}, "People.json");
  EXPECT_EQ(json.result.status, 0) << json.result.err;
  EXPECT_EQ(read_bytes(json.dir / "People.json"), input);
  EXPECT_EQ(read_file(json.dir / "People_2.json"), R"([{"name": "Ann"}])");

  // An older-layout file's one table is named after the file.
  OlderDatabase older;
  older.column(1, "name").record(1, {{1, "Bob"}});
  const Bytes older_input = older.build();
  const ExportRun csv(older, {"-o", "./"}, "Staff.csv");
  EXPECT_EQ(csv.result.status, 0) << csv.result.err;
  EXPECT_EQ(read_bytes(csv.dir / "Staff.csv"), older_input);
  EXPECT_EQ(read_file(csv.dir / "Staff_2.csv"), "name\nBob\n");
}

std::vector<std::string> sqlite_tables(const fs::path& database) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid", -1,
                       &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return names;
}

TEST(OutputNames, SqliteReservedNamesGetAnUnderscore) {
  Hbam7Database db;
  db.table(1, "sqlite_master").column(1, "x").record(1, {{1, "one"}});
  db.table(2, "SQLite_Stat1").column(1, "x").record(1, {{1, "two"}});
  db.table(3, "sqlitefine").column(1, "x").record(1, {{1, "three"}});
  // The typed SQLite writer names its tables by the same rule.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", "sqlite"},
        std::vector<std::string>{"-f", "sqlite", "--typed"}}) {
    const ExportRun run(db, args);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(sqlite_tables(run.dir / "in.db"),
              (std::vector<std::string>{"_sqlite_master", "_SQLite_Stat1", "sqlitefine"}));
    EXPECT_TRUE(run.logged("in.log",
                           "[WARN] Table 'sqlite_master': SQLite reserves the name, created as "
                           "'_sqlite_master'"));
    EXPECT_TRUE(run.logged("in.log", "[INFO] Table 3/3: 'sqlitefine' \u2014 done (1 rows)"));
  }
}

// A name with a newline, a bell and an escape is one line in every message; the data on
// standard output keeps it as stored.
TEST(OutputNames, ControlCharactersInNamesAreEscapedInMessages) {
  Hbam7Database db;
  db.table(1, "Bad\nName\a\x1b[2J").column(1, "x").record(1, {{1, "v"}});
  const ExportRun run(db, {"-f", "json"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.out, "{\"Bad\\nName\\u0007\\u001b[2J\": [{\"x\": \"v\"}]}");
  EXPECT_TRUE(
      run.logged("in.log", "[INFO] Table 1/1: 'Bad\\nName\\x07\\x1b[2J' \u2014 done (1 rows)"));

  const ExportRun missing(db, {"-t", "No\tpe"});
  EXPECT_EQ(missing.result.status, 1);
  EXPECT_EQ(missing.result.err,
            "Error: no table named 'No\\tpe'; the tables are: 'Bad\\nName\\x07\\x1b[2J'\n");
}

}  // namespace
}  // namespace kelpsift::test
