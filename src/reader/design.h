// The design of a database file beyond its tables: scripts and their steps, layouts and the
// fields on them, custom functions, value lists, themes, privilege sets, extended privileges and
// account names, as plain records in display order. Nothing of an account is read but its name,
// kind and privilege set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/db_file.h"

namespace kelpsift {

// What an entry of a catalogue is: an object of the catalogue's own kind, a folder, or a
// separator (an entry named "-"). The markers that close folders are not entries.
enum class DesignItemKind : std::uint8_t { item, folder, separator };

// "item", "folder" or "separator".
const char* design_item_kind_name(DesignItemKind kind);

// What every catalogue entry has.
struct DesignItem {
  std::uint64_t id = 0;
  std::string name;  // UTF-8
  DesignItemKind kind = DesignItemKind::item;
  std::uint64_t folder = 0;  // the id of the enclosing folder; 0 at the top
  bool hidden = false;
  std::uint32_t order = 0;  // 1-based place in display order among the entries reported
  std::string uuid;         // 32 lowercase hexadecimal digits; empty when none is stored
};

// ---- scripts ----

enum class StepTargetKind : std::uint8_t {
  none,
  layout,      // Go to Layout: id is a layout id
  script,      // Perform Script: id is a script id of this file
  other_file,  // Perform Script of a script in another file: id is its id there
  field,       // Set Field: occurrence is a table-occurrence key, id the field id
};

struct StepTarget {
  StepTargetKind kind = StepTargetKind::none;
  std::uint64_t id = 0;
  std::uint64_t occurrence = 0;
  bool found = true;  // layout and script targets: the file has an entry of that id
};

struct ScriptStep {
  std::int32_t type = 0;
  std::string name;  // the step's name, or "step <type>" for a type of no known name
  bool enabled = true;
  std::uint32_t options = 0;
  std::string uuid;                    // empty when the step has no data or no UUID
  std::optional<std::string> comment;  // comment steps: their text
  StepTarget target;
};

struct Script {
  DesignItem item;
  std::vector<ScriptStep> steps;  // in execution order; none for folders and separators
};

// ---- layouts ----

struct LayoutBounds {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

// The field a layout object shows.
struct LayoutFieldRef {
  std::uint64_t occurrence = 0;  // the table-occurrence key
  std::uint64_t field = 0;
  std::uint64_t repetition = 0;
};

struct LayoutObject {
  std::uint64_t id = 0;
  std::uint64_t kind = 0;  // see layout_object_kind_name
  std::uint64_t options = 0;
  std::optional<LayoutBounds> bounds;  // relative to the parent object
  std::vector<std::uint64_t> children;
  std::optional<LayoutFieldRef> field;
  std::string name;  // empty when the object is not named
};

// One field placed on a layout.
struct LayoutField {
  std::uint64_t object = 0;  // the layout object that shows it
  LayoutFieldRef ref;
};

struct DesignLayout {
  DesignItem item;
  std::optional<std::uint64_t> table_occurrence;  // the occurrence key; none for folders
  std::optional<std::uint64_t> theme;             // the theme id
  std::optional<double> width;
  std::vector<std::uint64_t> root_objects;
  std::vector<LayoutObject> objects;  // as stored
  std::vector<LayoutField> fields;    // from the root objects down, nested ones included
};

// "field", "text", "graphic", "line", "rectangle", "group", "portal", "button", "tab control",
// "panel", "web viewer or chart", "popover button", "popover", "slide control", "button bar";
// "unknown" for other kinds.
const char* layout_object_kind_name(std::uint64_t kind);

// ---- the other catalogues ----

struct CustomFunction {
  DesignItem item;
  std::vector<std::string> parameters;
};

// A field named by a value list: the occurrence key and the field id.
struct FieldSource {
  std::uint64_t occurrence = 0;
  std::uint64_t field = 0;
};

enum class ValueListSource : std::uint8_t { custom, field, unknown };

struct ValueList {
  DesignItem item;
  ValueListSource source = ValueListSource::custom;
  std::vector<std::string> custom_values;  // custom lists: one per line
  // Lists from a field: the field whose values it shows, the second field shown beside them,
  // the occurrence from which only related values are shown, and the flags byte as stored.
  std::optional<FieldSource> primary;
  std::optional<FieldSource> secondary;
  std::optional<std::uint64_t> related_occurrence;
  std::uint8_t flags = 0;
};

struct Theme {
  DesignItem item;  // item.name: the internal name
  std::string display_name;
  std::string base;  // the internal name of the theme it is made from
};

struct PrivilegeSet {
  DesignItem item;
};

struct ExtendedPrivilege {
  DesignItem item;
  std::vector<std::uint64_t> privilege_sets;  // the ids of the sets that have it
};

enum class AccountKind : std::uint8_t { filemaker, external, other };

// "FileMaker", "external" or "other".
const char* account_kind_name(AccountKind kind);

// An account: its name, kind and privilege set, and nothing else.
struct Account {
  std::uint64_t id = 0;
  std::string name;  // "[Guest]" for the built-in guest account, which stores no name
  AccountKind kind = AccountKind::filemaker;
  std::optional<std::uint64_t> privilege_set;
  std::uint32_t order = 0;  // 1-based place in display order
};

// Something of the design that could not be read as stored, told once per kind of problem:
// the first case in words, and how many cases there were.
struct DesignNote {
  std::string text;
  std::uint32_t count = 0;
};

struct Design {
  std::vector<Script> scripts;
  std::vector<DesignLayout> layouts;
  std::vector<CustomFunction> custom_functions;
  std::vector<ValueList> value_lists;
  std::vector<Theme> themes;
  std::vector<PrivilegeSet> privilege_sets;
  std::vector<ExtendedPrivilege> extended_privileges;
  std::vector<Account> accounts;
  std::vector<DesignNote> notes;
};

// Reads the design with one walk over the sections that hold it. ReaderError::none (the older
// layout has no design catalogues: an empty design), ReaderError::aborted when the walk was
// stopped, or ReaderError::no_memory; out holds what was read in every case.
ReaderError read_design(DbFile& file, Design& out);

}  // namespace kelpsift
