// How a reader of the file goes on after it has been handed something: the one answer a walk's
// callback gives for a chunk, a record handler for a value and a writer for a value or a row.
#pragma once

#include <cstdint>

namespace kelpsift {

enum class Flow : std::uint8_t {
  go_on,        // the next chunk, value or row
  next_sector,  // a walk: drop the rest of this sector's chunks (elsewhere the same as go_on)
  stop,         // end at once: a walk ends with ReaderError::aborted
};

}  // namespace kelpsift
