// What the writers are fed in tests: columns, column lists and single values as the record
// reader hands them over, and the per-table reset the export loop makes before each table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "export/export_context.h"
#include "reader/catalogue.h"

namespace kelpsift::test {

inline ColumnInfo column(std::int32_t index, const std::string& name) {
  ColumnInfo info;
  info.index = index;
  std::snprintf(info.name, sizeof info.name, "%s", name.c_str());
  return info;
}

inline ColumnList column_list(std::initializer_list<ColumnInfo> items) {
  ColumnList list;
  list.items = items;
  return list;
}

// One value as the record reader hands it over.
struct Value {
  std::int32_t record;
  ColumnInfo column;
  std::string text;
};

// The export loop's per-table reset (the table's number and directory name aside).
inline void start_table(ExportContext& context, const ColumnList& columns) {
  context.columns = &columns;
  context.sqlite_error = 0;
  context.last_record_id = -1;
  context.row_open = 0;
  context.table_rows = 0;
  context.first_object = 1;
}

}  // namespace kelpsift::test
