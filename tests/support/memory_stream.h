// An output stream held in memory, for tests that check what a writer wrote byte for byte, and
// one that is always full.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelpsift::test {

class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {}
  ~MemoryStream() {
    std::fclose(stream_);
    std::free(buffer_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* get() const { return stream_; }
  // Everything written so far.
  std::string text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// A stream every write to fails with "no space left", as on a full disk, made in memory so
// that no device is needed. The caller closes it.
inline std::FILE* open_full_stream() {
  cookie_io_functions_t functions{};
  functions.write = [](void*, const char*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  return fopencookie(nullptr, "w", functions);
}

}  // namespace kelpsift::test
