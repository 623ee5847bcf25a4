// The run log: timestamped lines to the log file and, with -v, to standard error.
#pragma once

#include <cstddef>

#include "output/run_context.h"

namespace kelpsift {

// level is "INFO", "WARN" or "ERROR"; the message never ends in a newline. WARN and ERROR
// lines are counted in the context, log file or not.
void log_message(ExportContext& context, const char* level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The log path that belongs to an output path, into a buffer of kPathSize bytes.
void log_path_for(char* destination, const char* output_path);

// True when code means success (SQLITE_OK, SQLITE_ROW, SQLITE_DONE); else logs
// "SQLite error during %s: %s" with the output database's message and returns false.
bool report_sqlite_error(ExportContext& context, int code, const char* operation);
// The same line for a failure whose message was taken from the connection earlier.
void log_sqlite_failure(ExportContext& context, const char* operation, const char* message);

}  // namespace kelpsift
