// Opening builder-made database files in a test's temporary directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "reader/db_file.h"
#include "support/chunk_encoder.h"
#include "support/db_builder.h"
#include "support/file_builder.h"
#include "support/harness.h"
#include "support/text_encoder.h"

namespace kelpsift::test {

// The file's bytes written as name inside dir and opened; throws when the open fails.
inline DbFilePtr open_bytes_as(const TempDir& dir, const Bytes& bytes,
                               const std::string& name = "test.fmp12") {
  ReaderError code = ReaderError::none;
  DbFilePtr file = db_open(dir.write(name, bytes).c_str(), &code);
  if (!file) {
    throw std::runtime_error("cannot open the built file " + name + ": " +
                             reader_error_message(code));
  }
  return file;
}

inline DbFilePtr open_built(const TempDir& dir, const Database& database,
                            const std::string& name = "test.fmp12") {
  return open_bytes_as(dir, database.build(), name);
}

// A table with the column name (1) and record 1 holding name, as one payload under the
// table's key (table id + 128).
inline Bytes one_record_table(std::uint64_t key, const std::string& name) {
  using namespace hbam7;
  return concat({push_key(key), push_key(3), push_key(5), push_key(1),
                 field_simple(16, hbam7_text("name")), pop(), pop(), pop(), push_key(5),
                 push_key(1), field_simple(1, hbam7_text(name))});
}

// Table 1 with the columns name (1) and photo (3); record 1 holds name "before", then a photo
// in data segments of 4000 bytes that reach exactly 256 MiB and then one byte more, past the
// reader's limit for one value. Written as big.fmp12 in dir; the bytes are not kept. Between
// tables: the table is table 2, between table 1 (record 1 named "one") and table 3 ("three").
inline std::filesystem::path write_value_past_the_segment_limit(const TempDir& dir,
                                                                bool between_tables = false) {
  using namespace hbam7;
  constexpr std::size_t kLimit = std::size_t{1} << 28;
  constexpr std::size_t kPiece = 4000;
  const std::uint64_t key = between_tables ? 130 : 129;
  const Bytes record_path = concat({push_key(key), push_key(5), push_key(1)});
  std::vector<Bytes> payloads;
  if (between_tables) payloads.push_back(one_record_table(129, "one"));
  payloads.push_back(concat({push_key(key), push_key(3), push_key(5), push_key(1),
                             field_simple(16, hbam7_text("name")), pop(), push_key(3),
                             field_simple(16, hbam7_text("photo")), pop(), pop(), pop(),
                             push_key(5), push_key(1), field_simple(1, hbam7_text("before"))}));
  const Bytes piece =
      mask_bytes(concat({{0x50, 0x4B, 0x03, 0x04}, Bytes(kPiece - 4, 0)}), kHbam7Mask);
  const Bytes full_sector = concat({record_path, segment(3, piece)});
  for (std::size_t held = 0; held + kPiece <= kLimit; held += kPiece) {
    payloads.push_back(full_sector);
  }
  payloads.push_back(concat(
      {record_path, segment(3, Bytes(kLimit % kPiece, kHbam7Mask)), segment(3, {kHbam7Mask})}));
  if (between_tables) payloads.push_back(one_record_table(131, "three"));
  return dir.write("big.fmp12", build_raw_file(raw_file(Layout::hbam7, std::move(payloads))));
}

}  // namespace kelpsift::test
