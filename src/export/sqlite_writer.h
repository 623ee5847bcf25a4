// SQLite output: one BLOB-typed table, one prepared INSERT and one transaction per source table.
#pragma once

#include <cstdint>

#include "export/container_extract.h"
#include "export/export_context.h"

namespace kelpsift {

inline constexpr std::size_t kQuotedIdentifierSize = 130;

// The name as a quoted SQL identifier: at most 127 content bytes, a doubled quote never split.
void quote_identifier(char* destination, const char* name);

// Creates the table, prepares insert_stmt and begins the transaction; true on success.
bool sqlite_begin_table(ExportContext& context, const char* table_name);

// The SQLite branch of export_value, after the record was counted; 0 go on, 2 stop.
int sqlite_export_value(ExportContext& context, bool new_record, const ColumnInfo& column,
                        const PreparedValue& value);

// Executes the pending row, finalizes the statement, commits (or rolls back after an error).
void sqlite_end_table(ExportContext& context);

}  // namespace kelpsift
