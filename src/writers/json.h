// JSON output: one document whose keys are the table names and whose values are arrays of row
// objects, or in directory mode one array per table file; --pretty indents by two spaces.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "writers/writer.h"

namespace kelpsift {

std::unique_ptr<Writer> make_json_writer(ExportContext& context);

// The text as a JSON string: quote, backslash and control bytes escaped, all else as it is.
void write_json_string(DataStream& out, std::string_view text);
// The same string appended to out.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kelpsift
