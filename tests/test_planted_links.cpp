// Symbolic links planted where a run's outputs belong, through the built binary: each is refused
// with a warning naming it, the run goes on and ends with status 1, and nothing is written where
// the link points. The -o path itself is the user's choice and is followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};

// Table People: a name and a photo in its one record, and one pool object.
Hbam7Database people_with_photo() {
  Hbam7Database db;
  db.table(1, "People")
      .column(1, "name")
      .column(2, "Photo")
      .record(1, {{1, "Ann"}, container_value(2, kPng)})
      .pool_object(4, kPng);
  return db;
}

TEST(PlantedLinks, AreRefusedAndNothingIsWrittenWhereTheyPoint) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string link;     // below the run's directory
    bool to_folder;       // the link points at a folder, else at a file
    std::string warning;  // a line standard error holds
  };
  const std::string refused = ": a symbolic link is there, and it is not followed";
  const std::vector<Case> cases = {
      {"a table's data file",
       {"-o", "out/"},
       "out/People.csv",
       false,
       "Error: cannot create out/People.csv" + refused + "; table 'People' is not exported"},
      {"the directory's log",
       {"-o", "out/"},
       "out/extract.log",
       false,
       "Warning: could not open log file out/extract.log" + refused},
      {"the stream's log",
       {},
       "in.log",
       false,
       "Warning: could not open log file in.log" + refused},
      {"an extracted file",
       {"-o", "out/"},
       "out/People/1_Photo.png",
       false,
       "Error: cannot write out/People/1_Photo.png" + refused},
      {"a table's folder",
       {"-o", "out/"},
       "out/People",
       true,
       "Error: cannot write out/People" + refused},
      {"the stream's container folder",
       {},
       "in_files",
       true,
       "Error: cannot write in_files/People" + refused},
      {"the manifest",
       {"--dump-container-pool", "-o", "dump"},
       "dump/container_pool/_manifest.tsv",
       false,
       "dump/container_pool/_manifest.tsv" + refused},
      {"the pool folder",
       {"--dump-container-pool", "-o", "dump"},
       "dump/container_pool",
       true,
       "Error: cannot create directory: dump/container_pool" + refused},
      {"a table's pool folder",
       {"--dump-container-pool", "-o", "dump"},
       "dump/container_pool/People",
       true,
       "Error: cannot write dump/container_pool/People" + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fmp12", people_with_photo().build());
    dir.write("outside/victim", {'k', 'e', 'e', 'p'});
    fs::create_directories((dir / c.link).parent_path());
    fs::create_symlink(dir / (c.to_folder ? "outside" : "outside/victim"), dir / c.link);

    std::vector<std::string> args = c.args;
    args.push_back("in.fmp12");
    const RunResult result = run_kelpsift(args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.warning + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(read_file(dir / "outside/victim"), "keep");
    EXPECT_EQ(directory_tree(dir / "outside"), (std::vector<std::string>{"victim"}));
    EXPECT_TRUE(fs::is_symlink(dir / c.link)) << "the link is left as it is";
  }
}

// With several inputs each gets a folder of its own that the run makes in the -o directory: a
// link there is refused like any other, and the other input's run is not affected.
TEST(PlantedLinks, AtTheFolderOfOneOfSeveralInputsIsRefused) {
  TempDir dir;
  dir.write("in.fmp12", people_with_photo().build());
  dir.write("other.fmp12", people_with_photo().build());
  dir.write("outside/victim", {'k', 'e', 'e', 'p'});
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "outside", dir / "out/in");

  const RunResult result = run_kelpsift({"-o", "out/", "in.fmp12", "other.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 1);
  const std::string refused = ": a symbolic link is there, and it is not followed\n";
  EXPECT_NE(result.err.find("Warning: could not open log file out/in/extract.log" + refused),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(dir / "outside/victim"), "keep");
  EXPECT_EQ(directory_tree(dir / "outside"), (std::vector<std::string>{"victim"}));
  EXPECT_TRUE(fs::is_symlink(dir / "out/in"));
  EXPECT_EQ(read_file(dir / "out/other/People.csv"), "name,Photo\nAnn,People/1_Photo.png\n");
}

// The user named the -o path: a link there is followed, as it always was.
TEST(PlantedLinks, TheOutputPathTheUserGaveIsFollowed) {
  TempDir dir;
  dir.write("in.fmp12", people_with_photo().build());
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "out");
  const RunResult folder = run_kelpsift({"-o", "out/", "in.fmp12"}, dir.path());
  EXPECT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(read_file(dir / "real/People.csv"), "name,Photo\nAnn,People/1_Photo.png\n");

  fs::create_symlink(dir / "real/all.csv", dir / "all.csv");
  const RunResult file = run_kelpsift({"-o", "all.csv", "in.fmp12"}, dir.path());
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(read_file(dir / "real/all.csv"), "name,Photo\nAnn,People/1_Photo.png\n");
}

}  // namespace
}  // namespace kelpsift::test
