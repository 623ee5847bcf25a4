// The status line: its text for a given width, and when it is drawn and erased, with a clock
// the test moves by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "output/progress.h"
#include "support/memory_stream.h"

namespace kelpsift::test {
namespace {

using namespace std::chrono_literals;

const std::string kErase = "\033[K";

Progress::Clock::time_point fake_now;
Progress::Clock::time_point read_fake_clock() {
  return fake_now;
}

ProgressState people(std::int64_t rows) {
  ProgressState state;
  state.table_number = 2;
  state.table_count = 5;
  state.table_name = "People";
  state.rows = rows;
  return state;
}

TEST(ProgressLine, ShowsTheTableItsNameTheRowsAndForLongTablesABar) {
  ProgressState with_label = people(12345);
  with_label.label = "[1/2 a.fmp12]";
  ProgressState long_table = people(7);
  long_table.sector_count = 1000;
  long_table.sectors_read = 250;
  ProgressState short_table = long_table;
  short_table.sector_count = kProgressBarMinSectors - 1;
  ProgressState overread = long_table;
  overread.sectors_read = 1001;  // never more than full
  const struct {
    const char* title;
    ProgressState state;
    std::string line;
  } cases[] = {
      {"no rows yet", people(0), "Table 2/5 People: 0 rows"},
      {"one row", people(1), "Table 2/5 People: 1 row"},
      {"label first", with_label, "[1/2 a.fmp12] Table 2/5 People: 12345 rows"},
      {"a quarter read", long_table, "Table 2/5 People: 7 rows [=====               ] 25%"},
      {"too few sectors for a bar", short_table, "Table 2/5 People: 7 rows"},
      {"all read", overread, "Table 2/5 People: 7 rows [====================] 100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_line(c.state, 80), c.line) << c.title;
}

TEST(ProgressLine, FitsInOneColumnLessThanTheWidthShorteningTheNameFirst) {
  ProgressState state = people(42);
  state.table_name = "Customers and their orders";
  // 40 columns: at most 39 are used, the name cut with an ellipsis (counted as two columns, as
  // every character outside the first two UTF-8 lengths is).
  EXPECT_EQ(progress_line(state, 40), "Table 2/5 Customers and thei\u2026: 42 rows");
  // Too narrow even for the rest: the line itself is cut.
  EXPECT_EQ(progress_line(state, 12), "Table 2/5 :");
  EXPECT_EQ(progress_line(state, 0), "");
  // A label that leaves no room for the table's own facts is left out.
  state.label = "[1/2 a-long-file-name.fmp12]";
  EXPECT_EQ(progress_line(state, 40), "Table 2/5 Customers and thei\u2026: 42 rows");
  EXPECT_EQ(progress_line(state, 60),
            "[1/2 a-long-file-name.fmp12] Table 2/5 Customers\u2026: 42 rows");

  // Wide characters count two columns and are never split.
  state.table_name = "\u65e5\u672c\u8a9e\u306e\u8868";  // five characters, ten columns
  EXPECT_EQ(progress_line(state, 40), "Table 2/5 \u65e5\u672c\u8a9e\u306e\u8868: 42 rows");
  EXPECT_EQ(progress_line(state, 28), "Table 2/5 \u65e5\u672c\u8a9e\u2026: 42 rows");
}

TEST(ProgressLine, ControlCharactersInNamesAreShownAsQuestionMarks) {
  ProgressState state = people(3);
  state.table_name =
      "A\nB\033[2JC\x7f\xc2\x9b"
      "D";
  state.label = "[1/2 x\ty]";
  EXPECT_EQ(progress_line(state, 80), "[1/2 x?y] Table 2/5 A?B?[2JC??D: 3 rows");
}

TEST(Progress, DrawsTheFirstTableAtOnceThenAtMostTenTimesASecondAndErasesAtTheEnd) {
  MemoryStream stream;
  fake_now = {};
  Progress progress(stream.get(), read_fake_clock, 80);
  EXPECT_TRUE(progress.on());

  progress.begin_table(1, 2, "People", 0);
  const std::string first = "\rTable 1/2 People: 0 rows" + kErase;
  EXPECT_EQ(stream.text(), first);

  fake_now += 99ms;  // not yet due
  progress.rows(1);
  progress.rows(2);
  EXPECT_EQ(stream.text(), first);

  fake_now += 1ms;
  progress.rows(3);
  const std::string second = first + "\rTable 1/2 People: 3 rows" + kErase;
  EXPECT_EQ(stream.text(), second);

  // The next table waits for its turn too.
  progress.begin_table(2, 2, "Orders", 0);
  progress.rows(1);
  EXPECT_EQ(stream.text(), second);
  fake_now += 150ms;
  progress.rows(2);
  const std::string third = second + "\rTable 2/2 Orders: 2 rows" + kErase;
  EXPECT_EQ(stream.text(), third);

  // Cleared for a message, drawn again by a later update.
  progress.clear();
  progress.clear();  // nothing shown: nothing to erase
  const std::string cleared = third + "\r" + kErase;
  EXPECT_EQ(stream.text(), cleared);
  fake_now += 100ms;
  progress.sectors_read(5, 0);
  const std::string fourth = cleared + "\rTable 2/2 Orders: 2 rows" + kErase;
  EXPECT_EQ(stream.text(), fourth);

  progress.finish();
  EXPECT_FALSE(progress.on());
  fake_now += 1s;
  progress.rows(3);
  progress.begin_table(3, 3, "Late", 0);
  progress.finish();
  EXPECT_EQ(stream.text(), fourth + "\r" + kErase);
}

TEST(Progress, OffDrawsNothing) {
  Progress progress;
  EXPECT_FALSE(progress.on());
  progress.begin_table(1, 1, "People", 0);
  progress.rows(1);
  progress.sectors_read(1, 0);
  progress.clear();
  progress.finish();
}

TEST(Progress, AStreamThatIsNoTerminalGetsTheDefaultWidth) {
  MemoryStream stream;
  fake_now = {};
  Progress progress(stream.get(), read_fake_clock);
  progress.begin_table(1, 1, std::string(200, 'n'), 0);
  // 79 columns: the ellipsis is counted as two.
  EXPECT_EQ(stream.text(), "\rTable 1/1 " + std::string(59, 'n') + "\u2026: 0 rows" + kErase);
}

}  // namespace
}  // namespace kelpsift::test
