// The table export loop and the container-pool dump loop: every table that passes the filter,
// its outputs opened and closed, the outcome logged, and the run's clean-up.
#pragma once

#include "output/run_context.h"
#include "reader/catalogue.h"

namespace kelpsift {

// Runs the export (or the pool dump) and the clean-up; always closes the file, the log, the
// SQLite connection and the single output file (data_path, named in a write failure's message;
// none for standard output). Returns the exit status, 0 or 1.
int export_tables(ExportContext& context, DbFilePtr file, TableListPtr tables,
                  const char* data_path = nullptr);

// Sets the table's dir_name to its safe name, made unique within the run by "_2", "_3", ...: no
// table's data file or folder meets another's, the run's log or manifest, or the input.
void assign_table_dir_name(ExportContext& context, const char* table_name);

}  // namespace kelpsift
