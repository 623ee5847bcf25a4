// libFuzzer target: a whole database file of one layout (built twice, as fuzz_file_hbam7 and
// fuzz_file_older), read the way the export reads it: open, the table list, per table its
// catalogue (columns and container pool in one walk, and each again on its own walk), every pool
// object joined, the records with each value checked, and the file's conventions.
//
// Input: one selector byte, then the bytes of sectors 2, 3, ... behind the builder's header and
// index sector (whose count is set to match). Selector bit 0 picks version 7 over version 12
// (HBAM7 only). With bit 7 set the bytes after the selector are the whole file as it is, header
// and count included, so the open's own checks are fuzzed too.
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "reader/catalogue.h"
#include "reader/conventions.h"
#include "reader/db_file.h"
#include "reader/design.h"
#include "reader/globals.h"
#include "reader/pool_map.h"
#include "reader/records.h"
#include "reader/structure.h"

#ifndef KELPSIFT_FUZZ_HBAM7
#error "build with -DKELPSIFT_FUZZ_HBAM7=1 (HBAM7 layout) or 0 (older layout)"
#endif

namespace kelpsift::fuzz {
namespace {

constexpr Layout kLayout = KELPSIFT_FUZZ_HBAM7 ? Layout::hbam7 : Layout::older;
constexpr std::size_t kMaxTablesRead = 16;
constexpr std::uint8_t kRawFileBit = 0x80;

bool same_column(const ColumnInfo& a, const ColumnInfo& b) {
  return a.index == b.index && a.type == b.type && a.type_detail == b.type_detail &&
         std::strcmp(a.name, b.name) == 0 && a.definition.kind == b.definition.kind &&
         a.definition.type == b.definition.type && a.definition.global == b.definition.global &&
         a.definition.unstored == b.definition.unstored &&
         a.definition.repetitions == b.definition.repetitions &&
         a.definition.issue == b.definition.issue;
}

bool same_entry(const ContainerEntry& a, const ContainerEntry& b) {
  return a.object_id == b.object_id && a.segment_index == b.segment_index && a.offset == b.offset &&
         a.sector == b.sector && a.length == b.length;
}

void check_columns(const ColumnList& columns) {
  for (std::size_t i = 0; i < columns.items.size(); ++i) {
    const ColumnInfo& column = columns.items[i];
    require(column.index >= 1, "a listed column without a number");
    require(i == 0 || columns.items[i - 1].index < column.index, "columns out of order");
    require(is_name(column.name, kNameSize), "a column name that is not NUL-terminated UTF-8");
  }
}

// The shared catalogue walk must find what the two readers find on walks of their own.
void check_catalogue(DbFile& file, const TableInfo& table) {
  TableCatalogue catalogue;
  read_table_catalogue(file, table, catalogue);
  require(catalogue.columns != nullptr, "no column list from the catalogue");
  check_columns(*catalogue.columns);
  ReaderError code = ReaderError::none;
  ColumnListPtr columns = read_columns(file, table, &code);
  require(columns != nullptr, "no column list");
  require(columns->items.size() == catalogue.columns->items.size() &&
              std::equal(columns->items.begin(), columns->items.end(),
                         catalogue.columns->items.begin(), same_column),
          "the catalogue's columns differ from read_columns");

  GlobalValues globals;
  read_global_values(file, table, globals);
  require(catalogue.globals != nullptr && catalogue.globals->values.size() == globals.values.size(),
          "the catalogue's global values differ from read_global_values");

  ContainerMapPtr map = build_container_map(file, table.id);
  require(map != nullptr, "no container map");
  if (file.is_hbam7()) {
    require(catalogue.pool != nullptr, "no container map from the catalogue");
    require(map->entries.size() == catalogue.pool->entries.size() &&
                std::equal(map->entries.begin(), map->entries.end(),
                           catalogue.pool->entries.begin(), same_entry),
            "the catalogue's pool map differs from build_container_map");
  }

  // Each object joins to exactly the sum of its segments.
  const std::vector<ContainerEntry>& entries = map->entries;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i;
    std::uint64_t total = 0;
    for (; end < entries.size() && entries[end].object_id == entries[i].object_id; ++end) {
      require(end == i || entries[end - 1].segment_index <= entries[end].segment_index,
              "pool segments out of order");
      total += entries[end].length;
    }
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    const PoolResult result =
        assemble_pool_object(file, map.get(), entries[i].object_id, &bytes, &length);
    if (result == PoolResult::ok)
      require(length == total && bytes, "a pool object of the wrong length");
    i = end;
  }
  std::uint64_t sum = 0;
  for_each_pool_object(
      file, map.get(),
      [](std::uint32_t, const std::uint8_t* bytes, std::size_t length, void* user) {
        auto& total = *static_cast<std::uint64_t*>(user);
        for (std::size_t i = 0; i < length; ++i) total += bytes[i];
      },
      &sum);
}

struct RecordCheck {
  std::int32_t last_row = 0;
};

Flow check_value(std::int32_t row, const ColumnInfo& column, const FieldValue& value, void* user) {
  auto& check = *static_cast<RecordCheck*>(user);
  require(row >= check.last_row, "the row number went back");
  check.last_row = row;
  require(is_name(column.name, kNameSize), "a column name that is not NUL-terminated UTF-8");
  if (value.kind == FieldValue::Kind::payload) {
    require(!value.bytes.empty(), "a payload without bytes");
  } else {
    require(is_utf8(std::string(value.text)), "a value that is not UTF-8");
    require(value.text.find('\0') == std::string_view::npos, "a text holding a NUL");
  }
  return Flow::go_on;
}

// The design: every name UTF-8, every entry's folder one of the catalogue's folders.
template <class Record>
void check_entries(const std::vector<Record>& records) {
  std::set<std::uint64_t> folders;
  for (const Record& record : records) {
    require(is_utf8(record.item.name), "a design name that is not UTF-8");
    require(record.item.folder == 0 || folders.count(record.item.folder) != 0,
            "an entry in a folder not before it");
    if (record.item.kind == DesignItemKind::folder) folders.insert(record.item.id);
  }
}

void check_design(DbFile& file) {
  Design design;
  const ReaderError result = read_design(file, design);
  require(result == ReaderError::none || result == ReaderError::no_memory,
          "the design read failed");
  check_entries(design.scripts);
  check_entries(design.layouts);
  check_entries(design.custom_functions);
  check_entries(design.value_lists);
  for (const Script& script : design.scripts) {
    for (const ScriptStep& step : script.steps) {
      require(is_utf8(step.name), "a step name that is not UTF-8");
      require(!step.comment || is_utf8(*step.comment), "a comment that is not UTF-8");
    }
  }
  for (const Account& account : design.accounts) {
    require(is_utf8(account.name), "an account name that is not UTF-8");
  }
}

void read_everything(const char* path) {
  ReaderError code = ReaderError::none;
  DbFilePtr file = db_open(path, &code);
  if (!file) {
    require(code != ReaderError::none, "a failed open without its code");
    return;
  }
  for (const DamagedSector& damaged : damaged_sectors(*file)) {
    require(damaged.number >= 2 && damaged.number <= file->sector_count,
            "a damaged sector outside the file");
    // A sector that cannot be decoded has its code; one that stopped early, what is left.
    require(damaged.error != ReaderError::none || damaged.unread.bytes_left != 0,
            "a damaged sector without its code or its unread bytes");
  }
  TableListPtr tables = read_tables(*file, &code);
  require(tables != nullptr && code == ReaderError::none, "the table list failed");
  for (std::size_t t = 0; t < tables->items.size(); ++t) {
    const TableInfo& table = tables->items[t];
    require(t == 0 || tables->items[t - 1].id < table.id, "tables out of order");
    require(is_name(table.name, kNameSize), "a table name that is not NUL-terminated UTF-8");
  }
  FileStructure structure;
  require(read_structure(*file, *tables, structure) == ReaderError::none,
          "the structure read failed");
  for (const Relationship& relationship : structure.relationships) {
    for (const Predicate& predicate : relationship.predicates) {
      require(
          !predicate.resolved() || (predicate.left.table_id > 0 && predicate.right.table_id > 0),
          "a resolved predicate without its tables");
    }
  }
  const std::size_t count = std::min(tables->items.size(), kMaxTablesRead);
  for (std::size_t t = 0; t < count; ++t) {
    const TableInfo& table = tables->items[t];
    check_catalogue(*file, table);
    RecordCheck check;
    read_records(*file, table, check_value, &check);
  }
  const ConventionsReading reading = read_conventions(*file);
  require(is_utf8(reading.conventions.am) && is_utf8(reading.conventions.pm),
          "AM/PM strings that are not UTF-8");
  check_design(*file);
}

}  // namespace
}  // namespace kelpsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpsift::fuzz;
  static MemoryFile memory;
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (selector & kRawFileBit) {
    read_everything(memory.hold(rest));
    return 0;
  }
  const std::uint8_t version = (selector & 1) ? kVersion7Byte : kVersion12Byte;
  const Bytes file = file_of_sectors(kLayout, version, rest);
  read_everything(memory.hold(file));
  return 0;
}
