// The benchmarks' input files, written once per process with the test-file builder into a
// temporary directory that goes away at exit. Records are generated while the file is written,
// so no description ever holds them all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_rows.h"
#include "support/db_builder.h"
#include "support/harness.h"
#include "support/payloads.h"

namespace kelpsift::bench {

using test::Bytes;

inline constexpr std::uint64_t kRecordCount = 100000;
inline constexpr std::uint64_t kColumnCount = 8;
inline constexpr std::uint64_t kPoolObjects = 50;

// One record of the sales table: eight columns; every 50th record carries a long note stored
// as fragments, every 100th a picture in data segments, every 200th a pool reference.
inline test::Record sales_record(std::uint64_t index) {
  using test::FieldValue;
  const std::string n = std::to_string(index);
  test::Record record{record_id(index),
                      {{1, n},
                       {2, "Customer " + n},
                       {3, "customer" + n + "@example.com"},
                       {4, index % 3 == 0 ? "Zürich" : "Lyon"},
                       {5, std::to_string(index % 997) + ".50"},
                       {7, "2024-05-" + std::to_string(index % 28 + 1)}}};
  if (index % 50 == 0) {
    std::string note;
    while (note.size() < 2000) note += "Long note with Grüße, line " + n + ". ";
    record.values.push_back(test::text_value(6, note, test::Storage::fragments));
  }
  if (index % 100 == 0) {
    record.values.push_back(
        test::container_value(8, test::sample_payload(test::PayloadKind::jpeg, 6000)));
  } else if (index % 200 == 50) {
    record.values.push_back(test::pool_ref(8, index / 200 % kPoolObjects + 1));
  }
  return record;
}

inline test::Hbam7Database sales_database() {
  test::Hbam7Database db;
  test::Hbam7Table& sales = db.table(1, "Sales");
  const char* names[kColumnCount] = {"id",     "customer", "email", "city",
                                     "amount", "note",     "date",  "receipt"};
  for (std::uint64_t c = 0; c < kColumnCount; ++c) sales.column(c + 1, names[c]);
  sales.records(kRecordCount, sales_record);
  for (std::uint64_t id = 1; id <= kPoolObjects; ++id) {
    sales.pool_object(id, test::sample_payload(test::PayloadKind::png, 8000));
  }
  db.table(2, "Regions").column(1, "name").records(100, [](std::uint64_t i) {
    return test::Record{i + 1, {{1, "Region " + std::to_string(i)}}};
  });
  return db;
}

// Older layout: ids from 49152 upward, Mac Roman text through the character-set converter.
inline test::OlderDatabase ledger_database() {
  test::OlderDatabase db;
  db.column(1, "Date").column(2, "Amount").column(3, "Memo");
  db.records(kRecordCount, [](std::uint64_t i) {
    const std::string n = std::to_string(i);
    return test::Record{49152 + i, {{1, "2024-01-" + n}, {2, n + ",50"}, {3, "café " + n}}};
  });
  return db;
}

struct BenchFiles {
  test::TempDir dir;
  std::filesystem::path sales;
  std::filesystem::path ledger;
  std::uintmax_t sales_size = 0;
  std::uintmax_t ledger_size = 0;
};

inline const BenchFiles& bench_files() {
  static const std::unique_ptr<BenchFiles> files = [] {
    auto made = std::make_unique<BenchFiles>();
    made->sales = made->dir / "Sales.fmp12";
    made->ledger = made->dir / "Ledger.fp5";
    sales_database().write(made->sales);
    ledger_database().write(made->ledger);
    made->sales_size = std::filesystem::file_size(made->sales);
    made->ledger_size = std::filesystem::file_size(made->ledger);
    return made;
  }();
  return *files;
}

}  // namespace kelpsift::bench
