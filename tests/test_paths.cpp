// Safe name components, the directory test and directory creation with parents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "output/paths.h"
#include "support/harness.h"

namespace kelpsift::test {

namespace fs = std::filesystem;

// Checks the path helpers against real files and fixed texts: names reduced to one safe path
// component, directories recognised and made, texts cut to a buffer. Name cases go through one
// wrapper that supplies a buffer of the wanted size and returns the result as a string. Directory
// cases work in a temporary directory per test, and relative paths are tried by switching the
// whole process's working directory for one call.
std::string sanitized(const std::string& name, std::size_t size = 256) {
  // The filler is not NUL, so a result left unterminated would come back with a tail of filler and
  // fail the comparison.
  std::string buffer(size, '\x7e');
  sanitize_name(buffer.data(), size, name.c_str());
  return buffer.c_str();
}

struct SanitizeCase {
  std::string name;
  std::string expected;
};

TEST(SanitizeName, MakesNamesSafeForFileNames) {
  // A run of forbidden characters becomes one underscore, and none is added at the start or after
  // an underscore already there, so "a_?b" gives "a_b". The name's own underscores stay inside it
  // but not at its end, and a name with nothing left becomes "_".
  const SanitizeCase cases[] = {
      {"Orders 2024", "Orders 2024"},
      {"A/B:C", "A_B_C"},
      {"??x", "x"},
      {"x?", "x"},
      {"a_?b", "a_b"},
      {"name_", "name"},
      {"a__b", "a__b"},
      {"_", "_"},
      {"__", "_"},
      {"///", "_"},
      {"", "_"},
      {"a\x01\x1f|b", "a_b"},
      {"tab\there", "tab_here"},
      {"q\"*<>\\end", "q_end"},
      {"Caf\xc3\xa9 \x7f-.x", "Caf\xc3\xa9 \x7f-.x"},  // UTF-8, DEL, '-' and '.' pass through
      {"v1.2", "v1.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitized(c.name), c.expected) << "name: " << c.name;
}

TEST(SanitizeName, NamesOfDotsOnlyCannotNameADirectoryOrItsParent) {
  // Dots are judged after trimming: "?..?" first shrinks to "..", which then becomes "_".
  const SanitizeCase cases[] = {
      {".", "_"},    {"..", "_"},    {"...", "_"},   {"../", "_"},
      {"?..?", "_"}, {"..a", "..a"}, {". .", ". ."},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitized(c.name), c.expected) << "name: " << c.name;
}

TEST(SanitizeName, StopsAtTheBufferLimit) {
  // At most size - 2 bytes of text are kept: 254 of 256, 126 of 128.
  EXPECT_EQ(sanitized(std::string(300, 'a')), std::string(254, 'a'));
  EXPECT_EQ(sanitized(std::string(300, 'a'), 128), std::string(126, 'a'));
  // An underscore written at the limit is still trimmed off the end.
  EXPECT_EQ(sanitized(std::string(125, 'a') + "?bcd", 128), std::string(125, 'a'));
  // The limit may fall inside a UTF-8 sequence: bytes, not characters, are counted.
  EXPECT_EQ(sanitized("ab\xc3\xa9", 5), "ab\xc3");
}

TEST(IsDirectory, TrailingSlashOrAnExistingDirectory) {
  TempDir dir;
  fs::create_directory(dir / "real");
  dir.write("file", {'x'});
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(is_directory(nullptr), 0);
  EXPECT_EQ(is_directory(""), 0);
  EXPECT_EQ(is_directory((dir / "missing/").c_str()), 1);
  EXPECT_EQ(is_directory((dir / "file/").c_str()), 1);  // decided by the text alone
  EXPECT_EQ(is_directory((dir / "real").c_str()), 1);
  EXPECT_EQ(is_directory((dir / "link").c_str()), 1);
  EXPECT_EQ(is_directory((dir / "file").c_str()), 0);
  EXPECT_EQ(is_directory((dir / "missing").c_str()), 0);
}

// Runs make_directories with dir as the working directory, so relative paths are tested too.
int make_directories_in(const TempDir& dir, const char* path) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const int result = make_directories(path);
  fs::current_path(previous);
  return result;
}

TEST(MakeDirectories, CreatesEveryMissingParent) {
  TempDir dir;
  EXPECT_EQ(make_directories_in(dir, "a/b/c"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  struct stat info {};
  ASSERT_EQ(stat((dir / "a/b").c_str(), &info), 0);
  // The mask can only be read by setting it, so the second call puts it back. With a mask of 022
  // the parent's expected mode is 0755, with 077 it is 0700.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0755 & ~mask);
  EXPECT_EQ(make_directories_in(dir, "a/b/c"), 0);  // already there
  EXPECT_EQ(make_directories((dir / "x//y").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
}

// A trailing slash makes the last step create the directory its parent step already made.
TEST(MakeDirectories, PathEndingInASlashWithMissingParents) {
  TempDir dir;
  EXPECT_EQ(make_directories_in(dir, "p/q/"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "p/q"));
}

TEST(MakeDirectories, FailsOnAFileAndOnPathsWithNoParentToMake) {
  TempDir dir;
  const fs::path file = dir.write("plain", {'k', 'e', 'e', 'p'});
  EXPECT_EQ(make_directories(file.c_str()), -1);
  EXPECT_EQ(read_file(file), "keep");
  EXPECT_EQ(make_directories((file / "below").c_str()), -1);
  EXPECT_EQ(make_directories(""), -1);
}

TEST(MakeDirectories, DeepPathsDoNotExhaustTheStack) {
  TempDir dir;
  std::string deep;
  // 2000 * 2 + 3 gives 4003 bytes, just under Linux's path limit of 4096. The final check puts the
  // temporary directory's path in front, so that path must stay short.
  for (int i = 0; i < 2000; ++i) deep += "d/";  // about 4000 bytes
  deep += "end";
  EXPECT_EQ(make_directories_in(dir, deep.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir / deep));
}

TEST(CopyCut, CutsToTheBufferAndTerminates) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  copy_cut(buffer, sizeof buffer, "abcdef");
  EXPECT_STREQ(buffer, "abc");
  // The buffer still holds "abc", so the shorter text must bring its own terminator.
  copy_cut(buffer, sizeof buffer, "z");
  EXPECT_STREQ(buffer, "z");
  EXPECT_EQ(cut_text("abcdef", 2), "ab");
  EXPECT_EQ(cut_text("ab", 10), "ab");
}

}  // namespace kelpsift::test
