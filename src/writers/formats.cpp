// The table of output formats.
#include "writers/formats.h"

#include <array>

#include "writers/csv.h"
#include "writers/json.h"
#include "writers/sql.h"
#include "writers/sqlite.h"

namespace kelpsift {
namespace {

constexpr std::array kFormats = {
    OutputFormat{"csv", ".csv", false, kOptionNoHeader | kOptionTyped, make_csv_writer},
    OutputFormat{"json", ".json", false, kOptionPretty | kOptionTyped, make_json_writer},
    OutputFormat{"sqlite", ".db", true, kOptionTyped, make_sqlite_writer},
    OutputFormat{"sql", ".sql", false, kOptionSqlDialect | kOptionSqlInserts | kOptionSqlClean,
                 make_sql_writer},
};

}  // namespace

std::span<const OutputFormat> output_formats() {
  return kFormats;
}

const OutputFormat* default_format() {
  return &kFormats[0];
}

const OutputFormat* find_format(std::string_view name) {
  for (const OutputFormat& format : kFormats) {
    if (name == format.name) return &format;
  }
  return nullptr;
}

std::unique_ptr<Writer> make_writer(ExportContext& context) {
  return context.options.format->make(context);
}

}  // namespace kelpsift
