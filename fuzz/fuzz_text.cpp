// libFuzzer target: stored text to UTF-8. The input's first byte sets a small output size, the
// rest is the stored text, decoded as masked and as plain SCSU and as Mac Roman through the
// converter the older layout opens. Each decode into a buffer with room for everything must give
// well-formed UTF-8, and a decode into the small buffer (an exact heap allocation, so that a
// write past it is caught) must give a prefix of it. scsu_decode is also called directly with a
// small output buffer, where it must stop cleanly and report how far it got.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "reader/text.h"

namespace kelpsift::fuzz {
namespace {

constexpr std::uint8_t kHbam7Mask = 0x5A;
constexpr std::size_t kMostBytesPerStoredByte = 4;  // one SCSU byte in a window above U+FFFF

// Room for every character the stored bytes can give, and the NUL.
std::size_t full_room(std::size_t stored) {
  return kMostBytesPerStoredByte * stored + 1;
}

iconv_t mac_roman_converter() {
  static const iconv_t converter = [] {
    const iconv_t opened = iconv_open("UTF-8", "MACINTOSH");
    require(opened != reinterpret_cast<iconv_t>(-1), "no Mac Roman converter");
    return opened;
  }();
  return converter;
}

std::string decoded(iconv_t converter, std::uint8_t mask, std::size_t out_size,
                    std::span<const std::uint8_t> stored) {
  auto out = std::make_unique<char[]>(out_size);
  std::memset(out.get(), 'x', out_size);
  decode_text(converter, mask, out.get(), out_size, stored.data(), stored.size());
  const auto* nul = static_cast<const char*>(std::memchr(out.get(), '\0', out_size));
  require(nul != nullptr, "decode_text left its output without a NUL");
  return std::string(out.get(), static_cast<std::size_t>(nul - out.get()));
}

void check_decode_text(iconv_t converter, std::uint8_t mask, std::size_t small,
                       std::span<const std::uint8_t> stored) {
  const std::size_t room = full_room(stored.size());
  const std::string full = decoded(converter, mask, room, stored);
  require(is_utf8(full), "decoded text that is not UTF-8");
  const std::string cut = decoded(converter, mask, small, stored);
  require(cut.size() < small, "a decode longer than its buffer");
  require(std::string_view(full).starts_with(cut),
          "a small buffer's text is no prefix of the full");
}

// scsu_decode itself, first with room for everything, then into a small buffer.
void check_scsu_decode(std::size_t small, std::span<const std::uint8_t> stored) {
  const std::size_t room = full_room(stored.size());
  auto full = std::make_unique<char[]>(room);
  const std::uint8_t* in = stored.data();
  std::size_t in_left = stored.size();
  char* out = full.get();
  std::size_t out_left = room;
  errno = 0;
  int result = scsu_decode(&in, &in_left, &out, &out_left);
  require(result == 0 || (result == -1 && errno == EINVAL), "the full decode ran out of room");
  require(in == stored.data() + (stored.size() - in_left), "the input position went astray");
  require(out == full.get() + (room - out_left), "the output position went astray");
  const std::string_view whole(full.get(), room - out_left);
  require(is_utf8(whole), "scsu_decode wrote text that is not UTF-8");

  auto cut = std::make_unique<char[]>(small);
  in = stored.data();
  in_left = stored.size();
  out = cut.get();
  out_left = small;
  errno = 0;
  result = scsu_decode(&in, &in_left, &out, &out_left);
  require(result == 0 || (result == -1 && (errno == EINVAL || errno == E2BIG)),
          "scsu_decode failed without EINVAL or E2BIG");
  require(out_left <= small && out == cut.get() + (small - out_left),
          "the small output position went astray");
  require(in_left <= stored.size() && in == stored.data() + (stored.size() - in_left),
          "the small input position went astray");
  const std::string_view part(cut.get(), small - out_left);
  require(whole.starts_with(part), "a small buffer's SCSU is no prefix of the full");
  // A clean end is the whole text, or a full buffer (unlike iconv, which reports E2BIG there).
  if (result == 0 && out_left != 0) {
    require(part == whole && in_left == 0, "a clean end before the whole text");
  }
}

}  // namespace
}  // namespace kelpsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpsift::fuzz;
  if (size == 0) return 0;
  const std::size_t small = std::size_t{data[0]} + 1;
  const std::span<const std::uint8_t> stored(data + 1, size - 1);
  check_decode_text(nullptr, kHbam7Mask, small, stored);
  check_decode_text(nullptr, 0, small, stored);
  check_decode_text(mac_roman_converter(), 0, small, stored);
  check_scsu_decode(small, stored);
  return 0;
}
