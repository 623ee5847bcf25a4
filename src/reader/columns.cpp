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
// HBAM7 field definition (T + 128, 3, 5, C, FIELD_REF_SIMPLE ref 2; 26 bytes, not masked;
// multi-byte words big-endian). The option words hold for normal fields (kind 1) only; the
// other kinds use the same bytes otherwise, so theirs are not read.
//   OFFSET  SIZE  MEANING
//   0       1     kind: 1 normal, 2 calculation, 3 summary
//   1       1     data type (a calculation's or summary's result type): 1 text, 2 number,
//                 3 date, 4 time, 5 timestamp, 6 container
//   2       2     auto-entered creation/modification value: 0 creation date, 2 creation
//                 timestamp, 4 creation account name, 7 modification timestamp, 9 modification
//                 account name (others: not interpreted)
//   4       4     not interpreted
//   8       1     indexes: 0x80 value index, 0x20 word index
//   9       1     bit 0x01 global storage, bit 0x02 a calculation whose results are not stored
//   10      2     auto-enter: 0x0001 creation/modification value (bytes 2-3), 0x0002 serial
//                 number, 0x0004 constant data, 0x0008 calculated value, 0x0080 replaces an
//                 existing value, 0x0100 prohibits modification during data entry, 0x2000
//                 container stored externally
//   12      4     validation: 0x04 the user may not override it, 0x08 not empty, 0x10 unique,
//                 0x0100 member of a value list, 0x0200 maximum characters (bytes 22-23),
//                 0x2000 four-digit year
//   16      6     not interpreted
//   22      2     the maximum number of characters
//   24      2     the most repetitions a record may hold (1 for an ordinary field)
// Bits of the index, auto-enter and validation words not named above are kept, not interpreted.
//
// Further references of the definition (T + 128, 3, 5, C), read only when their flag is on:
//   REF    VALUE
//   3      the field's comment (stored text; any kind of field)
//   7      value list: tagged key 02 L <the value list id>, further bytes not interpreted
//   12     the next serial number (stored text, decimal)
//   13     the constant data (stored text)
//   218    the tag list (stored text, words separated by white space; any kind of field)
// and under the sub-key 5 (T + 128, 3, 5, C, 5), ref 6: the compiled auto-enter calculation,
// the two bytes 9B 65 for Get(UUID).
#include <algorithm>
#include <new>
#include <string_view>

#include "reader/catalogue.h"
#include "reader/column_table.h"
#include "reader/globals.h"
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
constexpr std::uint32_t kStampOffset = 2;
constexpr std::uint32_t kIndexOffset = 8;
constexpr std::uint32_t kStorageOffset = 9;
constexpr std::uint32_t kAutoEnterOffset = 10;
constexpr std::uint32_t kValidationOffset = 12;
constexpr std::uint32_t kMaxCharactersOffset = 22;
constexpr std::uint8_t kGlobalBit = 0x01;
constexpr std::uint8_t kUnstoredBit = 0x02;
constexpr std::uint32_t kRepetitionsOffset = 24;
constexpr std::uint8_t kNormalKind = 1;

constexpr std::uint16_t kCommentRef = 3;
constexpr std::uint16_t kValueListRef = 7;
constexpr std::uint16_t kSerialNextRef = 12;
constexpr std::uint16_t kConstantRef = 13;
constexpr std::uint16_t kTagListRef = 218;
constexpr std::uint64_t kCalculationSubKey = 5;
constexpr std::uint16_t kCompiledCalculationRef = 6;
constexpr std::uint8_t kValueListTag = 0x02;
constexpr std::uint8_t kUuidForm[] = {0x9B, 0x65};
constexpr std::string_view kPrimaryKeyTagPrefix = "#^FMI";

std::uint8_t byte_or_zero(const ChunkRef& value, std::uint32_t offset) {
  return offset < value.len ? value.bytes[offset] : 0;
}

// The type code of older-layout type information: byte 1, 0 when above 8 or missing.
std::int32_t column_type_code(const ChunkRef& type_info) {
  const std::uint8_t code = byte_or_zero(type_info, 1);
  return code <= kHighestTypeCode ? code : 0;
}

std::uint16_t column_name_ref(const Chunk& chunk) {
  return is_hbam7(chunk) ? kHbam7ColumnNameRef : kOlderColumnNameRef;
}

FieldOptions parse_options(const std::uint8_t* stored) {
  FieldOptions options;
  options.index_bits = stored[kIndexOffset];
  options.stamp_code = static_cast<std::uint16_t>(read_be_uint(stored + kStampOffset, 2));
  options.auto_enter_bits = static_cast<std::uint16_t>(read_be_uint(stored + kAutoEnterOffset, 2));
  options.validation_bits = read_be_uint(stored + kValidationOffset, 4);
  if (options.has_max_characters()) {
    options.max_characters =
        static_cast<std::uint16_t>(read_be_uint(stored + kMaxCharactersOffset, 2));
  }
  return options;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = text.find_first_not_of(" \t\n\r\f\v", at);
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n\r\f\v", begin);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(begin, end - begin));
    at = end;
  }
  return words;
}

// The value list id of reference 7; none when it does not begin with a tagged key.
std::optional<std::uint32_t> value_list_id(std::uint8_t version,
                                           const std::vector<std::uint8_t>& stored) {
  std::size_t offset = 0;
  const auto id = read_tagged_key(version, stored, offset, kValueListTag);
  if (!id || *id > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

// Joins what the further references hold to a definition; the flags decide what is kept.
void complete_definition(FieldDefinition& definition, FieldTexts& texts, const FieldExtras& extras,
                         std::uint8_t version) {
  texts.comment = extras.comment;
  texts.tags = split_words(extras.tags);
  for (const std::string& tag : texts.tags) {
    if (tag.starts_with(kPrimaryKeyTagPrefix)) definition.primary_key_tag = true;
  }
  if (!definition.options) return;
  FieldOptions& options = *definition.options;
  if (options.auto_enter_serial()) texts.serial_next = extras.serial_next;
  if (options.auto_enter_constant()) texts.constant = extras.constant;
  options.uuid = options.auto_enter_calculated() && extras.uuid_form;
  if (options.member_of_value_list()) {
    options.value_list_id = value_list_id(version, extras.value_list_ref);
  }
}

}  // namespace

AutoEnterStamp FieldOptions::stamp() const {
  switch (stamp_code) {
    case 0:
      return AutoEnterStamp::creation_date;
    case 2:
      return AutoEnterStamp::creation_timestamp;
    case 4:
      return AutoEnterStamp::creation_account_name;
    case 7:
      return AutoEnterStamp::modification_timestamp;
    case 9:
      return AutoEnterStamp::modification_account_name;
    default:
      return AutoEnterStamp::unknown;
  }
}

const char* auto_enter_stamp_name(AutoEnterStamp stamp) {
  switch (stamp) {
    case AutoEnterStamp::creation_date:
      return "creation date";
    case AutoEnterStamp::creation_timestamp:
      return "creation timestamp";
    case AutoEnterStamp::creation_account_name:
      return "creation account name";
    case AutoEnterStamp::modification_timestamp:
      return "modification timestamp";
    case AutoEnterStamp::modification_account_name:
      return "modification account name";
    case AutoEnterStamp::unknown:
      break;
  }
  return "unknown";
}

void define_column(ColumnTable& columns, const DbFile& file, const Chunk& chunk) {
  const std::uint64_t c = last_key_value(chunk);
  if (c == 0) return;
  ColumnInfo& column = columns.make_room(c);
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE) return;
  if (chunk.ref_simple == column_name_ref(chunk)) {
    decode_text(file.text_converter, file.text_mask, column.name, kNameSize, chunk.data.bytes,
                chunk.data.len);
    column.index = static_cast<std::int32_t>(c);
  } else if (!is_hbam7(chunk) && chunk.ref_simple == kOlderColumnTypeRef) {
    column.type = column_type_code(chunk.data);
    column.type_detail = byte_or_zero(chunk.data, 3);
  } else if (is_hbam7(chunk) && chunk.ref_simple == kHbam7FieldDefinitionRef) {
    column.definition = parse_field_definition(chunk.data);
  }
}

ColumnCollector::ColumnCollector(const DbFile& file, std::int32_t table_id)
    : file_(file), table_id_(table_id) {}

void ColumnCollector::take_extra(const Chunk& chunk) {
  const std::uint64_t c = last_key_value(chunk);
  if (c == 0 || chunk.kind != CHUNK_FIELD_REF_SIMPLE) return;
  std::string FieldExtras::*text = nullptr;
  switch (chunk.ref_simple) {
    case kCommentRef:
      text = &FieldExtras::comment;
      break;
    case kTagListRef:
      text = &FieldExtras::tags;
      break;
    case kSerialNextRef:
      text = &FieldExtras::serial_next;
      break;
    case kConstantRef:
      text = &FieldExtras::constant;
      break;
    case kValueListRef:
      extras_[c].value_list_ref.assign(chunk.data.bytes, chunk.data.bytes + chunk.data.len);
      return;
    default:
      return;
  }
  extras_[c].*text = decoded_text(file_.text_converter, file_.text_mask, chunk.data.span());
}

void ColumnCollector::take_definition_part(const Chunk& chunk) {
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE || chunk.ref_simple != kCompiledCalculationRef) return;
  if (last_key_value(chunk) != kCalculationSubKey) return;
  const std::uint64_t c = enclosing_key_value(chunk, chunk.path_depth - 2u);
  if (c == 0) return;
  const std::span<const std::uint8_t> form = chunk.data.span();
  extras_[c].uuid_form =
      std::equal(form.begin(), form.end(), std::begin(kUuidForm), std::end(kUuidForm));
}

Flow ColumnCollector::hbam7_chunk(const Chunk& chunk) {
  if (const auto skip = skip_outside_section(chunk, table_key(table_id_))) return *skip;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE && chunk.kind != CHUNK_FIELD_REF_LONG &&
      chunk.kind != CHUNK_DATA_SEGMENT) {
    return Flow::go_on;
  }
  if (is_column_definition(chunk)) {
    define_column(columns_, file_, chunk);
    take_extra(chunk);
  } else if (is_field_definition_part(chunk)) {
    take_definition_part(chunk);
  }
  return Flow::go_on;
}

void ColumnCollector::finish(ColumnList& out) const {
  out.items = columns_.named();
  out.texts.assign(out.items.size(), FieldTexts{});
  const auto version = static_cast<std::uint8_t>(file_.version);
  for (std::size_t i = 0; i < out.items.size(); ++i) {
    ColumnInfo& column = out.items[i];
    const auto found = extras_.find(static_cast<std::uint64_t>(column.index));
    if (found != extras_.end()) {
      complete_definition(column.definition, out.texts[i], found->second, version);
    }
  }
}

const FieldTexts& field_texts(const ColumnList& list, std::size_t i) {
  static const FieldTexts kNone;
  return i < list.texts.size() ? list.texts[i] : kNone;
}

Flow ColumnCollector::older_chunk(const Chunk& chunk) {
  if (section_window(chunk, kCatalogueKey) == SectionWindow::above) return Flow::next_sector;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE) return Flow::go_on;
  if (is_column_definition(chunk)) define_column(columns_, file_, chunk);
  return Flow::go_on;
}

Flow ColumnCollector::accept(const Chunk& chunk) {
  try {
    return is_hbam7(chunk) ? hbam7_chunk(chunk) : older_chunk(chunk);
  } catch (const std::bad_alloc&) {
    return Flow::go_on;  // no room for the column: its definition is ignored
  }
}

void add_column_sections(SectionFilter& filter, const DbFile& file, std::int32_t table_id) {
  if (file.is_hbam7()) {
    filter.section(table_key(table_id), kCatalogueKey);
  } else {
    filter.section(kCatalogueKey, kDefinitionListKey);
  }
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
  if (kind == kNormalKind) definition.options = parse_options(stored.bytes);
  return definition;
}

ColumnListPtr read_columns(DbFile& file, const TableInfo& table, ReaderError* error_out) {
  try {
    ColumnListPtr list(new ColumnList);
    ColumnCollector columns(file, table.id);
    SectionFilter filter;
    add_column_sections(filter, file, table.id);
    ChunkConsumer* const consumers[] = {&columns};
    const ReaderError result = walk_shared(file, filter, consumers);
    columns.finish(*list);
    if (error_out) *error_out = result;
    return list;
  } catch (const std::bad_alloc&) {
    if (error_out) *error_out = ReaderError::no_memory;
    return nullptr;
  }
}

ReaderError read_table_catalogue(DbFile& file, const TableInfo& table, TableCatalogue& out) {
  try {
    out.columns.reset(new ColumnList);
    ColumnCollector columns(file, table.id);
    PoolMapBuilder pool(file, table.id);
    GlobalValueCollector globals(file, table.id);
    SectionFilter filter;
    add_column_sections(filter, file, table.id);
    if (file.is_hbam7()) {
      add_pool_sections(filter, table.id);
      add_global_sections(filter, table.id);
    }
    ChunkConsumer* const consumers[] = {&columns, &pool, &globals};
    const ReaderError result = walk_shared(file, filter, consumers);
    columns.finish(*out.columns);
    out.pool = pool.finish();
    out.globals.reset(new (std::nothrow) GlobalValues);
    if (out.globals) globals.finish(*out.globals);
    return result;
  } catch (const std::bad_alloc&) {
    out.columns.reset();
    return ReaderError::no_memory;
  }
}

void GlobalValuesDeleter::operator()(GlobalValues* values) const {
  delete values;
}

void free_columns(ColumnList* list) {
  delete list;
}

}  // namespace kelpsift
