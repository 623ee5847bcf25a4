// The options the program takes, as getopt_long reads them, and the usage text that lists them
// with the formats of the format table.
#pragma once

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelpsift {

// Long options that have no short form.
enum LongOnlyOption : int {
  OPT_NO_HEADER = 256,
  OPT_PRETTY,
  OPT_DUMP_CONTAINER_POOL,
  OPT_JOBS,
  OPT_NO_PROGRESS,
  OPT_SCHEMA,
  OPT_TYPED,
  OPT_SQL_DIALECT,
  OPT_SQL_INSERTS,
  OPT_CLEAN,
  OPT_RECORD_ID,
  OPT_ORIGINAL_NAMES,
};

// The short options, as getopt_long takes them.
inline constexpr const char* kShortOptions = "f:t:o:lvhV";

// Every long option, ending in getopt_long's zero entry.
std::span<const option> long_options();
// The long options' names, in the order a list of valid options gives them.
std::vector<std::string_view> long_option_names();

// The whole usage text, with program_name where the program is named.
std::string usage_text(std::string_view program_name);

}  // namespace kelpsift
