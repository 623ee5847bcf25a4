// Splits one sector payload into chunks by the opcode table of the file's layout.
#pragma once

#include <string>
#include <vector>

#include "reader/db_file.h"

namespace kelpsift {

// What the decoder has to say about a payload: an unrecognized opcode (a debug line; the chunks
// before it are kept, and the tail after it is noted when it holds anything) or an invalid
// older-layout escape (always shown; the payload fails).
struct DecodeDiagnostic {
  std::string text;
  bool debug_only = true;
  UnreadTail unread;
};

// Appends the payload's chunks (views into payload, data_offset set), or on failure leaves
// chunks as they were and returns ERR_BAD_SECTOR or ERR_DATA_EXCEEDS_SECTOR. diagnostic, when
// given, receives what the decoder has to say.
int decode_payload(bool hbam7, std::span<const std::uint8_t> payload, std::vector<Chunk>& chunks,
                   DecodeDiagnostic* diagnostic = nullptr);

}  // namespace kelpsift
