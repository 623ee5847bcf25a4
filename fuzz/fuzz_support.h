// What the reader's libFuzzer targets share: the input held as a file that db_open can read, a
// file of either layout made from fuzzed sector bytes behind a builder-made header, and the
// checks that turn a wrong result into a crash the fuzzer reports.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "support/file_builder.h"

namespace kelpsift::fuzz {

using test::Bytes;
using test::Layout;

// A wrong value found by a target: reported like a crash, so that libFuzzer keeps the input.
inline void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "kelpsift fuzz check failed: %s\n", what);
  std::abort();
}

// The input lives in one memory-backed file for the whole process; db_open reads it by its
// /proc path, so nothing is written to disk and src/ needs no way to open bytes.
class MemoryFile {
 public:
  MemoryFile() {
    fd_ = memfd_create("kelpsift-fuzz", 0);
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the file's bytes and returns the path to open.
  const char* hold(std::span<const std::uint8_t> bytes) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    return path_.c_str();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Where the next-sector link lies inside a sector of each layout (4 bytes, big-endian).
inline std::size_t next_link_offset(Layout layout) {
  return layout == Layout::hbam7 ? 8 : 6;
}

inline constexpr std::uint8_t kVersion12Byte = 0x1E;
inline constexpr std::uint8_t kVersion7Byte = 0x1D;

// A file of the layout: the builder's header and index sector, then the fuzzed bytes as sectors
// 2, 3, ... (the last one zero-padded), repeated until there are at least min_sectors of them.
// Each repetition's links are moved along with it, so it forms chains of its own. The index
// sector's count matches, so every input passes the open's size check.
inline Bytes file_of_sectors(Layout layout, std::uint8_t version_byte,
                             std::span<const std::uint8_t> sector_bytes,
                             std::size_t min_sectors = 0) {
  test::RawFile raw;
  raw.layout = layout;
  raw.version_byte = version_byte;
  Bytes file = test::build_raw_file(raw);  // header and the index sector alone
  const std::size_t size = test::sector_size(layout);
  const std::size_t first = test::sector_offset(layout, 2);
  file.resize(first);

  const std::size_t given = (sector_bytes.size() + size - 1) / size;
  if (given == 0) min_sectors = 0;
  const std::size_t copies =
      given == 0 ? 0 : std::max<std::size_t>(1, (min_sectors + given - 1) / given);
  Bytes one(given * size, 0);
  std::copy(sector_bytes.begin(), sector_bytes.end(), one.begin());
  const std::size_t link = next_link_offset(layout);
  for (std::size_t copy = 0; copy < copies; ++copy) {
    const std::size_t start = file.size();
    file.insert(file.end(), one.begin(), one.end());
    if (copy == 0) continue;
    for (std::size_t s = 0; s < given; ++s) {
      const std::size_t at = start + s * size + link;
      const std::uint32_t next = static_cast<std::uint32_t>(file[at]) << 24 | file[at + 1] << 16 |
                                 file[at + 2] << 8 | file[at + 3];
      if (next >= 2 && next < 2 + given) {
        test::put_be(file, at, static_cast<std::uint32_t>(next + copy * given), 4);
      }
    }
  }
  const auto count = static_cast<std::uint32_t>(1 + copies * given);
  test::put_be(file, test::sector_offset(layout, 1) + link, count, 4);
  return file;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
inline bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = value << 6 | (next & 0x3F);
    }
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// A fixed-size name field holds its NUL and UTF-8 before it.
inline bool is_name(const char* field, std::size_t size) {
  const auto* end = static_cast<const char*>(std::memchr(field, '\0', size));
  return end != nullptr && is_utf8(std::string_view(field, static_cast<std::size_t>(end - field)));
}

}  // namespace kelpsift::fuzz
