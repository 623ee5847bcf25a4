// The run's table list and the -l listing.
#pragma once

#include <string_view>

#include "export/export_context.h"
#include "reader/catalogue.h"

namespace kelpsift {

// read_tables with the failure reported ("Cannot list tables: %s (%d)"); none on failure.
TableListPtr load_table_list(ExportContext& context, DbFile& file);

// Every table name on standard output, one per line, in list order, each after prefix.
void print_table_list(const TableList& list, std::string_view prefix = {});

}  // namespace kelpsift
