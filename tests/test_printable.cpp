// The two ways a name from a file is shown: escaped in listings, messages and the log, and with
// '?' for each control character on the status line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/printable.h"

namespace kelpsift::test {
namespace {

TEST(PrintableName, EachRuleShowsControlCharactersItsOwnWay) {
  const struct {
    const char* what;
    std::string name;
    std::string escaped;
    std::string on_status_line;
  } cases[] = {
      {"plain", "People", "People", "People"},
      {"line breaks and a tab", "a\nb\rc\td", "a\\nb\\rc\\td", "a?b?c?d"},
      {"other C0 characters and DEL", std::string("x\x01y\x1Fz\x7F", 6), "x\\x01y\\x1fz\\x7f",
       "x?y?z?"},
      {"NUL", std::string("a\0b", 3), "a\\x00b", "a?b"},
      {"C1 characters",
       "a\xC2\x85"
       "b\xC2\x9F",
       "a\xC2\x85"
       "b\xC2\x9F",
       "a?b?"},
      {"other two-byte characters", "G\xC3\xB6teborg \xC2\xA0", "G\xC3\xB6teborg \xC2\xA0",
       "G\xC3\xB6teborg \xC2\xA0"},
      {"a lead byte at the end", "a\xC2", "a\xC2", "a\xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printable_name(c.name), c.escaped);
    EXPECT_EQ(name_for_status_line(c.name), c.on_status_line);
  }
}

}  // namespace
}  // namespace kelpsift::test
