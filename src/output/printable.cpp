// Names from a file as listings and messages show them.
#include "output/printable.h"

#include <cstdio>

namespace kelpsift {

std::string printable_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\n':
        shown += "\\n";
        continue;
      case '\r':
        shown += "\\r";
        continue;
      case '\t':
        shown += "\\t";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace kelpsift
