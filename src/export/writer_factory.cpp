// The table of output formats.
#include "export/writer_factory.h"

#include <array>

#include "export/csv_writer.h"
#include "export/json_writer.h"
#include "export/sql_writer.h"
#include "export/sqlite_writer.h"

namespace kelpsift {
namespace {

// Maps a format name to the function that makes its writer. Callers get pointers into this
// constant table, which stay valid for the whole run. Row 0 must stay CSV, since default_format
// takes it by position.
constexpr std::array kFormats = {
    OutputFormat{"csv", false, make_csv_writer},
    OutputFormat{"json", false, make_json_writer},
    OutputFormat{"sqlite", true, make_sqlite_writer},
    OutputFormat{"sql", false, make_sql_writer},
};

}  // namespace

std::span<const OutputFormat> output_formats() {
  return kFormats;
}

const OutputFormat* default_format() {
  return &kFormats[0];
}

// Matches exactly, case included: "csv" finds row 0, "CSV" gives null.
const OutputFormat* find_format(std::string_view name) {
  for (const OutputFormat& format : kFormats) {
    if (name == format.name) return &format;
  }
  return nullptr;
}

// options.format must already be set; null is not checked here.
std::unique_ptr<Writer> make_writer(ExportContext& context) {
  return context.options.format->make(context);
}

}  // namespace kelpsift
