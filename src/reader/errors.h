// The reader's closed vocabulary for how a call went: ReaderError with its fixed messages, and
// the sink through which the reader's words reach whoever shows them. The reader itself prints
// nothing; a front end sets a sink when it opens a file (OpenOptions::sink).
#pragma once

#include <cstdint>
#include <string_view>

namespace kelpsift {

// Why a reader call failed, or none. The numbers are part of the outputs ("aborted (13)"): an
// existing code keeps its number, a new one takes the next. One byte wide, so the entry the file
// keeps of every sector holds its code as it is.
enum class ReaderError : std::uint8_t {
  none = 0,
  open = 1,
  read = 2,
  seek = 3,
  no_memory = 4,
  no_fmemopen = 5,
  bad_magic = 6,
  bad_sector = 7,
  bad_sector_count = 8,
  data_exceeds_sector = 9,
  incomplete_sector = 10,
  unrecognized_code = 11,
  unsupported_charset = 12,
  aborted = 13,
  encrypted = 14,
};

// The number a message shows for an error.
constexpr int error_number(ReaderError error) {
  return static_cast<int>(error);
}

// Fixed message of an error; "unknown error" for a number no error has.
const char* reader_error_message(ReaderError error);

// Where the reader's words go. decoder: what the decoder has to say about a damaged sector,
// always meant to be shown. debug: the debug channel, told only for a file opened with
// OpenOptions::debug. Either may be called from the thread of any walk, one call at a time per
// file; text is one or more whole lines.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual void decoder(std::string_view text) = 0;
  virtual void debug(std::string_view text) = 0;
};

}  // namespace kelpsift
