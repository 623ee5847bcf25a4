// The record pipeline: the walk on a thread of its own hands the handler, on the calling thread,
// what a read on one thread hands it (values, columns as they were at that moment, rows, notes
// and result), across batch boundaries, lent values, stops and reader errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/record_pipeline.h"
#include "reader/records.h"
#include "support/built_file.h"
#include "support/chunk_encoder.h"
#include "support/file_builder.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

using Kind = kelpsift::FieldValue::Kind;

// One handler call, with what the column said at that moment.
struct Call {
  std::int32_t row = 0;
  std::int32_t index = 0;
  std::string name;
  std::uint16_t repetitions = 1;  // of the column's definition
  std::uint16_t repetition = 1;
  Kind kind = Kind::text;
  std::string value;

  bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* out) {
  const char* kinds[] = {"text", "payload", "pool reference"};
  *out << "{row " << call.row << ", column " << call.index << " \"" << call.name << "\" of "
       << call.repetitions << ", [" << call.repetition << "] " << kinds[static_cast<int>(call.kind)]
       << " " << call.value.size() << " bytes " << testing::PrintToString(call.value.substr(0, 40))
       << "}";
}

using Calls = std::vector<Call>;

struct Collector {
  Calls calls;
  std::size_t stop_at = 0;  // the handler says stop at this call (1-based); 0: never
  std::thread::id thread;   // every call's thread, when all were on one
  bool one_thread = true;
};

Flow collect(std::int32_t row, const ColumnInfo& column, const kelpsift::FieldValue& value,
             void* user) {
  auto& collector = *static_cast<Collector*>(user);
  const std::string content =
      value.kind == Kind::payload
          ? std::string(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size())
          : std::string(value.text);
  collector.calls.push_back({row, column.index, column.name, column.definition.repetitions,
                             value.repetition, value.kind, content});
  if (collector.calls.size() == 1) collector.thread = std::this_thread::get_id();
  if (collector.thread != std::this_thread::get_id()) collector.one_thread = false;
  return collector.calls.size() == collector.stop_at ? Flow::stop : Flow::go_on;
}

struct ReadResult {
  ReaderError code = ReaderError::none;
  Calls calls;
  std::map<std::int32_t, std::uint64_t> unplaced;
  bool on_calling_thread = false;
};

enum class Threads { one, two };

ReadResult read_table(DbFile& file, Threads threads, const PipelineLimits& limits = {},
                      std::size_t stop_at = 0) {
  TableInfo table;
  table.id = 1;
  Collector collector;
  collector.stop_at = stop_at;
  RecordReadNotes notes;
  ReadResult result;
  result.code = threads == Threads::one
                    ? read_records(file, table, collect, &collector, &notes)
                    : read_records_on_two_threads(file, table, collect, &collector, &notes, limits);
  result.calls = std::move(collector.calls);
  result.unplaced = std::move(notes.unplaced_repetitions);
  result.on_calling_thread =
      collector.one_thread &&
      (result.calls.empty() || collector.thread == std::this_thread::get_id());
  return result;
}

// Batches of a few values each, so that values cross many batch boundaries and every value of
// more than about 100 bytes is lent.
constexpr PipelineLimits kTinyBatches{200, 2};
// Batches a little larger than the largest value of rich_table() but the lent one.
constexpr PipelineLimits kSmallBatches{8192, 3};

Bytes png_of(std::size_t size, std::uint8_t seed) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (std::size_t i = png.size(); i < size; ++i)
    png.push_back(static_cast<std::uint8_t>(seed + i));
  return png;
}

// Table 1 of many rows: plain texts, long texts from fragments, containers from segments (one
// of them larger than a small batch), pool references, repetitions in every storage form, and a
// repetition of no record read.
Hbam7Database rich_table() {
  const auto ref = [](std::uint32_t c, std::uint32_t r) { return c * 256 + 128 + r; };
  Hbam7Database db;
  db.sectors.capacity = 2000;
  db.table(1, "T")
      .column(1, "name", {1, 1})
      .column(2, "tags", {1, 1, 0, 3})
      .column(3, "photo", {1, 6, 0, 2})
      .column(4, "notes", {1, 1});
  Hbam7Table& table = db.table(1);
  table.record(1, {text_value(ref(2, 2), "no record yet", Storage::simple)});
  for (std::uint64_t id = 2; id <= 400; ++id) {
    std::vector<FieldValue> values = {{1, "name " + std::to_string(id)}};
    if (id % 3 == 0) values.push_back({2, "tag " + std::to_string(id)});
    if (id % 7 == 0) values.push_back(text_value(ref(2, 3), "third", Storage::keyed));
    if (id % 5 == 0) {
      values.push_back(container_value(3, png_of(40 + id % 90, static_cast<std::uint8_t>(id)), 30));
    }
    if (id % 11 == 0) {
      values.push_back(bytes_value(ref(3, 2), png_of(150, 7), Storage::segments, 64));
    }
    if (id % 13 == 0) values.push_back(pool_ref(4, id));
    if (id % 17 == 0) {
      values.push_back(text_value(4, std::string(300 + id, 'n'), Storage::fragments, 90));
    }
    if (id == 200) values.push_back(container_value(3, png_of(40000, 3), 1500));  // lent
    if (id == 201) values.push_back({4, ""});
    table.record(id, values);
  }
  return db;
}

TEST(RecordPipeline, HandsOverWhatTheOneThreadReadDoes) {
  TempDir dir;
  DbFilePtr file = open_built(dir, rich_table());
  const ReadResult one = read_table(*file, Threads::one);
  ASSERT_EQ(one.code, ReaderError::none);
  ASSERT_GT(one.calls.size(), 700u);
  ASSERT_FALSE(one.unplaced.empty());
  for (const PipelineLimits& limits : {PipelineLimits{}, kSmallBatches, kTinyBatches}) {
    SCOPED_TRACE("batches of " + std::to_string(limits.batch_bytes) + " bytes");
    const ReadResult two = read_table(*file, Threads::two, limits);
    EXPECT_EQ(two.code, ReaderError::none);
    EXPECT_EQ(two.calls, one.calls);
    EXPECT_EQ(two.unplaced, one.unplaced);
    EXPECT_TRUE(two.on_calling_thread);
  }
}

// A run's reads take their batches from the run's cache and give them back: reads one after
// another and two at once on two threads (of two files, as several inputs run) sharing one cache
// hand over what a read on one thread does.
TEST(RecordPipeline, ReadsSharingABatchCacheHandOverTheSame) {
  TempDir dir;
  DbFilePtr first = open_built(dir, rich_table());
  TempDir other_dir;
  DbFilePtr second = open_built(other_dir, rich_table());
  const ReadResult one = read_table(*first, Threads::one);
  ASSERT_EQ(one.code, ReaderError::none);
  BatchCache cache;
  PipelineLimits limits = kSmallBatches;
  limits.cache = &cache;
  for (int round = 0; round < 3; ++round) {
    ReadResult beside;
    std::thread other([&] { beside = read_table(*second, Threads::two, limits); });
    ReadResult here = read_table(*first, Threads::two, limits);
    other.join();
    for (const ReadResult* read : {&here, &beside}) {
      EXPECT_EQ(read->code, ReaderError::none);
      EXPECT_EQ(read->calls, one.calls);
      EXPECT_TRUE(read->on_calling_thread);
    }
  }
}

// Column definitions met after values change the column for the values after them only: a new
// name, and a definition that allows a repetition.
TEST(RecordPipeline, ColumnsDefinedAfterValuesChangeOnlyTheValuesAfterThem) {
  using namespace hbam7;
  const auto ref = [](std::uint32_t c, std::uint32_t r) { return c * 256 + 128 + r; };
  Hbam7Database db;
  db.table(1, "T").column(1, "a", {1, 1}).column(2, "b", {1, 1});
  db.table(1)
      .record(1, {{1, "x"}, {2, "y"}})
      .raw({3, 5, 1}, field_simple(16, hbam7_text("renamed")))
      .raw({3, 5, 2}, field_simple(2, field_definition({1, 1, 0, 3})))
      .raw({5, 9}, field_simple(1, hbam7_text("z")))
      .raw({5, 9}, field_simple(2, hbam7_text("w")))
      .raw({5, 9}, field_simple(static_cast<std::uint16_t>(ref(2, 2)), hbam7_text("w2")));
  TempDir dir;
  DbFilePtr file = open_built(dir, db);
  const Calls expected = {{1, 1, "a", 1, 1, Kind::text, "x"},
                          {1, 2, "b", 1, 1, Kind::text, "y"},
                          {2, 1, "renamed", 1, 1, Kind::text, "z"},
                          {2, 2, "b", 3, 1, Kind::text, "w"},
                          {2, 2, "b", 3, 2, Kind::text, "w2"}};
  EXPECT_EQ(read_table(*file, Threads::one).calls, expected);
  for (const PipelineLimits& limits : {PipelineLimits{}, kTinyBatches}) {
    EXPECT_EQ(read_table(*file, Threads::two, limits).calls, expected) << limits.batch_bytes;
  }
}

// A stop from the handler ends the read at that value: nothing after it reaches the handler,
// and the result is that of the one-thread read, ReaderError::aborted for a stop during the walk.
TEST(RecordPipeline, AStopFromTheHandlerEndsTheReadAtThatValue) {
  TempDir dir;
  DbFilePtr file = open_built(dir, rich_table());
  const ReadResult whole = read_table(*file, Threads::one);
  std::size_t lent = 0;  // the call of the value larger than a small batch
  for (std::size_t i = 0; i < whole.calls.size(); ++i) {
    if (whole.calls[i].value.size() > kSmallBatches.batch_bytes) lent = i + 1;
  }
  ASSERT_NE(lent, 0u);
  for (const std::size_t stop_at : {std::size_t{1}, std::size_t{2}, lent - 1, lent, lent + 1,
                                    whole.calls.size() / 2, whole.calls.size()}) {
    for (const PipelineLimits& limits : {PipelineLimits{}, kSmallBatches, kTinyBatches}) {
      SCOPED_TRACE("stop at " + std::to_string(stop_at) + ", batches of " +
                   std::to_string(limits.batch_bytes));
      const ReadResult two = read_table(*file, Threads::two, limits, stop_at);
      // The last value is a container the walk still gathered when it ended.
      EXPECT_EQ(two.code, stop_at < whole.calls.size() ? ReaderError::aborted : ReaderError::none);
      EXPECT_EQ(two.code, read_table(*file, Threads::one, {}, stop_at).code);
      EXPECT_EQ(two.calls, Calls(whole.calls.begin(), whole.calls.begin() + stop_at));
    }
  }
}

// What the walk still gathered when it ended is handed over after it; a stop on such a value
// ends nothing, so the read succeeds, as on one thread.
TEST(RecordPipeline, AStopOnAValueHandedOverAfterTheWalkEndsNothing) {
  Hbam7Database db;
  db.table(1, "T")
      .column(1, "a")
      .column(2, "long")
      .record(1, {{1, "x"}})
      .record(2, {text_value(2, std::string(500, 'g'), Storage::fragments, 100)});
  TempDir dir;
  DbFilePtr file = open_built(dir, db);
  const ReadResult one = read_table(*file, Threads::one, {}, 2);
  ASSERT_EQ(one.code, ReaderError::none);
  ASSERT_EQ(one.calls.size(), 2u);
  for (const PipelineLimits& limits : {PipelineLimits{}, kTinyBatches}) {
    const ReadResult two = read_table(*file, Threads::two, limits, 2);
    EXPECT_EQ(two.code, ReaderError::none) << limits.batch_bytes;
    EXPECT_EQ(two.calls, one.calls) << limits.batch_bytes;
  }
}

// The walk's progress is told on the calling thread, ending with every sector done, and the
// file's hook is put back.
TEST(RecordPipeline, ProgressIsToldOnTheCallingThread) {
  struct Told {
    std::vector<std::pair<std::size_t, std::size_t>> numbers;
    bool elsewhere = false;
    std::thread::id caller = std::this_thread::get_id();
  } told;
  const WalkProgress hook = [](std::size_t done, std::size_t total, void* user) {
    auto& seen = *static_cast<Told*>(user);
    seen.numbers.emplace_back(done, total);
    if (std::this_thread::get_id() != seen.caller) seen.elsewhere = true;
  };
  TempDir dir;
  DbFilePtr file = open_built(dir, rich_table());
  file->walk_progress = hook;
  file->walk_progress_user = &told;
  const ReadResult two = read_table(*file, Threads::two, kTinyBatches);
  EXPECT_EQ(two.code, ReaderError::none);
  EXPECT_EQ(file->walk_progress, hook);
  EXPECT_EQ(file->walk_progress_user, &told);
  EXPECT_FALSE(told.elsewhere);
  ASSERT_FALSE(told.numbers.empty());
  EXPECT_GT(told.numbers.back().second, 10u);
  EXPECT_EQ(told.numbers.back().first, told.numbers.back().second);
  for (std::size_t i = 1; i < told.numbers.size(); ++i) {
    EXPECT_LT(told.numbers[i - 1].first, told.numbers[i].first);
  }
}

// A segmented value past 256 MiB ends the read: the value before it is handed over, the cut one
// is not, and the result is ReaderError::aborted, as on one thread.
TEST(RecordPipeline, AReaderErrorComesBackAsItIs) {
  TempDir dir;
  const std::filesystem::path path = write_value_past_the_segment_limit(dir);
  DbFilePtr file = db_open(path.c_str(), nullptr, 4);
  ASSERT_NE(file, nullptr);
  const ReadResult two = read_table(*file, Threads::two);
  EXPECT_EQ(two.code, ReaderError::aborted);
  EXPECT_EQ(two.calls, (Calls{{1, 1, "name", 1, 1, Kind::text, "before"}}));
}

// Damaged copies of a file rich in fragments, segments and repetitions: whatever the reader
// makes of the bytes, the pipeline hands over the same.
TEST(RecordPipeline, DamagedFilesHandOverTheSame) {
  Hbam7Database db;
  db.sectors.capacity = 300;
  db.table(1, "T").column(1, "a", {1, 1, 0, 2}).column(2, "b").column(3, "c");
  for (std::uint64_t id = 1; id <= 30; ++id) {
    db.table(1).record(id, {{1, "v" + std::to_string(id)},
                            text_value(1 * 256 + 128 + 2, "r" + std::to_string(id)),
                            text_value(2, std::string(120, 't'), Storage::fragments, 50),
                            container_value(3, png_of(100, static_cast<std::uint8_t>(id)), 40)});
  }
  const Bytes original = db.build();
  const std::size_t sector_count =
      (original.size() - sector_offset(Layout::hbam7, 1)) / sector_size(Layout::hbam7);
  const std::size_t used = sector_size(Layout::hbam7) - payload_capacity(Layout::hbam7) + 300;
  std::mt19937 random(20261220);
  TempDir dir;
  for (int round = 0; round < 60; ++round) {
    const std::uint32_t seed = static_cast<std::uint32_t>(random());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 mutate(seed);
    Bytes damaged = original;
    std::uniform_int_distribution<std::size_t> sector(2, sector_count);
    std::uniform_int_distribution<std::size_t> within(0, used - 1);
    for (int i = 0; i < 4; ++i) {
      damaged[sector_offset(Layout::hbam7, sector(mutate)) + within(mutate)] =
          static_cast<std::uint8_t>(mutate());
    }
    DbFilePtr file = db_open(dir.write("damaged.fmp12", damaged).c_str(), nullptr);
    if (!file) continue;
    const ReadResult one = read_table(*file, Threads::one);
    const ReadResult two = read_table(*file, Threads::two, kTinyBatches);
    EXPECT_EQ(two.code, one.code);
    EXPECT_EQ(two.calls, one.calls);
    EXPECT_EQ(two.unplaced, one.unplaced);
  }
}

// ---- a run's tables on one walk thread ----

// What a run's reads give for one table: its catalogue's result and column names, and, when
// its records were asked for, what they handed over.
struct TableTaken {
  ReaderError catalogue_code = ReaderError::none;
  std::vector<std::string> columns;
  bool records_read = false;
  ReadResult records;
};

bool operator==(const TableTaken& a, const TableTaken& b) {
  return a.catalogue_code == b.catalogue_code && a.columns == b.columns &&
         a.records_read == b.records_read && a.records.code == b.records.code &&
         a.records.calls == b.records.calls && a.records.unplaced == b.records.unplaced;
}

void PrintTo(const TableTaken& taken, std::ostream* out) {
  *out << "{catalogue " << error_number(taken.catalogue_code) << ", " << taken.columns.size()
       << " columns";
  if (taken.records_read) {
    *out << ", records " << error_number(taken.records.code) << " in " << taken.records.calls.size()
         << " calls";
  }
  *out << "}";
}

// What the writer does with a table: takes all its rows, stops after so many values, or
// never asks for its records (a table skipped, or its file not made).
struct Ask {
  bool records = true;
  std::size_t stop_at = 0;
};
constexpr Ask kAll{};
constexpr Ask kPassOver{false};
constexpr Ask stop_at(std::size_t call) {
  return {true, call};
}

// The handler of one table: it collects, and waits a moment on the table's first value, so
// that the walk thread has run on into the next table while this one is written.
Flow collect_slowly(std::int32_t row, const ColumnInfo& column, const kelpsift::FieldValue& value,
                    void* user) {
  if (static_cast<Collector*>(user)->calls.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return collect(row, column, value, user);
}

TableTaken taken_from(ReaderError catalogue_code, const TableCatalogue& catalogue) {
  TableTaken taken;
  taken.catalogue_code = catalogue_code;
  if (catalogue.columns) {
    for (const ColumnInfo& column : catalogue.columns->items) taken.columns.push_back(column.name);
  }
  return taken;
}

void take_records(TableTaken& taken, const Ask& ask, const auto& read) {
  Collector collector;
  collector.stop_at = ask.stop_at;
  RecordReadNotes notes;
  taken.records_read = true;
  taken.records.code = read(collector, notes);
  taken.records.calls = std::move(collector.calls);
  taken.records.unplaced = std::move(notes.unplaced_repetitions);
  taken.records.on_calling_thread =
      collector.one_thread &&
      (taken.records.calls.empty() || collector.thread == std::this_thread::get_id());
}

// Each table read when it is asked for, on the calling thread.
std::vector<TableTaken> take_one_by_one(DbFile& file, const std::vector<TableInfo>& tables,
                                        const std::vector<Ask>& asks) {
  std::vector<TableTaken> takes;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    TableCatalogue catalogue;
    const ReaderError code = read_table_catalogue(file, tables[i], catalogue);
    takes.push_back(taken_from(code, catalogue));
    if (!asks[i].records) continue;
    take_records(takes.back(), asks[i], [&](Collector& collector, RecordReadNotes& notes) {
      return read_records(file, tables[i], collect, &collector, &notes);
    });
  }
  return takes;
}

// The first asks.size() of tables through one run's reads, which the file reads ahead or not
// as ahead says; the reads still ahead are stopped at the end.
std::vector<TableTaken> take_through_reads(DbFile& file, const std::vector<TableInfo>& tables,
                                           const std::vector<Ask>& asks, bool ahead,
                                           const PipelineLimits& limits = {}) {
  TableReads reads(file, tables, limits);
  EXPECT_EQ(reads.ahead(), ahead);
  std::vector<TableTaken> takes;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    TableCatalogue catalogue;
    const ReaderError code = reads.catalogue(catalogue);
    takes.push_back(taken_from(code, catalogue));
    if (!asks[i].records) continue;
    take_records(takes.back(), asks[i], [&](Collector& collector, RecordReadNotes& notes) {
      return reads.records(collect_slowly, &collector, &notes, nullptr, nullptr);
    });
    EXPECT_TRUE(takes.back().records.on_calling_thread) << "table " << tables[i].id;
  }
  return takes;
}

// Table 1 of rich_table(), then a small table, one with columns and no records, and one of
// long texts from fragments whose column is renamed after its first values.
Hbam7Database several_tables() {
  Hbam7Database db = rich_table();
  db.table(2, "Small").column(1, "x").column(2, "y");
  for (std::uint64_t id = 1; id <= 5; ++id) {
    db.table(2).record(id, {{1, "x" + std::to_string(id)}, {2, "y" + std::to_string(id)}});
  }
  db.table(3, "Empty").column(1, "nothing");
  db.table(4, "Long").column(1, "text");
  for (std::uint64_t id = 1; id <= 40; ++id) {
    db.table(4).record(id,
                       {text_value(1, std::string(200 + id * 7, static_cast<char>('a' + id % 26)),
                                   Storage::fragments, 60)});
  }
  return db;
}

std::vector<TableInfo> tables_numbered(std::initializer_list<std::int32_t> ids) {
  std::vector<TableInfo> tables;
  for (const std::int32_t id : ids) {
    TableInfo table;
    table.id = id;
    tables.push_back(table);
  }
  return tables;
}

// The reads of a run hand each table what reads on one thread, one table at a time, hand it:
// whichever tables the run exports, whether the writer takes every row, stops mid-table (the
// walk then goes on with the next table), or never asks for a table's records.
TEST(RunReads, EachTableGetsWhatItsOwnReadGives) {
  TempDir dir;
  DbFilePtr file =
      db_open(dir.write("several.fmp12", several_tables().build()).c_str(), nullptr, 4);
  ASSERT_NE(file, nullptr);
  const ReadResult first = read_table(*file, Threads::one);
  std::size_t lent = 0;  // the call of table 1's value larger than a small batch
  for (std::size_t i = 0; i < first.calls.size(); ++i) {
    if (first.calls[i].value.size() > kSmallBatches.batch_bytes) lent = i + 1;
  }
  ASSERT_NE(lent, 0u);
  const struct {
    const char* name;
    std::initializer_list<std::int32_t> tables;
    std::vector<Ask> asks;  // fewer than tables: the run ends after them
  } cases[] = {
      {"every table", {1, 2, 3, 4}, {kAll, kAll, kAll, kAll}},
      {"a subset", {2, 4}, {kAll, kAll}},
      {"the writer stops the first table early", {1, 2, 3, 4}, {stop_at(3), kAll, kAll, kAll}},
      {"the writer stops the first table at its lent value", {1, 2}, {stop_at(lent), kAll}},
      {"the writer stops at the last value of a table", {2, 4}, {stop_at(10), kAll}},
      {"tables passed over", {1, 2, 3, 4}, {kPassOver, kAll, kPassOver, kAll}},
      {"the last table passed over", {2, 4, 1}, {kAll, kAll, kPassOver}},
      {"the run ends before its last tables", {1, 2, 3, 4}, {stop_at(40)}},
  };
  for (const auto& c : cases) {
    const std::vector<TableInfo> tables = tables_numbered(c.tables);
    const std::vector<TableInfo> taken(tables.begin(), tables.begin() + c.asks.size());
    const std::vector<TableTaken> expected = take_one_by_one(*file, taken, c.asks);
    for (const PipelineLimits& limits : {PipelineLimits{}, kSmallBatches, kTinyBatches}) {
      SCOPED_TRACE(std::string(c.name) + ", batches of " + std::to_string(limits.batch_bytes));
      EXPECT_EQ(take_through_reads(*file, tables, c.asks, true, limits), expected);
    }
  }
}

// A read that fails in the table read ahead is that table's result, given at its turn; the
// table before it is whole, and the one after it is read as on its own.
TEST(RunReads, AReadFailureInTheTableReadAheadIsThatTablesResult) {
  TempDir dir;
  DbFilePtr file = db_open(write_value_past_the_segment_limit(dir, true).c_str(), nullptr, 4);
  ASSERT_NE(file, nullptr);
  const std::vector<TableInfo> tables = tables_numbered({1, 2, 3});
  const std::vector<Ask> asks = {kAll, kAll, kAll};
  const std::vector<TableTaken> expected = take_one_by_one(*file, tables, asks);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[0].records.calls, (Calls{{1, 1, "name", 1, 1, Kind::text, "one"}}));
  EXPECT_EQ(expected[1].records.code, ReaderError::aborted);
  EXPECT_EQ(expected[1].records.calls, (Calls{{1, 1, "name", 1, 1, Kind::text, "before"}}));
  EXPECT_EQ(expected[2].records.code, ReaderError::none);
  EXPECT_EQ(expected[2].records.calls, (Calls{{1, 1, "name", 1, 1, Kind::text, "three"}}));
  EXPECT_EQ(take_through_reads(*file, tables, asks, true), expected);
}

// A handler that throws leaves the reads as a failed writer does: the exception reaches the
// caller, and the reads still ahead are stopped when they go.
TEST(RunReads, AHandlerThatThrowsStopsTheReadsAhead) {
  TempDir dir;
  DbFilePtr file =
      db_open(dir.write("several.fmp12", several_tables().build()).c_str(), nullptr, 4);
  ASSERT_NE(file, nullptr);
  for (const PipelineLimits& limits : {PipelineLimits{}, kTinyBatches}) {
    TableReads reads(*file, tables_numbered({1, 2, 3, 4}), limits);
    TableCatalogue catalogue;
    EXPECT_EQ(reads.catalogue(catalogue), ReaderError::none);
    int calls = 0;
    const auto throw_at_tenth = [](std::int32_t, const ColumnInfo&, const kelpsift::FieldValue&,
                                   void* user) -> Flow {
      if (++*static_cast<int*>(user) == 10) throw std::runtime_error("writer failed");
      return Flow::go_on;
    };
    EXPECT_THROW(reads.records(throw_at_tenth, &calls, nullptr, nullptr, nullptr),
                 std::runtime_error);
    EXPECT_EQ(calls, 10);
  }
  // The file is read as before.
  const ReadResult after = read_table(*file, Threads::two);
  EXPECT_EQ(after.code, ReaderError::none);
  EXPECT_EQ(after.calls, read_table(*file, Threads::one).calls);
}

// Each table's progress is told at its turn, on the calling thread: its own sector count,
// ending with every sector done.
TEST(RunReads, EachTablesProgressIsToldAtItsTurn) {
  TempDir dir;
  DbFilePtr file =
      db_open(dir.write("several.fmp12", several_tables().build()).c_str(), nullptr, 4);
  ASSERT_NE(file, nullptr);
  struct Told {
    std::vector<std::pair<std::size_t, std::size_t>> numbers;
    bool elsewhere = false;
    std::thread::id caller = std::this_thread::get_id();
  };
  const WalkProgress hook = [](std::size_t done, std::size_t total, void* user) {
    auto& seen = *static_cast<Told*>(user);
    seen.numbers.emplace_back(done, total);
    if (std::this_thread::get_id() != seen.caller) seen.elsewhere = true;
  };
  TableReads reads(*file, tables_numbered({1, 4}), kTinyBatches);
  std::vector<Told> told(2);
  for (Told& table : told) {
    TableCatalogue catalogue;
    reads.catalogue(catalogue);
    Collector collector;
    EXPECT_EQ(reads.records(collect_slowly, &collector, nullptr, hook, &table), ReaderError::none);
    EXPECT_FALSE(table.elsewhere);
    ASSERT_FALSE(table.numbers.empty());
    EXPECT_EQ(table.numbers.back().first, table.numbers.back().second);
    for (std::size_t i = 1; i < table.numbers.size(); ++i) {
      EXPECT_LT(table.numbers[i - 1].first, table.numbers[i].first);
      EXPECT_EQ(table.numbers[i].second, table.numbers.back().second);
    }
  }
  // Table 1 spans many sectors, table 4 a few of its own.
  EXPECT_GT(told[0].numbers.back().second, told[1].numbers.back().second);
}

// While a decoder message is still to be shown (here on the debug channel), a walk on a thread
// of its own would print it out of its place among the run's lines: the reads run when they
// are asked for, on the calling thread, and give the same.
TEST(RunReads, WhileADecoderMessageIsStillToBeShownEachReadRunsWhenAskedFor) {
  RawFile raw = several_tables().build_raw();
  Bytes& payload = sector_number(raw, 2 + raw.sectors.size() / 2).payload;
  payload.insert(payload.end(), {0xFF, 0x05, 0x01});  // a code the decoder does not know
  TempDir dir;
  const std::string path = dir.write("damaged.fmp12", build_raw_file(raw));
  const std::vector<TableInfo> tables = tables_numbered({1, 2, 3, 4});
  const std::vector<Ask> asks = {kAll, kAll, kPassOver, kAll};
  DbFilePtr alone = db_open(path.c_str(), nullptr, OpenOptions{4, true});
  DbFilePtr read_ahead = db_open(path.c_str(), nullptr, OpenOptions{4, true});
  ASSERT_TRUE(alone && read_ahead);
  ASSERT_FALSE(read_ahead->diagnostics.empty());
  EXPECT_EQ(take_through_reads(*read_ahead, tables, asks, false),
            take_one_by_one(*alone, tables, asks));
}

// On one thread (--jobs 1) the reads run when they are asked for, and give the same.
TEST(RunReads, OnOneThreadEachReadRunsWhenAskedFor) {
  TempDir dir;
  DbFilePtr file =
      db_open(dir.write("several.fmp12", several_tables().build()).c_str(), nullptr, 1);
  ASSERT_NE(file, nullptr);
  const std::vector<TableInfo> tables = tables_numbered({1, 2, 3, 4});
  const std::vector<Ask> asks = {stop_at(3), kPassOver, kAll, kAll};
  EXPECT_EQ(take_through_reads(*file, tables, asks, false), take_one_by_one(*file, tables, asks));
}

}  // namespace
}  // namespace kelpsift::test
