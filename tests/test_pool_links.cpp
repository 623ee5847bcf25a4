// A pool object referenced by many records of a table, through the built binary: the first
// reference writes the file, every later one is a hard link to it, with the same names, the same
// paths in the fields and the same bytes as copies had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/export_run.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 0, 1, 2, 3};

// Object 0x2a is referenced by records 1, 2 and 4, object 0x2b by record 3; table Other refers to
// 0x2a of its own pool.
Hbam7Database shared_objects() {
  Hbam7Database db;
  db.table(1, "People")
      .column(1, "Photo")
      .record(1, {pool_ref(1, 0x2a)})
      .record(2, {pool_ref(1, 0x2a)})
      .record(3, {pool_ref(1, 0x2b)})
      .record(4, {pool_ref(1, 0x2a)})
      .pool_object(0x2a, kPng)
      .pool_object(0x2b, kGif);
  db.table(2, "Other").column(1, "Photo").record(1, {pool_ref(1, 0x2a)}).pool_object(0x2a, kGif);
  return db;
}

struct stat status_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(PoolLinks, LaterReferencesAreHardLinksToTheFirstFile) {
  TempDir dir;
  dir.write("in.fmp12", shared_objects().build());
  fs::create_directories(dir / "out/People");
  dir.write("victim", {'k'});
  fs::create_symlink(dir / "victim", dir / "out/People/2_Photo.png");  // planted at a later name
  const RunResult run = run_kelpsift({"-o", "out/", "in.fmp12"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir / "out/People.csv"),
            "Photo\nPeople/1_Photo.png\nPeople/2_Photo.png\nPeople/3_Photo.gif\n"
            "People/4_Photo.png\n");
  const fs::path first = dir / "out/People/1_Photo.png";
  for (const char* later : {"out/People/2_Photo.png", "out/People/4_Photo.png"}) {
    SCOPED_TRACE(later);
    EXPECT_EQ(read_bytes(dir / later), kPng);
    EXPECT_EQ(status_of(dir / later).st_ino, status_of(first).st_ino);
  }
  EXPECT_EQ(status_of(first).st_nlink, 3u);
  EXPECT_EQ(read_file(dir / "victim"), "k");  // the planted link was removed, not followed
  EXPECT_EQ(read_bytes(dir / "out/People/3_Photo.gif"), kGif);
  EXPECT_EQ(status_of(dir / "out/People/3_Photo.gif").st_nlink, 1u);
  // Object ids belong to their table: Other's 0x2a is its own object.
  EXPECT_EQ(read_bytes(dir / "out/Other/1_Photo.gif"), kGif);
  EXPECT_EQ(status_of(dir / "out/Other/1_Photo.gif").st_nlink, 1u);
}

}  // namespace
}  // namespace kelpsift::test
