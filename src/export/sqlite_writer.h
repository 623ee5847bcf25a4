// SQLite output: one BLOB-typed table, one prepared INSERT and one transaction per source table.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "export/outputs.h"
#include "export/writers.h"

namespace kelpsift {

inline constexpr std::size_t kQuotedIdentifierSize = 130;

// The name as a quoted SQL identifier: at most 127 content bytes, a doubled quote never split.
void quote_identifier(char* destination, const char* name);

// Binds a stored value (text, or blob bytes) to parameter without a copy: the bytes must last
// until the statement's step.
int bind_stored_value(sqlite3_stmt* statement, int parameter, const RowValue& value);

// The name a table is stored under: one SQLite reserves gets "_" in front, with a WARN line.
std::string stored_table_name(ExportContext& context, const char* name);

// Creates a table by create, prepares its INSERT from insert and opens its transaction; each
// failure is logged as an SQLite error. The statement, or none after a failure.
SqliteStatement start_sqlite_table(ExportContext& context, const char* create, const char* insert);

// Ends a table's transaction: COMMIT, or ROLLBACK after a failure; false when the commit fails
// (logged as an SQLite error).
bool end_table_transaction(ExportContext& context, bool failed);

// Writes into the run's output database (RunOutputs::database).
std::unique_ptr<Writer> make_sqlite_writer(ExportContext& context);

}  // namespace kelpsift
