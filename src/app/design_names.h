// The names the design report gives the ids and keys the file stores: table occurrences and
// their base tables, fields, layouts, scripts, themes, privilege sets and value lists. A name
// the file does not hold is none, never a guess.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/field_words.h"
#include "app/json_builder.h"

namespace kelpsift {

struct DesignReport;
struct Predicate;
struct TableOccurrence;
enum class ValueListSource : std::uint8_t;

class DesignNames {
 public:
  explicit DesignNames(const DesignReport& report);

  const std::string* occurrence(std::uint64_t key) const;
  const std::string* occurrence_table(std::uint64_t key) const;  // its base table
  const std::string* occurrence_field(std::uint64_t key, std::uint64_t field) const;
  const std::string* table(const TableOccurrence& occurrence) const;
  const std::string* layout(std::uint64_t id) const;
  const std::string* script(std::uint64_t id) const;
  const std::string* theme(std::uint64_t id) const;
  const std::string* privilege_set(std::uint64_t id) const;
  const ValueListNames& value_list_names() const { return value_lists_; }

  // The same names as JSON members' values: the name, or null.
  void occurrence(std::uint64_t key, JsonBuilder& json) const { put(occurrence(key), json); }
  void occurrence_table(std::uint64_t key, JsonBuilder& json) const {
    put(occurrence_table(key), json);
  }
  void occurrence_field(std::uint64_t key, std::uint64_t field, JsonBuilder& json) const {
    put(occurrence_field(key, field), json);
  }
  void table(const TableOccurrence& occurrence, JsonBuilder& json) const {
    put(table(occurrence), json);
  }
  void layout(std::uint64_t id, JsonBuilder& json) const { put(layout(id), json); }
  void script(std::uint64_t id, JsonBuilder& json) const { put(script(id), json); }
  void theme(std::uint64_t id, JsonBuilder& json) const { put(theme(id), json); }
  void privilege_set(std::uint64_t id, JsonBuilder& json) const { put(privilege_set(id), json); }
  void value_list(std::uint64_t id, JsonBuilder& json) const;

 private:
  static void put(const std::string* name, JsonBuilder& json) {
    if (name != nullptr) {
      json.string(*name);
    } else {
      json.null();
    }
  }
  static const std::string* find(const std::map<std::uint64_t, std::string>& names,
                                 std::uint64_t id);

  const DesignReport& report_;
  std::map<std::int64_t, std::string> tables_;                       // by table id
  std::map<std::int64_t, std::map<std::uint64_t, std::string>> fields_;  // by table id, field
  std::map<std::uint64_t, std::string> layouts_;
  std::map<std::uint64_t, std::string> scripts_;
  std::map<std::uint64_t, std::string> themes_;
  std::map<std::uint64_t, std::string> privilege_sets_;
  ValueListNames value_lists_;
};

// "=" for the equal operator; "unknown (0x05)" for a code of no known meaning.
std::string predicate_operator_text(const Predicate& predicate);

// "custom", "field" or "unknown".
const char* value_list_source_name(ValueListSource source);

}  // namespace kelpsift
