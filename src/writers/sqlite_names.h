// The names an output table gets in SQLite, which keeps names starting "sqlite_" (in any case)
// for itself: CREATE TABLE fails for one, and a run that ended there lost every later table. A
// table's columns and the run's tables are unique as SQLite compares names (NameScope with ASCII
// letters in any case), since SQLite refuses a column name twice and merges a table into an
// earlier one of the same name.
#pragma once

#include <string>
#include <string_view>

namespace kelpsift {

// True for a name SQLite reserves for its own tables.
bool is_reserved_sqlite_name(std::string_view name);

// The name itself, or "_" + name for a reserved one.
std::string sqlite_table_name(std::string_view name);

}  // namespace kelpsift
