// What the run needs to know of an output format: its name, the extension of the files it
// writes, whether it writes one database instead of text streams, the options that apply to it
// and how the usage text names it. The one list of formats is in writers/formats.cpp; nothing
// else names a format.
#pragma once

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

}  // namespace kelpsift
