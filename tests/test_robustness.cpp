// Damaged database files: seeded random damage to builder-made databases of both layouts, read
// through every reader the export uses, must end in an error code or a clean result, never a
// crash or a read outside a buffer, and every value handed over must be well formed. Files cut
// at a sector boundary fail the open with the exact code, and the built program survives damaged
// files in every output format without writing outside its working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/design_report.h"
#include "pipeline/container_extract.h"
#include "pipeline/pool_dump.h"
#include "reader/catalogue.h"
#include "reader/container_encoding.h"
#include "reader/globals.h"
#include "reader/records.h"
#include "reader/structure.h"
#include "support/browser.h"
#include "support/db_builder.h"
#include "support/design_builder.h"
#include "support/harness.h"
#include "support/json_check.h"
#include "support/payloads.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBaseSeed = 0x6b656c7073696674;  // fixed, so every run damages alike
constexpr int kIterationsPerDatabase = 250;
constexpr std::size_t kMaxTablesRead = 12;  // damage may name many tables; a few tell enough

// splitmix64: the same sequence on every platform and standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }
  bool percent(unsigned chance) { return below(100) < chance; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }
  Bytes bytes(std::size_t count) {
    Bytes out(count);
    for (std::uint8_t& b : out) b = byte();
    return out;
  }

 private:
  std::uint64_t state_;
};

std::uint64_t iteration_seed(std::uint64_t database_number, int iteration) {
  Random mix(kBaseSeed ^ (database_number << 32) ^ static_cast<std::uint64_t>(iteration));
  return mix.next();
}

// ---- the databases that get damaged ----

std::string long_text(std::size_t length, std::string_view pattern) {
  std::string text;
  while (text.size() < length) text += pattern;
  return text;
}

Bytes noise(std::uint64_t seed, std::size_t count) {
  Random random(seed);
  return random.bytes(count);
}

// The design of the shop: occurrences and a relationship, scripts in nested folders with steps
// of each target kind, a layout of fields, a value list, a custom function, a privilege set and
// accounts.
void add_shop_design(Hbam7Database& db) {
  db.occurrences = {{1025, "People", 1}, {1026, "Orders", 2}, {1027, "People 2", 1}};
  db.relationships = {{1, 1025, 1026, {{0x00, 1, 1}}}, {2, 1027, 1025, {{0x00, 1, 1}}}};
  DesignBuilder design;
  design.scripts = {{folder_entry(1, "Admin")},
                    {folder_entry(2, "Nightly")},
                    {{3, "Clean up"},
                     {go_to_layout(10), perform_script(4), set_field(1025, 1),
                      comment_step(7, long_text(300, "why; "))}},
                    {folder_end(5)},
                    {{4, "Report"}, {plain_step(93), perform_script(9, true)}},
                    {folder_end(6)}};
  LayoutSpec people{{10, "People"}, 1025, 800.0};
  people.roots = {1};
  people.objects = {{1, 8, 0, LayoutBoundsSpec{0, 0, 100, 200}, {2, 3}, std::nullopt, "group"},
                    {2, 1, 0, std::nullopt, {}, LayoutFieldSpec{1025, 1, 1}, "name"},
                    {3, 1, 0, std::nullopt, {}, LayoutFieldSpec{1026, 2, 1}, ""}};
  design.layouts = {people};
  design.value_lists = {{{20, "Sizes"}, {"S", "M", "L"}}};
  design.custom_functions = {{{30, "Twice"}, {"x"}}};
  design.privilege_sets = {{{40, "Clerks"}}};
  design.accounts = {{50, "clerk", 40}, {51, std::nullopt, 40}};
  design.add_to(db);
}

// Three tables with fragments, segments, containers of every kind, an out-of-order pool and
// pool references, spread over small sectors with breaks in the chain and interior sectors,
// and the design of every catalogue.
Hbam7Database shop_database() {
  Hbam7Database db;
  Hbam7Table& people = db.table(1, "People")
                           .column(1, "name")
                           .column(2, "notes")
                           .column(3, "photo")
                           .column(4, "badge")
                           .column(5, "age");
  for (std::uint64_t id = 1; id <= 30; ++id) {
    people.record(id, {{1, "person " + std::to_string(id)}, {5, std::to_string(20 + id)}});
  }
  people.record(31, {{1, "Zoë"},
                     text_value(2, long_text(900, "Grüße, 世界; "), Storage::fragments, 120),
                     container_value(3, sample_payload(PayloadKind::png, 1500), 400),
                     pool_ref(4, 0x2a)});
  people.record(32, {text_value(1, "keyed name", Storage::keyed),
                     bytes_value(2, noise(1, 700), Storage::segments, 250),
                     container_value(3, sample_payload(PayloadKind::jpeg, 600)), pool_ref(4, 7)});
  people.pool_object(0x2a, sample_payload(PayloadKind::gif, 1200), 300, {3, 1, 4, 2});
  people.pool_object(7, sample_payload(PayloadKind::pdf, 500), 200);

  Hbam7Table& orders = db.table(2, "Orders").column(1, "item").column(2, "qty").column(3, "scan");
  for (std::uint64_t id = 1; id <= 40; ++id) {
    std::vector<FieldValue> values = {{1, "item \"" + std::to_string(id) + "\", boxed"},
                                      {2, std::to_string(id % 7)}};
    if (id % 4 == 0) {
      PayloadKind kind = kAllPayloadKinds[id % std::size(kAllPayloadKinds)];
      values.push_back(container_value(3, sample_payload(kind, 300), 100));
    }
    orders.record(id, std::move(values));
  }

  add_shop_design(db);

  db.table(3, "Ünïcödé ☃ " + long_text(70, "名前"))
      .column(1, "ключ " + long_text(70, "é"))
      .column(2, "值")
      .records(25, [](std::uint64_t i) {
        return Record{i + 100, {{1, "значение " + std::to_string(i)}, {2, "数据"}}};
      });
  db.sectors.capacity = 700;
  db.sectors.interior_sectors = true;
  db.sectors.chain_breaks = {2, 5};
  return db;
}

// Version 7, full sectors stored out of file order with unused numbers between them.
Hbam7Database scattered_database() {
  Hbam7Database db;
  db.version_byte = 0x1D;
  Hbam7Table& notes = db.table(1, "Notes").column(1, "title").column(2, "body").column(3, "file");
  for (std::uint64_t id = 1; id <= 12; ++id) {
    notes.record(
        id, {{1, "note " + std::to_string(id)},
             text_value(2, long_text(600 + 90 * id, "line\tof text. "), Storage::fragments, 200),
             container_value(3, sample_payload(PayloadKind::zip, 900), 300)});
  }
  notes.pool_object(1, sample_payload(PayloadKind::webp, 2500), 700, {2, 4, 1, 3});
  db.table(4, "Tags").column(1, "tag").records(60, [](std::uint64_t i) {
    return Record{i + 1, {{1, "tag" + std::to_string(i)}}};
  });
  db.sectors.capacity = 1500;
  const std::size_t count = db.payloads().size();
  std::vector<std::uint32_t> numbers(count);
  std::iota(numbers.begin(), numbers.end(), 2u);
  std::reverse(numbers.begin(), numbers.end());
  for (std::uint32_t& number : numbers) number = number * 2 - 1;  // leaves even numbers unused
  db.sectors.numbers = numbers;
  return db;
}

// Older layout: typed columns, Mac Roman text, long values as fragments, small sectors.
OlderDatabase ledger_database(bool scattered) {
  OlderDatabase db;
  db.column(1, "Date", {0, 3, 0, 0})
      .column(2, "Amount", {0, 5, 0, 2})
      .column(3, "Memo")
      .column(4, "Scan", {0, 9, 0, 1});
  for (std::uint64_t id = 1; id <= 50; ++id) {
    std::vector<FieldValue> values = {{1, "2024-01-" + std::to_string(id % 28 + 1)},
                                      {2, std::to_string(id * 3) + ",50 €"}};
    if (id % 5 == 0) {
      values.push_back(text_value(3, long_text(700, "café crème; "), Storage::fragments, 150));
    }
    if (id % 9 == 0) {
      values.push_back(container_value(4, sample_payload(PayloadKind::tiff_be, 200)));
    }
    if (id % 11 == 0) values.push_back(bytes_value(4, noise(id, 400), Storage::fragments, 90));
    db.record(id, std::move(values));
  }
  db.sectors.capacity = scattered ? 1010 : 400;
  if (scattered) {
    const std::size_t count = db.payloads().size();
    std::vector<std::uint32_t> numbers(count);
    std::iota(numbers.begin(), numbers.end(), 2u);
    Random order(99);
    for (std::size_t i = count; i > 1; --i) std::swap(numbers[i - 1], numbers[order.below(i)]);
    db.sectors.numbers = numbers;
  }
  return db;
}

struct Sample {
  std::string name;
  RawFile raw;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      {"shop (HBAM7, interior sectors)", shop_database().build_raw()},
      {"notes (HBAM7 version 7, scattered)", scattered_database().build_raw()},
      {"ledger (older layout)", ledger_database(false).build_raw()},
      {"ledger (older layout, scattered)", ledger_database(true).build_raw()},
  };
  return all;
}

// ---- damage ----

std::size_t header_size(Layout layout) {
  return layout == Layout::hbam7 ? 20 : 14;
}

// A sector of the file (sectors 2, ...), or none when it has no sectors.
RawSector* any_sector(RawFile& file, Random& random) {
  if (file.sectors.empty()) return nullptr;
  return &file.sectors[random.below(file.sectors.size())];
}

// An offset inside the payload's used bytes, or just behind them.
std::size_t payload_offset(const RawSector& sector, Random& random) {
  return random.below(sector.payload.size() + 1);
}

// A random chunk of the layout: a push, a pop or a value for a small field number.
Bytes random_chunk(Layout layout, Random& random) {
  switch (random.below(3)) {
    case 0:
      return push(layout, random.bytes(1 + random.below(3)));
    case 1:
      return pop(layout);
    default:
      return field_simple(layout, static_cast<std::uint32_t>(1 + random.below(60)),
                          random.bytes(random.below(200)));
  }
}

// Fills the payload with chunks up to its very end; the last one claims 0 to 3 bytes more than
// are left, so the decoder meets items that end exactly at the end or just past it.
void fill_to_end(RawFile& file, Random& random) {
  RawSector* sector = any_sector(file, random);
  if (sector == nullptr) return;
  const std::size_t capacity = payload_capacity(file.layout);
  Bytes& payload = sector->payload;
  while (capacity - payload.size() > 300) {
    Bytes chunk = random_chunk(file.layout, random);
    payload.insert(payload.end(), chunk.begin(), chunk.end());
  }
  const std::size_t wanted = capacity - payload.size() + random.below(4);
  Bytes last;
  for (std::size_t n = 0; last.size() < wanted && n <= 255; ++n) {
    last =
        field_simple(file.layout, static_cast<std::uint32_t>(1 + random.below(60)), Bytes(n, 0x41));
  }
  last.resize(std::min(last.size(), capacity - payload.size()));
  payload.insert(payload.end(), last.begin(), last.end());
}

struct Damage {
  const char* what;
  std::function<void(RawFile&, Random&)> apply;
  std::optional<Layout> only = std::nullopt;  // the layout whose files have what it changes
};

// Damage to the file's structure: payload bytes, links, levels, length fields, whole sectors.
const std::vector<Damage>& structural_damage() {
  static const std::vector<Damage> all = {
      {"payload bytes flipped",
       [](RawFile& file, Random& random) {
         RawSector* sector = any_sector(file, random);
         if (sector == nullptr || sector->payload.empty()) return;
         for (std::size_t n = 1 + random.below(6); n > 0; --n) {
           sector->payload[random.below(sector->payload.size())] ^=
               static_cast<std::uint8_t>(1u << random.below(8));
         }
       }},
      {"payload byte set to a boundary value",
       [](RawFile& file, Random& random) {
         static constexpr std::uint8_t kValues[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
         RawSector* sector = any_sector(file, random);
         if (sector == nullptr || sector->payload.empty()) return;
         sector->payload[random.below(sector->payload.size())] = kValues[random.below(6)];
       }},
      {"random bytes spliced over a payload run",
       [](RawFile& file, Random& random) {
         RawSector* sector = any_sector(file, random);
         if (sector == nullptr || sector->payload.empty()) return;
         std::size_t from = random.below(sector->payload.size());
         std::size_t count = std::min(1 + random.below(24), sector->payload.size() - from);
         for (std::size_t i = 0; i < count; ++i) sector->payload[from + i] = random.byte();
       }},
      {"random bytes inserted into a payload",
       [](RawFile& file, Random& random) {
         RawSector* sector = any_sector(file, random);
         if (sector == nullptr) return;
         Bytes inserted = random.bytes(1 + random.below(16));
         Bytes& payload = sector->payload;
         payload.insert(
             payload.begin() + static_cast<std::ptrdiff_t>(payload_offset(*sector, random)),
             inserted.begin(), inserted.end());
         payload.resize(std::min(payload.size(), payload_capacity(file.layout)));
       }},
      {"chunks up to the payload's end, the last one cut", fill_to_end},
      {"payload cut short",
       [](RawFile& file, Random& random) {
         RawSector* sector = any_sector(file, random);
         if (sector != nullptr) sector->payload.resize(payload_offset(*sector, random));
       }},
      {"random next link",
       [](RawFile& file, Random& random) {
         RawSector* sector = any_sector(file, random);
         if (sector == nullptr) return;
         const auto count = static_cast<std::int32_t>(file.sectors.size() + 1);
         const std::int32_t links[] = {
             0,
             -1,
             INT32_MIN,
             INT32_MAX,
             1,
             2,
             count,
             count + 1,
             static_cast<std::int32_t>(sector - file.sectors.data()) + 2,
             static_cast<std::int32_t>(random.below(static_cast<std::size_t>(count) + 3))};
         sector->next = links[random.below(std::size(links))];
       }},
      {"random tree level",
       [](RawFile& file, Random& random) {
         RawSector* sector = any_sector(file, random);
         if (sector != nullptr) sector->level = static_cast<std::uint16_t>(random.below(4));
       },
       Layout::hbam7},
      {"random length field",
       [](RawFile& file, Random& random) {
         RawSector* sector = any_sector(file, random);
         if (sector == nullptr) return;
         // Mostly lengths the open accepts, so the decoder meets a payload of the wrong size.
         sector->length_field = static_cast<std::uint16_t>(
             random.percent(85) ? random.below(1011) : random.below(0x10000));
       },
       Layout::older},
      {"random sector spliced in",
       [](RawFile& file, Random& random) {
         RawSector sector;
         sector.payload = random.bytes(random.below(payload_capacity(file.layout) + 1));
         sector.next = static_cast<std::int32_t>(random.below(file.sectors.size() + 3));
         file.sectors.insert(file.sectors.begin() +
                                 static_cast<std::ptrdiff_t>(random.below(file.sectors.size() + 1)),
                             std::move(sector));
       }},
      {"sector copied over another",
       [](RawFile& file, Random& random) {
         RawSector* from = any_sector(file, random);
         RawSector* to = any_sector(file, random);
         if (from != nullptr && to != nullptr) to->payload = from->payload;
       }},
      {"wrong announced sector count",
       [](RawFile& file, Random& random) {
         const auto count = static_cast<std::int32_t>(file.sectors.size() + 1);
         const std::int32_t counts[] = {
             0, -1, count - 1, count + 1, INT32_MAX, static_cast<std::int32_t>(random.next())};
         file.announced_count = counts[random.below(std::size(counts))];
       }},
  };
  return all;
}

// Whole sectors after the header (the index sector included).
std::size_t whole_sectors(const Bytes& bytes, Layout layout) {
  const std::size_t first = sector_offset(layout, 1);
  return bytes.size() < first ? 0 : (bytes.size() - first) / sector_size(layout);
}

void flip(Bytes& bytes, std::size_t offset, Random& random) {
  if (offset < bytes.size()) bytes[offset] ^= static_cast<std::uint8_t>(1 + random.below(255));
}

struct ByteDamage {
  const char* what;
  std::function<void(Bytes&, Layout, Random&)> apply;
};

// Damage to the written bytes: header bytes, sector headers, truncation, trailing bytes.
const std::vector<ByteDamage>& byte_damage() {
  static const std::vector<ByteDamage> all = {
      {"file header byte changed",
       [](Bytes& bytes, Layout, Random& random) {
         static constexpr std::size_t kOffsets[] = {0, 14, 15, 18, 19, 521};
         flip(bytes, random.percent(50) ? kOffsets[random.below(6)] : random.below(1024), random);
       }},
      {"sector header byte changed",
       [](Bytes& bytes, Layout layout, Random& random) {
         const std::size_t sectors = whole_sectors(bytes, layout);
         if (sectors == 0) return;
         const std::size_t number = 1 + random.below(sectors);
         flip(bytes, sector_offset(layout, number) + random.below(header_size(layout)), random);
       }},
      {"cut at a sector boundary",
       [](Bytes& bytes, Layout layout, Random& random) {
         const std::size_t sectors = whole_sectors(bytes, layout);
         if (sectors > 0) bytes = cut_before_sector(bytes, layout, 1 + random.below(sectors));
       }},
      {"cut between sector boundaries",
       [](Bytes& bytes, Layout, Random& random) { bytes.resize(random.below(bytes.size())); }},
      {"bytes appended",
       [](Bytes& bytes, Layout layout, Random& random) {
         Bytes extra =
             random.bytes(random.percent(50) ? sector_size(layout) : 1 + random.below(64));
         bytes.insert(bytes.end(), extra.begin(), extra.end());
       }},
  };
  return all;
}

// One damaged file and the names of the damage done to it.
struct Damaged {
  Bytes bytes;
  std::string what;
};

Damaged damage(const Sample& sample, Random& random) {
  RawFile raw = sample.raw;
  Damaged out;
  auto note = [&](const char* what) {
    out.what += out.what.empty() ? what : std::string(", ") + what;
  };
  for (std::size_t n = 1 + random.below(3); n > 0; --n) {
    const Damage& step = structural_damage()[random.below(structural_damage().size())];
    if (step.only && step.only != raw.layout) continue;
    step.apply(raw, random);
    note(step.what);
  }
  out.bytes = build_raw_file(raw);
  if (random.percent(15)) {
    const ByteDamage& step = byte_damage()[random.below(byte_damage().size())];
    step.apply(out.bytes, raw.layout, random);
    note(step.what);
  }
  return out;
}

// ---- naming the case when the process dies on it ----

// A crash or a sanitizer report ends the process before any test message is printed, so the
// case being read is kept here and written out by the death callback or the signal handler.
// The damaged file itself stays behind: the temporary directory's destructor never runs.
char g_current_case[512];

void write_current_case() {
  const char intro[] = "\nwhile reading the damaged case: ";
  (void)!write(STDERR_FILENO, intro, sizeof intro - 1);
  (void)!write(STDERR_FILENO, g_current_case, std::strlen(g_current_case));
  (void)!write(STDERR_FILENO, "\n", 1);
}

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void report_and_die(int signal_number) {
  write_current_case();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}
#endif

// Names the current case if the process dies while it lives; the case is cleared at its end.
class CrashReport {
 public:
  CrashReport() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(write_current_case);
#else
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) {
      std::signal(signal_number, report_and_die);
    }
#endif
  }
  ~CrashReport() {
    g_current_case[0] = '\0';
  }
  CrashReport(const CrashReport&) = delete;
  CrashReport& operator=(const CrashReport&) = delete;
};

// ---- reading a damaged file through every reader ----

constexpr ReaderError kOpenFailures[] = {ReaderError::read, ReaderError::bad_magic,
                                         ReaderError::bad_sector, ReaderError::bad_sector_count,
                                         ReaderError::encrypted};

bool is_open_failure(ReaderError code) {
  return std::find(std::begin(kOpenFailures), std::end(kOpenFailures), code) !=
         std::end(kOpenFailures);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut off at the end.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || text.size() - i < length) return false;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// A catalogue name: NUL-terminated inside its 64 bytes, and UTF-8 up to there.
bool name_is_sound(const char (&name)[kNameSize]) {
  return std::memchr(name, '\0', kNameSize) != nullptr && is_utf8(name);
}

std::uint64_t mix(std::uint64_t digest, std::uint64_t value) {
  return (digest ^ value) * 0x100000001B3ULL;
}

// Every value handed over: UTF-8 text without a NUL (a pool reference ending in its marker), or
// a payload of at least one byte. Every byte is read, so the sanitizer sees an overrun.
struct ValueCheck {
  std::uint64_t digest = 0xCBF29CE484222325ULL;
  std::size_t values = 0;
  bool failed = false;
};

// Why the value is not sound, or none.
const char* value_fault(const kelpsift::FieldValue& value) {
  using Kind = kelpsift::FieldValue::Kind;
  if (value.kind == Kind::payload) return value.bytes.empty() ? "an empty payload" : nullptr;
  if (value.text.find('\0') != std::string_view::npos) return "text holding a NUL";
  if (!is_utf8(value.text)) return "text not UTF-8";
  if ((value.kind == Kind::pool_reference) != is_pool_reference(value.text)) {
    return "a pool reference of the wrong kind";
  }
  return nullptr;
}

Flow check_value(std::int32_t row, const ColumnInfo& column, const kelpsift::FieldValue& value,
                 void* user) {
  auto& check = *static_cast<ValueCheck*>(user);
  ++check.values;
  const char* fault = name_is_sound(column.name) ? value_fault(value) : "an unsound column name";
  if (fault != nullptr) {
    const std::string shown = value.kind == kelpsift::FieldValue::Kind::payload
                                  ? std::string("payload")
                                  : std::string(value.text.substr(0, 80));
    ADD_FAILURE() << "row " << row << " column " << column.index << ": " << fault << ": "
                  << testing::PrintToString(shown);
    check.failed = true;
    return Flow::stop;
  }
  const std::string_view bytes =
      value.kind == kelpsift::FieldValue::Kind::payload
          ? std::string_view(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size())
          : value.text;
  check.digest = mix(check.digest, static_cast<std::uint32_t>(row));
  check.digest = mix(check.digest, static_cast<std::uint32_t>(column.index));
  check.digest = mix(check.digest, static_cast<std::uint32_t>(value.kind));
  check.digest = mix(check.digest, std::hash<std::string_view>{}(bytes));
  return Flow::go_on;
}

// Touches every byte of each pool object, so a join that runs past a payload is seen.
void touch_pool_object(std::uint32_t, const std::uint8_t* bytes, std::size_t length, void* user) {
  auto& sum = *static_cast<std::uint64_t*>(user);
  for (std::size_t i = 0; i < length; ++i) sum += bytes[i];
}

void check_tables(const TableList& tables) {
  for (std::size_t i = 0; i < tables.items.size(); ++i) {
    const TableInfo& table = tables.items[i];
    EXPECT_GT(table.id, 0);
    EXPECT_TRUE(name_is_sound(table.name)) << "table " << table.id;
    if (i > 0) {
      EXPECT_LT(tables.items[i - 1].id, table.id) << "tables out of order";
    }
  }
}

void check_columns(const ColumnList& columns) {
  for (std::size_t i = 0; i < columns.items.size(); ++i) {
    const ColumnInfo& column = columns.items[i];
    EXPECT_GT(column.index, 0);
    EXPECT_TRUE(name_is_sound(column.name)) << "column " << column.index;
    if (i > 0) {
      EXPECT_LT(columns.items[i - 1].index, column.index) << "columns out of order";
    }
  }
}

void check_container_map(const DbFile& file, const ContainerMap& map) {
  for (std::size_t i = 1; i < map.entries.size(); ++i) {
    const ContainerEntry& before = map.entries[i - 1];
    const ContainerEntry& entry = map.entries[i];
    EXPECT_TRUE(before.object_id < entry.object_id || (before.object_id == entry.object_id &&
                                                       before.segment_index <= entry.segment_index))
        << "container map out of order at entry " << i;
  }
  std::uint64_t sum = 0;
  for_each_pool_object(file, &map, touch_pool_object, &sum);
}

// What the export does with an open file: the table list, then per table its columns, its
// container map and its records (read twice: the cached chunk lists must give the same values).
// Returns a digest of every value read, so that runs on other thread counts can be compared.
std::uint64_t read_everything(DbFile& file) {
  std::uint64_t digest = 0;
  ReaderError code = ReaderError::none;
  TableListPtr tables = read_tables(file, &code);
  EXPECT_EQ(code, ReaderError::none);
  if (tables == nullptr) {
    ADD_FAILURE() << "no table list";
    return digest;
  }
  check_tables(*tables);
  FileStructure structure;
  EXPECT_EQ(read_structure(file, *tables, structure), ReaderError::none);
  digest = digest * 31 + structure.occurrences.size() + structure.relationships.size();
  const std::size_t count = std::min(tables->items.size(), kMaxTablesRead);
  for (std::size_t t = 0; t < count; ++t) {
    const TableInfo& table = tables->items[t];
    SCOPED_TRACE("table " + std::to_string(table.id));
    code = ReaderError::none;
    ColumnListPtr columns = read_columns(file, table, &code);
    if (columns == nullptr) {
      ADD_FAILURE() << "no column list";
      return digest;
    }
    EXPECT_EQ(code, ReaderError::none);
    check_columns(*columns);

    ContainerMapPtr map = build_container_map(file, table.id);
    if (map == nullptr) {
      ADD_FAILURE() << "no container map";
      return digest;
    }
    check_container_map(file, *map);

    GlobalValues globals;
    EXPECT_EQ(read_global_values(file, table, globals), ReaderError::none);
    digest = digest * 31 + globals.values.size();

    ValueCheck first;
    const ReaderError first_code = read_records(file, table, check_value, &first);
    if (first.failed) return digest;
    EXPECT_TRUE(first_code == ReaderError::none || first_code == ReaderError::aborted)
        << first_code;
    ValueCheck second;
    const ReaderError second_code = read_records(file, table, check_value, &second);
    if (second.failed) return digest;
    EXPECT_EQ(second_code, first_code);
    EXPECT_EQ(second.values, first.values) << "a second read handed over other values";
    EXPECT_EQ(second.digest, first.digest) << "a second read handed over other values";
    digest = digest * 31 + first.digest + first.values + map->count() + columns->count();
  }
  return digest;
}

// The design report of a file that opened: read to its end whatever the damage, a JSON document
// that parses and a page that closes what it opens.
void check_design_report(DbFile& file) {
  ReaderError code = ReaderError::none;
  TableListPtr tables = read_tables(file, &code);
  if (tables == nullptr) return;
  DesignReport report;
  report.title = "damaged.fmp12";
  EXPECT_EQ(read_design_report(file, *tables, RunOptions{}, report), ReaderError::none);
  EXPECT_EQ(json_fault(design_report_json(report)), "");
  const std::string page = design_report_html(report);
  EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
  for (const auto& [open, close] : {std::pair{"<ul", "</ul>"}, {"<li", "</li>"}}) {
    std::size_t opened = 0;
    std::size_t closed = 0;
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
      ++opened;
    }
    for (std::size_t at = page.find(close); at != std::string::npos;
         at = page.find(close, at + 1)) {
      ++closed;
    }
    EXPECT_EQ(opened, closed) << open;
  }
}

TEST(DamagedFiles, SeededDamageEndsInAnErrorOrACleanRead) {
  TempDir dir;
  const fs::path path = dir / "damaged.fmp12";
  const CrashReport crash_report;
  std::size_t opened = 0;
  std::size_t total = 0;
  for (std::size_t d = 0; d < samples().size(); ++d) {
    const Sample& sample = samples()[d];
    for (int iteration = 0; iteration < kIterationsPerDatabase; ++iteration) {
      const std::uint64_t seed = iteration_seed(d, iteration);
      Random random(seed);
      Damaged damaged = damage(sample, random);
      std::snprintf(g_current_case, sizeof g_current_case,
                    "seed 0x%016llx, iteration %d of database %zu (%s): %s; file %s",
                    static_cast<unsigned long long>(seed), iteration, d, sample.name.c_str(),
                    damaged.what.c_str(), path.c_str());
      SCOPED_TRACE(g_current_case);
      dir.write("damaged.fmp12", damaged.bytes);
      ReaderError code = ReaderError::none;
      DbFilePtr file = db_open(path.c_str(), &code, 1);
      ++total;
      if (!file) {
        EXPECT_TRUE(is_open_failure(code)) << "open failed with " << code;
        continue;
      }
      ++opened;
      const std::uint64_t alone = read_everything(*file);
      check_design_report(*file);
      // The same reads decoding ahead on four threads give the same values.
      ReaderError ahead_code = ReaderError::none;
      DbFilePtr ahead = db_open(path.c_str(), &ahead_code, 4);
      ASSERT_NE(ahead, nullptr) << "opens on one thread but not on four: " << ahead_code;
      EXPECT_EQ(read_everything(*ahead), alone) << "four threads read other values than one";
      if (HasFailure()) return;  // one reproducible case is enough to look at
    }
  }
  // The damage must mostly leave files that open, or the readers are barely exercised.
  EXPECT_GT(opened * 2, total) << opened << " of " << total << " damaged files opened";
}

// ---- truncation ----

TEST(DamagedFiles, EveryCutAtOrBetweenSectorBoundariesFailsTheOpen) {
  TempDir dir;
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    const Layout layout = sample.raw.layout;
    const Bytes whole = build_raw_file(sample.raw);
    const std::size_t sectors =
        whole.size() / sector_size(layout) - (layout == Layout::hbam7 ? 1 : 2);
    // The header and the index sector are needed before the sector count can be tested.
    const std::size_t first_sector_end = sector_offset(layout, 2);
    for (std::size_t number = 1; number <= sectors; ++number) {
      const std::size_t boundary = sector_offset(layout, number);
      for (std::size_t cut : {boundary, boundary + sector_size(layout) / 2}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        ReaderError code = ReaderError::none;
        DbFilePtr file = db_open(dir.write("cut.fmp12", prefix).c_str(), &code);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(code, cut < first_sector_end ? ReaderError::read : ReaderError::bad_sector_count);
      }
    }
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{500}, std::size_t{1023}, std::size_t{1024}}) {
      ReaderError code = ReaderError::none;
      Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(db_open(dir.write("cut.fmp12", prefix).c_str(), &code), nullptr);
      EXPECT_EQ(code, ReaderError::read) << "cut after " << cut << " bytes";
    }
    ReaderError code = ReaderError::none;
    EXPECT_NE(db_open(dir.write("whole.fmp12", whole).c_str(), &code), nullptr)
        << "the undamaged file must open: " << code;
  }
}

// ---- the built program on damaged files ----

// Table names that would leave the output directory if they were used as paths.
Hbam7Database hostile_names_database() {
  Hbam7Database db = shop_database();
  db.table(5, "..")
      .column(1, "..")
      .column(2, "../../x")
      .record(1, {{1, "dots"}, container_value(2, sample_payload(PayloadKind::png, 200), 60)});
  db.table(6, "../../../escape")
      .column(1, "/tmp/abs")
      .record(1, {container_value(1, sample_payload(PayloadKind::gif, 200), 60)});
  db.table(6).pool_object(3, sample_payload(PayloadKind::jpeg, 300), 100);
  return db;
}

// Every entry below root, as relative paths; symbolic links are reported as such.
std::set<std::string> entries_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) name += " (symbolic link)";
    out.insert(name);
  }
  return out;
}

// An output plan and the names it may create in the working directory.
struct Plan {
  const char* what;
  std::vector<std::string> args;
  std::set<std::string> outputs;
};

const Plan kPlans[] = {
    {"CSV on standard output", {}, {"shop.log", "shop_files"}},
    {"JSON files in a directory", {"-f", "json", "-o", "out/"}, {"out"}},
    {"one pretty JSON file",
     {"-f", "json", "--pretty", "-o", "all.json"},
     {"all.json", "all.log", "all_files"}},
    {"CSV files in a directory", {"-o", "csv/"}, {"csv"}},
    {"SQLite", {"-f", "sqlite"}, {"shop.db", "shop.log", "shop_files"}},
    {"container pool dump", {"--dump-container-pool", "-o", "pool"}, {"pool"}},
    {"design report as JSON", {"--schema", "-f", "json"}, {}},
    {"design report as a page", {"--schema", "-f", "html"}, {}},
    {"design reports into a directory", {"--schema", "-f", "html", "-o", "reports/"}, {"reports"}},
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A design report on standard output is whole: a document that parses, a page that loads with
// nothing on the browser's console (once for each damaged file: the browser takes a while).
void check_report_output(const Plan& plan, const RunResult& result, bool in_browser) {
  if (result.status != 0 || plan.args.size() != 3 || plan.args[0] != "--schema") return;
  if (plan.args[2] == "json") {
    EXPECT_EQ(json_fault(result.out), "");
    return;
  }
  EXPECT_TRUE(result.out.ends_with("</body>\n</html>\n"));
  if (!in_browser || !find_browser()) return;
  TempDir dir;
  std::ofstream(dir / "page.html") << result.out;
  const std::optional<BrowserPage> loaded = load_page(dir / "page.html");
  ASSERT_TRUE(loaded) << "the browser could not be run";
  EXPECT_EQ(loaded->console_messages, std::vector<std::string>{});
}

TEST(DamagedFiles, TheProgramEndsWithZeroOrOneAndWritesOnlyWhereItsPlanSays) {
  const Sample sources[] = {{"shop with hostile table names", hostile_names_database().build_raw()},
                            samples()[1],
                            samples()[2]};
  for (std::size_t s = 0; s < std::size(sources); ++s) {
    for (int variant = 0; variant < 2; ++variant) {
      // Damage that still opens, so the export itself meets it.
      Random random(iteration_seed(100 + s, variant));
      Damaged damaged;
      TempDir probe;
      bool opens = false;
      for (int attempt = 0; attempt < 50 && !opens; ++attempt) {
        damaged = damage(sources[s], random);
        ReaderError code = ReaderError::none;
        opens = db_open(probe.write("probe.fmp12", damaged.bytes).c_str(), &code) != nullptr;
      }
      // Without one, the runs below would only meet a file that cannot be opened.
      ASSERT_TRUE(opens) << "none of 50 damaged copies of " << sources[s].name << " opens";
      for (const Plan& plan : kPlans) {
        SCOPED_TRACE(sources[s].name + ", variant " + std::to_string(variant) + ", " + plan.what +
                     ": " + damaged.what);
        TempDir root;
        const fs::path input = root.write("input/shop.fmp12", damaged.bytes);
        const fs::path cwd = root / "a/b/run";
        fs::create_directories(cwd);
        std::vector<std::string> args = plan.args;
        args.push_back(input.string());
        const RunResult result = run_kelpsift(args, cwd);

        EXPECT_TRUE(result.status == 0 || result.status == 1) << "status " << result.status;
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
        EXPECT_EQ(read_bytes(input), damaged.bytes) << "the input was changed";
        std::set<std::string> outside = entries_below(root.path());
        std::erase_if(outside,
                      [](const std::string& name) { return name.starts_with("a/b/run/"); });
        EXPECT_EQ(outside,
                  (std::set<std::string>{"a", "a/b", "a/b/run", "input", "input/shop.fmp12"}));
        for (const std::string& name : entries_below(cwd)) {
          EXPECT_EQ(name.find("symbolic link"), std::string::npos) << name;
        }
        for (const std::string& name : names_in(cwd)) {
          EXPECT_TRUE(plan.outputs.contains(name)) << name << " lies outside the plan's outputs";
        }
        check_report_output(plan, result, variant == 0);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace kelpsift::test
