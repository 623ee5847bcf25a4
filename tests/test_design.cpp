// The design catalogues: entries in display order with their folders, scripts and their steps,
// layouts and the fields on them, the other catalogues, accounts that give away nothing but
// name, kind and privilege set, and designs that are stored wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reader/design.h"
#include "reader/script_steps.h"
#include "support/built_file.h"
#include "support/design_builder.h"

namespace kelpsift::test {
namespace {

// Writes a small database around the design, opens it and returns what read_design filled in. The
// expectation on the code is not fatal, so a test goes on with whatever was read. The file and its
// directory are gone when this returns, so the Design has to own all its data.
Design design_of(const DesignBuilder& design, ReaderError expected = ReaderError::none) {
  Hbam7Database db;
  db.table(1, "People").column(1, "name");
  design.add_to(db);
  TempDir dir;
  // Declared after dir, so it is destroyed first: the database is closed before its directory
  // goes.
  DbFilePtr file = open_built(dir, db);
  Design out;
  EXPECT_EQ(read_design(*file, out), expected);
  return out;
}

// "id name kind folder hidden order" of each entry, for comparing trees at a glance.
template <class Record>
std::vector<std::string> entries(const std::vector<Record>& records) {
  // Works for a record type that keeps its DesignItem in a member called item. Folder 4 held by
  // folder 3 and hidden, second in order, comes out as "4 Inner folder in 3 hidden #2"; folder 0
  // stands for the top level.
  std::vector<std::string> out;
  for (const Record& record : records) {
    const DesignItem& item = record.item;
    out.push_back(std::to_string(item.id) + " " + item.name + " " +
                  design_item_kind_name(item.kind) + " in " + std::to_string(item.folder) +
                  (item.hidden ? " hidden" : "") + " #" + std::to_string(item.order));
  }
  return out;
}

// Drops the counts and keeps the order, so comparing the result with a full vector also catches a
// note too many.
std::vector<std::string> note_texts(const Design& design) {
  std::vector<std::string> out;
  for (const DesignNote& note : design.notes) out.push_back(note.text);
  return out;
}

// The 30 hex digits for the last 15 bytes of a uuid_bytes value. With the two digits of the first
// byte in front they make the 32 digits of a whole UUID.
std::string ab_times_15() {
  std::string out;
  for (int i = 0; i < 15; ++i) out += "ab";
  return out;
}

// Just the first byte varies, so 0x01 reads back as "01" followed by ab_times_15().
Bytes uuid_bytes(std::uint8_t first) {
  Bytes uuid(16, 0xAB);
  uuid[0] = first;
  return uuid;
}

// Nesting is stored as a flat run of entries, and the reader has to rebuild the tree from start
// and end markers. This pins the rebuilt folder numbers, the hidden flag and the numbering
// together.
TEST(DesignCatalogue, FoldersSeparatorsAndHiddenEntriesInDisplayOrder) {
  DesignBuilder design;
  // Traced in order: 3 opens, 4 opens inside it, 7 lands in 4, marker 5 closes 4, so 8 lands in 3;
  // marker 6 closes 3, so 1 is back at the top level, folder 0.
  design.scripts = {{folder_entry(3, "Tools")},
                    {folder_entry(4, "Inner", true)},
                    {{7, "Deep", 0, uuid_bytes(0x01)}},
                    {folder_end(5)},
                    {{8, "-"}},
                    {folder_end(6)},
                    {{1, "Start", kHiddenFlag}}};
  const Design read = design_of(design);
  // The end markers 5 and 6 yield no entry and take no order number: seven stored entries give
  // five, numbered 1 to 5 without a gap.
  EXPECT_EQ(entries(read.scripts),
            (std::vector<std::string>{"3 Tools folder in 0 #1", "4 Inner folder in 3 hidden #2",
                                      "7 Deep item in 4 #3", "8 - separator in 3 #4",
                                      "1 Start item in 0 hidden #5"}));
  // Index 2 is script 7, the one entry here given a UUID; an entry without one reads as an empty
  // string and not as an error.
  EXPECT_EQ(read.scripts[2].item.uuid, "01" + ab_times_15());
  EXPECT_EQ(read.scripts[0].item.uuid, "");
  EXPECT_TRUE(read.notes.empty());
}

TEST(DesignCatalogue, ThemesAndExtendedPrivilegesComeInIdOrder) {
  DesignBuilder design;
  // The higher id is listed first in both catalogues, so the expected order cannot be mistaken for
  // the order of the specs.
  design.themes = {{{2, "com.example.two"}, "Two", "com.example.base"},
                   {{1, "com.example.one"}, "One", "com.example.base"}};
  design.extended_privileges = {{{5, "fmrest"}, {1, 4}}, {{2, "fmapp"}, {}}};
  const Design read = design_of(design);
  ASSERT_EQ(read.themes.size(), 2u);
  EXPECT_EQ(read.themes[0].item.name, "com.example.one");
  EXPECT_EQ(read.themes[0].display_name, "One");
  EXPECT_EQ(read.themes[1].base, "com.example.base");
  ASSERT_EQ(read.extended_privileges.size(), 2u);
  EXPECT_EQ(read.extended_privileges[0].item.name, "fmapp");
  // Extended privilege 5 was listed first and is now second; its privilege set ids must have moved
  // with it.
  EXPECT_EQ(read.extended_privileges[1].privilege_sets, (std::vector<std::uint64_t>{1, 4}));
}

// A value reads the same in each of its stored forms.
TEST(DesignCatalogue, EveryFormOfAValueReadsTheSame) {
  // Too long for the round with the simple form, which takes the text "short" instead.
  const std::string long_text(700, 'n');
  for (const ValueForm form : {ValueForm::simple, ValueForm::segment, ValueForm::pieces}) {
    const std::string text = form == ValueForm::simple ? "short" : long_text;
    // With the comment step added below, the step list is 6 records of 28 bytes, 168 bytes, in the
    // simple round and 13 records, 364 bytes, in the other two.
    const std::size_t plain_steps = form == ValueForm::simple ? 5 : 12;
    DesignBuilder design;
    design.custom_functions = {{{1, "f"}}};
    // The function above is given no parameters; its parameter text is stored by hand at its path,
    // because that lets the test choose the form of the value.
    design.value({16, 5, 1}, 33, hbam7_text(text), form);
    StepSpec comment = comment_step(1, std::string(900, 'c'));
    // The comment keeps its 900 characters in the simple round too, so there its form is left to
    // automatic.
    comment.comment_form = form == ValueForm::simple ? ValueForm::automatic : form;
    // The last member sets the form of the step list itself, apart from the form of the comment
    // text.
    design.scripts = {{{1, "s"}, std::vector<StepSpec>(plain_steps, plain_step(93)), form}};
    // Appended last so that steps.back() below finds it; reaching it shows the list was read
    // through to its end.
    design.scripts[0].steps.push_back(comment);
    const Design read = design_of(design);
    ASSERT_EQ(read.custom_functions.size(), 1u);
    EXPECT_EQ(read.custom_functions[0].parameters, std::vector<std::string>{text})
        << static_cast<int>(form);
    ASSERT_EQ(read.scripts[0].steps.size(), plain_steps + 1) << static_cast<int>(form);
    EXPECT_EQ(read.scripts[0].steps.back().comment, std::string(900, 'c'));
    EXPECT_TRUE(read.notes.empty());
  }
}

TEST(DesignScripts, StepsWithNamesTargetsCommentsAndUuids) {
  DesignBuilder design;
  // A disabled step with a data key of 200, a key that takes two bytes where a key such as 5 takes
  // one. Its UUID has to be found again through that key.
  StepSpec disabled = plain_step(87, 0x4005);
  disabled.enabled = false;
  disabled.data_key = 200;
  disabled.uuid = uuid_bytes(0x02);
  // The targets differ in what they need: layout 2 and script 9 are in the file, script 40 belongs
  // to another file, and field 11 does not exist in People, which has column 1 alone. Just the
  // step of type 999 leaves a note, since read_design reports a field target as stored without
  // looking it up.
  design.scripts = {{{1, "Main"},
                     {go_to_layout(2), perform_script(9), perform_script(40, true),
                      set_field(129, 11), comment_step(5, "Say hello"), disabled, plain_step(999)}},
                    {{9, "Helper"}}};
  design.layouts = {{{2, "People"}, 129}};
  const Design read = design_of(design);
  ASSERT_EQ(read.scripts.size(), 2u);
  const std::vector<ScriptStep>& steps = read.scripts[0].steps;
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[0].name, "Go to Layout");
  EXPECT_EQ(steps[0].target.kind, StepTargetKind::layout);
  EXPECT_EQ(steps[0].target.id, 2u);
  EXPECT_TRUE(steps[0].target.found);
  EXPECT_EQ(steps[1].target.kind, StepTargetKind::script);
  EXPECT_EQ(steps[1].target.id, 9u);
  // A script of another file is reported by id under a kind of its own and is not looked up here,
  // so the absent script 40 raises no "not found" note.
  EXPECT_EQ(steps[2].target.kind, StepTargetKind::other_file);
  EXPECT_EQ(steps[2].target.id, 40u);
  EXPECT_EQ(steps[3].name, "Set Field");
  EXPECT_EQ(steps[3].target.kind, StepTargetKind::field);
  EXPECT_EQ(steps[3].target.occurrence, 129u);
  EXPECT_EQ(steps[3].target.id, 11u);
  // No options were passed to set_field, so this is the value the builder gives such a step.
  EXPECT_EQ(steps[3].options, 0x4001u);
  EXPECT_EQ(steps[4].name, "# (comment)");
  EXPECT_EQ(steps[4].comment, "Say hello");
  EXPECT_EQ(steps[5].name, "Show Custom Dialog");
  EXPECT_FALSE(steps[5].enabled);
  EXPECT_EQ(steps[5].uuid, "02" + ab_times_15());
  // Having data under its key, here a UUID, does not give a step a comment: the optional stays
  // empty.
  EXPECT_FALSE(steps[5].comment.has_value());
  // An unknown type still gets a printable name made from its number, and the type is noted once
  // below.
  EXPECT_EQ(steps[6].name, "step 999");
  EXPECT_TRUE(read.scripts[1].steps.empty());
  EXPECT_EQ(
      note_texts(read),
      std::vector<std::string>{"script catalogue: script 1: a step of type 999 has no known name"});
}

// Files keep a value directly under a script's step data key (17, 5, S, 5) and a layout's
// objects key (4, 5, L, 5); a reader that took them for a step's or object's data read past
// the path.
TEST(DesignScripts, ValuesBesideStepAndObjectDataArePassedOver) {
  DesignBuilder design;
  design.scripts = {{{1, "s"}, {comment_step(1, "kept")}}};
  // Uses the id of the script above, so the stray value lies on the very path the reader walks to
  // find that script's step data.
  design.value({17, 5, 1, 5}, 0, {0x01, 0x03});
  design.layouts = {{{2, "l"}, 129}};
  design.value({4, 5, 2, 5}, 0, {0x01, 0x03});
  const Design read = design_of(design);
  ASSERT_EQ(read.scripts[0].steps.size(), 1u);
  EXPECT_EQ(read.scripts[0].steps[0].comment, "kept");
  // The stray values are normal in such files, so passing over them must not leave a note either.
  EXPECT_TRUE(read.notes.empty());
}

TEST(DesignScripts, StepRecordsDecodeByteForByte) {
  // Disabled Perform Script (type -1) of script 200 (two-byte key 80 48), step data key 5.
  const Bytes record = {0x02, 0x01, 0x05, 0x00, 0x12, 0x34, 0x03, 0x02, 0x80, 0x48,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40};
  // A reference is a length, a key length and the key. 02 01 05 gives data key 5. 03 02 80 48 has
  // a two-byte key, where 80 48 stands for 0x80 + 0x48 = 200.
  const StepListReading reading = decode_step_list(record);
  ASSERT_EQ(reading.steps.size(), 1u);
  const StepRecord& step = reading.steps[0];
  // The sign of the stored type carries the enabled state: FF FF is -1, which reads as type 1 with
  // enabled false.
  EXPECT_EQ(step.type, 1);
  EXPECT_FALSE(step.enabled);
  EXPECT_EQ(step.options, 0x4040u);
  EXPECT_EQ(step.data_key, 5u);
  EXPECT_EQ(step.target, 200u);
  EXPECT_FALSE(step.bad_reference);
  // Ties the builder to the reader: records made for the other tests must have the size the reader
  // splits a list by.
  EXPECT_EQ(step_record(perform_script(200)).size(), kStepRecordSize);
}

// The table has gaps: a number without a name gives a null pointer, so it needs a check before
// use. step_display_name covers that case with "step " and the number, keeping its sign.
TEST(DesignScripts, StepNamesFromTheTable) {
  EXPECT_STREQ(script_step_name(1), "Perform Script");
  EXPECT_STREQ(script_step_name(228), "Go to List of Records");
  EXPECT_EQ(script_step_name(0), nullptr);
  EXPECT_EQ(script_step_name(2), nullptr);
  EXPECT_EQ(step_display_name(-5), "step -5");
}

TEST(DesignLayouts, OccurrenceThemeWidthObjectsAndNestedFields) {
  DesignBuilder design;
  // Occurrence 131, width 1024.5 and theme 3, in that order; the width has a fraction so that a
  // reader rounding it would show.
  LayoutSpec people{{2, "People"}, 131, 1024.5, 3};
  // Objects 10 and 11 are the roots. Object 12 is reached through the group 10, and 14 hangs from
  // neither a root nor a group.
  people.roots = {10, 11};
  people.objects = {
      {12, 1, 0, LayoutBoundsSpec{5, 6, 25, 106}, {}, LayoutFieldSpec{133, 7, 2}, "inner"},
      {10, 8, 0x80, std::nullopt, {12}, std::nullopt, "group"},
      {11, 1, 0, std::nullopt, {}, LayoutFieldSpec{131, 4, 1}, ""},
      {14, 2, 0, std::nullopt, {}, std::nullopt, ""}};
  // The end marker 3 gives no entry, so four stored entries read as three layouts.
  design.layouts = {{folder_entry(1, "Folder")}, people, {folder_end(3)}, {{4, "-"}}};
  const Design read = design_of(design);
  ASSERT_EQ(read.layouts.size(), 3u);
  // A folder has no occurrence and gets no note for it, as the empty notes at the end confirm; an
  // ordinary layout without one is noted.
  EXPECT_FALSE(read.layouts[0].table_occurrence.has_value());
  const DesignLayout& layout = read.layouts[1];
  EXPECT_EQ(layout.item.folder, 1u);
  EXPECT_EQ(layout.table_occurrence, 131u);
  EXPECT_EQ(layout.theme, 3u);
  EXPECT_EQ(layout.width, 1024.5);
  EXPECT_EQ(layout.root_objects, (std::vector<std::uint64_t>{10, 11}));
  // Objects are reported in stored order, 12, 10, 11, 14, whether or not the root tree reaches
  // them, so 14 is counted as well.
  ASSERT_EQ(layout.objects.size(), 4u);
  EXPECT_EQ(layout.objects[0].name, "inner");
  EXPECT_EQ(layout.objects[1].name, "group");
  EXPECT_STREQ(layout_object_kind_name(layout.objects[1].kind), "group");
  EXPECT_EQ(layout.objects[1].options, 0x80u);
  ASSERT_TRUE(layout.objects[0].bounds.has_value());
  EXPECT_EQ(layout.objects[0].bounds->right, 106);
  // Two of the four objects carry a field reference; the group and object 14 add nothing here.
  ASSERT_EQ(layout.fields.size(), 2u);
  EXPECT_EQ(layout.fields[0].object, 12u);  // inside the group, the first root
  EXPECT_EQ(layout.fields[0].ref.occurrence, 133u);
  EXPECT_EQ(layout.fields[0].ref.field, 7u);
  EXPECT_EQ(layout.fields[0].ref.repetition, 2u);
  EXPECT_EQ(layout.fields[1].object, 11u);
  EXPECT_EQ(read.layouts[2].item.kind, DesignItemKind::separator);
  EXPECT_TRUE(read.notes.empty());
}

TEST(DesignOtherCatalogues, FunctionsValueListsAndPrivilegeSets) {
  DesignBuilder design;
  design.custom_functions = {{{1, "Add"}, {"a", "b"}}, {{2, "Now"}, {}}};
  // A value list taken from fields: a primary and a secondary field, limited to records related
  // through occurrence 133. All three parts are optional in the result, so plain_field below
  // covers their absence.
  ValueListSpec from_field{{4, "Related"}};
  from_field.primary = FieldSourceSpec{131, 7};
  from_field.secondary = FieldSourceSpec{133, 6};
  from_field.related_occurrence = 133;
  from_field.flags = 7;
  ValueListSpec plain_field{{1, "Names"}};
  plain_field.primary = FieldSourceSpec{129, 6};
  // The ids run 2, 4, 1 and are expected back in that order: value lists keep their display order,
  // unlike themes, which come sorted by id. The non-ASCII value checks that text survives the
  // encoding.
  design.value_lists = {{{2, "YN"}, {"Yes", "No", "Grüße"}}, from_field, plain_field};
  design.privilege_sets = {{{1, "[Full Access]"}}, {{4, "Restricted"}}};
  const Design read = design_of(design);
  ASSERT_EQ(read.custom_functions.size(), 2u);
  EXPECT_EQ(read.custom_functions[0].parameters, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read.custom_functions[1].parameters.empty());
  ASSERT_EQ(read.value_lists.size(), 3u);
  EXPECT_EQ(read.value_lists[0].source, ValueListSource::custom);
  EXPECT_EQ(read.value_lists[0].custom_values, (std::vector<std::string>{"Yes", "No", "Grüße"}));
  const ValueList& related = read.value_lists[1];
  EXPECT_EQ(related.source, ValueListSource::field);
  EXPECT_EQ(related.flags, 7);
  // Tests the three optionals before the lines below dereference them.
  ASSERT_TRUE(related.primary && related.secondary && related.related_occurrence);
  EXPECT_EQ(related.primary->occurrence, 131u);
  EXPECT_EQ(related.primary->field, 7u);
  EXPECT_EQ(related.secondary->field, 6u);
  EXPECT_EQ(*related.related_occurrence, 133u);
  EXPECT_FALSE(read.value_lists[2].secondary.has_value());
  EXPECT_FALSE(read.value_lists[2].related_occurrence.has_value());
  EXPECT_EQ(entries(read.privilege_sets), (std::vector<std::string>{"1 [Full Access] item in 0 #1",
                                                                    "4 Restricted item in 0 #2"}));
}

// Everything of an account but name, kind and privilege set may hold a password, its hash or
// a hint: planted there, not one byte of it may come out.
TEST(DesignAccounts, NothingButNameKindAndPrivilegeSet) {
  const std::string secret = "PLANTED-SECRET";
  DesignBuilder design;
  // Account 1 has no stored name and must read as "[Guest]". The last number is the kind: left out
  // it gives a filemaker account, 1 an external one, and 0x12 is unknown and reads as other.
  design.accounts = {
      {1, std::nullopt, 3}, {2, "Admin", 1}, {4, "Group", 4, 1}, {5, "Cloud", 4, 0x12}};
  for (const std::uint64_t account : {1, 2, 4, 5}) {
    // Several references under the account's own path are filled, so a reader that picks a value
    // by the wrong reference brings the text out.
    for (const std::uint32_t ref : {3, 4, 6, 10}) {
      design.value({23, 1, 5, account}, ref, hbam7_text(secret));
      // The same text as plain bytes, under references 103 to 110 so that it stands beside the
      // encoded copies and does not share their places.
      design.value({23, 1, 5, account}, 100 + ref, Bytes(secret.begin(), secret.end()));
    }
    // Also planted one level deeper, below the account's own path, for a reader that descends into
    // keys it does not know.
    design.value({23, 1, 5, account, 3}, 1, hbam7_text(secret));
    design.value({23, 1, 5, account, 16}, 1, hbam7_text(secret));
  }
  // Two more copies lie outside the account paths, elsewhere under 23.
  design.value({23, 4, 5, 1}, 16, hbam7_text(secret));
  design.value({23, 4, 1}, 4, hbam7_text(secret));
  const Design read = design_of(design);
  ASSERT_EQ(read.accounts.size(), 4u);
  EXPECT_EQ(read.accounts[0].name, "[Guest]");
  EXPECT_EQ(read.accounts[0].privilege_set, 3u);
  EXPECT_EQ(read.accounts[1].name, "Admin");
  EXPECT_EQ(read.accounts[1].kind, AccountKind::filemaker);
  EXPECT_EQ(read.accounts[2].kind, AccountKind::external);
  EXPECT_EQ(read.accounts[3].kind, AccountKind::other);
  // Gathers the text from accounts, notes and privilege set names. Notes count too, because a
  // message quoting a stored value would give it away just as well.
  std::string everything;
  for (const Account& account : read.accounts) everything += account.name;
  for (const DesignNote& note : read.notes) everything += note.text;
  for (const PrivilegeSet& set : read.privilege_sets) everything += set.item.name;
  // Searching for the first word alone also catches a copy that was cut short.
  EXPECT_EQ(everything.find("PLANTED"), std::string::npos) << everything;
  EXPECT_TRUE(read.notes.empty());
}

// Each fault is read around: reported as unknown or left out, told once in the notes.
TEST(DesignFaults, StoredWrongReadAroundWithOneNoteEach) {
  // One damage and the one note it must cause, word for word. A damage that sets off a second note
  // fails its case, so the rest of the design has to stay sound.
  struct Case {
    const char* what;
    std::function<void(DesignBuilder&)> damage;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"a step list of 30 bytes",
       [](DesignBuilder& d) {
         // One whole record of 28 bytes and 2 bytes more make the 30 in the note.
         d.scripts = {
             {{1, "s"}, {}, ValueForm::automatic, concat({step_record(plain_step(93)), {1, 2}})}};
       },
       "script catalogue: script 1: the step list is 30 bytes long, no whole number of steps; the "
       "last 2 bytes are left out"},
      {"a Go to Layout of a layout the file does not hold",
       [](DesignBuilder& d) {
         // The design has no layouts at all, so 8 cannot be found.
         d.scripts = {{{1, "s"}, {go_to_layout(8)}}};
       },
       "script catalogue: script 1: a Go to Layout step names 8, which the file does not hold; "
       "reported as not found"},
      {"a step reference of no known form",
       [](DesignBuilder& d) {
         // Layout 2 is not in the file either, yet the expected note is about the form alone: a
         // reference that cannot be decoded is not looked up, and so causes no second note.
         Bytes bad = step_record(go_to_layout(2));
         bad[7] = 4;  // klen 4 in a len of 2
         d.scripts = {{{1, "s"}, {}, ValueForm::automatic, bad}};
       },
       "script catalogue: script 1: a Go to Layout step holds a reference of no known form; left "
       "out"},
      {"a display order naming a missing id",
       [](DesignBuilder& d) {
         d.privilege_sets = {{{1, "a"}}};
         // Adds one more entry to the stored display order, under key 9. Its value is a key length
         // of 1 and the key 07, so it names privilege set 7 while the file holds just 1.
         d.keyed_item({23, 2, 1, 3}, be_bytes(9, 4), {0x01, 0x07});
       },
       "privilege set catalogue: the display order names privilege set 7, which the file does not "
       "hold; left out"},
      {"a folder that never closes",
       [](DesignBuilder& d) {
         d.custom_functions = {{folder_entry(1, "open")}, {{2, "f"}}};
       },
       "custom function catalogue: folder 1 never closes; it holds the entries after it"},
      {"an end marker with no folder open",
       [](DesignBuilder& d) {
         // The marker has nothing to close, and function 2 after it is still an ordinary entry.
         d.custom_functions = {{folder_end(1)}, {{2, "f"}}};
       },
       "custom function catalogue: custom function 1 closes a folder where none is open; passed "
       "over"},
      {"a layout without an occurrence",
       [](DesignBuilder& d) {
         d.layouts = {{{1, "no occurrence"}}};
       },
       "layout catalogue: layout 1 names no table occurrence; reported without one"},
      {"layout objects whose length runs past the end",
       [](DesignBuilder& d) {
         LayoutSpec layout{{1, "cut"}, 129};
         // Object 5 is whole. The second object then claims 0x7F = 127 bytes where one byte
         // follows, so reading must stop at the end of the data.
         layout.objects_bytes = concat({protobuf::message_field(2, protobuf::varint_field(2, 5)),
                                        protobuf::tag(2, 2),
                                        {0x7F, 0x08}});
         d.layouts = {layout};
       },
       "layout catalogue: layout 1: the objects are not a message of known form; the objects "
       "before the fault are read"},
      {"a value list source of no known form",
       [](DesignBuilder& d) {
         ValueListSpec list{{1, "odd"}};
         list.source_bytes = Bytes{0x05, 0x00, 0x00};
         d.value_lists = {list};
       },
       "value list catalogue: value list 1 has a source of no known form; reported as unknown"},
  };
  for (const Case& test : cases) {
    DesignBuilder design;
    test.damage(design);
    const Design read = design_of(design);
    // Fatal on purpose: it guards notes[0] on the next line, which would not exist if no note
    // came. A failure here also ends the loop, leaving the later cases unrun.
    ASSERT_EQ(note_texts(read), std::vector<std::string>{test.note}) << test.what;
    EXPECT_EQ(read.notes[0].count, 1u) << test.what;
  }
}

// The two damaged inputs from the table above, looked at from the other side: not what is noted
// but what survives, the whole first step and the whole first object.
TEST(DesignFaults, PartsBeforeAFaultAreKept) {
  DesignBuilder design;
  design.scripts = {
      {{1, "s"}, {}, ValueForm::automatic, concat({step_record(plain_step(93)), {1, 2}})}};
  LayoutSpec layout{{1, "cut"}, 129};
  layout.objects_bytes = concat({protobuf::message_field(2, protobuf::varint_field(2, 5)),
                                 protobuf::tag(2, 2),
                                 {0x7F, 0x08}});
  design.layouts = {layout};
  const Design read = design_of(design);
  ASSERT_EQ(read.scripts[0].steps.size(), 1u);
  EXPECT_EQ(read.scripts[0].steps[0].name, "Beep");
  ASSERT_EQ(read.layouts[0].objects.size(), 1u);
  EXPECT_EQ(read.layouts[0].objects[0].id, 5u);
}

// The three steps name different missing layouts, yet they share one note with a count of 3, so a
// badly damaged file cannot flood the list.
TEST(DesignFaults, ManyCasesOfOneFaultMakeOneNote) {
  DesignBuilder design;
  design.scripts = {{{1, "s"}, {go_to_layout(8), go_to_layout(9), go_to_layout(10)}}};
  const Design read = design_of(design);
  ASSERT_EQ(read.notes.size(), 1u);
  EXPECT_EQ(read.notes[0].count, 3u);
}

// A database of the older layout is no failure: read_design returns none and leaves the catalogues
// empty, so callers need no special case for it.
TEST(DesignFile, OlderLayoutHasNoDesign) {
  OlderDatabase db;
  db.column(1, "Memo");
  TempDir dir;
  DbFilePtr file = open_built(dir, db);
  Design read;
  EXPECT_EQ(read_design(*file, read), ReaderError::none);
  EXPECT_TRUE(read.scripts.empty() && read.layouts.empty() && read.accounts.empty());
}

// The real files, read in place when they are there.
TEST(DesignRealFiles, OoeHoldsWhatItsVendorShows) {
  // The directory is a macro set by the build; where the file is absent the test is skipped and
  // not failed.
  const std::filesystem::path path = std::filesystem::path(KELPSIFT_REAL_DIR) / "Ooe.fmp12";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  ReaderError code = ReaderError::none;
  DbFilePtr file = db_open(path.c_str(), &code);
  ASSERT_TRUE(file);
  Design read;
  ASSERT_EQ(read_design(*file, read), ReaderError::none);
  // Counts just the records of kind item, leaving out folders and separators; the catalogues
  // compared by size() below count whatever they hold.
  auto items = [](const auto& records) {
    std::size_t count = 0;
    for (const auto& record : records) count += record.item.kind == DesignItemKind::item ? 1 : 0;
    return count;
  };
  std::size_t steps = 0;
  for (const Script& script : read.scripts) steps += script.steps.size();
  std::size_t fields = 0;
  for (const DesignLayout& layout : read.layouts) fields += layout.fields.size();
  EXPECT_EQ(items(read.scripts), 23u);
  EXPECT_EQ(steps, 1225u);
  EXPECT_EQ(items(read.layouts), 3u);
  EXPECT_EQ(fields, 16u);
  EXPECT_EQ(items(read.custom_functions), 8u);
  EXPECT_EQ(read.value_lists.size(), 4u);
  EXPECT_EQ(read.privilege_sets.size(), 4u);
  EXPECT_EQ(read.accounts.size(), 11u);
  EXPECT_EQ(read.accounts[0].name, "[Guest]");
  EXPECT_EQ(read.value_lists[1].custom_values.front(), "Yes");
  EXPECT_EQ(read.scripts[3].item.name, "Hello world");
  EXPECT_EQ(read.layouts[1].table_occurrence, 129u);
  // A real file must read without a note, which guards against checks so strict that they report
  // normal data as faults.
  EXPECT_TRUE(read.notes.empty());
}

}  // namespace
}  // namespace kelpsift::test
