// The program entry: the command line into the run's options, the input files checked, then for
// each file the phases of a run in their fixed order (plan, outputs, input, table list, export).
#include "app/cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/inputs.h"
#include "app/listings.h"
#include "app/messages.h"
#include "app/options.h"
#include "output/interrupts.h"
#include "output/log.h"
#include "output/paths.h"
#include "output/plan.h"
#include "output/progress.h"
#include "output/report.h"
#include "output/run_context.h"
#include "pipeline/table_loop.h"
#include "reader/db_file.h"
#include "writers/formats.h"
#include "writers/sql.h"

#ifndef KELPSIFT_VERSION
#error "KELPSIFT_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace kelpsift {

namespace {

constexpr const char* kVersion = KELPSIFT_VERSION;

// What the command line asks for once it is read.
enum class ParseResult { run, exit_success, exit_failure };

struct CommandLine {
  std::span<char* const> operands;
  const char* output_option = nullptr;  // none for -o -, standard output
  bool output_dash = false;             // the last -o was "-"
  bool format_given = false;            // -f chose the format
  unsigned jobs = 0;                    // 0: the number of cores
  bool no_progress = false;
  bool schema = false;  // --schema: a listing like -l, of every table's columns
  // --schema with an -f that has a design report (-f json, -f html): the whole design as a JSON
  // document or a page instead; none: the listing.
  SchemaReport schema_report = SchemaReport::none;
  const char* format_name = nullptr;  // the -f argument itself
  InterruptRegistry* interrupts = nullptr;
};

constexpr unsigned long kMostJobs = 1024;

// A whole number from 1 to kMostJobs.
bool parse_jobs(const char* text, unsigned& jobs) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value > kMostJobs) return false;
  jobs = static_cast<unsigned>(value);
  return true;
}

// After getopt_long's diagnostic for a long option it does not know (optopt 0; the option is
// the argument just passed), a line naming the closest valid one or all of them.
void hint_unknown_option(int argc, char** argv) {
  if (optopt != 0 || optind < 1 || optind > argc) return;
  const std::string_view argument = argv[optind - 1];
  if (!argument.starts_with("--")) return;
  const std::string hint = unknown_option_hint(argument, long_option_names());
  if (!hint.empty()) tell(Message::unknown_option_hint, {hint});
}

// --schema with an -f whose format table entry has a design report writes that report; an -f
// that names a report only (the page) needs --schema, and the other formats have no report.
bool choose_schema_form(CommandLine& command_line) {
  const std::string_view format =
      command_line.format_name != nullptr ? command_line.format_name : "";
  if (!command_line.schema) {
    if (!report_only_format(format)) return true;
    tell(Message::report_needs_schema, {format});
    return false;
  }
  if (format.empty()) return true;
  command_line.schema_report = schema_report_for(format);
  if (command_line.schema_report == SchemaReport::none) {
    tell(Message::schema_form_unknown, {});
    return false;
  }
  return true;
}

// Without -f, an -o file named for a format ("x.json") chooses that format; an -f that the
// file's name contradicts gets a warning. False after refusing -o - for a format that writes a
// database file.
bool choose_format(RunOptions& options, const CommandLine& command_line) {
  const char* output = command_line.output_option;
  const OutputFormat* named =
      output != nullptr && is_directory(output) == 0 && !options.dump_container_pool
          ? format_named_by(output)
          : nullptr;
  if (named != nullptr && !command_line.format_given) {
    options.format = named;
  } else if (named != nullptr && named != options.format) {
    tell(Message::format_name_contradicted, {options.format->name, output, named->name});
  }
  if (command_line.output_dash && options.format->database) {
    tell(Message::database_to_standard_output, {options.format->name});
    return false;
  }
  return true;
}

bool option_given(const RunOptions& options, FormatOption option) {
  switch (option) {
    case kOptionPretty:
      return options.pretty;
    case kOptionNoHeader:
      return options.no_header;
    case kOptionTyped:
      return options.typed;
    case kOptionSqlDialect:
      return options.sql_dialect != nullptr;
    case kOptionSqlInserts:
      return options.sql_inserts;
    case kOptionSqlClean:
      return options.sql_clean;
    case kOptionOriginalNames:
      return options.original_names;
  }
  return false;
}

// One warning for each option given that the run's format does not take.
void warn_unused_options(const RunOptions& options) {
  for (const FormatOptionName& option : kFormatOptionNames) {
    if (option_given(options, option.option) && !options.format->takes(option.option)) {
      tell(Message::option_without_effect, {option.name, options.format->name});
    }
  }
}

ParseResult parse_command_line(int argc, char** argv, ExportContext& context,
                               CommandLine& command_line) {
  int option = 0;
  while ((option = getopt_long(argc, argv, kShortOptions, long_options().data(), nullptr)) != -1) {
    switch (option) {
      case 'f':
        command_line.format_name = optarg;
        if (report_only_format(optarg)) break;  // --schema's page
        context.options.format = find_format(optarg);
        if (context.options.format == nullptr) {
          tell(Message::unknown_format, {unknown_format_message(optarg)});
          return ParseResult::exit_failure;
        }
        command_line.format_given = true;
        break;
      case 't':
        context.options.table_filter.emplace_back(optarg);
        break;
      case 'o':
        command_line.output_dash = std::strcmp(optarg, "-") == 0;
        command_line.output_option = command_line.output_dash ? nullptr : optarg;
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
      case OPT_JOBS:
        if (!parse_jobs(optarg, command_line.jobs)) {
          tell(Message::jobs_not_a_count, {std::to_string(kMostJobs), optarg});
          return ParseResult::exit_failure;
        }
        break;
      case OPT_NO_PROGRESS:
        command_line.no_progress = true;
        break;
      case OPT_TYPED:
        context.options.typed = true;
        break;
      case OPT_SCHEMA:
        command_line.schema = true;
        context.options.list_tables = true;  // a listing: no log, no output files
        break;
      case OPT_SQL_DIALECT:
        if (!is_sql_dialect(optarg)) {
          tell(Message::unknown_sql_dialect, {unknown_sql_dialect_message(optarg)});
          return ParseResult::exit_failure;
        }
        context.options.sql_dialect = optarg;
        break;
      case OPT_SQL_INSERTS:
        context.options.sql_inserts = true;
        break;
      case OPT_CLEAN:
        context.options.sql_clean = true;
        break;
      case OPT_RECORD_ID:
        context.options.record_id = true;
        break;
      case OPT_ORIGINAL_NAMES:
        context.options.original_names = true;
        break;
      default:  // getopt_long has written its diagnostic
        hint_unknown_option(argc, argv);
        print_usage(argv[0]);
        return ParseResult::exit_failure;
    }
  }
  if (!choose_schema_form(command_line)) return ParseResult::exit_failure;
  if (!choose_format(context.options, command_line)) return ParseResult::exit_failure;
  const OutputFormat& format = *context.options.format;
  if (context.options.typed && !format.takes(kOptionTyped)) {
    // A format that types its columns itself would get --typed rows half converted.
    tell(Message::typed_not_applicable,
         {format.name, format.always_typed ? ", whose columns are always typed" : ""});
    return ParseResult::exit_failure;
  }
  if (optind >= argc) {
    tell(Message::no_input, {});
    print_usage(argv[0]);
    return ParseResult::exit_failure;
  }
  warn_unused_options(context.options);
  command_line.operands =
      std::span<char* const>(argv + optind, static_cast<std::size_t>(argc - optind));
  return ParseResult::run;
}

// A fresh context for each input file, with the options of the command line.
void copy_options(const ExportContext& options, ExportContext& context) {
  context.options = options.options;
}

bool names_a_table(const TableList& tables, std::string_view name) {
  for (const TableInfo& table : tables.items) {
    if (name == table.name) return true;
  }
  return false;
}

// Every -t name that names no table of the file, on a line of its own; false when there was one.
// file names the file in the lines (one of several), or is empty.
bool check_table_names(const RunOptions& options, const TableList& tables, std::string_view file) {
  bool all_named = true;
  for (std::string_view name : options.table_filter) {
    if (names_a_table(tables, name)) continue;
    tell(Message::missing_table, {missing_table_message(name, tables, file)});
    all_named = false;
  }
  return all_named;
}

// The input opened and its table list read, before the run makes any output: a -t that names
// no table then leaves nothing behind. Failures are reported once the log is open.
struct OpenedInput {
  DbFilePtr file;
  ReaderError open_error = ReaderError::none;
  int system_error = 0;  // the system's reason behind a failed open, seek or read
  TableListPtr tables;
  ReaderError list_error = ReaderError::none;
};

OpenedInput open_input(const char* path, const OpenOptions& options) {
  OpenedInput input;
  input.file = db_open(path, &input.open_error, options, &input.system_error);
  if (input.file) input.tables = read_tables(*input.file, &input.list_error);
  return input;
}

// How one file's run is told apart from the others of several, and the decoding threads it has.
struct RunLabel {
  bool several = false;
  int number = 0;
  int count = 0;
  unsigned jobs = 1;
};

// The reader's code and message, and the system's reason where there is one: "cannot open file
// (1): No such file or directory".
std::string open_failure_text(ReaderError code, int system_error) {
  std::string text =
      std::string(reader_error_message(code)) + " (" + std::to_string(error_number(code)) + ")";
  if (system_error != 0) text += ": " + system_error_text(system_error);
  return text;
}

void report_open_failure(ExportContext& context, const char* input_path, ReaderError code,
                         int system_error) {
  if (code == ReaderError::encrypted) {
    report(context, Message::encrypted, {input_path});
    return;
  }
  report(context, Message::open_failed, {input_path, open_failure_text(code, system_error)});
}

void start_progress(ExportContext& context, const CommandLine& command_line, const RunPaths& paths,
                    const InputFile& input, const RunLabel& label) {
  const RunOptions& options = context.options;
  if (options.list_tables || options.dump_container_pool) return;
  if (!progress_wanted(options.verbose, command_line.no_progress, paths.kind == PlanKind::stream)) {
    return;
  }
  context.status_line = Progress(stderr);
  if (label.several) {
    context.status_line.set_label("[" + std::to_string(label.number) + "/" +
                                  std::to_string(label.count) + " " + input.path + "]");
  }
}

// One input file's run; the exit status of that file. log_path is the plan's log, once planned.
int run_file(ExportContext& context, const CommandLine& command_line, const InputFile& input,
             const RunLabel& label, std::string& log_path) {
  context.outputs.own_output_folder = input.own_folder;
  std::optional<RunPaths> paths = plan_output(context, input.path, input.output_option());
  if (!paths) return 1;
  log_path = paths->log_path;

  OpenedInput opened = open_input(
      input.path, OpenOptions{label.jobs, context.options.verbose, &standard_error_sink()});
  if (opened.tables &&
      !check_table_names(context.options, *opened.tables, label.several ? input.path : "")) {
    return 1;
  }
  // One of several files that cannot be opened gets no place of its own among the outputs.
  if (!opened.file && label.several) {
    report_open_failure(context, input.path, opened.open_error, opened.system_error);
    return 1;
  }
  if (!make_plan_directory(*paths) || !open_run_outputs(context, *paths)) return 1;
  start_progress(context, command_line, *paths, input, label);
  if (!opened.file) {
    report_open_failure(context, input.path, opened.open_error, opened.system_error);
    close_run_outputs(context);
    return 1;
  }
  DbFilePtr file = std::move(opened.file);
  TableListPtr tables = std::move(opened.tables);
  if (!tables) {
    report_table_list_failure(context, opened.list_error);
    file.reset();
    close_run_outputs(context);
    return 1;
  }
  if (context.options.list_tables) {
    const std::string prefix = label.several ? std::string(input.path) + "\t" : std::string();
    if (command_line.schema_report != SchemaReport::none) {
      const bool written = write_design_report(context, *file, *tables, input,
                                               command_line.schema_report == SchemaReport::page);
      tables.reset();
      file.reset();
      check_standard_output(context);
      return written && !context.outputs.io_error ? 0 : 1;
    }
    if (command_line.schema) {
      print_schema(*file, *tables, context.options, prefix);
    } else {
      print_table_list(*tables, context.options, prefix);
    }
    tables.reset();
    file.reset();
    check_standard_output(context);
    return context.outputs.io_error ? 1 : 0;
  }
  const bool single_file = paths->kind == PlanKind::single_file;
  return export_tables(context, std::move(file), std::move(tables),
                       single_file ? paths->output_path.c_str() : nullptr);
}

// run_file, and for a failed run whose log was written a last line naming its errors,
// warnings and the log.
int run_file_and_summarise(const ExportContext& options, const CommandLine& command_line,
                           const InputFile& input, const RunLabel& label) {
  ExportContext context;
  copy_options(options, context);
  context.outputs.interrupts = command_line.interrupts;
  std::string log_path;
  const int status = run_file(context, command_line, input, label, log_path);
  if (status != 0 && context.outputs.log_written) {
    const std::string summary = failed_run_summary(context.outputs.logged_errors,
                                                   context.outputs.logged_warnings, log_path);
    tell(Message::run_summary, {summary});
  }
  return status;
}

unsigned total_jobs(const CommandLine& command_line) {
  return command_line.jobs != 0 ? command_line.jobs : default_jobs();
}

// Several files side by side: a listing writes standard output in the files' order, and a
// status line on a terminal is one file's at a time, so those run one after another.
bool side_by_side(const ExportContext& options, const CommandLine& command_line,
                  std::size_t files) {
  const RunOptions& run = options.options;
  return files > 1 && total_jobs(command_line) > 1 && !run.list_tables &&
         (run.dump_container_pool ||
          !progress_wanted(run.verbose, command_line.no_progress, false));
}

// Every file's run, one after another; the statuses in the files' order.
std::vector<int> run_one_after_another(const ExportContext& options,
                                       const CommandLine& command_line,
                                       std::span<const InputFile> files) {
  std::vector<int> statuses;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const RunLabel label{files.size() > 1, static_cast<int>(i + 1), static_cast<int>(files.size()),
                         total_jobs(command_line)};
    statuses.push_back(run_file_and_summarise(options, command_line, files[i], label));
  }
  return statuses;
}

// Up to --jobs files at once, each run on a thread of its own with its share of the decoding
// threads; a run owns all of its state, so each file's outputs, log and status are those of the
// file alone. The runs' threads hold SIGINT and SIGTERM back, which reach the main thread.
std::vector<int> run_side_by_side(const ExportContext& options, const CommandLine& command_line,
                                  std::span<const InputFile> files) {
  const unsigned jobs = total_jobs(command_line);
  const auto lanes = static_cast<unsigned>(std::min<std::size_t>(jobs, files.size()));
  std::vector<int> statuses(files.size(), 1);
  std::atomic<std::size_t> next{0};
  const auto lane = [&](unsigned jobs_of_lane) {
    for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
      const RunLabel label{true, static_cast<int>(i + 1), static_cast<int>(files.size()),
                           jobs_of_lane};
      statuses[i] = run_file_and_summarise(options, command_line, files[i], label);
    }
  };
  std::vector<std::thread> threads;
  {
    const InterruptsHeld held;  // the lanes start with the signals held back
    for (unsigned i = 1; i < lanes; ++i) {
      const unsigned share = jobs / lanes + (i < jobs % lanes ? 1 : 0);
      try {
        threads.emplace_back(lane, share);
      } catch (const std::system_error&) {
        break;  // fewer lanes: the others take the files
      }
    }
  }
  lane(jobs / lanes + (jobs % lanes != 0 ? 1 : 0));
  for (std::thread& thread : threads) thread.join();
  return statuses;
}

int run_inputs(const ExportContext& options, const CommandLine& command_line) {
  const bool reports = command_line.schema_report != SchemaReport::none;
  const InputRequest request{command_line.operands, command_line.output_option,
                             options.options.format, options.options.list_tables,
                             schema_report_extension(command_line.schema_report)};
  const std::optional<std::vector<InputFile>> files = plan_inputs(request);
  if (!files) return 1;
  const bool several = files->size() > 1;
  if (command_line.schema_report == SchemaReport::none && command_line.schema) {
    print_schema_header(several ? "file\t" : "");
  }
  const std::vector<int> statuses = side_by_side(options, command_line, files->size())
                                        ? run_side_by_side(options, command_line, *files)
                                        : run_one_after_another(options, command_line, *files);
  if (several) {
    std::fflush(stdout);
    const std::string summary =
        inputs_summary(*files, statuses, options.options.list_tables && !reports);
    tell(Message::run_summary, {summary});
  }
  for (int status : statuses) {
    if (status != 0) return 1;
  }
  return 0;
}

}  // namespace

void print_usage(const char* program_name) {
  std::fputs(usage_text(program_name).c_str(), stderr);
}

int run_program(int argc, char** argv, InterruptRegistry& interrupts) {
  // Past a file-size limit a write then fails (EFBIG) and the run reports it and removes its
  // temporary files, where the signal would end the process and leave them behind.
  std::signal(SIGXFSZ, SIG_IGN);
  ExportContext options;
  CommandLine command_line;
  command_line.interrupts = &interrupts;
  switch (parse_command_line(argc, argv, options, command_line)) {
    case ParseResult::exit_success:
      return 0;
    case ParseResult::exit_failure:
      return 1;
    case ParseResult::run:
      break;
  }
  return run_inputs(options, command_line);
}

}  // namespace kelpsift
