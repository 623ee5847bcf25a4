// Names from a file as listings, messages and the status line show them.
#include "output/printable.h"

#include <cstdio>

namespace kelpsift {

// Turns raw name bytes into display text in one pass: one function spells control bytes out as
// escapes, the other puts a single '?' for each control character.
std::string printable_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test,
    // escaping UTF-8 text.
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
      // Holds the backslash, x, two hex digits and the NUL: 0x1B gives \x1b.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string name_for_status_line(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) {
      text += '?';
    } else if (byte == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      text += '?';
      // Skips the pair's second byte, which would otherwise be copied alone: C2 9B gives one '?',
      // C2 A9 stays.
      ++i;
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

}  // namespace kelpsift
