// The run's message table: every message's log line and line on standard error, as the run has
// always written them, from one entry and one set of arguments; and report() writing both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/log.h"
#include "output/report.h"

namespace kelpsift::test {
namespace {

// Runs a table of cases through the three lookups that turn a message into text: its level, its
// log line and its line on standard error. Each row passes one set of arguments to both line
// functions, so a changed wording, a swapped argument or a line gained or lost shows up as an
// exact string mismatch. These checks only build strings. The test after this one calls report()
// and looks at what reaches standard error and at the error count kept in the context.
TEST(MessageTable, EachMessageGivesItsTwoLinesFromTheSameArguments) {
  const struct {
    Message message;
    // Arguments go by position, and the two lines need not use the same ones. For
    // container_unwritten the log line starts with the first, "Cannot write container", and the
    // error line takes the fourth, "cannot write container", after "Error: ", while both share the
    // path and the reason in between. For writer_failed the third, ": disk I/O error", appears in
    // the error line alone and brings its own colon and space.
    std::vector<std::string> args;
    // Checked for messages with an empty log line too, so a refusal told only on standard error
    // still needs its level here.
    std::string level;
    // Empty means the message has no log line, and the lookup must then return an empty string.
    // This is not limited to the command line's refusals: database_unopened also has a line on
    // standard error alone.
    std::string log;
    // Held without a final newline, even where the text itself spans two lines, as for encrypted.
    std::string error;
  } cases[] = {
      {Message::write_failed,
       {"out.csv", "No space left on device"},
       "ERROR",
       "Cannot write to out.csv: No space left on device",
       "Error: cannot write to out.csv: No space left on device"},
      {Message::output_not_written,
       {"out/T.csv", "Permission denied"},
       "ERROR",
       "Cannot write out/T.csv: Permission denied",
       "Error: cannot write out/T.csv: Permission denied"},
      {Message::table_file_unmade,
       {"out/T.csv: Permission denied", "T"},
       "ERROR",
       "Cannot create out/T.csv: Permission denied; table 'T' is not exported",
       "Error: cannot create out/T.csv: Permission denied; table 'T' is not exported"},
      {Message::open_failed,
       {"missing.fmp12", "cannot open file (1): No such file or directory"},
       "ERROR",
       "Cannot open file: cannot open file (1): No such file or directory",
       "Cannot open missing.fmp12: cannot open file (1): No such file or directory"},
      {Message::encrypted,
       {"a.fmp12"},
       "ERROR",
       "File is encrypted (Encryption at Rest). Remove encryption via FileMaker/Claris Developer "
       "tools before extracting.",
       "Error: a.fmp12 is encrypted (Encryption at Rest).\nRemove encryption using FileMaker Pro "
       "or Claris FileMaker Developer tools before extracting."},
      {Message::tables_unlisted,
       {"bad sector", "7"},
       "ERROR",
       "Cannot list tables: bad sector (7)",
       "Cannot list tables: bad sector (7)"},
      {Message::read_failed,
       {"T", "aborted", "13"},
       "ERROR",
       "Read failed for table 'T': aborted (13)",
       "Read failed for table 'T': aborted (13)"},
      {Message::writer_failed,
       {"SQLite", "T", ": disk I/O error"},
       "ERROR",
       "SQLite failed while exporting table 'T'",
       "Error: SQLite error while exporting table 'T': disk I/O error"},
      {Message::writer_setup_failed,
       {"SQLite", "T", ": no such table"},
       "ERROR",
       "SQLite setup failed for table 'T'",
       "Error: SQLite setup failed for table 'T': no such table"},
      {Message::container_unwritten,
       {"Cannot write container", "out/T/1_Photo.png", "No space left on device",
        "cannot write container"},
       "ERROR",
       "Cannot write container: out/T/1_Photo.png: No space left on device",
       "Error: cannot write container: out/T/1_Photo.png: No space left on device"},
      {Message::damaged_live_sector,
       {"Sector 3 cannot be decoded"},
       "ERROR",
       "Sector 3 cannot be decoded",
       "Error: Sector 3 cannot be decoded"},
      {Message::damaged_sector,
       {"Sector 3 cannot be decoded"},
       "WARN",
       "Sector 3 cannot be decoded",
       "Warning: Sector 3 cannot be decoded"},
      {Message::database_unreplaceable,
       {"x.db", "a folder"},
       "ERROR",
       "Cannot replace x.db with a database: it is a folder",
       "Cannot create SQLite database: x.db"},
      {Message::database_unmade,
       {"x.db", "Permission denied"},
       "ERROR",
       "Cannot create a file beside x.db: Permission denied",
       "Cannot create SQLite database: x.db"},
      {Message::database_unopened, {"x.db"}, "ERROR", "", "Cannot create SQLite database: x.db"},
      {Message::journal_unplayed,
       {"x.db"},
       "ERROR",
       "Cannot finish x.db: its journal could not be played back",
       "Cannot finish x.db: its journal could not be played back"},
      {Message::sql_table_left_out,
       {"T", "2000 columns"},
       "WARN",
       "Table 'T' left out of the SQL script: 2000 columns",
       "Warning: table 'T' left out of the SQL script: 2000 columns"},
      {Message::repetitions_left_out,
       {"Table 'T': values left out"},
       "WARN",
       "Table 'T': values left out",
       "Warning: Table 'T': values left out"},
      // Told on standard error only: the command line's and the plan's refusals.
      {Message::jobs_not_a_count,
       {"64", "0"},
       "ERROR",
       "",
       "Error: --jobs needs a whole number from 1 to 64, not '0'"},
      {Message::report_needs_schema,
       {"html"},
       "ERROR",
       "",
       "Error: -f html writes the design report and needs --schema"},
      {Message::schema_form_unknown,
       {},
       "ERROR",
       "",
       "Error: --schema writes a listing, a JSON document (-f json) or a page (-f html)"},
      {Message::format_name_contradicted,
       {"csv", "out.json", "json"},
       "WARN",
       "",
       "Warning: -f csv writes out.json, whose name says json"},
      {Message::database_to_standard_output,
       {"sqlite"},
       "ERROR",
       "",
       "Error: -f sqlite writes a database file, not standard output: name a file or a folder with "
       "-o"},
      {Message::option_without_effect,
       {"--pretty", "csv"},
       "WARN",
       "",
       "Warning: --pretty has no effect with -f csv"},
      {Message::typed_not_applicable,
       {"sql", ", whose columns are always typed"},
       "ERROR",
       "",
       "Error: --typed does not apply to -f sql, whose columns are always typed"},
      {Message::no_input, {}, "ERROR", "", "Error: no input file specified"},
      {Message::standard_input_refused,
       {},
       "ERROR",
       "",
       "Error: '-' (standard input) cannot be read: kelpsift needs a file; write ./- for a file "
       "named '-'"},
      {Message::input_is_directory,
       {"db"},
       "ERROR",
       "",
       "Error: db is a directory, not a database file"},
      {Message::input_given_twice,
       {"a.fmp12 and ./a.fmp12"},
       "ERROR",
       "",
       "Error: the same input is given twice: a.fmp12 and ./a.fmp12"},
      {Message::several_reports_need_directory,
       {"json"},
       "ERROR",
       "",
       "Error: several input files need -o DIR/; each file's design report becomes "
       "DIR/<name>.json"},
      {Message::several_inputs_need_directory,
       {"is exported into DIR/<name>/"},
       "ERROR",
       "",
       "Error: several input files need -o DIR/; each file is exported into DIR/<name>/"},
      {Message::output_overwrites_input,
       {"a.fmp12"},
       "ERROR",
       "",
       "Error: output would overwrite the input file: a.fmp12"},
      {Message::output_directory_unmade,
       {"out"},
       "ERROR",
       "",
       "Error: cannot create output directory: out"},
      {Message::design_unread,
       {"a.fmp12", "aborted", "13"},
       "ERROR",
       "",
       "Error: cannot read the design of a.fmp12: aborted (13)"},
      {Message::pool_dump_with_database,
       {"sqlite"},
       "ERROR",
       "",
       "Error: --dump-container-pool cannot be used with -f sqlite"},
      {Message::pool_dump_needs_directory,
       {},
       "ERROR",
       "",
       "Error: --dump-container-pool requires -o <output_directory>"},
      {Message::log_unopened,
       {"out/a.log", ": Too many levels of symbolic links"},
       "WARN",
       "",
       "Warning: could not open log file out/a.log: Too many levels of symbolic links"},
      {Message::output_path_too_long, {}, "ERROR", "", "Error: output path too long"},
      {Message::folder_unmade,
       {"out/container_pool", ""},
       "ERROR",
       "",
       "Error: cannot create directory: out/container_pool"},
      {Message::manifest_unopened,
       {"out/container_pool/_manifest.tsv", "Permission denied"},
       "ERROR",
       "",
       "out/container_pool/_manifest.tsv: Permission denied"},
  };
  for (const auto& c : cases) {
    // The error line names the failing case because it is filled in for every row, while the log
    // line is often empty. Three database messages share "Cannot create SQLite database: x.db", so
    // for those the level and log values in the failure output tell the rows apart.
    SCOPED_TRACE(c.error);
    std::string_view a[4] = {};  // a message takes at most four; the rest are not used
    // Copies views, not text: they point into the strings held by cases, which outlive the loop
    // body. A row with no arguments skips the loop and leaves all four views empty. A row must not
    // hold more than four, because the bound comes from the row and not from the array. With {"T",
    // "aborted", "13"}, a[0] to a[2] are set and a[3] stays empty.
    for (std::size_t i = 0; i < c.args.size(); ++i) a[i] = c.args[i];
    // An initializer_list cannot be built with a length known only at run time, so four entries
    // are passed for every row, padded with empty views. Both line functions must therefore give
    // the right text when handed more arguments than the message uses. The named list keeps its
    // backing array alive for both calls below.
    const std::initializer_list<std::string_view> args = {a[0], a[1], a[2], a[3]};
    // These are EXPECT checks, so a wrong level does not hide a wrong line, and the remaining rows
    // still run.
    EXPECT_EQ(message_level(c.message), c.level);
    EXPECT_EQ(message_log_line(c.message, args), c.log);
    EXPECT_EQ(message_error_line(c.message, args), c.error);
  }
}

// An argument is put in as it is, braces and all.
TEST(MessageTable, ReportWritesTheLogLineCountedAndOneLineOnStandardError) {
  ExportContext context;
  // Capture has to start before report() is called, or the line would go to the real standard
  // error and the captured text would be empty.
  testing::internal::CaptureStderr();
  // Exactly three arguments are passed here, without the padding used in the table test, so the
  // message must also work with a list no longer than it needs. The first one looks like a
  // placeholder: if the finished text were scanned again for braces, "{x}" would not come out
  // unchanged.
  report(context, Message::read_failed, {"{x}", "aborted", "13"});
  // Reading the capture also ends it. The comparison covers the whole output, so a missing
  // newline, a second copy of the line or a log line echoed to standard error would fail it. The
  // newline comes from report(), as the table's error lines end without one.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Read failed for table '{x}': aborted (13)\n");
  // read_failed has level ERROR, and one call must raise the count by exactly one. The test sets
  // up no log file in the context, so the count has to hold without that step.
  EXPECT_EQ(context.outputs.logged_errors, 1);
}

}  // namespace
}  // namespace kelpsift::test
