// Graphs laid out by Graphviz's `dot`, for the design report's relationship diagram. The
// program is run directly (no shell), fed the graph on standard input, and its SVG read back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kelpsift {

struct GraphEdge {
  std::size_t from = 0;  // node indexes
  std::size_t to = 0;
  std::string label;
};

struct Graph {
  std::vector<std::string> nodes;  // labels, any bytes: quoted for dot here
  std::vector<GraphEdge> edges;
};

// The graph in dot's language, every label a quoted string.
std::string graph_to_dot(const Graph& graph);

struct LayoutResult {
  std::string svg;  // the <svg> element alone, without an XML prolog; empty on failure
  std::string why;  // on failure: "dot is not installed", "dot failed (status 1)", ...
};

inline constexpr std::chrono::seconds kDotTimeLimit{60};

// Lays the graph out with `dot -Tsvg`, found on PATH; a dot still at work after time_limit is
// stopped ("dot took longer than 60 seconds").
LayoutResult lay_out_graph(const Graph& graph, std::chrono::seconds time_limit = kDotTimeLimit);

}  // namespace kelpsift
