// The interrupt registry in a process of its own: each run's entries are its own, so a run that
// removes its log or its temporaries leaves the other runs' entries as they are, and an interrupt
// removes exactly the temporaries still entered and writes its line to exactly the logs still
// entered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/interrupts.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void touch(const fs::path& path) {
  std::ofstream(path) << "x";
}

// Two runs' logs and temporaries entered from two threads; the first run then finishes (its
// entries removed), and SIGTERM comes while the second is still going.
TEST(InterruptRegistry, AnInterruptReachesOnlyTheEntriesStillEntered) {
  TempDir dir;
  for (const char* name : {"a.tmp", "b.tmp", "b.db", "b.db-journal", "b.db-wal"}) {
    touch(dir / name);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    const int first_log = open((dir / "a.log").c_str(), O_WRONLY | O_CREAT, 0644);
    const int second_log = open((dir / "b.log").c_str(), O_WRONLY | O_CREAT, 0644);
    const int err = open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    dup2(err, STDERR_FILENO);
    InterruptRegistry registry;
    registry.arm();
    InterruptEntry first[2];
    InterruptEntry second[3];
    std::thread other([&] {
      first[0] = registry.enter_log(first_log);
      first[1] = registry.enter_temporary(folder, "a.tmp", false);
    });
    second[0] = registry.enter_log(second_log);
    second[1] = registry.enter_temporary(folder, "b.tmp", false);
    second[2] = registry.enter_temporary(folder, "b.db", true);
    other.join();
    for (InterruptEntry& entry : first) entry.reset();  // the first run is done
    raise(SIGTERM);
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_EQ(contents(dir / "stderr.txt"), "\nInterrupted by SIGTERM\n");
  EXPECT_EQ(contents(dir / "a.log"), "");
  const std::string line = contents(dir / "b.log");
  EXPECT_TRUE(line.ends_with("] [ERROR] Interrupted by SIGTERM; unfinished outputs removed\n"))
      << line;
  EXPECT_TRUE(fs::exists(dir / "a.tmp"));  // finished, so no longer the registry's
  for (const char* name : {"b.tmp", "b.db", "b.db-journal", "b.db-wal"}) {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
}

}  // namespace
}  // namespace kelpsift::test
