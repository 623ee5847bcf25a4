/*
 * Runs the built program in a child process and gathers its exit status and output, next to
 * helpers for temporary folders and file reading. run_kelpsift takes the output through two pipes,
 * while run_kelpsift_into goes through start_kelpsift and reads it back from files once the child
 * has ended. Steps passed as in_child run between fork and exec, so a change of user or a file
 * size limit reaches the program and leaves the test process as it was. A child that cannot start
 * the program ends with _exit and never returns into the test code.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <stdexcept>

// CMake passes the path of the built binary.
#ifndef KELPSIFT_BINARY
#define KELPSIFT_BINARY "kelpsift"
#endif

namespace kelpsift {

std::ostream& operator<<(std::ostream& out, ReaderError error) {
  return out << reader_error_message(error) << " (" << error_number(error) << ")";
}

std::ostream& operator<<(std::ostream& out, Flow flow) {
  switch (flow) {
    case Flow::go_on:
      return out << "go_on";
    case Flow::next_sector:
      return out << "next_sector";
    case Flow::stop:
      return out << "stop";
  }
  return out << "flow " << static_cast<int>(flow);
}

}  // namespace kelpsift

namespace kelpsift::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelpsift-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in pattern itself, so pattern holds the real name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The file system calls below report into this code, so that a failure throws nothing out of the
  // destructor.
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable so they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a directory only when it is advanced, so adding the owner's rights here
    // comes in time for the descent.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  fs::path full = path_ / name;
  if (full.has_parent_path()) fs::create_directories(full.parent_path());
  std::ofstream stream(full, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw std::runtime_error("cannot write " + full.string());
  return full;
}

namespace {

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, so a finished pipe keeps its slot without waking the
        // loop again.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

RunResult run_kelpsift(const std::vector<std::string>& args, const fs::path& cwd) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_storage;
  argv_storage.push_back(KELPSIFT_BINARY);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_storage, which must be complete before this loop: a later
  // push_back could move the strings.
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent holds a write end, the matching read end never reports the end of data and
  // drain would not return.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // Draining comes before waitpid: a child that fills a pipe blocks until someone reads, and would
  // never exit.
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

void exec_kelpsift(const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>(KELPSIFT_BINARY)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(KELPSIFT_BINARY, argv.data());
  _exit(127);
}

pid_t start_kelpsift(const std::vector<std::string>& args, const fs::path& cwd,
                     const fs::path& folder, const std::function<void()>& in_child) {
  const fs::path out_path = folder / "stdout.txt";
  const fs::path err_path = folder / "stderr.txt";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The output files are already open here, so they stay writable even when in_child gives up
    // root.
    if (in_child) in_child();
    exec_kelpsift(args);
  }
  return pid;
}

RunResult run_kelpsift_into(const std::vector<std::string>& args, const fs::path& cwd,
                            const fs::path& folder, const std::function<void()>& in_child) {
  const pid_t pid = start_kelpsift(args, cwd, folder, in_child);
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(folder / "stdout.txt");
  run.err = read_file(folder / "stderr.txt");
  return run;
}

std::optional<SystemUser> unprivileged_user() {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  // getpwnam returns storage that later lookups may overwrite, so the two numbers are copied out.
  return SystemUser{entry->pw_uid, entry->pw_gid};
}

std::function<void()> as_unprivileged_user() {
  // The user is looked up now, in the calling process, and captured by value; a missing user
  // therefore throws before the fork.
  const std::optional<SystemUser> user = geteuid() == 0 ? unprivileged_user() : std::nullopt;
  if (geteuid() == 0 && !user) throw std::runtime_error("no user nobody to run as");
  return [user] {
    if (!user) return;
    // The user id goes last, because without root neither the groups nor the group id could be
    // changed any more.
    if (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0) _exit(126);
  };
}

RunResult run_kelpsift_with_file_size_limit(const std::vector<std::string>& args,
                                            const fs::path& cwd, std::uint64_t limit) {
  return run_kelpsift_into(args, cwd, cwd, [limit] {
    // An ignored signal stays ignored across exec, so the default action is restored in case the
    // test process ignores it.
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit size = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &size);
  });
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::string text = read_file(path);
  return {text.begin(), text.end()};
}

bool make_full_device(const std::filesystem::path& path) {
  constexpr unsigned kMemoryMajor = 1;
  constexpr unsigned kFullMinor = 7;
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(kMemoryMajor, kFullMinor)) == 0;
}

}  // namespace kelpsift::test
