// The name an output table gets in SQLite.
#include "writers/sqlite_names.h"

#include <algorithm>

namespace kelpsift {

namespace {

// Must stay in lower case, since only the name's letters are folded before comparing.
constexpr std::string_view kReservedPrefix = "sqlite_";

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_reserved_sqlite_name(std::string_view name) {
  // The length test comes first because std::equal would read past the end of a shorter name.
  return name.size() >= kReservedPrefix.size() &&
         std::equal(kReservedPrefix.begin(), kReservedPrefix.end(), name.begin(),
                    [](char reserved, char c) { return reserved == ascii_lower(c); });
}

std::string sqlite_table_name(std::string_view name) {
  // "SQLite_a" becomes "_SQLite_a", which is no longer reserved.
  return is_reserved_sqlite_name(name) ? "_" + std::string(name) : std::string(name);
}

}  // namespace kelpsift
