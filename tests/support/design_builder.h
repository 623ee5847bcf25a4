// The design catalogues of an HBAM7 file, described the way a test talks about them:
//
//   DesignBuilder design;
//   design.scripts.push_back({{1, "Start"}, {go_to_layout(2), comment_step(5, "say hi")}});
//   design.layouts.push_back({{2, "People"}, 129});
//   Hbam7Database db;
//   design.add_to(db);
//
// Every catalogue is written in the shape the files use (T = its key or keys):
//   (T, 1) ref 4      the entry count, u32
//   (T, 1, 3)         the display order, one keyed data item per place: the u32 place (from
//                     1) as its key, [len][key] of the id as its tail (not for themes and
//                     extended privileges)
//   (T, 5, id)        ref 16 the name, ref 216 the UUID (when given), ref 240 the flags (u64,
//                     when not 0)
// and the values of each kind as the reader's comments describe them. Texts are masked SCSU.
// A value longer than one short field reference is written, unless a form is asked for, at the
// sub-path (path, ref): ref 0 its u32 length, then pieces 1 .. k of 1000 bytes, the pieces data
// segments and the last one, when it fits, a field reference k.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/db_builder.h"

namespace kelpsift::test {

// ---- the byte forms design values use ----

// [len][klen][key] with the key in its path form: 02 01 0b for 11.
Bytes key_reference(std::uint64_t key);
// A table-occurrence key as steps and value lists write it: 04 03 d0 hi lo, where
// key = 0x80 + hi * 256 + lo (128 or more).
Bytes occurrence_reference(std::uint64_t key);
// [len][key]: 01 02 for 2.
Bytes short_key(std::uint64_t key);

// Protocol-buffer fields.
namespace protobuf {
Bytes varint(std::uint64_t value);
Bytes varint_field(std::uint32_t number, std::uint64_t value);
Bytes double_field(std::uint32_t number, double value);
Bytes message_field(std::uint32_t number, const Bytes& message);
Bytes fixed32_field(std::uint32_t number, std::uint32_t value);
// A field tag of any wire type (for fields of no valid form).
Bytes tag(std::uint32_t number, std::uint8_t wire);
}  // namespace protobuf

// How a value is stored: chosen by its size, one field reference, one data segment, or the long
// form at the sub-path.
enum class ValueForm { automatic, simple, segment, pieces };

// Flags of ref 240.
inline constexpr std::uint64_t kOpensFolderFlag = 0x1;
inline constexpr std::uint64_t kClosesFolderFlag = 0x2;
inline constexpr std::uint64_t kHiddenFlag = 0x8;

struct DesignEntry {
  DesignEntry(std::uint64_t entry_id = 0, std::string entry_name = {},
              std::uint64_t entry_flags = 0, Bytes entry_uuid = {})
      : id(entry_id),
        name(std::move(entry_name)),
        flags(entry_flags),
        uuid(std::move(entry_uuid)) {}

  std::uint64_t id = 0;
  std::string name;
  std::uint64_t flags = 0;
  Bytes uuid;  // 16 bytes, or none stored
};
// A folder that opens, and the end marker (named "--") that closes it.
DesignEntry folder_entry(std::uint64_t id, std::string name, bool hidden = false);
DesignEntry folder_end(std::uint64_t id);

// ---- scripts ----

struct StepSpec {
  std::int16_t type = 0;  // written negated when the step is disabled
  bool enabled = true;
  std::uint32_t options = 0;
  std::optional<std::uint64_t> data_key;  // bytes 0-3; none: 00
  // Byte 6: Go to Layout and Perform Script: [len][klen][id]; Set Field: the occurrence as
  // occurrence_reference. Byte 12: Set Field's field id, [len][klen][id].
  std::optional<std::uint64_t> target;
  std::optional<std::uint64_t> target_field;
  Bytes uuid;                          // ref 216 of the step's data (needs data_key)
  std::optional<std::string> comment;  // ref 1 of (…, 5, key, 128) (needs data_key)
  ValueForm comment_form = ValueForm::automatic;
};
// The 28 bytes of a step record.
Bytes step_record(const StepSpec& step);

StepSpec plain_step(std::int16_t type, std::uint32_t options = 0);
StepSpec go_to_layout(std::uint64_t layout);
StepSpec perform_script(std::uint64_t script, bool other_file = false);
StepSpec set_field(std::uint64_t occurrence, std::uint64_t field);
StepSpec comment_step(std::uint64_t data_key, std::string text);

struct ScriptSpec {
  ScriptSpec(DesignEntry script, std::vector<StepSpec> script_steps = {},
             ValueForm form = ValueForm::automatic, std::optional<Bytes> bytes = std::nullopt)
      : entry(std::move(script)),
        steps(std::move(script_steps)),
        list_form(form),
        list_bytes(std::move(bytes)) {}

  DesignEntry entry;
  std::vector<StepSpec> steps;  // the step list (ref 4) is written when there is one
  ValueForm list_form = ValueForm::automatic;
  std::optional<Bytes> list_bytes;  // written instead of the records of steps
};

// ---- layouts ----

struct LayoutBoundsSpec {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

struct LayoutFieldSpec {
  std::uint64_t occurrence = 0;  // the occurrence key (0x104000 is added as stored)
  std::uint64_t field = 0;
  std::uint64_t repetition = 1;
};

struct LayoutObjectSpec {
  std::uint64_t id = 0;
  std::uint64_t kind = 0;
  std::uint64_t options = 0;
  std::optional<LayoutBoundsSpec> bounds;
  std::vector<std::uint64_t> children;
  std::optional<LayoutFieldSpec> field;
  std::string name;  // ref 16 of (4, 5, L, 5, id) when not empty
};
// The object message (field 2 of the objects).
Bytes layout_object_message(const LayoutObjectSpec& object);

struct LayoutSpec {
  LayoutSpec(DesignEntry layout, std::optional<std::uint64_t> layout_occurrence = std::nullopt,
             std::optional<double> layout_width = std::nullopt,
             std::optional<std::uint64_t> layout_theme = std::nullopt)
      : entry(std::move(layout)),
        occurrence(layout_occurrence),
        width(layout_width),
        theme(layout_theme) {}

  DesignEntry entry;
  std::optional<std::uint64_t> occurrence;  // settings field 2 (0x104000 + key)
  std::optional<double> width;              // settings field 8
  std::optional<std::uint64_t> theme;       // ref 11
  std::vector<std::uint64_t> roots;
  std::vector<LayoutObjectSpec> objects;
  std::optional<Bytes> settings_bytes;  // written instead of the settings message (ref 2)
  std::optional<Bytes> objects_bytes;   // written instead of the objects message (ref 7)
  ValueForm objects_form = ValueForm::automatic;
};
// The settings message (ref 2) and objects message (ref 7) of a layout.
Bytes layout_settings(const LayoutSpec& layout);
Bytes layout_objects(const LayoutSpec& layout);

// ---- the other catalogues ----

struct CustomFunctionSpec {
  CustomFunctionSpec(DesignEntry function, std::vector<std::string> function_parameters = {})
      : entry(std::move(function)), parameters(std::move(function_parameters)) {}

  DesignEntry entry;
  std::vector<std::string> parameters;  // ref 33, joined by ';'
};

struct FieldSourceSpec {
  std::uint64_t occurrence = 0;
  std::uint64_t field = 0;
};

struct ValueListSpec {
  ValueListSpec(DesignEntry list, std::vector<std::string> values = {})
      : entry(std::move(list)), custom_values(std::move(values)) {}

  DesignEntry entry;
  std::vector<std::string> custom_values;  // ref 3, one a line (written when not empty)
  // Values from a field (ref 2): 01 00 flags, primary, secondary (none: key 0 twice), related
  // occurrence (none: key 0), then 02 01 00 01 7a as the files end it.
  std::optional<FieldSourceSpec> primary;
  std::optional<FieldSourceSpec> secondary;
  std::optional<std::uint64_t> related_occurrence;
  std::uint8_t flags = 0;
  std::optional<Bytes> source_bytes;  // written as ref 2 instead
};
Bytes value_list_source(const ValueListSpec& list);

struct ThemeSpec {
  ThemeSpec(DesignEntry theme, std::string display = {}, std::string base_theme = {})
      : entry(std::move(theme)), display_name(std::move(display)), base(std::move(base_theme)) {}

  DesignEntry entry;         // entry.name: the internal name (ref 16)
  std::string display_name;  // ref 10
  std::string base;          // ref 24
};

struct PrivilegeSetSpec {
  PrivilegeSetSpec(DesignEntry set) : entry(std::move(set)) {}

  DesignEntry entry;
};

struct ExtendedPrivilegeSpec {
  ExtendedPrivilegeSpec(DesignEntry privilege, std::vector<std::uint8_t> sets = {})
      : entry(std::move(privilege)), privilege_sets(std::move(sets)) {}

  DesignEntry entry;
  std::vector<std::uint8_t> privilege_sets;  // one-byte data items at (23, 3, 5, E, 5)
};

struct AccountSpec {
  AccountSpec(std::uint64_t account_id, std::optional<std::string> account_name = std::nullopt,
              std::optional<std::uint64_t> set = std::nullopt,
              std::optional<std::uint8_t> account_kind = std::nullopt)
      : id(account_id), name(std::move(account_name)), privilege_set(set), kind(account_kind) {}

  std::uint64_t id = 0;
  std::optional<std::string> name;             // ref 16; none for the built-in guest account
  std::optional<std::uint64_t> privilege_set;  // ref 11, [len][key]
  std::optional<std::uint8_t> kind;            // ref 2; none: a FileMaker account
};

class DesignBuilder {
 public:
  std::vector<ScriptSpec> scripts;  // each catalogue in display order
  std::vector<LayoutSpec> layouts;
  std::vector<CustomFunctionSpec> custom_functions;
  std::vector<ValueListSpec> value_lists;
  std::vector<ThemeSpec> themes;
  std::vector<PrivilegeSetSpec> privilege_sets;
  std::vector<ExtendedPrivilegeSpec> extended_privileges;
  std::vector<AccountSpec> accounts;

  // Hand-made additions, written among the rest in path order: a value (path, ref) in a form,
  // a keyed data item, or any chunk.
  void value(std::vector<std::uint64_t> path, std::uint32_t ref, Bytes stored,
             ValueForm form = ValueForm::automatic);
  void keyed_item(std::vector<std::uint64_t> path, Bytes key, Bytes tail);
  void chunk(std::vector<std::uint64_t> path, Bytes chunk);

  // Writes everything into db as hand-made chunks, in path order.
  void add_to(Database& db) const;

 private:
  struct ExtraValue {
    std::vector<std::uint64_t> path;
    std::uint32_t ref = 0;
    Bytes stored;
    ValueForm form = ValueForm::automatic;
  };
  std::vector<ExtraValue> values_;
  std::vector<std::pair<std::vector<std::uint64_t>, Bytes>> chunks_;
};

}  // namespace kelpsift::test
