// The export with the record walk on a thread of its own (--jobs above 1) through the built
// binary: every output, message and log line the same, byte for byte, as with --jobs 1, on files
// of many rows, long texts, containers inline and in the pool, and repetitions; and a writer
// that fails mid-table ends the run as it does on one thread; with many tables, each read ahead
// while the one before it is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"
#include "support/log_lines.h"
#include "support/plans.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

Bytes payload_of(const Bytes& signature, std::size_t size, std::uint8_t seed) {
  Bytes payload = signature;
  for (std::size_t i = payload.size(); i < size; ++i) {
    payload.push_back(static_cast<std::uint8_t>((seed + i * 7) % 251 + 1));
  }
  return payload;
}

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0};

// Three tables: Items of 3000 rows (texts, numbers, long notes, a repeating field), Photos
// (inline containers of many sizes, one larger than a batch, pool references, a repeating
// container), and Empty.
Hbam7Database many_rows_and_containers() {
  const auto ref = [](std::uint32_t c, std::uint32_t r) { return c * 256 + 128 + r; };
  Hbam7Database db;
  Hbam7Table& items = db.table(1, "Items")
                          .column(1, "name", {1, 1})
                          .column(2, "price", {1, 2})
                          .column(3, "notes", {1, 1})
                          .column(4, "tags", {1, 1, 0, 3});
  items.records(3000, [&](std::uint64_t index) {
    Record record{index + 1, {{1, "item \"" + std::to_string(index) + "\", cheap"}}};
    record.values.push_back({2, std::to_string(index % 97) + "." + std::to_string(index % 10)});
    if (index % 9 == 0) {
      record.values.push_back(text_value(
          3, "line one\nline two " + std::string(400 + index % 300, 'x'), Storage::fragments, 200));
    }
    if (index % 4 == 0) record.values.push_back({4, "t" + std::to_string(index)});
    if (index % 8 == 0) record.values.push_back(text_value(ref(4, 2), "second", Storage::simple));
    return record;
  });
  Hbam7Table& photos = db.table(2, "Photos")
                           .column(1, "title", {1, 1})
                           .column(2, "photo", {1, 6, 0, 2})
                           .column(3, "pooled", {1, 6});
  for (std::uint64_t id = 1; id <= 120; ++id) {
    std::vector<FieldValue> values = {{1, "photo " + std::to_string(id)}};
    if (id % 2 == 0) {
      values.push_back(container_value(
          2, payload_of(id % 4 == 0 ? kPng : kJpeg, 30 + id * 37, static_cast<std::uint8_t>(id)),
          500));
    }
    if (id % 10 == 0) {
      values.push_back(bytes_value(ref(2, 2), payload_of(kPng, 90, 3), Storage::segments, 40));
    }
    if (id == 60) values.push_back(container_value(2, payload_of(kPng, 600000, 9), 3000));
    if (id % 15 == 0) values.push_back(pool_ref(3, id % 30 == 0 ? 0x2a : 0x2b));
    photos.record(id, values);
  }
  photos.pool_object(0x2a, payload_of(kPng, 5000, 1), 700);
  db.table(3, "Empty").column(1, "nothing");
  return db;
}

struct Outcome {
  RunResult result;
  std::vector<std::string> tree;
  std::map<std::string, std::string> files;  // by relative path
  std::vector<std::string> log;              // without timestamps
};

// folders: made before the run (a folder where a table's file belongs fails that table).
Outcome run_in(const fs::path& input, std::vector<std::string> args, const char* jobs,
               const std::vector<std::string>& folders = {}) {
  TempDir dir;
  fs::copy_file(input, dir / "in.fmp12");
  for (const std::string& folder : folders) fs::create_directories(dir / folder);
  args.insert(args.begin(), {"--jobs", jobs});
  args.push_back("in.fmp12");
  Outcome outcome;
  outcome.result = run_kelpsift(args, dir.path());
  for (const std::string& entry : directory_tree(dir.path())) {
    if (entry.ends_with("/") || entry == "in.fmp12") continue;
    if (entry.ends_with(".log")) {
      outcome.log = log_lines(dir / entry);
    } else {
      outcome.files[entry] = read_file(dir / entry);
    }
    outcome.tree.push_back(entry);
  }
  return outcome;
}

void expect_same(const Outcome& one, const Outcome& two) {
  EXPECT_EQ(two.result.status, one.result.status);
  EXPECT_TRUE(two.result.out == one.result.out) << "standard output differs";
  EXPECT_EQ(two.result.err, one.result.err);
  EXPECT_EQ(two.tree, one.tree);
  for (const auto& [path, bytes] : one.files) {
    const auto found = two.files.find(path);
    EXPECT_TRUE(found != two.files.end() && found->second == bytes) << path << " differs";
  }
  EXPECT_EQ(two.log, one.log);
}

TEST(TwoThreadExport, EveryFormatGivesTheBytesOfOneThread) {
  TempDir inputs;
  const fs::path input = inputs.write("in.fmp12", many_rows_and_containers().build());
  std::vector<std::vector<std::string>> plans;
  for (const OutputPlan& plan : every_plan()) plans.push_back(plan.args);
  plans.push_back(plan_args(plans::kCsvDirectory, {"--typed"}));  // every repetition
  plans.push_back(plan_args(plans::kJsonFile, {"--pretty"}));
  plans.push_back(plan_args(plans::kSqliteFile, {"--typed"}));
  for (const std::vector<std::string>& plan : plans) {
    std::string shown;
    for (const std::string& arg : plan) shown += arg + " ";
    SCOPED_TRACE("kelpsift " + shown);
    const Outcome one = run_in(input, plan, "1");
    ASSERT_EQ(one.result.status, 0) << one.result.err;
    EXPECT_GT(one.result.out.size() + one.files.size(), 0u);
    expect_same(one, run_in(input, plan, "4"));
  }
}

// Every table of a database as SQLite holds it: its CREATE statement, then every value of every
// row in rowid order, as "type:value" (blobs in hex).
std::vector<std::string> database_dump(const fs::path& path) {
  std::vector<std::string> dump;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"cannot open " + path.string()};
  }
  const auto each_row = [&](const std::string& sql, auto&& take) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      dump.push_back("cannot prepare " + sql);
      return;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) take(statement);
    sqlite3_finalize(statement);
  };
  std::vector<std::string> tables;
  each_row("SELECT name, sql FROM sqlite_master ORDER BY rowid", [&](sqlite3_stmt* row) {
    tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
    dump.push_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 1)));
  });
  for (const std::string& table : tables) {
    std::string quoted = "\"";
    for (const char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    each_row("SELECT * FROM " + quoted + " ORDER BY rowid", [&](sqlite3_stmt* row) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(row); ++i) {
        if (i > 0) line += " | ";
        switch (sqlite3_column_type(row, i)) {
          case SQLITE_NULL:
            line += "null";
            break;
          case SQLITE_INTEGER:
            line += "integer:" + std::to_string(sqlite3_column_int64(row, i));
            break;
          case SQLITE_FLOAT:
            line +=
                "real:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(row, i)));
            break;
          case SQLITE_TEXT:
            line +=
                "text:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(row, i)));
            break;
          default: {
            line += "blob:";
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row, i));
            for (int b = 0; b < sqlite3_column_bytes(row, i); ++b) {
              line += "0123456789abcdef"[bytes[b] >> 4];
              line += "0123456789abcdef"[bytes[b] & 15];
            }
          }
        }
      }
      dump.push_back(line);
    });
  }
  sqlite3_close(db);
  return dump;
}

// Values of every kind a database holds, with a US file's conventions: texts (a quote, an empty
// record), numbers that are integers, reals and texts, dates, times and timestamps that read and
// that keep their text, a container, a repeating field, and a table of many rows whose rows
// span several of the insert thread's batches, with one row too large for a batch among them.
Hbam7Database values_of_every_kind() {
  constexpr std::uint8_t kText = 1, kNumber = 2, kDate = 3, kTime = 4, kTimestamp = 5;
  constexpr std::uint8_t kContainer = 6;
  Hbam7Database db;
  db.conventions = conventions_block(us_conventions());
  db.table(1, "Sales")
      .column(1, "name", {1, kText})
      .column(2, "amount", {1, kNumber})
      .column(3, "day", {1, kDate})
      .column(4, "clock", {1, kTime})
      .column(5, "moment", {1, kTimestamp})
      .column(6, "photo", {1, kContainer})
      .column(7, "tags", {1, kText, 0, 2})
      .record(1, {{1, "Ann \"A\""},
                  {2, "1,234.50"},
                  {3, "3/31/2024"},
                  {4, "1:02:03 PM"},
                  {5, "3/31/2024 1:02:03.25 PM"},
                  container_value(6, payload_of(kPng, 24, 5)),
                  {7, "red"},
                  text_value(7 * 256 + 128 + 2, "blue", Storage::simple)})
      .record(2, {{1, "Bob"},
                  {2, "-0"},
                  {3, "2/30/2024"},
                  {4, "25:00"},
                  {5, "soon"},
                  text_value(7 * 256 + 128 + 2, "only second", Storage::simple)})
      .record(3, {{2, "9223372036854775808"}, {4, "0:00"}})
      .record(4, {{1, "Cy"}, {2, "0.25"}, {3, "2024-01-02"}, {5, "2024-01-02T03:04:05"}});
  db.table(2, "Many")
      .column(1, "n", {1, kNumber})
      .column(2, "text", {1, kText})
      .records(20000, [](std::uint64_t index) {
        const std::string n = std::to_string(index);
        if (index == 9000) return Record{index + 1, {{1, n}, {2, std::string(300000, 'L')}}};
        return Record{index + 1, {{1, n + (index % 3 == 0 ? ".5" : "")}, {2, "row " + n}}};
      });
  return db;
}

// The databases of both SQLite forms hold the same schema and values whether their rows are
// stepped on a thread of their own or not, and the small table holds exactly these.
TEST(TwoThreadExport, SqliteDatabasesHoldTheSameSchemaAndValuesOnAnyNumberOfThreads) {
  TempDir inputs;
  const fs::path input = inputs.write("in.fmp12", values_of_every_kind().build());
  std::string photo;
  for (const std::uint8_t byte : payload_of(kPng, 24, 5)) {
    photo += "0123456789abcdef"[byte >> 4];
    photo += "0123456789abcdef"[byte & 15];
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sales;  // the dump's first lines: the Sales table
  };
  const Case cases[] = {
      {{"-f", "sqlite", "-o", "out.db"},
       {"CREATE TABLE \"Sales\" (\"name\" BLOB, \"amount\" BLOB, \"day\" BLOB, \"clock\" BLOB, "
        "\"moment\" BLOB, \"photo\" BLOB, \"tags\" BLOB)",
        "CREATE TABLE \"Many\" (\"n\" BLOB, \"text\" BLOB)",
        "text:Ann \"A\" | text:1,234.50 | text:3/31/2024 | text:1:02:03 PM | "
        "text:3/31/2024 1:02:03.25 PM | blob:" +
            photo + " | text:red",
        "text:Bob | text:-0 | text:2/30/2024 | text:25:00 | text:soon | null | null",
        "null | text:9223372036854775808 | null | text:0:00 | null | null | null",
        "text:Cy | text:0.25 | text:2024-01-02 | null | text:2024-01-02T03:04:05 | null | null"}},
      {{"--typed", "-f", "sqlite", "-o", "out.db"},
       {"CREATE TABLE \"Sales\" (\"name\" TEXT, \"amount\", \"day\" TEXT, \"clock\" TEXT, "
        "\"moment\" TEXT, \"photo\" BLOB, \"tags[1]\" TEXT, \"tags[2]\" TEXT)",
        "CREATE TABLE \"Many\" (\"n\", \"text\" TEXT)",
        "text:Ann \"A\" | text:1234.50 | text:2024-03-31 | text:13:02:03 | "
        "text:2024-03-31T13:02:03.25 | blob:" +
            photo + " | text:red | text:blue",
        "text:Bob | text:-0 | text:2/30/2024 | text:25:00 | text:soon | null | null | "
        "text:only second",
        "null | text:9223372036854775808 | null | text:00:00:00 | null | null | null | null",
        "text:Cy | real:0.25 | text:2024-01-02 | null | text:2024-01-02T03:04:05 | null | null | "
        "null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> dumps[2];
    const char* jobs[] = {"1", "4"};
    for (int i = 0; i < 2; ++i) {
      const Outcome outcome = run_in(input, c.args, jobs[i]);
      ASSERT_EQ(outcome.result.status, 0) << outcome.result.err;
      TempDir copy;
      const std::string& bytes = outcome.files.at("out.db");
      copy.write("out.db", Bytes(bytes.begin(), bytes.end()));
      dumps[i] = database_dump(copy / "out.db");
    }
    EXPECT_TRUE(dumps[0] == dumps[1]) << "the databases of one and of four threads differ";
    ASSERT_EQ(dumps[0].size(), 2 + 4 + 20000u);
    EXPECT_EQ(std::vector<std::string>(dumps[0].begin(), dumps[0].begin() + 6), c.sales);
    EXPECT_TRUE(dumps[0][6 + 9000].ends_with(" | text:" + std::string(300000, 'L')));
  }
}

// Many small tables, so that each table's rows are written while the next is read ahead:
// texts, long notes from fragments, containers, an empty table and one repeating field.
Hbam7Database many_small_tables() {
  Hbam7Database db;
  for (std::int32_t id = 1; id <= 40; ++id) {
    Hbam7Table& table = db.table(id, "T" + std::to_string(id))
                            .column(1, "name", {1, 1})
                            .column(2, "notes", {1, 1, 0, 2})
                            .column(3, "photo", {1, 6});
    if (id % 10 == 7) continue;  // no records
    table.records(static_cast<std::size_t>(20 + id * 3), [&](std::uint64_t index) {
      Record record{index + 1, {{1, "t" + std::to_string(id) + " row " + std::to_string(index)}}};
      if (index % 5 == 0) {
        record.values.push_back(
            text_value(2, std::string(300 + index * 11, 'n'), Storage::fragments, 120));
      }
      if (index % 6 == 0) {
        record.values.push_back(text_value(2 * 256 + 128 + 2, "second", Storage::simple));
      }
      if (index % 9 == 0) {
        record.values.push_back(
            container_value(3, payload_of(kPng, 200 + index, static_cast<std::uint8_t>(id)), 90));
      }
      return record;
    });
  }
  return db;
}

// With the tables read ahead of the writing, a run of many tables gives the bytes of one
// thread: every output form, a subset of tables, and a table whose file cannot be made (the
// run goes on with the next table).
TEST(TwoThreadExport, ManyTablesGiveTheBytesOfOneThread) {
  TempDir inputs;
  const fs::path input = inputs.write("in.fmp12", many_small_tables().build());
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> folders;
  } cases[] = {
      {plans::kCsvDirectory.args, {}},
      {plans::kStandardOutput.args, {}},
      {plan_args(plans::kJsonFile, {"--pretty"}), {}},
      {plans::kSqlDirectory.args, {}},
      {plan_args(plans::kSqliteFile, {"--typed"}), {}},
      {plan_args(plans::kCsvDirectory, {"-t", "T3", "-t", "T17", "-t", "T18", "-t", "T40"}), {}},
      {plans::kCsvDirectory.args, {"out/T5.csv", "out/T6.csv"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE("kelpsift " + shown + (c.folders.empty() ? "" : "with folders in the way"));
    const Outcome one = run_in(input, c.args, "1", c.folders);
    ASSERT_EQ(one.result.status, c.folders.empty() ? 0 : 1) << one.result.err;
    expect_same(one, run_in(input, c.args, "4", c.folders));
  }
}

// Rows of some 200 bytes, more than SQLite keeps in its page cache; with a table after them,
// the next table is read ahead when the writer fails.
Hbam7Database rows_for_sqlite(bool table_after) {
  Hbam7Database db;
  db.table(1, "Rows").column(1, "a").column(2, "b");
  db.table(1).records(20000, [](std::uint64_t index) {
    return Record{index + 1, {{1, std::to_string(index)}, {2, std::string(200, 'b')}}};
  });
  if (table_after) {
    db.table(2, "After").column(1, "c");
    db.table(2).records(3000, [](std::uint64_t index) {
      return Record{index + 1, {{1, std::string(100, 'c')}}};
    });
  }
  return db;
}

// The SQLite database cannot grow past 1 MiB: its writer fails mid-table, the walk stops, and the
// run ends with the same messages and status as on one thread: the database and the system's
// reason are named, and the unfinished database never takes the place of the earlier one.
TEST(TwoThreadExport, AWriterThatFailsMidTableEndsTheRunAsOnOneThread) {
  for (const bool table_after : {false, true}) {
    SCOPED_TRACE(table_after ? "a table after it" : "one table");
    TempDir inputs;
    const fs::path input = inputs.write("in.fmp12", rows_for_sqlite(table_after).build());
    Outcome outcomes[2];
    const char* jobs[] = {"1", "4"};
    for (int i = 0; i < 2; ++i) {
      TempDir dir;
      fs::copy_file(input, dir / "in.fmp12");
      dir.write("out.db", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
      outcomes[i].result = run_kelpsift_with_file_size_limit(
          {"--jobs", jobs[i], "-f", "sqlite", "-o", "out.db", "in.fmp12"}, dir.path(), 1 << 20);
      outcomes[i].log = log_lines(dir / "out.log");
      // No temporary or journal is left, and the earlier database is as it was.
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename());
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"in.fmp12", "out.db", "out.log", "stderr.txt",
                                                 "stdout.txt"}))
          << jobs[i];
      EXPECT_EQ(read_file(dir / "out.db"), "earlier") << jobs[i];
    }
    EXPECT_EQ(outcomes[0].result.status, 1);
    EXPECT_EQ(outcomes[0].result.err,
              "Error: cannot write to out.db: File too large\n"
              "Run failed: 2 errors, 0 warnings; see the log out.log\n");
    ASSERT_GE(outcomes[0].log.size(), 3u);
    EXPECT_EQ(outcomes[0].log[outcomes[0].log.size() - 3],
              "[ERROR] Cannot write to out.db: File too large");
    EXPECT_TRUE(
        outcomes[0].log[outcomes[0].log.size() - 2].starts_with("[INFO] Complete: 1 table(s), "));
    EXPECT_EQ(outcomes[0].log.back(), "[INFO] out.db is left as it was: the run did not complete");
    expect_same(outcomes[0], outcomes[1]);
  }
}

}  // namespace
}  // namespace kelpsift::test
