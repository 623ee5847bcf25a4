// The table and column catalogues of a database file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "reader/db_file.h"
#include "reader/pool_map.h"

namespace kelpsift {

inline constexpr std::size_t kNameSize = 64;  // names: NUL-terminated UTF-8, at most 63 bytes

struct TableInfo {
  std::int32_t id = 0;  // T; the table's section lies under the key T + 128
  char name[kNameSize] = {};
};

// Tables in ascending id order, no gaps, no repeated id.
struct TableList {
  std::vector<TableInfo> items;
  std::uint64_t count() const { return items.size(); }
};

// What a field is and holds, from its definition (HBAM7 files); older-layout columns and
// fields whose definition cannot be read count as normal text fields.
enum class FieldKind : std::uint8_t { normal = 1, calculation = 2, summary = 3 };
enum class FieldType : std::uint8_t {
  text = 1,
  number = 2,
  date = 3,
  time = 4,
  timestamp = 5,
  container = 6
};

// Why a field counts as text although it has a definition: nothing wrong, no definition, a
// definition of another length, or a kind or type byte of no known meaning.
enum class DefinitionIssue : std::uint8_t {
  none,
  missing,
  wrong_length,
  unknown_kind,
  unknown_type
};

// "text", "number", "date", "time", "timestamp" or "container"; "normal", "calculation" or
// "summary".
const char* field_type_name(FieldType type);
const char* field_kind_name(FieldKind kind);

struct FieldDefinition {
  FieldKind kind = FieldKind::normal;
  FieldType type = FieldType::text;
  bool global = false;    // one value for all records, none stored with a record
  bool unstored = false;  // a calculation worked out when shown, none stored
  std::uint16_t repetitions = 1;
  DefinitionIssue issue = DefinitionIssue::missing;
};

struct ColumnInfo {
  std::int32_t index = 0;  // column number C, 1 or more (0: a column no name reached)
  std::int32_t type = 0;   // older layout only
  std::int32_t type_detail = 0;
  char name[kNameSize] = {};
  FieldDefinition definition;
};

// Columns in ascending index order, no gaps, no repeated index.
struct ColumnList {
  std::vector<ColumnInfo> items;
  std::uint64_t count() const { return items.size(); }
};

void free_tables(TableList* list);
void free_columns(ColumnList* list);

struct TableListDeleter {
  void operator()(TableList* list) const { free_tables(list); }
};
struct ColumnListDeleter {
  void operator()(ColumnList* list) const { free_columns(list); }
};
using TableListPtr = std::unique_ptr<TableList, TableListDeleter>;
using ColumnListPtr = std::unique_ptr<ColumnList, ColumnListDeleter>;

// The tables of the file; none when the walk was aborted (code in error_out when given).
TableListPtr read_tables(DbFile& file, int* error_out);

// The columns of one table (only table.id is used); a list in every case but exhausted memory.
ColumnListPtr read_columns(DbFile& file, const TableInfo& table, int* error_out);

// The columns and the container pool map of one table, from one walk over the sectors that
// hold the table's catalogue and pool. columns is none only when memory ran out (ERR_NO_MEMORY);
// pool is none when its map cannot be allocated.
struct TableCatalogue {
  ColumnListPtr columns;
  ContainerMapPtr pool;
};
int read_table_catalogue(DbFile& file, const TableInfo& table, TableCatalogue& out);

}  // namespace kelpsift
