// Reading a run log back in tests: its lines with the timestamps taken off.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelpsift::test {

// Each line of the log file as "[LEVEL] message" (the leading "[timestamp] " removed).
std::vector<std::string> log_lines(const std::filesystem::path& log_file);

}  // namespace kelpsift::test
