// libFuzzer target, differential: scoped walks against the whole walk, and decoding on four
// threads against one.
//
// Input: one selector byte (bit 0: the older layout, else HBAM7; bit 1: version 7 rather than
// 12; bit 2: compare the threads too, which takes far longer), then the bytes of sectors 2, 3,
// ... as in fuzz_file. The scoped walks read that file; for the threads its first sector is
// repeated often enough that every walk of its chunks decodes ahead on the workers.
//
// For the first keys the whole walk meets (table keys T + 128 among them) and the second keys
// 3 (catalogue), 5 (records), 31 (pool) and any, a walk_sections of that section must deliver
// exactly the chunks (kind, depth, path keys, bytes, sector) that the whole walk delivers from
// the sectors whose chunk positions meet the section, in the same order; every sector with a
// chunk inside the section must be among them. Opened with jobs = 4, the whole walk, the
// table list and every table's columns and records must equal those of jobs = 1.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reader/catalogue.h"
#include "reader/db_file.h"
#include "reader/key_path.h"
#include "reader/records.h"
#include "reader/walker.h"

namespace kelpsift::fuzz {
namespace {

constexpr std::size_t kCopiesForDecodeAhead = 33;  // above the walker's threshold of 32 sectors
constexpr std::size_t kSectorsCopied = 1;
constexpr unsigned kManyJobs = 4;
constexpr std::size_t kMostFirstKeys = 5;
constexpr std::size_t kMaxTablesRead = 8;
constexpr std::uint64_t kSecondKeys[] = {3, 5, 31};

// Where a delivered chunk lies: its position as the walk's filter sees it, and its real first
// two key values (0 where the chunk has no such key).
struct ChunkPlace {
  std::optional<SectionPosition> position;
  std::uint64_t first_key = 0;
  std::uint64_t second_key = 0;
  unsigned depth = 0;
};

// The chunks of one sector as a walk delivered them: everything compared (kind, depth, path
// keys, ref and data bytes, data offset, segment index, ref_simple) written out one after the
// other, and where each lies.
struct SeenSector {
  std::uint32_t number = 0;
  std::string chunks;
  std::vector<ChunkPlace> places;
};

template <class T>
void append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void append(std::string& out, const ChunkRef& ref) {
  append(out, ref.len);
  if (ref.bytes) out.append(reinterpret_cast<const char*>(ref.bytes), ref.len);
}

std::vector<SeenSector> walk_and_record(DbFile& file, const SectionFilter& filter) {
  std::vector<SeenSector> seen;
  const ReaderError result = walk_sections(file, filter, [&seen](const Chunk& chunk) {
    if (seen.empty() || seen.back().number != chunk.sector) seen.push_back({chunk.sector, {}, {}});
    SeenSector& sector = seen.back();
    std::string& out = sector.chunks;
    append(out, chunk.kind);
    append(out, chunk.path_depth);
    for (unsigned i = 0; i < chunk.path_depth; ++i) append(out, chunk.path_keys[i]);
    append(out, chunk.ref);
    append(out, chunk.data);
    append(out, chunk.tail);
    append(out, chunk.data_offset);
    append(out, chunk.segment_index);
    append(out, chunk.ref_simple);
    sector.places.push_back({chunk_position(chunk), enclosing_key_value(chunk, 0),
                             enclosing_key_value(chunk, 1), chunk.path_depth});
    return Flow::go_on;
  });
  require(result == ReaderError::none, "a walk that no callback stopped failed");
  return seen;
}

// One section as a filter sees it (second key kAnySecondKey: any).
struct Section {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool any_second() const { return second == kAnySecondKey; }
  SectionPosition low() const { return section_position(first, any_second() ? 0 : second); }
  SectionPosition high() const { return section_position(first, second); }
};

// A sector is admitted when the range of its chunks' positions meets a section.
bool range_meets(const SeenSector& sector, const std::vector<Section>& sections) {
  std::optional<SectionPosition> lowest, highest;
  for (const ChunkPlace& c : sector.places) {
    if (!c.position) continue;
    lowest = lowest ? std::min(*lowest, *c.position) : *c.position;
    highest = highest ? std::max(*highest, *c.position) : *c.position;
  }
  if (!lowest) return false;
  return std::any_of(sections.begin(), sections.end(),
                     [&](const Section& s) { return *lowest <= s.high() && *highest >= s.low(); });
}

// A chunk lies inside a section when its own first two keys are the section's.
bool has_chunk_inside(const SeenSector& sector, const std::vector<Section>& sections) {
  return std::any_of(sector.places.begin(), sector.places.end(), [&](const ChunkPlace& c) {
    if (!c.position) return false;
    return std::any_of(sections.begin(), sections.end(), [&](const Section& s) {
      return c.first_key == s.first &&
             (s.any_second() || (c.depth >= 2 && c.second_key == s.second));
    });
  });
}

void check_scoped_walk(DbFile& file, const std::vector<SeenSector>& whole,
                       const std::vector<Section>& sections) {
  SectionFilter filter;
  for (const Section& s : sections) filter.section(s.first, s.second);
  const std::vector<SeenSector> scoped = walk_and_record(file, filter);
  std::vector<const SeenSector*> expected;
  for (const SeenSector& sector : whole) {
    if (range_meets(sector, sections)) {
      expected.push_back(&sector);
    } else {
      require(!has_chunk_inside(sector, sections), "a sector with chunks in the section left out");
    }
  }
  require(scoped.size() == expected.size(), "a scoped walk read other sectors");
  for (std::size_t i = 0; i < scoped.size(); ++i) {
    require(scoped[i].number == expected[i]->number, "a scoped walk read another sector");
    require(scoped[i].chunks == expected[i]->chunks, "a scoped walk delivered other chunks");
  }
}

// First keys in the order the whole walk meets them, the table keys of the list first.
std::vector<std::uint64_t> first_keys(const std::vector<SeenSector>& whole,
                                      const TableList* tables) {
  std::vector<std::uint64_t> keys;
  auto add = [&keys](std::uint64_t key) {
    if (keys.size() < kMostFirstKeys && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(key);
    }
  };
  if (tables) {
    for (const TableInfo& table : tables->items) add(table_key(table.id));
  }
  for (const SeenSector& sector : whole) {
    for (const ChunkPlace& c : sector.places) {
      if (c.position) add(c.first_key);
    }
  }
  return keys;
}

struct SeenValue {
  std::int32_t row;
  std::int32_t column;
  std::string name;
  std::string value;
  bool operator==(const SeenValue&) const = default;
};

// The table list, then per table its columns and its values, as one text to compare.
std::vector<SeenValue> read_tables_and_records(DbFile& file) {
  std::vector<SeenValue> seen;
  ReaderError code = ReaderError::none;
  TableListPtr tables = read_tables(file, &code);
  if (!tables) return seen;
  const std::size_t count = std::min(tables->items.size(), kMaxTablesRead);
  for (std::size_t t = 0; t < count; ++t) {
    const TableInfo& table = tables->items[t];
    seen.push_back({-1, table.id, table.name, {}});
    ColumnListPtr columns = read_columns(file, table, &code);
    if (columns) {
      for (const ColumnInfo& column : columns->items) {
        seen.push_back({-2, column.index, column.name, {}});
      }
    }
    read_records(
        file, table,
        [](std::int32_t row, const ColumnInfo& column, const FieldValue& value, void* user) {
          const std::string_view content =
              value.kind == FieldValue::Kind::payload
                  ? std::string_view(reinterpret_cast<const char*>(value.bytes.data()),
                                     value.bytes.size())
                  : value.text;
          static_cast<std::vector<SeenValue>*>(user)->push_back(
              {row, column.index, column.name, std::string(content)});
          return Flow::go_on;
        },
        &seen);
  }
  return seen;
}

// The scoped walks of a file against its whole walk.
void check_scoped_walks(const char* path) {
  ReaderError code = ReaderError::none;
  DbFilePtr file = db_open(path, &code, 1);
  if (!file) return;
  const std::vector<SeenSector> whole = walk_and_record(*file, SectionFilter::everything());
  TableListPtr tables = read_tables(*file, &code);
  for (const std::uint64_t first : first_keys(whole, tables.get())) {
    std::vector<Section> all;
    for (const std::uint64_t second : kSecondKeys) {
      check_scoped_walk(*file, whole, {{first, second}});
      all.push_back({first, second});
    }
    check_scoped_walk(*file, whole, all);
    check_scoped_walk(*file, whole, {{first, kAnySecondKey}});
  }
}

// The same reads of a file opened for one thread and for four.
void check_threads(const char* path) {
  ReaderError code = ReaderError::none;
  DbFilePtr file = db_open(path, &code, 1);
  DbFilePtr threaded = db_open(path, &code, kManyJobs);
  require((file == nullptr) == (threaded == nullptr), "four threads open what one cannot or not");
  if (!file) return;
  require(threaded->walk_order == file->walk_order, "four threads found another walk order");
  const std::vector<SeenSector> whole = walk_and_record(*file, SectionFilter::everything());
  const std::vector<SeenSector> threaded_whole =
      walk_and_record(*threaded, SectionFilter::everything());
  require(threaded_whole.size() == whole.size(), "four threads walked other sectors");
  for (std::size_t i = 0; i < whole.size(); ++i) {
    require(
        threaded_whole[i].number == whole[i].number && threaded_whole[i].chunks == whole[i].chunks,
        "four threads delivered other chunks");
  }
  require(read_tables_and_records(*threaded) == read_tables_and_records(*file),
          "four threads read other tables, columns or records");
}

}  // namespace
}  // namespace kelpsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpsift::fuzz;
  static MemoryFile memory;
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const Layout layout = (selector & 1) ? Layout::older : Layout::hbam7;
  const std::uint8_t version = (selector & 2) ? kVersion7Byte : kVersion12Byte;
  const std::span<const std::uint8_t> sectors(data + 1, size - 1);
  check_scoped_walks(memory.hold(file_of_sectors(layout, version, sectors)));
  if ((selector & 4) == 0) return 0;
  const std::size_t size_of_sector = kelpsift::test::sector_size(layout);
  const std::size_t copied = std::min(sectors.size(), kSectorsCopied * size_of_sector);
  const std::size_t copied_sectors = (copied + size_of_sector - 1) / size_of_sector;
  check_threads(memory.hold(file_of_sectors(layout, version, sectors.first(copied),
                                            kCopiesForDecodeAhead * copied_sectors)));
  return 0;
}
