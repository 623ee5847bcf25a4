// Interrupted runs, through the built binary: SIGINT and SIGTERM remove the outputs still being
// written, log the interruption and end the run with 130 or 143; nothing half-written is left
// under a final name, and no journal or log of a database beside any name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};

// A PNG of 1 MiB, more than a pipe holds.
Bytes large_png() {
  Bytes bytes = kPng;
  bytes.resize(std::size_t{1} << 20, 0x42);
  return bytes;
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
    const Bytes large = large_png();
    Hbam7Database db;
    db.table(1, "People")
        .column(1, "name")
        .column(2, "Photo")
        .record(1, {{1, "Ann"}, container_value(2, large)});
    TempDir dir;
    dir.write("in.fmp12", db.build());
    // The photo's name is a pipe: the run opens it (People.csv unfinished by then) and its photo,
    // larger than a pipe holds, keeps the run writing there until the signal comes.
    fs::create_directories(dir / "out/People");
    const fs::path photo = dir / "out/People/1_Photo.png";
    ASSERT_EQ(mkfifo(photo.c_str(), 0644), 0);

    const pid_t pid = start_kelpsift({"-o", "out/", "in.fmp12"}, dir.path(), dir.path());
    ASSERT_GT(pid, 0);
    // Opening the pipe for reading returns once the run has opened it for writing.
    const int reader = open(photo.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);

    EXPECT_EQ(temporaries_in(dir / "out"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "out/People.csv"));
    EXPECT_EQ(read_file(dir / "stderr.txt"), "\nInterrupted by " + name + "\n");
    const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
    ASSERT_FALSE(lines.empty());
    // The photo's folder was there before the run: it stays, and the line says so.
    EXPECT_EQ(lines.back(), "[ERROR] Interrupted by " + name +
                                "; unfinished outputs removed; the container files of the "
                                "unfinished table stay in out/People");
  }
}

// Starts kelpsift -v in cwd, its standard output in a file there and its standard error into a
// pipe of one page that the test reads only after the signal: the run stops at its first line
// past that page, its outputs open, with no timing involved. The pipe's read end in err_pipe.
pid_t start_held_kelpsift(const std::vector<std::string>& args, const fs::path& cwd,
                          int& err_pipe) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  if (fcntl(ends[1], F_SETPIPE_SZ, 4096) < 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) {
    close(ends[1]);
    err_pipe = ends[0];
    return pid;
  }
  if (chdir(cwd.c_str()) != 0) _exit(127);
  const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, STDOUT_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[0]);
  std::vector<std::string> verbose = {"-v"};
  verbose.insert(verbose.end(), args.begin(), args.end());
  exec_kelpsift(verbose);
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Whatever SQLite may keep beside a database, anywhere below folder.
std::vector<std::string> side_files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      if (name.ends_with(suffix)) names.push_back(name);
    }
  }
  return names;
}

// Sixty tables of forty rows each: far more log lines than the pipe holds.
Hbam7Database many_tables() {
  Hbam7Database db;
  for (std::uint64_t t = 1; t <= 60; ++t) {
    db.table(t, "T" + std::to_string(t))
        .column(1, "n")
        .column(2, "text")
        .records(40, [](std::uint64_t i) {
          return Record{
              i + 1,
              {{1, std::to_string(i)}, {2, std::string(100, static_cast<char>('a' + i % 26))}}};
        });
  }
  return db;
}

TEST(Interrupts, OfAnSQLiteExportRemoveTheTemporaryDatabaseAndItsJournal) {
  const Bytes input = many_tables().build();
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const std::string name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    TempDir dir;
    dir.write("in.fmp12", input);
    // An earlier database under the name keeps it until the new one is complete.
    const bool earlier = signal_number == SIGTERM;
    const Bytes earlier_bytes = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    if (earlier) dir.write("out.db", earlier_bytes);

    int err_pipe = -1;
    const pid_t pid =
        start_held_kelpsift({"-f", "sqlite", "-o", "out.db", "in.fmp12"}, dir.path(), err_pipe);
    ASSERT_GT(pid, 0);
    // The run is held with some tables in the temporary database and more to come.
    const std::string third_table = "[INFO] Table 3/60: 'T3' (2 columns) — starting";
    ASSERT_TRUE(wait_for_log_line(dir / "out.log", third_table)) << "cannot watch the log";
    kill(pid, signal_number);
    const std::string err = read_all(err_pipe);
    close(err_pipe);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);

    if (earlier) {
      EXPECT_EQ(read_bytes(dir / "out.db"), earlier_bytes);
    } else {
      EXPECT_FALSE(fs::exists(dir / "out.db"));
    }
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(side_files_in(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(err.ends_with("\nInterrupted by " + name + "\n")) << err;
    const std::vector<std::string> lines = log_lines(dir / "out.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[ERROR] Interrupted by " + name + "; unfinished outputs removed");
    EXPECT_EQ(read_bytes(dir / "in.fmp12"), input) << "the input was changed";
  }
}

// Two hundred people with a photo each: far more "Container:" lines than the pipe holds.
Hbam7Database people_with_photos() {
  Hbam7Database db;
  db.table(1, "People").column(1, "name").column(2, "Photo");
  db.table(1).records(200, [](std::uint64_t i) {
    return Record{i + 1, {{1, "person " + std::to_string(i)}, container_value(2, kPng)}};
  });
  return db;
}

// The unfinished table's extracted files go with its unfinished file when the run made their
// folder; a folder that was there before may hold earlier files under the same names, so it
// stays, and the log line says so.
TEST(Interrupts, RemoveTheUnfinishedTablesContainerFilesOrSayWhereTheyStay) {
  const Bytes input = people_with_photos().build();
  for (const bool folder_there_before : {false, true}) {
    SCOPED_TRACE(folder_there_before ? "the folder was there before" : "the run made the folder");
    TempDir dir;
    dir.write("in.fmp12", input);
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    if (folder_there_before) dir.write("out/People/notes.txt", earlier);
    int err_pipe = -1;
    const pid_t pid = start_held_kelpsift({"-o", "out/", "in.fmp12"}, dir.path(), err_pipe);
    ASSERT_GT(pid, 0);
    // The run is held amid the table, some of its photos extracted.
    const std::string twentieth = "[INFO] Container: People/20_Photo.png";
    const auto under_way = [&] {
      const std::vector<std::string> lines = fs::exists(dir / "out/extract.log")
                                                 ? log_lines(dir / "out/extract.log")
                                                 : std::vector<std::string>{};
      return std::find(lines.begin(), lines.end(), twentieth) != lines.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!under_way() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(under_way()) << "the photos are being extracted";
    kill(pid, SIGINT);
    read_all(err_pipe);
    close(err_pipe);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);

    EXPECT_EQ(temporaries_in(dir / "out"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "out/People.csv"));
    const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
    ASSERT_FALSE(lines.empty());
    if (folder_there_before) {
      EXPECT_EQ(read_bytes(dir / "out/People/notes.txt"), earlier);
      EXPECT_TRUE(fs::exists(dir / "out/People/1_Photo.png"));
      EXPECT_EQ(lines.back(),
                "[ERROR] Interrupted by SIGINT; unfinished outputs removed; the container files "
                "of the unfinished table stay in out/People");
    } else {
      EXPECT_FALSE(fs::exists(dir / "out/People"));
      EXPECT_EQ(lines.back(), "[ERROR] Interrupted by SIGINT; unfinished outputs removed");
    }
  }
}

}  // namespace
}  // namespace kelpsift::test
