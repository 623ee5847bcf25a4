// The table catalogue.
//
// HBAM7 files name their tables under the path 3, 16, 5, T + 128 (key values):
//
//   PATH                  CHUNK                              MEANING
//   3, 16, 5, T + 128     FIELD_REF_SIMPLE, ref_simple 16    the name of table T (stored text)
//   3, 16, 5, T + 128     FIELD_REF_SIMPLE, other refs       not interpreted
//
// The catalogue lies below first key 3, so a sector's work ends at the first chunk past it.
// Older-layout files hold one table, named after the file.
#include <cstring>
#include <map>
#include <new>
#include <string_view>

#include "reader/catalogue.h"
#include "reader/key_path.h"
#include "reader/text.h"
#include "reader/walker.h"

namespace kelpsift {

namespace {

constexpr std::uint64_t kTableDefinitionKey = 16;
constexpr std::uint16_t kNameRef = 16;

struct TableScan {
  DbFile* file = nullptr;
  std::map<std::int32_t, TableInfo> named;  // by id; only named tables make an entry
};

bool is_table_definition(const Chunk& chunk) {
  return chunk.path_depth >= 4 && enclosing_key_value(chunk, 0) == kCatalogueKey &&
         enclosing_key_value(chunk, 1) == kTableDefinitionKey &&
         enclosing_key_value(chunk, 2) == kDefinitionListKey &&
         enclosing_key_value(chunk, 3) >= kTableKeyBase;
}

Flow table_chunk_callback(const Chunk& chunk, void* context) {
  auto& scan = *static_cast<TableScan*>(context);
  if (section_window(chunk, kCatalogueKey) == SectionWindow::above) return Flow::next_sector;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE || !is_table_definition(chunk)) return Flow::go_on;
  const std::uint64_t last = last_key_value(chunk);
  if (last <= kTableKeyBase || chunk.ref_simple != kNameRef) return Flow::go_on;
  const auto id = static_cast<std::int32_t>(last - kTableKeyBase);
  try {
    TableInfo& table = scan.named[id];
    decode_text(scan.file->text_converter, scan.file->text_mask, table.name, kNameSize,
                chunk.data.bytes, chunk.data.len);
    table.id = id;
  } catch (const std::bad_alloc&) {
    // No room for the table: the chunk is ignored and the list keeps what it has.
  }
  return Flow::go_on;
}

// The file name without its extension: the last dot from the second character on ends it.
TableInfo table_named_after_file(const DbFile& file) {
  TableInfo table;
  table.id = 1;
  std::string_view(file.file_name).substr(0, kNameSize - 1).copy(table.name, kNameSize - 1);
  for (std::size_t i = std::strlen(table.name); i-- > 1;) {
    if (table.name[i] == '.') {
      table.name[i] = '\0';
      break;
    }
  }
  return table;
}

}  // namespace

TableListPtr read_tables(DbFile& file, ReaderError* error_out) {
  auto set_error = [error_out](ReaderError code) {
    if (error_out) *error_out = code;
  };
  try {
    TableListPtr list(new TableList);
    if (!file.is_hbam7()) {
      list->items.push_back(table_named_after_file(file));
      set_error(ReaderError::none);
      return list;
    }
    TableScan scan;
    scan.file = &file;
    SectionFilter filter;
    filter.section(kCatalogueKey, kTableDefinitionKey);
    const ReaderError result = walk_sections(file, filter, table_chunk_callback, &scan);
    set_error(result);
    if (result != ReaderError::none) return nullptr;
    list->items.reserve(scan.named.size());
    for (const auto& [id, table] : scan.named) list->items.push_back(table);
    return list;
  } catch (const std::bad_alloc&) {
    set_error(ReaderError::no_memory);
    return nullptr;
  }
}

void free_tables(TableList* list) {
  delete list;
}

}  // namespace kelpsift
