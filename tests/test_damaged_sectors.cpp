// Sectors that cannot be decoded, through the built binary: each is reported once, a live one
// makes the run fail ("values may be missing"), and the done line of every table whose records
// it may have held says so.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(DamagedSectors, EachIsReportedAndALiveOneFailsTheRunAndMarksItsTable) {
  const Hbam7Database db = spread_tables();
  const Bytes intact = db.build();
  const std::string reason = "data exceeds sector size (9)";

  struct Case {
    const char* what;
    std::int32_t damaged_table;  // the table whose records the damaged sector holds; 0: none
    bool people_may_miss;
    bool orders_may_miss;
  };
  const Case cases[] = {
      {"a live sector amid People's records", 1, true, false},
      {"a live sector amid Orders' records", 2, false, true},
      {"an unchained sector found by the scan", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawFile raw = db.build_raw();
    std::uint32_t damaged = 0;
    if (c.damaged_table != 0) {
      damaged = middle_record_sector(intact, c.damaged_table);
      ASSERT_NE(damaged, 0u);
      sector_number(raw, damaged).payload = runs_off_the_end();
    } else {
      raw.sectors.push_back({runs_off_the_end(), 0, 0, {}});  // no chain reaches it
      damaged = static_cast<std::uint32_t>(raw.sectors.size() + 1);
    }
    TempDir dir;
    dir.write("in.fmp12", build_raw_file(raw));
    const RunResult result = run_kelpsift({"-o", "out/", "in.fmp12"}, dir.path());

    const bool live = c.damaged_table != 0;
    const std::string sector = "Sector " + std::to_string(damaged);
    const std::string warning =
        live ? sector + " cannot be decoded: " + reason + "; values may be missing"
             : sector + " (found outside the chain of live sectors) cannot be decoded: " + reason;
    EXPECT_EQ(result.status, live ? 1 : 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Warning: " + warning + "\n" +
                  (live ? "Run failed: 0 errors, 1 warning; see the log out/extract.log\n" : ""));

    const std::size_t people = data_lines(dir / "out/People.csv");
    const std::size_t orders = data_lines(dir / "out/Orders.csv");
    EXPECT_EQ(people < kPeople, c.people_may_miss) << people << " rows of People";
    EXPECT_EQ(orders < kOrders, c.orders_may_miss) << orders << " rows of Orders";
    const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[5], "[WARN] " + warning);  // once, before the first table
    EXPECT_EQ(lines[7], done_line(1, "People", people, c.people_may_miss));
    EXPECT_EQ(lines[9], done_line(2, "Orders", orders, c.orders_may_miss));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("[WARN]"); }),
              1);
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
