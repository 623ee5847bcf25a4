// The writers alone: 100,000 rows of 11 text values handed to the row assembler as the record
// reader hands them over, written as CSV and JSON to /dev/null and into an SQLite database file.
// No input file is read, so the figures are the export side's own cost; items are values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "output/run_context.h"
#include "pipeline/row_assembler.h"
#include "writers/formats.h"
#include "support/harness.h"

namespace kelpsift::bench {
namespace {

// Measures how fast column values become written output. write_rows sets up a fresh context,
// output and writer in every iteration and feeds the values of a table that is built once, one by
// one, to the row assembler; the three benchmarks differ only in the format name. The order
// matters: the output is in the context before the writer is made from it, the writer begins the
// table before the assembler does, and the assembler ends it before the writer ends and finishes,
// with the outputs closed last.
constexpr int kRows = 100000;
constexpr int kDistinctRows = 1000;
constexpr int kColumns = 11;

struct Table {
  ColumnList columns;
  std::vector<std::vector<std::string>> rows;  // kDistinctRows rows, used in turn
};

// Built on the first call and kept until exit. write_rows calls it before its timed loop, so
// making the strings is not part of the measured time.
const Table& sample_table() {
  static const std::unique_ptr<Table> table = [] {
    auto made = std::make_unique<Table>();
    const char* names[kColumns] = {"id",   "customer", "email", "city",  "amount", "note",
                                   "date", "status",   "qty",   "phone", "comment"};
    for (int c = 0; c < kColumns; ++c) {
      ColumnInfo column;
      column.index = c + 1;
      std::snprintf(column.name, sizeof column.name, "%s", names[c]);
      made->columns.items.push_back(column);
    }
    for (int i = 0; i < kDistinctRows; ++i) {
      // The largest value is 999 * 997 = 996003, so the product fits an int and the texts made
      // from it vary in length from one digit to six.
      const std::string n = std::to_string(i * 997);
      made->rows.push_back({n, "Customer " + n, "customer" + n + "@example.com",
                            i % 3 == 0 ? "Zürich" : "Lyon", std::to_string(i % 997) + ".50",
                            i % 10 == 0 ? "said \"hello\", then left" : "plain note text here",
                            "2024-05-" + std::to_string(i % 28 + 1), i % 2 ? "shipped" : "open",
                            std::to_string(i % 13), "+41 44 " + std::to_string(1000000 + i),
                            "Comment number " + n + " with some more words"});
    }
    return made;
  }();
  return *table;
}

// One table of kRows rows through the format's writer.
void write_rows(benchmark::State& state, const char* format) {
  const Table& table = sample_table();
  const test::TempDir dir;
  for (auto _ : state) {
    ExportContext context;
    context.options.format = find_format(format);
    std::unique_ptr<DataStream> null = DataStream::open("/dev/null");
    if (!null) {
      state.SkipWithError("cannot open /dev/null");
      break;
    }
    context.outputs.data = std::move(*null);
    if (context.options.format->database) {
      const std::filesystem::path database = dir / "rows.db";
      // Each iteration starts from an empty database instead of meeting the last one's table.
      // Removing a file that does not exist is not an error, so the first iteration passes too.
      std::filesystem::remove(database);
      context.outputs.database.open(database.c_str());
    }
    std::unique_ptr<Writer> writer = make_writer(context);
    RowAssembler assembler(context, *writer);
    context.table.columns = &table.columns;
    if (!writer->begin_table(TableStart{"Rows", &table.columns})) {
      state.SkipWithError("the table cannot be written");
      break;
    }
    assembler.begin_table(table.columns);
    for (int row = 0; row < kRows; ++row) {
      // Row 1000 reads the texts of row 0 again, but take still gets the new record number 1001,
      // so the repeat counts as another row.
      const std::vector<std::string>& values = table.rows[row % kDistinctRows];
      for (int c = 0; c < kColumns; ++c) {
        FieldValue value;
        value.text = values[c];
        assembler.take(row + 1, table.columns.items[c], value);
      }
    }
    assembler.end_table();
    writer->end_table();
    writer->finish();
    context.outputs.data.close();
    context.outputs.database.close();
  }
  // One iteration counts 100000 * 11 = 1,100,000 values.
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}

void BM_WriteRowsCsv(benchmark::State& state) {
  write_rows(state, "csv");
}
BENCHMARK(BM_WriteRowsCsv)->Unit(benchmark::kMillisecond);

void BM_WriteRowsJson(benchmark::State& state) {
  write_rows(state, "json");
}
BENCHMARK(BM_WriteRowsJson)->Unit(benchmark::kMillisecond);

void BM_WriteRowsSqlite(benchmark::State& state) {
  write_rows(state, "sqlite");
}
BENCHMARK(BM_WriteRowsSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelpsift::bench

BENCHMARK_MAIN();
