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
// chunks as they were and returns ReaderError::bad_sector or ReaderError::data_exceeds_sector.
// diagnostic, when given, receives what the decoder has to say.
ReaderError decode_payload(bool hbam7, std::span<const std::uint8_t> payload,
                           std::vector<Chunk>& chunks, DecodeDiagnostic* diagnostic = nullptr);

// What the sector index keeps of a payload: whether it holds chunks, and the section positions
// they cover as covered_positions gives them (when any chunk has one).
struct PayloadCover {
  bool has_chunks = false;
  bool has_positions = false;
  SectionPosition lowest = 0;
  SectionPosition highest = 0;
};

// Decodes the payload as decode_payload does, with the same result and diagnostic, but keeps
// only its cover: no chunk list is built. A payload that fails covers nothing.
ReaderError cover_payload(bool hbam7, std::uint8_t version, std::span<const std::uint8_t> payload,
                          PayloadCover& cover, DecodeDiagnostic* diagnostic = nullptr);

}  // namespace kelpsift
