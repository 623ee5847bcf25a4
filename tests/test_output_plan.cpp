// The output plan through the built binary: where each plan writes its data, its log and its
// directories, what -l leaves alone, and the runs that are refused before anything is written.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/file_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {

namespace fs = std::filesystem;

// A valid HBAM7 file that holds no table.
Bytes empty_database() {
  // One default sector is all the file gets; the runs below log "Found 0 table(s)" for it and
  // still exit with 0, so a test can check the plan without data getting in its way.
  RawFile file;
  file.sectors.resize(1);
  return build_raw_file(file);
}

// The whole log of a run over a database without tables.
std::vector<std::string> empty_export_log(const std::string& input, const std::string& format,
                                          const std::optional<std::string>& output,
                                          const std::string& container_dir) {
  // The lines stand in the order the log has them, since callers compare the whole vector. The
  // input and output appear as typed on the command line, so "out/sub/" keeps its slash here while
  // the container dir "out/sub" has none.
  std::vector<std::string> lines = {"[INFO] Opening: " + input, "[INFO] Format: " + format};
  // Without -o the log has no Output line at all, so nullopt must drop the line rather than leave
  // it empty.
  if (output) lines.push_back("[INFO] Output: " + *output);
  lines.push_back("[INFO] Container dir: " + container_dir);
  lines.push_back("[INFO] Found 0 table(s), 0 to process");
  lines.push_back("[INFO] Complete: 0 table(s), 0 total rows");
  return lines;
}

// One command line and everything it should leave behind. A case without data_file expects none:
// data_content is then not looked at, and the tree check is what catches a stray file.
struct TextPlanCase {
  std::string title;
  std::vector<std::string> args;
  std::string standard_output;
  std::optional<std::string> data_file;  // relative path, with data_content
  std::string data_content;
  std::string log_file;
  std::vector<std::string> log;
  // This need not name the fixtures the run leaves untouched; the test adds those itself before
  // comparing.
  std::vector<std::string> tree;  // what the run adds to the working directory
};

TEST(OutputPlan, CsvAndJsonPlansWriteWhereThePlanSays) {
  // The log takes the output's name with its extension replaced: run.json gives run.log and
  // run_files. For out.log that would be the data file itself, so ".log" is appended and the log
  // is out.log.log, while the container dir is still out_files. Only the last path component is
  // searched for an extension, so out.d/data gives out.d/data.log. A directory plan uses
  // extract.log inside the directory, and the directory itself holds the containers.
  const std::vector<TextPlanCase> cases = {
      {"stream",
       {"in.fmp12"},
       "",
       std::nullopt,
       "",
       "in.log",
       empty_export_log("in.fmp12", "csv", std::nullopt, "in_files"),
       {"in.fmp12", "in.log"}},
      {"stream, input elsewhere: the log lands in the working directory",
       {"-f", "json", "data/Orders.old.fmp12"},
       "{}",
       std::nullopt,
       "",
       "Orders.old.log",
       empty_export_log("data/Orders.old.fmp12", "json", std::nullopt, "Orders.old_files"),
       {"Orders.old.log", "data/", "data/Orders.old.fmp12", "in.fmp12"}},
      {"directory with a trailing slash, created with its parents",
       {"-o", "out/sub/", "in.fmp12"},
       "",
       std::nullopt,
       "",
       "out/sub/extract.log",
       empty_export_log("in.fmp12", "csv (directory mode)", "out/sub/", "out/sub"),
       {"in.fmp12", "out/", "out/sub/", "out/sub/extract.log"}},
      {"an existing directory without a slash",
       {"-f", "json", "-o", "existing", "in.fmp12"},
       "",
       std::nullopt,
       "",
       "existing/extract.log",
       empty_export_log("in.fmp12", "json (directory mode)", "existing", "existing"),
       {"existing/", "existing/extract.log", "in.fmp12"}},
      {"single file named like a directory that does not exist",
       {"-o", "results", "in.fmp12"},
       "",
       "results",
       "",
       "results.log",
       empty_export_log("in.fmp12", "csv", "results", "results_files"),
       {"in.fmp12", "results", "results.log"}},
      {"single JSON file",
       {"-f", "json", "-o", "run.json", "in.fmp12"},
       "",
       "run.json",
       "{}",
       "run.log",
       empty_export_log("in.fmp12", "json", "run.json", "run_files"),
       {"in.fmp12", "run.json", "run.log"}},
      {"a '.' in the directory part is no extension",
       {"-f", "json", "-o", "out.d/data", "in.fmp12"},
       "",
       "out.d/data",
       "{}",
       "out.d/data.log",
       empty_export_log("in.fmp12", "json", "out.d/data", "out.d/data_files"),
       {"in.fmp12", "out.d/", "out.d/data", "out.d/data.log"}},
      {"an output name ending in .log keeps its log apart",
       {"-f", "json", "-o", "out.log", "in.fmp12"},
       "",
       "out.log",
       "{}",
       "out.log.log",
       empty_export_log("in.fmp12", "json", "out.log", "out_files"),
       {"in.fmp12", "out.log", "out.log.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    // Each case gets the same fixtures in a fresh directory, although it reads only one of the two
    // inputs. The two folders decide how -o is read: "existing" without a slash is taken as a
    // directory because it is there, whereas "results" becomes a file.
    dir.write("in.fmp12", empty_database());
    dir.write("data/Orders.old.fmp12", empty_database());
    fs::create_directory(dir / "existing");
    fs::create_directory(dir / "out.d");
    const RunResult result = run_kelpsift(c.args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.standard_output);
    EXPECT_EQ(result.err, "");
    if (c.data_file) {
      EXPECT_EQ(read_file(dir / *c.data_file), c.data_content);
    }
    EXPECT_EQ(log_lines(dir / c.log_file), c.log);
    // The comparison is exact, so every fixture has to be in the expected list once. For the first
    // case the list starts as in.fmp12 and in.log and gains data/, data/Orders.old.fmp12,
    // existing/ and out.d/.
    std::vector<std::string> expected_tree = c.tree;
    for (const char* fixture :
         {"data/", "data/Orders.old.fmp12", "existing/", "in.fmp12", "out.d/"}) {
      // Some cases already list a fixture, in.fmp12 for example; adding it again would make the
      // vectors differ.
      if (std::find(expected_tree.begin(), expected_tree.end(), fixture) == expected_tree.end()) {
        expected_tree.push_back(fixture);
      }
    }
    // The fixtures were appended at the end, and the vectors are compared position by position, so
    // the list has to be put in the order directory_tree gives.
    std::sort(expected_tree.begin(), expected_tree.end());
    EXPECT_EQ(directory_tree(dir.path()), expected_tree);
  }
}

// The tables of an SQLite database, or none when it cannot be read as one.
std::optional<std::vector<std::string>> sqlite_tables(const fs::path& path) {
  sqlite3* db = nullptr;
  // Read-only mode keeps the check from creating a missing database. Opening does not read the
  // file's content, so a file that is no database usually passes here and fails at the prepare
  // below.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite hands out a handle even when opening fails, so it has to be closed on this path too.
    sqlite3_close(db);
    return std::nullopt;
  }
  std::vector<std::string> names;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &statement,
                         nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // SQLite owns the text and may free it at the next step, so it is copied into a string at
    // once. The cast is needed because SQLite returns unsigned characters.
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return names;
}

// The paths are relative to the working directory. The container_dir is only expected in the log,
// because a run without containers does not create it.
struct SqlitePlanCase {
  std::string title;
  std::vector<std::string> args;
  std::string database;
  std::string log_file;
  std::string container_dir;
};

TEST(OutputPlan, SqlitePlansReplaceTheDatabaseFile) {
  // The stem drops only the last extension, so Orders.old.fmp12 gives Orders.old.db. For .hidden
  // the stem is empty, which leaves the bare suffixes .db, .log and _files. With an explicit path
  // the log and container dir follow the database's name instead: exports/my.sqlite gives
  // exports/my.log and exports/my_files, and x.log again needs x.log.log.
  const std::vector<SqlitePlanCase> cases = {
      {"no -o: named after the input stem, in the working directory",
       {"-f", "sqlite", "data/Orders.old.fmp12"},
       "Orders.old.db",
       "Orders.old.log",
       "Orders.old_files"},
      {"a directory to create",
       {"-f", "sqlite", "-o", "dbdir/", "data/Orders.old.fmp12"},
       "dbdir/Orders.old.db",
       "dbdir/Orders.old.log",
       "dbdir/Orders.old_files"},
      {"an explicit database path",
       {"-f", "sqlite", "-o", "exports/my.sqlite", "data/Orders.old.fmp12"},
       "exports/my.sqlite",
       "exports/my.log",
       "exports/my_files"},
      {"a database path ending in .log",
       {"-f", "sqlite", "-o", "x.log", "data/Orders.old.fmp12"},
       "x.log",
       "x.log.log",
       "x_files"},
      {"an input without stem", {"-f", "sqlite", "data/.hidden"}, ".db", ".log", "_files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    dir.write("data/Orders.old.fmp12", empty_database());
    dir.write("data/.hidden", empty_database());
    fs::create_directory(dir / "exports");
    // These three bytes are no SQLite database, so if they survived the run, sqlite_tables would
    // give nullopt and the check below would fail.
    dir.write(c.database, {'o', 'l', 'd'});  // replaced, not appended to
    const RunResult result = run_kelpsift(c.args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // An empty list is not the same as nullopt here: the file must be readable as a database and
    // hold no table.
    EXPECT_EQ(sqlite_tables(dir / c.database), std::vector<std::string>{});
    // The input is the last argument in every case, so args.back() is the path the Opening line
    // shows.
    EXPECT_EQ(log_lines(dir / c.log_file),
              empty_export_log(c.args.back(), "sqlite", c.database, c.container_dir));
    EXPECT_FALSE(fs::exists(dir / c.container_dir));  // only logged
  }
}

// For a pool dump -o names a directory even without a trailing slash and when nothing exists
// there; a plain export would create a file called "pool" instead.
TEST(OutputPlan, PoolDumpWorksInADirectoryItCreates) {
  TempDir dir;
  dir.write("in.fmp12", empty_database());
  const RunResult result =
      run_kelpsift({"--dump-container-pool", "-o", "pool", "in.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  // With no table to scan, the manifest is still written and consists of its header line alone.
  EXPECT_EQ(read_file(dir / "pool/container_pool/_manifest.tsv"),
            "table\tobject_id\tsize_bytes\trelative_path\n");
  // The dump shares the plan's opening lines with an export, including the csv format it does not
  // use, but ends with its own two lines in place of "Complete:".
  EXPECT_EQ(
      log_lines(dir / "pool/extract.log"),
      (std::vector<std::string>{"[INFO] Opening: in.fmp12", "[INFO] Format: csv (directory mode)",
                                "[INFO] Output: pool", "[INFO] Container dir: pool",
                                "[INFO] Found 0 table(s), 0 to process",
                                "[INFO] Container pool manifest: container_pool/_manifest.tsv",
                                "[INFO] Container pool dump finished (0 table(s) scanned)"}));
  EXPECT_EQ(directory_tree(dir.path()),
            (std::vector<std::string>{"in.fmp12", "pool/", "pool/container_pool/",
                                      "pool/container_pool/_manifest.tsv", "pool/extract.log"}));
}

// This failure comes after the plan was accepted and the log opened, unlike the refusals below, so
// the run leaves a log behind and its summary can point to it.
TEST(OutputPlan, PoolDirectoryThatCannotBeCreated) {
  TempDir dir;
  dir.write("in.fmp12", empty_database());
  fs::create_directory(dir / "out");
  dir.write("out/container_pool", {'x'});  // a file where the pool directory belongs
  const RunResult result =
      run_kelpsift({"--dump-container-pool", "-o", "out/", "in.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 1);
  // The failure sets the exit status but is not counted as a logged error, which is why the
  // summary says 0 errors for a run that ends with 1.
  EXPECT_EQ(result.err,
            "Error: cannot create directory: out/container_pool\n"
            "Run failed: 0 errors, 0 warnings; see the log out/extract.log\n");
  const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
  // Calling back() on an empty vector is undefined, so the test has to stop here if the log is
  // empty or absent.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[INFO] Container pool dump finished (0 table(s) scanned)");
}

// Two tests share this type and read message differently: RefusedPlansWriteNothing takes it as the
// complete standard error, while NoPlanMayOverwriteTheInput takes it as the input's path, which it
// both creates and expects at the end of the error line.
struct Refusal {
  std::string title;
  std::vector<std::string> args;
  std::string message;
};

TEST(OutputPlan, RefusedPlansWriteNothing) {
  // Error texts show the directory without its trailing slash: plain/sub/ is reported as
  // plain/sub, and "/" is reduced to nothing, hence the message that ends in a space. The last
  // case fails at opening the data file rather than at making a directory, and its line has no
  // "Error: " in front.
  const std::vector<Refusal> cases = {
      {"pool dump with sqlite, refused before -o is looked at",
       {"--dump-container-pool", "-f", "sqlite", "in.fmp12"},
       "Error: --dump-container-pool cannot be used with -f sqlite\n"},
      {"pool dump without -o",
       {"--dump-container-pool", "in.fmp12"},
       "Error: --dump-container-pool requires -o <output_directory>\n"},
      {"a single slash becomes the empty directory name",
       {"-o", "/", "in.fmp12"},
       "Error: cannot create output directory: \n"},
      {"directory below a regular file",
       {"-o", "plain/sub/", "in.fmp12"},
       "Error: cannot create output directory: plain/sub\n"},
      {"SQLite directory below a regular file",
       {"-f", "sqlite", "-o", "plain/db/", "in.fmp12"},
       "Error: cannot create output directory: plain/db\n"},
      {"pool directory below a regular file",
       {"--dump-container-pool", "-o", "plain/pool", "in.fmp12"},
       "Error: cannot create output directory: plain/pool\n"},
      {"single file that cannot be opened",
       {"-o", "plain/x.csv", "in.fmp12"},
       "plain/x.csv: Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    dir.write("in.fmp12", empty_database());
    // A regular file stands where several cases need a directory. This makes creation fail for any
    // user, root included, which a permission bit would not.
    dir.write("plain", {'p'});
    const RunResult result = run_kelpsift(c.args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.message);
    // The exact tree shows that a refused run leaves no log and no partly made directory, not just
    // no data file.
    EXPECT_EQ(directory_tree(dir.path()), (std::vector<std::string>{"in.fmp12", "plain"}));
  }
}

TEST(OutputPlan, NoPlanMayOverwriteTheInput) {
  // The third field is the input's path. Each case makes one planned output fall on it: run.log as
  // input has the stem "run", so the log would be run.log again, and in.db with -f sqlite gives
  // the database in.db.
  const std::vector<Refusal> cases = {
      {"the single output file", {"-o", "in.fmp12", "in.fmp12"}, "in.fmp12"},
      {"the same file by another path", {"-o", "./in.fmp12", "in.fmp12"}, "in.fmp12"},
      {"a hard link to the input", {"-o", "link.csv", "in.fmp12"}, "in.fmp12"},
      {"a symbolic link to the input", {"-o", "sym.json", "-f", "json", "in.fmp12"}, "in.fmp12"},
      {"the database named after the input", {"-f", "sqlite", "in.db"}, "in.db"},
      {"the database given", {"-f", "sqlite", "-o", "in.fmp12", "in.fmp12"}, "in.fmp12"},
      {"the log of the stream plan", {"run.log"}, "run.log"},
      {"the log of a single file", {"-o", "run.csv", "run.log"}, "run.log"},
      {"the log of a directory", {"-o", "sub/", "sub/extract.log"}, "sub/extract.log"},
      {"the log of the pool dump",
       {"--dump-container-pool", "-o", "sub", "sub/extract.log"},
       "sub/extract.log"},
      // SQLite removes or plays back its side files beside the database.
      {"the database's journal",
       {"-f", "sqlite", "-o", "out.db", "out.db-journal"},
       "out.db-journal"},
      {"the database's write-ahead log",
       {"-f", "sqlite", "-o", "out.db", "out.db-wal"},
       "out.db-wal"},
      {"the database's shared memory",
       {"-f", "sqlite", "-o", "out.db", "out.db-shm"},
       "out.db-shm"},
      {"the pool dump's manifest",
       {"--dump-container-pool", "-o", "sub", "sub/container_pool/_manifest.tsv"},
       "sub/container_pool/_manifest.tsv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const Bytes database = empty_database();
    dir.write("in.fmp12", database);
    // For a path other than in.fmp12 the input is a separate copy, so only the output named in the
    // case can collide with it, and not the links made below.
    const fs::path input = dir / c.message;
    if (c.message != "in.fmp12") {
      fs::create_directories(input.parent_path());  // harmless when it is the directory itself
      fs::copy_file(dir / "in.fmp12", input, fs::copy_options::overwrite_existing);
    }
    // A hard link shares the input's inode under an unrelated name, so comparing path texts cannot
    // reveal that both are one file.
    fs::create_hard_link(dir / "in.fmp12", dir / "link.csv");
    // The target is relative and is resolved from the link's own folder, so it reaches in.fmp12
    // inside the temporary directory.
    fs::create_symlink("in.fmp12", dir / "sym.json");
    // The snapshot is taken after all fixtures exist, so any difference later was made by the run.
    const std::vector<std::string> start = directory_tree(dir.path());

    const RunResult result = run_kelpsift(c.args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: output would overwrite the input file: " + c.message + "\n");
    // The tree holds only names; comparing the bytes is what shows that the input was not
    // truncated or rewritten.
    EXPECT_EQ(read_bytes(input), database);
    EXPECT_EQ(directory_tree(dir.path()), start);
  }
}

// A listing still creates the output directories its plan calls for, but opens no data file,
// database, manifest or log.
TEST(OutputPlan, ListingCarriesOutThePlanButOpensNothing) {
  // All listings run in this one directory, so the tree checked after the loop is the sum of what
  // they left.
  TempDir dir;
  dir.write("in.fmp12", empty_database());
  dir.write("keep.csv", {'k'});
  dir.write("keep.db", {'d'});
  const std::vector<std::vector<std::string>> listings = {
      {"-l", "-o", "keep.csv", "in.fmp12"},
      {"-l", "-f", "sqlite", "-o", "keep.db", "in.fmp12"},
      {"-l", "-o", "made/", "in.fmp12"},
      {"-l", "-f", "sqlite", "-o", "dbdir/", "in.fmp12"},
      {"-l", "--dump-container-pool", "-o", "pooldir", "in.fmp12"},
      {"-l", "in.fmp12"},
      // Nothing is opened, so nothing can be overwritten.
      {"-l", "-o", "in.fmp12", "in.fmp12"},
  };
  for (const auto& args : listings) {
    const RunResult result = run_kelpsift(args, dir.path());
    EXPECT_EQ(result.status, 0) << args[2];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(read_file(dir / "keep.csv"), "k");
  EXPECT_EQ(read_file(dir / "keep.db"), "d");
  // Three folders were made and stay empty. A log would show up as keep.log, in.log or
  // made/extract.log.
  EXPECT_EQ(directory_tree(dir.path()), (std::vector<std::string>{"dbdir/", "in.fmp12", "keep.csv",
                                                                  "keep.db", "made/", "pooldir/"}));

  // With -v the four lines of the plan reach standard error, and nothing more is logged.
  const RunResult verbose = run_kelpsift({"-l", "-v", "-o", "made/", "in.fmp12"}, dir.path());
  EXPECT_EQ(verbose.status, 0);
  // The time stamp differs from run to run, so it is cut out. The pattern takes exactly 19 digits,
  // dashes, colons and spaces between brackets, plus the space after them; "[INFO] " contains
  // letters and is left alone.
  const std::regex stamp(R"(\[[-0-9: ]{19}\] )");
  EXPECT_EQ(std::regex_replace(verbose.err, stamp, ""),
            "[INFO] Opening: in.fmp12\n"
            "[INFO] Format: csv (directory mode)\n"
            "[INFO] Output: made/\n"
            "[INFO] Container dir: made\n");
}

TEST(OutputPlan, UnopenableLogIsAWarningOnly) {
  TempDir dir;
  dir.write("in.fmp12", empty_database());
  fs::create_directory(dir / "x.log");  // the log path is taken by a directory
  const RunResult result = run_kelpsift({"-f", "json", "-o", "x.json", "in.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 0);
  // Standard error holds this line and no "Run failed" summary, since a missing log does not make
  // the run fail.
  EXPECT_EQ(result.err, "Warning: could not open log file x.log\n");
  EXPECT_EQ(read_file(dir / "x.json"), "{}");
}

// A folder the run may not write in is refused before the input is read (the input here does
// not even exist), once for several inputs, and nothing is made in it. As root the program runs
// as the user nobody, for whom the permissions hold.
TEST(OutputPlan, AnOutputFolderThatCannotBeWrittenIsRefusedBeforeAnythingIsRead) {
  // One text serves every case because the message names the existing folder that refuses, not the
  // -o text: "ro" and "ro/new/deeper/" are both reported as ro/.
  const std::string refused = "Error: cannot write to ro/: Permission denied\n";
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"-o", "ro/", "nothere.fmp12"}},
      {{"-o", "ro", "nothere.fmp12"}},
      {{"-o", "ro/new/deeper/", "nothere.fmp12"}},
      {{"-f", "json", "-o", "ro/", "nothere.fmp12"}},
      {{"-f", "sqlite", "-o", "ro/", "nothere.fmp12"}},
      {{"--dump-container-pool", "-o", "ro", "nothere.fmp12"}},
      {{"-o", "ro/", "nothere.fmp12", "in.fmp12"}},
      {{"-f", "sqlite", "-o", "ro/", "in.fmp12", "nothere.fmp12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    // The captured streams get a folder of their own, so they do not turn up in the tree checked
    // below.
    TempDir streams;
    dir.write("in.fmp12", empty_database());
    fs::create_directory(dir / "ro");
    // The run may belong to another user, who needs read and execute permission on the parent to
    // reach ro at all. Without it the failure would come from the wrong folder.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // No one has write permission here, not even the owner, so the refusal also holds when the
    // tests run as an ordinary user.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const RunResult result =
        run_kelpsift_into(c.args, dir.path(), streams.path(), as_unprivileged_user());
    EXPECT_EQ(result.status, 1);
    // Comparing the whole text also shows that a run with two inputs reports the folder once, and
    // that the missing input is not mentioned.
    EXPECT_EQ(result.err, refused);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(directory_tree(dir.path()), (std::vector<std::string>{"in.fmp12", "ro/"}));
  }
}

TEST(OutputPlan, SqliteDatabaseThatCannotBeCreated) {
  TempDir dir;
  dir.write("in.fmp12", empty_database());
  dir.write("plain", {'p'});
  const RunResult result =
      run_kelpsift({"-f", "sqlite", "-o", "plain/x.db", "in.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // The log would lie beside the database, so both fail on the regular file "plain". The warning
  // comes first, and a run without a log gets no summary pointing to one.
  EXPECT_EQ(result.err,
            "Warning: could not open log file plain/x.log\n"
            "Cannot create SQLite database: plain/x.db\n");

  // Its log line, seen with -v: the database is written under a temporary name beside its own,
  // which cannot be made.
  const RunResult verbose =
      run_kelpsift({"-v", "-f", "sqlite", "-o", "plain/x.db", "in.fmp12"}, dir.path());
  // The search text starts with the bracket that closes the time stamp, so the match does not
  // depend on the time.
  EXPECT_NE(verbose.err.find("] [ERROR] Cannot create a file beside plain/x.db: Not a directory"),
            std::string::npos)
      << verbose.err;
  EXPECT_EQ(verbose.err.find("[INFO]"), std::string::npos);  // the run ended before its lines
}

// A database takes its name by replacing a file or a link; a folder, a pipe or a device there
// is refused and left as it is (renaming over /dev/null would replace the device).
TEST(OutputPlan, SqliteDatabaseNameTakenByWhatNoFileMayReplace) {
  struct Case {
    const char* output;    // the -o text
    const char* database;  // the name the database would take
    // Puts the obstacle at the database's path before the run. It returns void because ASSERT_EQ,
    // used in one of the lambdas, can only leave a function that returns nothing.
    std::function<void(const fs::path&)> make;
    const char* kind;
  };
  // The two cases arrive at the name differently: "out/" is a directory, so the database takes the
  // input's stem and becomes out/in.db, while x.db is the name given.
  const std::vector<Case> cases = {
      {"out/", "out/in.db", [](const fs::path& p) { fs::create_directories(p); }, "a folder"},
      {"x.db", "x.db", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "a device, pipe or socket"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("in.fmp12", empty_database());
    c.make(dir / c.database);
    const RunResult result =
        run_kelpsift({"-v", "-f", "sqlite", "-o", c.output, "in.fmp12"}, dir.path());
    EXPECT_EQ(result.status, 1) << c.database;
    EXPECT_NE(result.err.find(std::string("] [ERROR] Cannot replace ") + c.database +
                              " with a database: it is " + c.kind + "\n"),
              std::string::npos)
        << c.database << result.err;
    EXPECT_NE(result.err.find(std::string("Cannot create SQLite database: ") + c.database + "\n"),
              std::string::npos)
        << c.database;
    // Only the file's type is queried, without following a link. Opening the pipe to look at it
    // could block, as it has no other end.
    const fs::file_status status = fs::symlink_status(dir / c.database);
    EXPECT_TRUE(fs::is_directory(status) || fs::is_fifo(status)) << c.database;
    const fs::path folder = (dir / c.database).parent_path();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no fixed order, so the names are sorted before the
    // exact comparison.
    std::sort(names.begin(), names.end());
    const std::string left = fs::path(c.database).filename().string();
    // Beside a pipe, no log is planned: it goes where a standard-output run's goes.
    const std::vector<std::string> expected =
        folder == dir.path() ? std::vector<std::string>{"in.fmp12", "in.log", left}
                             : std::vector<std::string>{"in.db", "in.log"};
    EXPECT_EQ(names, expected) << c.database;  // no temporary left
  }
}

// SQLite would take these names as databases that vanish with the connection.
TEST(OutputPlan, SqliteNamesThatMeanNoFile) {
  TempDir dir;
  dir.write("in.fmp12", empty_database());
  // The name must be treated as an ordinary path: a regular file called ":memory:" has to be there
  // afterwards, or the exported data would be gone with the process.
  const RunResult memory = run_kelpsift({"-f", "sqlite", "-o", ":memory:", "in.fmp12"}, dir.path());
  EXPECT_EQ(memory.status, 0) << memory.err;
  EXPECT_TRUE(fs::is_regular_file(dir / ":memory:"));

  // An empty -o counts as given, so it does not fall back to in.db as a missing one would. SQLite
  // would open a private temporary database for it, so the run has to fail instead.
  const RunResult empty = run_kelpsift({"-f", "sqlite", "-o", "", "in.fmp12"}, dir.path());
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  // The log name is derived from the empty output name, which leaves only the suffix ".log".
  EXPECT_EQ(empty.err,
            "Cannot create SQLite database: \n"
            "Run failed: 1 error, 0 warnings; see the log .log\n");
}

// An -o that is a device (or standard output by its name) gets no log or folder beside it: they
// go where a standard-output run puts them.
TEST(OutputPlan, NothingIsPlannedBesideADevice) {
  Hbam7Database db;
  // One row is enough to tell the two devices apart: /dev/stdout must pass on the header and the
  // row, and /dev/null must swallow them.
  db.table(1, "T").column(1, "x").record(1, {{1, "v"}});
  for (const std::string output : {"/dev/stdout", "/dev/null"}) {
    SCOPED_TRACE(output);
    TempDir dir;
    dir.write("in.fmp12", db.build());
    const RunResult result = run_kelpsift({"-o", output, "in.fmp12"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, output == "/dev/stdout" ? "x\nv\n" : "");
    const std::vector<std::string> log = log_lines(dir / "in.log");
    // Guards the fixed positions read next: Opening and Format come first, then Output at 2 and
    // Container dir at 3.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[2], "[INFO] Output: " + output);
    EXPECT_EQ(log[3], "[INFO] Container dir: in_files");
    EXPECT_FALSE(fs::exists(output + ".log"));
    EXPECT_FALSE(fs::exists(output + "_files"));
  }
}

TEST(OutputPlan, FullDiskMakesTheExitStatusOne) {
  // Every write to this device fails with "No space left on device", which stands in for a full
  // disk. Systems without it skip the test.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  dir.write("in.fmp12", empty_database());
  // A device named directly or through a link: its log goes where a standard-output run's goes,
  // never beside the device.
  fs::create_symlink("/dev/full", dir / "full.json");
  for (const std::string output : {"full.json", "/dev/full"}) {
    SCOPED_TRACE(output);
    // JSON is chosen because an empty database still produces "{}". Its CSV output is empty, so
    // there would be no write that could fail.
    const RunResult single = run_kelpsift({"-f", "json", "-o", output, "in.fmp12"}, dir.path());
    EXPECT_EQ(single.status, 1);
    EXPECT_EQ(single.err, "Error: cannot write to " + output +
                              ": No space left on device\n"
                              "Run failed: 1 error, 0 warnings; see the log in.log\n");
    const std::vector<std::string> lines = log_lines(dir / "in.log");
    // Two entries are read from the end, so the log needs at least that many lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[INFO] Complete: 0 table(s), 0 total rows");
    // The write error is logged after the Complete line, so that line alone does not mean the data
    // reached its destination; the exit status does.
    EXPECT_EQ(lines.back(), "[ERROR] Cannot write to " + output + ": No space left on device");
    // This is the name the usual rule would derive from full.json, had the link not been
    // recognised as leading to a device.
    EXPECT_FALSE(fs::exists(dir / "full.log"));
    EXPECT_FALSE(fs::exists("/dev/full.log"));
  }

  // Standard output is the data stream of the stream plan; -l writes no log.
  const struct {
    // A single string rather than a list, because it is pasted into a shell command as it stands.
    std::string args;
    // An empty text also means the run is expected to succeed; the exit status is derived from it
    // below.
    std::string err;
  } streams[] = {
      {"-f json in.fmp12",
       "Error: cannot write to standard output: No space left on device\n"
       "Run failed: 1 error, 0 warnings; see the log in.log\n"},
      {"-l in.fmp12", ""},  // the empty database has no table to list
      {"-l in.fmp12 in.fmp12", "Error: the same input is given twice: in.fmp12\n"},
  };
  for (const auto& stream : streams) {
    // The shell is used here because standard output itself must be /dev/full. After the cd, the
    // inputs, the log and err.txt all resolve inside the temporary directory.
    const std::string command = "cd '" + dir.path().string() + "' && '" KELPSIFT_BINARY "' " +
                                stream.args + " > /dev/full 2> err.txt";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, and WEXITSTATUS is meaningful only if the shell ended
    // normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), stream.err.empty() ? 0 : 1) << stream.args;
    EXPECT_EQ(read_file(dir / "err.txt"), stream.err) << stream.args;
  }
  // The last line still comes from the first of these commands, since the two listings after it
  // write no log. The earlier runs in this directory would have named their output file here, not
  // standard output.
  EXPECT_EQ(log_lines(dir / "in.log").back(),
            "[ERROR] Cannot write to standard output: No space left on device");
}

}  // namespace kelpsift::test
