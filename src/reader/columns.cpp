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
#include <new>

#include "reader/catalogue.h"
#include "reader/column_table.h"
#include "reader/key_path.h"
#include "reader/text.h"
#include "reader/pool_map.h"
#include "reader/walker.h"

namespace kelpsift {

namespace {

constexpr std::uint8_t kHighestTypeCode = 8;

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
  if (chunk.ref_simple == kHbam7ColumnNameRef) set_name(last_key_value(chunk), chunk.data);
  return WALK_CONTINUE;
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
