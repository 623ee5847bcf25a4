#include "reader/db_file.h"

#include <cstdarg>

namespace kelpsift {

namespace {

constexpr const char* kErrorMessages[] = {
    "no error",
    "cannot open file",
    "read error",
    "seek error",
    "out of memory",
    "fmemopen not available",
    "bad magic number (not a supported FileMaker file)",
    "bad sector",
    "bad sector count",
    "data exceeds sector size",
    "incomplete sector",
    "unrecognized code",
    "unsupported character set",
    "aborted",
    "encrypted (Encryption at Rest)",
};
static_assert(std::size(kErrorMessages) == ERR_ENCRYPTED + 1);

int reader_debug_flag = 0;

}  // namespace

const char* reader_error_message(int code) {
  if (code < 0 || code > ERR_ENCRYPTED) return "unknown error";
  return kErrorMessages[code];
}

void set_reader_debug(int flag) { reader_debug_flag = flag; }

void reader_debug(const char* format, ...) {
  if (!reader_debug_flag) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

std::uint32_t read_be_uint(const std::uint8_t* bytes, unsigned width) {
  if (width == 2) return static_cast<std::uint32_t>(bytes[0] << 8 | bytes[1]);
  if (width == 4) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  }
  return 0;
}

// db_open, db_close, parse_file_header, parse_sector: to be written.
void db_close(DbFile* file) { delete file; }
DbFilePtr db_open(const char*, int* error_out) {
  if (error_out) *error_out = ERR_OPEN;
  return nullptr;
}

}  // namespace kelpsift
