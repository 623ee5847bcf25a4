// The names an output table and its columns get in SQLite, which keeps names starting "sqlite_"
// (in any case) for itself and refuses a column name twice in a table (in any case): CREATE TABLE
// fails for either, and a run that ended there lost every later table.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kelpsift {

// True for a name SQLite reserves for its own tables.
bool is_reserved_sqlite_name(std::string_view name);

// The name itself, or "_" + name for a reserved one.
std::string sqlite_table_name(std::string_view name);

// The column names of one table, unique as SQLite compares them (ASCII letters in any case).
class SqliteColumnNames {
 public:
  // name, or name + "_2", "_3", ... when an earlier column took it.
  std::string unique(std::string_view name);

 private:
  std::set<std::string> taken_;  // ASCII letters in lower case
};

}  // namespace kelpsift
