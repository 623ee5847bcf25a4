// The command line and the opening of the input, through the built binary: exact standard
// output, standard error and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_builder.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {

// Runs the built binary in a fresh temporary directory and compares its exit status, standard
// output and standard error with the exact text expected. Cases whose whole output is known go
// through expect_run; those that can pin only a part of standard error call run_kelpsift
// themselves. The help text below is a second copy of what the binary prints, so a changed option
// line has to be changed here as well, or the tests that expect the usage fail. The tests of
// opening first write small files into the directory, then run, then mostly read the log the run
// left beside them.
const std::string kUsageBody =
    "\n"
    "Options:\n"
    "  -f, --format <csv|json|sqlite|sql>  Output format (default: csv)\n"
    "      --sql-dialect <postgresql|sqlite>  Script dialect of -f sql (default: postgresql)\n"
    "      --sql-inserts          Rows of the PostgreSQL script as INSERTs, not COPY\n"
    "      --clean                Drop each table before the script creates it (-f sql)\n"
    "      --record-id            A first column _record_id: the record id the file stores\n"
    "      --original-names       Extracted container files named <record>_<name stored>\n"
    "  -t, --table  <name>        Only export this table\n"
    "  -o, --output <path>        Output file or directory (omit to write to stdout)\n"
    "                             file.csv / file.json / file.sql  Single file, all tables\n"
    "                             dir/ or existing dir  One file per table; containers extracted\n"
    "                             SQLite: dir/ or omitted \xe2\x86\x92 auto-named <input>.db\n"
    "                             SQLite: file.db        Explicit database path\n"
    "  -l, --list-tables          List tables and exit\n"
    "      --schema               List every table's columns with their types and exit\n"
    "  -v, --verbose              Print progress to stderr\n"
    "      --no-progress          No status line on a terminal\n"
    "  --no-header                Omit CSV header row\n"
    "  --pretty                   Pretty-print JSON\n"
    "      --typed                Numbers, dates and times by their field's type, and every\n"
    "                             repetition of a repeating field (CSV, JSON, SQLite)\n"
    "  --jobs <N>                 Decode on N threads (default: the number of cores)\n"
    "  -V, --version              Print version and exit\n"
    "  -h, --help                 Show this help\n"
    "      --dump-container-pool  Export every object-pool container for each table\n"
    "                             (paths [table+128][31][5][oid]); requires -o <dir>.\n"
    "                             Writes container_pool/<Table>/pool_<oid>.<ext> and\n"
    "                             container_pool/_manifest.tsv. Skips normal CSV/JSON/SQLite "
    "export.\n"
    "\n"
    "Container fields with embedded binary (JPEG, PNG, PDF, etc.) are detected by\n"
    "magic bytes and extracted to files with the correct extension.  In single-file\n"
    "mode the extracted path is stored in the field value.  In SQLite mode, binary\n"
    "data is stored as a BLOB column.\n"
    "\n"
    "With --typed, numbers are plain decimals (\"1234.50\"; JSON numbers, SQLite\n"
    "integers or reals where no digit is lost), dates \"2024-03-31\", times \"14:05:00\"\n"
    "and timestamps \"2024-03-31T14:05:00\", read with the file's own separators and\n"
    "date order; a value that does not read as its type keeps its stored text.\n"
    "Repeating fields become the columns name[1] ... name[N] (JSON: an array):\n"
    "  kelpsift --typed -f json -o out/ Sales.fmp12\n";

// The usage text as written for the binary run by the harness (its path is argv[0]).
std::string usage() {
  // The leading std::string makes the additions work, since two string literals cannot be joined
  // with +. kUsageBody opens with a line break of its own, which gives the blank line before
  // "Options:".
  return std::string("Usage: ") + KELPSIFT_BINARY + " [options] <file.fmp12>\n" + kUsageBody;
}

// The tests fill this by position, as in {1, "", "message"}, so the order status, out, err must
// stay.
struct Expected {
  int status;
  std::string out;
  std::string err;
};

// Runs the binary once with dir as its directory, so relative names in args are found there. The
// three checks are EXPECTs, so a wrong status does not hide a wrong message: one failing run
// reports every stream that differs.
void expect_run(const std::vector<std::string>& args, const Expected& expected,
                const TempDir& dir) {
  const RunResult result = run_kelpsift(args, dir.path());
  // Rebuilds the command line for the failure text. Arguments are not quoted, so an empty one
  // shows only as a doubled space: {"-f", "", "-h"} is reported as "kelpsift -f  -h".
  std::string shown;
  for (const auto& arg : args) shown += " " + arg;
  EXPECT_EQ(result.status, expected.status) << "kelpsift" << shown;
  EXPECT_EQ(result.out, expected.out) << "kelpsift" << shown;
  EXPECT_EQ(result.err, expected.err) << "kelpsift" << shown;
}

TEST(CommandLine, VersionAndHelpEndTheRunAtOnce) {
  TempDir dir;
  // The version macro is joined to its neighbours by literal concatenation, so it has to be
  // defined as a quoted string.
  const Expected version{0, "kelpsift " KELPSIFT_VERSION "\n", ""};
  // Help that was asked for ends with status 0 but still goes to standard error; standard output
  // stays empty.
  const Expected help{0, "", usage()};
  expect_run({"-V"}, version, dir);
  expect_run({"--version"}, version, dir);
  expect_run({"--vers"}, version, dir);           // an unambiguous prefix
  expect_run({"-V", "-f", "xml"}, version, dir);  // the -f after it is never reached
  // The valid -f is taken first, then -V ends the run with status 0. The missing file is never
  // opened, otherwise the status would be 1.
  expect_run({"-f", "json", "-V", "no-such-file"}, version, dir);
  expect_run({"-h"}, help, dir);
  expect_run({"--help", "no-such-file"}, help, dir);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // nothing written anywhere
}

// Options are handled from left to right, so a bad value ends the run with status 1 before a later
// -V or -h gets its turn. Names have to match exactly: capitals, an empty name and a trailing
// space are all refused.
TEST(CommandLine, FormatIsCheckedWhenItIsMet) {
  TempDir dir;
  // Starts with a space, so the refused name is followed by one. For the empty name, and for
  // "sqlite " with its own trailing space, the expected message therefore holds two spaces in a
  // row.
  const std::string valid = " (valid: csv, json, sqlite, sql)\n";
  expect_run({"-f", "JSON", "x.fmp12"}, {1, "", "Unknown format: JSON" + valid}, dir);
  expect_run({"--format=xml", "-V"}, {1, "", "Unknown format: xml" + valid}, dir);
  expect_run({"-f", "", "-h"}, {1, "", "Unknown format: " + valid}, dir);
  expect_run({"x.fmp12", "-f", "sqlite ", "-V"}, {1, "", "Unknown format: sqlite " + valid}, dir);
  const std::string dialects = " (valid: postgresql, sqlite)\n";
  expect_run({"-f", "sql", "--sql-dialect", "mysql", "x.fmp12"},
             {1, "", "Unknown SQL dialect: mysql" + dialects}, dir);
  // The dialect is checked even though no -f sql was given, and before -V is reached.
  expect_run({"--sql-dialect=SQLite", "-V"}, {1, "", "Unknown SQL dialect: SQLite" + dialects},
             dir);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Standard error has three parts here: one line from the parser, the hint, and the usage. The hint
// and the usage are compared exactly, while the parser's line is only checked for being a single
// line.
TEST(CommandLine, ParserDiagnosticsAreFollowedByAHintAndTheUsage) {
  TempDir dir;
  const std::string all_options =
      "Valid options: --format, --table, --output, --list-tables, --verbose, --no-header, "
      "--pretty, --version, --help, --dump-container-pool, --jobs, --no-progress, --schema, "
      "--typed, --sql-dialect, --sql-inserts, --clean, --record-id, --original-names\n";
  const struct {
    // The first argument also labels the case in failure output, so the list must not be empty.
    std::vector<std::string> args;
    std::string hint;  // the line between the parser's diagnostic and the usage
  } cases[] = {
      {{"-x", "file.fmp12"}, ""},  // the usage lists the short options
      {{"--bogus", "file.fmp12"}, all_options},
      {{"--prety", "file.fmp12"}, "Did you mean --pretty?\n"},
      {{"--no-headers=1", "file.fmp12"}, "Did you mean --no-header?\n"},
      {{"--tabel", "People", "file.fmp12"}, "Did you mean --table?\n"},  // two letters swapped
      {{"file.fmp12", "-o"}, ""},
      {{"file.fmp12", "--table"}, ""},
      {{"--ver", "file.fmp12"}, ""},  // verbose or version: the parser names both
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult result = run_kelpsift(c.args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Has to stop the test on failure. Strictly greater means that at least one character of
    // diagnostic is left, so the subtraction below cannot wrap. It also keeps an empty diagnostic
    // from passing the last check, where find would give npos and size() - 1 would wrap to the
    // same value.
    ASSERT_GT(result.err.size(), usage().size() + c.hint.size());
    EXPECT_TRUE(result.err.ends_with(c.hint + usage())) << result.err;
    // The parser's own one-line diagnostic comes first.
    const std::string diagnostic =
        result.err.substr(0, result.err.size() - usage().size() - c.hint.size());
    // The first line break must also be the last character, which proves exactly one complete
    // line. Without a line break find gives npos, and the check fails too.
    EXPECT_EQ(diagnostic.find('\n'), diagnostic.size() - 1) << diagnostic;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The bounds are 1 and 1024, so 0 and 1025 are the nearest values outside. "4x" shows that the
// whole argument has to be a number, and the twenty nines do not fit in 64 bits, so overflow must
// be reported as well. The operand does not exist, yet no message mentions it: the count is
// refused before the input is opened.
TEST(CommandLine, JobsMustBeAWholeNumberOfThreads) {
  TempDir dir;
  for (const char* bad : {"0", "-1", "x", "4x", "", "1025", "99999999999999999999"}) {
    expect_run(
        {"--jobs", bad, "file.fmp12"},
        {1, "",
         std::string("Error: --jobs needs a whole number from 1 to 1024, not '") + bad + "'\n"},
        dir);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CommandLine, NoOperand) {
  TempDir dir;
  // The error comes before the full usage, both on standard error, and the status is 1, unlike the
  // 0 of a requested --help.
  const Expected missing{1, "", "Error: no input file specified\n" + usage()};
  expect_run({}, missing, dir);
  expect_run({"-f", "csv", "-v", "--pretty", "--no-header"}, missing, dir);
  // People is the value of -t and "--" only ends the options, so neither of them counts as the
  // input file.
  expect_run({"-t", "People", "--"}, missing, dir);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The reader's words stay, and the system's reason follows them.
TEST(OpenInput, OpenFailuresSayWhy) {
  TempDir dir;
  // A regular file used as if it were a directory: opening plain/x.fmp12 then fails with "Not a
  // directory" and not with "No such file or directory".
  dir.write("plain", Bytes{});
  // The link points to its own name, so following it never ends and the system gives up with the
  // symbolic link error.
  std::filesystem::create_symlink("loop.fmp12", dir / "loop.fmp12");
  const struct {
    std::string input;
    std::string log;
    // The log and the container directory take the input's file name without its directory and
    // extension: plain/x.fmp12 gives x.log and x_files in the directory of the run, not inside
    // plain.
    std::string container_dir;
    std::string message;
  } cases[] = {
      {"missing.fmp12", "missing.log", "missing_files",
       "cannot open file (1): No such file or directory"},
      {"plain/x.fmp12", "x.log", "x_files", "cannot open file (1): Not a directory"},
      {"loop.fmp12", "loop.log", "loop_files",
       "cannot open file (1): Too many levels of symbolic links"},
      // The kernel does not let this file's end be sought.
      {"/proc/self/mem", "mem.log", "mem_files", "seek error (3): Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    expect_run({c.input},
               {1, "",
                "Cannot open " + c.input + ": " + c.message +
                    "\nRun failed: 1 error, 0 warnings; see the log " + c.log + "\n"},
               dir);
    // The log beside the stream output was opened before the input.
    EXPECT_EQ(log_lines(dir / c.log),
              (std::vector<std::string>{"[INFO] Opening: " + c.input, "[INFO] Format: csv",
                                        "[INFO] Container dir: " + c.container_dir,
                                        "[ERROR] Cannot open file: " + c.message}));
  }
}

// Builds a file whose sectors are left as RawFile creates them. With one sector it opens without
// error and holds no table, which makes it the empty input of the tests below. The count must not
// be negative, as the cast would turn it into a huge size.
Bytes hbam7_file_with_sectors(int count) {
  RawFile file;
  file.sectors.resize(static_cast<std::size_t>(count));
  return build_raw_file(file);
}

TEST(OpenInput, ReaderFailuresAreNamedWithTheirCode) {
  TempDir dir;
  // The 500 zero bytes carry no valid signature either, but the expected error is the read error:
  // the length is noticed first.
  dir.write("short.fmp12", Bytes(500, 0));
  Bytes bad_signature = hbam7_file_with_sectors(1);
  // Only this byte differs from a file that opens, so the refusal can come from nothing else.
  bad_signature[14] = 0xC1;
  dir.write("bad.fmp12", bad_signature);
  // The same two sectors are written twice, first announcing 5 and then 0. Both a count above what
  // the file holds and a count of zero have to end in error 8.
  RawFile miscounted;
  miscounted.sectors.resize(2);
  miscounted.announced_count = 5;
  dir.write("count.fmp12", build_raw_file(miscounted));
  miscounted.announced_count = 0;
  dir.write("zero.fmp12", build_raw_file(miscounted));

  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {"short.fmp12", "read error (2)"},
      {"bad.fmp12", "bad magic number (not a supported FileMaker file) (6)"},
      {"count.fmp12", "bad sector count (8)"},
      {"zero.fmp12", "bad sector count (8)"},
  };
  for (const auto& c : cases) {
    // With -o the log is named after the output, so each case leaves its lines in out.log whatever
    // the input is called.
    expect_run({"-o", "out.csv", c.file},
               {1, "",
                "Cannot open " + c.file + ": " + c.message +
                    "\nRun failed: 1 error, 0 warnings; see the log out.log\n"},
               dir);
    const std::vector<std::string> lines = log_lines(dir / "out.log");
    // Guards back(), which must not be called on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[ERROR] Cannot open file: " + c.message);
  }
}

TEST(OpenInput, EncryptedFileIsRefused) {
  TempDir dir;
  RawFile file;
  // The letter alone marks the file as encrypted; the rest is built like the files that open.
  file.layout_letter = 'e';
  file.sectors.resize(1);
  dir.write("locked.fmp12", build_raw_file(file));
  const std::string message =
      "Error: locked.fmp12 is encrypted (Encryption at Rest).\n"
      "Remove encryption using FileMaker Pro or Claris FileMaker Developer tools before "
      "extracting.\n";
  const std::string summary = "Run failed: 1 error, 0 warnings; see the log locked.log\n";
  // This refusal has its own wording, without the "Cannot open" start of the other failures, but
  // the closing summary is the same.
  expect_run({"locked.fmp12"}, {1, "", message + summary}, dir);
  const std::string log_line =
      "[ERROR] File is encrypted (Encryption at Rest). Remove encryption via FileMaker/Claris "
      "Developer tools before extracting.";
  EXPECT_EQ(log_lines(dir / "locked.log").back(), log_line);

  // With -v the log lines come first on standard error, then the message and the summary.
  const RunResult verbose = run_kelpsift({"-v", "locked.fmp12"}, dir.path());
  EXPECT_EQ(verbose.status, 1);
  EXPECT_TRUE(verbose.err.ends_with(message + summary)) << verbose.err;
  // The search starts at the bracket that closes whatever stands before the level, so that part is
  // not pinned.
  EXPECT_NE(verbose.err.find("] [INFO] Opening: locked.fmp12\n"), std::string::npos);
  // substr(7) drops "[ERROR]", which is seven characters long. What remains must be followed
  // directly by the message, and that proves the order of the two.
  EXPECT_NE(verbose.err.find(log_line.substr(7) + "\n" + message), std::string::npos);
}

TEST(OpenInput, OperandsAndOptionsInAnyOrder) {
  TempDir dir;
  dir.write("empty.fmp12", hbam7_file_with_sectors(1));
  // Options after the operands; -l lists no table of the empty file and fails on the missing one.
  expect_run({"empty.fmp12", "second.fmp12", "-l"},
             {1, "",
              "Cannot open second.fmp12: cannot open file (1): No such file or directory\n"
              "1 of 2 files listed; failed: second.fmp12\n"},
             dir);
  // Two formats: the last one holds, and an empty CSV export writes nothing.
  expect_run({"-f", "json", "empty.fmp12", "--format", "csv"}, {0, "", ""}, dir);
  // An export without tables is still valid JSON: an empty object, with no line break after it.
  expect_run({"empty.fmp12", "-f", "json"}, {0, "{}", ""}, dir);
  // "--" ends the options: what follows is the operand even if it looks like one.
  dir.write("-V", hbam7_file_with_sectors(1));
  // The file really is called -V. Without the "--" the same arguments would print the version.
  expect_run({"-f", "json", "--", "-V"}, {0, "{}", ""}, dir);
}

}  // namespace kelpsift::test
