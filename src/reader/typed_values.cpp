// Typed values. Every value is stored as text: numbers as typed, imported or calculated, dates and
// times in the regional form of the file. The readers accept these forms, with ASCII spaces
// around the whole text; the file's separators are matched in their UTF-8 form:
//
//   number     [-+] integer [decimal-sep fraction]
//              integer: digits, or grouped by the thousands separator: a first group of 1-3
//              digits not starting with 0, then groups of exactly three ("1,234,567")
//              fraction: digits, kept as stored with their trailing zeros ("5." reads as "5")
//              Calculated results use '.' and may lack the leading zero (".617"); where the
//              file's decimal separator is another character, an ungrouped number with one '.'
//              reads that way too. A text that also reads as other grouped digits ("1.234" in a
//              file grouping by '.') is not read at all.
//   date       three digit groups with one separator twice: the file's date separator, '/', '.'
//              or '-'; a first group of four digits is the year (year-month-day), else the
//              file's order (month first or day first) with the year last; the year has four
//              digits (not 0000), month and day one or two, and the day exists in that month.
//   time       H[H] sep MM [sep SS [decimal fraction]] [am/pm]
//              sep: the file's time separator or ':', the same one twice; decimal: the file's
//              decimal separator or '.'; the fraction digits are kept as stored.
//              am/pm: the file's string, ASCII letters in any case, or the same without its
//              leading space; hours 1-12 with it, 0-23 without; minutes and seconds 0-59.
//   timestamp  date, one or more spaces (or a 'T' after a year-first date), time.
#include "reader/typed_values.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "reader/utf8.h"

namespace kelpsift {

namespace {

// UTF-8 form of a separator; empty for U+0000 and code points that have no UTF-8 form, and an
// empty separator matches nothing.
std::string utf8(char32_t c) {
  if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {};
  char bytes[4];
  return std::string(bytes, utf8_encode(c, bytes));
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trim_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal with ASCII letters compared without case; other bytes compare exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Value of one to four ASCII digits.
unsigned small_number(std::string_view digits) {
  unsigned value = 0;
  for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

// The two digits of value (below 100) at to.
void put_two_digits(char* to, unsigned value) {
  to[0] = static_cast<char>('0' + value / 10);
  to[1] = static_cast<char>('0' + value % 10);
}

// The place of the first byte of word (in memory order) that is no ASCII digit; 8 for none.
unsigned first_non_digit(std::uint64_t word) {
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const std::uint64_t low = word & ~kHigh;  // every byte below 0x80: no carry between bytes
  const std::uint64_t from_zero = (low + 0x5050505050505050) & kHigh;  // byte >= '0'
  const std::uint64_t past_nine = (low + 0x4646464646464646) & kHigh;  // byte > '9'
  const std::uint64_t other = ~(from_zero & ~past_nine & ~word) & kHigh;
  return other == 0 ? 8 : static_cast<unsigned>(std::countr_zero(other)) / 8;
}

// A forward reader over the text of one value. A run of digits is measured eight bytes at a time
// where the text has eight bytes: the length of a date's or a time's groups varies from value to
// value, and a loop byte by byte mispredicts its end.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text), text_(text) {}

  bool at_end() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

  // The run of ASCII digits at the front, possibly empty.
  std::string_view digits() {
    std::size_t n = 0;
    if (std::endian::native == std::endian::little && text_.size() >= 8) {
      for (;;) {
        const std::size_t left = rest_.size() - n;
        if (left == 0) break;
        std::uint64_t word = 0;
        if (left >= 8) {
          std::memcpy(&word, rest_.data() + n, sizeof word);
        } else {
          // The text's last eight bytes, those before the rest shifted out: zeros end the run.
          std::memcpy(&word, text_.data() + text_.size() - 8, sizeof word);
          word >>= 8 * (8 - left);
        }
        const unsigned found = first_non_digit(word);
        n += found;
        if (found < 8) break;
      }
    } else {
      while (n < rest_.size() && is_digit(rest_[n])) ++n;
    }
    const auto run = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return run;
  }

  bool take(std::string_view literal) {
    // Most literals are one byte: compared without a call.
    if (literal.empty() || rest_.empty() || rest_[0] != literal[0]) return false;
    if (literal.size() > 1 && !rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }

  // The first of the candidates found at the front (taken), or empty.
  std::string_view take_any(std::initializer_list<std::string_view> candidates) {
    for (const auto candidate : candidates) {
      if (take(candidate)) return candidate;
    }
    return {};
  }

  std::size_t spaces() {
    std::size_t n = 0;
    while (take(" ")) ++n;
    return n;
  }

 private:
  std::string_view rest_;
  std::string_view text_;  // the whole text: rest_ is its end
};

// ---- numbers

// Integer digits, ungrouped or grouped by group_separator (none when empty).
std::optional<std::string> integer_digits(Scanner& in, std::string_view group_separator) {
  const auto first_group = in.digits();
  std::string digits(first_group);
  bool grouped = false;
  while (in.take(group_separator)) {
    const auto group = in.digits();
    if (group.size() != 3) return std::nullopt;
    digits += group;
    grouped = true;
  }
  if (grouped && (first_group.empty() || first_group.size() > 3 || first_group[0] == '0')) {
    return std::nullopt;
  }
  return digits;
}

// The whole text as a decimal with this decimal separator and grouping, in read_number's form.
std::optional<std::string> plain_decimal(std::string_view text, std::string_view decimal_separator,
                                         std::string_view group_separator) {
  Scanner in(text);
  const bool negative = in.take("-");
  if (!negative) in.take("+");
  auto integer = integer_digits(in, group_separator);
  if (!integer) return std::nullopt;
  std::string_view fraction;
  if (in.take(decimal_separator)) fraction = in.digits();
  if (!in.at_end() || (integer->empty() && fraction.empty())) return std::nullopt;

  std::string out = negative ? "-" : "";
  const auto significant = integer->find_first_not_of('0');
  out += significant == std::string::npos ? "0" : integer->substr(significant);
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  return out;
}

// ---- dates

bool is_leap_year(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// A date appended to out as "YYYY-MM-DD"; false when there is none. year_first: it was stored
// with the year first.
bool take_date(Scanner& in, const ValueReader& reader, std::string& out, bool& year_first) {
  const auto first = in.digits();
  const auto separator = in.take_any({reader.separators().date, "/", ".", "-"});
  if (separator.empty()) return false;
  const auto second = in.digits();
  if (!in.take(separator)) return false;
  const auto third = in.digits();

  year_first = first.size() == 4;
  std::string_view year = third, month = first, day = second;
  if (year_first) {
    year = first;
    month = second;
    day = third;
  } else if (reader.conventions().day_first) {
    day = first;
    month = second;
  }
  const auto one_or_two = [](std::string_view digits) {
    return !digits.empty() && digits.size() <= 2;
  };
  if (year.size() != 4 || !one_or_two(month) || !one_or_two(day)) return false;

  const unsigned y = small_number(year);
  const unsigned m = small_number(month);
  const unsigned d = small_number(day);
  if (y == 0 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return false;
  // Written in place: a copy from bytes just stored would wait on each of them.
  const std::size_t at = out.size();
  out.resize(at + 10);
  char* text = out.data() + at;
  std::memcpy(text, year.data(), 4);
  text[4] = '-';
  put_two_digits(text + 5, m);
  text[7] = '-';
  put_two_digits(text + 8, d);
  return true;
}

// ---- times

enum class Clock { twenty_four_hour, am, pm };

// The marker matches the whole rest: as stored, or without its leading space.
bool is_marker(std::string_view rest, std::string_view marker) {
  if (marker.empty()) return false;
  if (equal_ignoring_ascii_case(rest, marker)) return true;
  return marker.size() > 1 && marker[0] == ' ' && equal_ignoring_ascii_case(rest, marker.substr(1));
}

// What follows the time: nothing, or exactly one of the file's AM and PM strings.
std::optional<Clock> clock_of(std::string_view rest, const FileConventions& file) {
  if (rest.empty()) return Clock::twenty_four_hour;
  const bool am = is_marker(rest, file.am);
  const bool pm = is_marker(rest, file.pm);
  if (am == pm) return std::nullopt;
  return am ? Clock::am : Clock::pm;
}

// A time that runs to the end of the text, appended to out as "HH:MM:SS[.fraction]"; false
// (out as it was) when there is none.
bool take_time(Scanner& in, const ValueReader& reader, std::string& out) {
  const auto hour_digits = in.digits();
  if (hour_digits.empty() || hour_digits.size() > 2) return false;
  const auto separator = in.take_any({reader.separators().time, ":"});
  if (separator.empty()) return false;
  const auto minute_digits = in.digits();
  if (minute_digits.size() != 2) return false;
  std::string_view second_digits = "00";
  std::string_view fraction;
  if (in.take(separator)) {
    second_digits = in.digits();
    if (second_digits.size() != 2) return false;
    if (!in.take_any({reader.separators().decimal, "."}).empty()) {
      fraction = in.digits();
      if (fraction.empty()) return false;
    }
  }
  const auto clock = clock_of(in.rest(), reader.conventions());
  if (!clock) return false;

  unsigned hour = small_number(hour_digits);
  const unsigned minute = small_number(minute_digits);
  const unsigned second = small_number(second_digits);
  if (*clock == Clock::twenty_four_hour) {
    if (hour > 23) return false;
  } else {
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (*clock == Clock::pm ? 12 : 0);
  }
  if (minute > 59 || second > 59) return false;

  const std::size_t at = out.size();
  out.resize(at + 8);
  char* text = out.data() + at;
  put_two_digits(text, hour);
  text[2] = ':';
  put_two_digits(text + 3, minute);
  text[5] = ':';
  put_two_digits(text + 6, second);
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  return true;
}

// ---- binary forms

// -?(0|[1-9][0-9]*)(\.[0-9]+)?, the form read_number gives; one pass, as it runs for every
// stored number.
bool is_number_form(std::string_view number) {
  const char* at = number.data();
  const char* const end = at + number.size();
  if (at != end && *at == '-') ++at;
  const char* const integer = at;
  while (at != end && is_digit(*at)) ++at;
  if (at == integer || (at - integer > 1 && *integer == '0')) return false;
  if (at == end) return true;
  if (*at++ != '.') return false;
  const char* const fraction = at;
  while (at != end && is_digit(*at)) ++at;
  return at == end && at != fraction;
}

// The longest shortest round-trip form of a double: "-2.2250738585072014e-308".
constexpr std::size_t kLongestShortestDouble = 24;

// A shortest round-trip form ("1e+23", "5e-324", "41.49", "-0") written out without an
// exponent; its digits are significant, so the result has no trailing fraction zeros.
std::string plain_notation(std::string_view shortest) {
  std::string out;
  if (shortest.starts_with('-')) {
    out += '-';
    shortest.remove_prefix(1);
  }
  const auto e = shortest.find('e');
  int exponent = 0;
  if (e != std::string_view::npos) {
    auto written = shortest.substr(e + 1);
    if (written.starts_with('+')) written.remove_prefix(1);
    std::from_chars(written.data(), written.data() + written.size(), exponent);
  }
  const auto mantissa = shortest.substr(0, e);
  const auto point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  // Where the point falls among the digits (negative: that many zeros before them).
  std::ptrdiff_t position = static_cast<std::ptrdiff_t>(digits.size()) + exponent;
  if (point != std::string_view::npos) digits += mantissa.substr(point + 1);
  while (digits.size() > 1 && digits[0] == '0') {
    digits.erase(0, 1);
    --position;
  }
  const auto size = static_cast<std::ptrdiff_t>(digits.size());
  if (position <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-position), '0');
    out += digits;
  } else if (position >= size) {
    out += digits;
    out.append(static_cast<std::size_t>(position - size), '0');
  } else {
    out += std::string_view(digits).substr(0, static_cast<std::size_t>(position));
    out += '.';
    out += std::string_view(digits).substr(static_cast<std::size_t>(position));
  }
  return out;
}

}  // namespace

ValueReader::ValueReader(const FileConventions& file)
    : file_(file),
      utf8_{utf8(file.decimal_separator), utf8(file.thousands_separator), utf8(file.date_separator),
            utf8(file.time_separator)} {
  if (utf8_.thousands == utf8_.decimal) utf8_.thousands.clear();
}

bool ValueReader::is_plain_number(std::string_view text) const {
  // A '.' could also be the file's thousands separator.
  return is_number_form(text) &&
         (file_.thousands_separator != U'.' || file_.decimal_separator == U'.' ||
          text.find('.') == std::string_view::npos);
}

std::optional<std::string> ValueReader::number(std::string_view text) const {
  const auto body = trim_spaces(text);
  if (body.empty()) return std::nullopt;
  // Most stored numbers are in the plain form already.
  if (is_plain_number(body)) return std::string(body);
  auto as_file_writes = plain_decimal(body, utf8_.decimal, utf8_.thousands);
  if (utf8_.decimal == ".") return as_file_writes;
  // Calculated results carry a '.' whatever the file's decimal separator.
  auto as_calculated = plain_decimal(body, ".", "");
  if (as_file_writes && as_calculated && *as_file_writes != *as_calculated) return std::nullopt;
  return as_file_writes ? as_file_writes : as_calculated;
}

bool ValueReader::date(std::string_view text, std::string& out) const {
  out.clear();
  Scanner in(trim_spaces(text));
  bool year_first = false;
  return take_date(in, *this, out, year_first) && in.at_end();
}

bool ValueReader::time(std::string_view text, std::string& out) const {
  out.clear();
  Scanner in(trim_spaces(text));
  return take_time(in, *this, out);
}

bool ValueReader::timestamp(std::string_view text, std::string& out) const {
  out.clear();
  Scanner in(trim_spaces(text));
  bool year_first = false;
  if (!take_date(in, *this, out, year_first)) return false;
  const bool iso_join = year_first && in.take("T");
  if (!iso_join && in.spaces() == 0) return false;
  out += 'T';
  return take_time(in, *this, out);
}

bool is_plain_number(std::string_view text, const FileConventions& file) {
  return ValueReader(file).is_plain_number(text);
}

std::optional<std::string> read_number(std::string_view text, const FileConventions& file) {
  return ValueReader(file).number(text);
}

bool read_date_into(std::string_view text, const FileConventions& file, std::string& out) {
  return ValueReader(file).date(text, out);
}

bool read_time_into(std::string_view text, const FileConventions& file, std::string& out) {
  return ValueReader(file).time(text, out);
}

bool read_timestamp_into(std::string_view text, const FileConventions& file, std::string& out) {
  return ValueReader(file).timestamp(text, out);
}

namespace {

std::optional<std::string> read_with(bool (*read_into)(std::string_view, const FileConventions&,
                                                       std::string&),
                                     std::string_view text, const FileConventions& file) {
  std::string out;
  if (!read_into(text, file, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> read_date(std::string_view text, const FileConventions& file) {
  return read_with(read_date_into, text, file);
}

std::optional<std::string> read_time(std::string_view text, const FileConventions& file) {
  return read_with(read_time_into, text, file);
}

std::optional<std::string> read_timestamp(std::string_view text, const FileConventions& file) {
  return read_with(read_timestamp_into, text, file);
}

std::optional<std::int64_t> exact_integer(std::string_view number) {
  if (!is_number_form(number) || number.find('.') != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  const auto end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  // "-0" reads as 0 but prints back without its sign.
  if (value == 0 && number != "0") return std::nullopt;
  return value;
}

std::optional<double> exact_double(std::string_view number) {
  if (!is_number_form(number)) return std::nullopt;
  double value = 0;
  const auto end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  std::array<char, kLongestShortestDouble> shortest{};
  const auto printed = std::to_chars(shortest.data(), shortest.data() + shortest.size(), value);
  if (printed.ec != std::errc()) return std::nullopt;
  if (plain_notation(std::string_view(shortest.data(), printed.ptr)) != number) return std::nullopt;
  return value;
}

}  // namespace kelpsift
