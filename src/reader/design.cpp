// The design catalogues, read with one walk.
//
// Where each catalogue lies (first keys; every one has the shape described with
// catalogue_items):
//   KEYS     CATALOGUE              VALUES OF AN OBJECT (T, 5, id), beyond name, UUID, flags
//   4        layouts                see the layout reader
//   6        themes                 10 display name, 16 internal name, 24 base theme (text)
//   16       custom functions       33 the parameters, masked text joined by ';'
//   17       scripts                4 the step list (see the step decoder); step data under
//                                   (17, 5, S, 5, key): 216 the step's UUID, and of a comment
//                                   step (…, 128) ref 1 the text
//   23, 1    accounts               2 kind (absent: FileMaker, 1 external, else other),
//                                   11 the privilege set [len][key], 16 the name (the built-in
//                                   guest account has none)
//   23, 2    privilege sets         names only
//   23, 3    extended privileges    (23, 3, 5, E, 5): one DATA_SIMPLE per privilege set that
//                                   has it, its id in one byte
//   23, 4    not read: it holds password data
//   33       value lists            2 the source (below), 3 custom values (text, one a line)
//
// Accounts: only refs 2, 11 and 16 of (23, 1, 5, A) themselves are ever copied out of a sector.
// Their other refs (3, 4, 6, 10 among them), every path below them (the guest account's
// (…, 16) included: it is no long name) and everything under (23, 4) hold or may hold
// passwords, hashes or hints, and are passed over unread.
//
// Value list source (ref 2), when byte 0 is 01 (00 or no ref 2: custom values):
//   OFFSET  SIZE  MEANING
//   0       1     01: values from a field
//   1       1     not interpreted (00)
//   2       1     flags, kept as stored
//   3       ...   the field shown: [occurrence][field] as key references, then 2 bytes (00 01)
//   ...     ...   the second field shown beside it, likewise (both keys 0: none)
//   ...     ...   the occurrence from which only related values are shown (0: none)
//   ...           not interpreted
#include "reader/design.h"

#include <algorithm>
#include <new>
#include <set>

#include "reader/design_catalogue.h"
#include "reader/design_layouts.h"
#include "reader/design_store.h"
#include "reader/design_values.h"
#include "reader/key_path.h"
#include "reader/script_steps.h"
#include "reader/walker.h"

namespace kelpsift {

namespace {

enum class Catalogue : std::uint8_t {
  layouts,
  themes,
  custom_functions,
  scripts,
  accounts,
  privilege_sets,
  extended_privileges,
  value_lists,
};
constexpr std::size_t kCatalogueCount = 8;

constexpr std::uint64_t kLayoutsKey = 4;
constexpr std::uint64_t kThemesKey = 6;
constexpr std::uint64_t kCustomFunctionsKey = 16;
constexpr std::uint64_t kScriptsKey = 17;
constexpr std::uint64_t kSecurityKey = 23;
constexpr std::uint64_t kAccountsKey = 1;
constexpr std::uint64_t kPrivilegeSetsKey = 2;
constexpr std::uint64_t kExtendedPrivilegesKey = 3;
constexpr std::uint64_t kValueListsKey = 33;

// Values read of an object, beyond the name, UUID and flags every catalogue has.
constexpr std::uint16_t kStepListRef = 4;
constexpr std::uint64_t kStepDataKey = 5;
constexpr std::uint64_t kStepTextKey = 128;
constexpr std::uint16_t kStepTextRef = 1;
constexpr std::uint16_t kParametersRef = 33;
constexpr std::uint16_t kSourceRef = 2;
constexpr std::uint16_t kCustomValuesRef = 3;
constexpr std::uint16_t kDisplayNameRef = 10;
constexpr std::uint16_t kBaseThemeRef = 24;
constexpr std::uint16_t kAccountKindRef = 2;
constexpr std::uint16_t kPrivilegeSetRef = 11;
constexpr std::uint64_t kHoldersKey = 5;
constexpr std::uint8_t kExternalAccount = 1;
constexpr std::uint8_t kValuesFromField = 1;
constexpr const char kGuestName[] = "[Guest]";

// The refs of an object each catalogue copies out (short, one segment, or long at the
// sub-path of the same number).
struct CatalogueRefs {
  std::uint16_t refs[6];
  std::size_t count;
};

constexpr CatalogueRefs kReadRefs[kCatalogueCount] = {
    {{kObjectNameRef, kObjectUuidRef, kObjectFlagsRef, 2, 7, 11}, 6},        // layouts
    {{kObjectNameRef, kObjectUuidRef, kObjectFlagsRef, 10, 24}, 5},          // themes
    {{kObjectNameRef, kObjectUuidRef, kObjectFlagsRef, kParametersRef}, 4},  // functions
    {{kObjectNameRef, kObjectUuidRef, kObjectFlagsRef, kStepListRef}, 4},    // scripts
    {{kObjectNameRef, kAccountKindRef, kPrivilegeSetRef}, 3},                // accounts
    {{kObjectNameRef, kObjectUuidRef, kObjectFlagsRef}, 3},                  // sets
    {{kObjectNameRef, kObjectUuidRef, kObjectFlagsRef}, 3},                  // extended
    {{kObjectNameRef, kObjectUuidRef, kObjectFlagsRef, kSourceRef, kCustomValuesRef}, 5},
};

bool reads_ref(Catalogue catalogue, std::uint64_t ref) {
  const CatalogueRefs& wanted = kReadRefs[static_cast<std::size_t>(catalogue)];
  return std::find(wanted.refs, wanted.refs + wanted.count, ref) != wanted.refs + wanted.count;
}

// The catalogue a chunk lies in and how many of its keys name the catalogue; none for chunks
// of no catalogue and for everything under (23, 4).
struct Placement {
  Catalogue catalogue;
  unsigned keys;
};

std::optional<Placement> placement(const Chunk& chunk) {
  if (chunk.path_depth == 0) return std::nullopt;
  switch (enclosing_key_value(chunk, 0)) {
    case kLayoutsKey:
      return Placement{Catalogue::layouts, 1};
    case kThemesKey:
      return Placement{Catalogue::themes, 1};
    case kCustomFunctionsKey:
      return Placement{Catalogue::custom_functions, 1};
    case kScriptsKey:
      return Placement{Catalogue::scripts, 1};
    case kValueListsKey:
      return Placement{Catalogue::value_lists, 1};
    case kSecurityKey:
      if (chunk.path_depth < 2) return std::nullopt;
      switch (enclosing_key_value(chunk, 1)) {
        case kAccountsKey:
          return Placement{Catalogue::accounts, 2};
        case kPrivilegeSetsKey:
          return Placement{Catalogue::privilege_sets, 2};
        case kExtendedPrivilegesKey:
          return Placement{Catalogue::extended_privileges, 2};
        default:
          return std::nullopt;  // (23, 4) among them: never read
      }
    default:
      return std::nullopt;
  }
}

bool is_value_chunk(const Chunk& chunk) {
  return chunk.kind == CHUNK_FIELD_REF_SIMPLE || chunk.kind == CHUNK_DATA_SEGMENT;
}

std::uint64_t value_number(const Chunk& chunk) {
  return chunk.kind == CHUNK_DATA_SEGMENT ? chunk.segment_index : chunk.ref_simple;
}

// Whether the chunk at path (inside its catalogue) holds something the reader uses. Accounts
// keep only their name, kind and privilege set.
bool wanted(Catalogue catalogue, const RelativePath& path, const Chunk& chunk) {
  const std::size_t depth = path.size();
  if (depth == 1 && path[0] == kCatalogueHeaderKey) {
    return chunk.kind == CHUNK_FIELD_REF_SIMPLE && chunk.ref_simple == kObjectCountRef;
  }
  if (depth == 2 && path[0] == kCatalogueHeaderKey && path[1] == kDisplayOrderKey) {
    return chunk.kind == CHUNK_DATA_SIMPLE;
  }
  if (depth < 2 || path[0] != kCatalogueObjectsKey) return false;
  if (depth == 2) return is_value_chunk(chunk) && reads_ref(catalogue, value_number(chunk));
  if (catalogue == Catalogue::accounts) return false;  // nothing below an account is read
  if (depth == 3 && reads_ref(catalogue, path[2])) return is_value_chunk(chunk);
  switch (catalogue) {
    case Catalogue::scripts:
      // (5, S, 5, key): the UUID; (5, S, 5, key, 128): a comment's text, long at (…, 128, 1).
      if (path[2] != kStepDataKey || depth < 4) return false;
      if (depth == 4) return is_value_chunk(chunk) && value_number(chunk) == kObjectUuidRef;
      if (path[4] != kStepTextKey) return false;
      if (depth == 5) return is_value_chunk(chunk) && value_number(chunk) == kStepTextRef;
      return depth == 6 && path[5] == kStepTextRef && is_value_chunk(chunk);
    case Catalogue::layouts:
      // (5, L, 5, object): the object's name, long at (…, 16).
      if (path[2] != kCatalogueObjectsKey || depth < 4) return false;
      if (depth == 4) return is_value_chunk(chunk) && value_number(chunk) == kObjectNameRef;
      return depth == 5 && path[4] == kObjectNameRef && is_value_chunk(chunk);
    case Catalogue::extended_privileges:
      return depth == 3 && path[2] == kHoldersKey && chunk.kind == CHUNK_DATA_SIMPLE;
    default:
      return false;
  }
}

struct DesignScan {
  CatalogueStore stores[kCatalogueCount];
  bool out_of_memory = false;
};

Flow design_chunk(DesignScan& scan, const Chunk& chunk) {
  if (chunk.kind == CHUNK_PUSH || chunk.kind == CHUNK_POP) return Flow::go_on;
  const auto where = placement(chunk);
  if (!where) return Flow::go_on;
  RelativePath path;
  for (unsigned i = where->keys; i < chunk.path_depth; ++i) {
    path.push_back(enclosing_key_value(chunk, i));
  }
  if (!wanted(where->catalogue, path, chunk)) return Flow::go_on;
  scan.stores[static_cast<std::size_t>(where->catalogue)].add(path, chunk);
  return Flow::go_on;
}

// The walk's callback: memory running out ends the walk, and the design keeps what it had.
Flow take_chunk(DesignScan& scan, const Chunk& chunk) {
  try {
    return design_chunk(scan, chunk);
  } catch (const std::bad_alloc&) {
    scan.out_of_memory = true;
    return Flow::stop;
  }
}

const CatalogueStore& store_of(const DesignScan& scan, Catalogue catalogue) {
  return scan.stores[static_cast<std::size_t>(catalogue)];
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// ---- scripts ----

std::set<std::uint64_t> item_ids(const std::vector<DesignItem>& items) {
  std::set<std::uint64_t> ids;
  for (const DesignItem& item : items) {
    if (item.kind == DesignItemKind::item) ids.insert(item.id);
  }
  return ids;
}

struct TargetSets {
  std::set<std::uint64_t> layouts;
  std::set<std::uint64_t> scripts;
};

StepTarget step_target(const StepRecord& record, const TargetSets& known) {
  StepTarget target;
  if (!record.target) return target;
  target.id = *record.target;
  switch (record.type) {
    case kGoToLayoutStep:
      target.kind = StepTargetKind::layout;
      target.found = known.layouts.count(target.id) != 0;
      break;
    case kPerformScriptStep:
      if (record.options & kOtherFileScriptOption) {
        target.kind = StepTargetKind::other_file;
      } else {
        target.kind = StepTargetKind::script;
        target.found = known.scripts.count(target.id) != 0;
      }
      break;
    case kSetFieldStep:
      target.kind = StepTargetKind::field;
      target.occurrence = *record.target;
      target.id = record.target_field.value_or(0);
      break;
    default:
      target.id = 0;
      break;
  }
  return target;
}

std::string script_named(std::uint64_t id) {
  return "script catalogue: script " + std::to_string(id);
}

ScriptStep read_step(const CatalogueStore& store, const DbFile& file, std::uint64_t script,
                     const StepRecord& record, const TargetSets& known, NoteBook& notes) {
  ScriptStep step;
  step.type = record.type;
  step.name = step_display_name(record.type);
  step.enabled = record.enabled;
  step.options = record.options;
  step.target = step_target(record, known);
  if (!step.target.found) {
    notes.add("step target", script_named(script) + ": a " + step.name + " step names " +
                                 std::to_string(step.target.id) +
                                 ", which the file does not hold; reported as not found");
  }
  if (record.bad_reference) {
    notes.add("step reference", script_named(script) + ": a " + step.name +
                                    " step holds a reference of no known form; left out");
  }
  if (!script_step_name(record.type)) {
    notes.add("step type", script_named(script) + ": a step of type " +
                               std::to_string(record.type) + " has no known name");
  }
  if (!record.data_key) return step;
  const RelativePath data = {kCatalogueObjectsKey, script, kStepDataKey, *record.data_key};
  if (const auto uuid = store.value(data, kObjectUuidRef)) step.uuid = uuid_text(*uuid);
  if (record.type == kCommentStep) {
    RelativePath text = data;
    text.push_back(kStepTextKey);
    step.comment = stored_text_value(store, file, text, kStepTextRef, notes);
  }
  return step;
}

std::vector<Script> read_scripts(const CatalogueStore& store, const DbFile& file,
                                 std::vector<DesignItem> items, const TargetSets& known,
                                 NoteBook& notes) {
  std::vector<Script> scripts;
  for (DesignItem& item : items) {
    Script script;
    script.item = std::move(item);
    const std::uint64_t id = script.item.id;
    const auto list = script.item.kind == DesignItemKind::item
                          ? store.value(object_path(id), kStepListRef)
                          : std::nullopt;
    if (list) {
      const StepListReading reading = decode_step_list(*list);
      if (reading.leftover != 0) {
        notes.add("step list length", script_named(id) + ": the step list is " +
                                          std::to_string(list->size()) +
                                          " bytes long, no whole number of steps; the last " +
                                          std::to_string(reading.leftover) + " bytes are left out");
      }
      for (const StepRecord& record : reading.steps) {
        script.steps.push_back(read_step(store, file, id, record, known, notes));
      }
    }
    scripts.push_back(std::move(script));
  }
  return scripts;
}

// ---- the other catalogues ----

std::vector<CustomFunction> read_custom_functions(const CatalogueStore& store, const DbFile& file,
                                                  NoteBook& notes) {
  std::vector<CustomFunction> functions;
  for (DesignItem& item : catalogue_items(store, file, "custom function", notes)) {
    CustomFunction function;
    const RelativePath path = object_path(item.id);
    function.item = std::move(item);
    function.parameters =
        split(stored_text_value(store, file, path, kParametersRef, notes).value_or(""), ';');
    functions.push_back(std::move(function));
  }
  return functions;
}

// The field source of a value list (bytes after the first three); false when it does not fit.
bool read_field_source(std::span<const std::uint8_t> source, ValueList& list) {
  constexpr std::size_t kFirstField = 3;
  constexpr std::size_t kAfterField = 2;  // 00 01, not interpreted
  std::size_t at = kFirstField;
  auto field = [&](std::optional<FieldSource>& out) {
    const auto occurrence = read_key_reference(source, at);
    if (!occurrence) return false;
    const auto id = read_key_reference(source, at + occurrence->size);
    if (!id) return false;
    at += occurrence->size + id->size + kAfterField;
    if (at > source.size()) return false;
    if (occurrence->value != 0 || id->value != 0) out = FieldSource{occurrence->value, id->value};
    return true;
  };
  if (!field(list.primary) || !list.primary) return false;
  if (!field(list.secondary)) return false;
  const auto related = read_key_reference(source, at);
  if (!related) return false;
  if (related->value != 0) list.related_occurrence = related->value;
  return true;
}

ValueList read_value_list(const CatalogueStore& store, const DbFile& file, DesignItem item,
                          NoteBook& notes) {
  ValueList list;
  const RelativePath path = object_path(item.id);
  list.item = std::move(item);
  const auto source = store.value(path, kSourceRef);
  if (source && !source->empty() && (*source)[0] != 0) {
    list.flags = source->size() > 2 ? (*source)[2] : 0;
    if ((*source)[0] == kValuesFromField && read_field_source(*source, list)) {
      list.source = ValueListSource::field;
      return list;
    }
    list.source = ValueListSource::unknown;
    list.primary.reset();
    list.secondary.reset();
    list.related_occurrence.reset();
    notes.add("value list source", "value list catalogue: value list " +
                                       std::to_string(list.item.id) +
                                       " has a source of no known form; reported as unknown");
    return list;
  }
  list.custom_values =
      split(stored_text_value(store, file, path, kCustomValuesRef, notes).value_or(""), '\n');
  return list;
}

std::vector<ValueList> read_value_lists(const CatalogueStore& store, const DbFile& file,
                                        NoteBook& notes) {
  std::vector<ValueList> lists;
  for (DesignItem& item : catalogue_items(store, file, "value list", notes)) {
    lists.push_back(read_value_list(store, file, std::move(item), notes));
  }
  return lists;
}

std::vector<Theme> read_themes(const CatalogueStore& store, const DbFile& file, NoteBook& notes) {
  std::vector<Theme> themes;
  for (DesignItem& item : catalogue_items(store, file, "theme", notes)) {
    Theme theme;
    const RelativePath path = object_path(item.id);
    theme.item = std::move(item);
    theme.display_name = stored_text_value(store, file, path, kDisplayNameRef, notes).value_or("");
    theme.base = stored_text_value(store, file, path, kBaseThemeRef, notes).value_or("");
    themes.push_back(std::move(theme));
  }
  return themes;
}

std::vector<PrivilegeSet> read_privilege_sets(const CatalogueStore& store, const DbFile& file,
                                              NoteBook& notes) {
  std::vector<PrivilegeSet> sets;
  for (DesignItem& item : catalogue_items(store, file, "privilege set", notes)) {
    sets.push_back({std::move(item)});
  }
  return sets;
}

std::vector<ExtendedPrivilege> read_extended_privileges(const CatalogueStore& store,
                                                        const DbFile& file, NoteBook& notes) {
  std::vector<ExtendedPrivilege> privileges;
  for (DesignItem& item : catalogue_items(store, file, "extended privilege", notes)) {
    ExtendedPrivilege privilege;
    RelativePath holders = object_path(item.id);
    holders.push_back(kHoldersKey);
    privilege.item = std::move(item);
    if (const StoredNode* node = store.node(holders)) {
      for (const StoredItem& holder : node->items) {
        if (holder.key.size() == 1) {
          privilege.privilege_sets.push_back(holder.key[0]);
        } else {
          notes.add("holder size", "extended privilege catalogue: a privilege set of " +
                                       std::to_string(holder.key.size()) +
                                       " bytes, not 1, names no set; left out");
        }
      }
    }
    privileges.push_back(std::move(privilege));
  }
  return privileges;
}

AccountKind account_kind(const std::optional<StoredBytes>& stored) {
  if (!stored) return AccountKind::filemaker;
  if (stored->size() == 1 && (*stored)[0] == kExternalAccount) return AccountKind::external;
  return AccountKind::other;
}

std::vector<Account> read_accounts(const CatalogueStore& store, const DbFile& file,
                                   NoteBook& notes) {
  std::vector<Account> accounts;
  for (DesignItem& item : catalogue_items(store, file, "account", notes)) {
    Account account;
    const RelativePath path = object_path(item.id);
    account.id = item.id;
    account.order = item.order;
    const bool named = store.value(path, kObjectNameRef).has_value();
    account.name = named ? std::move(item.name) : std::string(kGuestName);
    account.kind = account_kind(store.value(path, kAccountKindRef));
    if (const auto set = store.value(path, kPrivilegeSetRef)) {
      if (const auto key = read_short_key(*set, 0)) account.privilege_set = key->value;
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

void assemble(const DesignScan& scan, const DbFile& file, Design& out, NoteBook& notes) {
  out.layouts = read_layouts(store_of(scan, Catalogue::layouts), file, notes);
  const CatalogueStore& scripts = store_of(scan, Catalogue::scripts);
  std::vector<DesignItem> script_items = catalogue_items(scripts, file, "script", notes);
  TargetSets known;
  known.scripts = item_ids(script_items);
  for (const DesignLayout& layout : out.layouts) {
    if (layout.item.kind == DesignItemKind::item) known.layouts.insert(layout.item.id);
  }
  out.scripts = read_scripts(scripts, file, std::move(script_items), known, notes);
  out.custom_functions =
      read_custom_functions(store_of(scan, Catalogue::custom_functions), file, notes);
  out.value_lists = read_value_lists(store_of(scan, Catalogue::value_lists), file, notes);
  out.themes = read_themes(store_of(scan, Catalogue::themes), file, notes);
  out.privilege_sets = read_privilege_sets(store_of(scan, Catalogue::privilege_sets), file, notes);
  out.extended_privileges =
      read_extended_privileges(store_of(scan, Catalogue::extended_privileges), file, notes);
  out.accounts = read_accounts(store_of(scan, Catalogue::accounts), file, notes);
}

}  // namespace

const char* design_item_kind_name(DesignItemKind kind) {
  switch (kind) {
    case DesignItemKind::folder:
      return "folder";
    case DesignItemKind::separator:
      return "separator";
    case DesignItemKind::item:
      break;
  }
  return "item";
}

const char* account_kind_name(AccountKind kind) {
  switch (kind) {
    case AccountKind::external:
      return "external";
    case AccountKind::other:
      return "other";
    case AccountKind::filemaker:
      break;
  }
  return "FileMaker";
}

ReaderError read_design(DbFile& file, Design& out) {
  out = Design{};
  if (!file.is_hbam7()) return ReaderError::none;
  try {
    DesignScan scan;
    SectionFilter filter;
    for (const std::uint64_t key :
         {kLayoutsKey, kThemesKey, kCustomFunctionsKey, kScriptsKey, kValueListsKey}) {
      filter.section(key);
    }
    for (const std::uint64_t key : {kAccountsKey, kPrivilegeSetsKey, kExtendedPrivilegesKey}) {
      filter.section(kSecurityKey, key);
    }
    ReaderError result = walk_sections(
        file, filter, [&scan](const Chunk& chunk) { return take_chunk(scan, chunk); });
    if (scan.out_of_memory) result = ReaderError::no_memory;
    NoteBook notes;
    assemble(scan, file, out, notes);
    for (const NoteBook::Entry& entry : notes.entries()) {
      out.notes.push_back({entry.text, entry.count});
    }
    return result;
  } catch (const std::bad_alloc&) {
    return ReaderError::no_memory;
  }
}

}  // namespace kelpsift
