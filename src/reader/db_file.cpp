// Opening a database file: header recognition, the choice of sector layout, reading a sector on
// demand, and the index of every sector made once at open.
//
// All multi-byte integers are big-endian. Sector numbers are 1-based; sector 1 is the index
// sector, whose next field holds the number of sectors (itself included).
//
// File header (the first 1024 bytes are read, whatever the layout):
//   OFFSET  SIZE  MEANING
//   0       15    signature 00 01 00 00 00 02 00 01 00 05 00 02 00 02 C0
//   15      4     "HBAM"
//   19      1     layout letter: 'e' encrypted at rest, '7' HBAM7 layout, anything else older
//   521     1     HBAM7 only: 0x1E version 12, any other value version 7
//   other         not interpreted
// The header occupies 4096 bytes (HBAM7) or 2048 bytes (older); sectors follow back to back.
//
// HBAM7 sector (4096 bytes):
//   OFFSET  SIZE  MEANING
//   0       4     not interpreted
//   4       4     previous sector number (not read)
//   8       4     next sector number, 0 ends the chain; in sector 1 the sector count
//   12      2     level in the B-tree: 0 for data sectors, above 0 for interior sectors
//   14      6     not interpreted
//   20      4076  payload, always full length
//
// Older sector (1024 bytes):
//   OFFSET  SIZE    MEANING
//   0       2       not interpreted
//   2       4       previous sector number (not read)
//   6       4       next sector number, 0 ends the chain; in sector 1 the sector count
//   10      2       not interpreted
//   12      2       payload length, at most 1010
//   14      length  payload
#include "reader/db_file.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "reader/decode_pool.h"
#include "reader/sector_index.h"
#include "reader/utf8.h"

namespace kelpsift {

namespace {

// The facts of one sector layout, chosen once by parse_file_header.
struct SectorLayout {
  unsigned sector_size;
  unsigned header_size;  // the payload's offset inside a sector
  unsigned next_offset;
  int length_offset;  // -1: the payload fills the rest of the sector
  int level_offset;   // -1: the layout carries no tree level
  std::uint8_t text_mask;
  unsigned first_sector_offset;
};

constexpr SectorLayout kHbam7Layout{4096, 20, 8, -1, 12, 0x5A, 4096};
constexpr SectorLayout kOlderLayout{1024, 14, 6, 12, -1, 0, 2048};

constexpr std::size_t kHeaderReadSize = 1024;
constexpr std::uint8_t kSignature[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
                                       0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0};
constexpr std::size_t kMagicOffset = sizeof kSignature;
constexpr std::string_view kEncryptedMagic = "HBAMe";
constexpr std::string_view kHbam7Magic = "HBAM7";
constexpr std::size_t kVersionByteOffset = 521;
constexpr std::uint8_t kVersion12Byte = 0x1E;

const SectorLayout& layout_of(const DbFile& file) {
  return file.is_hbam7() ? kHbam7Layout : kOlderLayout;
}

void apply_layout(DbFile& file, const SectorLayout& layout) {
  file.sector_size = layout.sector_size;
  file.sector_header_size = layout.header_size;
  file.next_offset = layout.next_offset;
  file.length_offset = layout.length_offset;
  file.level_offset = layout.level_offset;
  file.first_sector_offset = layout.first_sector_offset;
  file.text_mask = layout.text_mask;
}

bool magic_is(const std::uint8_t* header, std::string_view magic) {
  return std::memcmp(header + kMagicOffset, magic.data(), magic.size()) == 0;
}

// POSIX basename: trailing slashes are ignored; "" gives "." and a path of slashes "/".
std::string_view last_path_component(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t last = path.find_last_not_of('/');
  if (last == std::string_view::npos) return "/";
  path = path.substr(0, last + 1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void store_file_name(DbFile& file, const char* path) {
  std::string_view name = utf8_prefix(last_path_component(path), kFileNameSize - 1);
  std::memcpy(file.file_name, name.data(), name.size());
  file.file_name[name.size()] = '\0';
}

ReaderError measure_file(DbFile& file) {
  const off_t size = lseek(file.fd, 0, SEEK_END);
  if (size < 0) return ReaderError::seek;
  file.file_size = size;
  return ReaderError::none;
}

// Reads exactly length bytes at offset; false when the file ends first (errno 0) or the read
// fails (errno set).
bool read_exactly(int fd, std::uint8_t* out, std::size_t length, std::int64_t offset) {
  return read_at(fd, out, length, offset) == length;
}

// The count must account for the file's size exactly, which also backs every allocation
// made from it.
bool sector_count_fits(const DbFile& file, std::int32_t count) {
  if (count <= 0) return false;
  const SectorLayout& layout = layout_of(file);
  std::int64_t expected = static_cast<std::int64_t>(layout.first_sector_offset) +
                          static_cast<std::int64_t>(count) * layout.sector_size;
  return expected == file.file_size;
}

ReaderError load_file(DbFile& file, const char* path) {
  if (const ReaderError error = measure_file(file); error != ReaderError::none) return error;
  store_file_name(file, path);
  if (const ReaderError error = parse_file_header(file); error != ReaderError::none) return error;

  std::vector<std::uint8_t> raw(file.sector_size);
  if (!read_exactly(file.fd, raw.data(), raw.size(), file.first_sector_offset)) {
    return ReaderError::read;
  }
  SectorInfo index;
  if (const ReaderError error = parse_sector(file, raw.data(), index, nullptr);
      error != ReaderError::none) {
    return error;
  }
  if (!sector_count_fits(file, index.next)) return ReaderError::bad_sector_count;

  file.sector_count = static_cast<std::uint32_t>(index.next);
  file.sectors.resize(file.sector_count);
  file.sectors[0] = index;
  return index_sectors(file);
}

}  // namespace

std::uint32_t read_be_uint(const std::uint8_t* bytes, unsigned width) {
  if (width == 2) return static_cast<std::uint32_t>(bytes[0] << 8 | bytes[1]);
  if (width == 4) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  }
  return 0;
}

ReaderError parse_file_header(DbFile& file) {
  std::uint8_t header[kHeaderReadSize];
  if (!read_exactly(file.fd, header, sizeof header, 0)) return ReaderError::read;
  if (std::memcmp(header, kSignature, sizeof kSignature) != 0) return ReaderError::bad_magic;
  if (magic_is(header, kEncryptedMagic)) return ReaderError::encrypted;

  const SectorLayout* layout = &kOlderLayout;
  if (magic_is(header, kHbam7Magic)) {
    layout = &kHbam7Layout;
    file.version = header[kVersionByteOffset] == kVersion12Byte ? 12 : 7;
  } else {
    file.version = 0;
    iconv_t converter = iconv_open("UTF-8", "MACINTOSH");
    if (converter == reinterpret_cast<iconv_t>(-1)) return ReaderError::unsupported_charset;
    file.text_converter = converter;
  }
  apply_layout(file, *layout);
  return ReaderError::none;
}

ReaderError parse_sector(const DbFile& file, const std::uint8_t* raw, SectorInfo& info,
                         std::span<const std::uint8_t>* payload) {
  std::uint32_t payload_len = file.sector_size - file.sector_header_size;
  if (file.length_offset >= 0) {
    const std::uint32_t length = read_be_uint(raw + file.length_offset, 2);
    if (length > payload_len) return ReaderError::bad_sector;
    payload_len = length;
  }
  info.next = static_cast<std::int32_t>(read_be_uint(raw + file.next_offset, 4));
  if (file.level_offset >= 0) {
    info.level = static_cast<std::uint16_t>(read_be_uint(raw + file.level_offset, 2));
  }
  if (payload) *payload = {raw + file.sector_header_size, payload_len};
  return ReaderError::none;
}

std::size_t read_at(int fd, std::uint8_t* out, std::size_t length, std::int64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = 0;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

ReaderError read_sector(const DbFile& file, std::uint32_t number, std::uint8_t* raw,
                        std::span<const std::uint8_t>* payload) {
  if (number < 1 || number > file.sector_count) return ReaderError::read;
  const std::int64_t offset =
      file.first_sector_offset + static_cast<std::int64_t>(number - 1) * file.sector_size;
  if (!read_exactly(file.fd, raw, file.sector_size, offset)) return ReaderError::read;
  SectorInfo ignored;
  return parse_sector(file, raw, ignored, payload);
}

std::vector<DamagedSector> damaged_sectors(const DbFile& file) {
  std::vector<DamagedSector> damaged;
  for (const std::uint32_t number : file.walk_order) {
    const SectorInfo& sector = *file.sector(number);
    if (sector.decode_error != ReaderError::none) {
      damaged.push_back({number, sector.decode_error, sector.on_live_chain, {}});
    } else if (sector.stopped_early) {
      const auto stop = std::lower_bound(
          file.stopped.begin(), file.stopped.end(), number,
          [](const StoppedSector& entry, std::uint32_t wanted) { return entry.number < wanted; });
      if (stop != file.stopped.end() && stop->number == number) {
        damaged.push_back({number, ReaderError::none, sector.on_live_chain, stop->unread});
      }
    }
  }
  return damaged;
}

DbFile::DbFile() = default;
DbFile::~DbFile() = default;

void db_close(DbFile* file) {
  if (!file) return;
  file->pool.reset();
  if (file->fd >= 0) close(file->fd);
  if (file->text_converter) iconv_close(file->text_converter);
  delete file;
}

namespace {

// The calling thread decodes too, so jobs threads in all; where no thread can be started the
// file is read on the calling thread alone.
void start_workers(DbFile& file) {
  if (file.jobs <= 1) return;
  try {
    file.pool = std::make_unique<DecodePool>(file.jobs - 1);
  } catch (const std::system_error&) {
    file.jobs = 1;
  }
}

}  // namespace

unsigned default_jobs() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

DbFilePtr db_open(const char* path, ReaderError* error_out, const OpenOptions& options,
                  int* system_error_out) {
  errno = 0;
  const int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    if (error_out) *error_out = ReaderError::open;
    if (system_error_out) *system_error_out = path ? errno : 0;
    return nullptr;
  }
  ReaderError error = ReaderError::none;
  int system_error = 0;
  DbFilePtr file;
  try {
    file.reset(new DbFile{});
    file->fd = fd;
    file->jobs = std::max(1u, options.jobs);
    file->debug = options.debug;
    file->sink = options.sink;
    start_workers(*file);
    errno = 0;
    error = load_file(*file, path);
    system_error = errno;
  } catch (const std::bad_alloc&) {
    if (!file) close(fd);
    error = ReaderError::no_memory;
  }
  if (error != ReaderError::none) {
    if (error_out) *error_out = error;
    if (system_error_out) {
      const bool system_failure = error == ReaderError::read || error == ReaderError::seek;
      *system_error_out = system_failure ? system_error : 0;
    }
    return nullptr;
  }
  return file;
}

}  // namespace kelpsift
