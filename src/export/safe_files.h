// The files and folders a run creates inside its output location, made without following a
// symbolic link someone planted there: a link where an output belongs would send the bytes
// wherever it points, outside the output directory. Only paths the user gave (-o) are followed.
#pragma once

#include <cstdio>
#include <string>

#include "export/export_context.h"

namespace kelpsift {

// Opens path for writing, created or emptied, with mode "w" or "wb"; none with errno set when it
// cannot be opened (ELOOP when a symbolic link is there, which is left as it is).
std::FILE* open_output_file(const std::string& path, const char* mode);

// Creates trusted (following links: the user named it) and then each folder of below inside it,
// none of which may be a symbolic link. 0, or -1 with errno set (ELOOP for a link).
int make_output_folders(const std::string& trusted, const std::string& below);

// The folders a table's extracted files go into, split into the part the user named and the
// part the run creates: "<-o dir>" + "<table>", or "<dir of -o file>" + "<stem>_files/<table>".
struct OutputFolders {
  std::string trusted;
  std::string below;
};
OutputFolders table_folders(const ExportContext& context, const std::string& table_dir_name);

// Why an output could not be opened or made, for a message: a refused link is said as such.
std::string open_failure_reason(int error_number);

// A refused link, or another failure to open an output: a WARN line in the log and a warning on
// standard error naming the path; the run goes on and ends with status 1.
void report_unopened_output(ExportContext& context, const std::string& path, int error_number);

}  // namespace kelpsift
