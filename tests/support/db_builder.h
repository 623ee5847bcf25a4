// Whole database files described the way a test talks about them:
//
//   Hbam7Database db;
//   db.table(1, "People").column(1, "name").column(2, "age")
//     .record(1, {{1, "Ann"}, {2, "31"}}).record(2, {{1, "Bob"}});
//   Bytes file = db.build();
//
// A description becomes one stream of chunks in path order (first keys ascending: the catalogue
// under key 3, then each table under its table key, or in the older layout the catalogue under
// 3 and the records under 5), cut into sector payloads and chained. Every sector opens at depth
// 0 with the pushes of the path it continues, as the walker expects. The sector knobs
// (SectorLayout), build_raw and the damage helpers at the end give hostile and odd files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/chunk_encoder.h"
#include "support/file_builder.h"

namespace kelpsift::test {

// A path as stored: one key byte string per level, outermost first.
using KeyPath = std::vector<Bytes>;

// How a value's stored bytes are written into its record (R = record key, C = column).
enum class Storage {
  automatic,  // simple when one FIELD_REF_SIMPLE can carry it (HBAM7: 255 bytes, older: 65535),
              // else fragments (text; bytes in the older layout) or segments (bytes in HBAM7)
  simple,     // one FIELD_REF_SIMPLE chunk under R with ref C
  keyed,      // HBAM7: one FIELD_REF_LONG chunk under R whose key is C's key bytes
  fragments,  // FIELD_REF_SIMPLE chunks with refs 1, 2, ... under R, C (a long value)
  segments,   // HBAM7: consecutive DATA_SEGMENT chunks under R with segment_index C
};

// One value of a record.
struct FieldValue {
  enum class Kind {
    text,   // UTF-8, stored as masked SCSU (HBAM7) or Mac Roman (older)
    bytes,  // raw bytes, stored masked with 0x5A (HBAM7) or as they are (older)
    chunk,  // a hand-made chunk, stored as it is under R (and the keys of below)
  };

  // {1, "Ann"}: the text Ann for column 1.
  FieldValue(std::uint32_t column_number, std::string_view utf8);
  FieldValue(Kind value_kind, std::uint32_t column_number, Bytes value_bytes);

  Kind kind = Kind::text;
  std::uint32_t column = 0;
  std::string text;
  Bytes bytes;  // Kind::bytes: the value; Kind::chunk: the whole chunk
  Storage storage = Storage::automatic;
  std::size_t piece_size = 0;        // fragments and segments: bytes per chunk (0: largest)
  std::vector<std::uint64_t> below;  // Kind::chunk: key values below R
};

FieldValue text_value(std::uint32_t column, std::string_view utf8,
                      Storage storage = Storage::automatic, std::size_t piece_size = 0);
FieldValue bytes_value(std::uint32_t column, Bytes bytes, Storage storage = Storage::automatic,
                       std::size_t piece_size = 0);
// A container payload: its bytes in consecutive data segments (HBAM7; pieces of piece_size
// bytes), or stored like bytes_value in the older layout.
FieldValue container_value(std::uint32_t column, Bytes payload, std::size_t piece_size = 0);
// A reference into the table's container pool: the object id in lowercase hexadecimal followed
// by U+E000, stored as text.
FieldValue pool_ref(std::uint32_t column, std::uint64_t object_id);
// A hand-made chunk under the record (below: further keys, e.g. {X} for the fragment level).
FieldValue raw_chunk(Bytes chunk, std::vector<std::uint64_t> below = {});

// A record's values are written in the order given (the reader counts a new record when the
// column goes back). Its id is the record key's value: up to 65663 in HBAM7 files, up to 32895 or
// from 49152 to 4243455 in the older layout (runs of more records repeat ids).
struct Record {
  std::uint64_t id = 0;
  std::vector<FieldValue> values;
};

// Makes record number index (0-based) of a generated run; called while the file is written, so
// a benchmark file never holds its records in memory.
using RecordGenerator = std::function<Record(std::uint64_t index)>;

// Records of a table or an older-layout file, in the order given: fixed ones and generated runs
// (a count and its generator).
using RecordList = std::vector<std::variant<Record, std::pair<std::uint64_t, RecordGenerator>>>;

// The sector knobs, applied by build_raw (write honours all but numbers).
struct SectorLayout {
  // Payload bytes per sector (0: the layout's full payload). Smaller values spread a stream over
  // more sectors; a single chunk with its path's pushes must still fit.
  std::size_t capacity = 0;
  // File sector number of each sector of the stream, in stream order: the data sectors, then the
  // interior sectors (empty: 2, 3, 4, ...). Chains follow stream order; numbers left unused hold
  // empty sectors that no chain reaches.
  std::vector<std::uint32_t> numbers;
  // Data sectors (0-based, in stream order) whose next link is 0: the walk reaches the one after
  // only through its gap scan.
  std::vector<std::size_t> chain_breaks;
  // Adds interior B-tree sectors (level 1) after the data sectors, chained among themselves.
  // Each entry pushes keys without popping (the whole first path of its child sector, then one
  // key per further child) and holds the child's number as a 4-byte FIELD_REF_SIMPLE with ref 1,
  // so they would read as record values if they were delivered.
  bool interior_sectors = false;
};

// One entry of an interior sector: the keys it pushes (never popped) and its child's number.
struct InteriorEntry {
  KeyPath keys;
  std::uint32_t child = 0;
};
Bytes interior_payload(const std::vector<InteriorEntry>& entries);

// Receives a description's stream: each chunk with the path it lies under, in stream order.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual void add(const KeyPath& path, const Bytes& chunk) = 0;
};

// What the two database kinds share: hand-made chunks at any path, sector knobs, header bytes,
// and the ways to get the file.
class Database {
 public:
  explicit Database(Layout file_layout) : layout_(file_layout) {}
  virtual ~Database() = default;

  Layout layout() const { return layout_; }

  // A hand-made chunk at the path of these key values (raw_at: of these key bytes), placed after
  // everything else of the section its first key opens (first key 0 for an empty path).
  void raw(const std::vector<std::uint64_t>& path, Bytes chunk);
  void raw_at(KeyPath path, Bytes chunk);

  SectorLayout sectors;
  std::uint8_t version_byte = 0x1E;  // HBAM7 header byte 521 (0x1E: version 12, else 7)

  // The whole stream, section by section.
  void emit(ChunkSink& out) const;
  // The stream cut into sector payloads (data sectors only), in stream order.
  std::vector<Bytes> payloads() const;
  // The file before its bytes are written: sectors numbered, chained and in place.
  RawFile build_raw() const;
  Bytes build() const;
  // Writes the file sector by sector, in file order, holding about one megabyte at a time; for
  // benchmark files with many (generated) records. The bytes equal build()'s.
  void write(const std::filesystem::path& path) const;

 protected:
  // First keys of the sections the description fills, and the chunks of one of them.
  virtual std::vector<std::uint64_t> section_keys() const = 0;
  virtual void emit_section(std::uint64_t first_key, ChunkSink& out) const = 0;

  Bytes key(std::uint64_t value) const { return key_bytes(layout_, value); }
  void emit_values(const KeyPath& record_path, const Record& record, ChunkSink& out) const;
  void emit_records(const KeyPath& base, const RecordList& records, ChunkSink& out) const;
  Bytes stored_text(std::string_view utf8) const;
  std::size_t sector_capacity() const;  // payload bytes a sector may hold
  std::size_t room() const;             // data bytes a long value's chunk may hold

 private:
  Layout layout_;
  std::map<std::uint64_t, std::vector<std::pair<KeyPath, Bytes>>> raw_;  // by first key
};

struct PoolObject {
  std::uint64_t id = 0;
  Bytes bytes;                       // stored as given (pool bytes are not masked)
  std::size_t piece_size = 0;        // bytes per segment (0: the largest that fits)
  std::vector<std::uint32_t> order;  // segment numbers in storage order (empty: 1, 2, ...)
  // What the object says about itself, stored before its segments under T + 128, 31, 5, O:
  std::optional<Bytes> directory;  // ref 2 (stream_directory)
  std::optional<Bytes> name;       // the FNAM stream's value (original_name_stream)
  std::optional<Bytes> size;       // the four bytes after a SIZE data item (opcode 0x1B)
};

// A pool object's stream directory: u16 count, then per stream its 4-character type and u32
// length.
Bytes stream_directory(const std::vector<std::pair<std::string, std::uint32_t>>& streams);
// The FNAM stream: u32 count 1, u8 length + the kind (masked SCSU), u16 length + the name.
Bytes original_name_stream(std::string_view kind, std::string_view name);
// The SIZE stream's value: u16 width, u16 height.
Bytes picture_size(std::uint16_t width, std::uint16_t height);

// The 26 bytes of an HBAM7 field definition: kind (1 normal, 2 calculation, 3 summary), data
// type (1 text, 2 number, 3 date, 4 time, 5 timestamp, 6 container), storage bits (0x01 global,
// 0x02 unstored), the most repetitions, and a normal field's option words: the index bits
// (byte 8: 0x80 value index, 0x20 word index), the creation/modification code (bytes 2-3), the
// auto-enter word (10-11), the validation word (12-15) and the maximum characters (22-23).
struct FieldSpec {
  std::uint8_t kind = 1;
  std::uint8_t type = 1;
  std::uint8_t storage = 0;
  std::uint16_t repetitions = 1;
  std::uint8_t indexes = 0;
  std::uint16_t stamp = 0;
  std::uint16_t auto_enter = 0;
  std::uint32_t validation = 0;
  std::uint16_t max_characters = 0;
};
Bytes field_definition(const FieldSpec& wanted);

// References of a field definition beside ref 2 (stored under T + 128, 3, 5, C).
inline constexpr std::uint32_t kFieldCommentRef = 3;
inline constexpr std::uint32_t kFieldValueListRef = 7;
inline constexpr std::uint32_t kFieldSerialNextRef = 12;
inline constexpr std::uint32_t kFieldConstantRef = 13;
inline constexpr std::uint32_t kFieldTagListRef = 218;
// The compiled form of Get(UUID), as an auto-enter calculation stores it (sub-key 5, ref 6).
inline const Bytes kCompiledUuid = {0x9B, 0x65};

// A tagged key as design records name one another: tag, length, key bytes.
Bytes tagged_key(std::uint8_t tag, const Bytes& key);
// The three-byte key form the relationship records use for occurrences: D0 and the two bytes of
// value - 0x80.
Bytes wide_key(std::uint64_t value);

// A global field's stored value (under T + 128, 8 of its table).
struct GlobalSpec {
  enum class Form {
    simple,    // one chunk with ref C at T + 128, 8
    long_one,  // at T + 128, 8, C: the 12-byte header as ref 0, then pieces 1..N of piece_size
               // bytes as data segments, the last one as a ref-N chunk when it fits one (255)
    segments,  // consecutive data segments numbered C at T + 128, 8 (a container)
  };
  std::uint64_t field = 0;
  Bytes stored;  // as stored (masked)
  Form form = Form::simple;
  std::size_t piece_size = 1000;
  std::optional<std::uint32_t> declared_length;  // long_one: the header's length (none: true)
};

// A table occurrence under 3, 17, 5, O: ref 16 its name, ref 2 "02 01, source, tagged key
// 03 <the base table's key>" and the 28 further bytes real files hold there (zeros).
struct OccurrenceSpec {
  std::uint64_t key = 0;
  std::string name;
  std::uint64_t table_id = 0;
  std::uint8_t source = 0x00;  // 00 this file, 04 another file
};

// A relationship under 3, 251, 5, R: ref 2 the tagged keys 04 <left>, 04 <right> (wide_key
// form) and 12 further zero bytes; its predicates under 3, 251, 5, R, 3 as ref n: the operator
// byte, then the tagged keys 02 <left field>, 02 <right field>.
struct PredicateSpec {
  std::uint8_t op = 0x00;  // 00 equal
  std::uint64_t left_field = 0;
  std::uint64_t right_field = 0;
};
struct RelationshipSpec {
  std::uint64_t id = 0;
  std::uint64_t left = 0;  // occurrence keys
  std::uint64_t right = 0;
  std::vector<PredicateSpec> predicates;  // refs 1, 2, ...
};

// A file's conventions block (stored under first key 2 as data segment 13): separators, date
// order and the AM/PM strings (stored masked, as SCSU), padded to 317 bytes as real blocks are.
struct ConventionsSpec {
  char16_t thousands = u',';
  char16_t decimal = u'.';
  char16_t date = u'/';
  char16_t time = u':';
  bool day_first = false;
  std::string am = " AM";
  std::string pm = " PM";
};
Bytes conventions_block(const ConventionsSpec& wanted);
// The conventions of a US, UK, German and Turkish file.
ConventionsSpec us_conventions();
ConventionsSpec uk_conventions();
ConventionsSpec german_conventions();
ConventionsSpec turkish_conventions();

// One table of an HBAM7 file. Its section holds, in this order: the column names (by number),
// the records (in the order given), the pool objects (in the order given), the raw chunks.
class Hbam7Table {
 public:
  explicit Hbam7Table(std::uint64_t table_id) : id(table_id) {}

  Hbam7Table& column(std::uint64_t number, std::string_view column_name);
  // Column number with its field definition (stored beside the name, ref 2 before ref 16).
  Hbam7Table& column(std::uint64_t number, std::string_view column_name, const FieldSpec& wanted);
  // A further reference of field number's definition: its stored bytes, or a text stored masked
  // (field_text). The flags of the definition decide what a reader makes of them.
  Hbam7Table& field_ref(std::uint64_t number, std::uint32_t ref, Bytes stored);
  Hbam7Table& field_text(std::uint64_t number, std::uint32_t ref, std::string_view utf8);
  // Value list id as ref 7 stores it: tagged key 02 <id>, then bytes real files hold behind.
  Hbam7Table& value_list_ref(std::uint64_t number, std::uint64_t list_id);
  // The compiled auto-enter calculation under sub-key 5, ref 6.
  Hbam7Table& compiled_calculation(std::uint64_t number, Bytes compiled);
  // Global values: text (masked SCSU) or bytes (masked), in the form given.
  Hbam7Table& global_text(std::uint64_t field, std::string_view utf8,
                          GlobalSpec::Form form = GlobalSpec::Form::simple,
                          std::size_t piece_size = 1000);
  Hbam7Table& global_bytes(std::uint64_t field, const Bytes& bytes,
                           GlobalSpec::Form form = GlobalSpec::Form::segments,
                           std::size_t piece_size = 1000);
  Hbam7Table& record(std::uint64_t record_id, std::vector<FieldValue> values);
  Hbam7Table& records(std::uint64_t count, RecordGenerator generate);
  // Pool object O: DATA_SEGMENT chunks numbered from 1 under T + 128, 31, 5, O.
  Hbam7Table& pool_object(std::uint64_t object_id, Bytes bytes, std::size_t piece_size = 0,
                          std::vector<std::uint32_t> order = {});
  // A hand-made chunk under the table key and these key values, after the table's own chunks.
  Hbam7Table& raw(std::vector<std::uint64_t> below, Bytes chunk);

  std::uint64_t id;
  std::optional<std::string> name;  // none: the table is never named
  std::map<std::uint64_t, std::string> columns;
  std::map<std::uint64_t, Bytes> definitions;  // stored definition bytes by column number
  std::map<std::uint64_t, std::map<std::uint32_t, Bytes>> field_refs;  // by column, by ref
  std::map<std::uint64_t, Bytes> compiled;                             // by column
  RecordList record_list;
  std::vector<GlobalSpec> globals;
  std::vector<PoolObject> pool;
  std::vector<std::pair<std::vector<std::uint64_t>, Bytes>> raw_chunks;
};

// HBAM7 layout: tables named under 3, 16, 5, T + 128 (ref 16), columns under T + 128, 3, 5, C
// (ref 16), records under T + 128, 5, R, pool objects under T + 128, 31, 5, O.
class Hbam7Database : public Database {
 public:
  Hbam7Database() : Database(Layout::hbam7) {}

  // Table T (created on first use; a name given later replaces the earlier one).
  Hbam7Table& table(std::uint64_t id, std::optional<std::string_view> name = std::nullopt);
  // The conventions block, stored under first key 2 (none: the file has no block).
  std::optional<Bytes> conventions;
  // The relationship graph, stored in the catalogue after the table list.
  std::vector<OccurrenceSpec> occurrences;      // in key order
  std::vector<RelationshipSpec> relationships;  // in id order
  // A relationship record given as its bytes (ref 2) and predicates (by ref), for odd ones.
  std::map<std::uint64_t, std::pair<Bytes, std::map<std::uint32_t, Bytes>>> raw_relationships;

 protected:
  std::vector<std::uint64_t> section_keys() const override;
  void emit_section(std::uint64_t first_key, ChunkSink& out) const override;

 private:
  void emit_catalogue(ChunkSink& out) const;
  void emit_graph(ChunkSink& out) const;
  void emit_table(const Hbam7Table& table, ChunkSink& out) const;
  void emit_column(const Hbam7Table& table, const KeyPath& base, std::uint64_t number,
                   ChunkSink& out) const;
  void emit_global(const KeyPath& base, const GlobalSpec& global, ChunkSink& out) const;
  void emit_pool_object(const KeyPath& base, const PoolObject& object, ChunkSink& out) const;

  std::map<std::uint64_t, Hbam7Table> tables_;  // by id
};

// Older layout: one table (named after the file), columns under 3, 5, C (ref 1 the Mac Roman
// name, ref 2 the type bytes when given), records under 5, R.
class OlderDatabase : public Database {
 public:
  OlderDatabase() : Database(Layout::older) {}

  OlderDatabase& column(std::uint64_t number, std::string_view name, Bytes type_bytes = {});
  OlderDatabase& record(std::uint64_t record_id, std::vector<FieldValue> values);
  OlderDatabase& records(std::uint64_t count, RecordGenerator generate);

 protected:
  std::vector<std::uint64_t> section_keys() const override;
  void emit_section(std::uint64_t first_key, ChunkSink& out) const override;

 private:
  struct Column {
    std::string name;
    Bytes type_bytes;
  };
  std::map<std::uint64_t, Column> columns_;
  RecordList records_;
};

// A file of hand-made payloads, chained in file order (sectors 2, 3, ...).
RawFile raw_file(Layout layout, std::vector<Bytes> payloads);

// Damage helpers for built files.
RawSector& sector_number(RawFile& file, std::size_t number);  // sector number 2 or more
void link(RawFile& file, std::size_t from, std::int32_t to);  // sector from's next becomes to
// The file's bytes up to (not including) sector number.
Bytes cut_before_sector(const Bytes& file, Layout layout, std::size_t number);

}  // namespace kelpsift::test
