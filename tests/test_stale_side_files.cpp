// Side files an earlier run left beside the database's name when it crashed, through the built
// binary: a rollback journal or a write-ahead log there would be taken for one of the new database
// and played back into it when it is next opened. The new database must never be paired with one:
// each is gone once the database has its name, and every row reads back as exported.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 300;

// Table Notes: kRows records, each a number and a line of text long enough to fill pages.
Hbam7Database notes() {
  Hbam7Database db;
  Hbam7Table& table = db.table(1, "Notes").column(1, "n").column(2, "body");
  for (int i = 1; i <= kRows; ++i) {
    table.record(
        static_cast<std::uint32_t>(i),
        {{1, std::to_string(i)}, {2, "note " + std::to_string(i) + std::string(200, 'x')}});
  }
  return db;
}

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Another database at scratch/other.db, filled with pages of its own; then, while it is open,
// change (a write that the library would undo from the journal, or one the log holds), copy
// each of its side files named in suffixes beside target, and let the database go.
void leave_side_files_of_another_database(const fs::path& scratch, const fs::path& target,
                                          const char* journal_mode,
                                          const std::vector<std::string>& suffixes) {
  const fs::path other = scratch / "other.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_TRUE(exec(db, (std::string("PRAGMA journal_mode=") + journal_mode).c_str()));
  ASSERT_TRUE(exec(db, "PRAGMA wal_autocheckpoint=0"));
  ASSERT_TRUE(exec(db,
                   "CREATE TABLE junk(x); WITH RECURSIVE i(k) AS (SELECT 1 UNION ALL SELECT "
                   "k + 1 FROM i WHERE k < 400) INSERT INTO junk SELECT randomblob(900) FROM i"));
  // A small cache makes the changed pages reach the file, their old contents in the journal.
  ASSERT_TRUE(exec(db, "PRAGMA cache_size=2; BEGIN; UPDATE junk SET x = randomblob(900)"));
  for (const std::string& suffix : suffixes) {
    ASSERT_TRUE(fs::exists(other.string() + suffix)) << suffix;
    fs::copy_file(other.string() + suffix, target.string() + suffix);
  }
  exec(db, "ROLLBACK");
  sqlite3_close(db);
}

// Every row of Notes in the database at path, as "n|body" texts; integrity checked.
std::vector<std::string> notes_rows(const fs::path& path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Read-write, as a user opens it: the library would play a hot journal back.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  for (const char* sql : {"PRAGMA integrity_check",
                          "SELECT n || '|' || body FROM Notes ORDER BY "
                          "rowid"}) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
      break;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "(null)");
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

TEST(StaleSideFiles, AreRemovedSoTheNewDatabaseReadsBackWhole) {
  std::vector<std::string> expected = {"ok"};
  for (int i = 1; i <= kRows; ++i) {
    expected.push_back(std::to_string(i) + "|note " + std::to_string(i) + std::string(200, 'x'));
  }
  const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'o', 'u', 'r', 'n', 'a', 'l'};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string database;  // below the run's directory
    std::function<void(const TempDir& dir, const fs::path& scratch)> leave;
  };
  const std::vector<Case> cases = {
      {"junk under the journal's name",
       {"-f", "sqlite"},
       "in.db",
       [&](const TempDir& dir, const fs::path&) { dir.write("in.db-journal", junk); }},
      {"junk under the log's and the index's names",
       {"-f", "sqlite", "-o", "out/"},
       "out/in.db",
       [&](const TempDir& dir, const fs::path&) {
         dir.write("out/in.db-wal", junk);
         dir.write("out/in.db-shm", junk);
       }},
      {"the hot journal of another database",
       {"-f", "sqlite", "-o", "kept.db"},
       "kept.db",
       [](const TempDir& dir, const fs::path& scratch) {
         leave_side_files_of_another_database(scratch, dir / "kept.db", "DELETE", {"-journal"});
       }},
      {"the write-ahead log and index of another database",
       {"-f", "sqlite"},
       "in.db",
       [](const TempDir& dir, const fs::path& scratch) {
         leave_side_files_of_another_database(scratch, dir / "in.db", "WAL", {"-wal", "-shm"});
       }},
  };
  const Bytes input = notes().build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir scratch;
    dir.write("in.fmp12", input);
    fs::create_directories((dir / c.database).parent_path());
    c.leave(dir, scratch.path());
    if (HasFatalFailure()) return;

    std::vector<std::string> args = c.args;
    args.push_back("in.fmp12");
    const RunResult result = run_kelpsift(args, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      EXPECT_FALSE(fs::exists(dir / (c.database + suffix))) << suffix;
    }
    EXPECT_EQ(notes_rows(dir / c.database), expected);
  }
}

// A link under a side file's name is refused as any planted link is: left as it is, nothing
// written where it points, and the new database not put beside it; the run ends with status 1.
TEST(StaleSideFiles, ALinkUnderASideFilesNameKeepsTheDatabaseFromItsName) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    TempDir dir;
    dir.write("in.fmp12", notes().build());
    dir.write("outside/victim", {'k', 'e', 'e', 'p'});
    const std::string side = std::string("in.db") + suffix;
    fs::create_symlink(dir / "outside/victim", dir / side);

    const RunResult result = run_kelpsift({"-f", "sqlite", "in.fmp12"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Error: cannot write " + side +
                              ": a symbolic link is there, and it is not followed\n"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::is_symlink(dir / side));
    EXPECT_EQ(read_file(dir / "outside/victim"), "keep");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{side, "in.fmp12", "in.log", "outside"}));
    EXPECT_EQ(directory_tree(dir / "outside"), std::vector<std::string>{"victim"});
  }
}

}  // namespace
}  // namespace kelpsift::test
