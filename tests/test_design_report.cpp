// The design report's parts: its JSON builder, the relationship diagram laid out by dot, and
// the page's outline of a catalogue's folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "app/design_report.h"
#include "app/graph_layout.h"
#include "app/json_builder.h"
#include "support/harness.h"
#include "support/json_check.h"

namespace kelpsift {
namespace {

using test::json_fault;

// Exercises the design report's parts from small JSON documents up to a whole page. Builder calls
// are made in document order and checked against the exact finished text. Graphs are checked both
// as dot source and as the SVG that a dot program found through PATH returns, including runs where
// dot is absent or too slow. The page test builds a catalogue of nested folders and counts markup
// in the HTML, and the last test checks the JSON checker itself by its fault messages.
TEST(JsonBuilder, NestsWithCommasAndIndentation) {
  JsonBuilder json;
  json.begin_object();
  json.member("name", "a \"b\"\n");
  json.member("count", 3);
  json.member("width", 612.5);
  json.member("hidden", false);
  // A key can also be written on its own, and the next value written, here null and below two
  // arrays, belongs to it.
  json.key("none");
  json.null();
  json.key("empty");
  json.begin_array();
  json.end_array();
  json.key("items");
  json.begin_array();
  json.begin_object();
  json.member("id", 1);
  json.end_object();
  json.string("x");
  json.end_array();
  json.end_object();
  EXPECT_EQ(json.finish(),
            "{\n"
            "  \"name\": \"a \\\"b\\\"\\n\",\n"
            "  \"count\": 3,\n"
            "  \"width\": 612.5,\n"
            "  \"hidden\": false,\n"
            "  \"none\": null,\n"
            "  \"empty\": [],\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": 1\n"
            "    },\n"
            "    \"x\"\n"
            "  ]\n"
            "}\n");
}

TEST(JsonBuilder, NumbersNoJsonReaderRejects) {
  JsonBuilder json;
  json.begin_array();
  // JSON has no literal for NaN or infinity, so null takes their place and the array keeps its
  // four elements.
  json.number(std::numeric_limits<double>::quiet_NaN());
  json.number(std::numeric_limits<double>::infinity());
  json.number(0.1);
  // This is -(2^53 + 1), which a double cannot hold; passing through one would print a last digit
  // of 2 instead of 3.
  json.number(std::int64_t{-9007199254740993});
  json.end_array();
  EXPECT_EQ(json.finish(), "[\n  null,\n  null,\n  0.1,\n  -9007199254740993\n]\n");
}

TEST(GraphLayout, LabelsAreQuotedForDot) {
  Graph graph;
  // Dot replaces \N in a label with the node's own name, so the backslash must be doubled to stay
  // text. A line break becomes a space.
  graph.nodes = {"Plain", "quo\"te", "back\\N slash", "two\nlines"};
  // An edge names its ends by their index in nodes, so 0 and 1 come out as n0 and n1.
  graph.edges = {{0, 1, "a = b"}};
  EXPECT_EQ(graph_to_dot(graph),
            "digraph relationships {\n"
            "  graph [rankdir=LR, fontname=\"sans-serif\"];\n"
            "  node [shape=box, style=rounded, fontname=\"sans-serif\", fontsize=11];\n"
            "  edge [dir=none, fontname=\"sans-serif\", fontsize=9];\n"
            "  n0 [label=\"Plain\"];\n"
            "  n1 [label=\"quo\\\"te\"];\n"
            "  n2 [label=\"back\\\\N slash\"];\n"
            "  n3 [label=\"two lines\"];\n"
            "  n0 -> n1 [label=\"a = b\"];\n"
            "}\n");
}

TEST(GraphLayout, DotDrawsEveryNodeWithItsNameEscapedForXml) {
  Graph graph;
  graph.nodes = {"People", "Orders <&> \"x\"", "back\\N"};
  graph.edges = {{0, 1, "id = person_id"}, {0, 2, ""}};
  const LayoutResult result = lay_out_graph(graph);
  // This needs a real dot on PATH. An empty reason means success, and the test stops here
  // otherwise, as there would be no SVG to look at.
  ASSERT_EQ(result.why, "");
  EXPECT_EQ(result.svg.rfind("<svg", 0), 0u);
  EXPECT_NE(result.svg.find(">People<"), std::string::npos);
  EXPECT_NE(result.svg.find("Orders &lt;&amp;&gt; &quot;x&quot;"), std::string::npos);
  // Had dot expanded \N, the third node would read "backn2".
  EXPECT_NE(result.svg.find(">back\\N<"), std::string::npos) << result.svg;
  EXPECT_NE(result.svg.find(">id = person_id<"), std::string::npos);
  EXPECT_EQ(result.svg.find("<?xml"), std::string::npos);
}

TEST(GraphLayout, WithoutDotTheReasonIsGiven) {
  const char* saved = std::getenv("PATH");
  // The value is copied before PATH changes, because setenv may invalidate the pointer getenv
  // returned. PATH belongs to the whole process, so it is put back for later tests.
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", "/nonexistent", 1);
  const LayoutResult result = lay_out_graph(Graph{{"A"}, {}});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(result.svg, "");
  EXPECT_EQ(result.why, "dot is not installed");
}

// A dot that never ends is stopped when its time is up, and the page goes without a diagram.
TEST(GraphLayout, ADotThatTakesTooLongIsStopped) {
  const test::TempDir dir;
  const std::filesystem::path dot = dir / "dot";
  // exec makes sleep take over the shell's process, so stopping that process leaves no sleeper
  // behind. The temporary stream closes at the end of the statement, before the script is run.
  std::ofstream(dot) << "#!/bin/sh\nexec sleep 600\n";
  std::filesystem::permissions(dot, std::filesystem::perms::owner_all);
  const char* saved = std::getenv("PATH");
  // The script's directory goes in front of the old PATH, not in its place: this dot is found
  // first, and the script can still find sleep.
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", (dir.path().string() + ":" + path).c_str(), 1);
  const LayoutResult result = lay_out_graph(Graph{{"A"}, {}}, std::chrono::seconds(2));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(result.svg, "");
  EXPECT_EQ(result.why, "dot took longer than 2 seconds");
}

// ---- the page's outline ----

CustomFunction function_entry(std::uint64_t id, std::string name, DesignItemKind kind,
                              std::uint64_t folder) {
  CustomFunction function;
  function.item.id = id;
  function.item.name = std::move(name);
  function.item.kind = kind;
  // The folder is given by its id; 0 puts the entry at the top level.
  function.item.folder = folder;
  return function;
}

std::size_t occurrences_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping ones count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Folders a report names in any way: inside themselves, in a ring, one inside the next a
// hundred thousand deep. Each entry is shown once and the page closes every list it opens.
TEST(DesignPage, OutlineShowsEveryEntryOnceWhateverItsFolders) {
  DesignReport report;
  auto& functions = report.design.custom_functions;
  functions.push_back(function_entry(1, "self", DesignItemKind::folder, 1));
  // Folders 2 and 3 hold each other, so a walk down from the top level never reaches them or what
  // they contain.
  functions.push_back(function_entry(2, "ring a", DesignItemKind::folder, 3));
  functions.push_back(function_entry(3, "ring b", DesignItemKind::folder, 2));
  functions.push_back(function_entry(4, "in ring", DesignItemKind::item, 3));
  functions.push_back(function_entry(5, "lost", DesignItemKind::item, 77));
  constexpr std::uint64_t kDepth = 100000;
  // Level n has id 10 + n and sits in 9 + n, the level before: 11 is in 10, and 10 is at the top.
  // The last folder is 100009, which holds "deepest". Recursion per level could exhaust the stack
  // at this depth.
  for (std::uint64_t level = 0; level < kDepth; ++level) {
    functions.push_back(
        function_entry(10 + level, "deep", DesignItemKind::folder, level == 0 ? 0 : 9 + level));
  }
  functions.push_back(function_entry(10 + kDepth, "deepest", DesignItemKind::item, 9 + kDepth));
  const std::string page = design_report_html(report);
  for (const char* folder : {"self", "ring a", "ring b"}) {
    EXPECT_EQ(occurrences_of(page, "<span>" + std::string(folder) + "</span>"), 1u) << folder;
  }
  for (const char* function : {"in ring", "lost", "deepest"}) {
    EXPECT_EQ(occurrences_of(page, "<code>" + std::string(function) + "()</code>"), 1u) << function;
  }
  // The closing tag is part of the search so that only the whole name matches.
  EXPECT_EQ(occurrences_of(page, "<span>deep</span>"), kDepth);
  EXPECT_EQ(occurrences_of(page, "<ul"), occurrences_of(page, "</ul>"));
  EXPECT_EQ(occurrences_of(page, "<li"), occurrences_of(page, "</li>"));
}

// ---- the tests' JSON checker ----

TEST(JsonCheck, TellsWellFormedDocumentsFromOthers) {
  // Each text is paired with its expected fault, empty for a well-formed one. Offsets count bytes
  // from 0 and may lie just past the offending part: the repeated key ends at 11 and is reported
  // at 12. In "01" the 0 is already a whole number, which makes the 1 trailing text.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\": [1, -2.5e3, true, null, \"\\u00e9\\ud83d\\ude00\"]}\n", ""},
      {"\"caf\xc3\xa9\"", ""},
      {"{\"a\": 1,}", "offset 8: a key that is not a string"},
      {"{\"a\": 1, \"a\": 2}", "offset 12: the key \"a\" twice in one object"},
      {"[1] [2]", "offset 4: text after the document"},
      {"\"a\nb\"", "offset 2: a raw control character in a string"},
      {"\"\xff\"", "offset 1: a byte that begins no UTF-8 character"},
      {"\"\xed\xa0\x80\"", "offset 4: a surrogate in UTF-8"},
      {"\"\\ud800\"", "offset 7: a lone high surrogate"},
      {"01", "offset 1: text after the document"},
      {"[", "offset 1: a value of no known form"},
      {std::string(600, '[') + std::string(600, ']'), "offset 513: nested too deeply"},
  };
  for (const auto& [text, fault] : cases) EXPECT_EQ(json_fault(text), fault) << text;
}

}  // namespace
}  // namespace kelpsift
