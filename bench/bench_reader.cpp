// Reader benchmarks over a builder-made file of 100,000 records in 8 columns (long notes in
// fragments, pictures in data segments, a container pool): the open (which indexes every
// sector), a whole walk, and each reader the export runs per table, on one decoding thread and
// on four (the benchmark's argument), and the records through the export's two-thread pipeline.
// Throughput is file bytes per second; items are chunks, tables, columns or values.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_database.h"
#include "pipeline/record_pipeline.h"
#include "reader/catalogue.h"
#include "reader/db_file.h"
#include "reader/pool_map.h"
#include "reader/records.h"
#include "reader/walker.h"

namespace kelpsift::bench {
namespace {

DbFilePtr open_or_skip(benchmark::State& state, const std::filesystem::path& path) {
  ReaderError code = ReaderError::none;
  DbFilePtr file = db_open(path.c_str(), &code, static_cast<unsigned>(state.range(0)));
  if (!file) state.SkipWithError(reader_error_message(code));
  return file;
}

Flow count_chunk(const Chunk&, void* context) {
  ++*static_cast<std::int64_t*>(context);
  return Flow::go_on;
}

std::int64_t walk_all(DbFile& file) {
  std::int64_t chunks = 0;
  walk_sectors(file, count_chunk, &chunks);
  return chunks;
}

Flow ignore_value(std::int32_t, const ColumnInfo&, const FieldValue& value, void* user) {
  benchmark::DoNotOptimize(value);
  ++*static_cast<std::int64_t*>(user);
  return Flow::go_on;
}

void set_file_throughput(benchmark::State& state, std::uintmax_t size) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_Open(benchmark::State& state) {
  const BenchFiles& files = bench_files();
  for (auto _ : state) {
    DbFilePtr file = open_or_skip(state, files.sales);
    benchmark::DoNotOptimize(file.get());
  }
  set_file_throughput(state, files.sales_size);
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

// Every sector read and decoded again: nothing is kept from one walk to the next.
void BM_WholeWalk(benchmark::State& state) {
  const BenchFiles& files = bench_files();
  DbFilePtr file = open_or_skip(state, files.sales);
  if (!file) return;
  std::int64_t chunks = 0;
  for (auto _ : state) chunks += walk_all(*file);
  state.SetItemsProcessed(chunks);
  set_file_throughput(state, files.sales_size);
}
BENCHMARK(BM_WholeWalk)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

void BM_ReadTables(benchmark::State& state) {
  const BenchFiles& files = bench_files();
  DbFilePtr file = open_or_skip(state, files.sales);
  if (!file) return;
  std::int64_t tables = 0;
  for (auto _ : state) tables += static_cast<std::int64_t>(read_tables(*file, nullptr)->count());
  state.SetItemsProcessed(tables);
  set_file_throughput(state, files.sales_size);
}
BENCHMARK(BM_ReadTables)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

TableInfo sales_table() {
  TableInfo table;
  table.id = 1;
  return table;
}

void BM_ReadColumns(benchmark::State& state) {
  const BenchFiles& files = bench_files();
  DbFilePtr file = open_or_skip(state, files.sales);
  if (!file) return;
  std::int64_t columns = 0;
  for (auto _ : state) {
    columns += static_cast<std::int64_t>(read_columns(*file, sales_table(), nullptr)->count());
  }
  state.SetItemsProcessed(columns);
  set_file_throughput(state, files.sales_size);
}
BENCHMARK(BM_ReadColumns)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

void BM_ContainerMap(benchmark::State& state) {
  const BenchFiles& files = bench_files();
  DbFilePtr file = open_or_skip(state, files.sales);
  if (!file) return;
  std::int64_t segments = 0;
  for (auto _ : state) {
    segments += static_cast<std::int64_t>(build_container_map(*file, 1)->count());
  }
  state.SetItemsProcessed(segments);
  set_file_throughput(state, files.sales_size);
}
BENCHMARK(BM_ContainerMap)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

// read_records with a handler that does nothing: the reader's own cost per value.
void read_records_benchmark(benchmark::State& state, const std::filesystem::path& path,
                            std::uintmax_t size) {
  DbFilePtr file = open_or_skip(state, path);
  if (!file) return;
  std::int64_t values = 0;
  for (auto _ : state) read_records(*file, sales_table(), ignore_value, &values);
  state.SetItemsProcessed(values);
  set_file_throughput(state, size);
}

void BM_ReadRecords(benchmark::State& state) {
  read_records_benchmark(state, bench_files().sales, bench_files().sales_size);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

// The same values through the record pipeline: the walk on a thread of its own, the values
// handed to the calling thread in batches.
void BM_ReadRecordsOnTwoThreads(benchmark::State& state) {
  DbFilePtr file = open_or_skip(state, bench_files().sales);
  if (!file) return;
  std::int64_t values = 0;
  for (auto _ : state) {
    read_records_on_two_threads(*file, sales_table(), ignore_value, &values, nullptr);
  }
  state.SetItemsProcessed(values);
  set_file_throughput(state, bench_files().sales_size);
}
BENCHMARK(BM_ReadRecordsOnTwoThreads)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime();  // the walk runs on another thread

void BM_ReadRecordsOlderLayout(benchmark::State& state) {
  read_records_benchmark(state, bench_files().ledger, bench_files().ledger_size);
}
BENCHMARK(BM_ReadRecordsOlderLayout)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

}  // namespace
}  // namespace kelpsift::bench

BENCHMARK_MAIN();
