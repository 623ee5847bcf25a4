// The writer of each output format: the one list of formats (output/format.h says what the run
// knows of a format) and the factory that makes the run's writer.
//
// A new format is one writer file (make_<name>_writer) and one line in kFormats.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "output/format.h"
#include "writers/writer.h"

namespace kelpsift {

// The writer of the run's format.
std::unique_ptr<Writer> make_writer(ExportContext& context);

}  // namespace kelpsift
