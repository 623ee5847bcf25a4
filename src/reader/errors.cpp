// The messages of the reader's error codes: one fixed table, indexed by the code's number.
#include "reader/errors.h"

#include <iterator>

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
static_assert(std::size(kErrorMessages) == error_number(ReaderError::encrypted) + 1);

}  // namespace

const char* reader_error_message(ReaderError error) {
  const auto number = static_cast<std::size_t>(error_number(error));
  return number < std::size(kErrorMessages) ? kErrorMessages[number] : "unknown error";
}

}  // namespace kelpsift
