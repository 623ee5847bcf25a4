// Every file and directory below a root, for tests that check what a run left behind.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kelpsift::test {

// Relative paths, sorted; directories end in '/'. Empty when root does not exist.
inline std::vector<std::string> directory_tree(const std::filesystem::path& root) {
  std::vector<std::string> entries;
  std::error_code missing;
  for (auto it = std::filesystem::recursive_directory_iterator(root, missing);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::string name = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory()) name += "/";
    entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace kelpsift::test
