/*
 * Runs the built program on a pseudo-terminal and collects what it writes there, what it writes to
 * a pipe, and its exit status. run_kelpsift_on_terminal opens both channels and forks; the child
 * becomes the program in exec_child, while the parent closes its copies of the child's ends, reads
 * through read_until_closed and only then waits. That order matters: output nobody reads can block
 * the child, and an end the parent kept open would keep the reading from finishing.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

// CMake passes the path of the built binary.
#ifndef KELPSIFT_BINARY
#define KELPSIFT_BINARY "kelpsift"
#endif

namespace kelpsift::test {

namespace {

[[noreturn]] void exec_child(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                             const TerminalOptions& options, int terminal, int output) {
  // Only a session leader without a controlling terminal can take one, so setsid must come before
  // TIOCSCTTY.
  setsid();
  ioctl(terminal, TIOCSCTTY, 0);
  const int nothing = open("/dev/null", O_RDONLY);
  dup2(nothing, STDIN_FILENO);
  dup2(output, STDOUT_FILENO);
  dup2(terminal, STDERR_FILENO);
  if (chdir(cwd.c_str()) != 0) _exit(127);
  setenv("TERM", options.term.c_str(), 1);
  // Set after TERM, so a TERM entry in options.environment wins over options.term.
  for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
  std::vector<std::string> storage = {KELPSIFT_BINARY};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The standard streams are in place by now, so the original terminal and pipe descriptors can go
  // and the program inherits just those three.
  closefrom(STDERR_FILENO + 1);
  execv(argv[0], argv.data());
  _exit(127);
}

// Reads the terminal and the pipe until both are done; the terminal's end shows as EIO once the
// last holder of its other side has gone.
void read_until_closed(int terminal, int pipe_end, std::string& terminal_bytes,
                       std::string& pipe_bytes) {
  pollfd fds[2] = {{terminal, POLLIN, 0}, {pipe_end, POLLIN, 0}};
  std::string* sinks[2] = {&terminal_bytes, &pipe_bytes};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Any error but an interrupted read counts as the end, EIO included.
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
}

}  // namespace

TerminalRun run_kelpsift_on_terminal(const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd,
                                     const TerminalOptions& options) {
  termios raw{};
  // Raw mode leaves the bytes as written: a newline is not turned into a carriage return and a
  // newline.
  cfmakeraw(&raw);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = options.columns;
  int controller = -1;
  int terminal = -1;
  if (openpty(&controller, &terminal, nullptr, &raw, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(controller);
    close(out_pipe[0]);
    // With output_on_terminal set the pipe gets nothing, and run.out stays empty.
    exec_child(args, cwd, options, terminal, options.output_on_terminal ? terminal : out_pipe[1]);
  }
  close(terminal);
  close(out_pipe[1]);
  TerminalRun run;
  read_until_closed(controller, out_pipe[0], run.terminal, run.out);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

}  // namespace kelpsift::test
