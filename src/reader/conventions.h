// How a file writes numbers, dates and times: its separators, date order and AM/PM strings, as
// the file records them once for all its fields.
#pragma once

#include <string>

#include "reader/db_file.h"

namespace kelpsift {

struct FileConventions {
  char32_t thousands_separator = U',';
  char32_t decimal_separator = U'.';
  char32_t date_separator = U'/';
  char32_t time_separator = U':';
  bool day_first = false;  // date order: false month first, true day first
  std::string am = " AM";  // UTF-8, as stored (may be empty)
  std::string pm = " PM";
};

// Where the conventions came from: the file's block, defaults because the file has none, or
// defaults because its block cannot be read (problem says why).
enum class ConventionsSource : std::uint8_t { block, missing, unreadable };

struct ConventionsReading {
  FileConventions conventions;
  ConventionsSource source = ConventionsSource::missing;
  std::string problem;
};

// Reads the block with one scoped walk; the older layout has none.
ConventionsReading read_conventions(DbFile& file);

// The block's bytes read (public for the tests).
ConventionsReading parse_conventions(const DbFile& file, std::span<const std::uint8_t> block);

}  // namespace kelpsift
