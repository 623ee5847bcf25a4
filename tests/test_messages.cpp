// Messages where a run used to say nothing: the hints for a mistyped option, a filter that
// names no table, and the last line of a failed run, as text and through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages.h"
#include "support/db_builder.h"
#include "support/export_run.h"
#include "support/file_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"
#include "support/log_lines.h"
#include "support/sample_databases.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string_view> kNames = {"format", "table",     "output",
                                              "pretty", "no-header", "no-progress"};

TEST(UnknownOptionHint, NamesTheClosestOptionOrAllOfThem) {
  const struct {
    std::string_view argument;
    std::string hint;
  } cases[] = {
      {"--prety", "Did you mean --pretty?"},            // a letter missing
      {"--pretyy=1", "Did you mean --pretty?"},         // the value is not part of the name
      {"--tabel", "Did you mean --table?"},             // two letters swapped
      {"--outptu", "Did you mean --output?"},           // swapped at the end
      {"--no-headers", "Did you mean --no-header?"},    // one letter too many
      {"--no-progres", "Did you mean --no-progress?"},  // closer to one than the other
      {"--fromat", "Did you mean --format?"},           //
      {"--tabl3", "Did you mean --table?"},             // a letter mistyped
      {"--no", ""},                                     // a prefix of two: getopt named them
      {"--xyz",
       "Valid options: --format, --table, --output, --pretty, --no-header, "
       "--no-progress"},  // nothing near
      {"--ab",
       "Valid options: --format, --table, --output, --pretty, --no-header, "
       "--no-progress"},  // too short to guess from
      {"--",
       "Valid options: --format, --table, --output, --pretty, --no-header, "
       "--no-progress"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unknown_option_hint(c.argument, kNames), c.hint) << c.argument;
  }
}

TEST(MissingTableMessage, ListsTheTablesInListOrder) {
  TableList none;
  TableList two;
  two.items.resize(2);
  std::snprintf(two.items[0].name, kNameSize, "%s", "People");
  std::snprintf(two.items[1].name, kNameSize, "%s", "Orders \xe2\x82\xac");
  EXPECT_EQ(missing_table_message("Nope", two),
            "Error: no table named 'Nope'; the tables are: 'People', 'Orders \xe2\x82\xac'");
  EXPECT_EQ(missing_table_message("people", two, "b.fmp12"),
            "Error: no table named 'people' in b.fmp12; the tables are: 'People', 'Orders "
            "\xe2\x82\xac'");
  EXPECT_EQ(missing_table_message("", none), "Error: no table named ''; the file has no tables");
}

TEST(FailedRunSummary, CountsInTheirPlurals) {
  EXPECT_EQ(failed_run_summary(1, 0, "in.log"),
            "Run failed: 1 error, 0 warnings; see the log in.log");
  EXPECT_EQ(failed_run_summary(2, 1, "out/extract.log"),
            "Run failed: 2 errors, 1 warning; see the log out/extract.log");
}

TEST(Messages, AFilterThatNamesNoTableFailsThatFileOnly) {
  // Each name that names no table has its line; a database without tables says that.
  const ExportRun two_tables(people_and_orders("Pen"), {"-t", "Nope", "-t", "Orders", "-t", "X"});
  EXPECT_EQ(two_tables.result.status, 1);
  EXPECT_EQ(two_tables.result.out, "");
  EXPECT_EQ(two_tables.result.err,
            "Error: no table named 'Nope'; the tables are: 'People', 'Orders'\n"
            "Error: no table named 'X'; the tables are: 'People', 'Orders'\n");

  TempDir dir;
  RawFile empty;
  empty.sectors.resize(1);
  dir.write("empty.fmp12", build_raw_file(empty));
  // With several files, the file is named, it gets no folder, and the others are exported.
  dir.write("a.fmp12", people_and_orders("Pen").build());
  const RunResult several =
      run_kelpsift({"-t", "Orders", "-o", "out/", "a.fmp12", "empty.fmp12"}, dir.path());
  EXPECT_EQ(several.status, 1);
  EXPECT_EQ(several.err,
            "Error: no table named 'Orders' in empty.fmp12; the file has no tables\n"
            "1 of 2 files exported; failed: empty.fmp12\n");
  EXPECT_EQ(directory_tree(dir / "out"),
            (std::vector<std::string>{"a/", "a/Orders.csv", "a/extract.log"}));
}

TEST(Messages, AContainerFileThatCannotBeWrittenEndsStandardErrorWithTheLog) {
  Hbam7Database db;
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x01, 0x00, 0x01, 0x00, 0x00, 0x3B};
  db.table(1, "People").column(1, "Photo").record(1, {container_value(1, gif)});
  TempDir dir;
  fs::create_directories(dir / "out/People/1_Photo.gif");  // a directory where the file belongs
  dir.write("in.fmp12", db.build());
  const RunResult result = run_kelpsift({"-o", "out/", "in.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: cannot write container: out/People/1_Photo.gif: Is a directory\n"
            "Run failed: 1 error, 0 warnings; see the log out/extract.log\n");
  const std::vector<std::string> log = log_lines(dir / "out/extract.log");
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "[ERROR] Cannot write container: out/People/1_Photo.gif: Is a directory"),
            log.end());
}

}  // namespace
}  // namespace kelpsift::test
