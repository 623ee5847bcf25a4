// What the run needs to know of an output format: its name, the extension of the files it
// writes, whether it writes one database instead of text streams, the options that apply to it,
// how the usage text names it and the design report --schema writes with it. The one list of
// formats is in writers/formats.cpp; nothing else names a format.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kelpsift {

struct ExportContext;
class Writer;

// The options a format takes; an option a format does not list has no effect with it.
enum FormatOption : unsigned {
  kOptionPretty = 1u << 0,         // --pretty
  kOptionNoHeader = 1u << 1,       // --no-header
  kOptionTyped = 1u << 2,          // --typed
  kOptionSqlDialect = 1u << 3,     // --sql-dialect
  kOptionSqlInserts = 1u << 4,     // --sql-inserts
  kOptionSqlClean = 1u << 5,       // --clean
  kOptionOriginalNames = 1u << 6,  // --original-names
};

// Each option as the command line names it.
struct FormatOptionName {
  FormatOption option;
  const char* name;
};
inline constexpr FormatOptionName kFormatOptionNames[] = {
    {kOptionPretty, "--pretty"},
    {kOptionNoHeader, "--no-header"},
    {kOptionTyped, "--typed"},
    {kOptionSqlDialect, "--sql-dialect"},
    {kOptionSqlInserts, "--sql-inserts"},
    {kOptionSqlClean, "--clean"},
    {kOptionOriginalNames, "--original-names"},
};

// What --schema writes for an -f instead of its listing.
enum class SchemaReport : std::uint8_t {
  none,      // no report: --schema with this -f is refused
  document,  // the whole design as one JSON document
  page,      // the whole design as one HTML page
};

struct OutputFormat {
  const char* name;       // as -f takes it and the log shows it
  const char* title;      // as the usage text names it: "CSV", "SQLite"
  const char* extension;  // of its files, with the dot: ".csv", ".db"
  // Writes one database file (named by the plan) instead of text streams, so no single-file or
  // directory plan applies and extracted files are never written.
  bool database;
  // Types its columns itself: --typed is refused, and repetitions always have columns.
  bool always_typed;
  unsigned options;  // FormatOption bits
  std::unique_ptr<Writer> (*make)(ExportContext& context);
  // Further extensions an output named for this format may end in (".sqlite").
  std::span<const char* const> more_extensions = {};
  SchemaReport schema_report = SchemaReport::none;  // what --schema -f <name> writes
  // Directory mode: the stem of a file the writer adds beside the tables' files, which no
  // table's file may take ("_foreign_keys"); none when it adds none.
  const char* file_beside_tables = nullptr;

  bool takes(FormatOption option) const { return (options & option) != 0; }
  // Whether path ends in one of the format's extensions (after a name of at least one byte).
  bool names_file(std::string_view path) const;
};

// Every format, the default (CSV) first.
std::span<const OutputFormat> output_formats();
// The format named name, or none.
const OutputFormat* find_format(std::string_view name);
// CSV, the format a run uses unless -f names another.
const OutputFormat* default_format();
// The format whose extension path ends in ("x.json": JSON), or none.
const OutputFormat* format_named_by(std::string_view path);

// What --schema writes for -f name: the report of the format of that name, or of a name that
// names a report and no format (report_only_format: the page); none for any other name.
SchemaReport schema_report_for(std::string_view name);
// Whether -f name asks for a design report only: no data is exported in that form.
bool report_only_format(std::string_view name);
// The extension of a design report's file, without the dot; none for none.
const char* schema_report_extension(SchemaReport report);

}  // namespace kelpsift
