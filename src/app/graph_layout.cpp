// The relationship diagram's layout: the graph is written in dot's language to an anonymous
// file that becomes dot's standard input, and dot's standard output is read from a pipe, so the
// two never wait on each other. A dot that takes longer than its time is stopped: a graph a
// damaged file makes huge must not hold the report up for ever.
#include "app/graph_layout.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

extern char** environ;

namespace kelpsift {

namespace {

// A quoted dot string. Backslashes are doubled, as dot reads \N, \G, \l and the like in a label
// as escapes; line breaks become spaces, so a label stays one line.
std::string dot_quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char byte : text) {
    if (byte == '"' || byte == '\\') quoted += '\\';
    quoted += (byte == '\n' || byte == '\r') ? ' ' : byte;
  }
  return quoted + "\"";
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// From the first "<svg" on: dot starts with an XML prolog, a doctype and comments that do not
// belong inside an HTML page.
std::string svg_element(const std::string& output) {
  const std::size_t start = output.find("<svg");
  return start == std::string::npos ? std::string() : output.substr(start);
}

// Reads descriptor to its end into output; false when time_limit passes first.
bool read_until(int descriptor, std::chrono::seconds time_limit, std::string& output) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + time_limit;
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{descriptor, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return true;  // read what came; dot's status tells the rest
    if (polled == 0) continue;    // the deadline is checked above
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    output.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::string graph_to_dot(const Graph& graph) {
  std::string dot =
      "digraph relationships {\n"
      "  graph [rankdir=LR, fontname=\"sans-serif\"];\n"
      "  node [shape=box, style=rounded, fontname=\"sans-serif\", fontsize=11];\n"
      "  edge [dir=none, fontname=\"sans-serif\", fontsize=9];\n";
  for (std::size_t node = 0; node < graph.nodes.size(); ++node) {
    dot += "  n" + std::to_string(node) + " [label=" + dot_quoted(graph.nodes[node]) + "];\n";
  }
  for (const GraphEdge& edge : graph.edges) {
    dot += "  n" + std::to_string(edge.from) + " -> n" + std::to_string(edge.to) +
           " [label=" + dot_quoted(edge.label) + "];\n";
  }
  return dot + "}\n";
}

LayoutResult lay_out_graph(const Graph& graph, std::chrono::seconds time_limit) {
  std::unique_ptr<std::FILE, FileCloser> input(std::tmpfile());
  if (!input || !write_all(fileno(input.get()), graph_to_dot(graph)) ||
      ::lseek(fileno(input.get()), 0, SEEK_SET) != 0) {
    return {{}, "its input could not be written"};
  }
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {{}, "no pipe could be made"};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fileno(input.get()), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "dot";
  char format[] = "-Tsvg";
  char* arguments[] = {program, format, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, program, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    return {{}, spawned == ENOENT ? "dot is not installed" : "dot could not be started"};
  }

  std::string output;
  const bool finished = read_until(pipe_ends[0], time_limit, output);
  ::close(pipe_ends[0]);
  if (!finished) ::kill(child, SIGKILL);  // our own child, which stops nothing else
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) {
    return {{}, "dot took longer than " + std::to_string(time_limit.count()) + " seconds"};
  }
  if (!WIFEXITED(status)) return {{}, "dot did not finish"};
  if (WEXITSTATUS(status) == 127) return {{}, "dot is not installed"};
  if (WEXITSTATUS(status) != 0) {
    return {{}, "dot failed (status " + std::to_string(WEXITSTATUS(status)) + ")"};
  }
  std::string svg = svg_element(output);
  if (svg.empty()) return {{}, "dot gave no picture"};
  return {std::move(svg), {}};
}

}  // namespace kelpsift
