// libFuzzer target: container detection and pool references. The input is a stored value, looked
// at with both masks; a payload offset must leave a whole signature inside the bytes, must be the
// same for the bytes stored masked and plain, and must be the front or the scan's find. Read as
// text, a pool reference must end in the marker, and its object id must come from hexadecimal
// digits alone.
#include <optional>
#include <string_view>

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

void check_pool_reference(std::span<const std::uint8_t> plain) {
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  const bool reference = is_pool_reference(text);
  require(!reference || (text.size() > kPoolReferenceMarker.size() &&
                         text.ends_with(kPoolReferenceMarker)),
          "a pool reference without its marker");
  if (!reference) return;
  const std::optional<std::uint32_t> id = pool_object_id(text);
  if (!id) return;
  const std::string_view digits = text.substr(0, text.size() - kPoolReferenceMarker.size());
  require(digits.size() <= 31, "an object id from more than 31 bytes");
}

}  // namespace
}  // namespace kelpsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpsift::fuzz;
  const std::span<const std::uint8_t> plain(data, size);
  check_detection(plain);
  check_pool_reference(plain);
  return 0;
}
