// libFuzzer target: any bytes as a database file, read the way the export reads it: open, the
// table list, then per table its columns, its container map (every pool object joined) and its
// records, each value checked. Inputs whose size or sector count is wrong are also read once
// repaired (cut or padded to whole sectors, the count set to match), so that mutations which
// change the length still reach the readers behind the open.
//
// Not part of the main build or of `make test`; `make fuzz` builds it with clang++ and runs it
// for 60 seconds. By hand:
//   cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ && cmake --build build-fuzz
//   build-fuzz/make_fuzz_corpus build-fuzz/corpus
//   build-fuzz/fuzz_reader -artifact_prefix=/tmp/kelpsift-fuzz/ build-fuzz/corpus
// A crash leaves its input under the artifact prefix; run fuzz_reader on that file to replay it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/container_pool.h"
#include "reader/catalogue.h"
#include "reader/container_encoding.h"
#include "reader/db_file.h"
#include "reader/records.h"

namespace kelpsift {
namespace {

constexpr std::size_t kMaxTablesRead = 16;

// The input lives in one memory file for the whole process; db_open reads it by its /proc path.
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

  const char* hold(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    return path_.c_str();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// A crash here is what the sanitizers or the fuzzer report; a wrong value is made one.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_reader: %s\n", what);
  std::abort();
}

// A payload has at least one byte; a text holds no NUL, and it is a pool reference exactly when
// it ends in the marker with a byte before it. Every byte is read.
int check_value(std::int32_t, const ColumnInfo& column, const FieldValue& value, void*) {
  require(std::memchr(column.name, '\0', kNameSize) != nullptr, "a column name without its NUL");
  if (value.kind == FieldValue::Kind::payload) {
    require(!value.bytes.empty(), "an empty payload");
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : value.bytes) sum = static_cast<std::uint8_t>(sum + byte);
    (void)sum;
    return 0;
  }
  require(value.text.find('\0') == std::string_view::npos, "a text holding a NUL");
  require((value.kind == FieldValue::Kind::pool_reference) == is_pool_reference(value.text),
          "a pool reference of the wrong kind");
  return 0;
}

void touch_pool_object(std::uint32_t, const std::uint8_t* bytes, std::size_t length, void* user) {
  auto& sum = *static_cast<std::uint64_t*>(user);
  for (std::size_t i = 0; i < length; ++i) sum += bytes[i];
}

void read_everything(const char* path) {
  int code = ERR_NONE;
  DbFilePtr file = db_open(path, &code);
  if (!file) return;
  TableListPtr tables = read_tables(*file, &code);
  require(tables != nullptr && code == ERR_NONE, "the table list failed");
  const std::size_t count = std::min(tables->items.size(), kMaxTablesRead);
  for (std::size_t t = 0; t < count; ++t) {
    const TableInfo& table = tables->items[t];
    require(std::memchr(table.name, '\0', kNameSize) != nullptr, "a table name without its NUL");
    ColumnListPtr columns = read_columns(*file, table, &code);
    require(columns != nullptr, "no column list");
    ContainerMapPtr map = build_container_map(*file, table.id);
    require(map != nullptr, "no container map");
    std::uint64_t sum = 0;
    for_each_pool_object(*file, map.get(), touch_pool_object, &sum);
    read_records(*file, table, check_value, nullptr);
  }
}

// The input cut or padded to whole sectors of the layout its header names, with sector 1's
// count set to match; empty when there is no header to go by.
std::vector<std::uint8_t> repaired(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeaderRead = 1024;
  if (size < kHeaderRead) return {};
  const bool hbam7 = std::memcmp(data + 15, "HBAM7", 5) == 0;
  const std::size_t sector = hbam7 ? 4096 : 1024;
  const std::size_t header = hbam7 ? 4096 : 2048;
  const std::size_t next_offset = hbam7 ? 8 : 6;
  const std::size_t sectors =
      std::max<std::size_t>(1, (size + sector - 1 - std::min(size, header)) / sector);
  std::vector<std::uint8_t> out(data, data + std::min(size, header + sectors * sector));
  out.resize(header + sectors * sector, 0);
  const auto count = static_cast<std::uint32_t>(sectors);
  for (unsigned i = 0; i < 4; ++i) {
    out[header + next_offset + i] = static_cast<std::uint8_t>(count >> (8 * (3 - i)));
  }
  return out;
}

}  // namespace
}  // namespace kelpsift

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kelpsift::MemoryFile memory;
  kelpsift::read_everything(memory.hold(data, size));
  const std::vector<std::uint8_t> fixed = kelpsift::repaired(data, size);
  if (!fixed.empty() && (fixed.size() != size || !std::equal(fixed.begin(), fixed.end(), data))) {
    kelpsift::read_everything(memory.hold(fixed.data(), fixed.size()));
  }
  return 0;
}
