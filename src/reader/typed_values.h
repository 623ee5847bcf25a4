// Typed values: stored number, date, time and timestamp texts read by the file's own conventions
// into plain decimal and ISO forms. Every reader returns none when the text does not read as its
// type, so that the caller keeps the stored text; nothing read loses a digit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/conventions.h"

namespace kelpsift {

// A file's conventions made ready for many values: its separators in their UTF-8 form, found
// once instead of for every value read. The free functions below read one value each with one.
class ValueReader {
 public:
  explicit ValueReader(const FileConventions& file);

  const FileConventions& conventions() const { return file_; }
  bool is_plain_number(std::string_view text) const;
  std::optional<std::string> number(std::string_view text) const;
  // Into out, whose room is kept from one value to the next (its contents are unspecified when
  // the text does not read, which gives false).
  bool date(std::string_view text, std::string& out) const;
  bool time(std::string_view text, std::string& out) const;
  bool timestamp(std::string_view text, std::string& out) const;

  // The separators in UTF-8; empty for one that has no UTF-8 form, which matches nothing.
  struct Separators {
    std::string decimal;
    std::string thousands;  // empty where it is the decimal separator too
    std::string date;
    std::string time;
  };
  const Separators& separators() const { return utf8_; }

 private:
  FileConventions file_;
  Separators utf8_;
};

// Each takes the decoded UTF-8 value and returns its normalized form, or none.
//   number:    "-123.4500" style: an optional "-", integer digits without leading zeros (one "0"
//              at least), and the stored fraction digits after a "." when there are any
//   date:      "YYYY-MM-DD"
//   time:      "HH:MM:SS" or "HH:MM:SS.f..." with the stored fraction digits
//   timestamp: "YYYY-MM-DDTHH:MM:SS" or with the fraction
std::optional<std::string> read_number(std::string_view text, const FileConventions& file);
std::optional<std::string> read_date(std::string_view text, const FileConventions& file);
std::optional<std::string> read_time(std::string_view text, const FileConventions& file);
std::optional<std::string> read_timestamp(std::string_view text, const FileConventions& file);
// The same into out, whose room is kept from one value to the next (its contents are unspecified
// when the text does not read, which gives false).
bool read_date_into(std::string_view text, const FileConventions& file, std::string& out);
bool read_time_into(std::string_view text, const FileConventions& file, std::string& out);
bool read_timestamp_into(std::string_view text, const FileConventions& file, std::string& out);

// True when text is in read_number's form already and reads as itself (read_number gives it
// back unchanged): the quick test for most stored numbers.
bool is_plain_number(std::string_view text, const FileConventions& file);

// What a number in read_number's form is in a binary store without changing its text: a signed
// 64-bit integer that prints back as the same text, or a double whose shortest round-trip form
// (plain notation) is the same text. "-0" is no integer but is the double -0.0; "0.50" and "5.0"
// are neither, as no binary value keeps their trailing zero. Other texts give none.
std::optional<std::int64_t> exact_integer(std::string_view number);
std::optional<double> exact_double(std::string_view number);

}  // namespace kelpsift
