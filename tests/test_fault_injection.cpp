// Failing writes, through the built binary with a fault-injection library preloaded: for every N,
// the Nth call that creates, writes, flushes, renames or links an output fails as on a full disk.
// Each such run must end with status 1 and a message naming the output, leave no temporary file,
// the input as it was, and under every final name either the earlier file planted there or the
// complete output of a run that did not fail: nothing half-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/harness.h"
#include "support/log_lines.h"
#include "support/plans.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

#ifdef KELPSIFT_FAULT_SHIM
const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};

Hbam7Database small_export() {
  Hbam7Database db;
  db.table(1, "People")
      .column(1, "name")
      .column(2, "Photo")
      .record(1, {{1, "Ann"}, container_value(2, kPng)})
      .record(2, {{1, "Bob"}, pool_ref(2, 0x2a)})
      .record(3, {{1, "Cy"}, pool_ref(2, 0x2a)})
      .pool_object(0x2a, kPng);
  db.table(2, "Orders").column(1, "item").record(1, {{1, "Pen"}});
  return db;
}

struct FaultRun {
  int status = -1;
  std::string err;
  std::string failed_path;  // empty: the run made fewer than N calls
};

// Runs kelpsift in cwd with the fault-injection library preloaded and the given settings in its
// environment; its standard output and error land in scratch.
RunResult run_shimmed(const std::vector<std::pair<std::string, std::string>>& settings,
                      const std::vector<std::string>& args, const fs::path& cwd,
                      const fs::path& scratch) {
  return run_kelpsift_into(args, cwd, scratch, [&] {
    for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
    setenv("LD_PRELOAD", KELPSIFT_FAULT_SHIM, 1);
  });
}

FaultRun run_failing_at(long n, const std::vector<std::string>& args, const fs::path& cwd,
                        const fs::path& scratch) {
  const fs::path report = scratch / "failed_path.txt";
  fs::remove(report);
  const RunResult result = run_shimmed(
      {{"KELPSIFT_FAIL_AT", std::to_string(n)}, {"KELPSIFT_FAIL_REPORT", report.string()}}, args,
      cwd, scratch);
  FaultRun run;
  run.status = result.status;
  run.err = result.err;
  if (fs::exists(report)) run.failed_path = read_file(report);
  return run;
}

// The final name a message gives for a path: a temporary ".<name>.kelpsift-<pid>-<n>" is named
// by its final name; a folder below the output by itself.
std::string final_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t mark = base.find(".kelpsift-");
  if (base.starts_with('.') && mark != std::string::npos) base = base.substr(1, mark - 1);
  return folder + base;
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.find(".kelpsift-") != std::string::npos) names.push_back(entry.path());
  }
  return names;
}

// Every output file below root by its relative path, with its bytes: the input, the logs (the
// record of the run, never replaced) and the harness's streams left out.
std::map<std::string, std::string> outputs_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).string();
    if (name.ends_with(".log") || name.ends_with(".fmp12")) continue;
    files[name] = read_file(entry.path());
  }
  return files;
}

// What a test plants under a final name before the run.
std::string earlier_bytes(const std::string& name) {
  return "earlier " + name + "\n";
}

bool database_is_sound(const fs::path& path) {
  sqlite3* db = nullptr;
  bool sound = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  sound = sound &&
          sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW &&
          std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) == "ok";
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return sound;
}
#endif

TEST(FaultInjection, EveryFailedOutputCallFailsTheRunAndLeavesNothingHalfWritten) {
#ifndef KELPSIFT_FAULT_SHIM
  GTEST_SKIP() << "the fault-injection library is not built with the sanitizers";
#else
  const Bytes input = small_export().build();
  for (const OutputPlan* plan_of_run :
       {&plans::kStandardOutput, &plans::kCsvDirectory, &plans::kJsonFile, &plans::kSqlDirectory,
        &plans::kSqlFile, &plans::kSqlite, &plans::kPoolDump}) {
    const OutputPlan& plan = *plan_of_run;
    std::vector<std::string> args = plan.args;
    args.push_back("in.fmp12");
    // The outputs of a run that does not fail: each final name gets an earlier file below.
    TempDir reference;
    reference.write("in.fmp12", input);
    ASSERT_EQ(run_kelpsift(args, reference.path()).status, 0) << plan.what;
    const std::map<std::string, std::string> complete = outputs_below(reference.path());
    ASSERT_FALSE(complete.empty()) << plan.what;
    long n = 1;
    for (; n < 500; ++n) {
      SCOPED_TRACE(std::string(plan.what) + ", failing call " + std::to_string(n));
      TempDir scratch;
      TempDir dir;
      dir.write("in.fmp12", input);
      for (const auto& [name, bytes] : complete) {
        const std::string earlier = earlier_bytes(name);
        dir.write(name, Bytes(earlier.begin(), earlier.end()));
      }
      const FaultRun run = run_failing_at(n, args, dir.path(), scratch.path());
      const std::map<std::string, std::string> left = outputs_below(dir.path());
      for (const auto& [name, bytes] : complete) {
        const auto found = left.find(name);
        // A file the run finished may differ from the run without a fault (a container file
        // that could not be written leaves its value out, its manifest line too), but never
        // stops in the middle of a line of it.
        const bool earlier = found != left.end() && found->second == earlier_bytes(name);
        const bool cut_short = found == left.end() ||
                               (found->second.size() < bytes.size() &&
                                bytes.starts_with(found->second) && !found->second.ends_with('\n'));
        EXPECT_TRUE(earlier || !cut_short)
            << name << " is neither the earlier file nor whole: "
            << (found == left.end() ? std::string("(missing)") : found->second) << "\n"
            << run.failed_path << "\n"
            << run.err;
      }
      if (run.failed_path.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;  // every output call succeeded
        break;
      }
      if (run.failed_path.starts_with("link:")) {
        // A pool object's later reference becomes a copy where no hard link can be made.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_bytes(dir / run.failed_path.substr(5)), kPng);
        continue;
      }
      EXPECT_EQ(run.status, 1) << run.failed_path << "\n" << run.err;
      const std::string named = final_name(run.failed_path);
      std::string messages = run.err;
      if (fs::exists(dir / plan.log)) {
        for (const std::string& line : log_lines(dir / plan.log)) messages += line + "\n";
      }
      const std::string relative = named.starts_with(dir.path().string() + "/")
                                       ? named.substr(dir.path().string().size() + 1)
                                       : named;
      EXPECT_NE(messages.find(relative), std::string::npos)
          << "no message names " << relative << " (" << run.failed_path << "):\n"
          << messages;
      // The output whose call failed keeps the earlier file.
      if (complete.contains(relative)) {
        EXPECT_EQ(read_file(dir / relative), earlier_bytes(relative)) << relative;
      }
      EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(read_bytes(dir / "in.fmp12"), input) << "the input was changed";
      if (fs::exists(dir / "in.db") && read_file(dir / "in.db") != earlier_bytes("in.db")) {
        EXPECT_TRUE(database_is_sound(dir / "in.db"));
      }
      if (HasFailure()) return;
    }
    EXPECT_GT(n, 3) << plan.what << ": the export must make several output calls";
  }
#endif
}

#ifdef KELPSIFT_FAULT_SHIM
// Runs kelpsift in cwd with the fault-injection library preloaded as an adversary: just before
// the run first creates something inside folder, the folder is moved aside and a link to target
// put in its place.
RunResult run_with_folder_swapped(const fs::path& folder, const fs::path& target,
                                  const std::vector<std::string>& args, const fs::path& cwd,
                                  const fs::path& scratch) {
  return run_shimmed(
      {{"KELPSIFT_SWAP_FOLDER", folder.string()}, {"KELPSIFT_SWAP_TO", target.string()}}, args, cwd,
      scratch);
}
#endif

// A folder of the output swapped for a link while the run goes, after it was made and checked
// and before a file or folder is created in it: what the run had opened stays where it was, and
// what it opens afterwards is refused at the link, so nothing reaches where the link points.
TEST(FolderSwaps, DuringTheRunSendNothingOutsideTheOutput) {
#ifndef KELPSIFT_FAULT_SHIM
  GTEST_SKIP() << "the fault-injection library is not built with the sanitizers";
#else
  Hbam7Database db;
  db.table(1, "People")
      .column(1, "name")
      .column(2, "Photo")
      .record(1, {{1, "Ann"}, container_value(2, kPng)})
      .record(2, {{1, "Bob"}, container_value(2, kPng)})
      .pool_object(4, kPng);
  const Bytes input = db.build();
  const std::string refused = ": a symbolic link is there, and it is not followed\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string folder;   // below the run's directory
    std::string warning;  // a line standard error holds
  } cases[] = {
      {"a table's folder, before its first file",
       {"-o", "out/"},
       "out/People",
       "Error: cannot write out/People/2_Photo.png" + refused},
      {"the folder beside the data file, before its table's folder",
       {"-o", "all.csv"},
       "all_files",
       "Error: cannot write all_files/People/1_Photo.png" + refused},
      {"the pool folder, before its manifest",
       {"--dump-container-pool", "-o", "dump"},
       "dump/container_pool",
       "Error: cannot write dump/container_pool/People" + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir scratch;
    TempDir dir;
    dir.write("in.fmp12", input);
    dir.write("outside/victim", {'k', 'e', 'e', 'p'});
    const fs::path root = fs::canonical(dir.path());
    std::vector<std::string> args = c.args;
    args.push_back("in.fmp12");
    const RunResult run =
        run_with_folder_swapped(root / c.folder, root / "outside", args, root, scratch.path());
    ASSERT_TRUE(fs::is_symlink(root / c.folder)) << "the folder was not swapped\n" << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    std::vector<std::string> outside;
    for (const auto& entry : fs::recursive_directory_iterator(root / "outside")) {
      outside.push_back(entry.path().filename());
    }
    EXPECT_EQ(outside, std::vector<std::string>{"victim"});
    EXPECT_EQ(read_file(root / "outside/victim"), "keep");
    EXPECT_EQ(temporaries_in(root), std::vector<std::string>{});
  }
#endif
}

}  // namespace
}  // namespace kelpsift::test
