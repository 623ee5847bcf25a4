// Copies of a few bytes without a library call: most values the export moves are a few bytes
// long, and for those the call to memcpy costs more than the copy.
#pragma once

#include <cstddef>
#include <cstring>

namespace kelpsift {

// size bytes from `from` to `to` (which do not overlap); reads and writes no byte outside them.
inline void copy_bytes(char* to, const char* from, std::size_t size) {
  if (size > 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  }
}

}  // namespace kelpsift
