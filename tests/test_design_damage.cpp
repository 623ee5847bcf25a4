// The design report on design parts stored wrong, through the binary: --schema, --schema -f json
// and --schema -f html end with status 0 and say each kind of problem once among the report's
// notes; the document parses, the page loads in a real browser with nothing on its console, and
// an export of the same file still succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/browser.h"
#include "support/db_builder.h"
#include "support/design_builder.h"
#include "support/harness.h"
#include "support/json_check.h"
#include "support/payloads.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

// People (id, name, photo) and Orders (person_id) joined by one relationship; a value list, a
// script, a layout of People showing its name, a custom function, a privilege set and an
// account. Each case below damages one part of it.
struct Shop {
  // Both builders stay open to the cases: a damage edits db or design after the constructor has
  // run and before build() puts them together.
  Hbam7Database db;
  DesignBuilder design;

  Shop() {
    db.table(1, "People")
        .column(1, "id", {1, 2})
        .column(2, "name", {1, 1})
        .column(3, "photo", {1, 6})
        .record(1, {{1, "1"}, {2, "Ann"}});
    db.table(2, "Orders").column(1, "person_id", {1, 2}).record(1, {{1, "1"}});
    db.occurrences = {{1025, "People", 1}, {1026, "Orders", 2}};
    // Joins field 1 of People (id) to field 1 of Orders (person_id), through occurrences 1025 and
    // 1026; 0x00 is the operator.
    db.relationships = {{1, 1025, 1026, {{0x00, 1, 1}}}};
    design.value_lists = {{{3, "Sizes"}, {"S", "M"}}};
    // The parts name one another: the script goes to layout 20 and sets field 2 (name) of
    // occurrence 1025, and the account uses privilege set 40. A case that replaces a part must
    // keep its id, or expect a further note from whatever refers to it.
    design.scripts = {{{11, "Start"}, {go_to_layout(20), set_field(1025, 2)}}};
    design.layouts = {people_layout()};
    design.custom_functions = {{{30, "Twice"}, {"x"}}};
    design.privilege_sets = {{{40, "Clerks"}}};
    design.accounts = {{50, "clerk", 40}};
  }

  // Static, so that a case can take a fresh copy, change one thing in it and put it back as the
  // whole layout list.
  static LayoutSpec people_layout() {
    LayoutSpec layout{{20, "People"}, 1025, 600.0};
    layout.roots = {1};
    layout.objects = {{1, 1, 0, std::nullopt, {}, LayoutFieldSpec{1025, 2, 1}, "name box"}};
    return layout;
  }

  // The design goes into the database just here, so a damage has to come first; a later change to
  // design would not reach the bytes returned.
  Bytes build() {
    design.add_to(db);
    return db.build();
  }
};

struct BadInput {
  // Also the source of the test's name through case_name, so two cases must still differ once
  // their punctuation is gone.
  const char* what;
  std::function<void(Shop&)> damage;
  std::vector<std::string> notes;  // the report's notes, exactly
  std::vector<std::string> shown;  // texts the document holds (as JSON writes them)
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its description;
// without it a failure would dump the bytes of the struct.
void PrintTo(const BadInput& bad, std::ostream* out) {
  *out << bad.what;
}

// Meant for shortening: a size beyond the end would pad with zero bytes instead.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Built on the first call and kept for the whole run. An empty notes list is a claim as well: that
// damage must pass without a note.
const std::vector<BadInput>& bad_inputs() {
  static const std::vector<BadInput> cases = {
      {"a field definition too short for its options",
       [](Shop& shop) {
         // Column 2 is name. Its definition is cut to 10 bytes, so even its type can no longer be
         // relied on and the report falls back to a normal text field.
         shop.db.table(1).definitions[2] = cut(field_definition({1, 1}), 10);
       },
       {"table 'People': field 'name' has a definition of no known length; reported as a normal "
        "text field without options"},
       {}},
      {"option bits of no known meaning",
       [](Shop& shop) {
         // Each value mixes a known bit with an unknown one, and just the unknown part is to be
         // shown: 0x81 leaves 1, 0x4002 leaves 0x4000 = 16384, and 0x8008 leaves 0x8000 = 32768.
         // These appear under unknown_bits, not as notes.
         FieldSpec odd{1, 2};
         odd.indexes = 0x81;
         odd.auto_enter = 0x4002;
         odd.validation = 0x8008;
         shop.db.table(1).column(1, "id", odd);
       },
       {},
       {"\"unknown_bits\": {\n            \"index\": 1,\n            \"auto_enter\": 16384,\n"
        "            \"validation\": 32768"}},
      {"field kinds and types out of range",
       [](Shop& shop) {
         // The first number is the kind and the second the type, so id has the bad kind 7 and name
         // the bad type 9; each gets a note of its own.
         shop.db.table(1).column(1, "id", {7, 2}).column(2, "name", {1, 9});
       },
       {"table 'People': field 'id' has a kind of no known meaning; reported as a normal text "
        "field without options",
        "table 'People': field 'name' has a type of no known meaning; reported as a normal text "
        "field without options"},
       {}},
      {"a relationship naming a missing occurrence",
       [](Shop& shop) {
         shop.db.relationships = {{1, 1025, 1999, {{0x00, 1, 1}}}};
       },
       {"relationship 1: table occurrence 1999 is not in the file; its fields are reported as "
        "null"},
       {}},
      {"an occurrence of a missing table",
       [](Shop& shop) {
         // Here the occurrence exists and its table 9 does not. The note can therefore give the
         // occurrence's name, where the case before had just the number 1999.
         shop.db.occurrences.push_back({1027, "Ghost", 9});
         shop.db.relationships = {{1, 1025, 1027, {{0x00, 1, 1}}}};
       },
       {"relationship 1: table occurrence 'Ghost' names table 9, which the file does not hold; "
        "its fields are reported as null"},
       {}},
      {"a predicate naming a missing field",
       [](Shop& shop) {
         // Both occurrences resolve; field 99 on the Orders side is what is missing.
         shop.db.relationships = {{1, 1025, 1026, {{0x00, 1, 99}}}};
       },
       {"relationship 1: field 99 is not in the table the predicate names; reported as null"},
       {}},
      {"a predicate of an unknown operator",
       [](Shop& shop) {
         // An unknown operator is shown by its code in the operator's own place, so no note is
         // needed.
         shop.db.relationships = {{1, 1025, 1026, {{0x05, 1, 1}}}};
       },
       {},
       {"\"operator\": \"unknown (0x05)\""}},
      {"a relationship that cannot be read",
       [](Shop& shop) {
         // Cleared so that the raw relationship below is the only one in the file. Its single byte
         // is too little to give two occurrences.
         shop.db.relationships.clear();
         shop.db.raw_relationships[1] = {Bytes{0x04}, {{1, Bytes{0x00, 0x02}}}};
       },
       {"relationship 1: the occurrences it joins cannot be read; reported as null",
        "relationship 1: a predicate cannot be read; its fields are reported as null (2 cases)"},
       {}},
      {"a value list without values",
       [](Shop& shop) {
         // Neither values nor a source field: reported as a custom list with an empty array, which
         // is no fault.
         shop.design.value_lists = {{{3, "Empty"}}};
       },
       {},
       {"\"name\": \"Empty\"", "\"values\": []"}},
      {"an FNAM stream whose lengths run past its end",
       [](Shop& shop) {
         Hbam7Table& people = shop.db.table(1);
         people.pool_object(5, sample_payload(PayloadKind::png, 300));
         // Cuts the name stream of the picture to 9 bytes, so the lengths in it point past its
         // end. The schema report has nothing to say about it; the record added next refers to the
         // picture, so that the exports at the end of the test meet it.
         people.pool.back().name = cut(original_name_stream("image", "photo.png"), 9);
         people.record(2, {{2, "Bo"}, pool_ref(3, 5)});
       },
       {},
       {}},
      {"names of control characters and \"../\"",
       [](Shop& shop) {
         // The names mix control characters with path parts. Occurrence 1027 and its table are
         // real, so the Set Field step resolves and no note is due; the names must come out
         // escaped and otherwise unchanged.
         shop.db.table(3, "../\x01up").column(1, "..\n/f", {1, 1});
         shop.db.occurrences.push_back({1027, "../o\t", 3});
         shop.design.scripts = {{{11, "../../etc/passwd\x1b[31m"}, {set_field(1027, 1)}}};
         // Changes the name alone and keeps id 20.
         shop.design.layouts[0].entry.name = "\r\n";
       },
       {},
       {"\"name\": \"../\\u0001up\"", "\"name\": \"..\\n/f\"", "\"name\": \"../o\\t\"",
        "\"name\": \"../../etc/passwd\\u001b[31m\"", "\"name\": \"\\r\\n\""}},
      {"a step list of no whole number of steps",
       [](Shop& shop) {
         shop.design.scripts = {{{11, "Start"},
                                 {},
                                 ValueForm::automatic,
                                 concat({step_record(plain_step(93)), {1, 2}})}};
       },
       {"script catalogue: script 11: the step list is 30 bytes long, no whole number of steps; "
        "the last 2 bytes are left out"},
       {"\"name\": \"Beep\""}},
      {"steps of types out of range",
       [](Shop& shop) {
         // The largest type a signed 16-bit number can hold, stored negated because the step is
         // disabled. With types 30000 and 0 it makes three unknown types, which share one note
         // worded after the first.
         StepSpec disabled = plain_step(32767);
         disabled.enabled = false;
         shop.design.scripts = {{{11, "Start"}, {plain_step(30000), disabled, plain_step(0)}}};
       },
       {"script catalogue: script 11: a step of type 30000 has no known name (3 cases)"},
       {"\"name\": \"step 30000\"", "\"name\": \"step 0\""}},
      {"step targets that name nothing",
       [](Shop& shop) {
         // Two stages find these. The missing field target is noted by the report and comes first;
         // the layout and script targets are noted while the catalogue is read and share one note,
         // worded after the first, 99.
         shop.design.scripts = {
             {{11, "Start"}, {go_to_layout(99), perform_script(98), set_field(1999, 5)}}};
       },
       {"script 11: a Set Field step names table occurrence 1999, which the file does not hold; "
        "reported as null",
        "script catalogue: script 11: a Go to Layout step names 99, which the file does not "
        "hold; reported as not found (2 cases)"},
       {}},
      {"a Set Field step naming a field its table does not hold",
       [](Shop& shop) {
         // Occurrence 1025 resolves to People, so the note can name it; the table has fields 1 to
         // 3 and not 77.
         shop.design.scripts = {{{11, "Start"}, {set_field(1025, 77)}}};
       },
       {"script 11: a Set Field step names field 77 of table occurrence 'People', which its "
        "table does not hold; reported as null"},
       {}},
      {"layout objects with fields of unknown numbers",
       [](Shop& shop) {
         // Unknown field numbers are skipped by their wire type, at the top level (42) and inside
         // an object (77, 99, 100). The content FF FF of field 99 is no valid message, which must
         // not matter because it is not opened.
         LayoutSpec layout = Shop::people_layout();
         layout.objects_bytes =
             concat({protobuf::varint_field(42, 3),
                     protobuf::message_field(
                         2, concat({protobuf::varint_field(2, 5), protobuf::varint_field(77, 1),
                                    protobuf::message_field(99, {0xFF, 0xFF}),
                                    protobuf::fixed32_field(100, 1)}))});
         shop.design.layouts = {layout};
       },
       {},
       {}},
      {"layout objects of wrong wire types",
       [](Shop& shop) {
         LayoutSpec layout = Shop::people_layout();
         // Object id 5 is read, then field 1 arrives as a fixed32 value, a wire type it is not
         // stored in. That is a fault, unlike an unknown field number, which is skipped.
         layout.objects_bytes = protobuf::message_field(
             2, concat({protobuf::varint_field(2, 5), protobuf::fixed32_field(1, 7),
                        protobuf::varint_field(8, 1)}));
         shop.design.layouts = {layout};
       },
       {"layout catalogue: layout 20: the objects are not a message of known form; the objects "
        "before the fault are read"},
       {}},
      {"layout objects whose lengths run past the end",
       [](Shop& shop) {
         LayoutSpec layout = Shop::people_layout();
         // The second object claims 0x7F = 127 bytes and one follows.
         layout.objects_bytes = concat({protobuf::message_field(2, protobuf::varint_field(2, 5)),
                                        protobuf::tag(2, 2),
                                        {0x7F, 0x08}});
         shop.design.layouts = {layout};
       },
       {"layout catalogue: layout 20: the objects are not a message of known form; the objects "
        "before the fault are read"},
       {}},
      {"layout settings of a wrong wire type and a group wire type",
       [](Shop& shop) {
         LayoutSpec layout = Shop::people_layout();
         // The settings fail before an occurrence has been read, so one damage causes two notes:
         // the fault itself, and the layout left without an occurrence.
         layout.settings_bytes = concat({protobuf::fixed32_field(2, 5), protobuf::tag(9, 3)});
         shop.design.layouts = {layout};
       },
       {"layout catalogue: layout 20: the settings are not a message of known form; what came "
        "before the fault is read",
        "layout catalogue: layout 20 names no table occurrence; reported without one"},
       {}},
      {"a layout whose occurrence is missing",
       [](Shop& shop) {
         // Three references fail in different ways: the layout's own occurrence 1999, a field
         // through the missing occurrence 1998, and field 77 through the sound occurrence 1025.
         // The object of unknown kind 99 adds no note.
         LayoutSpec layout{{20, "Lost"}, 1999};
         layout.objects = {
             {1, 1, 0, std::nullopt, {}, LayoutFieldSpec{1998, 2, 1}, ""},
             {2, 1, 0, std::nullopt, {}, LayoutFieldSpec{1025, 77, 1}, ""},
             {3, 99, 0, std::nullopt, {}, std::nullopt, "an object of no known kind"}};
         shop.design.layouts = {layout};
       },
       {"layout 20 names table occurrence 1999, which the file does not hold; reported as null",
        "layout 20 shows a field of table occurrence 1998, which the file does not hold; "
        "reported as null",
        "layout 20 shows a field of field 77 of table occurrence 'People', which its table does "
        "not hold; reported as null"},
       {"\"table_occurrence\": null"}},
      {"a display order naming a missing id",
       [](Shop& shop) {
         // One more display order entry, under key 9: a key length of 1, then 0x63 = 99, an id no
         // script has.
         shop.design.keyed_item({17, 1, 3}, be_bytes(9, 4), {0x01, 0x63});
       },
       {"script catalogue: the display order names script 99, which the file does not hold; "
        "left out"},
       {}},
      {"a folder that never closes",
       [](Shop& shop) {
         shop.design.custom_functions = {{folder_entry(31, "open")}, {{32, "inside"}}};
       },
       {"custom function catalogue: folder 31 never closes; it holds the entries after it"},
       {"\"folder\": 31"}},
      {"a deep chain of folders",
       [](Shop& shop) {
         // Opens 5000 folders, 1000 to 5999, each inside the one before and none closed. The
         // reader and the three reports must cope with that depth, and one note naming the
         // innermost folder, 5999, stands for them all.
         for (std::uint64_t id = 1000; id < 6000; ++id) {
           shop.design.scripts.push_back({folder_entry(id, "level " + std::to_string(id))});
         }
         shop.design.scripts.push_back({{6000, "deepest"}});
       },
       {"script catalogue: folder 5999 never closes; it holds the entries after it"},
       {"\"name\": \"deepest\",\n      \"kind\": \"script\",\n      \"folder\": 5999"}},
      {"an account of a kind out of range",
       [](Shop& shop) {
         // An unknown kind has a value of its own, other, so the account is still listed and no
         // note is due.
         shop.design.accounts = {{50, "clerk", 40, 0x99}};
       },
       {},
       {"\"kind\": \"other\""}},
  };
  return cases;
}

// The notes array of a report the way design_report_json writes it, each note unescaped.
std::vector<std::string> report_notes(const std::string& json) {
  std::vector<std::string> notes;
  // The line break and the indent of two spaces pin the match to the key at the top level of the
  // report.
  const std::string start = "\n  \"notes\": [";
  std::size_t at = json.find(start);
  // A stand-alone text and not an empty list, so a report without the array also fails the cases
  // that expect no notes.
  if (at == std::string::npos) return {"(no notes array)"};
  at += start.size();
  // Reads line by line, with at resting on the line break before the next note. The first line
  // that does not start like a note ends the loop; for an empty array that is the very first one.
  for (std::size_t end; (end = json.find('\n', at + 1)) != std::string::npos; at = end) {
    std::string line = json.substr(at + 1, end - at - 1);
    if (line.rfind("    \"", 0) != 0) break;
    // Removes the four spaces and the opening quote, then the closing quote and a comma if there
    // is one: from a line of 9 characters, ending in ab", it keeps 9 - 5 - 2 = 2, ab.
    line = line.substr(5, line.size() - 5 - (line.back() == ',' ? 2 : 1));
    std::string note;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Dropping the backslash is enough for escaped quotes and backslashes. An escaped line break
      // would come out as the letter n, so the expected notes must hold no control characters.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      note += line[i];
    }
    notes.push_back(note);
  }
  return notes;
}

// Text as the page writes it: &, <, >, " and ' escaped.
std::string page_text(const std::string& text) {
  // dom_text escapes &, < and >, and the two quotes are added here. Going byte by byte keeps the &
  // of an entity just written from being escaped again.
  std::string escaped;
  for (const char byte : text) {
    switch (byte) {
      case '\'':
        escaped += "&#39;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += dom_text(std::string(1, byte));
    }
  }
  return escaped;
}

// Holds no state: each test builds its own Shop, so one case's damage cannot reach another.
class DesignDamage : public ::testing::TestWithParam<BadInput> {};

TEST_P(DesignDamage, IsNotedOnceAndEveryFormCompletes) {
  const BadInput& bad = GetParam();
  Shop shop;
  bad.damage(shop);
  TempDir dir;
  // Written once; the runs below, reports and exports, read this same file.
  dir.write("shop.fmp12", shop.build());

  const RunResult listing = run_kelpsift({"--schema", "shop.fmp12"}, dir.path());
  EXPECT_EQ(listing.status, 0) << listing.err;
  // Problems belong in the report, so standard error must stay empty even for a damaged file.
  EXPECT_EQ(listing.err, "");

  const RunResult json = run_kelpsift({"--schema", "-f", "json", "shop.fmp12"}, dir.path());
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  // An empty string means the document parsed. It is checked before the notes are picked out by
  // their layout on the line.
  EXPECT_EQ(json_fault(json.out), "");
  // Compares the whole list in order, so a missing, repeated or additional note fails.
  EXPECT_EQ(report_notes(json.out), bad.notes);
  for (const std::string& shown : bad.shown) {
    EXPECT_NE(json.out.find(shown), std::string::npos) << "missing: " << shown << "\n" << json.out;
  }

  const RunResult page = run_kelpsift({"--schema", "-f", "html", "shop.fmp12"}, dir.path());
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.err, "");
  for (const std::string& note : bad.notes) {
    // The page needs to hold the same notes, escaped for HTML; others beside them would not be
    // caught here, but the JSON comparison above covers that.
    EXPECT_NE(page.out.find("<li>" + page_text(note) + "</li>"), std::string::npos) << note;
  }
  // Without a browser just this part is left out; the test is not skipped, and the exports below
  // still run.
  if (find_browser()) {
    std::ofstream(dir / "shop.html") << page.out;
    const std::optional<BrowserPage> loaded = load_page(dir / "shop.html");
    ASSERT_TRUE(loaded) << "the browser could not be run";
    EXPECT_EQ(loaded->console_messages, std::vector<std::string>{});
    // The name of the privilege set, a part no case touches, so it has to be on the page whatever
    // the damage was.
    EXPECT_NE(loaded->dom.find("Clerks"), std::string::npos) << "the page was not read whole";
  }

  // The export meets the same parts and is not stopped by them.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "tables/", "shop.fmp12"},
        std::vector<std::string>{"-f", "sql", "-o", "shop.sql", "shop.fmp12"}}) {
    // One export into a directory of tables and one as SQL. Just the status is checked, so an
    // export is free to print warnings.
    const RunResult exported = run_kelpsift(args, dir.path());
    EXPECT_EQ(exported.status, 0) << args[1] << ": " << exported.err;
  }
}

// A test name from what the case damages: its letters and digits, the rest as '_'.
std::string case_name(const ::testing::TestParamInfo<BadInput>& info) {
  // GoogleTest accepts just letters, digits and underscores in a name. A run of other characters
  // becomes one underscore, with none at either end: the case ending in and "../" gives a name
  // ending in _and.
  std::string name;
  for (const char c : std::string(info.param.what)) {
    // Spelled out as ASCII ranges, so the result does not depend on the locale.
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// ValuesIn copies the cases; case_name replaces the default numbering, so a failing or filtered
// test is known by its damage.
INSTANTIATE_TEST_SUITE_P(BadInputs, DesignDamage, ::testing::ValuesIn(bad_inputs()), case_name);

}  // namespace
}  // namespace kelpsift::test
