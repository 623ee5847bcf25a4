// Messages where a run would otherwise leave the user guessing: the valid values of a mistyped
// option, a table filter that names no table, a failed write on standard output, and the last
// line of a failed run.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/run_context.h"
#include "reader/catalogue.h"

namespace kelpsift {

// "Unknown format: CSV (valid: csv, json, sqlite, sql)".
std::string unknown_format_message(std::string_view value);

// The name closest to word by edit distance (a swap of two neighbours counts as one edit), when
// it is close enough to be a slip of the keyboard; the first of equals.
std::optional<std::string_view> closest_name(std::string_view word,
                                             std::span<const std::string_view> names);

// The line after getopt_long's own diagnostic for a long option it does not know (argument as
// given, "--prety" or "--prety=x"): "Did you mean --pretty?", or "Valid options: --format, ..."
// when no name is close. Empty when the argument is a prefix of several names: the diagnostic
// has named them already.
std::string unknown_option_hint(std::string_view argument,
                                std::span<const std::string_view> long_names);

// "Error: no table named 'Nope'; the tables are: 'People', 'Orders'" (or "...; the file has no
// tables"). file, when not empty, is named after the table: "... named 'Nope' in b.fmp12".
std::string missing_table_message(std::string_view name, const TableList& tables,
                                  std::string_view file = {});

// The last line of a run that ends with status 1: "Run failed: 1 error, 2 warnings; see the log
// out/extract.log".
std::string failed_run_summary(int errors, int warnings, std::string_view log_path);

}  // namespace kelpsift
