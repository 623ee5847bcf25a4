// The files and folders a run creates inside its output location, made without following a
// symbolic link someone planted there: a link where an output belongs would send the bytes
// wherever it points, outside the output directory. Only paths the user gave (-o) are followed.
#pragma once

#include <cstdio>
#include <string>

#include "output/location.h"
#include "output/run_context.h"

namespace kelpsift {

// Opens path (one of the run's outputs, inside location) for writing, created or emptied, with
// mode "w" or "wb"; none with errno set when it cannot be opened (ELOOP when a symbolic link is
// there or on the way to it, which is left as it is).
std::FILE* open_output_file(const OutputLocation& location, const std::string& path,
                            const char* mode);

// Creates each missing folder of folder below the location, none of which may be a symbolic
// link. 0, or -1 with errno set (ELOOP for a link).
int make_output_folders(const OutputLocation& location, const std::string& folder);

// Why an output could not be opened or made, for a message: a refused link is said as such.
std::string open_failure_reason(int error_number);

// A refused link, or another failure to open an output: an ERROR line in the log and an error on
// standard error naming the path; the run goes on and ends with status 1.
void report_unopened_output(ExportContext& context, const std::string& path, int error_number);

}  // namespace kelpsift
