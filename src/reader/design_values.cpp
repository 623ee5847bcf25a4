// Key references, numbers, UUIDs and text inside design values.
//
// Key reference, as steps, value lists and layouts name objects (KEY as path keys are
// written: 1 byte below 128, 2 bytes 0x80 | hi, lo, 3 bytes with the first not interpreted):
//   OFFSET  SIZE  MEANING
//   0       1     len = klen + 1 (00: no reference)
//   1       1     klen, 1 to 3
//   2       klen  the key
// Short key (a theme or privilege set named by a layout or an account):
//   0       1     len, 1 to 3
//   1       len   the key
#include "reader/design_values.h"

#include <vector>

#include "reader/key_path.h"
#include "reader/text.h"

namespace kelpsift {

namespace {

constexpr std::uint8_t kKeyVersion = 12;  // design values are found in HBAM7 files only
constexpr std::size_t kLongestKey = 3;
constexpr std::size_t kUuidSize = 16;
constexpr std::size_t kMostUtf8PerStoredByte = 4;

std::optional<std::uint64_t> key_at(std::span<const std::uint8_t> bytes, std::size_t offset,
                                    std::size_t length) {
  if (length == 0 || length > kLongestKey) return std::nullopt;
  if (offset > bytes.size() || bytes.size() - offset < length) return std::nullopt;
  ChunkRef key;
  key.bytes = bytes.data() + offset;
  key.len = static_cast<std::uint32_t>(length);
  return key_value(kKeyVersion, key);
}

}  // namespace

std::optional<KeyReference> read_key_reference(std::span<const std::uint8_t> bytes,
                                               std::size_t offset) {
  if (offset >= bytes.size()) return std::nullopt;
  const std::size_t len = bytes[offset];
  if (len == 0) return KeyReference{0, 1};
  if (offset + 1 >= bytes.size()) return std::nullopt;
  const std::size_t klen = bytes[offset + 1];
  if (klen + 1 != len) return std::nullopt;
  const auto value = key_at(bytes, offset + 2, klen);
  if (!value) return std::nullopt;
  return KeyReference{*value, 1 + len};
}

std::optional<KeyReference> read_short_key(std::span<const std::uint8_t> bytes,
                                           std::size_t offset) {
  if (offset >= bytes.size()) return std::nullopt;
  const std::size_t len = bytes[offset];
  const auto value = key_at(bytes, offset + 1, len);
  if (!value) return std::nullopt;
  return KeyReference{*value, 1 + len};
}

std::optional<std::uint64_t> read_be_number(std::span<const std::uint8_t> bytes, std::size_t offset,
                                            unsigned width) {
  if (width == 0 || width > 8 || offset > bytes.size() || bytes.size() - offset < width) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = value << 8 | bytes[offset + i];
  return value;
}

std::string uuid_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kUuidSize) return {};
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * kUuidSize);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::string stored_text(const DbFile& file, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::vector<char> out(kMostUtf8PerStoredByte * bytes.size() + 1);
  const std::size_t length = decode_text(file.text_converter, file.text_mask, out.data(),
                                         out.size(), bytes.data(), bytes.size());
  return std::string(out.data(), length);
}

}  // namespace kelpsift
