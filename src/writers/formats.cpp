// The table of output formats.
#include "writers/formats.h"

#include <algorithm>
#include <array>

#include "writers/csv.h"
#include "writers/json.h"
#include "writers/sql.h"
#include "writers/sqlite.h"

namespace kelpsift {
namespace {

// Answers questions about output formats from constant tables: a format is found by its exact name
// or by the ending of a path, and its row carries the factory that make_writer calls. The pointers
// handed out lead into static storage, so nobody frees them, and nullptr means no match. Design
// reports have a second table, consulted only after the formats.
constexpr const char* kMoreSqliteExtensions[] = {".sqlite", ".sqlite3"};

// A design report: the -f that asks for it when no format of that name exists, and the
// extension of its file.
struct SchemaReportForm {
  SchemaReport report;
  const char* report_only_name;  // none: only a format's row asks for it
  const char* extension;
};
// SchemaReport::none has no row here, so its extension lookup ends in nullptr.
constexpr SchemaReportForm kSchemaReports[] = {
    {SchemaReport::document, nullptr, "json"},
    {SchemaReport::page, "html", "html"},
};

// In the order the usage text lists them.
constexpr std::array kFormats = {
    OutputFormat{"csv", "CSV", ".csv", false, false,
                 kOptionNoHeader | kOptionTyped | kOptionOriginalNames, make_csv_writer},
    OutputFormat{"json",
                 "JSON",
                 ".json",
                 false,
                 false,
                 kOptionPretty | kOptionTyped | kOptionOriginalNames,
                 make_json_writer,
                 {},
                 SchemaReport::document},
    OutputFormat{"sqlite", "SQLite", ".db", true, false, kOptionTyped, make_sqlite_writer,
                 kMoreSqliteExtensions},
    OutputFormat{"sql",
                 "SQL",
                 ".sql",
                 false,
                 true,
                 kOptionSqlDialect | kOptionSqlInserts | kOptionSqlClean,
                 make_sql_writer,
                 {},
                 SchemaReport::none,
                 kForeignKeysStem},
};

}  // namespace

std::span<const OutputFormat> output_formats() {
  return kFormats;
}

// The default is whichever row stands first, now csv; reordering kFormats changes it.
const OutputFormat* default_format() {
  return &kFormats[0];
}

const OutputFormat* find_format(std::string_view name) {
  for (const OutputFormat& format : kFormats) {
    if (name == format.name) return &format;
  }
  return nullptr;
}

bool OutputFormat::names_file(std::string_view path) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto ends_in = [file](std::string_view ending) {
    // The strict size test demands a stem before the ending: "out/a.db" matches, while "out/.db"
    // leaves just ".db" and does not.
    return file.size() > ending.size() && file.ends_with(ending);
  };
  return ends_in(extension) || std::ranges::any_of(more_extensions, ends_in);
}

// Rows are tried in table order, so if two formats shared an ending, the earlier would win.
const OutputFormat* format_named_by(std::string_view path) {
  for (const OutputFormat& format : kFormats) {
    if (format.names_file(path)) return &format;
  }
  return nullptr;
}

// A format's own row decides first, even when it says none: "json" gives document there, while
// "html" is no format and reaches the second table, giving page.
SchemaReport schema_report_for(std::string_view name) {
  if (const OutputFormat* format = find_format(name)) return format->schema_report;
  for (const SchemaReportForm& form : kSchemaReports) {
    if (form.report_only_name != nullptr && name == form.report_only_name) return form.report;
  }
  return SchemaReport::none;
}

bool report_only_format(std::string_view name) {
  return find_format(name) == nullptr && schema_report_for(name) != SchemaReport::none;
}

const char* schema_report_extension(SchemaReport report) {
  for (const SchemaReportForm& form : kSchemaReports) {
    if (form.report == report) return form.extension;
  }
  return nullptr;
}

// options.format must already be set, as it is dereferenced unchecked.
std::unique_ptr<Writer> make_writer(ExportContext& context) {
  return context.options.format->make(context);
}

}  // namespace kelpsift
