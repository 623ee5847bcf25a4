#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"

namespace kelpsift::test {

// The binary runs (a missing one would exit 127) with its streams captured, in the directory given.
TEST(Harness, RunsTheBinaryInATemporaryDirectory) {
  TempDir dir;
  const RunResult version = run_kelpsift({"-V"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("kelpsift ")) << version.out;
  EXPECT_EQ(version.err, "");

  const RunResult no_input = run_kelpsift({}, dir.path());
  EXPECT_EQ(no_input.status, 1);
  EXPECT_TRUE(no_input.err.starts_with("Error: no input file specified\n")) << no_input.err;

  const RunResult missing = run_kelpsift({"-o", "out/", "missing.fmp12"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "out/extract.log"));
}

}  // namespace kelpsift::test
