// The ways a run places its outputs, for tests that go through every plan: the options that
// choose each one and where its log goes, all for an input named in.fmp12. Each test takes the
// plans it needs and adds its own options.
#pragma once

#include <string>
#include <vector>

namespace kelpsift::test {

struct OutputPlan {
  std::string what;
  std::vector<std::string> args;  // before the input
  std::string log;                // the run's log, below the run's directory
};

namespace plans {

inline const OutputPlan kStandardOutput{"CSV on standard output", {}, "in.log"};
inline const OutputPlan kCsvFile{"one CSV file", {"-o", "all.csv"}, "all.log"};
inline const OutputPlan kCsvDirectory{"a CSV file per table", {"-o", "out/"}, "out/extract.log"};
inline const OutputPlan kJsonFile{"one JSON file", {"-f", "json", "-o", "all.json"}, "all.log"};
inline const OutputPlan kJsonDirectory{
    "a JSON file per table", {"-f", "json", "-o", "out/"}, "out/extract.log"};
inline const OutputPlan kSqlStandardOutput{
    "an SQL script on standard output", {"-f", "sql"}, "in.log"};
inline const OutputPlan kSqlFile{"one SQL script", {"-f", "sql", "-o", "all.sql"}, "all.log"};
inline const OutputPlan kSqlDirectory{
    "an SQL script per table", {"-f", "sql", "-o", "out/"}, "out/extract.log"};
inline const OutputPlan kSqlite{"an SQLite database", {"-f", "sqlite"}, "in.log"};
inline const OutputPlan kSqliteFile{
    "an SQLite database named by -o", {"-f", "sqlite", "-o", "keep.db"}, "keep.log"};
inline const OutputPlan kPoolDump{
    "container pool dump", {"--dump-container-pool", "-o", "dump"}, "dump/extract.log"};

}  // namespace plans

// Every plan above.
inline const std::vector<OutputPlan>& every_plan() {
  static const std::vector<OutputPlan> all = {
      plans::kStandardOutput, plans::kCsvFile,           plans::kCsvDirectory, plans::kJsonFile,
      plans::kJsonDirectory,  plans::kSqlStandardOutput, plans::kSqlFile,      plans::kSqlDirectory,
      plans::kSqlite,         plans::kSqliteFile,        plans::kPoolDump};
  return all;
}

// The plan's options, then more.
inline std::vector<std::string> plan_args(const OutputPlan& plan,
                                          const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = plan.args;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace kelpsift::test
