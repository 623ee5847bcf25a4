#include <gtest/gtest.h>

#include "support/harness.h"

namespace kelpsift::test {

TEST(Harness, RunsTheBinaryInATemporaryDirectory) {
  TempDir dir;
  RunResult result = run_kelpsift({}, dir.path());
  EXPECT_NE(result.status, -1);
}

}  // namespace kelpsift::test
