// The signature table's tests. Beyond the magic bytes:
//
//   GIF      "GIF8", then "7a" or "9a"; in a stored value only
//   PDF      "%PDF", then "-"; in a stored value only
//   bitmap   "BM", file size (4), reserved (4, zero), pixel offset (4), then the info header,
//            whose first field is its own size (u32 little-endian at +14): 12, 40, 52, 56, 64,
//            108 or 124; in a stored value only (a bare "BM" there is only text)
//   MP3      a frame header: 11 sync bits; version (2 bits) not 01, layer (2 bits) not 00,
//            bit-rate index (4 bits) not 1111, sample-rate index (2 bits) not 11
//   SVG      "<?xml" with "<svg" within the payload's first 1024 bytes
//   ftyp     u32 box size, "ftyp", the major brand (4 bytes)
#include "reader/signatures.h"

#include <algorithm>
#include <iterator>

namespace kelpsift {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kBmpReservedOffset = 6;
constexpr std::size_t kBmpReservedLength = 4;
constexpr std::size_t kBmpHeaderSizeOffset = 14;
constexpr std::uint32_t kBmpHeaderSizes[] = {12, 40, 52, 56, 64, 108, 124};

constexpr std::size_t kGifVersionOffset = 4;
constexpr std::string_view kGifVersions[] = {"7a", "9a"};
constexpr std::size_t kPdfDashOffset = 4;
constexpr std::size_t kSvgPrologWindow = 1024;
constexpr std::size_t kBrandEnd = 12;  // box size, "ftyp", the major brand
constexpr std::string_view kSvgElement = "<svg";

std::uint8_t unmasked(Bytes bytes, std::size_t o, std::uint8_t mask) {
  return static_cast<std::uint8_t>(bytes[o] ^ mask);
}

// Whether the unmasked bytes at o begin with pattern (false when the value ends first).
bool matches_at(Bytes bytes, std::size_t o, std::uint8_t mask, std::string_view pattern) {
  if (o > bytes.size() || bytes.size() - o < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (unmasked(bytes, o + i, mask) != static_cast<std::uint8_t>(pattern[i])) return false;
  }
  return true;
}

bool bitmap_header_at(Bytes bytes, std::size_t o, std::uint8_t mask) {
  for (std::size_t i = 0; i < kBmpReservedLength; ++i) {
    if (unmasked(bytes, o + kBmpReservedOffset + i, mask) != 0) return false;
  }
  std::uint32_t header_size = 0;
  for (std::size_t i = 4; i > 0; --i) {
    header_size = header_size << 8 | unmasked(bytes, o + kBmpHeaderSizeOffset + i - 1, mask);
  }
  return std::find(std::begin(kBmpHeaderSizes), std::end(kBmpHeaderSizes), header_size) !=
         std::end(kBmpHeaderSizes);
}

bool mp3_frame_at(Bytes bytes, std::size_t o, std::uint8_t mask) {
  const std::uint8_t b1 = unmasked(bytes, o + 1, mask);
  const std::uint8_t b2 = unmasked(bytes, o + 2, mask);
  const bool sync = (b1 & 0xE0) == 0xE0;
  const bool version_known = (b1 >> 3 & 0x03) != 0x01;
  const bool layer_known = (b1 >> 1 & 0x03) != 0x00;
  const bool rate_known = (b2 >> 4) != 0x0F && (b2 >> 2 & 0x03) != 0x03;
  return sync && version_known && layer_known && rate_known;
}

bool svg_in_prolog_at(Bytes bytes, std::size_t o, std::uint8_t mask) {
  const std::size_t end = o + std::min(bytes.size() - o, kSvgPrologWindow);
  for (std::size_t i = o; i + kSvgElement.size() <= end; ++i) {
    if (matches_at(bytes, i, mask, kSvgElement)) return true;
  }
  return false;
}

// The magic, the form and the check: what makes a payload already taken of the kind.
bool kind_at(const FileSignature& signature, Bytes bytes, std::size_t o, std::uint8_t mask) {
  if (!matches_at(bytes, o + signature.magic_offset, mask, signature.magic)) return false;
  if (!signature.form.empty() &&
      !matches_at(bytes, o + signature.form_offset, mask, signature.form)) {
    return false;
  }
  switch (signature.check) {
    case SignatureCheck::magic:
      return true;
    case SignatureCheck::mp3_frame:
      return bytes.size() - o >= 3 && mp3_frame_at(bytes, o, mask);
    case SignatureCheck::svg_in_prolog:
      return svg_in_prolog_at(bytes, o, mask);
    case SignatureCheck::any_brand:
      return bytes.size() - o >= kBrandEnd;
  }
  return false;
}

bool guard_holds(TextGuard guard, Bytes bytes, std::size_t o, std::uint8_t mask) {
  switch (guard) {
    case TextGuard::none:
      return true;
    case TextGuard::gif_version:
      return std::any_of(std::begin(kGifVersions), std::end(kGifVersions),
                         [&](std::string_view version) {
                           return matches_at(bytes, o + kGifVersionOffset, mask, version);
                         });
    case TextGuard::pdf_dash:
      return matches_at(bytes, o + kPdfDashOffset, mask, "-");
    case TextGuard::bitmap_header:
      return bitmap_header_at(bytes, o, mask);
  }
  return false;
}

}  // namespace

bool signature_at(const FileSignature& signature, std::span<const std::uint8_t> bytes,
                  std::size_t o, std::uint8_t mask) {
  if (o > bytes.size() || bytes.size() - o < signature.minimum_length) return false;
  return kind_at(signature, bytes, o, mask) && guard_holds(signature.guard, bytes, o, mask);
}

const FileSignature* payload_signature(std::span<const std::uint8_t> payload, std::uint8_t mask) {
  if (payload.size() < kShortestSignedPayload) return nullptr;
  for (const FileSignature& signature : kFileSignatures) {
    if (kind_at(signature, payload, 0, mask)) return &signature;
  }
  return nullptr;
}

std::string_view payload_extension(std::span<const std::uint8_t> payload) {
  const FileSignature* signature = payload_signature(payload);
  return signature != nullptr ? signature->extension : ".bin";
}

}  // namespace kelpsift
