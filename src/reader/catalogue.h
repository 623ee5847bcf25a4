// The table and column catalogues of a database file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

// The creation or modification value a field auto-enters, by the code its definition stores;
// unknown: a code of no known meaning (FieldOptions::stamp_code keeps it).
enum class AutoEnterStamp : std::uint8_t {
  creation_date,
  creation_timestamp,
  creation_account_name,
  modification_timestamp,
  modification_account_name,
  unknown
};

// "creation date", "creation timestamp", "creation account name", "modification timestamp",
// "modification account name" or "unknown".
const char* auto_enter_stamp_name(AutoEnterStamp stamp);

// A normal field's options: its indexes, what it auto-enters and how it is validated. The raw
// words are kept as stored, so bits of no known meaning stay visible (the unknown_* accessors);
// the accessors decide by the flags alone. The values read from further references (uuid,
// value_list_id here, the texts in FieldTexts) are kept only when their flag is on: the file
// keeps a switched-off option's data behind. Trivially copyable, as a column is.
struct FieldOptions {
  std::uint8_t index_bits = 0;        // definition byte 8
  std::uint16_t stamp_code = 0;       // bytes 2-3: the creation/modification kind
  std::uint16_t auto_enter_bits = 0;  // bytes 10-11
  std::uint32_t validation_bits = 0;  // bytes 12-15
  std::uint16_t max_characters = 0;   // bytes 22-23 when has_max_characters(), else 0
  bool uuid = false;                  // auto_enter_calculated() and the calculation is Get(UUID)
  // The value list's id when member_of_value_list(); none when its reference cannot be read.
  std::optional<std::uint32_t> value_list_id;

  static constexpr std::uint8_t kValueIndex = 0x80;
  static constexpr std::uint8_t kWordIndex = 0x20;
  static constexpr std::uint16_t kAutoStamp = 0x0001;
  static constexpr std::uint16_t kAutoSerial = 0x0002;
  static constexpr std::uint16_t kAutoConstant = 0x0004;
  static constexpr std::uint16_t kAutoCalculated = 0x0008;
  static constexpr std::uint16_t kReplacesExisting = 0x0080;
  static constexpr std::uint16_t kProhibitsModification = 0x0100;
  static constexpr std::uint16_t kExternalStorage = 0x2000;
  static constexpr std::uint32_t kStrict = 0x04;
  static constexpr std::uint32_t kNotEmpty = 0x08;
  static constexpr std::uint32_t kUnique = 0x10;
  static constexpr std::uint32_t kValueList = 0x0100;
  static constexpr std::uint32_t kMaxCharacters = 0x0200;
  static constexpr std::uint32_t kFourDigitYear = 0x2000;

  bool value_index() const { return (index_bits & kValueIndex) != 0; }
  bool word_index() const { return (index_bits & kWordIndex) != 0; }
  bool auto_enter_stamp() const { return (auto_enter_bits & kAutoStamp) != 0; }
  AutoEnterStamp stamp() const;  // meaningful when auto_enter_stamp()
  bool auto_enter_serial() const { return (auto_enter_bits & kAutoSerial) != 0; }
  bool auto_enter_constant() const { return (auto_enter_bits & kAutoConstant) != 0; }
  bool auto_enter_calculated() const { return (auto_enter_bits & kAutoCalculated) != 0; }
  bool replaces_existing() const { return (auto_enter_bits & kReplacesExisting) != 0; }
  bool prohibits_modification() const { return (auto_enter_bits & kProhibitsModification) != 0; }
  bool external_storage() const { return (auto_enter_bits & kExternalStorage) != 0; }
  bool strict() const { return (validation_bits & kStrict) != 0; }  // no override allowed
  bool not_empty() const { return (validation_bits & kNotEmpty) != 0; }
  bool unique() const { return (validation_bits & kUnique) != 0; }
  bool member_of_value_list() const { return (validation_bits & kValueList) != 0; }
  bool has_max_characters() const { return (validation_bits & kMaxCharacters) != 0; }
  bool four_digit_year() const { return (validation_bits & kFourDigitYear) != 0; }

  std::uint8_t unknown_index_bits() const {
    return static_cast<std::uint8_t>(index_bits & ~(kValueIndex | kWordIndex));
  }
  std::uint16_t unknown_auto_enter_bits() const {
    return static_cast<std::uint16_t>(
        auto_enter_bits & ~(kAutoStamp | kAutoSerial | kAutoConstant | kAutoCalculated |
                            kReplacesExisting | kProhibitsModification | kExternalStorage));
  }
  std::uint32_t unknown_validation_bits() const {
    return validation_bits &
           ~(kStrict | kNotEmpty | kUnique | kValueList | kMaxCharacters | kFourDigitYear);
  }
};

struct FieldDefinition {
  FieldKind kind = FieldKind::normal;
  FieldType type = FieldType::text;
  bool global = false;    // one value for all records, none stored with a record
  bool unstored = false;  // a calculation worked out when shown, none stored
  std::uint16_t repetitions = 1;
  DefinitionIssue issue = DefinitionIssue::missing;
  // A normal field's options; none for other kinds and for a definition that cannot be read.
  std::optional<FieldOptions> options;
  bool primary_key_tag = false;  // a tag begins "#^FMI": the vendor's own primary-key field
};

// The texts of a field's design, kept beside its column (a column stays trivially copyable).
struct FieldTexts {
  std::string comment;            // any kind of field; empty when it has none
  std::vector<std::string> tags;  // its tag list, word by word (any kind of field)
  std::string serial_next;        // the next serial number (decimal text) when auto-entered
  std::string constant;           // the constant data when auto-entered
};

struct ColumnInfo {
  std::int32_t index = 0;  // column number C, 1 or more (0: a column no name reached)
  std::int32_t type = 0;   // older layout only
  std::int32_t type_detail = 0;
  char name[kNameSize] = {};
  FieldDefinition definition;
};

// Columns in ascending index order, no gaps, no repeated index; texts[i] belongs to items[i]
// (texts may be shorter than items in a list built by hand: field_texts reads it safely).
struct ColumnList {
  std::vector<ColumnInfo> items;
  std::vector<FieldTexts> texts;
  std::uint64_t count() const { return items.size(); }
};

// The texts of column i of the list; empty ones when the list has none for it.
const FieldTexts& field_texts(const ColumnList& list, std::size_t i);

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
TableListPtr read_tables(DbFile& file, ReaderError* error_out);

// The columns of one table (only table.id is used); a list in every case but exhausted memory.
ColumnListPtr read_columns(DbFile& file, const TableInfo& table, ReaderError* error_out);

// The stored values of a table's global fields (reader/globals.h).
struct GlobalValues;
struct GlobalValuesDeleter {
  void operator()(GlobalValues* values) const;
};
using GlobalValuesPtr = std::unique_ptr<GlobalValues, GlobalValuesDeleter>;

// The columns, the container pool map and the global values of one table, from one walk over
// the sectors that hold the table's catalogue, pool and globals (global values sort after the
// records, so they are read before a table's rows are written). columns is none only when
// memory ran out (ReaderError::no_memory); pool and globals are none when they cannot be allocated.
struct TableCatalogue {
  ColumnListPtr columns;
  ContainerMapPtr pool;
  GlobalValuesPtr globals;
};
ReaderError read_table_catalogue(DbFile& file, const TableInfo& table, TableCatalogue& out);

}  // namespace kelpsift
