// libFuzzer target: container detection and its base64. The input is a stored value, looked at
// with both masks; a payload offset must leave a whole signature inside the bytes, must be the
// same for the bytes stored masked and plain, and must be the front or the scan's find. The
// base64 that encode_container writes (into an exact heap buffer) must decode back to the
// unmasked bytes.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "reader/container_encoding.h"

namespace kelpsift::fuzz {
namespace {

constexpr std::uint8_t kHbam7Mask = 0x5A;
constexpr std::size_t kShortestSignature = 3;  // JPEG's FF D8 FF

Bytes masked(std::span<const std::uint8_t> bytes, std::uint8_t mask) {
  Bytes out(bytes.begin(), bytes.end());
  for (std::uint8_t& b : out) b ^= mask;
  return out;
}

int sextet_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard padded base64; none for anything else.
std::optional<Bytes> from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return std::nullopt;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int value = k >= 4 - padding ? 0 : sextet_of(text[i + k]);
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

void check_detection(std::span<const std::uint8_t> plain) {
  const Bytes stored = masked(plain, kHbam7Mask);
  const std::optional<std::size_t> offset = container_offset(plain, 0);
  require(offset == container_offset(stored, kHbam7Mask), "the mask changed the payload offset");
  const std::optional<std::size_t> scanned = scan_magic(plain, 0);
  require(scanned == scan_magic(stored, kHbam7Mask), "the mask changed the scan's find");
  if (offset) {
    require(*offset + kShortestSignature <= plain.size(), "a payload offset outside the bytes");
    require(*offset == 0 || offset == scanned, "a payload offset from neither test");
  }
  if (scanned)
    require(*scanned + kShortestSignature <= plain.size(), "a scan find outside the bytes");
}

void check_base64(std::span<const std::uint8_t> plain) {
  const std::size_t length = (plain.size() + 2) / 3 * 4;
  for (const std::uint8_t mask : {std::uint8_t{0}, kHbam7Mask}) {
    const Bytes stored = masked(plain, mask);
    auto out = std::make_unique<char[]>(length + 1);
    encode_container(mask, stored, out.get());
    require(std::strlen(out.get()) == length, "base64 of the wrong length");
    const std::optional<Bytes> back = from_base64({out.get(), length});
    require(back && std::equal(back->begin(), back->end(), plain.begin(), plain.end()),
            "base64 that does not give the unmasked bytes back");
  }
}

}  // namespace
}  // namespace kelpsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpsift::fuzz;
  const std::span<const std::uint8_t> plain(data, size);
  check_detection(plain);
  check_base64(plain);
  return 0;
}
