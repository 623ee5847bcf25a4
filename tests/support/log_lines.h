// Reading a run log back in tests: its lines with the timestamps taken off.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelpsift::test {

// Each line of the log file as "[LEVEL] message" (the leading "[timestamp] " removed).
std::vector<std::string> log_lines(const std::filesystem::path& log_file);

// Waits until the log file holds line (as log_lines gives it), woken by each change the running
// program makes in the log's folder: no clock, no polling. False when the file system cannot be
// watched.
bool wait_for_log_line(const std::filesystem::path& log_file, const std::string& line);

}  // namespace kelpsift::test
