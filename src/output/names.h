// The names a table's outputs take: its data file "<name>.<format>" and its container folder
// "<name>" lie in one folder with the run's other outputs there (the log extract.log in
// directory mode, _manifest.tsv in a pool dump) and perhaps the input itself. A name is free
// only when neither of the table's outputs would meet any of those, nor another table's.
#pragma once

#include <string>

#include "output/run_context.h"

namespace kelpsift {

// True when the table outputs named name meet no output the run has planned and not the input.
bool table_name_is_free(const ExportContext& context, const std::string& name);

// Takes name and the data file it implies for the current table.
void claim_table_name(ExportContext& context, const std::string& name);

}  // namespace kelpsift
