// SQL output (-f sql): a script that creates every table with typed columns and fills it, for
// PostgreSQL's psql (the default) or the sqlite3 shell (--sql-dialect sqlite).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "writers/writer.h"

namespace kelpsift {

std::unique_ptr<Writer> make_sql_writer(ExportContext& context);

// Directory mode: the stem of the file of the foreign keys, beside the tables' files.
inline constexpr const char* kForeignKeysStem = "_foreign_keys";

// The dialects --sql-dialect takes, the default first.
std::span<const char* const> sql_dialect_names();
bool is_sql_dialect(std::string_view name);

// "Unknown SQL dialect: x (valid: postgresql, sqlite)".
std::string unknown_sql_dialect_message(std::string_view name);

// A name as the script's identifier: valid UTF-8 (a byte that is not becomes U+FFFD), cut to
// at most limit bytes (0: no limit) without splitting a character.
std::string sql_identifier_text(std::string_view name, std::size_t limit);

}  // namespace kelpsift
