// Names made unique by a suffix: "name", then "name_2", "name_3", ... until one is free.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kelpsift {

// name when is_taken(name) is false, else the first with_ending("_2"), with_ending("_3"), ...
// that is free; with_ending makes the candidate from the ending (and may cut to make room).
template <class WithEnding, class IsTaken>
std::string first_free_name(std::string name, WithEnding&& with_ending, IsTaken&& is_taken) {
  for (int suffix = 2; is_taken(name); ++suffix) name = with_ending("_" + std::to_string(suffix));
  return name;
}

// The names given out in one scope (a table's columns, a run's tables), compared exactly or with
// ASCII letters in any case, as SQLite compares its names.
class NameScope {
 public:
  enum class Compare { exact, ascii_case_folded };
  explicit NameScope(Compare compare = Compare::exact) : compare_(compare) {}

  struct Given {
    std::string name;  // name itself, or name + "_2", "_3", ...
    std::string met;   // when a suffix was needed: the name given earlier that this one met
  };
  Given take(std::string_view name);
  // take(name).name
  std::string unique(std::string_view name) { return take(name).name; }

 private:
  std::string key(std::string_view name) const;

  Compare compare_;
  std::map<std::string, std::string> taken_;  // by key: the name as given out
};

}  // namespace kelpsift
