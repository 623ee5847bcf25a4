// The output plan of a run: where the table data, the extracted container files and the run log
// go, which directory must exist, and the opening of the single output file, the log and the
// SQLite output database.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "output/run_context.h"

namespace kelpsift {

enum class PlanKind {
  stream,       // data on standard output
  single_file,  // every table in the -o file
  directory,    // one file per table inside the -o directory
  sqlite,       // one SQLite database
  pool_dump,    // the container pools of every table, no table data
};

// The paths the driver keeps beside the context.
struct RunPaths {
  PlanKind kind = PlanKind::stream;
  const char* input_path = nullptr;
  bool has_output = false;
  std::string output_path;  // the -o text as given, or the database path in SQLite mode
  std::string log_path;
  std::optional<std::string> directory;  // the folder the plan makes before its outputs open
};

// The stem of the input's base name (its first 255 bytes), which names the outputs derived from
// the input: "<stem>.db", "<stem>_files", "<stem>.log".
std::string input_stem(const char* input_path);

// Decides the plan and sets the outputs' directory_mode and container_dir; the plan's folder is
// checked (it must be writable where it exists) but not yet made. None after writing the refusal
// to standard error (status 1 for the run).
std::optional<RunPaths> plan_output(ExportContext& context, const char* input_path,
                                    const char* output_option);

// Makes the plan's folder; false after "Error: cannot create output directory: %s".
bool make_plan_directory(const RunPaths& paths);

// Opens the single output file, the log and the SQLite database as the plan says and logs the
// four lines that describe the run; false after a failure that ends the run (status 1).
bool open_run_outputs(ExportContext& context, const RunPaths& paths);

// Releases what open_run_outputs opened, for a run that ends before its export.
void close_run_outputs(ExportContext& context);

// Flushes the run's data stream and closes it when it is the single output file (at path), which
// takes its name only when complete (the export wrote every table) and every write succeeded; a
// failure sets io_error and is reported as check_standard_output reports one. Returns false after
// a failure.
bool close_data_output(ExportContext& context, const char* path, bool complete = true);

// Flushes the run's data stream and standard output; a failure sets io_error and is reported
// on standard error and in the log ("Error: cannot write to <path>: <reason>", the path being
// the single output file's or "standard output").
void check_standard_output(ExportContext& context, const char* path = nullptr);

}  // namespace kelpsift
