// Opening builder-made database files in a test's temporary directory.
#pragma once

#include <stdexcept>
#include <string>

#include "reader/db_file.h"
#include "support/db_builder.h"
#include "support/harness.h"

namespace kelpsift::test {

// The file's bytes written as name inside dir and opened; throws when the open fails.
inline DbFilePtr open_bytes_as(const TempDir& dir, const Bytes& bytes,
                               const std::string& name = "test.fmp12") {
  int code = ERR_NONE;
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

}  // namespace kelpsift::test
