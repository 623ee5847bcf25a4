// Writes the seed corpora of the reader's fuzz targets, one directory per target, from
// builder-made databases of both layouts that hold every kind of content the readers look for
// (tables, columns with field definitions, fragments, segments, keyed values, containers, pool
// objects, a conventions block, interior sectors, broken chains, sectors out of file order), and
// the export target's seeds: databases with hostile table and column names, containers, pool
// objects and repeating fields behind the bytes that choose each run's options.
// Usage: make_fuzz_corpus DIRECTORY
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/design_builder.h"
#include "support/payloads.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kRawFileSelector = 0x80;  // fuzz_file: the bytes are the whole file
constexpr std::uint8_t kVersion7Selector = 0x01;
constexpr std::uint8_t kWalksOlderSelector = 0x01;
constexpr std::uint8_t kWalksVersion7Selector = 0x02;
constexpr std::uint8_t kWalksThreadsSelector = 0x04;

Hbam7Database small_shop(bool interior) {
  Hbam7Database db;
  Hbam7Table& people =
      db.table(1, "People").column(1, "name").column(2, "notes").column(3, "photo");
  people.record(1, {{1, "Ann"}, {2, "31"}})
      .record(2, {{1, "Zoë"},
                  text_value(2, "long text, Grüße aus 世界, long text, long text",
                             Storage::fragments, 12),
                  container_value(3, sample_payload(PayloadKind::png, 90), 40)})
      .record(3, {text_value(1, "keyed", Storage::keyed), pool_ref(3, 5)});
  people.pool_object(5, sample_payload(PayloadKind::gif, 120), 50, {2, 3, 1});
  people.pool.back().directory = stream_directory({{"GIFf", 120}, {"FNAM", 20}, {"SIZE", 4}});
  people.pool.back().name = original_name_stream("image", "photo.gif");
  people.pool.back().size = picture_size(12, 8);
  // The design beside the rows: field options, a global value, occurrences and a relationship.
  people.column(4, "id", {1, 2, 0, 1, 0x80, 0, 0x0002, 0x1C})
      .field_text(4, kFieldSerialNextRef, "4")
      .field_text(4, kFieldCommentRef, "the key")
      .column(5, "note_g", {1, 1, 0x01})
      .global_text(5, std::string(300, 'g'), GlobalSpec::Form::long_one, 120);
  db.table(2, "Orders").column(1, "item").record(1, {{1, "box"}}).record(2, {{1, "tape"}});
  db.table(2).column(2, "person");
  db.occurrences = {{129, "People", 1}, {130, "Orders", 2}};
  db.relationships = {{1, 129, 130, {{0x00, 4, 2}}}};
  if (interior) {
    db.sectors.capacity = 400;
    db.sectors.interior_sectors = true;
  }
  return db;
}

// Field definitions of every kind, a conventions block, segmented text and a third table.
Hbam7Database typed_shop() {
  Hbam7Database db;
  db.conventions = conventions_block(turkish_conventions());
  db.table(1, "Stock")
      .column(1, "sku", {1, 1, 0, 1})
      .column(2, "price", {1, 2, 0, 1})
      .column(3, "since", {1, 3, 0x01, 1})
      .column(4, "at", {2, 4, 0x02, 1})
      .column(5, "stamp", {3, 5, 0, 3})
      .column(6, "scan", {1, 6, 0, 1})
      .record(1, {{1, "A-1"}, {2, "12,50"}, {3, "01.02.2024"}, {4, "09:30"}})
      .record(2, {text_value(1, "segmented sku value", Storage::segments, 4),
                  container_value(6, sample_payload(PayloadKind::jpeg, 70), 30)});
  db.table(2, "Notes").column(1, "line").record(1, {text_value(1, "tab\there\r\nline")});
  db.table(9, "Empty");
  return db;
}

Hbam7Database shuffled_shop() {
  Hbam7Database db = small_shop(false);
  db.sectors.capacity = 300;
  const std::size_t count = db.payloads().size();
  for (std::size_t i = 0; i < count; ++i) {
    db.sectors.numbers.push_back(static_cast<std::uint32_t>(count + 1 - i));
  }
  db.sectors.chain_breaks = {1};
  return db;
}

OlderDatabase small_ledger(std::size_t capacity) {
  OlderDatabase db;
  db.column(1, "Date", {0, 3, 0, 0}).column(2, "Memo").column(3, "Scan", {0, 9, 0, 1});
  for (std::uint64_t id = 1; id <= 6; ++id) {
    db.record(id, {{1, "2024-01-0" + std::to_string(id)},
                   text_value(2, "café crème, café crème, café crème", Storage::fragments, 10)});
  }
  db.record(7, {container_value(3, sample_payload(PayloadKind::jpeg, 60))});
  db.sectors.capacity = capacity;
  return db;
}

OlderDatabase broken_ledger() {
  OlderDatabase db = small_ledger(150);
  db.sectors.chain_breaks = {0, 2};
  return db;
}

// A design of every catalogue: scripts in folders with steps of each target kind and comments,
// a layout with nested objects and fields, functions, value lists of both sources, themes,
// privilege sets, extended privileges and accounts.
DesignBuilder small_design() {
  DesignBuilder design;
  StepSpec disabled = plain_step(87, 0x4005);
  disabled.enabled = false;
  design.scripts = {{folder_entry(3, "Tools")},
                    {{1, "Main"},
                     {go_to_layout(2), perform_script(9), perform_script(4, true),
                      set_field(129, 11), comment_step(5, "a comment"), disabled}},
                    {folder_end(4)},
                    {{9, "-"}}};
  LayoutSpec layout{{2, "People"}, 129, 800.0, 1};
  layout.roots = {10};
  layout.objects = {
      {10, 8, 0, LayoutBoundsSpec{0, 0, 40, 200}, {11}, std::nullopt, "group"},
      {11, 1, 0, LayoutBoundsSpec{5, 5, 25, 105}, {}, LayoutFieldSpec{129, 6, 1}, ""}};
  design.layouts = {layout};
  design.custom_functions = {{{1, "Add"}, {"a", "b"}}};
  ValueListSpec related{{2, "Related"}};
  related.primary = FieldSourceSpec{129, 6};
  related.secondary = FieldSourceSpec{130, 2};
  related.related_occurrence = 130;
  design.value_lists = {{{1, "YN"}, {"Yes", "No"}}, related};
  design.themes = {{{1, "com.example.theme"}, "Example", "com.example.base"}};
  design.privilege_sets = {{{1, "[Full Access]"}}, {{2, "Entry"}}};
  design.extended_privileges = {{{1, "fmapp"}, {1, 2}}};
  design.accounts = {{1, std::nullopt, 2}, {2, "Admin", 1}, {3, "Group", 2, 1}};
  return design;
}

Hbam7Database design_shop() {
  Hbam7Database db = typed_shop();
  small_design().add_to(db);
  return db;
}

class CorpusWriter {
 public:
  explicit CorpusWriter(fs::path root) : root_(std::move(root)) {}

  void add(const std::string& target, const Bytes& input) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    const fs::path path = dir / ("seed-" + std::to_string(++count_));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
  }
  void add(const std::string& target, std::uint8_t first, const Bytes& rest) {
    Bytes input{first};
    input.insert(input.end(), rest.begin(), rest.end());
    add(target, input);
  }

 private:
  fs::path root_;
  std::size_t count_ = 0;
};

// The file's bytes from sector 2 on, as the file and walk targets take them.
Bytes sectors_of(const Database& db) {
  const Bytes file = db.build();
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(sector_offset(db.layout(), 2)),
               file.end());
}

void add_database(CorpusWriter& corpus, const Database& db, bool version7) {
  const bool hbam7 = db.layout() == Layout::hbam7;
  const Bytes sectors = sectors_of(db);
  corpus.add(hbam7 ? "file_hbam7" : "file_older", version7 ? kVersion7Selector : 0, sectors);
  const std::uint8_t walks = hbam7 ? (version7 ? kWalksVersion7Selector : 0) : kWalksOlderSelector;
  corpus.add("walks", walks, sectors);
  corpus.add("walks", walks | kWalksThreadsSelector, sectors);
  for (const RawSector& sector : db.build_raw().sectors) {
    corpus.add(hbam7 ? "chunks_hbam7" : "chunks_older", sector.payload);
  }
}

void add_design_parts(CorpusWriter& corpus) {
  const DesignBuilder design = small_design();
  for (const LayoutSpec& layout : design.layouts) {
    corpus.add("protobuf", layout_objects(layout));
    corpus.add("protobuf", layout_settings(layout));
  }
  for (const ScriptSpec& script : design.scripts) {
    Bytes list;
    for (const StepSpec& step : script.steps) {
      const Bytes record = step_record(step);
      list.insert(list.end(), record.begin(), record.end());
    }
    if (!list.empty()) corpus.add("steps", list);
  }
}

void add_texts(CorpusWriter& corpus) {
  const char* const texts[] = {"plain ascii",    "Zoë, Grüße",       "世界 and 日本語 text",
                               "emoji 😀 here",   "  leading spaces", "line\none\ttab",
                               "Ωμέγα Кириллица"};
  for (const char* text : texts) {
    corpus.add("text", 8, hbam7_text(text));
    corpus.add("text", 200, scsu_encode(text));
  }
  for (const char* text : {"café crème", "Straße €"}) corpus.add("text", 5, mac_roman(text));
  corpus.add("text", 3, Bytes{0x0D, 0x0A, 0x09, 0x00, 0x0C, 0x41});
}

void add_containers(CorpusWriter& corpus) {
  for (const PayloadKind kind : kAllPayloadKinds) {
    corpus.add("container", sample_payload(kind, 40));
    Bytes inside(20, 0x20);
    const Bytes payload = sample_payload(kind, 30);
    inside.insert(inside.end(), payload.begin(), payload.end());
    corpus.add("container", inside);
  }
}

// Table names that meet each other after sanitising, the run's own files, SQLite's own tables,
// the folder names and the outputs' names; each table holds text, a container and a pool object.
constexpr const char* kLongName =
    "\xC3\xA9\xC3\xA9 a long name in UTF-8 \xE2\x80\x94 near the limit";

Hbam7Database hostile_tables() {
  Hbam7Database db;
  const char* const names[] = {"..",
                               "/",
                               "A.csv",
                               "A",
                               "extract.log",
                               "_manifest.tsv",
                               "sqlite_master",
                               "a\x01b\nc",
                               "A/B",
                               "A_B",
                               "A:B",
                               "container_pool",
                               ".",
                               "tables",
                               "data",
                               "Sales",
                               "",
                               kLongName};
  std::uint64_t id = 1;
  for (const char* name : names) {
    Hbam7Table& table = db.table(id, std::string_view(name)).column(1, "n").column(2, "pic");
    table.record(1, {{1, name}, container_value(2, sample_payload(PayloadKind::png, 40), 16)})
        .record(2, {{1, "two"}, pool_ref(2, 7)})
        .record(3, {pool_ref(2, 7)})
        .pool_object(7, sample_payload(PayloadKind::pdf, 60), 20);
    ++id;
  }
  return db;
}

// Column names that collide with each other, with a repeating field's slot names, with SQL
// syntax and with SQLite's own names; typed fields of every kind, repetitions, a conventions
// block, containers by value and by pool reference.
Hbam7Database hostile_columns() {
  Hbam7Database db;
  db.conventions = conventions_block(german_conventions());
  db.table(1, "A")
      .column(1, "name", {1, 1, 0, 3})
      .column(2, "name[2]", {1, 2, 0, 1})
      .column(3, "", {1, 3, 0, 1})
      .column(4, "x\"); DROP TABLE A; --", {1, 4, 0, 1})
      .column(5, "rowid", {1, 5, 0, 1})
      .column(6, "dup", {1, 2, 0, 1})
      .column(7, "dup", {2, 2, 0, 1})
      .column(8, "pic", {1, 6, 0, 2})
      .column(9, "tab\tline\r\nend", {3, 2, 0x03, 1})
      .column(10, "a/b")
      .column(11, "a:b")
      .record(1, {{1, "x"},
                  text_value(1 * 256 + 128 + 2, "second", Storage::simple),
                  {2, "1.234,50"},
                  {3, "31.03.2024"},
                  {4, "14:05"},
                  {5, "31.03.2024 14:05:00"},
                  {6, "\"q\",'s'"},
                  container_value(8, sample_payload(PayloadKind::jpeg, 50), 20),
                  text_value(8 * 256 + 128 + 2, "5\uE000", Storage::simple),
                  container_value(10, sample_payload(PayloadKind::png, 30)),
                  container_value(11, sample_payload(PayloadKind::png, 40))})
      .record(2, {text_value(1, "long, long, long value", Storage::fragments, 6),
                  {2, "-0"},
                  pool_ref(8, 5),
                  {9, "7"}})
      .pool_object(5, sample_payload(PayloadKind::gif, 70), 30, {2, 1, 3});
  db.table(2, "a").column(1, "A").column(2, "a").record(1, {{1, "1"}, {2, "2"}});
  return db;
}

void add_export_seeds(CorpusWriter& corpus, const Database& db) {
  const Bytes file = db.build();
  // Byte 0: format in bits 0-1, plan in bits 2-4; byte 1: bit 0 --typed, bit 4 the input in
  // the working folder; byte 2: 0, the bytes are the whole file.
  for (std::uint8_t format = 0; format < 4; ++format) {
    for (std::uint8_t plan = 0; plan < 8; ++plan) {
      const std::uint8_t typed = format != 3 && plan % 2 == 0 ? 1 : 0;
      const std::uint8_t inside = plan == 2 ? 0x10 : 0;
      Bytes input{static_cast<std::uint8_t>(format | plan << 2),
                  static_cast<std::uint8_t>(typed | inside), 0};
      input.insert(input.end(), file.begin(), file.end());
      corpus.add("export", input);
    }
  }
}

// The design reports of a file: --schema's four forms (the format bits under the schema plan),
// each to its place alone and as two inputs into a folder, without dot and with it.
void add_report_seeds(CorpusWriter& corpus, const Database& db) {
  const Bytes file = db.build();
  constexpr std::uint8_t kSchemaPlan = 7;
  for (std::uint8_t form = 0; form < 4; ++form) {
    for (const std::uint8_t place : {0x00, 0x10, 0x20, 0x30}) {
      Bytes input{static_cast<std::uint8_t>(form | kSchemaPlan << 2), 0, place};
      input.insert(input.end(), file.begin(), file.end());
      corpus.add("export", input);
    }
  }
}

}  // namespace
}  // namespace kelpsift::test

int main(int argc, char** argv) {
  using namespace kelpsift::test;
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s DIRECTORY\n", argv[0]);
    return 1;
  }
  CorpusWriter corpus(argv[1]);
  add_database(corpus, small_shop(false), false);
  add_database(corpus, small_shop(false), true);
  add_database(corpus, small_shop(true), false);
  add_database(corpus, typed_shop(), false);
  add_database(corpus, shuffled_shop(), false);
  add_database(corpus, small_ledger(0), false);
  add_database(corpus, small_ledger(200), false);
  add_database(corpus, broken_ledger(), false);
  add_database(corpus, design_shop(), false);
  add_design_parts(corpus);
  corpus.add("file_hbam7", kRawFileSelector, small_shop(false).build());
  corpus.add("file_older", kRawFileSelector, small_ledger(0).build());
  add_texts(corpus);
  add_containers(corpus);
  add_export_seeds(corpus, hostile_tables());
  add_export_seeds(corpus, hostile_columns());
  add_export_seeds(corpus, typed_shop());
  add_export_seeds(corpus, small_shop(false));
  add_export_seeds(corpus, small_ledger(0));
  add_report_seeds(corpus, design_shop());
  return 0;
}
