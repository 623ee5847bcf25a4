// Column definitions gathered by column number during a walk, shared by the column catalogue
// and the record reader. Numbers that no definition reached stay implicit: memory follows the
// definitions the file holds, not the highest number one of its keys names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reader/catalogue.h"
#include "reader/key_path.h"
#include "reader/walker.h"

namespace kelpsift {

// Column definition references: the name (HBAM7 16, older layout 1), the HBAM7 field
// definition (2) and the older layout's type information (2; byte 1 is the type code, byte 3
// the detail).
inline constexpr std::uint16_t kHbam7ColumnNameRef = 16;
inline constexpr std::uint16_t kHbam7FieldDefinitionRef = 2;
inline constexpr std::uint16_t kOlderColumnNameRef = 1;
inline constexpr std::uint16_t kOlderColumnTypeRef = 2;

// An HBAM7 field definition's bytes, read; a definition that cannot be read counts as text and
// says why in its issue. The options of a normal field come from its bytes alone here; the
// values of further references are added by the column catalogue.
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

// Takes a chunk of a column definition (section path 3, 5, C; is_column_definition) into the
// table: makes room for column C (none for C = 0) and keeps its name, its older-layout type
// information or its HBAM7 field definition, whichever the chunk holds. The one reader of
// column definitions, for the column catalogue and the record reader alike. May throw
// std::bad_alloc.
void define_column(ColumnTable& columns, const DbFile& file, const Chunk& chunk);

// A chunk under a field definition's sub-key (section path 3, 5, C, k): where an auto-entered
// calculation keeps its compiled form (k = 5).
inline bool is_field_definition_part(const Chunk& chunk) {
  return section_path_is2(chunk, 4, kCatalogueKey, kDefinitionListKey);
}

// What a field definition stores under further references, gathered as it comes and joined to
// the field's options at the end (the file keeps them in any order beside the definition).
struct FieldExtras {
  std::string comment;
  std::string tags;
  std::string serial_next;
  std::string constant;
  std::vector<std::uint8_t> value_list_ref;
  bool uuid_form = false;
};

// Gathers the column catalogue of one table from the chunks of a walk.
class ColumnCollector : public ChunkConsumer {
 public:
  ColumnCollector(const DbFile& file, std::int32_t table_id);
  Flow accept(const Chunk& chunk) override;
  // The named columns in index order, each with its whole definition and its texts.
  void finish(ColumnList& out) const;

 private:
  Flow hbam7_chunk(const Chunk& chunk);
  Flow older_chunk(const Chunk& chunk);
  void take_extra(const Chunk& chunk);
  void take_definition_part(const Chunk& chunk);

  const DbFile& file_;
  std::int32_t table_id_ = 0;
  ColumnTable columns_;
  std::map<std::uint64_t, FieldExtras> extras_;  // by column number
};

// The sections that hold a table's column definitions (HBAM7: T + 128, 3; older: 3, 5).
void add_column_sections(SectionFilter& filter, const DbFile& file, std::int32_t table_id);

}  // namespace kelpsift
