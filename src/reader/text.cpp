// Stored text to UTF-8. HBAM7 files hold text as SCSU (Unicode Technical Standard #6) with every
// byte XOR 0x5A; older-layout files hold Mac Roman, converted by the file's iconv converter.
//
// The SCSU decoder follows the standard with the differences the stored texts need:
//   single-byte 0x09          -> a space
//   single-byte 0x0D          -> a line feed; a 0x0A right after it writes nothing (CR LF -> LF)
//   single-byte 0x00, 0x0C    -> U+FFFD
//   a character U+0000        -> nothing
//   a character U+000D        -> the byte 0x0D (only the single-byte tag turns into a line feed)
//   unpaired surrogates       -> dropped (a lone low one still separates a CR from an LF)
#include "reader/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "reader/utf8.h"

namespace kelpsift {

namespace {

constexpr std::array<std::uint32_t, 8> kStaticWindows = {0x0000, 0x0080, 0x0100, 0x0300,
                                                         0x2000, 0x2080, 0x2100, 0x3000};
constexpr std::array<std::uint32_t, 8> kInitialDynamicWindows = {0x0080, 0x00C0, 0x0400, 0x0600,
                                                                 0x0900, 0x3040, 0x30A0, 0xFF00};

constexpr char32_t kNoCharacter = 0xFFFFFFFF;
constexpr char32_t kCarriageReturn = 0x0D;
constexpr char32_t kLineFeed = 0x0A;
constexpr char32_t kSpace = 0x20;
constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Window offset of an SDX / UDX operand pair.
std::uint32_t extended_window_offset(std::uint8_t hi, std::uint8_t lo) {
  return 0x10000 + 0x80 * ((static_cast<std::uint32_t>(hi & 0x1F) << 8) | lo);
}

// One run of the decoder over iconv-style positions; all state is fresh per call.
class ScsuDecoder {
 public:
  ScsuDecoder(const std::uint8_t** in, std::size_t* in_left, char** out, std::size_t* out_left)
      : in_(in), in_left_(in_left), out_(out), out_left_(out_left) {}

  int run() {
    while (*in_left_ > 0) {
      if (*out_left_ == 0) return 0;
      if (!unicode_mode_ && !quote_) {
        copy_printable_run();
        if (*in_left_ == 0) break;
        if (*out_left_ == 0) return 0;
      }
      const std::uint8_t c = take();
      const Step step = unicode_mode_ ? unicode_byte(c) : single_byte(c);
      if (step == Step::truncated) return fail(EINVAL);
      if (step == Step::too_big) return fail(E2BIG);
    }
    return 0;
  }

 private:
  enum class Step { done, truncated, too_big };

  static int fail(int code) {
    errno = code;
    return -1;
  }

  // Single-byte 0x20-0x7F stands for itself: a run of it is copied as it is.
  void copy_printable_run() {
    const std::uint8_t* in = *in_;
    const std::size_t most = std::min(*in_left_, *out_left_);
    std::size_t run = 0;
    while (run < most && in[run] >= 0x20 && in[run] < 0x80) ++run;
    if (run == 0) return;
    std::memcpy(*out_, in, run);
    high_surrogate_.reset();
    previous_ = in[run - 1];
    *out_ += run;
    *out_left_ -= run;
    *in_ += run;
    *in_left_ -= run;
  }

  std::uint8_t take() {
    const std::uint8_t c = **in_;
    ++*in_;
    --*in_left_;
    return c;
  }

  // Consumes count operand bytes, or nothing when fewer remain.
  bool take_operands(std::uint8_t* operands, std::size_t count) {
    if (*in_left_ < count) return false;
    for (std::size_t i = 0; i < count; ++i) operands[i] = take();
    return true;
  }

  Step single_byte(std::uint8_t c) {
    if (quote_) {
      const std::size_t window = *quote_;
      quote_.reset();
      return put(c < 0x80 ? kStaticWindows[window] + c : dynamic_[window] + (c - 0x80u));
    }
    if (c >= 0x80) return put(dynamic_[active_] + (c - 0x80u));
    if (c >= 0x20) return write(c, c);
    if (c >= 0x01 && c <= 0x08) {
      quote_ = static_cast<std::size_t>(c - 0x01);
      return Step::done;
    }
    if (c >= 0x10 && c <= 0x17) {
      active_ = static_cast<std::size_t>(c - 0x10);
      return Step::done;
    }
    if (c >= 0x18) return define_window(static_cast<std::size_t>(c - 0x18));
    switch (c) {
      case 0x09:
        return write(kSpace, kSpace);
      case 0x0A:
        if (previous_ == kCarriageReturn) {
          high_surrogate_.reset();
          previous_ = kLineFeed;
          return Step::done;
        }
        return write(kLineFeed, kLineFeed);
      case 0x0B:
        return define_extended_window();
      case 0x0D:
        return write(kLineFeed, kCarriageReturn);
      case 0x0E:
        return put_quoted_unit();
      case 0x0F:
        unicode_mode_ = true;
        return Step::done;
      default:  // 0x00 and 0x0C
        return write(kReplacement, kReplacement);
    }
  }

  Step unicode_byte(std::uint8_t c) {
    if (c >= 0xE0 && c <= 0xE7) {
      active_ = static_cast<std::size_t>(c - 0xE0);
      unicode_mode_ = false;
      return Step::done;
    }
    if (c >= 0xE8 && c <= 0xEF) {
      const Step step = define_window(static_cast<std::size_t>(c - 0xE8));
      if (step == Step::done) unicode_mode_ = false;
      return step;
    }
    if (c == 0xF0) return put_quoted_unit();
    if (c == 0xF1) {
      const Step step = define_extended_window();
      if (step == Step::done) unicode_mode_ = false;
      return step;
    }
    std::uint8_t lo = 0;
    if (!take_operands(&lo, 1)) return Step::truncated;
    return put(static_cast<char32_t>(c) << 8 | lo);
  }

  // SDn / UDn: window n moves to the offset its operand selects and becomes active.
  Step define_window(std::size_t window) {
    std::uint8_t b = 0;
    if (!take_operands(&b, 1)) return Step::truncated;
    dynamic_[window] = scsu_window_offset(b);
    active_ = window;
    return Step::done;
  }

  // SDX / UDX: the window number is in the top three bits of the first operand.
  Step define_extended_window() {
    std::uint8_t operands[2] = {};
    if (!take_operands(operands, 2)) return Step::truncated;
    const std::size_t window = operands[0] >> 5;
    dynamic_[window] = extended_window_offset(operands[0], operands[1]);
    active_ = window;
    return Step::done;
  }

  // SQU / UQU: one 16-bit unit.
  Step put_quoted_unit() {
    std::uint8_t operands[2] = {};
    if (!take_operands(operands, 2)) return Step::truncated;
    return put(static_cast<char32_t>(operands[0]) << 8 | operands[1]);
  }

  // A character from a window or a unit: surrogates are paired, U+0000 writes nothing.
  Step put(char32_t u) {
    if (is_high_surrogate(u)) {
      high_surrogate_ = u;
      return Step::done;
    }
    if (is_low_surrogate(u)) {
      if (!high_surrogate_) {
        previous_ = u;  // unpaired: dropped, but it stands between a CR and an LF
        return Step::done;
      }
      u = 0x10000 + (*high_surrogate_ - 0xD800) * 0x400 + (u - 0xDC00);
    }
    high_surrogate_.reset();
    previous_ = u;
    if (u == 0) return Step::done;
    return emit(u);
  }

  // A character of the single-byte tags: written as shown, remembered as previous.
  Step write(char32_t shown, char32_t previous) {
    high_surrogate_.reset();
    previous_ = previous;
    return emit(shown);
  }

  Step emit(char32_t u) {
    const std::size_t length = utf8_encoded_length(u);
    if (length > *out_left_) return Step::too_big;
    utf8_encode(u, *out_);
    *out_ += length;
    *out_left_ -= length;
    return Step::done;
  }

  const std::uint8_t** in_;
  std::size_t* in_left_;
  char** out_;
  std::size_t* out_left_;

  bool unicode_mode_ = false;
  std::size_t active_ = 0;
  std::array<std::uint32_t, 8> dynamic_ = kInitialDynamicWindows;
  std::optional<std::size_t> quote_;
  std::optional<char32_t> high_surrogate_;
  char32_t previous_ = kNoCharacter;
};

// The stored bytes with the mask removed: a view of them when there is no mask, else a copy
// (on the stack for short texts). Empty and failed when the copy cannot be allocated.
class UnmaskedInput {
 public:
  UnmaskedInput(std::span<const std::uint8_t> stored, std::uint8_t mask) {
    if (mask == 0) {
      view_ = stored;
      return;
    }
    std::uint8_t* buffer = stack_.data();
    if (stored.size() > stack_.size()) {
      heap_.reset(new (std::nothrow) std::uint8_t[stored.size()]);
      buffer = heap_.get();
      if (buffer == nullptr) {
        failed_ = true;
        return;
      }
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
      buffer[i] = static_cast<std::uint8_t>(stored[i] ^ mask);
    }
    view_ = {buffer, stored.size()};
  }

  bool failed() const { return failed_; }
  std::span<const std::uint8_t> bytes() const { return view_; }

 private:
  std::array<std::uint8_t, 256> stack_;
  std::unique_ptr<std::uint8_t[]> heap_;
  std::span<const std::uint8_t> view_;
  bool failed_ = false;
};

// NUL right after the text; a text that filled the buffer loses its last byte to the NUL and
// then any character that byte belonged to, so the result stays UTF-8.
// Returns the text's length.
std::size_t terminate(char* out, std::size_t out_size, std::size_t space_left) {
  const std::size_t length =
      space_left > 0 ? out_size - space_left : utf8_cut({out, out_size}, out_size - 1);
  out[length] = '\0';
  return length;
}

// SCSU text of printable ASCII alone (the common case) stands for itself: unmasked straight into
// out. False, with out unspecified, for any other text or one that does not fit.
// Eight (or four) bytes at a time: one lane per byte; the tests say whether any lane is
// outside 0x20-0x7F, the last word overlapping the one before.
template <class Word>
bool copy_printable_words(std::uint8_t mask, char* out, const std::uint8_t* in,
                          std::size_t in_len) {
  constexpr Word kLanes = static_cast<Word>(~Word{0}) / 0xFF;
  constexpr Word kHighs = kLanes * 0x80;
  const Word unmask = kLanes * mask;
  const auto copy_word = [&](std::size_t at) {
    Word word;
    std::memcpy(&word, in + at, sizeof word);
    word ^= unmask;
    const Word outside = (word & kHighs) | ((word - kLanes * 0x20) & ~word & kHighs);
    std::memcpy(out + at, &word, sizeof word);
    return outside == 0;
  };
  bool printable = true;
  std::size_t i = 0;
  for (; i + sizeof(Word) <= in_len; i += sizeof(Word)) printable &= copy_word(i);
  if (i < in_len) printable &= copy_word(in_len - sizeof(Word));
  return printable;
}

bool copy_printable(std::uint8_t mask, char* out, std::size_t out_size, const std::uint8_t* in,
                    std::size_t in_len) {
  if (in_len >= out_size) return false;
  bool printable = true;
  if (in_len >= 8) {
    printable = copy_printable_words<std::uint64_t>(mask, out, in, in_len);
  } else if (in_len >= 4) {
    printable = copy_printable_words<std::uint32_t>(mask, out, in, in_len);
  } else {
    for (std::size_t i = 0; i < in_len; ++i) {
      const auto c = static_cast<std::uint8_t>(in[i] ^ mask);
      printable &= c >= 0x20 && c < 0x80;
      out[i] = static_cast<char>(c);
    }
  }
  if (!printable) return false;
  out[in_len] = '\0';
  return true;
}

bool has_converter(iconv_t converter) {
  // none, or what a failed iconv_open returns
  return converter != nullptr && converter != reinterpret_cast<iconv_t>(-1);
}

}  // namespace

std::size_t decode_text(iconv_t converter, std::uint8_t mask, char* out, std::size_t out_size,
                        const std::uint8_t* in, std::size_t in_len) {
  if (out_size == 0) return 0;
  std::size_t leading_spaces = 0;
  while (leading_spaces < in_len && (in[leading_spaces] ^ mask) == kSpace) ++leading_spaces;
  if (!has_converter(converter) &&
      copy_printable(mask, out, out_size, in + leading_spaces, in_len - leading_spaces)) {
    return in_len - leading_spaces;
  }
  const UnmaskedInput input({in + leading_spaces, in_len - leading_spaces}, mask);
  if (input.failed()) {
    out[0] = '\0';
    return 0;
  }
  const std::uint8_t* position = input.bytes().data();
  std::size_t in_left = input.bytes().size();
  char* write = out;
  std::size_t space_left = out_size;
  if (has_converter(converter)) {
    // iconv takes a non-const input pointer but only reads through it.
    char* in_chars = const_cast<char*>(reinterpret_cast<const char*>(position));
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    iconv(converter, &in_chars, &in_left, &write, &space_left);
    terminate(out, out_size, space_left);
    return std::strlen(out);  // Mac Roman may hold a NUL, which ends the text
  }
  scsu_decode(&position, &in_left, &write, &space_left);
  return terminate(out, out_size, space_left);  // SCSU never writes a NUL
}

std::string decoded_text(iconv_t converter, std::uint8_t mask, std::span<const std::uint8_t> in) {
  // A stored byte becomes at most four bytes of UTF-8.
  std::string text;
  try {
    text.resize(4 * in.size() + 1);
  } catch (const std::bad_alloc&) {
    return {};
  }
  text.resize(decode_text(converter, mask, text.data(), text.size(), in.data(), in.size()));
  return text;
}

int scsu_decode(const std::uint8_t** in, std::size_t* in_left, char** out, std::size_t* out_left) {
  return ScsuDecoder(in, in_left, out, out_left).run();
}

std::uint32_t scsu_window_offset(std::uint8_t b) {
  if (b >= 0x01 && b <= 0x67) return b * 0x80u;
  if (b >= 0x68 && b <= 0xA7) return b * 0x80u + 0xAC00;
  switch (b) {
    case 0xF9:
      return 0x00C0;
    case 0xFA:
      return 0x0250;
    case 0xFB:
      return 0x0370;
    case 0xFC:
      return 0x0530;
    case 0xFD:
      return 0x3040;
    case 0xFE:
      return 0x30A0;
    case 0xFF:
      return 0xFF60;
    default:  // reserved: 0x00, 0xA8-0xF8
      return 0;
  }
}

}  // namespace kelpsift
