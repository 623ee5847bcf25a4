// Exports the real databases made by FileMaker Pro that sit beside the project and compares
// every output file byte for byte with the trees a correct export writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/harness.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRealDir = KELPSIFT_REAL_DIR;

// Every regular file below root, by path relative to root, except the run log.
std::map<std::string, std::string> tree_contents(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), root).string();
    if (relative == "extract.log") continue;
    files[relative] = read_file(entry.path());
  }
  return files;
}

void expect_same_tree(const fs::path& expected, const fs::path& actual) {
  auto want = tree_contents(expected);
  auto got = tree_contents(actual);
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "missing output file " << name;
      continue;
    }
    EXPECT_TRUE(it->second == bytes) << name << " differs: " << it->second.size()
                                     << " bytes written, " << bytes.size() << " expected";
  }
  for (const auto& [name, bytes] : got) {
    EXPECT_TRUE(want.count(name)) << "unexpected output file " << name;
  }
}

class RealDatabase : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kRealDir)) {
      GTEST_SKIP() << "real databases not found at " << kRealDir.string()
                   << "; skipping the comparison with their expected exports";
    }
  }
  fs::path input() const { return kRealDir / (GetParam() + ".fmp12"); }
  fs::path expected() const { return kRealDir / "expected" / GetParam(); }
};

TEST_P(RealDatabase, ListsItsTables) {
  TempDir dir;
  RunResult result = run_kelpsift({"-l", input().string()}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, read_file(expected() / "list.txt"));
  EXPECT_EQ(result.err, "");
}

// The output never depends on the number of decoding threads.
constexpr const char* kJobCounts[] = {"1", "4"};

TEST_P(RealDatabase, ExportsCsvDirectoryByteForByte) {
  for (const char* jobs : kJobCounts) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    TempDir dir;
    RunResult result = run_kelpsift({"--jobs", jobs, "-o", "out/", input().string()}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    expect_same_tree(expected() / "csv", dir / "out");
  }
}

TEST_P(RealDatabase, ExportsJsonDirectoryByteForByte) {
  for (const char* jobs : kJobCounts) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    TempDir dir;
    RunResult result =
        run_kelpsift({"--jobs", jobs, "-f", "json", "-o", "out/", input().string()}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    expect_same_tree(expected() / "json", dir / "out");
  }
}

INSTANTIATE_TEST_SUITE_P(FileMakerPro, RealDatabase,
                         ::testing::Values("Ooe", "DocumentFieldIDs", "Contacts"));

}  // namespace
}  // namespace kelpsift::test
