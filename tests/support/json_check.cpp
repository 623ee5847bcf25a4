// The JSON checker: a recursive descent over the text, nesting bounded so that a deep document
// ends in a fault rather than an exhausted stack.
#include "support/json_check.h"

#include <cstdint>
#include <set>

namespace kelpsift::test {

namespace {

// The outermost value has depth 0, so 513 nested arrays pass when the innermost is empty, while a
// 514th would have depth 513 and fails.
constexpr int kDeepestNesting = 512;

// The parsing methods share the position at_: each starts at the first character of its construct
// and, on success, leaves at_ just past the last. A false result means fault_ is set and is handed
// straight up; digits is the exception, as its callers name the fault.
class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  std::string check() {
    space();
    if (!value(0)) return fault_;
    space();
    if (at_ != text_.size()) fail("text after the document");
    return fault_;
  }

 private:
  bool fail(const std::string& why) {
    // Only the first fault is kept, with at_ as it stands at that moment; the false result lets a
    // caller report and return in one statement.
    if (fault_.empty()) fault_ = "offset " + std::to_string(at_) + ": " + why;
    return false;
  }
  bool more() const { return at_ < text_.size(); }
  // The end of the text reads as a zero character, which matches nothing the grammar looks for, so
  // callers need no bounds check; string asks more() itself to tell the end from a real zero byte.
  char peek() const { return more() ? text_[at_] : '\0'; }
  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  bool literal(std::string_view word) {
    // substr shortens at the end of the text, so a cut "tru" compares unequal instead of being
    // read past its end.
    if (text_.substr(at_, word.size()) != word) return fail("a value of no known form");
    at_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (depth > kDeepestNesting) return fail("nested too deeply");
    switch (peek()) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        std::string ignored;
        return string(ignored);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Everything else is tried as a number, so a ']' after a trailing comma is reported from
        // here as a value of no known form.
        return number();
    }
  }

  bool object(int depth) {
    ++at_;
    space();
    std::set<std::string> keys;
    if (peek() == '}') {
      ++at_;
      return true;
    }
    while (true) {
      space();
      // After a comma this also turns away a closing brace, so {"a":1,} fails.
      if (peek() != '"') return fail("a key that is not a string");
      std::string key;
      if (!string(key)) return false;
      if (!keys.insert(key).second) return fail("the key \"" + key + "\" twice in one object");
      space();
      if (peek() != ':') return fail("no ':' after a key");
      ++at_;
      space();
      if (!value(depth + 1)) return false;
      space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == '}') {
        ++at_;
        return true;
      }
      return fail("no ',' or '}' after a member");
    }
  }

  bool array(int depth) {
    ++at_;
    space();
    if (peek() == ']') {
      ++at_;
      return true;
    }
    while (true) {
      space();
      if (!value(depth + 1)) return false;
      space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == ']') {
        ++at_;
        return true;
      }
      return fail("no ',' or ']' after an element");
    }
  }

  bool digits() {
    const std::size_t start = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    if (peek() == '-') ++at_;
    // A leading zero stands alone: in 01 the number ends after the 0, and the caller then faults
    // the 1 that is left.
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return fail("a value of no known form");
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return fail("no digits after a decimal point");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return fail("no digits in an exponent");
    }
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(peek());
      if (digit < 0) return fail("a \\u escape without four hexadecimal digits");
      // Four bits per digit, the first digit highest: 00e9 goes through 0, 0, 0xE and 0xE9.
      unit = unit << 4 | static_cast<std::uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  // The code must be no surrogate and at most 0x10FFFF, which escape ensures. The top bits go into
  // the lead byte and six into each follower: 0xE9 becomes 0xC3 0xA9.
  static void append_utf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool escape(std::string& out) {
    ++at_;  // the backslash
    const char c = peek();
    ++at_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("a lone low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t low = 0;
          if (text_.substr(at_, 2) != "\\u") return fail("a lone high surrogate");
          at_ += 2;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("a lone high surrogate");
          // Each half carries ten bits of the distance above 0x10000: D83D and DE00 give 0x10000 +
          // 0xF400 + 0x200 = 0x1F600.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(unit, out);
        return true;
      }
      default:
        // Steps back so that the fault's offset points at the character after the backslash.
        --at_;
        return fail("an escape of no known form");
    }
  }

  // One UTF-8 character of two or more bytes, well formed.
  bool utf8(std::string& out) {
    const auto lead = static_cast<unsigned char>(peek());
    int follow = 0;
    std::uint32_t code = 0;
    // C0 and C1 are left out, as they could only begin overlong forms of characters below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      code = lead & 0x07;
    } else {
      return fail("a byte that begins no UTF-8 character");
    }
    const std::size_t start = at_++;
    for (int i = 0; i < follow; ++i) {
      // At the end of the text peek gives 0, which is no continuation byte, so a cut character
      // fails here too.
      const auto byte = static_cast<unsigned char>(peek());
      if ((byte & 0xC0) != 0x80) return fail("a UTF-8 character cut short");
      code = code << 6 | (byte & 0x3F);
      ++at_;
    }
    // Indexed by the number of following bytes: E0 80 80 decodes to 0, below the 0x800 that three
    // bytes must reach, and is refused.
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[follow]) return fail("an overlong UTF-8 form");
    if (code >= 0xD800 && code <= 0xDFFF) return fail("a surrogate in UTF-8");
    // A lead byte of F4 can still go too far: F4 90 80 80 decodes to 0x110000.
    if (code > 0x10FFFF) return fail("a character past U+10FFFF");
    out.append(text_.substr(start, at_ - start));
    return true;
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
      if (!more()) return fail("a string that never ends");
      const auto byte = static_cast<unsigned char>(peek());
      if (byte == '"') {
        ++at_;
        return true;
      }
      if (byte == '\\') {
        if (!escape(out)) return false;
      } else if (byte < 0x20) {
        return fail("a raw control character in a string");
      } else if (byte < 0x80) {
        out += static_cast<char>(byte);
        ++at_;
      } else if (!utf8(out)) {
        return false;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string fault_;
};

}  // namespace

std::string json_fault(std::string_view text) {
  return Checker(text).check();
}

}  // namespace kelpsift::test
