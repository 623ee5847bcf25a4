#include "support/log_lines.h"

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
    const std::size_t stamp_end = line.find("] ");
    lines.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
    start = end + 1;
  }
  return lines;
}

}  // namespace kelpsift::test
