// The open database file: header recognition, the two sector layouts and what the run keeps of
// every sector. Sector bytes are read when a walk needs them; the file keeps no payloads and no
// decoded chunks. Nothing here prints except the debug channel, which is live only for a file
// opened with OpenOptions::debug.
#pragma once

#include <iconv.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "reader/errors.h"

namespace kelpsift {

// Unsigned big-endian integer of width 2 or 4 at bytes; 0 for any other width.
std::uint32_t read_be_uint(const std::uint8_t* bytes, unsigned width);

// A view of bytes inside a sector payload; never owns them. Views handed to a walk callback are
// valid only during that callback.
struct ChunkRef {
  std::uint32_t len = 0;
  const std::uint8_t* bytes = nullptr;

  std::span<const std::uint8_t> span() const { return {bytes, len}; }
};

enum ChunkKind : std::int32_t {
  CHUNK_PUSH = 0,              // opens a path level; data is the level's key
  CHUNK_POP = 1,               // closes the innermost level
  CHUNK_DATA_SIMPLE = 2,       // a value with no field reference (ref: bytes that follow it)
  CHUNK_FIELD_REF_SIMPLE = 3,  // a value for the field numbered ref_simple
  CHUNK_FIELD_REF_LONG = 4,    // a value for the field named by the key bytes ref
  CHUNK_DATA_SEGMENT = 5,      // segment number segment_index of a long value
};

// A value that a walk's sector work made of a chunk on the thread that decoded it (the record
// reader defines it).
struct SectorValue;

// One decoded item of a payload. path, path_depth, version and sector are filled in by the walk
// just before delivery and are valid only during that callback; so is sector_value.
struct Chunk {
  ChunkRef ref;
  ChunkRef data;
  // The further bytes of a keyed data item (HBAM7 0x19-0x1D): data is the key, tail its value
  // (a display order's position and the object id at it). Empty for every other item.
  ChunkRef tail;
  ChunkKind kind = CHUNK_PUSH;
  const ChunkRef* const* path = nullptr;
  const std::uint64_t* path_keys = nullptr;  // the key values of path, when the walk gives them
  std::uint32_t sector = 0;                  // the sector number the chunk was decoded from
  std::uint16_t data_offset = 0;             // where data begins inside the sector payload
  std::uint8_t path_depth = 0;
  std::uint8_t version = 0;
  std::uint16_t segment_index = 0;
  std::uint16_t ref_simple = 0;
  const SectorValue* sector_value = nullptr;  // none unless the walk's sector work made one
};

// Where a chunk lies, by the values of its first two enclosing keys, packed first key high.
// Chunks of a sector are sorted by path, so a sector covers the positions from its lowest to its
// highest.
using SectionPosition = std::uint64_t;
constexpr SectionPosition section_position(std::uint64_t first_key, std::uint64_t second_key) {
  return first_key << 32 | (second_key & 0xFFFFFFFFu);
}
inline constexpr std::uint64_t kAnySecondKey = 0xFFFFFFFFu;

// What the run keeps of one sector: its link and level from the header and, from the decode at
// open, whether it delivers chunks and the positions they cover.
struct SectorInfo {
  std::int32_t next = 0;    // next sector of the chain, 0 at its end; in sector 1 the count
  std::uint16_t level = 0;  // HBAM7: level in the B-tree, 0 for data sectors; older layout: 0
  ReaderError decode_error = ReaderError::none;  // why the payload cannot be decoded, else none
  bool has_chunks : 1 = false;     // a data sector that decoded into at least one chunk
  bool on_live_chain : 1 = false;  // reached by the links from sector 2, not by the scan
  bool stopped_early : 1 = false;  // decoding stopped with bytes unread (DbFile::unread)
  SectionPosition lowest = 0;      // the positions its chunks cover
  SectionPosition highest = 0;
};

inline constexpr std::size_t kFileNameSize = 64;

// Where the decoding of a payload stopped at an unrecognized opcode with non-zero bytes after it:
// the opcode, its offset in the payload, and the bytes after it up to the last non-zero one, none
// of which is read.
struct UnreadTail {
  std::uint16_t offset = 0;
  std::uint16_t bytes_left = 0;  // 0: the decode did not stop early
  std::uint8_t code = 0;
};

struct StoppedSector {
  std::uint32_t number = 0;
  UnreadTail unread;
};

// A sector the decoder had something to say about at open. The walk that first passes it
// decodes it again to tell the file's sink what was said (once per run): always, or only on the
// debug channel. Only the place is kept, so a file of bad sectors costs no text in memory.
struct SectorDiagnostic {
  std::uint32_t walk_position = 0;
  std::uint32_t sector = 0;
  bool debug_only = true;
};

class DecodePool;

// Told as a walk delivers its sectors: how many of the walk's sectors are done, of how many.
using WalkProgress = void (*)(std::size_t done, std::size_t total, void* user);

// A walk's decode buffers, kept for the next walk (the walker defines them).
struct WalkBuffers;
struct WalkBuffersDeleter {
  void operator()(WalkBuffers* buffers) const;
};

struct DbFile {
  DbFile();
  ~DbFile();
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  int fd = -1;
  char file_name[kFileNameSize] = {};  // last path component, at most 63 bytes
  std::int32_t version = 0;            // 12 or 7 for HBAM7, 0 for the older layout
  std::int64_t file_size = 0;
  unsigned sector_size = 0;
  unsigned sector_header_size = 0;
  unsigned next_offset = 0;
  int length_offset = -1;
  int level_offset = -1;
  unsigned first_sector_offset = 0;
  iconv_t text_converter = nullptr;  // Mac Roman to UTF-8 (older layout), else none
  std::uint8_t text_mask = 0;
  std::uint32_t sector_count = 0;
  std::vector<SectorInfo> sectors;            // sector k is entry k - 1
  std::vector<std::uint32_t> walk_order;      // every sector from 2 on, in block-chain order
  std::vector<SectorDiagnostic> diagnostics;  // by walk position
  std::vector<StoppedSector> stopped;         // the data sectors that stopped early, by number
  unsigned jobs = 1;
  bool debug = false;                // the debug channel is live (OpenOptions::debug)
  DiagnosticSink* sink = nullptr;    // where the reader's words go (OpenOptions::sink)
  std::unique_ptr<DecodePool> pool;  // worker threads when jobs > 1
  // Told by every walk; set before a walk starts, never while one runs.
  WalkProgress walk_progress = nullptr;  // none: no one is told
  void* walk_progress_user = nullptr;

  // What the walks share, guarded so that two walks of the file may run on two threads: the
  // diagnostics told so far (once per run, in walk order, under walk_mutex), the decode
  // buffers of finished walks for the next ones, and whether a walk has the pool's workers (the
  // pool runs one job at a time; a second walk meanwhile decodes on its own thread).
  std::mutex walk_mutex;
  std::atomic<std::size_t> diagnostics_printed{0};
  std::vector<std::unique_ptr<WalkBuffers, WalkBuffersDeleter>> spare_walk_buffers;
  std::atomic<bool> pool_taken{false};

  bool is_hbam7() const { return version > 6; }
  const SectorInfo* sector(std::int64_t number) const {
    return number >= 1 && number <= sector_count ? &sectors[number - 1] : nullptr;
  }
};

// A data sector whose payload cannot be decoded (whatever it held is missing from every walk),
// or one whose decoding stopped early (what lies after the stop is missing).
struct DamagedSector {
  std::uint32_t number = 0;
  ReaderError error = ReaderError::none;  // none for a sector that stopped early
  bool on_live_chain = false;  // else found only by the scan for sectors no chain reaches
  UnreadTail unread;           // a sector that stopped early: where, and what is left
};

// The damaged sectors in walk order.
std::vector<DamagedSector> damaged_sectors(const DbFile& file);

// Releases everything a DbFile holds; accepts none and a partly built file.
void db_close(DbFile* file);

struct DbFileCloser {
  void operator()(DbFile* file) const { db_close(file); }
};
using DbFilePtr = std::unique_ptr<DbFile, DbFileCloser>;

// How a file is opened and read: fixed from the open to the close.
struct OpenOptions {
  unsigned jobs = 1;   // threads that decode sectors
  bool debug = false;  // the decoder's debug text goes to the sink too
  // Where the decoder's words and the debug text go; none: nowhere. It outlives the file.
  DiagnosticSink* sink = nullptr;
};

// Opens a database file and indexes its sectors (decoding each once, on options.jobs threads);
// none on failure with the code stored in error_out (when given; untouched on success).
// system_error_out, when given, receives the errno behind ReaderError::open, ReaderError::seek or
// ReaderError::read (0 where the system gave none, as for a file that ends early, and for every
// other code).
DbFilePtr db_open(const char* path, ReaderError* error_out, const OpenOptions& options,
                  int* system_error_out = nullptr);
inline DbFilePtr db_open(const char* path, ReaderError* error_out, unsigned jobs = 1,
                         int* system_error_out = nullptr) {
  return db_open(path, error_out, OpenOptions{jobs, false, nullptr}, system_error_out);
}

// The number of threads that --jobs defaults to: the cores this process may use.
unsigned default_jobs();

// Reads up to length bytes at offset into out, a read cut short by a signal taken up again;
// returns the bytes read (fewer when the file ends first, errno then 0, or a read fails, errno
// then set).
std::size_t read_at(int fd, std::uint8_t* out, std::size_t length, std::int64_t offset);

// Reads sector number's raw bytes into raw (sector_size bytes) and returns its payload inside
// raw; ReaderError::read when the file ends early, ReaderError::bad_sector when an older-layout
// length field exceeds the payload.
ReaderError read_sector(const DbFile& file, std::uint32_t number, std::uint8_t* raw,
                        std::span<const std::uint8_t>* payload);

// Internal steps of db_open, public for the tests.
ReaderError parse_file_header(DbFile& file);
// The payload of raw sector bytes and the header fields kept of it; ReaderError::bad_sector for an
// older-layout length above the payload's room.
ReaderError parse_sector(const DbFile& file, const std::uint8_t* raw, SectorInfo& info,
                         std::span<const std::uint8_t>* payload);

}  // namespace kelpsift
