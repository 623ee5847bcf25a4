// CSV and JSON output: the record handler export_value, field quoting, string escaping and the
// framing around tables and the single JSON document.
#pragma once

#include <cstdint>
#include <cstdio>

#include "export/export_context.h"

namespace kelpsift {

// The RecordHandler of the export (user is the ExportContext): 0 go on, 2 stop (SQLite only).
int export_value(std::int32_t record, const ColumnInfo& column, const char* value, void* user);

void write_csv_field(std::FILE* stream, const char* text);
void write_json_string(std::FILE* stream, const char* text);

void csv_write_header(ExportContext& context);
void csv_end_table(ExportContext& context);
void json_begin_document(ExportContext& context);
void json_begin_table(ExportContext& context, const char* table_name);
void json_end_table(ExportContext& context);
void json_end_document(ExportContext& context);

}  // namespace kelpsift
