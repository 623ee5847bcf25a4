// The design through the binary: --schema's options in words, the design report as JSON
// (--schema -f json) and as a page (--schema -f html), the page loaded in a real browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/browser.h"
#include "support/db_builder.h"
#include "support/design_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"
#include "support/json_check.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRealDir = KELPSIFT_REAL_DIR;

// Shop: People (id: an indexed, unique, not-empty serial; name with a comment; a value list
// member; a global) and Orders (person_id, indexed); one relationship People::id =
// Orders::person_id; a value list, two scripts in a folder, a layout of People showing two
// fields, a custom function, a privilege set with an account. Names that a page must escape.
Bytes shop_with_design() {
  Hbam7Database database;
  FieldSpec serial{1, 2};
  serial.indexes = 0x80;
  serial.auto_enter = 0x0002;
  serial.validation = 0x04 | 0x08 | 0x10;
  FieldSpec listed{1, 1};
  listed.validation = 0x0100 | 0x0200;
  listed.max_characters = 40;
  FieldSpec indexed{1, 2};
  indexed.indexes = 0x80 | 0x20;
  database.table(1, "People")
      .column(1, "id", serial)
      .field_text(1, kFieldSerialNextRef, "17")
      .column(2, "name <b>", listed)
      .field_text(2, kFieldCommentRef, "Full name\tas typed")
      .value_list_ref(2, 3)
      .column(3, "today", {1, 3, 0x01, 1});
  database.table(2, "Orders").column(1, "person_id", indexed).column(2, "total", {1, 2});
  database.occurrences = {{1025, "People", 1}, {1026, "Orders & more", 2}};
  database.relationships = {{1, 1025, 1026, {{0x00, 1, 1}}}};

  DesignBuilder design;
  design.value_lists.push_back({{3, "Sizes"}, {"S", "M", "L"}});
  design.scripts.push_back({folder_entry(10, "Admin")});
  design.scripts.push_back(
      {{11, "<script>alert(1)</script>"},
       {go_to_layout(20), comment_step(5, "check \"this\""), set_field(1025, 2)}});
  StepSpec disabled = plain_step(89);
  disabled.enabled = false;
  design.scripts.push_back({{12, "Tidy"}, {disabled, perform_script(11)}});
  design.scripts.push_back({folder_end(13)});
  LayoutSpec people{{20, "People & co"}, 1025, 612.0};
  people.roots = {1};
  people.objects = {{1, 8, 0, std::nullopt, {2, 3}, std::nullopt, ""},
                    {2, 1, 0, std::nullopt, {}, LayoutFieldSpec{1025, 2, 1}, "name box"},
                    {3, 1, 0, std::nullopt, {}, LayoutFieldSpec{1026, 2, 1}, ""}};
  design.layouts.push_back(people);
  design.custom_functions.push_back({{30, "Double"}, {"x", "y"}});
  design.privilege_sets.push_back({{40, "Clerks"}});
  design.accounts.push_back({50, "clerk", 40});
  design.add_to(database);
  return database.build();
}

TEST(DesignOutput, SchemaListsTheOptionsInWords) {
  TempDir dir;
  dir.write("shop.fmp12", shop_with_design());
  const RunResult result = run_kelpsift({"--schema", "shop.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "table\tcolumn\ttype\tkind\toptions\n"
            "People\tid\tnumber\tnormal\tindexed,auto-enter serial (next 17),not empty,unique,"
            "strict\n"
            "People\tname <b>\ttext\tnormal\tvalue list 'Sizes',max 40 characters,comment 'Full "
            "name\\tas typed'\n"
            "People\ttoday\tdate\tnormal\tglobal\n"
            "Orders\tperson_id\tnumber\tnormal\tindexed,word-indexed\n"
            "Orders\ttotal\tnumber\tnormal\t\n");
}

TEST(DesignOutput, JsonReportNamesWhatTheIdsPointAt) {
  TempDir dir;
  dir.write("shop.fmp12", shop_with_design());
  const RunResult result = run_kelpsift({"--schema", "-f", "json", "shop.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string& json = result.out;
  for (const char* expected : {
           "\"file\": \"shop.fmp12\"",
           "\"options\": [\n            \"indexed\",\n            \"auto-enter serial (next 17)\"",
           "\"auto_enter\": [\n            {\n              \"kind\": \"serial\",\n"
           "              \"next\": \"17\"",
           "\"value_list\": {\n              \"id\": 3,\n              \"name\": \"Sizes\"",
           "\"comment\": \"Full name\\tas typed\"",
           "\"name\": \"Orders & more\",\n      \"source\": \"local\",\n      \"table\": "
           "\"Orders\"",
           "\"left\": {\n            \"occurrence\": \"People\",\n            \"table\": "
           "\"People\",\n            \"field\": \"id\"",
           "\"values\": [\n        \"S\",\n        \"M\",\n        \"L\"\n      ]",
           "\"name\": \"<script>alert(1)</script>\",\n      \"kind\": \"script\",\n      "
           "\"folder\": 10",
           "\"comment\": \"check \\\"this\\\"\"",
           "\"target\": {\n            \"layout\": 20,\n            \"name\": \"People & co\"",
           "\"table_occurrence\": \"People\",\n            \"field_id\": 2,\n            "
           "\"field\": \"name <b>\"",
           "\"enabled\": false",
           "\"width\": 612,\n      \"fields\": [\n        {\n          \"object\": 2,\n"
           "          \"table_occurrence\": \"People\",\n          \"table\": \"People\",\n"
           "          \"field\": \"name <b>\",\n          \"repetition\": 1",
           "\"table_occurrence\": \"Orders & more\",\n          \"table\": \"Orders\",\n"
           "          \"field\": \"total\"",
           "\"parameters\": [\n        \"x\",\n        \"y\"\n      ]",
           "\"name\": \"clerk\",\n      \"kind\": \"FileMaker\",\n      \"privilege_set\": "
           "\"Clerks\"",
       }) {
    EXPECT_NE(json.find(expected), std::string::npos) << "missing: " << expected << "\n" << json;
  }
  EXPECT_EQ(directory_tree(dir.path()), std::vector<std::string>{"shop.fmp12"});
}

TEST(DesignOutput, SchemaFormsAndTheirRefusals) {
  TempDir dir;
  dir.write("shop.fmp12", shop_with_design());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-f", "html", "shop.fmp12"},
       "Error: -f html writes the design report and needs --schema\n"},
      {{"--schema", "-f", "csv", "shop.fmp12"},
       "Error: --schema writes a listing, a JSON document (-f json) or a page (-f html)\n"},
      {{"--schema", "-f", "sqlite", "shop.fmp12"},
       "Error: --schema writes a listing, a JSON document (-f json) or a page (-f html)\n"},
      {{"--schema", "-f", "sql", "shop.fmp12"},
       "Error: --schema writes a listing, a JSON document (-f json) or a page (-f html)\n"},
      {{"-l", "-f", "html", "shop.fmp12"},
       "Error: -f html writes the design report and needs --schema\n"},
  };
  for (const Case& refused : cases) {
    const RunResult result = run_kelpsift(refused.args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, refused.err);
  }
  EXPECT_EQ(directory_tree(dir.path()), std::vector<std::string>{"shop.fmp12"});
}

// Every name of the file appears in the page as text, none becomes markup, and the browser has
// nothing to say on its console.
void expect_page_holds(const fs::path& page, const std::vector<std::string>& names) {
  const std::optional<BrowserPage> loaded = load_page(page);
  ASSERT_TRUE(loaded) << "the browser could not be run";
  EXPECT_EQ(loaded->console_messages, std::vector<std::string>{});
  for (const std::string& name : names) {
    EXPECT_NE(loaded->dom.find(dom_text(name)), std::string::npos) << name;
  }
  EXPECT_EQ(loaded->dom.find("<script"), std::string::npos);
  EXPECT_NE(loaded->dom.find("<svg"), std::string::npos) << "the relationship diagram";
}

TEST(DesignOutput, PageLoadsInABrowserWithEveryNameEscaped) {
  if (!find_browser()) GTEST_SKIP() << "chromium is not installed";
  TempDir dir;
  dir.write("shop.fmp12", shop_with_design());
  const RunResult result = run_kelpsift({"--schema", "-f", "html", "shop.fmp12"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const char* load : {"<link", " src=", "url(", "@import", "<script"}) {
    EXPECT_EQ(result.out.find(load), std::string::npos) << "the page loads nothing: " << load;
  }
  const fs::path page = dir / "shop.html";
  std::ofstream(page) << result.out;
  expect_page_holds(page, {"People", "Orders", "name <b>", "<script>alert(1)</script>", "Tidy",
                           "People & co", "Sizes", "Double", "Clerks", "clerk"});
  EXPECT_TRUE(screenshot_page(page, dir / "shop.png"));
}

TEST(DesignOutput, RealDatabasesPagesLoad) {
  if (!find_browser()) GTEST_SKIP() << "chromium is not installed";
  if (!fs::exists(kRealDir / "Ooe.fmp12")) {
    GTEST_SKIP() << "real databases not found at " << kRealDir.string();
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"Ooe", {"TestTable", "Contacts", "blank", "Hello world", "My Layout for TestTable"}},
      {"DocumentFieldIDs", {"DocumentFields", "Interface", "Report", "DocumentTables"}},
      {"Contacts", {"Contacts", "Company"}},
  };
  for (const auto& [name, names] : files) {
    TempDir dir;
    const RunResult result = run_kelpsift(
        {"--schema", "-f", "html", (kRealDir / (name + ".fmp12")).string()}, dir.path());
    ASSERT_EQ(result.status, 0) << name << ": " << result.err;
    const fs::path page = dir / (name + ".html");
    std::ofstream(page) << result.out;
    SCOPED_TRACE(name);
    const std::optional<BrowserPage> loaded = load_page(page);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->console_messages, std::vector<std::string>{});
    for (const std::string& shown : names) {
      EXPECT_NE(loaded->dom.find(dom_text(shown)), std::string::npos) << shown;
    }
  }
}

// The input's name need not be UTF-8; the report's text is.
TEST(DesignOutput, AFileNameThatIsNotUtf8MakesValidText) {
  TempDir dir;
  dir.write("caf\xe9.fmp12", shop_with_design());
  const RunResult json = run_kelpsift({"--schema", "-f", "json", "caf\xe9.fmp12"}, dir.path());
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json_fault(json.out), "");
  EXPECT_NE(json.out.find("\"file\": \"caf\xef\xbf\xbd.fmp12\""), std::string::npos);
  const RunResult page = run_kelpsift({"--schema", "-f", "html", "caf\xe9.fmp12"}, dir.path());
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_NE(page.out.find("<title>Design of caf\xef\xbf\xbd.fmp12</title>"), std::string::npos);
}

// ---- accounts ----

// The forms in which a reader could let planted bytes out: as stored, unmasked, and as the
// hexadecimal a UUID is written in, each of the bytes as stored and unmasked.
std::vector<std::string> leaked_forms(const Bytes& stored) {
  const Bytes unmasked = mask_bytes(stored, kHbam7Mask);
  std::vector<std::string> forms;
  for (const Bytes& bytes : {stored, unmasked}) {
    forms.emplace_back(bytes.begin(), bytes.end());
    std::string hex;
    for (const std::uint8_t byte : bytes) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    forms.push_back(hex);
  }
  return forms;
}

// Everything of an account but its name, kind and privilege set may hold a password, its hash
// or a hint. Planted there in every form a value takes, and under (23, 4), none of it may reach
// a report, a listing, an export, a log or a message, with or without -v.
TEST(DesignOutput, NothingOfAnAccountButItsNameComesOut) {
  const std::string hint = "HINT-7Q3Z-hint";  // stored as text: it would decode to itself
  const Bytes hash = {
      'H',  'A',  'S',  'H',  '-',  'K',  '9', 'W', '2',
      0x00, 0xFF, 0x10, 0x80, 0x7F, 0x5A, 0xA5};  // stored as bytes, sixteen of them as a UUID is
  const Bytes long_hint = hbam7_text(hint + std::string(1200, 'x') + hint);
  Hbam7Database database;
  database.table(1, "People").column(1, "name").record(1, {{1, "Ann"}});
  DesignBuilder design;
  design.privilege_sets.push_back({{1, "[Full Access]"}});
  design.accounts = {{1, std::nullopt, 1}, {2, "Admin", 1}, {3, "Staff", 1, 1}};
  for (const std::uint64_t account : {1, 2, 3}) {
    const std::vector<std::uint64_t> path = {23, 1, 5, account};
    for (const std::uint32_t ref : {3, 4, 6, 10}) {
      design.value(path, ref, hbam7_text(hint), ValueForm::simple);
      design.value({23, 1, 5, account, 200 + ref}, ref, hash, ValueForm::segment);
      design.value({23, 1, 5, account, 100 + ref}, ref, long_hint, ValueForm::pieces);
    }
    design.value({23, 1, 5, account, 3}, 1, hash, ValueForm::simple);
    design.value({23, 1, 5, account, 16}, 1, hbam7_text(hint), ValueForm::simple);
    design.value(path, 216, hash, ValueForm::simple);
  }
  design.value({23, 4, 1}, 4, hash, ValueForm::simple);
  design.value({23, 4, 5, 1}, 16, hbam7_text(hint), ValueForm::simple);
  design.value({23, 4, 5, 1}, 2, long_hint, ValueForm::pieces);
  design.keyed_item({23, 4, 1, 3}, be_bytes(1, 4), Bytes(hash.begin(), hash.begin() + 8));
  design.add_to(database);

  TempDir dir;
  const Bytes file = database.build();
  dir.write("shop.fmp12", file);
  const std::vector<std::vector<std::string>> runs = {
      {"--schema", "-f", "json", "shop.fmp12"},
      {"--schema", "-f", "html", "shop.fmp12"},
      {"-v", "--schema", "-f", "json", "-o", "reports/", "shop.fmp12"},
      {"-v", "--schema", "-f", "html", "-o", "reports/", "shop.fmp12"},
      {"-v", "--schema", "shop.fmp12"},
      {"-v", "-l", "shop.fmp12"},
      {"-v", "-o", "tables/", "shop.fmp12"},
      {"-v", "-f", "sql", "-o", "shop.sql", "shop.fmp12"},
  };
  std::string everything;
  for (const std::vector<std::string>& args : runs) {
    const RunResult result = run_kelpsift(args, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    everything += result.out + result.err;
  }
  const std::string json = read_file(dir / "reports" / "shop.json");
  EXPECT_NE(json.find("\"name\": \"[Guest]\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\": \"Admin\""), std::string::npos);
  EXPECT_NE(json.find("\"kind\": \"external\""), std::string::npos);
  std::vector<std::string> written;
  for (const std::string& name : directory_tree(dir.path())) {
    if (name.ends_with("/") || name == "shop.fmp12") continue;
    written.push_back(name);
    everything += read_file(dir / name);
  }
  EXPECT_NE(std::find(written.begin(), written.end(), "tables/extract.log"), written.end());
  for (const Bytes& planted : {hbam7_text(hint), hash}) {
    for (const std::string& form : leaked_forms(planted)) {
      EXPECT_EQ(everything.find(form), std::string::npos) << "leaked: " << form;
    }
  }
  EXPECT_EQ(everything.find("HINT"), std::string::npos);
  EXPECT_EQ(everything.find("hint"), std::string::npos);
  EXPECT_EQ(everything.find("HASH"), std::string::npos);
  EXPECT_EQ(read_bytes(dir / "shop.fmp12"), file);
}

// ---- several inputs ----

// A second file of another design: one table, no scripts.
Bytes ledger_with_design() {
  Hbam7Database database;
  database.table(1, "Ledger").column(1, "amount", {1, 2});
  DesignBuilder design;
  design.scripts.push_back({{1, "Close the books"}});
  design.add_to(database);
  return database.build();
}

// Each input's report on its own, as a single-input run writes it to standard output.
std::string report_alone(const TempDir& dir, const std::string& form, const std::string& input) {
  const RunResult alone = run_kelpsift({"--schema", "-f", form, input}, dir.path());
  EXPECT_EQ(alone.status, 0) << alone.err;
  return alone.out;
}

TEST(DesignOutput, SeveralInputsWriteOneReportEachIntoTheDirectory) {
  for (const std::string form : {"json", "html"}) {
    SCOPED_TRACE(form);
    TempDir dir;
    dir.write("shop.fmp12", shop_with_design());
    dir.write("ledger.fmp12", ledger_with_design());
    dir.write("copy/shop.fmp12", ledger_with_design());
    const RunResult result = run_kelpsift(
        {"--schema", "-f", form, "-o", "reports/", "shop.fmp12", "ledger.fmp12", "copy/shop.fmp12"},
        dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "3 of 3 files exported\n");
    EXPECT_EQ(directory_tree(dir / "reports"),
              (std::vector<std::string>{"ledger." + form, "shop." + form, "shop_2." + form}));
    EXPECT_EQ(read_file(dir / "reports" / ("shop." + form)), report_alone(dir, form, "shop.fmp12"));
    EXPECT_EQ(read_file(dir / "reports" / ("ledger." + form)),
              report_alone(dir, form, "ledger.fmp12"));
    // The second shop, of the ledger's design, has a name of its own.
    EXPECT_EQ(read_file(dir / "reports" / ("shop_2." + form)),
              report_alone(dir, form, "copy/shop.fmp12"));
  }
}

TEST(DesignOutput, OneInputWritesToStandardOutputOrItsOutputFile) {
  TempDir dir;
  dir.write("shop.fmp12", shop_with_design());
  const std::string json = report_alone(dir, "json", "shop.fmp12");
  EXPECT_EQ(json_fault(json), "");
  struct Case {
    std::vector<std::string> output;
    std::string path;  // where the report lands
  };
  const std::vector<Case> cases = {
      {{"-o", "design.json"}, "design.json"},
      {{"-o", "new/"}, "new/shop.json"},
  };
  for (const Case& placed : cases) {
    std::vector<std::string> args = {"--schema", "-f", "json"};
    args.insert(args.end(), placed.output.begin(), placed.output.end());
    args.push_back("shop.fmp12");
    const RunResult result = run_kelpsift(args, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir / placed.path), json) << placed.path;
  }
  EXPECT_EQ(directory_tree(dir.path()),
            (std::vector<std::string>{"design.json", "new/", "new/shop.json", "shop.fmp12"}));
}

TEST(DesignOutput, SeveralInputsRefusedWithoutADirectoryOrOverAnInput) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--schema", "-f", "json", "shop.fmp12", "ledger.fmp12"},
       "Error: several input files need -o DIR/; each file's design report becomes "
       "DIR/<name>.json\n"},
      {{"--schema", "-f", "html", "-o", "all.html", "shop.fmp12", "ledger.fmp12"},
       "Error: several input files need -o DIR/; each file's design report becomes "
       "DIR/<name>.html\n"},
      {{"--schema", "-f", "json", "-o", "shop.fmp12", "shop.fmp12"},
       "Error: output would overwrite the input file: shop.fmp12\n"},
      {{"--schema", "-f", "json", "-o", "./", "shop.fmp12", "shop.json"},
       "Error: output would overwrite the input file: shop.json\n"},
  };
  for (const Case& refused : cases) {
    TempDir dir;
    const Bytes shop = shop_with_design();
    dir.write("shop.fmp12", shop);
    dir.write("ledger.fmp12", ledger_with_design());
    dir.write("shop.json", shop);
    const RunResult result = run_kelpsift(refused.args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, refused.err);
    EXPECT_EQ(directory_tree(dir.path()),
              (std::vector<std::string>{"ledger.fmp12", "shop.fmp12", "shop.json"}));
    EXPECT_EQ(read_bytes(dir / "shop.fmp12"), shop);
    EXPECT_EQ(read_bytes(dir / "shop.json"), shop);
  }
}

// A file that cannot be read gets no report, and a link planted at a report's name is left as
// it is: each fails its own input, the others' reports are written.
TEST(DesignOutput, AFailedInputHasNoReport) {
  TempDir dir;
  dir.write("shop.fmp12", shop_with_design());
  dir.write("ledger.fmp12", ledger_with_design());
  dir.write("broken.fmp12", Bytes(3000, 0x42));
  fs::create_directories(dir / "reports");
  fs::create_symlink(dir / "elsewhere.json", dir / "reports" / "ledger.json");
  const RunResult result = run_kelpsift(
      {"--schema", "-f", "json", "-o", "reports", "shop.fmp12", "broken.fmp12", "ledger.fmp12"},
      dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Cannot open broken.fmp12: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Error: cannot write to reports/ledger.json: a symbolic link is "
                            "there, and it is not followed\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(result.err.ends_with("\n1 of 3 files exported; failed: broken.fmp12, ledger.fmp12\n"))
      << result.err;
  EXPECT_EQ(directory_tree(dir / "reports"),
            (std::vector<std::string>{"ledger.json", "shop.json"}));
  EXPECT_TRUE(fs::is_symlink(dir / "reports" / "ledger.json"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere.json"));
  EXPECT_EQ(read_file(dir / "reports" / "shop.json"), report_alone(dir, "json", "shop.fmp12"));
}

}  // namespace
}  // namespace kelpsift::test
