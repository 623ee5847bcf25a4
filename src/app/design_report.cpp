// The design report: read once, then written as JSON or as a page (app/design_page.cpp).
#include "app/design_report.h"

#include <map>
#include <optional>
#include <set>

#include "app/design_names.h"
#include "app/field_words.h"
#include "app/json_builder.h"
#include "output/printable.h"

namespace kelpsift {

namespace {

// What the report could not read as stored, each kind of problem told once: the first case in
// words and how many there were.
class ReportNotes {
 public:
  // try_emplace leaves an entry that is already there untouched, so for a kind seen before the new
  // first_case is dropped and only the count grows. A new entry starts at 0 because the shared
  // increment below brings it to 1. Three calls with kind "definition kind" give one note, with
  // the words of the first call and " (3 cases)" at its end.
  void add(const std::string& kind, const std::string& first_case) {
    const auto [entry, added] = by_kind_.try_emplace(kind, Entry{first_case, 0});
    if (added) order_.push_back(kind);
    ++entry->second.count;
  }
  // Walks order_ and not the map, so the notes come out in the order in which each kind was first
  // met, not sorted by kind. at() finds every kind because add() puts a new one in both
  // containers.
  void add_to(std::vector<std::string>& notes) const {
    for (const std::string& kind : order_) {
      const Entry& entry = by_kind_.at(kind);
      notes.push_back(counted(entry.text, entry.count));
    }
  }
  // Static because read_design_report also uses it, for notes that arrive with a count of their
  // own. A count of 1 leaves the text as it is.
  static std::string counted(const std::string& text, std::uint32_t count) {
    return count > 1 ? text + " (" + std::to_string(count) + " cases)" : text;
  }

 private:
  struct Entry {
    std::string text;
    std::uint32_t count = 0;
  };
  // Each kind once, in order of first sight. It must grow only together with by_kind_, or add_to()
  // would throw at at().
  std::vector<std::string> order_;
  std::map<std::string, Entry> by_kind_;
};

// Names in notes go through printable_name first; the writers further down hand the names to the
// JSON builder as they are.
std::string quoted_name(std::string_view name) {
  return "'" + printable_name(name) + "'";
}

// Fields whose definition cannot be read count as normal text fields with no options. An
// older-layout file keeps no definitions at all, which is no problem of the file.
void note_definitions(const DbFile& file, const ReportTable& table, ReportNotes& notes) {
  // No columns means read_columns failed for this table. read_design_report has already put a note
  // about that in the report, so nothing is added here.
  if (!table.columns) return;
  for (const ColumnInfo& column : table.columns->items) {
    const std::string field =
        "table " + quoted_name(table.table->name) + ": field " + quoted_name(column.name);
    switch (column.definition.issue) {
      case DefinitionIssue::none:
        break;
      case DefinitionIssue::missing:
        // Only a missing definition depends on the layout of the file. In the cases below a
        // definition was found but not understood, and that is noted for either layout.
        if (file.is_hbam7()) {
          notes.add("definition missing",
                    field + " has no definition; reported as a normal text field");
        }
        break;
      case DefinitionIssue::wrong_length:
        notes.add("definition length", field +
                                           " has a definition of no known length; reported as "
                                           "a normal text field without options");
        break;
      case DefinitionIssue::unknown_kind:
        notes.add("definition kind", field +
                                         " has a kind of no known meaning; reported as a "
                                         "normal text field without options");
        break;
      case DefinitionIssue::unknown_type:
        notes.add("definition type", field +
                                         " has a type of no known meaning; reported as a "
                                         "normal text field without options");
        break;
    }
  }
}

// Called once for each side of a predicate. Both sides share the same kinds, so a predicate with
// two unreadable ends counts as 2 cases in one note.
void note_predicate_end(const Relationship& relationship, const PredicateEnd& end,
                        const FileStructure& structure, ReportNotes& notes) {
  const std::string about = "relationship " + std::to_string(relationship.id) + ": ";
  switch (end.state) {
    case EndState::resolved:
    // An end in another file gets null for its table and field in write_predicate_end, but that is
    // no problem of this file and so no note.
    case EndState::other_file:
      break;
    case EndState::unreadable:
      notes.add("predicate unreadable",
                about + "a predicate cannot be read; its fields are reported as null");
      break;
    case EndState::missing_occurrence:
      notes.add("predicate occurrence", about + "table occurrence " +
                                            std::to_string(end.occurrence) +
                                            " is not in the file; its fields are reported as null");
      break;
    case EndState::missing_table: {
      // The occurrence is looked up again only to word the note. If the lookup gives null, the
      // note falls back to the number of the occurrence and to table 0.
      const TableOccurrence* occurrence = structure.occurrence(end.occurrence);
      notes.add("predicate table",
                about + "table occurrence " +
                    (occurrence != nullptr ? quoted_name(occurrence->name)
                                           : std::to_string(end.occurrence)) +
                    " names table " + std::to_string(occurrence ? occurrence->table_id : 0) +
                    ", which the file does not hold; its fields are reported as null");
      break;
    }
    case EndState::missing_field:
      notes.add("predicate field", about + "field " + std::to_string(end.field) +
                                       " is not in the table the predicate names; reported "
                                       "as null");
      break;
  }
}

// An operator of no known meaning is no fault (the real files hold some): the predicate says
// "unknown (0x..)" itself, as unknown option bits are kept as unknown_bits.
void note_structure(const FileStructure& structure, ReportNotes& notes) {
  // Occurrences come before relationships, which fixes the order of their notes. Only an unknown
  // source is noted: a local table and a table of another file are both normal.
  for (const TableOccurrence& occurrence : structure.occurrences) {
    if (occurrence.source != OccurrenceSource::unknown) continue;
    notes.add("occurrence source", "table occurrence " + quoted_name(occurrence.name) +
                                       ": its base table cannot be read; reported as null");
  }
  for (const Relationship& relationship : structure.relationships) {
    // An occurrence of 0 marks a side that could not be read. One such side is enough, and a
    // relationship with both sides at 0 still counts as one case.
    if (relationship.left_occurrence == 0 || relationship.right_occurrence == 0) {
      notes.add("relationship unreadable",
                "relationship " + std::to_string(relationship.id) +
                    ": the occurrences it joins cannot be read; reported as null");
    }
    // The predicates are checked even when the relationship itself was just noted, since each end
    // carries its own state.
    for (const Predicate& predicate : relationship.predicates) {
      note_predicate_end(relationship, predicate.left, structure, notes);
      note_predicate_end(relationship, predicate.right, structure, notes);
    }
  }
}

// What a layout or a Set Field step names through an occurrence: a name the report can give,
// none for an occurrence of another file, or a note when the file does not hold what is named.
class OccurrenceChecks {
 public:
  // Gathers the field ids of each table once, so that check() can look a field up without going
  // through the columns again for every reference. The report's tables and structure must
  // therefore be filled before this object is made.
  OccurrenceChecks(const DesignReport& report, ReportNotes& notes)
      : report_(report), notes_(notes) {
    for (const ReportTable& table : report.tables) {
      if (!table.columns) continue;
      auto& fields = fields_[table.table->id];
      for (const ColumnInfo& column : table.columns->items) {
        // column.index is the id that write_field writes for the field. The cast brings it to the
        // unsigned type in which layouts and script steps name their fields.
        fields.insert(static_cast<std::uint64_t>(column.index));
      }
    }
  }

  // kind: the kind of reference, one note each; about: "layout 3" or "script 2: a Set Field
  // step"; what: "names" or "shows a field of".
  void check(const std::string& kind, const std::string& about, const char* what, std::uint64_t key,
             std::optional<std::uint64_t> field) {
    // The occurrence is tested first because the field can only be judged through the table it
    // leads to. The suffix added to kind keeps the two problems apart: "layout field" can give a
    // note of kind "layout field occurrence" and another of kind "layout field field".
    const TableOccurrence* occurrence = report_.structure.occurrence(key);
    if (occurrence == nullptr) {
      notes_.add(kind + " occurrence", about + " " + what + " table occurrence " +
                                           std::to_string(key) +
                                           ", which the file does not hold; reported as null");
      return;
    }
    // Ends here when only an occurrence was named, as for a layout's own one, or when the
    // occurrence is not local. The field ids of a table in another file are not in fields_, so
    // going on would report a sound reference as a missing field.
    if (!field || occurrence->source != OccurrenceSource::local) return;
    const auto fields = fields_.find(occurrence->table_id);
    if (fields == fields_.end() || fields->second.count(*field) == 0) {
      notes_.add(kind + " field", about + " " + what + " field " + std::to_string(*field) +
                                      " of table occurrence " + quoted_name(occurrence->name) +
                                      ", which its table does not hold; reported as null");
    }
  }

 private:
  // Both references are borrowed: the report and the notes must outlive this object, and check()
  // writes into the notes of the caller.
  const DesignReport& report_;
  ReportNotes& notes_;
  std::map<std::int32_t, std::set<std::uint64_t>> fields_;  // by table id
};

void note_design_references(const DesignReport& report, ReportNotes& notes) {
  // One checker serves layouts and scripts, so the field index is built a single time.
  OccurrenceChecks checks(report, notes);
  for (const DesignLayout& layout : report.design.layouts) {
    const std::string about = "layout " + std::to_string(layout.item.id);
    // A layout that names no occurrence is passed over without a note; write_layouts gives null
    // for it.
    if (layout.table_occurrence) {
      checks.check("layout", about, "names", *layout.table_occurrence, std::nullopt);
    }
    for (const LayoutField& field : layout.fields) {
      // 0: an occurrence of no known form, which the design's own note tells of.
      if (field.ref.occurrence == 0) continue;
      checks.check("layout field", about, "shows a field of", field.ref.occurrence,
                   field.ref.field);
    }
  }
  for (const Script& script : report.design.scripts) {
    for (const ScriptStep& step : script.steps) {
      // Only field targets go through a table occurrence. Steps that lead to a layout, a script or
      // another file have nothing to check here.
      if (step.target.kind != StepTargetKind::field) continue;
      checks.check("set field", "script " + std::to_string(script.item.id) + ": a Set Field step",
                   "names", step.target.occurrence, step.target.id);
    }
  }
}

}  // namespace

// Reads tables, structure and design first and words the notes last, because the checks compare
// these parts with each other. The options choose only which tables are listed; structure and
// design are read whole. An early return leaves the report partly filled and without the collected
// notes.
ReaderError read_design_report(DbFile& file, const TableList& tables, const RunOptions& options,
                               DesignReport& report) {
  for (const TableInfo& table : tables.items) {
    if (!options.exports_table(table.name)) continue;
    ReaderError error = ReaderError::none;
    // The entry keeps a pointer into tables.items, so the table list must outlive the report and
    // must not be changed while the report is in use.
    ReportTable entry{&table, read_columns(file, table, &error)};
    if (!entry.columns) {
      // An abort or a lack of memory ends the whole read, as going on to the next table makes no
      // sense then. Other errors cost only the fields of this table.
      if (error == ReaderError::aborted || error == ReaderError::no_memory) return error;
      report.notes.push_back("The fields of table '" + std::string(table.name) +
                             "' cannot be read: " + reader_error_message(error));
    }
    // Also reached when the columns could not be read: the table stays in the report with its id
    // and name, and write_tables gives it an empty list of fields.
    report.tables.push_back(std::move(entry));
  }
  // Gets the full table list, not the one narrowed by the options, so a relationship can lead to a
  // table that the report itself does not list.
  ReaderError error = read_structure(file, tables, report.structure);
  if (error != ReaderError::none) return error;
  error = read_design(file, report.design);
  if (error != ReaderError::none) return error;
  // Notes on unreadable tables were put in the report directly and so stand first. The ones
  // collected here follow, and those of the design come last.
  ReportNotes notes;
  for (const ReportTable& table : report.tables) note_definitions(file, table, notes);
  note_structure(report.structure, notes);
  note_design_references(report, notes);
  notes.add_to(report.notes);
  // These notes are already grouped and counted, so they only need the wording of counted().
  // Passing them through add() would count each as a single case.
  for (const DesignNote& note : report.design.notes) {
    report.notes.push_back(ReportNotes::counted(note.text, note.count));
  }
  return ReaderError::none;
}

namespace {

// ---- tables and fields ----

void write_auto_enter(JsonBuilder& json, const FieldOptions& options, const FieldTexts& texts) {
  // The four kinds do not exclude each other: each has its own test, so a field with a serial
  // number and a constant gives two objects. A field with none gives an empty array.
  json.key("auto_enter");
  json.begin_array();
  if (options.auto_enter_serial()) {
    json.begin_object();
    json.member("kind", "serial");
    json.member("next", texts.serial_next);
    json.end_object();
  }
  if (options.auto_enter_calculated()) {
    json.begin_object();
    // One option covers both kinds, and the uuid flag only chooses the word. The flag has no
    // effect when the calculated option is off.
    json.member("kind", options.uuid ? "uuid" : "calculation");
    json.end_object();
  }
  if (options.auto_enter_constant()) {
    json.begin_object();
    json.member("kind", "constant");
    json.member("value", texts.constant);
    json.end_object();
  }
  if (options.auto_enter_stamp()) {
    json.begin_object();
    json.member("kind", auto_enter_stamp_name(options.stamp()));
    json.end_object();
  }
  json.end_array();
  // These two belong to the field's own object, next to the "auto_enter" array and not inside it.
  json.member("replace_existing", options.replaces_existing());
  json.member("prohibit_modification", options.prohibits_modification());
}

void write_validation(JsonBuilder& json, const FieldOptions& options, const DesignNames& names) {
  json.key("validation");
  json.begin_object();
  json.member("not_empty", options.not_empty());
  json.member("unique", options.unique());
  json.member("strict", options.strict());
  json.key("value_list");
  // Both the option and an id are needed. An id left behind while the option is off is not shown,
  // and the option without an id gives null.
  if (options.member_of_value_list() && options.value_list_id) {
    json.begin_object();
    json.member("id", *options.value_list_id);
    json.key("name");
    // The DesignNames methods take the builder and write the value themselves, so the key has to
    // be written right before the call and nothing may come between them.
    names.value_list(*options.value_list_id, json);
    json.end_object();
  } else {
    json.null();
  }
  json.key("max_characters");
  // The option decides, not the number, so a stored limit that is not in force is written as null.
  if (options.has_max_characters()) {
    // The braces widen the number to the signed 64-bit type and would refuse, at compile time, a
    // type that does not fit in it.
    json.number(std::int64_t{options.max_characters});
  } else {
    json.null();
  }
  json.member("four_digit_year", options.four_digit_year());
  json.end_object();
}

void write_unknown_bits(JsonBuilder& json, const FieldOptions& options) {
  // The key is left out when all three groups are 0. If one has a bit set, all three are written,
  // so index 0, auto_enter 0 and validation 4 give 0, 0 and 4.
  if (options.unknown_index_bits() == 0 && options.unknown_auto_enter_bits() == 0 &&
      options.unknown_validation_bits() == 0) {
    return;
  }
  json.key("unknown_bits");
  json.begin_object();
  json.member("index", options.unknown_index_bits());
  json.member("auto_enter", options.unknown_auto_enter_bits());
  json.member("validation", options.unknown_validation_bits());
  json.end_object();
}

void write_field(JsonBuilder& json, const ColumnInfo& column, const FieldTexts& texts,
                 const DesignNames& names) {
  const FieldDefinition& definition = column.definition;
  json.begin_object();
  json.member("id", column.index);
  json.member("name", column.name);
  json.member("type", field_type_name(definition.type));
  json.member("kind", field_kind_name(definition.kind));
  json.member("global", definition.global);
  json.member("unstored", definition.unstored);
  json.member("repetitions", definition.repetitions);
  json.key("options");
  json.begin_array();
  // This array is written for each field, even one without stored options. The value list names
  // are passed along so that the words can use them.
  for (const std::string& word : field_words(definition, texts, names.value_list_names())) {
    json.string(word);
  }
  json.end_array();
  // Without options the members from "indexed" to "unknown_bits" are absent, not null or false, so
  // a reader of the JSON must test for them.
  if (definition.options) {
    const FieldOptions& options = *definition.options;
    json.member("indexed", options.value_index());
    json.member("word_indexed", options.word_index());
    write_auto_enter(json, options, texts);
    write_validation(json, options, names);
    json.member("external_storage", options.external_storage());
    write_unknown_bits(json, options);
  }
  json.member("primary_key_tag", definition.primary_key_tag);
  json.key("comment");
  // Null stands for an empty comment; the JSON does not tell an empty one from one that was never
  // set.
  if (texts.comment.empty()) {
    json.null();
  } else {
    json.string(texts.comment);
  }
  json.end_object();
}

void write_tables(JsonBuilder& json, const DesignReport& report, const DesignNames& names) {
  json.key("tables");
  json.begin_array();
  for (const ReportTable& table : report.tables) {
    json.begin_object();
    json.member("id", table.table->id);
    json.member("name", table.table->name);
    json.key("fields");
    json.begin_array();
    if (table.columns) {
      for (std::size_t i = 0; i < table.columns->items.size(); ++i) {
        // field_texts wants the position in items, not the field id: the id in column.index need
        // not equal i.
        write_field(json, table.columns->items[i], field_texts(*table.columns, i), names);
      }
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
}

// ---- occurrences and relationships ----

const char* occurrence_source_name(OccurrenceSource source) {
  switch (source) {
    case OccurrenceSource::local:
      return "local";
    case OccurrenceSource::other_file:
      return "other file";
    case OccurrenceSource::unknown:
      break;
  }
  // Also catches a value outside the enum, so the function does not run off its end without a
  // return.
  return "unknown";
}

void write_occurrences(JsonBuilder& json, const DesignReport& report, const DesignNames& names) {
  json.key("table_occurrences");
  json.begin_array();
  for (const TableOccurrence& occurrence : report.structure.occurrences) {
    json.begin_object();
    json.member("key", occurrence.key);
    json.member("name", occurrence.name);
    json.member("source", occurrence_source_name(occurrence.source));
    json.key("table");
    names.table(occurrence, json);
    json.end_object();
  }
  json.end_array();
}

void write_predicate_end(JsonBuilder& json, const PredicateEnd& end, const DesignNames& names) {
  json.begin_object();
  json.key("occurrence");
  names.occurrence(end.occurrence, json);
  json.key("table");
  // Table and field go by the same state, so they are both given or both null. The occurrence
  // above is written in any state, since its name can be known when the table or field is not.
  if (end.state == EndState::resolved) {
    json.string(end.table_name);
  } else {
    json.null();
  }
  json.key("field");
  if (end.state == EndState::resolved) {
    json.string(end.field_name);
  } else {
    json.null();
  }
  json.end_object();
}

void write_relationships(JsonBuilder& json, const DesignReport& report, const DesignNames& names) {
  json.key("relationships");
  json.begin_array();
  for (const Relationship& relationship : report.structure.relationships) {
    json.begin_object();
    json.member("id", relationship.id);
    json.key("left");
    names.occurrence(relationship.left_occurrence, json);
    json.key("right");
    names.occurrence(relationship.right_occurrence, json);
    json.key("predicates");
    json.begin_array();
    for (const Predicate& predicate : relationship.predicates) {
      // A predicate is written even when its ends could not be resolved, so the operator stays
      // visible and the number of predicates matches the file's structure as read.
      json.begin_object();
      json.member("operator", predicate_operator_text(predicate));
      json.key("left");
      write_predicate_end(json, predicate.left, names);
      json.key("right");
      write_predicate_end(json, predicate.right, names);
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
}

// ---- the design catalogues ----

void write_item(JsonBuilder& json, const DesignItem& item, const char* item_kind) {
  // Writes into the object the caller has just opened and does not close it, so that the caller
  // can add members of its own after these.
  json.member("id", item.id);
  json.member("name", item.name);
  // item_kind is the word for an ordinary entry, such as "script". An entry of another kind in the
  // same list takes its word from design_item_kind_name instead.
  json.member("kind",
              item.kind == DesignItemKind::item ? item_kind : design_item_kind_name(item.kind));
  json.key("folder");
  // 0 means that the item lies in no folder.
  if (item.folder == 0) {
    json.null();
  } else {
    json.number(static_cast<std::int64_t>(item.folder));
  }
  json.member("hidden", item.hidden);
}

void write_step_target(JsonBuilder& json, const StepTarget& target, const DesignNames& names) {
  json.key("target");
  json.begin_object();
  // The members depend on the kind of target: a layout or script gives an id and a name, a field
  // gives its occurrence, id and name.
  switch (target.kind) {
    case StepTargetKind::layout:
      json.member("layout", target.id);
      json.key("name");
      names.layout(target.id, json);
      break;
    case StepTargetKind::script:
      json.member("script", target.id);
      json.key("name");
      names.script(target.id, json);
      break;
    case StepTargetKind::other_file:
      // The id counts in the other file. Looking it up here could give the name of an unrelated
      // script with the same id, so only the id and a mark are written.
      json.member("script", target.id);
      json.member("other_file", true);
      break;
    case StepTargetKind::field:
      json.key("table_occurrence");
      names.occurrence(target.occurrence, json);
      // The id is written beside the name, so the reference can still be followed when no name can
      // be given.
      json.member("field_id", target.id);
      json.key("field");
      names.occurrence_field(target.occurrence, target.id, json);
      break;
    case StepTargetKind::none:
      break;
  }
  json.end_object();
}

void write_scripts(JsonBuilder& json, const DesignReport& report, const DesignNames& names) {
  json.key("scripts");
  json.begin_array();
  for (const Script& script : report.design.scripts) {
    json.begin_object();
    write_item(json, script.item, "script");
    json.key("steps");
    json.begin_array();
    for (const ScriptStep& step : script.steps) {
      json.begin_object();
      json.member("type", step.type);
      json.member("name", step.name);
      json.member("enabled", step.enabled);
      json.member("options", step.options);
      // Comment and target are left out when the step has none, unlike the null used for layouts
      // and fields.
      if (step.comment) json.member("comment", *step.comment);
      if (step.target.kind != StepTargetKind::none) write_step_target(json, step.target, names);
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
}

void write_layouts(JsonBuilder& json, const DesignReport& report, const DesignNames& names) {
  json.key("layouts");
  json.begin_array();
  for (const DesignLayout& layout : report.design.layouts) {
    json.begin_object();
    write_item(json, layout.item, "layout");
    json.key("table_occurrence");
    if (layout.table_occurrence) {
      names.occurrence(*layout.table_occurrence, json);
    } else {
      json.null();
    }
    json.key("theme");
    if (layout.theme) {
      names.theme(*layout.theme, json);
    } else {
      json.null();
    }
    json.key("width");
    if (layout.width) {
      json.number(*layout.width);
    } else {
      json.null();
    }
    json.key("fields");
    json.begin_array();
    // A field whose occurrence is 0 is still written as an entry with its object and repetition,
    // although note_design_references skips it.
    for (const LayoutField& field : layout.fields) {
      json.begin_object();
      json.member("object", field.object);
      json.key("table_occurrence");
      names.occurrence(field.ref.occurrence, json);
      json.key("table");
      names.occurrence_table(field.ref.occurrence, json);
      json.key("field");
      names.occurrence_field(field.ref.occurrence, field.ref.field, json);
      json.member("repetition", field.ref.repetition);
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
}

void write_custom_functions(JsonBuilder& json, const DesignReport& report) {
  json.key("custom_functions");
  json.begin_array();
  for (const CustomFunction& function : report.design.custom_functions) {
    json.begin_object();
    write_item(json, function.item, "function");
    json.key("parameters");
    json.begin_array();
    for (const std::string& parameter : function.parameters) json.string(parameter);
    json.end_array();
    json.end_object();
  }
  json.end_array();
}

void write_field_source(JsonBuilder& json, const char* key,
                        const std::optional<FieldSource>& source, const DesignNames& names) {
  json.key(key);
  // The key is already written, so a value must follow even without a source. null() returns
  // nothing, which lets this line write the value and leave the function at once.
  if (!source) return json.null();
  json.begin_object();
  json.key("table_occurrence");
  names.occurrence(source->occurrence, json);
  json.key("field");
  names.occurrence_field(source->occurrence, source->field, json);
  json.end_object();
}

void write_value_lists(JsonBuilder& json, const DesignReport& report, const DesignNames& names) {
  json.key("value_lists");
  json.begin_array();
  for (const ValueList& list : report.design.value_lists) {
    json.begin_object();
    write_item(json, list.item, "value list");
    json.member("source", value_list_source_name(list.source));
    // Only custom and field lists have members of their own. For another source, the "source" word
    // is all that is added to the common members.
    if (list.source == ValueListSource::custom) {
      json.key("values");
      json.begin_array();
      for (const std::string& value : list.custom_values) json.string(value);
      json.end_array();
    } else if (list.source == ValueListSource::field) {
      write_field_source(json, "primary", list.primary, names);
      write_field_source(json, "secondary", list.secondary, names);
      json.key("related_occurrence");
      if (list.related_occurrence) {
        names.occurrence(*list.related_occurrence, json);
      } else {
        json.null();
      }
    }
    json.end_object();
  }
  json.end_array();
}

void write_security(JsonBuilder& json, const DesignReport& report, const DesignNames& names) {
  // Writes three keys of the outermost object, not one. Privilege sets come first, as the extended
  // privileges and the accounts after them refer to those sets.
  json.key("privilege_sets");
  json.begin_array();
  for (const PrivilegeSet& set : report.design.privilege_sets) {
    json.begin_object();
    json.member("id", set.item.id);
    json.member("name", set.item.name);
    json.end_object();
  }
  json.end_array();
  json.key("extended_privileges");
  json.begin_array();
  for (const ExtendedPrivilege& privilege : report.design.extended_privileges) {
    json.begin_object();
    json.member("id", privilege.item.id);
    json.member("name", privilege.item.name);
    json.key("privilege_sets");
    json.begin_array();
    // Inside an array no key is needed: each call adds one element, so the array has as many
    // entries as the privilege has sets.
    for (const std::uint64_t set : privilege.privilege_sets) names.privilege_set(set, json);
    json.end_array();
    json.end_object();
  }
  json.end_array();
  // An account's name, kind and privilege set: the file holds nothing else of it that a report
  // may show.
  json.key("accounts");
  json.begin_array();
  for (const Account& account : report.design.accounts) {
    json.begin_object();
    json.member("id", account.id);
    json.member("name", account.name);
    json.member("kind", account_kind_name(account.kind));
    json.key("privilege_set");
    // An account without a privilege set gets null, which keeps the member present for each
    // account.
    if (account.privilege_set) {
      names.privilege_set(*account.privilege_set, json);
    } else {
      json.null();
    }
    json.end_object();
  }
  json.end_array();
}

void write_themes(JsonBuilder& json, const DesignReport& report) {
  json.key("themes");
  json.begin_array();
  for (const Theme& theme : report.design.themes) {
    json.begin_object();
    // Written by hand and not through write_item, so themes, like privilege sets, carry no kind,
    // folder or hidden member.
    json.member("id", theme.item.id);
    json.member("name", theme.item.name);
    json.member("display_name", theme.display_name);
    json.member("base", theme.base);
    json.end_object();
  }
  json.end_array();
}

}  // namespace

std::string design_report_json(const DesignReport& report) {
  // Built once from the finished report and shared by the writers, so read_design_report must have
  // filled the report before this call.
  const DesignNames names(report);
  JsonBuilder json;
  json.begin_object();
  json.member("file", report.title);
  write_tables(json, report, names);
  write_occurrences(json, report, names);
  write_relationships(json, report, names);
  write_value_lists(json, report, names);
  write_scripts(json, report, names);
  write_layouts(json, report, names);
  write_custom_functions(json, report);
  write_security(json, report, names);
  write_themes(json, report);
  // The notes come last and are written even when there are none, as an empty array. A reader of
  // the JSON can use them to tell why a value above is null.
  json.key("notes");
  json.begin_array();
  for (const std::string& note : report.notes) json.string(note);
  json.end_array();
  json.end_object();
  return json.finish();
}

}  // namespace kelpsift
