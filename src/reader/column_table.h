// Column definitions gathered by column number during a walk, shared by the column catalogue
// and the record reader. Numbers that no definition reached stay implicit: memory follows the
// definitions the file holds, not the highest number one of its keys names.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "reader/catalogue.h"
#include "reader/walker.h"

namespace kelpsift {

// Column definition references: the name (HBAM7 16, older layout 1), the HBAM7 field
// definition (2) and the older layout's type information (2; byte 1 is the type code, byte 3
// the detail).
inline constexpr std::uint16_t kHbam7ColumnNameRef = 16;
inline constexpr std::uint16_t kHbam7FieldDefinitionRef = 2;
inline constexpr std::uint16_t kOlderColumnNameRef = 1;
inline constexpr std::uint16_t kOlderColumnTypeRef = 2;

// Decodes the stored name into column and numbers it c.
void name_column(ColumnInfo& column, std::uint64_t c, const DbFile& file,
                 const ChunkRef& stored_name);

// The type code of older-layout type information: byte 1, 0 when above 8 or missing.
std::int32_t column_type_code(const ChunkRef& type_info);

// An HBAM7 field definition's bytes, read; a definition that cannot be read counts as text and
// says why in its issue.
FieldDefinition parse_field_definition(const ChunkRef& stored);

class ColumnTable {
 public:
  // Columns 1 to count() exist; those no definition reached read as an empty entry.
  std::uint64_t count() const { return count_; }

  // Makes room for column c (1 or more) and returns its entry. May throw std::bad_alloc.
  ColumnInfo& make_room(std::uint64_t c) {
    ColumnInfo& entry = entries_[c];
    if (count_ < c) count_ = c;
    return entry;
  }

  // The entry of column c; the empty entry (index 0, no name) when none was made.
  const ColumnInfo& entry(std::uint64_t c) const {
    static const ColumnInfo kEmpty;
    const auto found = entries_.find(c);
    return found == entries_.end() ? kEmpty : found->second;
  }

  // The named entries (index above 0) in ascending index order.
  std::vector<ColumnInfo> named() const {
    std::vector<ColumnInfo> result;
    for (const auto& [c, info] : entries_) {
      if (info.index != 0) result.push_back(info);
    }
    return result;
  }

 private:
  std::map<std::uint64_t, ColumnInfo> entries_;
  std::uint64_t count_ = 0;
};

// Gathers the column catalogue of one table from the chunks of a walk.
class ColumnCollector : public ChunkConsumer {
 public:
  ColumnCollector(const DbFile& file, std::int32_t table_id);
  int accept(const Chunk& chunk) override;
  std::vector<ColumnInfo> named() const;

 private:
  int hbam7_chunk(const Chunk& chunk);
  int older_chunk(const Chunk& chunk);
  void set_name(std::uint64_t c, const ChunkRef& value);
  void set_type(std::uint64_t c, const ChunkRef& value);

  const DbFile& file_;
  std::int32_t table_id_ = 0;
  ColumnTable columns_;
  // Definitions by column number, joined to the named columns at the end: a definition alone
  // makes no column.
  std::map<std::uint64_t, FieldDefinition> definitions_;
};

// The sections that hold a table's column definitions (HBAM7: T + 128, 3; older: 3, 5).
void add_column_sections(SectionFilter& filter, const DbFile& file, std::int32_t table_id);

}  // namespace kelpsift
