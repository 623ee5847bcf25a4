// Exports the real databases made by FileMaker Pro that sit beside the project and compares
// every output file byte for byte with the trees a correct export writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// The files of expected, each replaced by its namesake under replacements when that exists.
void expect_same_tree(const fs::path& expected, const fs::path& actual,
                      const fs::path& replacements = {}) {
  auto want = tree_contents(expected);
  if (!replacements.empty() && fs::is_directory(replacements)) {
    for (auto& [name, bytes] : tree_contents(replacements)) want[name] = std::move(bytes);
  }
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
  // The files that change once global values are exported (DocumentFieldIDs' Interface).
  fs::path with_globals() const { return kRealDir / "expected-globals" / GetParam(); }
  // An export tree: Ooe's SVG container is extracted as ".svg", so its trees are those of
  // expected-svg.
  fs::path expected_tree(const char* format) const {
    const fs::path svg = kRealDir / "expected-svg" / GetParam() / format;
    return fs::is_directory(svg) ? svg : expected() / format;
  }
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

// Each format's directory export, against its expected tree.
TEST_P(RealDatabase, ExportsEachFormatsDirectoryByteForByte) {
  for (const char* format : {"csv", "json"}) {
    for (const char* jobs : kJobCounts) {
      SCOPED_TRACE(std::string("-f ") + format + " --jobs " + jobs);
      TempDir dir;
      const RunResult result = run_kelpsift(
          {"--jobs", jobs, "-f", format, "-o", "out/", input().string()}, dir.path());
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, "");
      expect_same_tree(expected_tree(format), dir / "out", with_globals() / format);
    }
  }
}

// Ooe's TestTable holds a field of every type and kind; NumberField1 is, despite its name, a
// text field.
TEST(RealDatabaseSchema, OoeListsEveryFieldWithItsTypeKindAndOptions) {
  const fs::path input = kRealDir / "Ooe.fmp12";
  if (!fs::exists(input)) GTEST_SKIP() << "real databases not found at " << kRealDir.string();
  TempDir dir;
  const RunResult result = run_kelpsift({"--schema", input.string()}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a listing writes no log";
  const std::vector<std::string> expected = {
      "table\tcolumn\ttype\tkind\toptions",
      "TestTable\tTextField1\ttext\tnormal\t",
      "TestTable\tNumberField1\ttext\tnormal\t",
      "TestTable\tDateField1\tdate\tnormal\t",
      "TestTable\tTimeField1\ttime\tnormal\t",
      "TestTable\tTimestampField1\ttimestamp\tnormal\t",
      "TestTable\tContainerField1\tcontainer\tnormal\t",
      "TestTable\tCalcField1_c\tnumber\tcalculation\t",
      "TestTable\tSummaryField1\ttext\tsummary\t",
      "TestTable\tID\ttext\tnormal\tindexed,auto-enter uuid,not empty,unique,strict,comment "
      "'Unique identifier of each record in this table'",
      "TestTable\tTextField_lotsTurnedOn\ttext\tnormal\tindexed,auto-enter "
      "calculation,auto-enter constant,not empty,unique,value list 'TestTable | TextField1',max "
      "9999 characters",
      "TestTable\tContactNameList_u\ttext\tcalculation\tunstored",
      "TestTable\tContainerField1_RC\tcontainer\tnormal\texternal storage",
      "TestTable\tMyGlobal_g\ttext\tnormal\tglobal",
      "TestTable\tContainerField1_RC_dynamicPath\tcontainer\tnormal\texternal storage",
      "TestTable\tCreationTimestamp\ttimestamp\tnormal\tauto-enter creation timestamp",
      "TestTable\tKeepThisBlank\ttext\tnormal\t",
      "Contacts\tID\ttext\tnormal\tindexed,auto-enter uuid,not empty,unique,strict,comment "
      "'Unique identifier of each record in this table'",
      "Contacts\tCreationTimestamp\ttimestamp\tnormal\tauto-enter creation timestamp,not "
      "empty,strict,comment 'Date and time each record was created'",
      "Contacts\tCreatedBy\ttext\tnormal\tauto-enter creation account name,not "
      "empty,strict,comment 'Account name of the user who created each record'",
      "Contacts\tModificationTimestamp\ttimestamp\tnormal\tauto-enter modification "
      "timestamp,not empty,strict,comment 'Date and time each record was last modified'",
      "Contacts\tModifiedBy\ttext\tnormal\tauto-enter modification account name,not "
      "empty,strict,comment 'Account name of the user who last modified each record'",
      "Contacts\tName\ttext\tnormal\t",
      "Contacts\tID_TestTable\ttext\tnormal\tindexed",
      "Contacts\tOrderOfOperationsTest_u\ttext\tcalculation\tunstored",
      "blank\t\t\t\t",  // a table without columns
  };
  std::vector<std::string> lines;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), expected.size()) << result.out;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(FileMakerPro, RealDatabase,
                         ::testing::Values("Ooe", "DocumentFieldIDs", "Contacts"));

}  // namespace
}  // namespace kelpsift::test
