// The option list and the usage text. The lines that name formats are made from the format
// table, so a new format shows in the usage without an edit here.
#include "app/options.h"

#include "output/format.h"
#include "writers/sql.h"

namespace kelpsift {

namespace {

// Holds the option table for getopt_long and assembles the usage text. The table feeds
// long_options and long_option_names, but usage_text writes its rows separately, so a new option
// needs an entry here and a row there. Rows go through option_line, which aligns the descriptions,
// and continued, which makes the rows without an option. Names of formats and dialects are joined
// from output_formats() and sql_dialect_names() on each call; nothing is cached or printed.
constexpr option kLongOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"table", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"list-tables", no_argument, nullptr, 'l'},
    {"verbose", no_argument, nullptr, 'v'},
    {"no-header", no_argument, nullptr, OPT_NO_HEADER},
    {"pretty", no_argument, nullptr, OPT_PRETTY},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"dump-container-pool", no_argument, nullptr, OPT_DUMP_CONTAINER_POOL},
    {"jobs", required_argument, nullptr, OPT_JOBS},
    {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
    {"schema", no_argument, nullptr, OPT_SCHEMA},
    {"typed", no_argument, nullptr, OPT_TYPED},
    {"sql-dialect", required_argument, nullptr, OPT_SQL_DIALECT},
    {"sql-inserts", no_argument, nullptr, OPT_SQL_INSERTS},
    {"clean", no_argument, nullptr, OPT_CLEAN},
    {"record-id", no_argument, nullptr, OPT_RECORD_ID},
    {"original-names", no_argument, nullptr, OPT_ORIGINAL_NAMES},
    {nullptr, 0, nullptr, 0},
};

constexpr std::size_t kDescriptionColumn = 29;  // where an option's description begins
constexpr std::size_t kPlanColumn = 15;         // the plan lines' descriptions, after "SQLite: "

// text, then spaces up to column (at least two), then description and a newline.
std::string option_line(std::string text, std::string_view description,
                        std::size_t column = kDescriptionColumn, std::size_t least = 2) {
  // The sum is compared first because column - text.size() would wrap for a text longer than the
  // column. "  -l, --list-tables" has 19 characters and gets 10 spaces; a text of 28 gets the
  // least 2, and its description starts one place late.
  text.append(text.size() + least > column ? least : column - text.size(), ' ');
  return text.append(description).append("\n");
}

// An empty text is padded over the whole width, so the description lines up under those of the
// rows above. The newline is included.
std::string continued(std::string_view description) {
  return option_line("", description);
}

// The formats' names or titles that take option (every format for 0), separated by separator.
std::string formats_joined(unsigned option, const char* OutputFormat::*field,
                           std::string_view separator) {
  std::string joined;
  for (const OutputFormat& format : output_formats()) {
    // Zero is tested first, so takes() is asked only about a real option. The parameter is
    // unsigned rather than FormatOption to leave room for that zero.
    if (option != 0 && !format.takes(static_cast<FormatOption>(option))) continue;
    if (!joined.empty()) joined += separator;
    // The member pointer lets one loop serve both uses: name is what the user types after -f,
    // title is the format's name in prose.
    joined += format.*field;
  }
  return joined;
}

std::string dialects_joined() {
  std::string joined;
  for (const char* dialect : sql_dialect_names()) {
    if (!joined.empty()) joined += '|';
    joined += dialect;
  }
  return joined;
}

// The lines under -o: the single file of each text format, and the database of each database
// format.
std::string plan_lines() {
  std::string single;
  std::string databases;
  for (const OutputFormat& format : output_formats()) {
    const std::string file = std::string("file") + format.extension;
    // Text formats share one row, joined by " / "; each database format adds two rows of its own,
    // collected apart so that they come last whatever the order of the format table.
    if (!format.database) {
      single += (single.empty() ? "" : " / ") + file;
      continue;
    }
    const std::string title = std::string(format.title) + ": ";
    databases += continued(title + "dir/ or omitted \u2192 auto-named <input>" + format.extension);
    // The inner call pads only the file name, so the title stays outside the count: "file.db" has
    // 7 characters and gets 8 spaces to reach column 15. Both calls end with a newline, and the
    // one removed below would otherwise show as a blank line.
    databases += continued(title + option_line(file, "Explicit database path", kPlanColumn, 1));
    databases.pop_back();  // the inner line's newline
  }
  return continued(single + "  Single file, all tables") +
         continued("dir/ or existing dir  One file per table; containers extracted") + databases;
}

}  // namespace

// The table is static, so the span stays valid for the whole run. Its size counts the closing
// entry, whose name is null.
std::span<const option> long_options() {
  return kLongOptions;
}

std::vector<std::string_view> long_option_names() {
  std::vector<std::string_view> names;
  for (const option& entry : kLongOptions) {
    // The closing entry must be skipped: a string_view made from a null pointer is undefined
    // behaviour.
    if (entry.name != nullptr) names.emplace_back(entry.name);
  }
  return names;
}

std::string usage_text(std::string_view program_name) {
  // The separator repeats the flag, so two formats a and b read "-f a, -f b"; the first flag is
  // put in front by hand.
  const std::string dialect_of =
      "-f " + formats_joined(kOptionSqlDialect, &OutputFormat::name, ", -f ");
  // The first dialect is shown as the default, so the order of sql_dialect_names() matters here,
  // and the list must not be empty.
  const std::string default_dialect = sql_dialect_names().front();
  std::string text =
      "Usage: " + std::string(program_name) + " [options] <file.fmp12>\n\nOptions:\n";
  // With the names csv, json and sqlite the option part alone is 32 characters, past column 29, so
  // the description follows after two spaces. default_format() is dereferenced and must not be
  // null.
  text += option_line("  -f, --format <" + formats_joined(0, &OutputFormat::name, "|") + ">",
                      std::string("Output format (default: ") + default_format()->name + ")");
  text += option_line("      --sql-dialect <" + dialects_joined() + ">",
                      "Script dialect of " + dialect_of + " (default: " + default_dialect + ")");
  text += option_line("      --sql-inserts", "Rows of the PostgreSQL script as INSERTs, not COPY");
  text += option_line("      --clean",
                      "Drop each table before the script creates it (-f " +
                          formats_joined(kOptionSqlClean, &OutputFormat::name, ", -f ") + ")");
  text +=
      option_line("      --record-id", "A first column _record_id: the record id the file stores");
  text += option_line("      --original-names",
                      "Extracted container files named <record>_<name stored>");
  text += option_line("  -t, --table  <name>", "Only export this table");
  text +=
      option_line("  -o, --output <path>", "Output file or directory (omit to write to stdout)");
  // These rows name no option themselves and read as part of -o, so they have to follow it
  // directly.
  text += plan_lines();
  text += option_line("  -l, --list-tables", "List tables and exit");
  text += option_line("      --schema", "List every table's columns with their types and exit");
  text += option_line("  -v, --verbose", "Print progress to stderr");
  text += option_line("      --no-progress", "No status line on a terminal");
  text += option_line(
      "  --no-header",
      "Omit " + formats_joined(kOptionNoHeader, &OutputFormat::title, "/") + " header row");
  text += option_line("  --pretty",
                      "Pretty-print " + formats_joined(kOptionPretty, &OutputFormat::title, "/"));
  // One sentence runs over this row and the next, which closes with the formats that take the
  // option; change the two together.
  text += option_line("      --typed", "Numbers, dates and times by their field's type, and every");
  text += continued("repetition of a repeating field (" +
                    formats_joined(kOptionTyped, &OutputFormat::title, ", ") + ")");
  text += option_line("  --jobs <N>", "Decode on N threads (default: the number of cores)");
  text += option_line("  -V, --version", "Print version and exit");
  text += option_line("  -h, --help", "Show this help");
  text += option_line("      --dump-container-pool",
                      "Export every object-pool container for each table");
  text += continued("(paths [table+128][31][5][oid]); requires -o <dir>.");
  text += continued("Writes container_pool/<Table>/pool_<oid>.<ext> and");
  text += continued("container_pool/_manifest.tsv. Skips normal CSV/JSON/SQLite export.");
  // Fixed text from here on: the format names and the kelpsift of the example do not follow the
  // format table or program_name, so they are edited by hand.
  text +=
      "\n"
      "Container fields with embedded binary (JPEG, PNG, PDF, etc.) are detected by\n"
      "magic bytes and extracted to files with the correct extension.  In single-file\n"
      "mode the extracted path is stored in the field value.  In SQLite mode, binary\n"
      "data is stored as a BLOB column.\n"
      "\n"
      "With --typed, numbers are plain decimals (\"1234.50\"; JSON numbers, SQLite\n"
      "integers or reals where no digit is lost), dates \"2024-03-31\", times \"14:05:00\"\n"
      "and timestamps \"2024-03-31T14:05:00\", read with the file's own separators and\n"
      "date order; a value that does not read as its type keeps its stored text.\n"
      "Repeating fields become the columns name[1] ... name[N] (JSON: an array):\n"
      "  kelpsift --typed -f json -o out/ Sales.fmp12\n";
  return text;
}

}  // namespace kelpsift
