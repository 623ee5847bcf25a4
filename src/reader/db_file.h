// The open database file: header recognition, the two sector layouts, every sector held in
// memory, and the reader's closed error vocabulary. Nothing here prints except the debug
// channel, which is live only while the reader debug flag is on.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

namespace kelpsift {

// ReaderError is a plain integer code; reader_error_message gives its fixed text.
enum ReaderError : int {
  ERR_NONE = 0,
  ERR_OPEN = 1,
  ERR_READ = 2,
  ERR_SEEK = 3,
  ERR_NO_MEMORY = 4,
  ERR_NO_FMEMOPEN = 5,
  ERR_BAD_MAGIC = 6,
  ERR_BAD_SECTOR = 7,
  ERR_BAD_SECTOR_COUNT = 8,
  ERR_DATA_EXCEEDS_SECTOR = 9,
  ERR_INCOMPLETE_SECTOR = 10,
  ERR_UNRECOGNIZED_CODE = 11,
  ERR_UNSUPPORTED_CHARSET = 12,
  ERR_ABORTED = 13,
  ERR_ENCRYPTED = 14,
};

// Fixed message of a code; "unknown error" outside 0-14.
const char* reader_error_message(int code);

// Process-wide reader debug flag (off at start) and its printf-style channel to stderr.
void set_reader_debug(int flag);
void reader_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Unsigned big-endian integer of width 2 or 4 at bytes; 0 for any other width.
std::uint32_t read_be_uint(const std::uint8_t* bytes, unsigned width);

// A view of bytes inside a sector payload; never owns them (they live until db_close).
struct ChunkRef {
  std::uint32_t len = 0;
  const std::uint8_t* bytes = nullptr;

  std::span<const std::uint8_t> span() const { return {bytes, len}; }
};

enum ChunkKind : std::int32_t {
  CHUNK_PUSH = 0,              // opens a path level; data is the level's key
  CHUNK_POP = 1,               // closes the innermost level
  CHUNK_DATA_SIMPLE = 2,       // a value with no field reference
  CHUNK_FIELD_REF_SIMPLE = 3,  // a value for the field numbered ref_simple
  CHUNK_FIELD_REF_LONG = 4,    // a value for the field named by the key bytes ref
  CHUNK_DATA_SEGMENT = 5,      // segment number segment_index of a long value
};

// One decoded item of a payload. A sector keeps its chunks in one array, in payload order.
// path, path_depth and version are filled in by the walker just before delivery and are valid
// only during that callback.
struct Chunk {
  ChunkRef ref;
  ChunkRef data;
  ChunkKind kind = CHUNK_PUSH;
  const ChunkRef* const* path = nullptr;
  std::uint8_t path_depth = 0;
  std::uint8_t version = 0;
  std::uint16_t segment_index = 0;
  std::uint16_t ref_simple = 0;
};

// The walker's key path. Entry i points at the data of the PUSH chunk that opened level i.
// Entries at and above depth are stale. capacity is entries.size().
struct ChunkPath {
  std::size_t depth = 0;
  std::vector<const ChunkRef*> entries;

  std::size_t capacity() const { return entries.size(); }
};

enum class DecodeState : std::uint8_t { pending, ready, failed };

// One fixed-size unit of the file, payload copied out of it.
struct Sector {
  std::int32_t next = 0;    // next sector of the chain, 0 at its end; in sector 1 the count
  std::uint16_t level = 0;  // HBAM7: level in the B-tree, 0 for data sectors; older layout: 0
  DecodeState decode_state = DecodeState::pending;
  int decode_error = ERR_NONE;  // the failure code once decode_state is failed
  std::vector<Chunk> chunks;    // built by the first walk that reaches the sector
  std::uint32_t payload_len = 0;
  std::unique_ptr<std::uint8_t[]> payload;

  std::span<const std::uint8_t> payload_span() const { return {payload.get(), payload_len}; }
};

inline constexpr std::size_t kFileNameSize = 64;

struct DbFile {
  std::FILE* file = nullptr;
  char file_name[kFileNameSize] = {};  // last path component, at most 63 bytes
  std::int32_t version = 0;            // 12 or 7 for HBAM7, 0 for the older layout
  std::int64_t file_size = 0;
  unsigned sector_size = 0;
  unsigned sector_header_size = 0;
  unsigned next_offset = 0;
  int length_offset = -1;
  iconv_t text_converter = nullptr;  // Mac Roman to UTF-8 (older layout), else none
  std::uint8_t text_mask = 0;
  ChunkPath path;
  std::uint32_t sector_count = 0;
  std::vector<std::unique_ptr<Sector>> sectors;  // sector k is entry k - 1

  bool is_hbam7() const { return version > 6; }
  Sector* sector(std::int64_t number) const {
    return number >= 1 && number <= sector_count ? sectors[number - 1].get() : nullptr;
  }
};

// Releases everything a DbFile holds; accepts none and a partly built file.
void db_close(DbFile* file);

struct DbFileCloser {
  void operator()(DbFile* file) const { db_close(file); }
};
using DbFilePtr = std::unique_ptr<DbFile, DbFileCloser>;

// Opens and loads a database file; none on failure with the code stored in error_out (when
// given; untouched on success).
DbFilePtr db_open(const char* path, int* error_out);

// Internal steps of db_open, public for the tests.
int parse_file_header(DbFile& file);
std::unique_ptr<Sector> parse_sector(const DbFile& file, const std::uint8_t* raw, int* error_out);

}  // namespace kelpsift
