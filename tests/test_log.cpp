// The run log: the log path rule, the line form, the echo under -v and the SQLite result check.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "output/log.h"
#include "support/harness.h"

namespace kelpsift::test {

// The fill leaves no zero byte behind, so the returned string ends where log_path_for itself put
// the terminator.
std::string log_path_of(const std::string& output_path) {
  char buffer[kPathSize];
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  log_path_for(buffer, output_path.c_str());
  return buffer;
}

// Only the last '.' after the last '/' counts, even when it opens the name, so ".hidden" becomes
// ".log". A base name without one, or an empty one, gets ".log" appended, and a path ending in
// ".log" maps to itself.
TEST(LogPathFor, ReplacesTheExtensionOfTheBaseName) {
  const struct {
    std::string output;
    std::string log;
  } cases[] = {
      {"out/x.csv", "out/x.log"},
      {"run.json", "run.log"},
      {"out.d/data", "out.d/data.log"},  // the '.' belongs to a directory name
      {"results", "results.log"},
      {".hidden", ".log"},
      {"a.b.c", "a.b.log"},
      {"dir/", "dir/.log"},
      {"x.log", "x.log"},
      {"", ".log"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_path_of(c.output), c.log) << c.output;
}

// The result holds at most 4095 characters plus the terminator. After 4093 characters two remain,
// hence ".l"; after 4095 none do, and longer paths are cut there. In the last case the '.' at
// index 4090 is within the limit, so the extension and all that follows it give way to ".log".
TEST(LogPathFor, StaysWithinTheBuffer) {
  // No extension: ".log" is shortened to what fits.
  EXPECT_EQ(log_path_of(std::string(4093, 'a')), std::string(4093, 'a') + ".l");
  EXPECT_EQ(log_path_of(std::string(4095, 'a')), std::string(4095, 'a'));
  EXPECT_EQ(log_path_of(std::string(5000, 'a')), std::string(4095, 'a'));
  // The extension is looked for in the first 4095 bytes only.
  EXPECT_EQ(log_path_of(std::string(4090, 'a') + ".csv" + std::string(100, 'b')),
            std::string(4090, 'a') + ".log");
}

// Group 1 is the level and group 2 the message. The pattern has no newline, so callers that match
// a whole line add it.
const std::string kTimestampedLine(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[([A-Z]+)\] (.*))");

TEST(LogMessage, WritesTimestampedLinesAndFlushesEach) {
  TempDir dir;
  ExportContext context;
  context.outputs.log.reset(std::fopen((dir / "run.log").c_str(), "w"));
  ASSERT_NE(context.outputs.log, nullptr);
  log_message(context, "INFO", "Found %d table(s), %d to process", 3, 2);
  // Readable before the stream is closed: each line is flushed.
  const std::string first = read_file(dir / "run.log");
  log_message(context, "WARN", "Cannot open %s, using stdout", "a/b.csv");
  // 1L << 40 is 1099511627776, too big for 32 bits, so the arguments must reach the formatter at
  // full width; this needs a 64-bit long.
  log_message(context, "ERROR", "total %ld, size %zu", 1L << 40, std::size_t{7});
  context.outputs.log.reset();

  // The match refers to the characters of first, which therefore has to be a named string that
  // outlives it.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, std::regex(kTimestampedLine + "\n")));
  EXPECT_EQ(match[1], "INFO");
  EXPECT_EQ(match[2], "Found 3 table(s), 2 to process");
  const std::string all = read_file(dir / "run.log");
  const std::regex three_lines(R"((\[[-0-9: ]{19}\] \[INFO\] Found 3 table\(s\), 2 to process\n))"
                               R"(\[[-0-9: ]{19}\] \[WARN\] Cannot open a/b\.csv, using stdout\n)"
                               R"(\[[-0-9: ]{19}\] \[ERROR\] total 1099511627776, size 7\n)");
  EXPECT_TRUE(std::regex_match(all, three_lines)) << all;
}

// The log file gets both messages and standard error only the second, since verbose is set between
// them. Each capture is read, and so ended, before the next one starts.
TEST(LogMessage, EchoesToStandardErrorOnlyWhenVerbose) {
  TempDir dir;
  ExportContext context;
  context.outputs.log.reset(std::fopen((dir / "run.log").c_str(), "w"));
  ASSERT_NE(context.outputs.log, nullptr);

  testing::internal::CaptureStderr();
  log_message(context, "INFO", "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  context.options.verbose = true;
  testing::internal::CaptureStderr();
  log_message(context, "INFO", "Opening: %s", "x.fmp12");
  const std::string echoed = testing::internal::GetCapturedStderr();
  context.outputs.log.reset();

  const std::string logged = read_file(dir / "run.log");
  // The log begins with the quiet line, so everything past its newline is the line that was
  // echoed.
  const std::string second_line = logged.substr(logged.find('\n') + 1);
  EXPECT_EQ(echoed, second_line);  // same timestamp in both places
  EXPECT_TRUE(std::regex_match(echoed, std::regex(kTimestampedLine + "\n")));
}

// The file and the echo are independent: with no log open, verbose alone still produces the
// complete line.
TEST(LogMessage, WithoutLogFileOrVerboseWritesNothing) {
  ExportContext context;
  testing::internal::CaptureStderr();
  log_message(context, "INFO", "nowhere %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  context.options.verbose = true;
  testing::internal::CaptureStderr();
  log_message(context, "WARN", "only here");
  EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(),
                               std::regex(R"(\[[-0-9: ]{19}\] \[WARN\] only here\n)")));
}

// Verbose is on so that a line written by mistake would be captured. SQLITE_ROW and SQLITE_DONE
// are normal results of a step, so they count as success like SQLITE_OK, and no open database is
// needed to say so.
TEST(ReportSqliteError, SuccessCodesPassSilently) {
  ExportContext context;
  context.options.verbose = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(report_sqlite_error(context, SQLITE_OK, "COMMIT"));
  EXPECT_TRUE(report_sqlite_error(context, SQLITE_ROW, "INSERT step"));
  EXPECT_TRUE(report_sqlite_error(context, SQLITE_DONE, "INSERT step"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The context never opened a database, so there is no connection to ask for a message; a fixed
// text takes its place and the result is still false.
TEST(ReportSqliteError, WithoutConnectionNamesTheMissingHandle) {
  ExportContext context;
  context.options.verbose = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(report_sqlite_error(context, SQLITE_CANTOPEN, "sqlite3_open"));
  EXPECT_TRUE(std::regex_match(
      testing::internal::GetCapturedStderr(),
      std::regex(
          R"(\[[-0-9: ]{19}\] \[ERROR\] SQLite error during sqlite3_open: \(no db handle\)\n)")));
}

TEST(ReportSqliteError, UsesTheConnectionsMessage) {
  ExportContext context;
  ASSERT_EQ(context.outputs.database.open(":memory:"), SQLITE_OK);
  // SQLite compares column names without regard to case, so a and A clash. No error string is
  // requested here, which leaves the connection as the source of the message; another call on it
  // before the report could replace that text.
  const int code = sqlite3_exec(context.outputs.database.get(), "CREATE TABLE t (a, A)", nullptr,
                                nullptr, nullptr);
  context.options.verbose = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(report_sqlite_error(context, code, "CREATE TABLE"));
  const std::string line = testing::internal::GetCapturedStderr();
  context.outputs.database.close();
  EXPECT_NE(line.find("] [ERROR] SQLite error during CREATE TABLE: duplicate column name: A\n"),
            std::string::npos)
      << line;
}

}  // namespace kelpsift::test
