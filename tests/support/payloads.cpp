// Headers of the sample payloads; numbers inside them are little-endian where the formats say
// so (bitmap, WebP), as the formats themselves store them.
#include "support/payloads.h"

#include <stdexcept>

namespace kelpsift::test {

namespace {

constexpr std::uint8_t kFillerLimit = 0x40;

Bytes little_endian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// A 40-byte info header after the 14-byte file header: BM, file size, four reserved zero
// bytes, pixel offset, header size 40, width, height.
Bytes bitmap_header(std::size_t size) {
  return concat({{0x42, 0x4D},
                 little_endian(static_cast<std::uint32_t>(size)),
                 {0, 0, 0, 0},
                 little_endian(54),
                 little_endian(40),
                 little_endian(1),
                 little_endian(1)});
}

// RIFF, the size of what follows, WEBP.
Bytes webp_header(std::size_t size) {
  return concat({{0x52, 0x49, 0x46, 0x46},
                 little_endian(static_cast<std::uint32_t>(size >= 8 ? size - 8 : 0)),
                 {0x57, 0x45, 0x42, 0x50}});
}

Bytes header_of(PayloadKind kind, std::size_t size) {
  switch (kind) {
    case PayloadKind::jpeg:
      return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    case PayloadKind::png:
      return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    case PayloadKind::gif:
      return {'G', 'I', 'F', '8', '9', 'a'};
    case PayloadKind::pdf:
      return {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    case PayloadKind::zip:
      return {0x50, 0x4B, 0x03, 0x04};
    case PayloadKind::bmp:
      return bitmap_header(size);
    case PayloadKind::tiff_le:
      return {0x49, 0x49, 0x2A, 0x00};
    case PayloadKind::tiff_be:
      return {0x4D, 0x4D, 0x00, 0x2A};
    case PayloadKind::ole:
      return {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    case PayloadKind::webp:
      return webp_header(size);
  }
  throw std::invalid_argument("unknown payload kind");
}

}  // namespace

Bytes sample_payload(PayloadKind kind, std::size_t size) {
  Bytes payload = header_of(kind, size);
  if (size < payload.size()) throw std::invalid_argument("payload smaller than its header");
  for (std::size_t i = payload.size(); i < size; ++i) {
    payload.push_back(static_cast<std::uint8_t>(i % kFillerLimit));
  }
  return payload;
}

std::string_view payload_name(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::jpeg:
      return "jpeg";
    case PayloadKind::png:
      return "png";
    case PayloadKind::gif:
      return "gif";
    case PayloadKind::pdf:
      return "pdf";
    case PayloadKind::zip:
      return "zip";
    case PayloadKind::bmp:
      return "bmp";
    case PayloadKind::tiff_le:
      return "tiff_le";
    case PayloadKind::tiff_be:
      return "tiff_be";
    case PayloadKind::ole:
      return "ole";
    case PayloadKind::webp:
      return "webp";
  }
  return "unknown";
}

}  // namespace kelpsift::test
