// The design report of one file: its tables and fields with every option, table occurrences,
// relationships, value lists, scripts and their steps, layouts and the fields on them, custom
// functions, privilege sets, extended privileges, account names and themes. --schema -f json
// writes it as one JSON document, --schema -f html as one self-contained page.
#pragma once

#include <string>
#include <vector>

#include "output/run_context.h"
#include "reader/catalogue.h"
#include "reader/design.h"
#include "reader/structure.h"

namespace kelpsift {

struct ReportTable {
  const TableInfo* table = nullptr;
  ColumnListPtr columns;  // none when the table's catalogue cannot be read
};

struct DesignReport {
  std::string title;  // the input's file name
  std::vector<ReportTable> tables;
  FileStructure structure;
  Design design;
  std::vector<std::string> notes;  // what could not be read, one line each
};

// Reads everything the report shows of the file whose tables are tables: the tables the options
// select (-t), in list order, and the rest of the design whole. What cannot be read is left out
// with a note; only a stopped walk or memory running out fail (ReaderError::aborted,
// ReaderError::no_memory).
ReaderError read_design_report(DbFile& file, const TableList& tables, const RunOptions& options,
                               DesignReport& report);

// The report as a JSON document, ending in a newline.
std::string design_report_json(const DesignReport& report);

// The report as one HTML page that needs no other file and no network.
std::string design_report_html(const DesignReport& report);

}  // namespace kelpsift
