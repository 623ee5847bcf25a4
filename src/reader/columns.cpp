// The column catalogue of one table.
//
// Column definitions (key values; T = table id, C = column number):
//
//   LAYOUT   PATH                 REF_SIMPLE   VALUE
//   HBAM7    T + 128, 3, 5, C     16           the column name (stored text)
//   older    3, 5, C              1            the column name (stored text)
//   older    3, 5, C              2            type information:
//                                                OFFSET  SIZE  MEANING
//                                                0       1     not interpreted
//                                                1       1     type code, 0 to 8 (above: 0)
//                                                2       1     not interpreted
//                                                3       1     type detail
//
// Type information is kept only for a column that already has an entry (a column numbered C
// or higher was named before it); bytes missing from a short value read as 0.
//
// HBAM7 field definition (T + 128, 3, 5, C, FIELD_REF_SIMPLE ref 2; 26 bytes, not masked):
//   OFFSET  SIZE  MEANING
//   0       1     kind: 1 normal, 2 calculation, 3 summary
//   1       1     data type (a calculation's or summary's result type): 1 text, 2 number,
//                 3 date, 4 time, 5 timestamp, 6 container
//   2       7     not interpreted
//   9       1     bit 0x01 global storage, bit 0x02 a calculation whose results are not stored
//   10      14    not interpreted
//   24      2     the most repetitions a record may hold (1 for an ordinary field)
#include <new>

#include "reader/catalogue.h"
#include "reader/column_table.h"
#include "reader/key_path.h"
#include "reader/pool_map.h"
#include "reader/text.h"
#include "reader/walker.h"

namespace kelpsift {

namespace {

constexpr std::uint8_t kHighestTypeCode = 8;

constexpr std::uint32_t kDefinitionLength = 26;
constexpr std::uint32_t kKindOffset = 0;
constexpr std::uint32_t kTypeOffset = 1;
constexpr std::uint32_t kStorageOffset = 9;
constexpr std::uint8_t kGlobalBit = 0x01;
constexpr std::uint8_t kUnstoredBit = 0x02;
constexpr std::uint32_t kRepetitionsOffset = 24;

std::uint8_t byte_or_zero(const ChunkRef& value, std::uint32_t offset) {
  return offset < value.len ? value.bytes[offset] : 0;
}

}  // namespace

ColumnCollector::ColumnCollector(const DbFile& file, std::int32_t table_id)
    : file_(file), table_id_(table_id) {}

void ColumnCollector::set_name(std::uint64_t c, const ChunkRef& value) {
  if (c == 0) return;
  name_column(columns_.make_room(c), c, file_, value);
}

// Kept only for a column that already has room.
void ColumnCollector::set_type(std::uint64_t c, const ChunkRef& value) {
  if (c == 0 || columns_.count() < c) return;
  ColumnInfo& column = columns_.make_room(c);
  column.type = column_type_code(value);
  column.type_detail = byte_or_zero(value, 3);
}

int ColumnCollector::hbam7_chunk(const Chunk& chunk) {
  if (const auto skip = skip_outside_section(chunk, table_key(table_id_))) return *skip;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE) return WALK_CONTINUE;
  if (!is_column_definition(chunk)) return WALK_CONTINUE;
  const std::uint64_t c = last_key_value(chunk);
  if (chunk.ref_simple == kHbam7ColumnNameRef) {
    set_name(c, chunk.data);
  } else if (chunk.ref_simple == kHbam7FieldDefinitionRef && c != 0) {
    definitions_[c] = parse_field_definition(chunk.data);
  }
  return WALK_CONTINUE;
}

std::vector<ColumnInfo> ColumnCollector::named() const {
  std::vector<ColumnInfo> columns = columns_.named();
  for (ColumnInfo& column : columns) {
    const auto found = definitions_.find(static_cast<std::uint64_t>(column.index));
    if (found != definitions_.end()) column.definition = found->second;
  }
  return columns;
}

int ColumnCollector::older_chunk(const Chunk& chunk) {
  if (section_window(chunk, kCatalogueKey) == SectionWindow::above) return WALK_NEXT_SECTOR;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE) return WALK_CONTINUE;
  if (!is_column_definition(chunk)) return WALK_CONTINUE;
  const std::uint64_t c = last_key_value(chunk);
  if (chunk.ref_simple == kOlderColumnNameRef) {
    set_name(c, chunk.data);
  } else if (chunk.ref_simple == kOlderColumnTypeRef) {
    set_type(c, chunk.data);
  }
  return WALK_CONTINUE;
}

int ColumnCollector::accept(const Chunk& chunk) {
  try {
    return is_hbam7(chunk) ? hbam7_chunk(chunk) : older_chunk(chunk);
  } catch (const std::bad_alloc&) {
    return WALK_CONTINUE;  // no room for the column: its definition is ignored
  }
}

void add_column_sections(SectionFilter& filter, const DbFile& file, std::int32_t table_id) {
  if (file.is_hbam7()) {
    filter.section(table_key(table_id), kCatalogueKey);
  } else {
    filter.section(kCatalogueKey, kDefinitionListKey);
  }
}

void name_column(ColumnInfo& column, std::uint64_t c, const DbFile& file,
                 const ChunkRef& stored_name) {
  decode_text(file.text_converter, file.text_mask, column.name, kNameSize, stored_name.bytes,
              stored_name.len);
  column.index = static_cast<std::int32_t>(c);
}

const char* field_type_name(FieldType type) {
  switch (type) {
    case FieldType::number:
      return "number";
    case FieldType::date:
      return "date";
    case FieldType::time:
      return "time";
    case FieldType::timestamp:
      return "timestamp";
    case FieldType::container:
      return "container";
    case FieldType::text:
      break;
  }
  return "text";
}

const char* field_kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::calculation:
      return "calculation";
    case FieldKind::summary:
      return "summary";
    case FieldKind::normal:
      break;
  }
  return "normal";
}

FieldDefinition parse_field_definition(const ChunkRef& stored) {
  FieldDefinition definition;
  if (stored.len != kDefinitionLength) {
    definition.issue = DefinitionIssue::wrong_length;
    return definition;
  }
  const std::uint8_t kind = stored.bytes[kKindOffset];
  const std::uint8_t type = stored.bytes[kTypeOffset];
  if (kind < 1 || kind > 3) {
    definition.issue = DefinitionIssue::unknown_kind;
    return definition;
  }
  if (type < 1 || type > 6) {
    definition.issue = DefinitionIssue::unknown_type;
    return definition;
  }
  definition.kind = static_cast<FieldKind>(kind);
  definition.type = static_cast<FieldType>(type);
  definition.global = (stored.bytes[kStorageOffset] & kGlobalBit) != 0;
  definition.unstored = (stored.bytes[kStorageOffset] & kUnstoredBit) != 0;
  const auto repetitions =
      static_cast<std::uint16_t>(read_be_uint(stored.bytes + kRepetitionsOffset, 2));
  definition.repetitions = repetitions == 0 ? 1 : repetitions;
  definition.issue = DefinitionIssue::none;
  return definition;
}

std::int32_t column_type_code(const ChunkRef& type_info) {
  const std::uint8_t code = byte_or_zero(type_info, 1);
  return code <= kHighestTypeCode ? code : 0;
}

ColumnListPtr read_columns(DbFile& file, const TableInfo& table, int* error_out) {
  try {
    ColumnListPtr list(new ColumnList);
    ColumnCollector columns(file, table.id);
    SectionFilter filter;
    add_column_sections(filter, file, table.id);
    ChunkConsumer* const consumers[] = {&columns};
    const int result = walk_shared(file, filter, consumers);
    list->items = columns.named();
    if (error_out) *error_out = result;
    return list;
  } catch (const std::bad_alloc&) {
    if (error_out) *error_out = ERR_NO_MEMORY;
    return nullptr;
  }
}

int read_table_catalogue(DbFile& file, const TableInfo& table, TableCatalogue& out) {
  try {
    out.columns.reset(new ColumnList);
    ColumnCollector columns(file, table.id);
    PoolMapBuilder pool(table.id);
    SectionFilter filter;
    add_column_sections(filter, file, table.id);
    if (file.is_hbam7()) add_pool_sections(filter, table.id);
    ChunkConsumer* const consumers[] = {&columns, &pool};
    const int result = walk_shared(file, filter, consumers);
    out.columns->items = columns.named();
    out.pool = pool.finish();
    return result;
  } catch (const std::bad_alloc&) {
    out.columns.reset();
    return ERR_NO_MEMORY;
  }
}

void free_columns(ColumnList* list) {
  delete list;
}

}  // namespace kelpsift
