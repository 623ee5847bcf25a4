// SQLite writer: the statements it runs, what the rows hold when read back, and how a failure
// in one table rolls that table back while earlier tables stay.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/memory_stream.h"
#include "support/writer_input.h"
#include "writers/sqlite.h"

namespace kelpsift::test {
namespace {

using Cell = std::optional<std::string>;  // none for NULL
using Rows = std::vector<std::vector<Cell>>;

// The first argument of column() is the column's index, which the writer uses as its parameter
// number, so these two are filled through ?1 and ?2.
const ColumnList kPeople = column_list({column(1, "name"), column(2, "age")});

// Expects exactly one log line, at this level, with this message.
void expect_single_line(const std::string& log, const std::string& level,
                        const std::string& message) {
  // The time is matched by shape alone because its value changes from run to run. The level is
  // spliced into the pattern unescaped, so it has to be a plain word.
  const std::regex line(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[)" + level + R"(\] )");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  const std::string mark = "] [" + level + "] ";
  const std::size_t at = log.find(mark);
  // Stops here when the mark is absent, since adding to npos would wrap round and compare an
  // unrelated part of the log. ASSERT returns from this helper only; the calling test goes on.
  ASSERT_NE(at, std::string::npos) << log;
  // The substring runs to the end of the log, so a further line after the expected one fails the
  // comparison too.
  EXPECT_EQ(log.substr(at + mark.size()), message + "\n");
}

void expect_single_error_line(const std::string& log, const std::string& message) {
  expect_single_line(log, "ERROR", message);
}

// Gives each test its own directory, database file and log, and records the SQL text of statements
// as they start. The writer is driven through run_, and afterwards the tests compare three things:
// the traced statements, the log text and the rows read back over the same connection.
class SqliteWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(context().outputs.database.open((dir_ / "out.sqlite").c_str()), SQLITE_OK);
    // SQLite calls back when a statement starts to run and passes its unexpanded text. Inserts are
    // therefore recorded with ?1 and ?2 rather than values, and a statement that fails to prepare
    // is not recorded at all.
    sqlite3_trace_v2(db(), SQLITE_TRACE_STMT, record_statement, &statements_);
    // The context's log takes ownership of the handle; the raw pointer is kept only so that log()
    // can flush it.
    context().outputs.log.reset(log_file_ = std::fopen((dir_ / "run.log").c_str(), "w"));
    ASSERT_NE(log_file_, nullptr);
  }
  void TearDown() override {
    // Runs after every test, failing ones included. A null result means that no prepared statement
    // is left on the connection, and autocommit is 1 only outside a transaction, so both the
    // commit and the rollback paths have to clean up fully.
    EXPECT_EQ(sqlite3_next_stmt(db(), nullptr), nullptr) << "a statement outlived its table";
    EXPECT_EQ(sqlite3_get_autocommit(db()), 1) << "a transaction outlived its table";
  }

  ExportContext& context() { return run_.context; }
  sqlite3* db() { return run_.context.outputs.database.get(); }
  std::string log() {
    // Lines may still sit in the stdio buffer, and the file is read back by path, so without the
    // flush the newest ones could be missing.
    std::fflush(log_file_);
    return read_file(dir_ / "run.log");
  }

  static int record_statement(unsigned, void* user, void*, void* sql) {
    // Copies the text into the vector that was registered as the callback's user pointer, which is
    // statements_.
    static_cast<std::vector<std::string>*>(user)->push_back(static_cast<const char*>(sql));
    return 0;
  }

  // A whole table as the export loop runs it: the answers to the reader, and whether the table
  // was written (none when it could not be set up).
  struct TableResult {
    std::optional<bool> written;
    std::vector<Flow> answers;
  };
  TableResult export_table(const char* name, const ColumnList& columns,
                           const std::vector<Value>& values) {
    TableResult result;
    // A refused table leaves written empty and answers without entries, and neither feed nor
    // end_table is called for it.
    if (!run_.begin_table(name, columns)) return result;
    result.answers = run_.feed(values);
    // Called even when feed answered stop, because the outcome of the table is only known from
    // here.
    result.written = run_.end_table();
    return result;
  }

  // Every cell's bytes as stored; queries are not traced.
  Rows query(const std::string& sql) {
    // A mask of 0 switches tracing off. Otherwise a test's own SELECT would land in statements_
    // and upset checks such as the one that the last statement is ROLLBACK.
    sqlite3_trace_v2(db(), 0, nullptr, nullptr);
    Rows rows;
    sqlite3_stmt* statement = nullptr;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. If the prepare
    // fails, statement stays null, the loop is skipped and no rows are returned.
    EXPECT_EQ(sqlite3_prepare_v2(db(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db());
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<Cell> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
          row.emplace_back();
          continue;
        }
        // Reading as a blob gives text bytes unchanged and turns an integer into its digits, which
        // is why a count(*) is compared with "0". The pointer is null for a blob of zero length,
        // hence the fallback; the explicit length keeps embedded zero bytes.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
        row.emplace_back(std::string(bytes ? bytes : "", sqlite3_column_bytes(statement, i)));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_trace_v2(db(), SQLITE_TRACE_STMT, record_statement, &statements_);
    return rows;
  }

  // CREATE TABLE "T" with the given columns, plus a trigger refusing any row whose first
  // column holds "bad".
  void create_refusing_table(const char* create) {
    ASSERT_EQ(sqlite3_exec(db(), create, nullptr, nullptr, nullptr), SQLITE_OK);
    // RAISE(ABORT) undoes only the refused insert and leaves the transaction open, so earlier rows
    // vanish only if the writer itself rolls back. The writer's CREATE TABLE IF NOT EXISTS finds
    // this table present and keeps it, trigger included.
    ASSERT_EQ(sqlite3_exec(db(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON \"T\" WHEN NEW.\"k\" = 'bad' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Drops the set-up statements, so that what is traced from here on comes from the export.
    statements_.clear();
  }

  // Members are destroyed in reverse order, so run_, with the connection and the log, goes before
  // the directory that holds their files.
  TempDir dir_;
  std::vector<std::string> statements_;  // traced until the connection closes with run_
  WriterRun run_{"sqlite"};
  std::FILE* log_file_ = nullptr;  // owned by the context
};

TEST_F(SqliteWriter, OneTablePreparedInsertAndTransaction) {
  const TableResult result = export_table("People", kPeople,
                                          {{1, column(1, "name"), "Ann"},
                                           {1, column(2, "age"), "31"},
                                           {2, column(2, "age"), "007"},
                                           {3, column(1, "name"), "Cy"}});
  EXPECT_EQ(result.answers, std::vector<Flow>(4, Flow::go_on));
  EXPECT_EQ(result.written, true);
  const std::string insert = "INSERT INTO \"People\" VALUES (?1,?2)";
  // One insert runs per record, not per value: four values in records 1, 2 and 3 make three
  // inserts. CREATE comes before BEGIN, so a rolled back table still exists, only empty.
  EXPECT_EQ(statements_,
            std::vector<std::string>({"CREATE TABLE IF NOT EXISTS \"People\" (\"name\" BLOB, "
                                      "\"age\" BLOB)",
                                      "BEGIN TRANSACTION", insert, insert, insert, "COMMIT"}));
  EXPECT_EQ(context().table.rows, 3);
  EXPECT_EQ(log(), "");

  // Text stays text, digits included; a column the record gave no value is NULL.
  EXPECT_EQ(query("SELECT typeof(name), name, typeof(age), age FROM People ORDER BY rowid"),
            (Rows{{"text", "Ann", "text", "31"},
                  {"null", std::nullopt, "text", "007"},
                  {"text", "Cy", "null", std::nullopt}}));
  // A column declared BLOB has no numeric affinity, so SQLite does not turn "007" into 7.
  EXPECT_EQ(query("SELECT type FROM pragma_table_info('People')"), (Rows{{"BLOB"}, {"BLOB"}}));
}

TEST_F(SqliteWriter, ParametersAreNumberedByColumnIndex) {
  const ColumnList gapped = column_list({column(2, "two"), column(5, "five")});
  // The values arrive in reverse column order, yet "x" is bound to ?5 and "y" to ?2. Numbering by
  // position would give ?1 and ?2 and leave index 5 out of range.
  export_table("G", gapped, {{1, column(5, "five"), "x"}, {1, column(2, "two"), "y"}});
  EXPECT_EQ(statements_.at(2), "INSERT INTO \"G\" VALUES (?2,?5)");
  EXPECT_EQ(query("SELECT two, five FROM G"), (Rows{{"y", "x"}}));
}

TEST_F(SqliteWriter, TheLastValueWithBytesOfAParameterWins) {
  const ColumnList columns = column_list({column(1, "a"), column(2, "b"), column(4, "d")});
  // Parameter 3 can be bound although no column uses it, because SQLite accepts each number up to
  // the highest in the statement, here ?4. Record 2 also shows that bindings are cleared between
  // rows: otherwise "second" and "kept" would turn up in it again.
  const TableResult result =
      export_table("W", columns,
                   {{1, column(1, "a"), "first"},
                    {1, column(1, "a"), "second"},
                    {1, column(2, "b"), "kept"},
                    no_value(1, column(2, "b")),      // no bytes: nothing is bound
                    {1, column(3, "three"), "lost"},  // a parameter no column uses
                    {2, column(3, "three"), "unlisted"},
                    {3, column(4, "d"), ""}});
  EXPECT_EQ(result.answers, std::vector<Flow>(7, Flow::go_on));
  EXPECT_EQ(result.written, true);
  // The row of only an unlisted value is still a row; an empty text is text, not NULL.
  EXPECT_EQ(query("SELECT a, b, d, typeof(d) FROM W ORDER BY rowid"),
            (Rows{{"second", "kept", std::nullopt, "null"},
                  {std::nullopt, std::nullopt, std::nullopt, "null"},
                  {std::nullopt, std::nullopt, "", "text"}}));
}

TEST_F(SqliteWriter, ContainerPayloadsAreBlobsAndEmptyOnesAreNull) {
  const ColumnList columns = column_list({column(1, "photo"), column(2, "note")});
  // The length is given because the bytes start with a zero, where a plain C string would end.
  const std::string bytes("\x00\xFF\x10\x61\x00\x22", 6);
  export_table("C", columns,
               {payload(1, column(1, "photo"), bytes),
                payload(1, column(2, "note"), bytes),
                no_value(2, column(1, "photo")),
                {2, column(2, "note"), "kept"}});
  // The storage class follows the kind of value, not the column: note holds a blob in record 1 and
  // text in record 2.
  EXPECT_EQ(query("SELECT typeof(photo), photo, typeof(note) FROM C ORDER BY rowid"),
            (Rows{{"blob", bytes, "blob"}, {"null", std::nullopt, "text"}}));
}

// Regression: such a value (index 0) had no parameter, so its bind failed and rolled the whole
// table back.
TEST_F(SqliteWriter, AValueOfAColumnWithNoDefinitionIsLeftOutAndCounted) {
  // Three values have index 0, but the one without bytes in record 3 is not counted, so the
  // warning says 2. Record 3 still becomes a row, with both columns NULL.
  const TableResult result = export_table("T", kPeople,
                                          {{1, column(1, "name"), "a"},
                                           {1, column(0, ""), "no parameter 0"},
                                           {1, column(2, "age"), "31"},
                                           {2, column(1, "name"), "b"},
                                           payload(2, column(0, ""), "\x89PNG"),
                                           no_value(3, column(0, ""))});
  EXPECT_EQ(result.answers, (std::vector<Flow>(6, Flow::go_on)));
  EXPECT_EQ(result.written, true);
  EXPECT_EQ(query("SELECT name, age FROM T ORDER BY rowid"),
            (Rows{{"a", "31"}, {"b", std::nullopt}, {std::nullopt, std::nullopt}}));
  expect_single_line(log(), "WARN", "Table 'T': 2 values of a column with no definition left out");
}

TEST_F(SqliteWriter, OnceFailedEveryFurtherValueStopsTheReadAtOnce) {
  ASSERT_TRUE(run_.begin_table("Lost", kPeople));
  // The highest parameter here is ?2, so binding 9 fails inside SQLite and that same value is
  // answered with stop. Unlike index 0, an index past the end is an error and not a value to leave
  // out.
  EXPECT_EQ(run_.feed({{1, column(1, "name"), "a"}, {1, column(9, "nine"), "beyond ?2"}}),
            (std::vector<Flow>{Flow::go_on, Flow::stop}));
  // What the reader still hands over after the stop changes nothing.
  EXPECT_EQ(run_.feed_one({1, column(2, "age"), "late"}), Flow::stop);
  EXPECT_EQ(run_.feed_one({2, column(1, "name"), "later"}), Flow::stop);
  EXPECT_EQ(run_.end_table(), false);
  // Record 2 came after the failure, so it is not counted.
  EXPECT_EQ(context().table.rows, 1);
  expect_single_error_line(log(), "SQLite error during bind text: column index out of range");
  EXPECT_EQ(query("SELECT count(*) FROM Lost"), (Rows{{"0"}}));
}

TEST_F(SqliteWriter, ARefusedRowStopsTheReadAndRollsBack) {
  create_refusing_table("CREATE TABLE \"T\" (\"k\" BLOB)");
  const ColumnList columns = column_list({column(1, "k")});
  const TableResult result = export_table(
      "T", columns,
      {{1, column(1, "k"), "fine"}, {2, column(1, "k"), "bad"}, {3, column(1, "k"), "never"}});
  // A row is inserted when the first value of the next record arrives. "bad" itself is therefore
  // answered with go_on, and the refusal shows up at "never", the first value of record 3.
  EXPECT_EQ(result.answers, (std::vector<Flow>{Flow::go_on, Flow::go_on, Flow::stop}));
  EXPECT_EQ(result.written, false);
  EXPECT_EQ(context().table.rows, 3) << "the row whose first value found the failure counts";
  expect_single_error_line(log(), "SQLite error during INSERT step: refused");
  EXPECT_EQ(statements_.back(), "ROLLBACK");
  // The row holding "fine" had been inserted without error and is undone as well.
  EXPECT_EQ(query("SELECT count(*) FROM T"), (Rows{{"0"}}));
}

TEST_F(SqliteWriter, ARefusedLastRowRollsBack) {
  create_refusing_table("CREATE TABLE \"T\" (\"k\" BLOB)");
  const ColumnList columns = column_list({column(1, "k")});
  const TableResult result =
      export_table("T", columns, {{1, column(1, "k"), "fine"}, {2, column(1, "k"), "bad"}});
  // No later record pushes out the "bad" row, so its insert runs in end_table, and only the result
  // of that call can report the failure.
  EXPECT_EQ(result.answers, (std::vector<Flow>{Flow::go_on, Flow::go_on}));
  EXPECT_EQ(result.written, false);
  expect_single_error_line(log(), "SQLite error during INSERT step: refused");
  EXPECT_EQ(statements_.back(), "ROLLBACK");
  EXPECT_EQ(query("SELECT count(*) FROM T"), (Rows{{"0"}}));
}

TEST_F(SqliteWriter, ACreateThatFailsIsReportedAndNothingFollows) {
  ASSERT_EQ(sqlite3_exec(db(), "CREATE TABLE other (x); CREATE INDEX Dup ON other (x)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  statements_.clear();
  // IF NOT EXISTS excuses an existing table but not an index of that name, so SQLite refuses the
  // statement while preparing it.
  EXPECT_FALSE(export_table("Dup", kPeople, {}).written.has_value());
  expect_single_error_line(log(),
                           "SQLite error during CREATE TABLE: there is already an index "
                           "named Dup");
  EXPECT_TRUE(statements_.empty());  // the CREATE fails before it runs; nothing follows it
  // The two entries are the table other and its index Dup.
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master"), (Rows{{"2"}}));
}

TEST_F(SqliteWriter, QuotesInNamesAreDoubled) {
  const ColumnList columns = column_list({column(1, "a\"b")});
  export_table("Tab\"le", columns, {{1, column(1, "a\"b"), "v"}});
  EXPECT_EQ(statements_.at(0), "CREATE TABLE IF NOT EXISTS \"Tab\"\"le\" (\"a\"\"b\" BLOB)");
  EXPECT_EQ(statements_.at(2), "INSERT INTO \"Tab\"\"le\" VALUES (?1)");
  EXPECT_EQ(query("SELECT \"a\"\"b\" FROM \"Tab\"\"le\""), (Rows{{"v"}}));
}

// Regression: SQLite refuses a column name twice in a table (in any case), so a table with one
// failed CREATE TABLE and ended the run with every later table lost.
TEST_F(SqliteWriter, ColumnNamesTakenBeforeInAnyCaseGetASuffix) {
  // Traced in order: "dup" is free; "DUP" meets it and becomes DUP_2; "dup_2" now meets DUP_2 and
  // becomes dup_2_2; the last "dup" finds both dup and dup_2 taken and becomes dup_3. Each name
  // keeps its own case.
  const ColumnList columns =
      column_list({column(1, "dup"), column(2, "DUP"), column(3, "dup_2"), column(4, "dup")});
  const TableResult result = export_table("T", columns,
                                          {{1, columns.items[0], "a"},
                                           {1, columns.items[1], "b"},
                                           {1, columns.items[2], "c"},
                                           {1, columns.items[3], "d"}});
  EXPECT_EQ(result.written, true) << log();
  EXPECT_EQ(statements_.at(0),
            "CREATE TABLE IF NOT EXISTS \"T\" (\"dup\" BLOB, \"DUP_2\" BLOB, "
            "\"dup_2_2\" BLOB, \"dup_3\" BLOB)");
  EXPECT_EQ(query("SELECT * FROM T"), (Rows{{"a", "b", "c", "d"}}));
  // A further table on the same connection shows that the run carries on after the renaming.
  EXPECT_EQ(export_table("Next", kPeople, {{1, column(1, "name"), "Ann"}}).written, true);
}

TEST_F(SqliteWriter, ATableWithoutColumnsMakesNoTableButCountsItsRecords) {
  const ColumnList none;
  // With no columns there is nothing to create or insert, so not even a transaction is opened, yet
  // set-up and end both succeed and the two records are counted.
  const TableResult result =
      export_table("Bare", none, {{1, column(1, "x"), "a"}, {2, column(0, ""), "b"}});
  EXPECT_EQ(result.answers, (std::vector<Flow>{Flow::go_on, Flow::go_on}));
  EXPECT_EQ(result.written, true);
  EXPECT_EQ(context().table.rows, 2);
  EXPECT_TRUE(statements_.empty());
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));
}

// Regression: CREATE TABLE IF NOT EXISTS merged a table into an earlier one whose name SQLite
// holds the same (exactly, or in other case), or failed when their columns differed.
TEST_F(SqliteWriter, TablesWhoseNamesSqliteHoldsTheSameGetASuffix) {
  const ColumnList three = column_list({column(1, "name"), column(2, "age"), column(3, "x")});
  EXPECT_EQ(export_table("People", kPeople, {{1, column(1, "name"), "first"}}).written, true);
  // Its columns differ from those of the first table, so inserting into that one would fail on the
  // number of values.
  EXPECT_EQ(export_table("People", three, {{1, column(1, "name"), "second"}}).written, true);
  // "people_2" would meet People_2, so the suffix moves on to 3.
  EXPECT_EQ(export_table("people", kPeople, {{1, column(1, "name"), "third"}}).written, true);
  EXPECT_EQ(export_table("PEOPLE_2", kPeople, {{1, column(1, "name"), "fourth"}}).written, true);
  EXPECT_EQ(query("SELECT name FROM sqlite_master ORDER BY rowid"),
            (Rows{{"People"}, {"People_2"}, {"people_3"}, {"PEOPLE_2_2"}}));
  EXPECT_EQ(query("SELECT name FROM \"People\" UNION ALL SELECT name FROM \"People_2\" UNION ALL "
                  "SELECT name FROM \"people_3\" UNION ALL SELECT name FROM \"PEOPLE_2_2\""),
            (Rows{{"first"}, {"second"}, {"third"}, {"fourth"}}));
  std::vector<std::string> warnings;
  std::istringstream lines(log());
  for (std::string line; std::getline(lines, line);)
    warnings.push_back(line.substr(line.find("] [") + 2));
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "[WARN] Table 'People': its name meets that of table 'People' (SQLite compares "
                "names without case), created as 'People_2'",
                "[WARN] Table 'people': its name meets that of table 'People' (SQLite compares "
                "names without case), created as 'people_3'",
                "[WARN] Table 'PEOPLE_2': its name meets that of table 'People_2' (SQLite "
                "compares names without case), created as 'PEOPLE_2_2'"}));
}

TEST_F(SqliteWriter, WithoutADatabaseATableCannotBeSetUp) {
  context().outputs.database.close();
  EXPECT_FALSE(run_.begin_table("T", kPeople));
  expect_single_error_line(log(), "SQLite error during CREATE TABLE: (no db handle)");
  // TearDown asks the connection about open statements and transactions, so there has to be one
  // again.
  ASSERT_EQ(context().outputs.database.open((dir_ / "out.sqlite").c_str()), SQLITE_OK);
}

// 910 columns of 63-byte names make a CREATE text of 65,551 bytes; shortening the first name
// brings it to any length just below that.
ColumnList columns_for_create_length(std::size_t target) {
  constexpr std::size_t kColumns = 910;
  // A column takes 72 bytes: a 63-byte name, two quotes, " BLOB" and ", ". The 30 covers the text
  // around them, less the separator the last column lacks, and the 1 is the table name, so another
  // name used with this helper must also be one byte long.
  const std::size_t full_length = 30 + 1 + 72 * kColumns;  // table name "T"
  ColumnList list;
  for (std::size_t i = 0; i < kColumns; ++i) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "c%03zu", i);
    std::string name = prefix;
    // For 65,535 the first name loses 16 bytes and has 47; for 65,536 it has 48. The numbered
    // prefix keeps the names distinct, as long as the target is at most 59 bytes below the full
    // length.
    name.resize(i == 0 ? 63 - (full_length - target) : 63, 'x');
    list.items.push_back(column(static_cast<std::int32_t>(i + 1), name));
  }
  return list;
}

TEST_F(SqliteWriter, StatementTextsUpTo65535BytesRunAndLongerOnesDoNot) {
  const ColumnList fits = columns_for_create_length(65535);
  EXPECT_EQ(export_table("T", fits, {}).written, true);
  // Confirms the arithmetic of the helper as well; if it were off, the test would miss the limit
  // without notice.
  EXPECT_EQ(statements_.at(0).size(), 65535u);

  statements_.clear();
  const ColumnList too_long = columns_for_create_length(65536);
  EXPECT_FALSE(export_table("U", too_long, {}).written.has_value());
  EXPECT_TRUE(statements_.empty());
  EXPECT_EQ(log(), "");  // no SQLite message of its own
}

TEST(QuoteIdentifier, QuotesDoublesAndCutsWithoutSplittingAQuote) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string long_name(200, 'n');
  // The cut falls once 126 bytes stand between the outer quotes, but a doubled quote is written
  // whole or not at all. After 125 plain bytes the pair still goes in and makes 127, while 100
  // quotes stop at 63 pairs, exactly 126.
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
    // The longest expected text has 129 characters, 127 inside and the two outer quotes, so with
    // its terminator it needs 130 bytes.
    char destination[kQuotedIdentifierSize];
    quote_identifier(destination, test.name.c_str());
    EXPECT_EQ(std::string(destination), test.expected) << test.name;
  }
}

}  // namespace
}  // namespace kelpsift::test
