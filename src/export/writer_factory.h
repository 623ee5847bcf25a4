// The output formats a run can write, and the factory that makes a format's writer.
//
// A new format is one writer file (make_<name>_writer) and one line in kFormats.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "export/writers.h"

namespace kelpsift {

struct OutputFormat {
  const char* name;  // as -f takes it and the log shows it
  // Writes one database file (named by the plan) instead of text streams, so no single-file or
  // directory plan applies and extracted files are never written.
  bool database;
  std::unique_ptr<Writer> (*make)(ExportContext& context);
};

// Every format, the default (CSV) first.
std::span<const OutputFormat> output_formats();

// The format named name, or none.
const OutputFormat* find_format(std::string_view name);

// The writer of the run's format.
std::unique_ptr<Writer> make_writer(ExportContext& context);

}  // namespace kelpsift
