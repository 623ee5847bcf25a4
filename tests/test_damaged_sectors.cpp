// Sectors that cannot be decoded or that stop early at an unknown code, through the built binary:
// each is reported once, a live one is an error that makes the run fail ("values may be
// missing"), and the done line of every table whose records it may have held says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "reader/damage.h"
#include "reader/db_file.h"
#include "reader/key_path.h"
#include "support/db_builder.h"
#include "support/export_run.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPeople = 40;
constexpr int kOrders = 40;

// Table People (column name, 40 records) and table Orders (column item, 40 records), spread
// over many small sectors so that each table's records fill several.
Hbam7Database spread_tables() {
  Hbam7Database db;
  db.table(1, "People").column(1, "name").records(kPeople, [](std::uint64_t i) {
    return Record{i + 1, {{1, "person " + std::to_string(i + 1)}}};
  });
  db.table(2, "Orders").column(1, "item").records(kOrders, [](std::uint64_t i) {
    return Record{i + 1, {{1, "order " + std::to_string(i + 1)}}};
  });
  db.sectors.capacity = 100;
  return db;
}

// A payload whose last byte opens an item that cannot fit in the sector.
Bytes runs_off_the_end() {
  Bytes payload(payload_capacity(Layout::hbam7) - 1, 0x80);
  payload.push_back(0x20);
  return payload;
}

// The live sector in the middle of those that hold nothing but the table's records.
std::uint32_t middle_record_sector(const Bytes& file_bytes, std::int32_t table_id) {
  TempDir dir;
  DbFilePtr file = db_open(dir.write("probe.fmp12", file_bytes).c_str(), nullptr);
  EXPECT_TRUE(file);
  if (!file) return 0;
  const SectionPosition records = section_position(table_key(table_id), kRecordSectionKey);
  std::vector<std::uint32_t> holding;
  for (const std::uint32_t number : file->walk_order) {
    const SectorInfo& sector = *file->sector(number);
    if (sector.on_live_chain && sector.has_chunks && sector.lowest == records &&
        sector.highest == records) {
      holding.push_back(number);
    }
  }
  EXPECT_GE(holding.size(), 3u) << "the table's records must fill several sectors";
  return holding.empty() ? 0 : holding[holding.size() / 2];
}

std::string done_line(int number, const char* table, std::size_t rows, bool may_miss) {
  return "[INFO] Table " + std::to_string(number) + "/2: '" + table + "' \u2014 done (" +
         std::to_string(rows) + " rows" +
         (may_miss ? "; a damaged sector may have held more" : "") + ")";
}

std::size_t data_lines(const fs::path& csv) {
  const std::string text = read_file(csv);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 1;  // the header
}

// The offset of the last non-zero byte of payload.
std::size_t last_non_zero(const Bytes& payload) {
  std::size_t end = payload.size();
  while (end > 0 && payload[end - 1] == 0) --end;
  return end - 1;
}

// The line of a sector whose decoding stops at payload[offset].
std::string stop_line(std::uint32_t sector, const Bytes& payload, std::size_t offset) {
  char code[8];
  std::snprintf(code, sizeof code, "0x%02x", payload[offset]);
  const std::size_t left = last_non_zero(payload) - offset;
  return "Sector " + std::to_string(sector) + " stops at an unknown code " + code + " at byte " +
         std::to_string(offset) + ": " + std::to_string(left) +
         (left == 1 ? " byte after it is" : " bytes after it are") +
         " not read; values may be missing";
}

std::string cannot_decode_line(std::uint32_t sector, bool live) {
  const std::string reason = "data exceeds sector size (9)";
  return "Sector " + std::to_string(sector) +
         (live ? " cannot be decoded: " + reason + "; values may be missing"
               : " (found outside the chain of live sectors) cannot be decoded: " + reason);
}

// The damaged file of one case and what its run must say: the log's ERROR and WARN lines in
// order, which tables lose rows and which tables' done lines say that they may have.
struct Damaged {
  RawFile raw;
  std::vector<std::string> lines;  // "[ERROR] ..." or "[WARN] ..."
  bool people_lose_rows = false;
  bool orders_lose_rows = false;
  bool people_may_miss = false;
  bool orders_may_miss = false;
};

std::string plural(long count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Standard error of the run: each line as "Error: " or "Warning: ", then the summary of a
// failed run.
std::string expected_stderr(const std::vector<std::string>& lines) {
  std::string err;
  long errors = 0;
  long warnings = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("[ERROR] ")) {
      ++errors;
      err += "Error: " + line.substr(8) + "\n";
    } else {
      ++warnings;
      err += "Warning: " + line.substr(7) + "\n";
    }
  }
  if (errors > 0) {
    err += "Run failed: " + plural(errors, "error") + ", " + plural(warnings, "warning") +
           "; see the log out/extract.log\n";
  }
  return err;
}

// Exports the damaged file on one thread and on four: the same lines, levels and status.
void expect_reported(const Damaged& damaged) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    TempDir dir;
    dir.write("in.fmp12", build_raw_file(damaged.raw));
    const RunResult result = run_kelpsift({"--jobs", jobs, "-o", "out/", "in.fmp12"}, dir.path());
    const bool failed = std::any_of(damaged.lines.begin(), damaged.lines.end(),
                                    [](const std::string& l) { return l.starts_with("[ERROR]"); });
    EXPECT_EQ(result.status, failed ? 1 : 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expected_stderr(damaged.lines));

    const std::size_t people = data_lines(dir / "out/People.csv");
    const std::size_t orders = data_lines(dir / "out/Orders.csv");
    EXPECT_EQ(people < kPeople, damaged.people_lose_rows) << people << " rows of People";
    EXPECT_EQ(orders < kOrders, damaged.orders_lose_rows) << orders << " rows of Orders";
    const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
    const std::size_t reported = damaged.lines.size();
    ASSERT_GE(lines.size(), 10u + reported);
    // Once, before the first table.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 5 + reported),
              damaged.lines);
    EXPECT_EQ(lines[6 + reported], done_line(1, "People", people, damaged.people_may_miss));
    EXPECT_EQ(lines[8 + reported], done_line(2, "Orders", orders, damaged.orders_may_miss));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return !l.starts_with("[INFO]"); }),
              static_cast<long>(reported));
  }
}

TEST(DamagedSectors, ALiveOneThatCannotBeDecodedFailsTheRunAndMarksItsTable) {
  const Hbam7Database db = spread_tables();
  const Bytes intact = db.build();
  const std::uint32_t people_sector = middle_record_sector(intact, 1);
  const std::uint32_t orders_sector = middle_record_sector(intact, 2);
  ASSERT_NE(people_sector, 0u);
  ASSERT_NE(orders_sector, 0u);

  Damaged amid_people{db.build_raw(), {"[ERROR] " + cannot_decode_line(people_sector, true)},
                      true,           false,
                      true,           false};
  sector_number(amid_people.raw, people_sector).payload = runs_off_the_end();
  Damaged amid_orders{db.build_raw(), {"[ERROR] " + cannot_decode_line(orders_sector, true)},
                      false,          true,
                      false,          true};
  sector_number(amid_orders.raw, orders_sector).payload = runs_off_the_end();
  Damaged unchained{db.build_raw(), {}, false, false, false, false};
  unchained.raw.sectors.push_back({runs_off_the_end(), 0, 0, {}});  // no chain reaches it
  const auto number = static_cast<std::uint32_t>(unchained.raw.sectors.size() + 1);
  unchained.lines = {"[WARN] " + cannot_decode_line(number, false)};

  for (const auto& [what, damaged] :
       {std::pair{"a live sector amid People's records", amid_people},
        std::pair{"a live sector amid Orders' records", amid_orders},
        std::pair{"an unchained sector found by the scan", unchained}}) {
    SCOPED_TRACE(what);
    expect_reported(damaged);
  }
}

// People with a hand-made chunk after record 20's name: an unknown code amid the records.
Hbam7Database people_with_unknown_code(Bytes chunk) {
  Hbam7Database marked;
  marked.table(1, "People").column(1, "name").records(kPeople, [chunk](std::uint64_t i) {
    Record record{i + 1, {{1, "person " + std::to_string(i + 1)}}};
    if (i + 1 == 20) record.values.push_back(raw_chunk(chunk));
    return record;
  });
  marked.table(2, "Orders").column(1, "item").records(kOrders, [](std::uint64_t i) {
    return Record{i + 1, {{1, "order " + std::to_string(i + 1)}}};
  });
  marked.sectors.capacity = spread_tables().sectors.capacity;
  return marked;
}

// The sector whose payload holds marker, and where.
std::pair<std::uint32_t, std::size_t> find_marker(const RawFile& raw, const Bytes& marker) {
  for (std::size_t i = 0; i < raw.sectors.size(); ++i) {
    const Bytes& payload = raw.sectors[i].payload;
    const auto found = std::search(payload.begin(), payload.end(), marker.begin(), marker.end());
    if (found != payload.end()) {
      return {static_cast<std::uint32_t>(i + 2), static_cast<std::size_t>(found - payload.begin())};
    }
  }
  ADD_FAILURE() << "marker not found";
  return {0, 0};
}

// A live data sector whose decoding stops at an unknown code while non-zero bytes remain after it
// is damage like one that cannot be decoded; with nothing after the code, or in a sector whose
// values are not read as data, it is not.
TEST(DamagedSectors, ALiveOneThatStopsEarlyIsReportedLikeOneThatCannotBeDecoded) {
  const Hbam7Database db = spread_tables();
  const Bytes intact = db.build();
  const std::uint32_t people_sector = middle_record_sector(intact, 1);
  const std::uint32_t orders_sector = middle_record_sector(intact, 2);
  ASSERT_NE(people_sector, 0u);
  ASSERT_NE(orders_sector, 0u);
  std::vector<std::pair<std::string, Damaged>> cases;

  {  // The sector's first opcode is unknown: everything in it is lost.
    Damaged start{db.build_raw(), {}, true, false, true, false};
    Bytes& payload = sector_number(start.raw, people_sector).payload;
    payload[0] = 0xFF;
    start.lines = {"[ERROR] " + stop_line(people_sector, payload, 0)};
    cases.emplace_back("an unknown code at the start of a live sector", std::move(start));
  }
  {  // Record 20 holds an unknown code: the records after it in its sector are lost.
    const Bytes marker = {0x18, 0xDE, 0xAD};
    Damaged middle{people_with_unknown_code(marker).build_raw(), {}, true, false, true, false};
    const auto [sector, offset] = find_marker(middle.raw, marker);
    const Bytes& payload = sector_number(middle.raw, sector).payload;
    ASSERT_GT(offset, 0u);
    ASSERT_LT(offset + marker.size(), payload.size()) << "values must follow the code";
    middle.lines = {"[ERROR] " + stop_line(sector, payload, offset)};
    cases.emplace_back("an unknown code in the middle of a live sector", std::move(middle));
  }
  {  // After the last chunk, an unknown code and two bytes: nothing of People is lost, but the
     // bytes may have been values.
    Damaged end{db.build_raw(), {}, false, false, true, false};
    Bytes& payload = sector_number(end.raw, people_sector).payload;
    const std::size_t offset = payload.size();
    payload.insert(payload.end(), {0xFF, 0x01, 0x02});
    end.lines = {"[ERROR] " + stop_line(people_sector, payload, offset)};
    cases.emplace_back("an unknown code at the end of a live sector", std::move(end));
  }
  {  // The last byte written is the unknown code: nothing after it is left unread.
    Damaged last{db.build_raw(), {}, false, false, false, false};
    sector_number(last.raw, people_sector).payload.push_back(0xFF);
    cases.emplace_back("an unknown code as a live sector's last byte", std::move(last));
  }
  {  // The same sector damaged both ways: the decode stops at the unknown code before it reaches
     // the item that does not fit, so the sector stops early and is reported once.
    Damaged both{db.build_raw(), {}, false, false, true, false};
    Bytes& payload = sector_number(both.raw, people_sector).payload;
    const std::size_t offset = payload.size();
    payload.push_back(0xFF);
    const Bytes overrun = runs_off_the_end();
    payload.insert(payload.end(), overrun.end() - 8, overrun.end());
    both.lines = {"[ERROR] " + stop_line(people_sector, payload, offset)};
    cases.emplace_back("an unknown code before an item that does not fit", std::move(both));
  }
  {  // One sector of each kind in one run: two errors in walk order.
    Damaged two{db.build_raw(), {}, false, true, true, true};
    Bytes& payload = sector_number(two.raw, people_sector).payload;
    const std::size_t offset = payload.size();
    payload.insert(payload.end(), {0xF9, 0x7E});
    sector_number(two.raw, orders_sector).payload = runs_off_the_end();
    two.lines = {"[ERROR] " + stop_line(people_sector, payload, offset),
                 "[ERROR] " + cannot_decode_line(orders_sector, true)};
    cases.emplace_back("a sector that stops early and one that cannot be decoded", std::move(two));
  }
  {  // Interior sectors hold keys, not values, and are never decoded as data.
    Hbam7Database with_interior = spread_tables();
    with_interior.sectors.interior_sectors = true;
    Damaged interior{with_interior.build_raw(), {}, false, false, false, false};
    bool damaged_one = false;
    for (RawSector& sector : interior.raw.sectors) {
      if (sector.level == 0 || damaged_one) continue;
      sector.payload.insert(sector.payload.begin() + 2, {0xFF, 0x33, 0x44});
      damaged_one = true;
    }
    ASSERT_TRUE(damaged_one);
    cases.emplace_back("an unknown code in an interior sector", std::move(interior));
  }
  {  // No chain reaches the sector: it holds nothing live as far as anyone knows.
    Damaged unchained{db.build_raw(), {}, false, false, false, false};
    unchained.raw.sectors.push_back({{0x20, 0x05, 0xFF, 0x11, 0x22}, 0, 0, {}});
    cases.emplace_back("an unknown code in an unchained sector", std::move(unchained));
  }
  for (const auto& [what, damaged] : cases) {
    SCOPED_TRACE(what);
    expect_reported(damaged);
  }
}

// A copy of a real file with part of one sector overwritten by 0xFF bytes: the decode stops at
// the first of them, the Report table loses the rows of that sector's rest, and the run says so.
TEST(DamagedSectors, ARealFileWithPartOfASectorOverwrittenStopsEarlyAndSaysSo) {
  const fs::path real = fs::path(KELPSIFT_REAL_DIR) / "DocumentFieldIDs.fmp12";
  if (!fs::exists(real)) GTEST_SKIP() << "real databases not found at " << real.parent_path();
  Bytes bytes = read_bytes(real);
  constexpr std::uint32_t kSector = 96;  // one of the Report table's records
  const std::size_t payload_start = sector_offset(Layout::hbam7, kSector) + 20;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(payload_start + 1000), 1000, 0xFF);
  const std::string line =
      "Sector 96 stops at an unknown code 0xff at byte 1008: 1688 bytes after it are not read; "
      "values may be missing";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    TempDir dir;
    dir.write("damaged.fmp12", bytes);
    const RunResult result =
        run_kelpsift({"--jobs", jobs, "-o", "out/", "damaged.fmp12"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: " + line +
                              "\nRun failed: 1 error, 0 warnings; see the log out/extract.log\n");
    const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] " + line), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[INFO] Table 3/4: 'Report' \u2014 done (965 rows; a damaged sector may "
                        "have held more)"),
              lines.end());
  }
}

// The neighbours of a damaged sector decide: the gap runs from the highest position before it
// to the lowest after it, and at the chain's end it is open towards every later table.
TEST(DamagedSectors, OnlyTablesWhosePositionsTheGapTakesInMayMissRows) {
  const Hbam7Database db = spread_tables();
  const Bytes intact = db.build();
  struct Case {
    const char* what;
    std::uint32_t damaged;  // 0: an unchained sector after the last
    bool people, orders, later_table;
  };
  const std::uint32_t last = static_cast<std::uint32_t>(db.build_raw().sectors.size() + 1);
  const Case cases[] = {
      {"amid People's records", middle_record_sector(intact, 1), true, false, false},
      {"amid Orders' records", middle_record_sector(intact, 2), false, true, false},
      {"the chain's last sector", last, false, true, true},
      {"unchained", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawFile raw = db.build_raw();
    if (c.damaged != 0) {
      sector_number(raw, c.damaged).payload = runs_off_the_end();
    } else {
      raw.sectors.push_back({runs_off_the_end(), 0, 0, {}});
    }
    TempDir dir;
    DbFilePtr file = db_open(dir.write("in.fmp12", build_raw_file(raw)).c_str(), nullptr);
    ASSERT_TRUE(file);
    const auto may_miss = [&](std::int32_t id) {
      TableInfo table;
      table.id = id;
      return damage_may_hide_records(*file, table);
    };
    EXPECT_EQ(may_miss(1), c.people);
    EXPECT_EQ(may_miss(2), c.orders);
    EXPECT_EQ(may_miss(9), c.later_table);  // no records anywhere
  }
}

}  // namespace
}  // namespace kelpsift::test
