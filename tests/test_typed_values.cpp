// Typed values: numbers, dates, times and timestamps as US, UK, German and Turkish files store
// them, read into plain decimal and ISO forms; texts that do not read stay none; and which
// numbers a binary integer or double holds without changing a digit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "reader/typed_values.h"

namespace kelpsift::test {
namespace {

// Nothing is set here, so every case paired with this object rests on the default conventions. The
// cases expect month before day, ',' between groups of three digits, '.' before a fraction, and AM
// and PM after a time. A change to those defaults shows up here first.
const FileConventions kUs{};

// Differs from the defaults only in the day coming first and in lower-case markers. The lower case
// matters: "2:51:29 pm" and "2:51:29 PM" are both expected to read as 14:51:29, so ASCII letters
// in a marker match in either case.
const FileConventions kUk = [] {
  FileConventions file;
  file.day_first = true;
  file.am = " am";
  file.pm = " pm";
  return file;
}();

// '.' both groups digits and parts dates here, while ',' starts a fraction. The two markers are
// cleared because the defaults are not empty; with them left in place, "3:43:26 PM" would read as
// an afternoon time instead of none.
const FileConventions kGerman = [] {
  FileConventions file;
  file.thousands_separator = U'.';
  file.decimal_separator = U',';
  file.date_separator = U'.';
  file.day_first = true;
  file.am.clear();
  file.pm.clear();
  return file;
}();

// Copies the German conventions and adds markers outside ASCII. Objects in one source file are
// initialized in the order they are written, so this one and the two after it must stay below
// kGerman; above it they would copy an object not yet built.
const FileConventions kTurkish = [] {
  FileConventions file = kGerman;
  file.am = " \xC3\x96\xC3\x96";  // " ÖÖ"
  // The letter takes two bytes in UTF-8, C3 96. A hex escape runs on for as long as hex digits
  // follow, and 'S' is not one, so the escape ends where it should. A marker going on with a
  // letter from A to F would need its literal split.
  file.pm = " \xC3\x96S";         // " ÖS"
  return file;
}();

// Groups digits by a narrow no-break space (U+202F), a separator of more than one UTF-8 byte.
const FileConventions kFrench = [] {
  // The date separator goes back to '/', and grouping no longer uses '.', which leaves '.' free to
  // be a decimal point. That is why "1.234" reads as 1.234 here but as none in the German file.
  FileConventions file = kGerman;
  file.thousands_separator = U'\u202F';
  file.date_separator = U'/';
  return file;
}();

// Writes times with '.' between hours, minutes and seconds.
const FileConventions kDotTimes = [] {
  // The same '.' now parts times, dates and groups of digits, so only the reader called tells them
  // apart. In "15.20.35,5" the first two points part the fields and the comma starts the fraction.
  // A colon is still accepted: "15:20" reads as 15:20:00.
  FileConventions file = kGerman;
  file.time_separator = U'.';
  return file;
}();

// Written in the tables where a text must be refused. An empty optional is not the same as one
// holding an empty string, so a reader that returned "" for a bad text would fail these cases.
const std::optional<std::string> kNone;

using Reader = std::optional<std::string> (*)(std::string_view, const FileConventions&);

// One row of a table: the conventions, the stored text, and the expected result or kNone. The
// conventions are held by reference, so a row must name an object that outlives the table, as the
// constants above do; a temporary would leave the reference dangling.
struct Case {
  const char* file_name;
  const FileConventions& file;
  std::string stored;
  std::optional<std::string> typed;
};

// Takes the reader as a plain function pointer, so one loop serves numbers, dates, times and
// timestamps. EXPECT_EQ does not stop at a failure, so the remaining rows still run, and the trace
// names the file and text of the row that failed. The stored text goes in with its full length,
// including a NUL byte inside it.
void expect_reads(Reader reader, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file_name) + " file, stored \"" + c.stored + "\"");
    EXPECT_EQ(reader(c.stored, c.file), c.typed);
  }
}

// Far more digits than a 64-bit integer (19) or a double (about 17) can hold. read_number must
// give them back unchanged, which shows that it works on text, while exact_integer and
// exact_double must refuse them.
const std::string k58Digits = "4265997460210782451048171816478307499584099296771425245781";

// The result is the stored text tidied, not a value computed and printed again. In "-007.10" the
// sign stays, the two leading zeros go and the trailing zero stays, giving "-7.10". A missing
// whole part becomes 0, a bare final point is dropped, a plus sign goes, and "-0" keeps its minus.
TEST(ReadNumber, PlainAndGroupedNumbers) {
  expect_reads(read_number, {
                                {"US", kUs, "41.49", "41.49"},
                                {"US", kUs, "0", "0"},
                                {"US", kUs, ".61717746826699493301", "0.61717746826699493301"},
                                {"US", kUs, k58Digits, k58Digits},
                                {"US", kUs, "-" + k58Digits + ".5", "-" + k58Digits + ".5"},
                                {"US", kUs, "1,234,567.5", "1234567.5"},
                                {"US", kUs, "1,234", "1234"},
                                {"US", kUs, "  41.49 ", "41.49"},
                                {"US", kUs, "-0", "-0"},
                                {"US", kUs, "-0.0", "-0.0"},
                                {"US", kUs, "+5", "5"},
                                {"US", kUs, ".5", "0.5"},
                                {"US", kUs, "-.5", "-0.5"},
                                {"US", kUs, "007", "7"},
                                {"US", kUs, "000", "0"},
                                {"US", kUs, "-007.10", "-7.10"},
                                {"US", kUs, "0.50", "0.50"},
                                {"US", kUs, "5.", "5"},
                                {"UK", kUk, "1,234.5", "1234.5"},
                                {"German", kGerman, "1.234,5", "1234.5"},
                                {"German", kGerman, "41,49", "41.49"},
                                {"German", kGerman, "1.234.567", "1234567"},
                                {"German", kGerman, "-1.234.567,00", "-1234567.00"},
                                {"German", kGerman, ",5", "0.5"},
                                {"Turkish", kTurkish, "1.234,56", "1234.56"},
                                {"French", kFrench, "1\u202F234\u202F567,25", "1234567.25"},
                            });
}

// Calculated results use '.' even where the file writes a decimal comma.
TEST(ReadNumber, CalculatedResultsInFilesWithADecimalComma) {
  // With '.' as group separator, a point counts as decimal only when the text cannot also be a
  // grouped number. "1234.567" has four digits before it, "12.3456" four after it, and "0.125"
  // would start a grouped number with 0, so all three are decimals. "1.234" fits both readings and
  // gives none instead of a guess. A text that already uses another separator cannot use '.' as
  // its decimal point as well.
  expect_reads(read_number,
               {
                   {"German", kGerman, ".61717746826699493301", "0.61717746826699493301"},
                   {"German", kGerman, "-.125", "-0.125"},
                   {"German", kGerman, "12.5", "12.5"},
                   {"German", kGerman, "0.125", "0.125"},
                   {"German", kGerman, "1234.567", "1234.567"},
                   {"German", kGerman, "12.3456", "12.3456"},
                   // Also one thousand two hundred and thirty-four as the file groups it.
                   {"German", kGerman, "1.234", kNone},
                   {"German", kGerman, "-12.345", kNone},
                   {"German", kGerman, "1.234.5", kNone},
                   {"German", kGerman, "1,234.5", kNone},
                   {"German", kGerman, "1.5,5", kNone},
                   // Where '.' groups nothing, it is only a decimal point.
                   {"French", kFrench, "1.234", "1.234"},
                   {"French", kFrench, "1\u202F234.5", kNone},
               });
}

// The quick test agrees with the full reading: a text it passes reads as itself, in every file.
TEST(ReadNumber, PlainNumbersReadAsThemselves) {
  // Each text is tried under each set of conventions, because whether '.' is harmless depends on
  // the file: it may group digits in the German, Turkish and dot-time files, but not in the other
  // three.
  const FileConventions* files[] = {&kUs, &kUk, &kGerman, &kTurkish, &kFrench, &kDotTimes};
  // These are already in the form read_number returns, with no plus sign, spare leading zero or
  // bare point. "1.234" and "-12.345" are here because they look plain but are ambiguous where '.'
  // groups digits.
  const std::vector<std::string> plain = {"0",     "-0",    "7",       "-12",      "1234",   "0.5",
                                          "12.50", "1.234", "-12.345", "1234.567", k58Digits};
  // The quick test must refuse these in every file. Some are valid numbers that read as something
  // else, such as "007" as "7" or "5." as "5" in the US file; passing them would let the stored
  // text through untidied.
  const std::vector<std::string> other = {"007", "+5", "5.", ".5", " 5", "1,234", "1e5", ""};
  for (const FileConventions* file : files) {
    for (const std::string& text : plain) {
      SCOPED_TRACE(text);
      // Either answer is allowed, but each has its own condition. A pass must mean that
      // read_number returns the very same text, so "1.234" may not pass in the German file, where
      // it reads as none. A refusal is only accepted for a text with a '.' in a file that groups
      // by '.', so "1234" has to pass everywhere.
      if (is_plain_number(text, *file)) {
        EXPECT_EQ(read_number(text, *file), text);
      } else {
        // Only a '.' that the file may group by sends a plain text the long way.
        EXPECT_EQ(file->thousands_separator, U'.');
        EXPECT_NE(text.find('.'), std::string::npos);
      }
    }
    for (const std::string& text : other) EXPECT_FALSE(is_plain_number(text, *file)) << text;
  }
}

// Grouping is strict: one to three digits first, not starting with 0, then exactly three in each
// later group. So "1,23", "1,2345", "1234,567" and "0,123" are refused, not repaired. Spaces
// around a number are ignored, but not a space inside it or a line break after it. Exponents are
// refused even though they are valid numbers elsewhere.
TEST(ReadNumber, TextsThatAreNoNumbers) {
  expect_reads(read_number, {
                                {"US", kUs, "", kNone},
                                {"US", kUs, "   ", kNone},
                                {"US", kUs, "abc", kNone},
                                {"US", kUs, "12abc", kNone},
                                {"US", kUs, "twelve", kNone},
                                {"US", kUs, "1,23", kNone},
                                {"US", kUs, "41,49", kNone},
                                {"US", kUs, "1,2345", kNone},
                                {"US", kUs, "1234,567", kNone},
                                {"US", kUs, ",123", kNone},
                                {"US", kUs, "0,123", kNone},
                                {"US", kUs, "1,234.5,6", kNone},
                                {"US", kUs, "1.2.3", kNone},
                                {"US", kUs, "12 345", kNone},
                                {"US", kUs, "1e5", kNone},
                                {"US", kUs, "1.5E-3", kNone},
                                {"US", kUs, ".", kNone},
                                {"US", kUs, "-", kNone},
                                {"US", kUs, "-.", kNone},
                                {"US", kUs, "+-5", kNone},
                                {"US", kUs, "--5", kNone},
                                {"US", kUs, "- 5", kNone},
                                {"US", kUs, "5-", kNone},
                                {"US", kUs, "$5", kNone},
                                {"US", kUs, "5\n", kNone},
                                {"US", kUs, "\xD9\xA1\xD9\xA2", kNone},  // Arabic-Indic digits
                                {"German", kGerman, "1,2,3", kNone},
                            });
}

TEST(ReadNumber, EveryResultIsAJsonNumber) {
  // JSON allows neither a leading zero, as in 007, nor a point without digits on both sides, nor a
  // plus sign. regex_match must cover the whole text, so trailing characters fail as well.
  const std::regex json_number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?)");
  for (const char* stored : {"-.5", "007", "+0", "-000.000", "5.", "1,234,567.5", ".61"}) {
    const auto typed = read_number(stored, kUs);
    // An ASSERT leaves the test at once, which keeps the next line from dereferencing an empty
    // optional.
    ASSERT_TRUE(typed) << stored;
    EXPECT_TRUE(std::regex_match(*typed, json_number)) << stored << " -> " << *typed;
  }
}

// The conventions settle which of day and month comes first, but not which separator must appear:
// '-' and '/' are read in the German file too. "6-8-2025" in the US file is therefore still June
// 8. One-digit days and months are padded to two in the result.
TEST(ReadDate, DatesInTheFilesOrder) {
  expect_reads(read_date, {
                              {"US", kUs, "6/8/2025", "2025-06-08"},
                              {"US", kUs, "12/31/2020", "2020-12-31"},
                              {"US", kUs, "06/08/2025", "2025-06-08"},
                              {"US", kUs, " 6/8/2025 ", "2025-06-08"},
                              {"US", kUs, "2/29/2020", "2020-02-29"},
                              {"US", kUs, "6-8-2025", "2025-06-08"},
                              {"UK", kUk, "21/09/2020", "2020-09-21"},
                              {"UK", kUk, "29/02/2020", "2020-02-29"},
                              {"UK", kUk, "29/02/2000", "2000-02-29"},
                              {"UK", kUk, "17-04-2017", "2017-04-17"},
                              {"German", kGerman, "3.01.2019", "2019-01-03"},
                              {"German", kGerman, "16.05.2017", "2017-05-16"},
                              {"German", kGerman, "17-04-2017", "2017-04-17"},
                              {"German", kGerman, "17/04/2017", "2017-04-17"},
                              {"Turkish", kTurkish, "21.09.2020", "2020-09-21"},
                              // A first group of four digits is the year, whatever the file.
                              {"US", kUs, "2020-06-08", "2020-06-08"},
                              {"US", kUs, "2020/6/8", "2020-06-08"},
                              {"German", kGerman, "2020.06.08", "2020-06-08"},
                          });
}

// A date that fails in the file's own order is not tried in the other: "31/12/2020" is none in the
// US file, as there is no month 31. 1900 divides by 100 but not by 400, so it has no February 29,
// while 2000 has one. Year 0000 is refused, the year needs exactly four digits, the day and month
// at most two, and both separators must be the same.
TEST(ReadDate, DaysThatDoNotExistAndOtherTexts) {
  expect_reads(read_date, {
                              {"UK", kUk, "31/02/2020", kNone},
                              {"UK", kUk, "29/02/2019", kNone},
                              {"UK", kUk, "29/02/1900", kNone},
                              {"UK", kUk, "31/04/2020", kNone},
                              {"UK", kUk, "01/13/2020", kNone},
                              {"UK", kUk, "00/01/2020", kNone},
                              {"US", kUs, "13/01/2020", kNone},
                              {"US", kUs, "0/8/2025", kNone},
                              {"US", kUs, "31/12/2020", kNone},
                              {"German", kGerman, "3.13.2019", kNone},
                              {"US", kUs, "2020-13-01", kNone},
                              {"US", kUs, "2020-02-30", kNone},
                              {"US", kUs, "1/1/0000", kNone},
                              {"US", kUs, "6/8/25", kNone},
                              {"US", kUs, "6/8/02025", kNone},
                              {"US", kUs, "006/8/2025", kNone},
                              {"US", kUs, "6/8-2025", kNone},
                              {"US", kUs, "6 8 2025", kNone},
                              {"US", kUs, "6/8", kNone},
                              {"US", kUs, "6/8/2025/1", kNone},
                              {"US", kUs, "6/8/2025 3:43:26 PM", kNone},
                              {"US", kUs, "June 8, 2025", kNone},
                              {"US", kUs, "", kNone},
                          });
}

// With a marker, 12 counts as 0 before PM adds 12: "12:30 AM" gives 00:30, "12:30 PM" gives 12:30,
// and "3:43:26 PM" gives 15:43:26. Without one, the hour is taken as a 24-hour value. Missing
// seconds become 00, and a fraction keeps its digits, so ".5420" is not shortened. The space
// before the marker may be left out.
TEST(ReadTime, TwelveAndTwentyFourHourTimes) {
  expect_reads(read_time, {
                              {"US", kUs, "3:43:26 PM", "15:43:26"},
                              {"US", kUs, "12:00:00 AM", "00:00:00"},
                              {"US", kUs, "12:30 PM", "12:30:00"},
                              {"US", kUs, "12:30 AM", "00:30:00"},
                              {"US", kUs, "11:59:59 PM", "23:59:59"},
                              {"US", kUs, "1:00 am", "01:00:00"},
                              {"US", kUs, "3:43:26PM", "15:43:26"},
                              {"US", kUs, "15:20:35", "15:20:35"},
                              {"US", kUs, "9:05", "09:05:00"},
                              {"US", kUs, "0:00", "00:00:00"},
                              {"US", kUs, "15:20:35.542", "15:20:35.542"},
                              {"US", kUs, "15:20:35.5420", "15:20:35.5420"},
                              {"UK", kUk, "2:51:29 pm", "14:51:29"},
                              {"UK", kUk, "2:51:29 PM", "14:51:29"},
                              {"German", kGerman, "00:27:19", "00:27:19"},
                              {"German", kGerman, " 3:43:26 ", "03:43:26"},
                              {"German", kGerman, "15:20:35,542", "15:20:35.542"},
                              {"German", kGerman, "15:20:35.542", "15:20:35.542"},
                              {"Turkish", kTurkish, "3:43:26 \xC3\x96S", "15:43:26"},
                              {"Turkish", kTurkish, "12:10 \xC3\x96\xC3\x96", "00:10:00"},
                              {"Turkish", kTurkish, "3:43\xC3\x96s", "15:43:00"},
                              {"dot-time", kDotTimes, "15.20.35", "15:20:35"},
                              {"dot-time", kDotTimes, "15.20.35,5", "15:20:35.5"},
                              {"dot-time", kDotTimes, "15:20", "15:20:00"},
                          });
}

// A marker needs an hour from 1 to 12, so "13:00 PM" and "0:30 AM" are none although both would be
// plausible times without it. Minutes and seconds need two digits, and a fraction may only follow
// seconds. At most one space may stand before the marker, and leap seconds such as 23:59:60 are
// refused.
TEST(ReadTime, TextsThatAreNoTimes) {
  expect_reads(read_time, {
                              {"US", kUs, "24:00:00", kNone},
                              {"US", kUs, "23:60", kNone},
                              {"US", kUs, "23:59:60", kNone},
                              {"US", kUs, "13:00 PM", kNone},
                              {"US", kUs, "0:30 AM", kNone},
                              {"US", kUs, "00:30 AM", kNone},
                              {"US", kUs, "9:5", kNone},
                              {"US", kUs, "123:00", kNone},
                              {"US", kUs, "15", kNone},
                              {"US", kUs, "15:20:35,542", kNone},
                              {"US", kUs, "15:20.5", kNone},
                              {"US", kUs, "15:20:35.", kNone},
                              {"US", kUs, "15:20:3", kNone},
                              {"US", kUs, "3:43:26  PM", kNone},
                              {"US", kUs, "3:43:26 XM", kNone},
                              {"US", kUs, "3:43:26 PM PM", kNone},
                              {"US", kUs, "3:43:26 \xC3\x96S", kNone},
                              {"US", kUs, "15:20:35Z", kNone},
                              {"US", kUs, "", kNone},
                              // No AM/PM strings: a 12-hour form cannot occur.
                              {"German", kGerman, "3:43:26 PM", kNone},
                              // Letters outside ASCII are compared as stored.
                              {"Turkish", kTurkish, "3:43 \xC3\xB6S", kNone},
                              {"Turkish", kTurkish, "3:43 PM", kNone},
                          });
}

// With both markers equal, "3:43 AM" could mean 03:43 or 15:43, and neither may be picked. Times
// without a marker do not depend on them and must go on reading.
TEST(ReadTime, AmAndPmThatCannotBeToldApartReadAsNeither) {
  FileConventions file;
  file.pm = file.am;
  EXPECT_EQ(read_time("3:43 AM", file), kNone);
  EXPECT_EQ(read_time("3:43", file), "03:43:00");
}

// The date and time follow the same rules as when read alone, then are joined by 'T'. Several
// spaces between them count as one gap, and a 'T' is accepted in the year-first form. A decimal
// comma in the seconds comes out as '.', so "35,542" becomes "35.542".
TEST(ReadTimestamp, DateAndTime) {
  expect_reads(read_timestamp,
               {
                   {"US", kUs, "6/8/2025 3:43:26 PM", "2025-06-08T15:43:26"},
                   {"US", kUs, " 6/8/2025   3:43:26 PM ", "2025-06-08T15:43:26"},
                   {"US", kUs, "12/31/2020 12:00 AM", "2020-12-31T00:00:00"},
                   {"US", kUs, "2025-06-08T15:43:26", "2025-06-08T15:43:26"},
                   {"US", kUs, "2025-06-08 15:43:26.25", "2025-06-08T15:43:26.25"},
                   {"UK", kUk, "21/09/2020 14:51:29", "2020-09-21T14:51:29"},
                   {"German", kGerman, "3.01.2019 00:27:19", "2019-01-03T00:27:19"},
                   // One German file mixes these two forms.
                   {"German", kGerman, "16.05.2017 15:20:35,542", "2017-05-16T15:20:35.542"},
                   {"German", kGerman, "17-04-2017 17:49:39", "2017-04-17T17:49:39"},
                   {"Turkish", kTurkish, "21.09.2020 2:51:29 \xC3\x96S", "2020-09-21T14:51:29"},
               });
}

// Both halves must be present and valid. A good date with hour 25, or a good time on February 30,
// gives none, with no partial result. The 'T' must be upper case with no space after it, and the
// US form with a 'T' before a PM time is refused.
TEST(ReadTimestamp, TextsThatAreNoTimestamps) {
  expect_reads(read_timestamp, {
                                   {"US", kUs, "6/8/2025", kNone},
                                   {"US", kUs, "6/8/2025 ", kNone},
                                   {"US", kUs, "3:43:26 PM", kNone},
                                   {"US", kUs, "6/8/20253:43:26 PM", kNone},
                                   {"US", kUs, "6/8/2025T3:43:26 PM", kNone},
                                   {"US", kUs, "2025-06-08T 15:43:26", kNone},
                                   {"US", kUs, "2025-06-08t15:43:26", kNone},
                                   {"US", kUs, "2/30/2025 1:00 AM", kNone},
                                   {"US", kUs, "6/8/2025 25:00", kNone},
                                   {"US", kUs, "6/8/2025 3:43:26 PM x", kNone},
                                   {"UK", kUk, "31/02/2020 14:51:29", kNone},
                                   {"German", kGerman, "16.05.2017 3:20 PM", kNone},
                               });
}

// A group of digits ends at the first byte that is no ASCII digit, wherever it lies: next to
// the bytes just below '0' and above '9', at a byte whose lower seven bits are a digit, at a NUL,
// and in texts shorter than, as long as and longer than eight bytes, with groups of up to 16
// digits.
TEST(ReadDate, DigitGroupsEndExactlyWhereTheirDigitsEnd) {
  using namespace std::string_literals;
  // "1/1/2024" is exactly eight bytes, so its neighbours of seven and nine bytes test both sides
  // of that length. The NUL case splits its literal because "\0024" would be read as the octal
  // escape \002 followed by '4'. The s suffix keeps the length; a plain literal turned into a
  // std::string would stop at the NUL.
  expect_reads(read_date, {
                              {"US", kUs, "1/1/2024", "2024-01-01"},
                              {"US", kUs, "2024-1-1", "2024-01-01"},
                              {"US", kUs, "1/1/202", kNone},
                              {"US", kUs, "1/1/2024:", kNone},
                              {"US", kUs, "1\xB1/1/2024", kNone},
                              {"US", kUs, "1/1/2024\xB1", kNone},
                              {"US", kUs, "1/1/20\xB2\xB4", kNone},
                              {"US", kUs,
                               "1/1/2\0"
                               "024"s,
                               kNone},
                              {"US", kUs, "12345678/1/2024", kNone},
                              {"US", kUs, "1/1/12345678", kNone},
                              {"US", kUs, "1/1/1234567890123456", kNone},
                          });
  // Fractions of 8 and 16 digits must come back complete, with no rounding to milliseconds or
  // nanoseconds. The byte B3 is '3' with its top bit set: it ends the fraction after "12", and the
  // leftover byte makes the whole text none.
  expect_reads(read_time, {
                              {"US", kUs, "12:34:56.12345678", "12:34:56.12345678"},
                              {"US", kUs, "12:34:56.1234567890123456", "12:34:56.1234567890123456"},
                              {"US", kUs, "12:34:56.12\xB3", kNone},
                              {"US", kUs, "12345678:00", kNone},
                              {"US", kUs, "1:00", "01:00:00"},
                          });
  // Checks the same group ends where the time starts partway through the text, at byte nine. In
  // the last case the seconds have only one real digit before the byte B3, so the time, and with
  // it the timestamp, is none.
  expect_reads(read_timestamp, {
                                   {"US", kUs, "1/1/2024 1:02:03 PM", "2024-01-01T13:02:03"},
                                   {"US", kUs, "1/1/2024 1:02:03.5", "2024-01-01T01:02:03.5"},
                                   {"US", kUs, "1/1/2024 1:02:0\xB3", kNone},
                               });
}

// A number qualifies only if printing the integer gives the same text again. That rules out
// "41.0", though its value is whole, and "-0", since an integer has no negative zero. Range is
// checked at the last digit on both sides; the negative side reaches one further than the
// positive.
TEST(ExactInteger, SixtyFourBitLimitsAndTextsThatPrintBackTheSame) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Taken from numeric_limits because -9223372036854775808 cannot be written as one literal: the
  // minus is applied afterwards, and the digits alone are one too large for the type.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"9223372036854775807", kMax},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", std::nullopt},
      {"0", 0},
      {"41", 41},
      {"-41", -41},
      {"-0", std::nullopt},  // prints back as "0"
      {"41.0", std::nullopt},
      {"41.49", std::nullopt},
      {k58Digits, std::nullopt},
      // Not in read_number's form.
      {"007", std::nullopt},
      {"+5", std::nullopt},
      {"5.", std::nullopt},
      {"", std::nullopt},
      {"1e5", std::nullopt},
      {" 5", std::nullopt},
  };
  for (const auto& [number, value] : cases) {
    SCOPED_TRACE(number);
    // Compares optionals, so a refused number and a number whose value is 0 stay distinct.
    EXPECT_EQ(exact_integer(number), value);
  }
}

// Converting to the nearest double is not enough; its shortest decimal form, written out without
// an exponent, must equal the text. "9007199254740993" is 2^53 + 1, which no double holds, and
// rounds to ...992, so it is refused. "0.10000000000000001" gives the same double as "0.1", whose
// shortest form is "0.1", so only the latter passes.
TEST(ExactDouble, OnlyNumbersWhoseShortestFormIsTheStoredText) {
  // Built from a count of zeros because exact_double refuses exponents: 1e308 must be given as a 1
  // and 308 zeros. One more zero exceeds the largest double, about 1.8e308.
  const std::string largest_power = "1" + std::string(308, '0');              // 1e308
  // With 323 zeros after the point, the 5 stands in place 324. The smallest positive double is
  // about 4.94e-324, and its shortest form is 5e-324. The case with 330 zeros and a 1 is far below
  // that and would round to zero.
  const std::string smallest_subnormal = "0." + std::string(323, '0') + "5";  // 5e-324
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"41.49", 41.49},
      {"0", 0.0},
      {"5", 5.0},
      {"-12.5", -12.5},
      {"0.1", 0.1},
      {"9007199254740992", 9007199254740992.0},
      {"0.000123", 0.000123},
      {"123456789012345680", 123456789012345680.0},
      // The shortest form of the double nearest to 10^23 is "1e+23", not its exact digits.
      {"1" + std::string(23, '0'), 1e23},
      {"99999999999999991611392", std::nullopt},
      {"123456789012345678", std::nullopt},
      {largest_power, 1e308},
      {"-" + largest_power, -1e308},
      {smallest_subnormal, 5e-324},
      {"0.61717746826699493301", std::nullopt},
      {"0.10000000000000001", std::nullopt},
      {"9007199254740993", std::nullopt},
      {k58Digits, std::nullopt},
      {largest_power + "0", std::nullopt},                 // beyond the largest double
      {"0." + std::string(330, '0') + "1", std::nullopt},  // below the smallest
      // A binary value keeps no trailing zero.
      {"0.50", std::nullopt},
      {"5.0", std::nullopt},
      // Not in read_number's form.
      {".5", std::nullopt},
      {"+5", std::nullopt},
      {"1e5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [number, value] : cases) {
    // Some numbers run to more than 300 characters, so the trace shows only the first 40 to keep a
    // failure readable.
    SCOPED_TRACE(number.substr(0, 40));
    EXPECT_EQ(exact_double(number), value);
  }
  // Kept out of the table because -0.0 == 0.0 is true, so EXPECT_EQ would accept a result that had
  // lost its sign. Unlike an integer, a double can hold "-0", so a value is required here.
  const auto negative_zero = exact_double("-0");
  ASSERT_TRUE(negative_zero);
  EXPECT_EQ(*negative_zero, 0.0);
  // Only the sign bit tells the two zeros apart; without this check, returning plain 0.0 would
  // pass.
  EXPECT_TRUE(std::signbit(*negative_zero));
}

}  // namespace
}  // namespace kelpsift::test
