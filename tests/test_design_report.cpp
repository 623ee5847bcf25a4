// The design report's parts: its JSON builder and the relationship diagram laid out by dot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "app/graph_layout.h"
#include "app/json_builder.h"

namespace kelpsift {
namespace {

TEST(JsonBuilder, NestsWithCommasAndIndentation) {
  JsonBuilder json;
  json.begin_object();
  json.member("name", "a \"b\"\n");
  json.member("count", 3);
  json.member("width", 612.5);
  json.member("hidden", false);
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
  json.number(std::numeric_limits<double>::quiet_NaN());
  json.number(std::numeric_limits<double>::infinity());
  json.number(0.1);
  json.number(std::int64_t{-9007199254740993});
  json.end_array();
  EXPECT_EQ(json.finish(), "[\n  null,\n  null,\n  0.1,\n  -9007199254740993\n]\n");
}

TEST(GraphLayout, LabelsAreQuotedForDot) {
  Graph graph;
  graph.nodes = {"Plain", "quo\"te", "back\\N slash", "two\nlines"};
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
  ASSERT_EQ(result.why, "");
  EXPECT_EQ(result.svg.rfind("<svg", 0), 0u);
  EXPECT_NE(result.svg.find(">People<"), std::string::npos);
  EXPECT_NE(result.svg.find("Orders &lt;&amp;&gt; &quot;x&quot;"), std::string::npos);
  EXPECT_NE(result.svg.find(">back\\N<"), std::string::npos) << result.svg;
  EXPECT_NE(result.svg.find(">id = person_id<"), std::string::npos);
  EXPECT_EQ(result.svg.find("<?xml"), std::string::npos);
}

TEST(GraphLayout, WithoutDotTheReasonIsGiven) {
  const char* saved = std::getenv("PATH");
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", "/nonexistent", 1);
  const LayoutResult result = lay_out_graph(Graph{{"A"}, {}});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(result.svg, "");
  EXPECT_EQ(result.why, "dot is not installed");
}

}  // namespace
}  // namespace kelpsift
