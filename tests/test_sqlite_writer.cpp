// SQLite writer: the statements it runs, what the rows hold when read back, and how a failure
// in one table rolls that table back while earlier tables stay.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "export/export_context.h"
#include "export/sqlite_writer.h"
#include "export/writers.h"
#include "support/harness.h"
#include "support/memory_stream.h"
#include "support/writer_input.h"

namespace kelpsift::test {
namespace {

using Cell = std::optional<std::string>;  // none for NULL
using Rows = std::vector<std::vector<Cell>>;

const ColumnList kPeople = column_list({column(1, "name"), column(2, "age")});

// Expects exactly one log line, at level ERROR, with this message.
void expect_single_error_line(const std::string& log, const std::string& message) {
  const std::regex line(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[ERROR\] )");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  const std::size_t at = log.find("] [ERROR] ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(at + 10), message + "\n");
}

class SqliteWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open((dir_ / "out.sqlite").c_str(), &context_.db), SQLITE_OK);
    sqlite3_trace_v2(context_.db, SQLITE_TRACE_STMT, record_statement, &statements_);
    context_.format = FORMAT_SQLITE;
    context_.log_file = log_.get();
  }
  void TearDown() override {
    EXPECT_EQ(context_.insert_stmt, nullptr) << "a statement outlived its table";
    sqlite3_close(context_.db);
  }

  static int record_statement(unsigned, void* user, void*, void* sql) {
    static_cast<std::vector<std::string>*>(user)->push_back(static_cast<const char*>(sql));
    return 0;
  }

  // A whole table as the export loop runs it; the handler results of every value.
  std::vector<int> export_table(const char* name, const ColumnList& columns,
                                const std::vector<Value>& values) {
    start_table(context_, columns);
    if (!columns.items.empty() && !sqlite_begin_table(context_, name)) return {};
    std::vector<int> results;
    for (const Value& value : values) {
      results.push_back(export_value(value.record, value.column, value.text.c_str(), &context_));
      if (results.back() != 0) break;  // the reader stops at the first 2
    }
    sqlite_end_table(context_);
    return results;
  }

  // Every cell's bytes as stored; queries are not traced.
  Rows query(const std::string& sql) {
    sqlite3_trace_v2(context_.db, 0, nullptr, nullptr);
    Rows rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(context_.db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(context_.db);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<Cell> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
          row.emplace_back();
          continue;
        }
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
        row.emplace_back(std::string(bytes ? bytes : "", sqlite3_column_bytes(statement, i)));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_trace_v2(context_.db, SQLITE_TRACE_STMT, record_statement, &statements_);
    return rows;
  }

  // CREATE TABLE "T" with the given columns, plus a trigger refusing any row whose first
  // column holds "bad".
  void create_refusing_table(const char* create) {
    ASSERT_EQ(sqlite3_exec(context_.db, create, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(context_.db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON \"T\" WHEN NEW.\"k\" = 'bad' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    statements_.clear();
  }

  TempDir dir_;
  MemoryStream log_;
  ExportContext context_;
  std::vector<std::string> statements_;
};

TEST_F(SqliteWriter, OneTablePreparedInsertAndTransaction) {
  const std::vector<int> results = export_table("People", kPeople,
                                                {{1, column(1, "name"), "Ann"},
                                                 {1, column(2, "age"), "31"},
                                                 {2, column(2, "age"), "007"},
                                                 {3, column(1, "name"), "Cy"}});
  EXPECT_EQ(results, std::vector<int>(4, 0));
  const std::string insert = "INSERT INTO \"People\" VALUES (?1,?2)";
  EXPECT_EQ(statements_,
            std::vector<std::string>({"CREATE TABLE IF NOT EXISTS \"People\" (\"name\" BLOB, "
                                      "\"age\" BLOB)",
                                      "BEGIN TRANSACTION", insert, insert, insert, "COMMIT"}));
  EXPECT_EQ(context_.transaction_open, 0);
  EXPECT_EQ(context_.row_open, 0);
  EXPECT_EQ(context_.sqlite_error, 0);
  EXPECT_EQ(context_.table_rows, 3);
  EXPECT_EQ(log_.text(), "");

  // Text stays text, digits included; a column the record gave no value is NULL.
  EXPECT_EQ(query("SELECT typeof(name), name, typeof(age), age FROM People ORDER BY rowid"),
            (Rows{{"text", "Ann", "text", "31"},
                  {"null", std::nullopt, "text", "007"},
                  {"text", "Cy", "null", std::nullopt}}));
  EXPECT_EQ(query("SELECT type FROM pragma_table_info('People')"), (Rows{{"BLOB"}, {"BLOB"}}));
}

TEST_F(SqliteWriter, ParametersAreNumberedByColumnIndex) {
  const ColumnList gapped = column_list({column(2, "two"), column(5, "five")});
  export_table("G", gapped, {{1, column(5, "five"), "x"}, {1, column(2, "two"), "y"}});
  EXPECT_EQ(statements_.at(2), "INSERT INTO \"G\" VALUES (?2,?5)");
  EXPECT_EQ(query("SELECT two, five FROM G"), (Rows{{"y", "x"}}));
}

TEST_F(SqliteWriter, ContainerPayloadsAreBlobsAndEmptyOnesAreNull) {
  const ColumnList columns = column_list({column(1, "photo"), column(2, "note")});
  export_table("C", columns,
               {{1, column(1, "photo"), "__B64__:AP8QYQAi"},
                {1, column(2, "note"), "__B64__:AP8QYQAi"},
                {2, column(1, "photo"), "__B64__:"},
                {2, column(2, "note"), "kept"}});
  EXPECT_EQ(query("SELECT typeof(photo), photo, typeof(note) FROM C ORDER BY rowid"),
            (Rows{{"blob", std::string("\x00\xFF\x10\x61\x00\x22", 6), "blob"},
                  {"null", std::nullopt, "text"}}));
}

TEST_F(SqliteWriter, IndexZeroFailsTheBindAndRollsTheTableBack) {
  export_table("Kept", kPeople, {{1, column(1, "name"), "stays"}});
  statements_.clear();

  const std::vector<int> results = export_table("Lost", kPeople,
                                                {{1, column(1, "name"), "rolled back"},
                                                 {2, column(1, "name"), "rolled back"},
                                                 {2, column(0, ""), "no parameter 0"}});
  EXPECT_EQ(results, (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(context_.sqlite_error, 1);
  EXPECT_EQ(context_.transaction_open, 0);
  ASSERT_FALSE(statements_.empty());
  EXPECT_EQ(statements_.back(), "ROLLBACK");
  expect_single_error_line(log_.text(), "SQLite error during bind text: column index out of range");

  // Once failed, every further value stops the read at once.
  EXPECT_EQ(export_value(3, column(1, "name"), "late", &context_), 2);

  EXPECT_EQ(query("SELECT count(*) FROM Lost"), (Rows{{"0"}}));
  EXPECT_EQ(query("SELECT name FROM Kept"), (Rows{{"stays"}}));
}

TEST_F(SqliteWriter, IndexZeroWithAPayloadFailsTheBlobBind) {
  export_table("B", kPeople, {{1, column(0, ""), "__B64__:AP8QYQAi"}});
  EXPECT_EQ(context_.sqlite_error, 1);
  expect_single_error_line(log_.text(), "SQLite error during bind blob: column index out of range");
  EXPECT_EQ(query("SELECT count(*) FROM B"), (Rows{{"0"}}));
}

TEST_F(SqliteWriter, ARefusedRowStopsTheReadAndRollsBack) {
  create_refusing_table("CREATE TABLE \"T\" (\"k\" BLOB)");
  const ColumnList columns = column_list({column(1, "k")});
  const std::vector<int> results = export_table(
      "T", columns,
      {{1, column(1, "k"), "fine"}, {2, column(1, "k"), "bad"}, {3, column(1, "k"), "never"}});
  EXPECT_EQ(results, (std::vector<int>{0, 0, 2}));
  expect_single_error_line(log_.text(), "SQLite error during INSERT step: refused");
  EXPECT_EQ(statements_.back(), "ROLLBACK");
  EXPECT_EQ(query("SELECT count(*) FROM T"), (Rows{{"0"}}));
}

TEST_F(SqliteWriter, ARefusedLastRowRollsBack) {
  create_refusing_table("CREATE TABLE \"T\" (\"k\" BLOB)");
  const ColumnList columns = column_list({column(1, "k")});
  const std::vector<int> results =
      export_table("T", columns, {{1, column(1, "k"), "fine"}, {2, column(1, "k"), "bad"}});
  EXPECT_EQ(results, (std::vector<int>{0, 0}));
  EXPECT_EQ(context_.sqlite_error, 1);
  expect_single_error_line(log_.text(), "SQLite error during INSERT step: refused");
  EXPECT_EQ(statements_.back(), "ROLLBACK");
  EXPECT_EQ(query("SELECT count(*) FROM T"), (Rows{{"0"}}));
}

TEST_F(SqliteWriter, NamesEqualButForAsciiCaseFailTheCreate) {
  const ColumnList columns = column_list({column(1, "name"), column(2, "Name")});
  start_table(context_, columns);
  EXPECT_FALSE(sqlite_begin_table(context_, "Dup"));
  expect_single_error_line(log_.text(),
                           "SQLite error during CREATE TABLE: duplicate column name: Name");
  EXPECT_EQ(context_.transaction_open, 0);
  EXPECT_TRUE(statements_.empty());  // the CREATE fails before it runs; nothing follows it
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));
}

TEST_F(SqliteWriter, QuotesInNamesAreDoubled) {
  const ColumnList columns = column_list({column(1, "a\"b")});
  export_table("Tab\"le", columns, {{1, column(1, "a\"b"), "v"}});
  EXPECT_EQ(statements_.at(0), "CREATE TABLE IF NOT EXISTS \"Tab\"\"le\" (\"a\"\"b\" BLOB)");
  EXPECT_EQ(statements_.at(2), "INSERT INTO \"Tab\"\"le\" VALUES (?1)");
  EXPECT_EQ(query("SELECT \"a\"\"b\" FROM \"Tab\"\"le\""), (Rows{{"v"}}));
}

TEST_F(SqliteWriter, ATableWithoutColumnsMakesNoTableButCountsItsRecords) {
  const ColumnList none;
  const std::vector<int> results =
      export_table("Bare", none, {{1, column(1, "x"), "a"}, {2, column(1, "x"), "b"}});
  EXPECT_EQ(results, (std::vector<int>{0, 0}));
  EXPECT_EQ(context_.table_rows, 2);
  EXPECT_TRUE(statements_.empty());
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));
}

TEST_F(SqliteWriter, TwoTablesWithOneName) {
  export_table("People", kPeople, {{1, column(1, "name"), "first"}});
  export_table("People", kPeople, {{1, column(1, "name"), "second"}});
  EXPECT_EQ(context_.sqlite_error, 0);
  EXPECT_EQ(query("SELECT name FROM People ORDER BY rowid"), (Rows{{"first"}, {"second"}}));

  const ColumnList three = column_list({column(1, "name"), column(2, "age"), column(3, "x")});
  start_table(context_, three);
  EXPECT_FALSE(sqlite_begin_table(context_, "People"));
  expect_single_error_line(log_.text(),
                           "SQLite error during prepare INSERT: table People has 2 columns but 3 "
                           "values were supplied");
  EXPECT_EQ(context_.insert_stmt, nullptr);
  EXPECT_EQ(context_.transaction_open, 0);
}

// 910 columns of 63-byte names make a CREATE text of 65,551 bytes; shortening the first name
// brings it to any length just below that.
ColumnList columns_for_create_length(std::size_t target) {
  constexpr std::size_t kColumns = 910;
  const std::size_t full_length = 30 + 1 + 72 * kColumns;  // table name "T"
  ColumnList list;
  for (std::size_t i = 0; i < kColumns; ++i) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "c%03zu", i);
    std::string name = prefix;
    name.resize(i == 0 ? 63 - (full_length - target) : 63, 'x');
    list.items.push_back(column(static_cast<std::int32_t>(i + 1), name));
  }
  return list;
}

TEST_F(SqliteWriter, StatementTextsUpTo65535BytesRunAndLongerOnesDoNot) {
  const ColumnList fits = columns_for_create_length(65535);
  start_table(context_, fits);
  ASSERT_TRUE(sqlite_begin_table(context_, "T"));
  EXPECT_EQ(statements_.at(0).size(), 65535u);
  sqlite_end_table(context_);

  statements_.clear();
  const ColumnList too_long = columns_for_create_length(65536);
  start_table(context_, too_long);
  EXPECT_FALSE(sqlite_begin_table(context_, "U"));
  EXPECT_TRUE(statements_.empty());
  EXPECT_EQ(context_.sqlite_error, 0);  // no SQLite message of its own
  EXPECT_EQ(context_.transaction_open, 0);
  EXPECT_EQ(log_.text(), "");
}

TEST(QuoteIdentifier, QuotesDoublesAndCutsWithoutSplittingAQuote) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string long_name(200, 'n');
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"People", "\"People\""},
      {"a\"b", "\"a\"\"b\""},
      {std::string(63, 'x'), "\"" + std::string(63, 'x') + "\""},
      {std::string(63, '"'), "\"" + std::string(126, '"') + "\""},
      {long_name, "\"" + std::string(126, 'n') + "\""},
      {std::string(125, 'x') + "\"tail", "\"" + std::string(125, 'x') + "\"\"\""},
      {std::string(100, '"'), "\"" + std::string(126, '"') + "\""},
  };
  for (const Case& test : cases) {
    char destination[kQuotedIdentifierSize];
    quote_identifier(destination, test.name.c_str());
    EXPECT_EQ(std::string(destination), test.expected) << test.name;
  }
}

}  // namespace
}  // namespace kelpsift::test
