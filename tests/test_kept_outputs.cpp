// A failed run never replaces an earlier output, through the built binary: with every file the
// run writes limited in size, each output whose part of the run failed keeps the earlier file
// under its name (or no file where there was none), and the message names the output and the
// system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"
#include "support/log_lines.h"
#include "support/plans.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLimit = 1 << 20;  // bytes any one file may hold

// Table Rows: some 4 MB of values, more than any file may hold.
Bytes rows_beyond_the_limit() {
  Hbam7Database db;
  db.table(1, "Rows").column(1, "a").column(2, "b");
  db.table(1).records(20000, [](std::uint64_t index) {
    return Record{index + 1, {{1, std::to_string(index)}, {2, std::string(200, 'b')}}};
  });
  return db.build();
}

// Table Pics: one row whose photo is bigger than a file may be.
Bytes photo_beyond_the_limit() {
  Bytes photo = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  photo.resize(kLimit + 4096, 0x42);
  Hbam7Database db;
  db.table(1, "Pics").column(1, "Photo").record(1, {container_value(1, photo)});
  return db.build();
}

const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};

TEST(KeptOutputs, AnOutputThatCannotBeWrittenWholeKeepsTheEarlierFile) {
  const Bytes rows = rows_beyond_the_limit();
  const Bytes photo = photo_beyond_the_limit();
  const struct {
    const char* what;
    const Bytes& input;
    const OutputPlan& plan;
    std::string output;  // the output that cannot be written whole
    std::string err;     // standard error of the run
  } cases[] = {
      {"one CSV file", rows, plans::kCsvFile, "all.csv",
       "Error: cannot write to all.csv: File too large\n"
       "Run failed: 1 error, 0 warnings; see the log all.log\n"},
      {"one JSON file", rows, plans::kJsonFile, "all.json",
       "Error: cannot write to all.json: File too large\n"
       "Run failed: 1 error, 0 warnings; see the log all.log\n"},
      {"one SQL script", rows, plans::kSqlFile, "all.sql",
       "Error: cannot write to all.sql: File too large\n"
       "Run failed: 1 error, 0 warnings; see the log all.log\n"},
      {"a CSV file per table", rows, plans::kCsvDirectory, "out/Rows.csv",
       "Error: cannot write to out/Rows.csv: File too large\n"
       "Run failed: 1 error, 0 warnings; see the log out/extract.log\n"},
      {"a JSON file per table", rows, plans::kJsonDirectory, "out/Rows.json",
       "Error: cannot write to out/Rows.json: File too large\n"
       "Run failed: 1 error, 0 warnings; see the log out/extract.log\n"},
      {"an SQL script per table", rows, plans::kSqlDirectory, "out/Rows.sql",
       "Error: cannot write to out/Rows.sql: File too large\n"
       "Run failed: 1 error, 0 warnings; see the log out/extract.log\n"},
      {"an extracted container file", photo, plans::kCsvDirectory, "out/Pics/1_Photo.png",
       "Error: I/O error writing container: out/Pics/1_Photo.png: File too large\n"
       "Run failed: 1 error, 0 warnings; see the log out/extract.log\n"},
      {"an SQLite database", rows, plans::kSqliteFile, "keep.db",
       "Error: cannot write to keep.db: File too large\n"
       "Run failed: 2 errors, 0 warnings; see the log keep.log\n"},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (earlier ? ", over an earlier file" : ", no file there"));
      TempDir dir;
      dir.write("in.fmp12", c.input);
      if (earlier) dir.write(c.output, kEarlier);
      const std::vector<std::string> args = plan_args(c.plan, {"in.fmp12"});
      const RunResult result = run_kelpsift_with_file_size_limit(args, dir.path(), kLimit);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.err);
      if (earlier) {
        EXPECT_EQ(read_bytes(dir / c.output), kEarlier);
      } else {
        EXPECT_FALSE(fs::exists(dir / c.output));
      }
      for (const std::string& entry : directory_tree(dir.path())) {
        EXPECT_EQ(entry.find(".kelpsift-"), std::string::npos) << entry;
      }
      EXPECT_EQ(read_bytes(dir / "in.fmp12"), c.input);
    }
  }
}

}  // namespace
}  // namespace kelpsift::test
