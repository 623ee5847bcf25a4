// CSV output: a header of the column names, then one line per row with a field for every column
// of the list; tables on one stream are separated by an empty line.
#pragma once

#include <memory>
#include <string_view>

#include "writers/writer.h"

namespace kelpsift {

std::unique_ptr<Writer> make_csv_writer(ExportContext& context);

// The field as it is written: in double quotes, inner quotes doubled, when it holds a line
// break, a quote or a comma; else as it is.
void write_csv_field(DataStream& out, std::string_view text);

}  // namespace kelpsift
