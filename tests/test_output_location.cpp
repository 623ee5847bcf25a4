// The output location and the walk from it to an output's folder: the location may be a link
// (the user named it), nothing below it may be, and each failure says why with its errno.
#include "output/location.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/harness.h"

namespace kelpsift {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The device and inode of the folder fd holds, to compare with a path's.
bool is_folder(const UniqueFd& fd, const fs::path& path) {
  struct stat by_fd {};
  struct stat by_path {};
  return fd && fstat(fd.get(), &by_fd) == 0 && lstat(path.c_str(), &by_path) == 0 &&
         S_ISDIR(by_path.st_mode) && by_fd.st_dev == by_path.st_dev &&
         by_fd.st_ino == by_path.st_ino;
}

TEST(OutputLocation, WalksBelowALinkedLocationButThroughNoLinkBelowIt) {
  TempDir dir;
  fs::create_directories(dir / "real/kept");
  fs::create_directories(dir / "elsewhere");
  dir.write("real/file", {'x'});
  fs::create_symlink(dir / "real", dir / "out");  // the user's -o: followed
  fs::create_symlink(dir / "elsewhere", dir / "real/linked");
  OutputLocation location;
  ASSERT_TRUE(location.open((dir / "out").string(), (dir / "out").string() + "/"));
  const std::string out = (dir / "out").string();

  const struct {
    const char* what;
    std::string path;
    bool make_missing;
    int error;  // 0: opened
    fs::path folder;
  } cases[] = {
      {"the location itself", out, false, 0, dir / "real"},
      {"a folder below it", out + "/kept", false, 0, dir / "real/kept"},
      {"a missing folder, made", out + "/new/deeper", true, 0, dir / "real/new/deeper"},
      {"a missing folder, not made", out + "/absent", false, ENOENT, {}},
      {"a link to a folder", out + "/linked", true, ELOOP, {}},
      {"a link on the way", out + "/linked/inside", true, ELOOP, {}},
      {"a file in a folder's place", out + "/file/inside", true, ENOTDIR, {}},
      {"a climb out", out + "/kept/../../elsewhere", true, EINVAL, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    const UniqueFd folder = location.open_folder(c.path, c.make_missing);
    if (c.error == 0) {
      EXPECT_TRUE(is_folder(folder, c.folder)) << std::strerror(errno);
    } else {
      EXPECT_FALSE(folder);
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere/inside"));
}

TEST(OutputLocation, ThatCannotBeOpenedFailsEveryOutputWithItsReason) {
  TempDir dir;
  OutputLocation location;
  EXPECT_FALSE(location.open((dir / "missing").string(), (dir / "missing").string() + "/"));
  std::string name;
  errno = 0;
  EXPECT_FALSE(location.open_parent((dir / "missing/x.csv").string(), name, true));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace kelpsift
