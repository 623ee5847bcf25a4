// The status line through the built binary on a pseudo-terminal: drawn and erased on a terminal,
// absent where standard error is a pipe, with -v, with --no-progress, with TERM=dumb and while the
// data itself goes to the terminal; the data streams the same in every case.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/harness.h"
#include "support/sample_databases.h"
#include "support/terminal.h"

namespace kelpsift::test {
namespace {

const std::string kErase = "\033[K";
const std::string kCsv = "name,age\nAnn,31\nBob,\n\nitem\nPen\n";

// The pieces of what the terminal received, split before each carriage return.
std::vector<std::string> redraws(const std::string& terminal) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < terminal.size()) {
    const std::size_t next = terminal.find('\r', start + 1);
    pieces.push_back(terminal.substr(start, next - start));
    if (next == std::string::npos) break;
    start = next;
  }
  return pieces;
}

// The terminal saw the first table drawn at once, then only redraws of lines of this form, and
// last the erase.
void expect_drawn_and_erased(const std::string& terminal, const std::string& first_line,
                             const std::regex& line_form) {
  const std::vector<std::string> pieces = redraws(terminal);
  ASSERT_GE(pieces.size(), 2u) << terminal;
  EXPECT_EQ(pieces.front(), "\r" + first_line + kErase);
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    ASSERT_TRUE(pieces[i].ends_with(kErase)) << pieces[i];
    const std::string line = pieces[i].substr(1, pieces[i].size() - 1 - kErase.size());
    EXPECT_TRUE(std::regex_match(line, line_form)) << line;
  }
  EXPECT_EQ(pieces.back(), "\r" + kErase);
}

struct TerminalExport {
  TempDir dir;
  TerminalRun run;

  TerminalExport(const Database& db, const std::vector<std::string>& args,
                 const TerminalOptions& options = {}) {
    dir.write("in.fmp12", db.build());
    run = run_kelpsift_on_terminal(args, dir.path(), options);
  }
};

const std::regex kPeopleOrOrders(R"(Table [12]/2 (People|Orders): \d+ rows?)");

TEST(TerminalProgress, TheLineIsDrawnAtTheFirstTableAndErasedWhileTheDataIsUnchanged) {
  const TerminalExport stream(people_and_orders("Pen"), {"in.fmp12"});
  EXPECT_EQ(stream.run.status, 0);
  EXPECT_EQ(stream.run.out, kCsv);
  expect_drawn_and_erased(stream.run.terminal, "Table 1/2 People: 0 rows", kPeopleOrOrders);

  // The same run with standard error on a pipe: nothing of the line, the same data.
  const RunResult piped = run_kelpsift({"in.fmp12"}, stream.dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, kCsv);

  // A directory plan shows it while standard output is the terminal too: no data goes there.
  TerminalOptions on_terminal;
  on_terminal.output_on_terminal = true;
  const TerminalExport directory(people_and_orders("Pen"), {"-o", "out/", "in.fmp12"}, on_terminal);
  EXPECT_EQ(directory.run.status, 0);
  expect_drawn_and_erased(directory.run.terminal, "Table 1/2 People: 0 rows", kPeopleOrOrders);
  EXPECT_EQ(read_file(directory.dir / "out/People.csv"), "name,age\nAnn,31\nBob,\n");
}

TEST(TerminalProgress, NotShownWhenAskedOffOrWhenItWouldMixWithTheData) {
  TerminalOptions data_on_terminal;
  data_on_terminal.output_on_terminal = true;
  TerminalOptions dumb;
  dumb.term = "dumb";
  const struct {
    const char* title;
    std::vector<std::string> args;
    TerminalOptions options;
    std::string terminal;  // with standard output on a pipe, always the CSV
  } cases[] = {
      {"--no-progress", {"--no-progress", "in.fmp12"}, {}, ""},
      {"TERM=dumb", {"in.fmp12"}, dumb, ""},
      {"the data on the terminal", {"in.fmp12"}, data_on_terminal, kCsv},
      {"-l", {"-l", "in.fmp12"}, data_on_terminal, "People\nOrders\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const TerminalExport run(people_and_orders("Pen"), c.args, c.options);
    EXPECT_EQ(run.run.status, 0);
    EXPECT_EQ(run.run.terminal, c.terminal);
    if (!c.options.output_on_terminal) {
      EXPECT_EQ(run.run.out, kCsv);
    }
  }

  // -v: the terminal gets the log lines as they are written, and only those.
  const TerminalExport verbose(people_and_orders("Pen"), {"-v", "in.fmp12"});
  EXPECT_EQ(verbose.run.status, 0);
  EXPECT_EQ(verbose.run.out, kCsv);
  EXPECT_EQ(verbose.run.terminal, read_file(verbose.dir / "in.log"));
}

TEST(TerminalProgress, AMessageDuringTheRunStartsOnACleanLine) {
#ifndef KELPSIFT_FAULT_SHIM
  GTEST_SKIP() << "the fault-injection library is not built with the sanitizers";
#else
  Hbam7Database db;
  db.table(1, "A").column(1, "x").record(1, {{1, "kept"}});
  db.table(2, "B").column(1, "x").record(1, {{1, "lost"}});
  // B's first INSERT fails as on a full disk: the fourth journal is that of its rows.
  TerminalOptions options;
  options.environment = {{"KELPSIFT_FAIL_OPEN", "-journal"},
                         {"KELPSIFT_FAIL_AT", "4"},
                         {"LD_PRELOAD", KELPSIFT_FAULT_SHIM}};
  const TerminalExport run(db, {"-f", "sqlite", "in.fmp12"}, options);
  EXPECT_EQ(run.run.status, 1);
  // The message names the database (the reason is the system's).
  const std::string start = "\r" + kErase + "Error: cannot write to in.db: ";
  const std::size_t at = run.run.terminal.rfind(start);
  ASSERT_NE(at, std::string::npos) << run.run.terminal;
  EXPECT_TRUE(
      run.run.terminal.ends_with("\nRun failed: 2 errors, 0 warnings; see the log in.log\n"))
      << run.run.terminal;
  expect_drawn_and_erased(run.run.terminal.substr(0, at + 1 + kErase.size()), "Table 1/2 A: 0 rows",
                          std::regex(R"(Table [12]/2 [AB]: \d+ rows?)"));
#endif
}

TEST(TerminalProgress, EachOfSeveralFilesIsNamedAndANarrowTerminalGetsAShortLine) {
  TempDir dir;
  dir.write("first.fmp12", people_and_orders("Pen").build());
  dir.write("a-rather-long-name.fmp12", people_and_orders("Ink").build());
  const std::vector<std::string> args = {"-o", "out/", "first.fmp12", "a-rather-long-name.fmp12"};
  const std::string last = "\r" + kErase + "2 of 2 files exported\n";

  const TerminalRun wide = run_kelpsift_on_terminal(args, dir.path());
  EXPECT_EQ(wide.status, 0);
  EXPECT_EQ(wide.out, "");
  const std::vector<std::string> pieces = redraws(wide.terminal);
  ASSERT_GE(pieces.size(), 4u) << wide.terminal;
  EXPECT_EQ(pieces.front(), "\r[1/2 first.fmp12] Table 1/2 People: 0 rows" + kErase);
  // Each file's run draws its first table at once and erases the line at its end.
  const std::string second_file =
      "\r" + kErase + "\r[2/2 a-rather-long-name.fmp12] Table 1/2 People: 0 rows" + kErase;
  EXPECT_NE(wide.terminal.find(second_file), std::string::npos) << wide.terminal;
  EXPECT_EQ(pieces.back(), last);

  TerminalOptions narrow;
  narrow.columns = 30;
  const TerminalRun short_lines = run_kelpsift_on_terminal(args, dir.path(), narrow);
  EXPECT_EQ(short_lines.status, 0);
  const std::vector<std::string> narrow_pieces = redraws(short_lines.terminal);
  ASSERT_GE(narrow_pieces.size(), 4u) << short_lines.terminal;
  EXPECT_EQ(narrow_pieces.front(), "\rTable 1/2 People: 0 rows" + kErase);
  EXPECT_EQ(narrow_pieces.back(), last);
  for (std::size_t i = 0; i + 1 < narrow_pieces.size(); ++i) {
    EXPECT_LE(narrow_pieces[i].size(), 1 + 29 + kErase.size()) << narrow_pieces[i];
  }
}

}  // namespace
}  // namespace kelpsift::test
