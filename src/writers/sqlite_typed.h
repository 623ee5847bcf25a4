// SQLite output under --typed: columns declared by their field's type, numbers bound as what
// they are.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "writers/writer.h"

namespace kelpsift {

std::unique_ptr<Writer> make_typed_sqlite_writer(ExportContext& context);

// How a number in plain decimal form is bound so that no digit is lost: an integer that fits 64
// bits, a real whose value and whose text as SQLite writes it (15 significant digits) both give
// back the number ("-0" does not: SQLite writes it "0.0"), else none (bound as text).
struct SqliteNumber {
  enum class Kind { integer, real, text } kind = Kind::text;
  std::int64_t integer = 0;
  double real = 0;
};
SqliteNumber sqlite_number(std::string_view number);

}  // namespace kelpsift
