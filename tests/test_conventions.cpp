// The file's conventions block: separators, date order and AM/PM strings of US, UK, German and
// Turkish files, and blocks that are missing, short or nonsense.
#include <gtest/gtest.h>

#include <string>

#include "reader/conventions.h"
#include "support/built_file.h"

namespace kelpsift::test {
namespace {

// Folds a whole reading into one string, so that a single comparison covers its source,
// separators, date order, markers and problem. US conventions give "0 ,./: month first [ AM] [
// PM]": the number of the source, then the thousands, decimal, date and time separators in that
// order. The brackets make an empty marker or a leading space visible.
std::string describe(const ConventionsReading& reading) {
  const FileConventions& c = reading.conventions;
  std::string out = std::to_string(static_cast<int>(reading.source)) + " ";
  for (char32_t separator :
       {c.thousands_separator, c.decimal_separator, c.date_separator, c.time_separator}) {
    // The narrowing keeps only the low byte, which is enough because every separator used in these
    // tests is ASCII.
    out += static_cast<char>(separator);
  }
  out += c.day_first ? " day first" : " month first";
  return out + " [" + c.am + "] [" + c.pm + "]" +
         (reading.problem.empty() ? "" : " " + reading.problem);
}

// Wraps the block in the smallest useful database; std::nullopt produces a file that has no
// conventions block at all.
ConventionsReading conventions_of(const std::optional<Bytes>& block) {
  Hbam7Database database;
  database.table(1, "People").column(1, "name").record(1, {{1, "Ann"}});
  database.conventions = block;
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  return read_conventions(*file);
}

TEST(ReadConventions, EachRegionAsItsFileRecordsIt) {
  struct Case {
    const char* region;
    ConventionsSpec wanted;
    std::string expected;
  };
  const Case cases[] = {
      {"US", us_conventions(), "0 ,./: month first [ AM] [ PM]"},
      {"UK", uk_conventions(), "0 ,./: day first [] []"},
      {"German", german_conventions(), "0 .,.: day first [] []"},
      {"Turkish", turkish_conventions(), "0 .,.: day first [ \u00D6\u00D6] [ \u00D6S]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(conventions_of(conventions_block(c.wanted))), c.expected) << c.region;
  }
}

TEST(ReadConventions, MissingOrUnreadableBlocksGiveDefaults) {
  Bytes short_block = conventions_block(us_conventions());
  // The problem text quotes this length, so the two numbers must change together.
  short_block.resize(30);
  Bytes no_separators = conventions_block(us_conventions());
  no_separators[16] = 0x07;
  // Only the thousands and decimal separators clash here; the date and time separators are usable.
  Bytes same_twice = conventions_block({u'.', u'.', u'/', u':', false, "", ""});
  Bytes odd_order = conventions_block(us_conventions());
  odd_order[24] = 2;
  Bytes long_marker = conventions_block(us_conventions());
  long_marker[29] = 0xFF;
  // A rejected block contributes nothing: same_twice has empty markers, yet its reading shows "
  // AM" and " PM".
  const std::string defaults = ",./: month first [ AM] [ PM]";
  // Source 1 with no problem text means the block is absent; source 2 comes with a reason.
  EXPECT_EQ(describe(conventions_of(std::nullopt)), "1 " + defaults);
  EXPECT_EQ(describe(conventions_of(short_block)),
            "2 " + defaults + " the conventions block is 30 bytes long, too short");
  EXPECT_EQ(describe(conventions_of(no_separators)),
            "2 " + defaults + " the conventions block holds no separators");
  EXPECT_EQ(describe(conventions_of(same_twice)),
            "2 " + defaults + " the conventions block gives one character as both separators");
  EXPECT_EQ(describe(conventions_of(odd_order)),
            "2 " + defaults + " the conventions block gives an unknown date order");
  EXPECT_EQ(describe(conventions_of(long_marker)),
            "2 " + defaults + " the conventions block's AM and PM strings run past its end");
}

TEST(ReadConventions, OlderLayoutFilesUseTheDefaults) {
  OlderDatabase database;
  database.column(1, "name").record(1, {{1, "Ann"}});
  TempDir dir;
  DbFilePtr file = open_built(dir, database);
  // The older layout reads like a missing block, source 1, and not like a faulty one.
  EXPECT_EQ(describe(read_conventions(*file)), "1 ,./: month first [ AM] [ PM]");
}

}  // namespace
}  // namespace kelpsift::test
