/*
 * Reads a whole log afresh into lines without their stamps, and repeats that reading after each
 * batch of folder events until a wanted line appears.
 */
#include "support/log_lines.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "support/harness.h"

namespace kelpsift::test {

std::vector<std::string> log_lines(const std::filesystem::path& log_file) {
  std::vector<std::string> lines;
  const std::string text = read_file(log_file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The cut is at the first "] " only: "[12:00] [INFO] done" becomes "[INFO] done", and a line
    // without that mark stays whole.
    const std::size_t stamp_end = line.find("] ");
    lines.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
    start = end + 1;
  }
  return lines;
}

bool wait_for_log_line(const std::filesystem::path& log_file, const std::string& line) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  // The folder is watched, not the file, because the log may not exist yet and a missing path
  // cannot be watched.
  const std::string folder = log_file.parent_path().string();
  const bool watched =
      inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) >= 0;
  // Looked at after the watch is in place, so no change falls between a look and the wait.
  const auto holds = [&] {
    const std::vector<std::string> lines = log_lines(log_file);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  alignas(inotify_event) char events[4096];
  while (watched && !holds()) {
    // Blocks until something changes; events queued since the watch began return at once.
    if (read(watch, events, sizeof events) <= 0) break;
  }
  const bool found = watched && holds();
  close(watch);
  return found;
}

}  // namespace kelpsift::test
