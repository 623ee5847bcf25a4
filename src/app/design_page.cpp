// The design report as one HTML page: a contents list, then tables, relationships (drawn by
// Graphviz where it is installed, always listed), scripts, layouts, custom functions, value
// lists, privilege sets, accounts and themes. Every text from the file is escaped; the page
// has no script and loads nothing else.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "app/design_names.h"
#include "app/design_report.h"
#include "app/field_words.h"
#include "app/graph_layout.h"

namespace kelpsift {

namespace {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    switch (byte) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += byte;
    }
  }
  return out;
}

std::string name_or(const std::string* name, std::string_view missing) {
  return name != nullptr ? escaped(*name) : "<em>" + escaped(missing) + "</em>";
}

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:2em auto;max-width:72em;padding:0 1em;color:#222}"
    "h1{border-bottom:2px solid #446}h2{margin-top:2em;border-bottom:1px solid #99a}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "th,td{border:1px solid #ccd;padding:.2em .5em;text-align:left;vertical-align:top}"
    "th{background:#eef}ul.outline,ul.outline ul{list-style:none;padding-left:1.2em}"
    "li.folder>span{font-weight:bold}li.separator{color:#999}"
    "ol.steps{font-family:monospace;margin:.3em 0}"
    ".disabled{color:#999;text-decoration:line-through}"
    ".comment{color:#2a6a2a;font-style:italic}.hidden{opacity:.6}.note{color:#666}"
    ".diagram svg{max-width:100%;height:auto}";

// The sections, in page order: id and heading.
struct Section {
  const char* id;
  const char* heading;
};
constexpr Section kSections[] = {
    {"tables", "Tables"},
    {"relationships", "Relationships"},
    {"scripts", "Scripts"},
    {"layouts", "Layouts"},
    {"custom-functions", "Custom functions"},
    {"value-lists", "Value lists"},
    {"privilege-sets", "Privilege sets"},
    {"accounts", "Accounts"},
    {"themes", "Themes"},
};

class Page {
 public:
  explicit Page(const DesignReport& report) : report_(report), names_(report) {}

  std::string write() {
    html_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html_ += "<title>Design of " + escaped(report_.title) + "</title>\n";
    html_ += std::string("<style>") + kStyle + "</style>\n</head>\n<body>\n";
    html_ += "<h1>Design of " + escaped(report_.title) + "</h1>\n";
    contents();
    tables();
    relationships();
    scripts();
    layouts();
    custom_functions();
    value_lists();
    privilege_sets();
    accounts();
    themes();
    notes();
    html_ += "</body>\n</html>\n";
    return std::move(html_);
  }

 private:
  std::size_t count(std::string_view id) const {
    const Design& design = report_.design;
    if (id == "tables") return report_.tables.size();
    if (id == "relationships") return report_.structure.relationships.size();
    if (id == "scripts") return design.scripts.size();
    if (id == "layouts") return design.layouts.size();
    if (id == "custom-functions") return design.custom_functions.size();
    if (id == "value-lists") return design.value_lists.size();
    if (id == "privilege-sets") return design.privilege_sets.size();
    if (id == "accounts") return design.accounts.size();
    return design.themes.size();
  }

  void contents() {
    html_ += "<nav id=\"contents\">\n<h2>Contents</h2>\n<ul>\n";
    for (const Section& section : kSections) {
      html_ += std::string("<li><a href=\"#") + section.id + "\">" + section.heading + "</a> (" +
               std::to_string(count(section.id)) + ")</li>\n";
    }
    if (!report_.notes.empty()) html_ += "<li><a href=\"#notes\">What could not be read</a></li>\n";
    html_ += "</ul>\n</nav>\n";
  }

  void open_section(const Section& section) {
    html_ += std::string("<section id=\"") + section.id + "\">\n<h2>" + section.heading + "</h2>\n";
    if (count(section.id) == 0) html_ += "<p class=\"note\">None.</p>\n";
  }

  void close_section() { html_ += "</section>\n"; }

  void tables() {
    open_section(kSections[0]);
    for (std::size_t t = 0; t < report_.tables.size(); ++t) {
      const ReportTable& table = report_.tables[t];
      html_ += "<h3 id=\"table-" + std::to_string(t + 1) + "\">" + escaped(table.table->name) +
               "</h3>\n";
      if (!table.columns || table.columns->items.empty()) {
        html_ += "<p class=\"note\">No fields.</p>\n";
        continue;
      }
      html_ +=
          "<table class=\"fields\">\n<tr><th>Field</th><th>Type</th><th>Kind</th>"
          "<th>Options</th></tr>\n";
      for (std::size_t i = 0; i < table.columns->items.size(); ++i) {
        const ColumnInfo& column = table.columns->items[i];
        const FieldDefinition& definition = column.definition;
        std::string words;
        for (const std::string& word :
             field_words(definition, field_texts(*table.columns, i), names_.value_list_names())) {
          words += (words.empty() ? "" : ", ") + escaped(word);
        }
        html_ += "<tr><td>" + escaped(column.name) + "</td><td>" +
                 field_type_name(definition.type) + "</td><td>" + field_kind_name(definition.kind) +
                 "</td><td>" + words + "</td></tr>\n";
      }
      html_ += "</table>\n";
    }
    close_section();
  }

  std::string predicate_end(const PredicateEnd& end) const {
    std::string text = name_or(names_.occurrence(end.occurrence), "missing occurrence");
    text += "::";
    text += end.state == EndState::resolved ? escaped(end.field_name)
                                            : "<em>field " + std::to_string(end.field) + "</em>";
    return text;
  }

  void relationships() {
    open_section(kSections[1]);
    const FileStructure& structure = report_.structure;
    if (structure.relationships.empty()) return close_section();
    Graph graph;
    std::map<std::uint64_t, std::size_t> node_of;
    const auto node = [&](std::uint64_t key) {
      const auto found = node_of.find(key);
      if (found != node_of.end()) return found->second;
      const std::string* name = names_.occurrence(key);
      const std::string* table = names_.occurrence_table(key);
      std::string label = name != nullptr ? *name : "occurrence " + std::to_string(key);
      if (table != nullptr && name != nullptr && *table != *name) label += " (" + *table + ")";
      graph.nodes.push_back(label);
      return node_of[key] = graph.nodes.size() - 1;
    };
    for (const Relationship& relationship : structure.relationships) {
      std::string label;
      for (const Predicate& predicate : relationship.predicates) {
        if (!label.empty()) label += ", ";
        label += (predicate.left.state == EndState::resolved ? predicate.left.field_name : "?") +
                 " " + predicate_operator_text(predicate) + " " +
                 (predicate.right.state == EndState::resolved ? predicate.right.field_name : "?");
      }
      graph.edges.push_back(
          {node(relationship.left_occurrence), node(relationship.right_occurrence), label});
    }
    const LayoutResult diagram = lay_out_graph(graph);
    if (diagram.svg.empty()) {
      html_ += "<p class=\"note\">No diagram: " + escaped(diagram.why) +
               " (Graphviz draws it). The relationships:</p>\n";
    } else {
      html_ += "<div class=\"diagram\">\n" + diagram.svg + "</div>\n";
    }
    html_ += "<ul class=\"relationships\">\n";
    for (const Relationship& relationship : structure.relationships) {
      html_ += "<li>" + name_or(names_.occurrence(relationship.left_occurrence), "missing") +
               " &mdash; " + name_or(names_.occurrence(relationship.right_occurrence), "missing");
      std::string predicates;
      for (const Predicate& predicate : relationship.predicates) {
        predicates += (predicates.empty() ? ": " : ", ") + predicate_end(predicate.left) + " " +
                      escaped(predicate_operator_text(predicate)) + " " +
                      predicate_end(predicate.right);
      }
      html_ += predicates + "</li>\n";
    }
    html_ += "</ul>\n";
    close_section();
  }

  // Entries of a catalogue as a tree: each under its folder, in display order. The tree is
  // walked with a stack of its own, so a deep chain of folders cannot exhaust the program's;
  // each entry is shown once, and entries whose folders enclose one another in a ring (no
  // chain of folders reaches the top) are shown at the top after the others.
  template <typename Entry, typename WriteEntry>
  void outline(const std::vector<Entry>& entries, WriteEntry write_entry) {
    if (entries.empty()) return;
    std::set<std::uint64_t> folders;
    for (const Entry& entry : entries) {
      if (entry.item.kind == DesignItemKind::folder) folders.insert(entry.item.id);
    }
    std::map<std::uint64_t, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::uint64_t parent = entries[i].item.folder;
      children[folders.count(parent) ? parent : 0].push_back(i);
    }
    // The top: the entries at the top, then every entry not shown by the time it is reached.
    std::vector<std::size_t> top = std::move(children[0]);
    for (std::size_t i = 0; i < entries.size(); ++i) top.push_back(i);
    struct Level {
      const std::vector<std::size_t>* entries;
      std::size_t next = 0;
    };
    std::vector<Level> open{{&top}};
    std::vector<bool> shown(entries.size(), false);
    html_ += "<ul class=\"outline\">\n";
    while (!open.empty()) {
      Level& level = open.back();
      while (level.next < level.entries->size() && shown[(*level.entries)[level.next]]) {
        ++level.next;
      }
      if (level.next == level.entries->size()) {
        open.pop_back();
        html_ += "</ul>\n";
        if (!open.empty()) html_ += "</li>\n";  // the folder whose entries these were
        continue;
      }
      const std::size_t at = (*level.entries)[level.next++];
      shown[at] = true;
      const DesignItem& item = entries[at].item;
      const std::string hidden = item.hidden ? " hidden" : "";
      if (item.kind == DesignItemKind::separator) {
        html_ += "<li class=\"separator\">&mdash;</li>\n";
      } else if (item.kind == DesignItemKind::folder) {
        html_ += "<li class=\"folder" + hidden + "\"><span>" + escaped(item.name) + "</span>\n";
        const auto inside = children.find(item.id);
        if (item.id != 0 && inside != children.end()) {
          html_ += "<ul class=\"outline\">\n";
          open.push_back({&inside->second});
        } else {
          html_ += "</li>\n";
        }
      } else {
        html_ += "<li class=\"item" + hidden + "\">";
        write_entry(entries[at]);
        html_ += "</li>\n";
      }
    }
  }

  std::string step_target(const StepTarget& target) const {
    switch (target.kind) {
      case StepTargetKind::layout:
        return " [" + name_or(names_.layout(target.id), "layout " + std::to_string(target.id)) +
               "]";
      case StepTargetKind::script:
        return " [" + name_or(names_.script(target.id), "script " + std::to_string(target.id)) +
               "]";
      case StepTargetKind::other_file:
        return " [<em>script " + std::to_string(target.id) + " of another file</em>]";
      case StepTargetKind::field:
        return " [" + name_or(names_.occurrence(target.occurrence), "occurrence") + "::" +
               name_or(names_.occurrence_field(target.occurrence, target.id),
                       "field " + std::to_string(target.id)) +
               "]";
      case StepTargetKind::none:
        break;
    }
    return {};
  }

  void scripts() {
    open_section(kSections[2]);
    outline(report_.design.scripts, [this](const Script& script) {
      html_ += "<details><summary>" + escaped(script.item.name) + " (" +
               std::to_string(script.steps.size()) + " steps)</summary>\n<ol class=\"steps\">\n";
      for (const ScriptStep& step : script.steps) {
        html_ += step.enabled ? "<li>" : "<li class=\"disabled\" title=\"disabled\">";
        html_ += escaped(step.name) + step_target(step.target);
        if (step.comment)
          html_ += " <span class=\"comment\"># " + escaped(*step.comment) + "</span>";
        html_ += "</li>\n";
      }
      html_ += "</ol>\n</details>";
    });
    close_section();
  }

  void layouts() {
    open_section(kSections[3]);
    outline(report_.design.layouts, [this](const DesignLayout& layout) {
      html_ += "<strong>" + escaped(layout.item.name) + "</strong>";
      if (layout.table_occurrence) {
        html_ += " &mdash; " +
                 name_or(names_.occurrence(*layout.table_occurrence), "missing occurrence");
      }
      if (!layout.fields.empty()) {
        html_ += "\n<ul class=\"layout-fields\">\n";
        for (const LayoutField& field : layout.fields) {
          html_ += "<li>" + name_or(names_.occurrence(field.ref.occurrence), "occurrence") + "::" +
                   name_or(names_.occurrence_field(field.ref.occurrence, field.ref.field),
                           "field " + std::to_string(field.ref.field)) +
                   "</li>\n";
        }
        html_ += "</ul>\n";
      }
    });
    close_section();
  }

  void custom_functions() {
    open_section(kSections[4]);
    outline(report_.design.custom_functions, [this](const CustomFunction& function) {
      std::string parameters;
      for (const std::string& parameter : function.parameters) {
        parameters += (parameters.empty() ? "" : "; ") + escaped(parameter);
      }
      html_ += "<code>" + escaped(function.item.name) + "(" + parameters + ")</code>";
    });
    close_section();
  }

  void value_lists() {
    open_section(kSections[5]);
    outline(report_.design.value_lists, [this](const ValueList& list) {
      html_ += "<strong>" + escaped(list.item.name) + "</strong>: ";
      if (list.source == ValueListSource::custom) {
        std::string values;
        for (const std::string& value : list.custom_values) {
          values += (values.empty() ? "" : ", ") + escaped(value);
        }
        html_ += values.empty() ? "<em>no values</em>" : values;
      } else if (list.source == ValueListSource::field && list.primary) {
        html_ += "values of " + name_or(names_.occurrence(list.primary->occurrence), "occurrence") +
                 "::" +
                 name_or(names_.occurrence_field(list.primary->occurrence, list.primary->field),
                         "field");
      } else {
        html_ += "<em>a source not read</em>";
      }
    });
    close_section();
  }

  void privilege_sets() {
    open_section(kSections[6]);
    if (!report_.design.privilege_sets.empty()) {
      html_ += "<table>\n<tr><th>Privilege set</th><th>Extended privileges</th></tr>\n";
      for (const PrivilegeSet& set : report_.design.privilege_sets) {
        std::string extended;
        for (const ExtendedPrivilege& privilege : report_.design.extended_privileges) {
          for (const std::uint64_t holder : privilege.privilege_sets) {
            if (holder != set.item.id) continue;
            extended += (extended.empty() ? "" : ", ") + escaped(privilege.item.name);
            break;
          }
        }
        html_ += "<tr><td>" + escaped(set.item.name) + "</td><td>" + extended + "</td></tr>\n";
      }
      html_ += "</table>\n";
    }
    close_section();
  }

  void accounts() {
    open_section(kSections[7]);
    if (!report_.design.accounts.empty()) {
      html_ += "<table>\n<tr><th>Account</th><th>Kind</th><th>Privilege set</th></tr>\n";
      for (const Account& account : report_.design.accounts) {
        html_ += "<tr><td>" + escaped(account.name) + "</td><td>" +
                 account_kind_name(account.kind) + "</td><td>" +
                 (account.privilege_set
                      ? name_or(names_.privilege_set(*account.privilege_set), "missing")
                      : std::string()) +
                 "</td></tr>\n";
      }
      html_ += "</table>\n";
    }
    close_section();
  }

  void themes() {
    open_section(kSections[8]);
    if (!report_.design.themes.empty()) {
      html_ += "<table>\n<tr><th>Theme</th><th>Internal name</th><th>Based on</th></tr>\n";
      for (const Theme& theme : report_.design.themes) {
        html_ += "<tr><td>" + escaped(theme.display_name) + "</td><td>" + escaped(theme.item.name) +
                 "</td><td>" + escaped(theme.base) + "</td></tr>\n";
      }
      html_ += "</table>\n";
    }
    close_section();
  }

  void notes() {
    if (report_.notes.empty()) return;
    html_ += "<section id=\"notes\">\n<h2>What could not be read</h2>\n<ul>\n";
    for (const std::string& note : report_.notes) html_ += "<li>" + escaped(note) + "</li>\n";
    html_ += "</ul>\n</section>\n";
  }

  const DesignReport& report_;
  const DesignNames names_;
  std::string html_;
};

}  // namespace

std::string design_report_html(const DesignReport& report) {
  return Page(report).write();
}

}  // namespace kelpsift
