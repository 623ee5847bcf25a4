// SQLite output: one BLOB-typed table, one prepared INSERT and one transaction per source table.
#pragma once

#include <cstddef>
#include <memory>

#include "export/writers.h"

namespace kelpsift {

inline constexpr std::size_t kQuotedIdentifierSize = 130;

// The name as a quoted SQL identifier: at most 127 content bytes, a doubled quote never split.
void quote_identifier(char* destination, const char* name);

// Writes into the run's output database (RunOutputs::database).
std::unique_ptr<Writer> make_sqlite_writer(ExportContext& context);

}  // namespace kelpsift
