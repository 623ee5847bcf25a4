// The design report's names, gathered once from what the report read.
#include "app/design_names.h"

#include <cstdio>

#include "app/design_report.h"

namespace kelpsift {

DesignNames::DesignNames(const DesignReport& report) : report_(report) {
  for (const ReportTable& table : report.tables) {
    tables_[table.table->id] = table.table->name;
    if (!table.columns) continue;
    auto& fields = fields_[table.table->id];
    for (const ColumnInfo& column : table.columns->items) {
      fields[static_cast<std::uint64_t>(column.index)] = column.name;
    }
  }
  for (const DesignLayout& layout : report.design.layouts) layouts_[layout.item.id] = layout.item.name;
  for (const Script& script : report.design.scripts) scripts_[script.item.id] = script.item.name;
  for (const Theme& theme : report.design.themes) themes_[theme.item.id] = theme.item.name;
  for (const PrivilegeSet& set : report.design.privilege_sets) {
    privilege_sets_[set.item.id] = set.item.name;
  }
  for (const ValueList& list : report.design.value_lists) value_lists_[list.item.id] = list.item.name;
}

const std::string* DesignNames::find(const std::map<std::uint64_t, std::string>& names,
                                     std::uint64_t id) {
  const auto found = names.find(id);
  return found == names.end() ? nullptr : &found->second;
}

const std::string* DesignNames::occurrence(std::uint64_t key) const {
  const TableOccurrence* found = report_.structure.occurrence(key);
  return found != nullptr ? &found->name : nullptr;
}

const std::string* DesignNames::table(const TableOccurrence& occurrence) const {
  if (occurrence.source != OccurrenceSource::local) return nullptr;
  const auto found = tables_.find(occurrence.table_id);
  return found == tables_.end() ? nullptr : &found->second;
}

const std::string* DesignNames::occurrence_table(std::uint64_t key) const {
  const TableOccurrence* found = report_.structure.occurrence(key);
  return found != nullptr ? table(*found) : nullptr;
}

const std::string* DesignNames::occurrence_field(std::uint64_t key, std::uint64_t field) const {
  const TableOccurrence* found = report_.structure.occurrence(key);
  if (found == nullptr || found->source != OccurrenceSource::local) return nullptr;
  const auto fields = fields_.find(found->table_id);
  return fields == fields_.end() ? nullptr : find(fields->second, field);
}

const std::string* DesignNames::layout(std::uint64_t id) const { return find(layouts_, id); }
const std::string* DesignNames::script(std::uint64_t id) const { return find(scripts_, id); }
const std::string* DesignNames::theme(std::uint64_t id) const { return find(themes_, id); }
const std::string* DesignNames::privilege_set(std::uint64_t id) const {
  return find(privilege_sets_, id);
}

void DesignNames::value_list(std::uint64_t id, JsonBuilder& json) const {
  put(find(value_lists_, id), json);
}

std::string predicate_operator_text(const Predicate& predicate) {
  if (predicate.op == PredicateOperator::equal) return "=";
  char text[24];
  std::snprintf(text, sizeof text, "unknown (0x%02x)", predicate.operator_code);
  return text;
}

const char* value_list_source_name(ValueListSource source) {
  switch (source) {
    case ValueListSource::custom: return "custom";
    case ValueListSource::field: return "field";
    case ValueListSource::unknown: break;
  }
  return "unknown";
}

}  // namespace kelpsift
