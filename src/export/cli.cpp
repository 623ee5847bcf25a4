// The program entry: the command line into the run's ExportContext, then the phases of a run in
// their fixed order (plan, outputs, input, table list, export).
#include "export/cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "export/export_context.h"
#include "export/export_loop.h"
#include "export/log.h"
#include "export/output_plan.h"
#include "export/table_list.h"
#include "export/writer_factory.h"
#include "reader/db_file.h"

namespace kelpsift {

namespace {

// Turns the command line into a run and its exit status. run_program creates the context,
// parse_command_line fills its options and the two paths of CommandLine, and run takes both
// through planning, opening the outputs, opening the input and reading its table list. The run
// then ends either with the printed list or in export_tables. The context is the state shared by
// all these steps. The outputs are opened before the input, so a failure to open or list the input
// is followed by closing them.
constexpr const char* kVersion = "1.0.2";

// Everything of the usage text after its first line.
constexpr const char* kUsageBody =
    "\n"
    "Options:\n"
    "  -f, --format <csv|json|sqlite>  Output format (default: csv)\n"
    "  -t, --table  <name>        Only export this table\n"
    "  -o, --output <path>        Output file or directory (omit to write to stdout)\n"
    "                             file.csv / file.json  Single file, all tables\n"
    "                             dir/ or existing dir  One file per table; containers extracted\n"
    "                             SQLite: dir/ or omitted \u2192 auto-named <input>.db\n"
    "                             SQLite: file.db        Explicit database path\n"
    "  -l, --list-tables          List tables and exit\n"
    "  -v, --verbose              Print progress to stderr\n"
    "  --no-header                Omit CSV header row\n"
    "  --pretty                   Pretty-print JSON\n"
    "  -V, --version              Print version and exit\n"
    "  -h, --help                 Show this help\n"
    "      --dump-container-pool  Export every object-pool container for each table\n"
    "                             (paths [table+128][31][5][oid]); requires -o <dir>.\n"
    "                             Writes container_pool/<Table>/pool_<oid>.<ext> and\n"
    "                             container_pool/_manifest.tsv. Skips normal CSV/JSON/SQLite "
    "export.\n"
    "\n"
    "Container fields with embedded binary (JPEG, PNG, PDF, etc.) are detected by\n"
    "magic bytes and extracted to files with the correct extension.  In single-file\n"
    "mode the extracted path is stored in the field value.  In SQLite mode, binary\n"
    "data is stored as a BLOB column.\n";

// Long options that have no short form.
enum LongOnlyOption : int {
  // Starts above every character code, so these values cannot collide with a short option's letter
  // or with the '?' getopt_long returns for an error.
  OPT_NO_HEADER = 256,
  OPT_PRETTY,
  OPT_DUMP_CONTAINER_POOL,
};

// With a null flag getopt_long returns the fourth member, so --format and -f arrive at the same
// case. The zero entry marks the end for getopt_long and must stay last.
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
    {nullptr, 0, nullptr, 0},
};

// What the command line asks for once it is read.
enum class ParseResult { run, exit_success, exit_failure };

// Both pointers refer to the strings of argv and are not owned. output_option stays null without
// -o, and plan_output receives that null as it is.
struct CommandLine {
  const char* input_path = nullptr;
  const char* output_option = nullptr;
};

// Options take effect in the order given, and the first that ends the run wins: "-V -f nope"
// prints the version and succeeds, while "-f nope -V" fails on the format. Of a repeated option
// with a value, the last one counts.
ParseResult parse_command_line(int argc, char** argv, ExportContext& context,
                               CommandLine& command_line) {
  int option = 0;
  while ((option = getopt_long(argc, argv, "f:t:o:lvhV", kLongOptions, nullptr)) != -1) {
    switch (option) {
      case 'f':
        context.options.format = find_format(optarg);
        // Checked while optarg still holds the word the user typed, so the message can quote it
        // and no later phase meets a null format from here.
        if (context.options.format == nullptr) {
          std::fprintf(stderr, "Unknown format: %s\n", optarg);
          return ParseResult::exit_failure;
        }
        break;
      case 't':
        context.options.table_filter = optarg;
        break;
      case 'o':
        command_line.output_option = optarg;
        break;
      case 'l':
        context.options.list_tables = true;
        break;
      case 'v':
        context.options.verbose = true;
        break;
      case OPT_NO_HEADER:
        context.options.no_header = true;
        break;
      case OPT_PRETTY:
        context.options.pretty = true;
        break;
      case 'V':
        std::printf("kelpsift %s\n", kVersion);
        return ParseResult::exit_success;
      case 'h':
        print_usage(argv[0]);
        return ParseResult::exit_success;
      case OPT_DUMP_CONTAINER_POOL:
        context.options.dump_container_pool = true;
        break;
      default:  // getopt_long has written its diagnostic
        print_usage(argv[0]);
        return ParseResult::exit_failure;
    }
  }
  // optind is the first argument that is not an option once the loop has ended; it equals argc
  // when no file name was given.
  if (optind >= argc) {
    std::fputs("Error: no input file specified\n", stderr);
    print_usage(argv[0]);
    return ParseResult::exit_failure;
  }
  command_line.input_path = argv[optind];
  return ParseResult::run;
}

void report_open_failure(ExportContext& context, const char* input_path, int code) {
  // Encryption has its own text because the user can do something about it; other codes show the
  // reader's message and number. Each case goes to both the log and standard error.
  if (code == ERR_ENCRYPTED) {
    log_message(context, "ERROR",
                "File is encrypted (Encryption at Rest). Remove encryption via FileMaker/Claris "
                "Developer tools before extracting.");
    std::fprintf(stderr,
                 "Error: %s is encrypted (Encryption at Rest).\nRemove encryption using FileMaker "
                 "Pro or Claris FileMaker Developer tools before extracting.\n",
                 input_path);
    return;
  }
  log_message(context, "ERROR", "Cannot open file: %s (%d)", reader_error_message(code), code);
  std::fprintf(stderr, "Cannot open %s: %s (%d)\n", input_path, reader_error_message(code), code);
}

int run(ExportContext& context, const CommandLine& command_line) {
  std::optional<RunPaths> paths =
      plan_output(context, command_line.input_path, command_line.output_option);
  // No output has been opened yet at this point, so there is nothing to close.
  if (!paths) return 1;
  if (!open_run_outputs(context, *paths)) return 1;

  // Set before db_open so that the setting already holds while the file is being opened.
  set_reader_debug(context.options.verbose);
  int code = ERR_NONE;
  DbFilePtr file = db_open(command_line.input_path, &code);
  if (!file) {
    // Reported before the outputs are closed, since the report also writes to the log. code is
    // meaningful here because db_open returned no file.
    report_open_failure(context, command_line.input_path, code);
    close_run_outputs(context);
    return 1;
  }
  TableListPtr tables = load_table_list(context, *file);
  if (!tables) {
    file.reset();
    close_run_outputs(context);
    return 1;
  }
  if (context.options.list_tables) {
    print_table_list(*tables);
    // The list is released before the file it was read from. io_error is read only after
    // check_standard_output, so a failure recorded there still makes the status 1.
    tables.reset();
    file.reset();
    check_standard_output(context);
    return context.outputs.io_error ? 1 : 0;
  }
  // Ownership of both passes to export_tables, whose result becomes the exit status; neither
  // handle may be used here afterwards.
  return export_tables(context, std::move(file), std::move(tables));
}

}  // namespace

// Standard error keeps the usage out of exported rows on standard output. Only the first line
// needs formatting; the body goes through fputs, where a percent sign would have no special
// meaning.
void print_usage(const char* program_name) {
  std::fprintf(stderr, "Usage: %s [options] <file.fmp12>\n", program_name);
  std::fputs(kUsageBody, stderr);
}

int run_program(int argc, char** argv) {
  ExportContext context;
  CommandLine command_line;
  switch (parse_command_line(argc, argv, context, command_line)) {
    case ParseResult::exit_success:
      return 0;
    case ParseResult::exit_failure:
      return 1;
    case ParseResult::run:
      break;
  }
  return run(context, command_line);
}

}  // namespace kelpsift
