// Streams the field values of one table, one value at a time, to a handler.
#pragma once

#include <cstdint>

#include "reader/catalogue.h"

namespace kelpsift {

// row: the reader's running record number; column: from the reader's own column table (index 0
// and an empty name when no name was met); value: NUL-terminated UTF-8 text or the container
// form "__B64__:" + base64, valid only during the call. Returning 2 stops the read.
using RecordHandler = int (*)(std::int32_t row, const ColumnInfo& column, const char* value,
                              void* user);

// ERR_NONE, or ERR_ABORTED when the handler stopped the read or a gathered value could not be
// held. Only table.id is used; handler may be none.
int read_records(DbFile& file, const TableInfo& table, RecordHandler handler, void* user);

}  // namespace kelpsift
