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
#include "reader/walker.h"

namespace kelpsift {

namespace {

constexpr std::uint8_t kHighestTypeCode = 8;

struct ColumnScan {
  std::int64_t table_id = 0;
  DbFile* file = nullptr;
  ColumnTable columns;
};

std::uint8_t byte_or_zero(const ChunkRef& value, std::uint32_t offset) {
  return offset < value.len ? value.bytes[offset] : 0;
}

void set_column_name(std::uint64_t c, const ChunkRef& value, ColumnScan& scan) {
  if (c == 0) return;
  name_column(scan.columns.make_room(c), c, *scan.file, value);
}

// Kept only for a column that already has room.
void set_column_type(std::uint64_t c, const ChunkRef& value, ColumnScan& scan) {
  if (c == 0 || scan.columns.count() < c) return;
  ColumnInfo& column = scan.columns.make_room(c);
  column.type = column_type_code(value);
  column.type_detail = byte_or_zero(value, 3);
}

int hbam7_column_chunk(const Chunk& chunk, ColumnScan& scan) {
  if (const auto skip = skip_outside_section(chunk, table_key(scan.table_id))) return *skip;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE) return WALK_CONTINUE;
  if (!is_column_definition(chunk)) return WALK_CONTINUE;
  if (chunk.ref_simple == kHbam7ColumnNameRef) {
    set_column_name(last_key_value(chunk), chunk.data, scan);
  }
  return WALK_CONTINUE;
}

int older_column_chunk(const Chunk& chunk, ColumnScan& scan) {
  if (section_window(chunk, kCatalogueKey) == SectionWindow::above) return WALK_NEXT_SECTOR;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE) return WALK_CONTINUE;
  if (!is_column_definition(chunk)) return WALK_CONTINUE;
  const std::uint64_t c = last_key_value(chunk);
  if (chunk.ref_simple == kOlderColumnNameRef) {
    set_column_name(c, chunk.data, scan);
  } else if (chunk.ref_simple == kOlderColumnTypeRef) {
    set_column_type(c, chunk.data, scan);
  }
  return WALK_CONTINUE;
}

int column_chunk_callback(const Chunk& chunk, void* context) {
  auto& scan = *static_cast<ColumnScan*>(context);
  try {
    return is_hbam7(chunk) ? hbam7_column_chunk(chunk, scan) : older_column_chunk(chunk, scan);
  } catch (const std::bad_alloc&) {
    return WALK_CONTINUE;  // no room for the column: its definition is ignored
  }
}

}  // namespace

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
    ColumnScan scan;
    scan.table_id = table.id;
    scan.file = &file;
    const int result = walk_sectors(file, column_chunk_callback, &scan);
    list->items = scan.columns.named();
    if (error_out) *error_out = result;
    return list;
  } catch (const std::bad_alloc&) {
    if (error_out) *error_out = ERR_NO_MEMORY;
    return nullptr;
  }
}

void free_columns(ColumnList* list) {
  delete list;
}

}  // namespace kelpsift
