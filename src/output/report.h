// How the run tells of an output that failed: one line in the log and one on standard error,
// made from the same words.
#pragma once

#include <string>
#include <string_view>

#include "output/run_context.h"

namespace kelpsift {

// The system's text for error_number, as strerror gives it (and safe on any thread).
std::string system_error_text(int error_number);

// "Error: cannot write to <what>: <reason>" on standard error and as an error in the log.
void report_write_error(ExportContext& context, std::string_view what, int error_number);

// An output whose part of the run failed (already reported) does not take its name: "<what> is
// left as it was: <why>" in the log, so the user knows that the earlier file there is untouched
// (and that no file is made where there was none).
void report_output_kept(ExportContext& context, std::string_view what, std::string_view why);

}  // namespace kelpsift
