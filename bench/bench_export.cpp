// The whole export of the benchmark file (100,000 records in 8 columns, 1,000 pictures and a
// container pool): open, table list, and export_tables as CSV and as JSON to /dev/null (the
// extracted pictures go to a temporary directory) and to an SQLite database file, on one thread
// and with four decoding threads (the argument; the record walk then has a thread of its own).
// Throughput is input bytes per second; items are exported rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_database.h"
#include "output/run_context.h"
#include "pipeline/table_loop.h"
#include "output/plan.h"
#include "app/listings.h"
#include "writers/formats.h"

namespace kelpsift::bench {
namespace {

// Opens the input and runs the export; the context's outputs are set up by the caller.
void run_export(benchmark::State& state, ExportContext& context) {
  ReaderError code = ReaderError::none;
  DbFilePtr file =
      db_open(bench_files().sales.c_str(), &code, static_cast<unsigned>(state.range(0)));
  if (!file) {
    state.SkipWithError(reader_error_message(code));
    return;
  }
  TableListPtr tables = load_table_list(context, *file);
  if (!tables) {
    state.SkipWithError("no table list");
    return;
  }
  if (export_tables(context, std::move(file), std::move(tables)) != 0) {
    state.SkipWithError("the export failed");
  }
}

// CSV or JSON into one stream on /dev/null, as the single-file plan writes it.
void export_to_null(benchmark::State& state, const char* format) {
  const BenchFiles& files = bench_files();
  std::int64_t rows = 0;
  for (auto _ : state) {
    ExportContext context;
    context.options.format = find_format(format);
    context.outputs.container_dir = files.dir / (std::string(format) + "_files");
    std::unique_ptr<DataStream> null = DataStream::open("/dev/null");
    context.outputs.log.reset(std::fopen("/dev/null", "w"));
    if (!null) {
      state.SkipWithError("cannot open /dev/null");
      break;
    }
    context.outputs.data = std::move(*null);
    run_export(state, context);
    rows += context.progress.total_rows;
  }
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(files.sales_size));
}

void BM_ExportCsv(benchmark::State& state) {
  export_to_null(state, "csv");
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

void BM_ExportJson(benchmark::State& state) {
  export_to_null(state, "json");
}
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

// The SQLite plan as the program makes it: a fresh database file, its log beside it.
void BM_ExportSqlite(benchmark::State& state) {
  const BenchFiles& files = bench_files();
  const std::string database = (files.dir / "Sales.db").string();
  const std::string input = files.sales.string();
  std::int64_t rows = 0;
  for (auto _ : state) {
    ExportContext context;
    context.options.format = find_format("sqlite");
    std::optional<RunPaths> paths = plan_output(context, input.c_str(), database.c_str());
    if (!paths || !open_run_outputs(context, *paths)) {
      state.SkipWithError("cannot set up the SQLite output");
      break;
    }
    run_export(state, context);
    rows += context.progress.total_rows;
  }
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(files.sales_size));
}
BENCHMARK(BM_ExportSqlite)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4);

}  // namespace
}  // namespace kelpsift::bench

BENCHMARK_MAIN();
