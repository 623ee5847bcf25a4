// The manual page and the bash completion name exactly the formats of the format table and the
// options of the option list, in the table's order where they list formats.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "output/format.h"

namespace kelpsift::test {
namespace {

std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(KELPSIFT_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> table_formats() {
  std::vector<std::string> names;
  for (const OutputFormat& format : output_formats()) names.emplace_back(format.name);
  return names;
}

// "--format" for each long option, "-f" for each short one.
std::set<std::string> listed_options() {
  std::set<std::string> options;
  for (std::string_view name : long_option_names()) options.insert("--" + std::string(name));
  for (const char* letter = kShortOptions; *letter != '\0'; ++letter) {
    if (*letter != ':') options.insert(std::string("-") + *letter);
  }
  return options;
}

std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

std::string without_roff_escapes(std::string text) {
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The heading line of every entry of the page's OPTIONS section (the line after each .TP).
std::vector<std::string> man_option_headings() {
  const std::string page = source_file("doc/kelpsift.1.in");
  const std::size_t start = page.find(".SH OPTIONS");
  const std::size_t end = page.find(".SH ", start + 1);
  std::istringstream section(page.substr(start, end - start));
  std::vector<std::string> headings;
  std::string line;
  bool heading_next = false;
  while (std::getline(section, line)) {
    if (heading_next) headings.push_back(without_roff_escapes(line));
    heading_next = line == ".TP";
  }
  return headings;
}

TEST(DocumentedOptions, ManPageEntriesAreExactlyTheOptionList) {
  std::set<std::string> documented;
  for (const std::string& heading : man_option_headings()) {
    for (const std::string& option : all_matches(heading, std::regex(R"((--?[A-Za-z][a-z-]*))"))) {
      documented.insert(option);
    }
  }
  EXPECT_EQ(documented, listed_options());
}

TEST(DocumentedOptions, ManPageNamesTheFormatsOfTheTable) {
  std::string format_heading;
  for (const std::string& heading : man_option_headings()) {
    if (heading.find("--format") != std::string::npos) format_heading = heading;
  }
  EXPECT_EQ(all_matches(format_heading, std::regex(R"(\\fI([a-z0-9]+)\\fR)")), table_formats());
}

TEST(DocumentedOptions, CompletionOffersTheFormatsAndOptionsOfTheTable) {
  const std::string script = source_file("completion/kelpsift.bash");
  std::smatch formats;
  ASSERT_TRUE(std::regex_search(script, formats,
                                std::regex(R"(-f \| --format\)\s*\n\s*mapfile[^']*'([^']*)')")));
  EXPECT_EQ(all_matches(formats[1].str() + " ", std::regex(R"(([a-z0-9]+) )")), table_formats());

  // The list it falls back on when the program's usage text cannot be read.
  std::smatch fallback;
  ASSERT_TRUE(std::regex_search(script, fallback, std::regex(R"(options='([^']*)')")));
  const std::vector<std::string> words =
      all_matches(fallback[1].str(), std::regex(R"((--?[A-Za-z][a-z-]*))"));
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()), listed_options());
}

}  // namespace
}  // namespace kelpsift::test
