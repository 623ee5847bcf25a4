// The run's table list and the -l listing.
#pragma once

#include <string_view>

#include "app/inputs.h"
#include "output/run_context.h"
#include "reader/catalogue.h"

namespace kelpsift {

// read_tables with the failure reported as report_table_list_failure reports it; none on failure.
TableListPtr load_table_list(ExportContext& context, DbFile& file);

// The failure of read_tables (its error code) in the log and on standard error: "Cannot list
// tables: %s (%d)".
void report_table_list_failure(ExportContext& context, ReaderError error);

// Every table name the options select (-t) on standard output, one per line, in list order, each
// after prefix; control characters are shown as escapes, so that one name is one line.
void print_table_list(const TableList& list, const RunOptions& options,
                      std::string_view prefix = {});

// The --schema listing: a header line, then for each table the options select, in list order,
// one line per column, tab separated: table, column, type (text, number, date, time, timestamp,
// container), kind (normal, calculation, summary) and options (the field's definition
// in words, app/field_words.h; comma separated, empty when none). A table without columns has one
// line with the column fields empty.
void print_schema_header(std::string_view prefix = {});
void print_schema(DbFile& file, const TableList& list, const RunOptions& options,
                  std::string_view prefix = {});

// --schema -f json and -f html: the design report of the input on standard output, or in its
// output file, which is complete or absent (an interrupt removes it through the run's registry);
// its tables those the run's options select. False, with the reason on standard error, when the
// design could not be read or the report not written.
bool write_design_report(ExportContext& context, DbFile& file, const TableList& list,
                         const InputFile& input, bool page);

}  // namespace kelpsift
