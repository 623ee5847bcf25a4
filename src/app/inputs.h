// The input files of a run. One file runs as it always has; several are exported one after
// another, each into a place of its own under the -o directory, exactly as that file alone
// would be with that place as its -o.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/run_context.h"

namespace kelpsift {

struct InputFile {
  const char* path = nullptr;         // as given on the command line
  std::optional<std::string> output;  // the -o of this file's run, or none
  bool own_folder = false;  // output is DIR/<name>/, a folder the run makes in the user's DIR
  bool own_name = false;    // output is DIR/<name>.<ext>, a file name the run makes there

  const char* output_option() const { return output ? output->c_str() : nullptr; }
};

// What of the command line decides the inputs' places.
struct InputRequest {
  std::span<char* const> operands;
  const char* output_option = nullptr;
  const OutputFormat* format = default_format();
  bool list_tables = false;
  // --schema with a design report: the extension of each file's report, without the dot.
  const char* report_extension = nullptr;
};

// Checks the operands (no "-", no directory, no file twice; several need -o DIR/ unless they
// are only listed) and gives each file its -o: with several, DIR/<name>/ or, for a database format,
// DIR/<name><extension> (DIR/<name>.db), where <name> is the file's stem made safe and made unique
// by "_2", "_3", .... For a database format the directory is created here, as the single-file plan
// creates it for -o DIR/. None after one line on standard error, before anything is written.
// Design reports: one file writes to standard output or the -o file (DIR/<name>.<ext> for -o
// DIR/); several need -o DIR/ and each writes DIR/<name>.<ext>; the directory is created here,
// and no report may take the place of an input.
std::optional<std::vector<InputFile>> plan_inputs(const InputRequest& request);

// The last line of a run over several files: "2 of 3 files exported; failed: b.fmp12".
std::string inputs_summary(std::span<const InputFile> files, std::span<const int> statuses,
                           bool listing);

}  // namespace kelpsift
