// Running the built kelpsift as at a terminal: standard error (and, when asked, standard output)
// on a new pseudo-terminal, in raw mode so its bytes arrive as written.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelpsift::test {

struct TerminalRun {
  int status = -1;       // exit status, or -1 when the process did not exit normally
  std::string out;       // standard output when it is a pipe
  std::string terminal;  // every byte the terminal received
};

struct TerminalOptions {
  unsigned short columns = 80;
  bool output_on_terminal = false;  // standard output on the terminal too, as typed at a prompt
  std::string term = "xterm";       // the TERM the program sees
  std::vector<std::pair<std::string, std::string>> environment;  // further variables it sees
};

TerminalRun run_kelpsift_on_terminal(const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd,
                                     const TerminalOptions& options = {});

}  // namespace kelpsift::test
