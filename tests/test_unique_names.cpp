// Names made unique by "_2", "_3", ...: the suffix rule with a cut to make room, and the scopes
// that compare exactly or as SQLite does.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "output/unique_names.h"

namespace kelpsift::test {
namespace {

TEST(FirstFreeName, TriesTheSuffixesInOrderAndLetsTheCandidateCut) {
  std::set<std::string> taken = {"abcd"};
  for (int suffix = 2; suffix <= 9; ++suffix) taken.insert("abc_" + std::to_string(suffix));
  const auto is_taken = [&](const std::string& name) { return taken.contains(name); };
  // Each candidate keeps to five bytes: the name is cut to make room for its ending.
  const auto within_five = [](const std::string& ending) {
    return std::string("abcd").substr(0, 5 - ending.size()) + ending;
  };
  EXPECT_EQ(first_free_name("free", within_five, is_taken), "free");
  EXPECT_EQ(first_free_name("abcd", within_five, is_taken), "ab_10");
}

TEST(NameScope, ComparesAsItIsAsked) {
  const std::vector<std::string> names = {"People",   "people",   "People",
                                          "PEOPLE_2", "\xC3\x84", "\xC3\xA4"};
  NameScope exact;
  NameScope folded(NameScope::Compare::ascii_case_folded);
  std::vector<std::string> exact_names;
  std::vector<std::string> folded_names;
  std::vector<std::string> folded_met;
  for (const std::string& name : names) {
    exact_names.push_back(exact.unique(name));
    const NameScope::Given given = folded.take(name);
    folded_names.push_back(given.name);
    folded_met.push_back(given.met);
  }
  EXPECT_EQ(exact_names, (std::vector<std::string>{"People", "people", "People_2", "PEOPLE_2",
                                                   "\xC3\x84", "\xC3\xA4"}));
  // SQLite folds ASCII letters only.
  EXPECT_EQ(folded_names, (std::vector<std::string>{"People", "people_2", "People_3", "PEOPLE_2_2",
                                                    "\xC3\x84", "\xC3\xA4"}));
  EXPECT_EQ(folded_met, (std::vector<std::string>{"", "People", "People", "people_2", "", ""}));
}

}  // namespace
}  // namespace kelpsift::test
