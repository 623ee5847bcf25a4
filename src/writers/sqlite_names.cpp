// The name an output table gets in SQLite.
#include "writers/sqlite_names.h"

#include <algorithm>

namespace kelpsift {

namespace {

constexpr std::string_view kReservedPrefix = "sqlite_";

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

}  // namespace

bool is_reserved_sqlite_name(std::string_view name) {
  return name.size() >= kReservedPrefix.size() &&
         std::equal(kReservedPrefix.begin(), kReservedPrefix.end(), name.begin(),
                    [](char reserved, char c) { return reserved == ascii_lower(c); });
}

std::string sqlite_table_name(std::string_view name) {
  return is_reserved_sqlite_name(name) ? "_" + std::string(name) : std::string(name);
}

std::string SqliteColumnNames::unique(std::string_view name) {
  std::string text(name);
  for (int suffix = 2; taken_.contains(ascii_lower(text)); ++suffix) {
    text = std::string(name) + "_" + std::to_string(suffix);
  }
  taken_.insert(ascii_lower(text));
  return text;
}

}  // namespace kelpsift
