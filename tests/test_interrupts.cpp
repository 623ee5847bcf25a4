// Interrupted runs, through the built binary: SIGINT and SIGTERM remove the outputs still being
// written, log the interruption and end the run with 130 or 143; nothing half-written is left
// under a final name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/db_builder.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};

// Starts kelpsift in cwd with its standard output and error in files there.
pid_t start_kelpsift(const std::vector<std::string>& args, const fs::path& cwd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(cwd.c_str()) != 0) _exit(127);
  const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  std::vector<char*> argv = {const_cast<char*>(KELPSIFT_BINARY)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(KELPSIFT_BINARY, argv.data());
  _exit(127);
}

// The names in folder that belong to temporary files.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.find(".kelpsift-") != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST(Interrupts, RemoveTheUnfinishedOutputsAndEndWithTheSignalsStatus) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const std::string name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    Hbam7Database db;
    db.table(1, "People")
        .column(1, "name")
        .column(2, "Photo")
        .record(1, {{1, "Ann"}, container_value(2, kPng)});
    TempDir dir;
    dir.write("in.fmp12", db.build());
    // The photo's name is a pipe no one reads: the run waits there, with People.csv unfinished.
    fs::create_directories(dir / "out/People");
    ASSERT_EQ(mkfifo((dir / "out/People/1_Photo.png").c_str(), 0644), 0);

    const pid_t pid = start_kelpsift({"-o", "out/", "in.fmp12"}, dir.path());
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries_in(dir / "out").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(temporaries_in(dir / "out").size(), 1u) << "the table file is being written";
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);

    EXPECT_EQ(temporaries_in(dir / "out"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "out/People.csv"));
    EXPECT_EQ(read_file(dir / "stderr.txt"), "\nInterrupted by " + name + "\n");
    const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[ERROR] Interrupted by " + name + "; unfinished outputs removed");
  }
}

}  // namespace
}  // namespace kelpsift::test
