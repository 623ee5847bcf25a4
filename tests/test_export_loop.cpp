// The table export loop and the pool-dump loop through the built binary on builder-made files:
// the per-table outputs, the outcome lines, the failures that end the loop, and one file name
// per table even when two tables' safe names agree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "output/format.h"
#include "pipeline/table_loop.h"
#include "support/db_builder.h"
#include "support/export_run.h"
#include "support/harness.h"
#include "support/log_lines.h"
#include "support/sample_databases.h"

namespace kelpsift::test {

namespace fs = std::filesystem;

std::vector<std::string> dir_names_for(const std::vector<std::string>& table_names) {
  ExportContext context;
  std::vector<std::string> names;
  for (const auto& name : table_names) {
    assign_table_dir_name(context, name.c_str());
    names.push_back(context.table.dir_name);
  }
  return names;
}

TEST(TableDirName, EveryTableOfARunGetsItsOwn) {
  EXPECT_EQ(dir_names_for({"Orders", "Orders?", "Orders/", "People"}),
            (std::vector<std::string>{"Orders", "Orders_2", "Orders_3", "People"}));
  // A name that an earlier suffix took moves on to the next free one.
  EXPECT_EQ(dir_names_for({"A", "A_2", "A?", "A:"}),
            (std::vector<std::string>{"A", "A_2", "A_3", "A_4"}));
  EXPECT_EQ(dir_names_for({"..", ".", "_", "?"}),
            (std::vector<std::string>{"_", "__2", "__3", "__4"}));
}

TEST(TableDirName, SuffixedNamesStayWithinTheLimit) {
  const std::string long_name(300, 'n');
  const std::vector<std::string> names = dir_names_for({long_name, long_name + "?"});
  EXPECT_EQ(names[0], std::string(254, 'n'));
  EXPECT_EQ(names[1], std::string(252, 'n') + "_2");
  // The base is cut before a whole UTF-8 character, never inside one.
  std::string accented = "x";
  for (int i = 0; i < 126; ++i) accented += "\xc3\xa9";  // 253 bytes
  const std::vector<std::string> cut = dir_names_for({accented, accented});
  EXPECT_EQ(cut[0], accented);
  EXPECT_EQ(cut[1], accented.substr(0, 251) + "_2");
}

TEST(ExportLoop, TablesOnStandardOutputAreSeparatedByAnEmptyLine) {
  const ExportRun run(people_and_orders("Pen"), {});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.out, "name,age\nAnn,31\nBob,\n\nitem\nPen\n");
  EXPECT_EQ(run.log("in.log"), (std::vector<std::string>{
                                   "[INFO] Opening: in.fmp12",
                                   "[INFO] Format: csv",
                                   "[INFO] Container dir: in_files",
                                   "[INFO] Found 2 table(s), 2 to process",
                                   "[INFO] Table 1/2: 'People' (2 columns) \u2014 starting",
                                   "[INFO] Table 1/2: 'People' \u2014 done (2 rows)",
                                   "[INFO] Table 2/2: 'Orders' (1 columns) \u2014 starting",
                                   "[INFO] Table 2/2: 'Orders' \u2014 done (1 rows)",
                                   "[INFO] Complete: 2 table(s), 3 total rows",
                               }));
}

TEST(ExportLoop, FilterCountsOnlyTheTablesItNames) {
  Hbam7Database db;
  db.table(1, "Same").column(1, "a").record(1, {{1, "first"}});
  db.table(2, "Other").column(1, "b").record(1, {{1, "skipped"}});
  db.table(3, "Same").column(1, "c").record(1, {{1, "second"}});

  const ExportRun both(db, {"-t", "Same", "--no-header"});
  EXPECT_EQ(both.result.status, 0);
  EXPECT_EQ(both.result.out, "first\nsecond\n");  // no empty line under a filter
  const std::vector<std::string> lines = both.log("in.log");
  EXPECT_EQ(lines[3], "[INFO] Found 3 table(s), 2 to process");
  EXPECT_EQ(lines[4], "[INFO] Table 1/2: 'Same' (1 columns) \u2014 starting");
  EXPECT_EQ(lines[7], "[INFO] Table 2/2: 'Same' \u2014 done (1 rows)");

  // Several names pick each of their tables in the file's order, told apart as without -t.
  const ExportRun two_names(db, {"-t", "Other", "-t", "Same", "--no-header"});
  EXPECT_EQ(two_names.result.status, 0);
  EXPECT_EQ(two_names.result.out, "first\n\nskipped\n\nsecond\n");
  EXPECT_EQ(two_names.log("in.log")[3], "[INFO] Found 3 table(s), 3 to process");
}

TEST(ExportLoop, TablesWhoseSafeNamesAgreeGetFilesOfTheirOwn) {
  Hbam7Database db;
  db.table(1, "Orders").column(1, "n").record(1, {{1, "one"}});
  db.table(2, "Orders?").column(1, "n").record(1, {{1, "two"}});
  db.table(3, "..").column(1, "n").record(1, {{1, "three"}});

  const ExportRun csv(db, {"-o", "out/"});
  EXPECT_EQ(csv.result.status, 0);
  EXPECT_EQ(read_file(csv.dir / "out/Orders.csv"), "n\none\n");
  EXPECT_EQ(read_file(csv.dir / "out/Orders_2.csv"), "n\ntwo\n");
  EXPECT_EQ(read_file(csv.dir / "out/_.csv"), "n\nthree\n");
  EXPECT_FALSE(fs::exists(csv.dir / "out/...csv"));
  // Log lines keep the catalogue names.
  EXPECT_EQ(csv.log("out/extract.log")[7],
            "[INFO] Table 2/3: 'Orders?' (1 columns) \u2014 starting");

  // JSON keys keep the catalogue names too.
  const ExportRun json(db, {"-f", "json"});
  EXPECT_EQ(json.result.out,
            R"({"Orders": [{"n": "one"}],"Orders?": [{"n": "two"}],"..": [{"n": "three"}]})");
}

// A table whose file cannot be made is an error of its own: its rows go nowhere else (never to
// standard output), the other tables are exported, and the run ends with status 1.
TEST(ExportLoop, ATableFileThatCannotBeMadeFailsThatTableAlone) {
  const struct {
    const char* format;
    std::string orders;  // the other table's file
  } cases[] = {
      {"csv", "item\nPen\n"}, {"json", "[{\"item\": \"Pen\"}]"}, {"sql", ""},  // only looked for
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    TempDir dir;
    const std::string people = std::string("out/People") + find_format(c.format)->extension;
    fs::create_directories(dir / people);  // a directory where the file belongs
    dir.write("in.fmp12", people_and_orders("Pen").build());
    const RunResult result = run_kelpsift({"-f", c.format, "-o", "out", "in.fmp12"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: cannot create " + people +
                              ": Is a directory; table 'People' is not exported\n"
                              "Run failed: 1 error, 0 warnings; see the log out/extract.log\n");
    EXPECT_EQ(result.out, "");
    const std::string orders = std::string("out/Orders") + find_format(c.format)->extension;
    if (!c.orders.empty()) {
      EXPECT_EQ(read_file(dir / orders), c.orders);
    }
    EXPECT_TRUE(fs::exists(dir / orders));
    const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
    EXPECT_EQ(lines[6], "[ERROR] Cannot create " + people +
                            ": Is a directory; table 'People' is not exported");
    EXPECT_EQ(lines[7], "[INFO] Table 2/2: 'Orders' (1 columns) \u2014 starting");
  }
}

// Regression: -f sqlite put the rows of "people" into the table "People" (SQLite compares
// names without case), with status 0 and no word; two names cut at 63 bytes alike were merged
// the same way, and the single JSON document held their key twice.
TEST(ExportLoop, TablesWhoseNamesMeetInOneOutputGetASuffixThere) {
  const std::string long_name(63, 'n');
  Hbam7Database db;
  db.table(1, "People").column(1, "name").column(2, "age").record(1, {{1, "Ann"}, {2, "31"}});
  db.table(2, "people").column(1, "city").column(2, "zip").record(1, {{1, "Oslo"}, {2, "0150"}});
  db.table(3, long_name + "-first").column(1, "n").record(1, {{1, "one"}});
  db.table(4, long_name + "-second").column(1, "n").record(1, {{1, "two"}});

  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "--typed" : "untyped");
    std::vector<std::string> args = {"-f", "sqlite"};
    if (typed) args.push_back("--typed");
    const ExportRun run(db, args);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    sqlite3* out = nullptr;
    ASSERT_EQ(sqlite3_open_v2((run.dir / "in.db").c_str(), &out, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    std::vector<std::string> tables;
    sqlite3_exec(
        out, "SELECT name || ': ' || sql FROM sqlite_master ORDER BY rowid",
        [](void* user, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(user)->push_back(values[0]);
          return 0;
        },
        &tables, nullptr);
    sqlite3_close(out);
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_TRUE(tables[0].starts_with("People: ")) << tables[0];
    EXPECT_TRUE(tables[1].starts_with("people_2: ")) << tables[1];
    EXPECT_NE(tables[1].find("\"city\""), std::string::npos) << tables[1];
    EXPECT_TRUE(tables[2].starts_with(long_name + ": ")) << tables[2];
    EXPECT_TRUE(tables[3].starts_with(long_name + "_2: ")) << tables[3];
    EXPECT_TRUE(run.logged("in.log",
                           "[WARN] Table 'people': its name meets that of table 'People' (SQLite "
                           "compares names without case), created as 'people_2'"));
    EXPECT_TRUE(run.logged(
        "in.log", "[WARN] Table '" + long_name + "': its name meets that of table '" + long_name +
                      "' (SQLite compares names without case), created as '" + long_name + "_2'"));
  }

  const ExportRun json(db, {"-f", "json"});
  EXPECT_EQ(json.result.status, 0);
  EXPECT_EQ(json.result.out, R"({"People": [{"name": "Ann","age": "31"}],)"
                             R"("people": [{"city": "Oslo","zip": "0150"}],)"
                             R"(")" +
                                 long_name +
                                 R"(": [{"n": "one"}],)"
                                 R"(")" +
                                 long_name + R"(_2": [{"n": "two"}]})");
  EXPECT_TRUE(json.logged("in.log", "[WARN] Table '" + long_name +
                                        "': its name meets that of an earlier table in the JSON "
                                        "document, written as '" +
                                        long_name + "_2'"));
}

// Regression: with --record-id the untyped SQLite writer numbered its parameters by column
// index, so the id column (index 0) made "?0" and every table failed its INSERT.
TEST(ExportLoop, RecordIdsReachTheSqliteTables) {
  Hbam7Database db;
  db.table(1, "People").column(1, "name").column(2, "age");
  db.table(1).record(7, {{1, "Ann"}, {2, "31"}}).record(9, {{1, "Bob"}});
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "--typed" : "untyped");
    std::vector<std::string> args = {"--record-id", "-f", "sqlite"};
    if (typed) args.push_back("--typed");
    const ExportRun run(db, args);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    sqlite3* out = nullptr;
    ASSERT_EQ(sqlite3_open_v2((run.dir / "in.db").c_str(), &out, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    std::vector<std::string> rows;
    sqlite3_exec(
        out,
        "SELECT _record_id || '|' || name || '|' || ifnull(age, '') FROM People ORDER BY rowid",
        [](void* user, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(user)->push_back(values[0]);
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(out);
    EXPECT_EQ(rows, (std::vector<std::string>{"7|Ann|31", "9|Bob|"}));
  }
}

#ifdef KELPSIFT_FAULT_SHIM
// A, B and C, one row each.
Hbam7Database three_tables() {
  Hbam7Database db;
  db.table(1, "A").column(1, "x").record(1, {{1, "kept"}});
  db.table(2, "B").column(1, "x").record(1, {{1, "lost"}});
  db.table(3, "C").column(1, "x").record(1, {{1, "never"}});
  return db;
}

// -f sqlite of db in dir, B's first INSERT failing as on a full disk: the fourth journal is that
// of B's rows (each table's CREATE and its rows have one each).
RunResult export_failing_in_b(const Database& db, const TempDir& dir) {
  TempDir scratch;
  dir.write("in.fmp12", db.build());
  return run_kelpsift_into({"-f", "sqlite", "in.fmp12"}, dir.path(), scratch.path(), [] {
    setenv("KELPSIFT_FAIL_OPEN", "-journal", 1);
    setenv("KELPSIFT_FAIL_AT", "4", 1);
    setenv("LD_PRELOAD", KELPSIFT_FAULT_SHIM, 1);
  });
}
#endif

// A writer that fails part way through a table stops the read: the writer's failure is named
// (never the read), the loop ends, and the database the run did not finish leaves the earlier
// one as it was.
TEST(ExportLoop, AWriterFailureEndsTheLoopButTheRunStillClosesDown) {
#ifndef KELPSIFT_FAULT_SHIM
  GTEST_SKIP() << "the fault-injection library is not built with the sanitizers";
#else
  TempDir dir;
  dir.write("in.db", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
  const RunResult result = export_failing_in_b(three_tables(), dir);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // The failure is the database's (the reason is the system's); the read is never blamed.
  EXPECT_TRUE(result.err.starts_with("Error: cannot write to in.db: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with("\nRun failed: 2 errors, 0 warnings; see the log in.log\n"))
      << result.err;
  const std::vector<std::string> lines = log_lines(dir / "in.log");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4],
            "[ERROR] SQLite error during INSERT step: unable to open database file");
  EXPECT_TRUE(lines[lines.size() - 3].starts_with("[ERROR] Cannot write to in.db: "))
      << lines[lines.size() - 3];
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{
                "[INFO] Complete: 2 table(s), 2 total rows",
                "[INFO] in.db is left as it was: the run did not complete",
            }));
  EXPECT_EQ(read_file(dir / "in.db"), "earlier");
#endif
}

TEST(ExportLoop, SqliteTableThatCannotBeSetUpEndsTheLoop) {
  Hbam7Database db;
  db.table(1, "First").column(1, "x").record(1, {{1, "kept"}});
  // More columns than SQLite allows in a table (2000): CREATE TABLE fails.
  Hbam7Table& wide = db.table(2, "Wide");
  for (std::uint64_t c = 1; c <= 2001; ++c) wide.column(c, "c" + std::to_string(c));
  wide.record(1, {{1, "refused"}});
  db.table(3, "Later").column(1, "z").record(1, {{1, "never"}});

  const ExportRun run(db, {"-f", "sqlite"});
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.result.err,
            "Error: SQLite setup failed for table 'Wide': too many columns on Wide\n"
            "Run failed: 2 errors, 0 warnings; see the log in.log\n");
  const std::vector<std::string> lines = run.log("in.log");
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{
                "[INFO] Found 3 table(s), 3 to process",
                "[INFO] Table 1/3: 'First' (1 columns) \u2014 starting",
                "[INFO] Table 1/3: 'First' \u2014 done (1 rows)",
                "[INFO] Table 2/3: 'Wide' (2001 columns) \u2014 starting",
                "[ERROR] SQLite error during CREATE TABLE: too many columns on Wide",
                "[ERROR] SQLite setup failed for table 'Wide'",
                "[INFO] Complete: 2 table(s), 1 total rows",
                "[INFO] in.db is left as it was: the run did not complete",
            }));
  // The run did not write every table: no database takes the name.
  EXPECT_FALSE(fs::exists(run.dir / "in.db"));
}

// The output database is one file in DELETE journal mode, and after a table that failed there is
// none: no journal or temporary file stays beside its name either way.
TEST(ExportLoop, TheSqliteOutputIsOneFileInDeleteJournalMode) {
#ifndef KELPSIFT_FAULT_SHIM
  GTEST_SKIP() << "the fault-injection library is not built with the sanitizers";
#else
  for (const int status : {0, 1}) {
    SCOPED_TRACE(status);
    TempDir dir;
    if (status == 0) {
      dir.write("in.fmp12", people_and_orders("Pen").build());
      EXPECT_EQ(run_kelpsift({"-f", "sqlite", "in.fmp12"}, dir.path()).status, 0);
    } else {
      EXPECT_EQ(export_failing_in_b(three_tables(), dir).status, 1);
    }
    for (const char* side : {"in.db-journal", "in.db-wal", "in.db-shm"}) {
      EXPECT_FALSE(fs::exists(dir / side)) << side;
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find("kelpsift-"), std::string::npos)
          << entry.path();
    }
    EXPECT_EQ(fs::exists(dir / "in.db"), status == 0);
    if (status != 0) continue;
    sqlite3* out = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "in.db").c_str(), &out, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(out, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "delete");
    sqlite3_finalize(statement);
    sqlite3_close(out);
  }
#endif
}

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 0, 1, 2, 3};

TEST(ExportLoop, ContainerFoldersFollowTheUniqueTableNames) {
  Hbam7Database db;
  db.table(1, "A/B").column(1, "Photo").record(5, {container_value(1, kPng)});
  db.table(2, "A?B").column(1, "Photo").record(5, {container_value(1, kPng)});

  const ExportRun run(db, {"-o", "out/"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(read_file(run.dir / "out/A_B.csv"), "Photo\nA_B/1_Photo.png\n");
  EXPECT_EQ(read_file(run.dir / "out/A_B_2.csv"), "Photo\nA_B_2/1_Photo.png\n");
  EXPECT_EQ(read_bytes(run.dir / "out/A_B/1_Photo.png"), kPng);
  EXPECT_EQ(read_bytes(run.dir / "out/A_B_2/1_Photo.png"), kPng);
}

TEST(PoolDump, EveryTableGetsItsOwnFolderAndManifestName) {
  Hbam7Database db;
  db.table(1, "A/B").column(1, "x").pool_object(255, kGif);
  db.table(2, "A?B").column(1, "x").pool_object(255, kGif);
  db.table(3, "Empty").column(1, "x");

  const ExportRun run(db, {"--dump-container-pool", "-o", "dump"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(read_file(run.dir / "dump/container_pool/_manifest.tsv"),
            "table\tobject_id\tsize_bytes\trelative_path\n"
            "A_B\t0x000000ff\t10\tcontainer_pool/A_B/pool_000000ff.gif\n"
            "A_B_2\t0x000000ff\t10\tcontainer_pool/A_B_2/pool_000000ff.gif\n");
  EXPECT_EQ(read_bytes(run.dir / "dump/container_pool/A_B_2/pool_000000ff.gif"), kGif);
  EXPECT_TRUE(fs::is_empty(run.dir / "dump/container_pool/Empty"));
  const std::vector<std::string> lines = run.log("dump/extract.log");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{
                "[INFO] Found 3 table(s), 3 to process",
                "[INFO] Table 1/3: 'A/B' \u2014 dumping container pool",
                "[INFO] Pool object: container_pool/A_B/pool_000000ff.gif (10 bytes)",
                "[INFO] Table 2/3: 'A?B' \u2014 dumping container pool",
                "[INFO] Pool object: container_pool/A_B_2/pool_000000ff.gif (10 bytes)",
                "[INFO] Table 3/3: 'Empty' \u2014 dumping container pool",
                "[INFO] Container pool manifest: container_pool/_manifest.tsv",
                "[INFO] Container pool dump finished (3 table(s) scanned)",
            }));
}

TEST(PoolDump, TableFolderThatCannotBeMadeIsSkipped) {
  Hbam7Database db;
  db.table(1, "Blocked").column(1, "x").pool_object(1, kGif);
  db.table(2, "Open").column(1, "x").pool_object(1, kGif);
  TempDir dir;
  dir.write("in.fmp12", db.build());
  dir.write("dump/container_pool/Blocked", {'f'});  // a file where the folder belongs
  const RunResult all =
      run_kelpsift({"--dump-container-pool", "-o", "dump", "in.fmp12"}, dir.path());
  EXPECT_EQ(all.status, 0);  // a skipped table leaves the status alone
  const std::vector<std::string> lines = log_lines(dir / "dump/extract.log");
  EXPECT_EQ(lines[5], "[WARN] Cannot create dump/container_pool/Blocked");
  EXPECT_EQ(read_file(dir / "dump/container_pool/_manifest.tsv"),
            "table\tobject_id\tsize_bytes\trelative_path\n"
            "Open\t0x00000001\t10\tcontainer_pool/Open/pool_00000001.gif\n");
}

}  // namespace kelpsift::test
