// One run of the built kelpsift over a builder-made database, in a fresh directory of its own.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {

// Writes db as input inside a new TempDir and runs kelpsift with args and the input last.
struct ExportRun {
  TempDir dir;
  RunResult result;

  ExportRun(const Database& db, std::vector<std::string> args,
            const std::string& input = "in.fmp12") {
    dir.write(input, db.build());
    args.push_back(input);
    result = run_kelpsift(args, dir.path());
  }
  // The run log's lines without their timestamps.
  std::vector<std::string> log(const std::string& log_file) const {
    return log_lines(dir / log_file);
  }
  bool logged(const std::string& log_file, const std::string& line) const {
    const std::vector<std::string> lines = log(log_file);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

}  // namespace kelpsift::test
