// Container payload detection and pool references. A value is a binary payload when a known
// file signature begins at its front or (for values of 16 bytes or more) anywhere in its first
// 256 KiB; the payload starts at that signature. Bytes are compared unmasked, in place.
//
// Signatures (unmasked bytes at the payload's first offset):
//   JPEG   FF D8 FF
//   PNG    89 50 4E 47
//   GIF    "GIF87a" or "GIF89a"
//   PDF    "%PDF-"
//   ZIP    50 4B 03 04
//   BMP    "BM", then at +6 four zero bytes and at +14 a little-endian 32-bit header size of
//          12, 40, 52, 56, 64, 108 or 124, within at least 26 bytes; a bare "BM" is only text
//   TIFF   49 49 2A 00 (little-endian) or 4D 4D 00 2A (big-endian)
//   OLE    D0 CF 11 E0
//   WebP   "RIFF" at +0 and "WEBP" at +8; counts only where none of the others occurs
//
// A text value that names an object of the table's container pool holds the object id in
// hexadecimal (as strtol reads base 16: leading white space, a sign and "0x" allowed) followed
// by U+E000.
#include "reader/container_encoding.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace kelpsift {

namespace {

constexpr std::size_t kFrontTestMinimum = 4;
constexpr std::size_t kScanMinimum = 16;
constexpr std::size_t kScanLimit = 0x40000;
constexpr std::size_t kPassOneWindow = 4;  // the scan's pass 1 needs this many bytes at o
constexpr std::size_t kWebpLength = 12;
constexpr std::size_t kMaxPoolIdLength = 31;  // bytes before the pool reference marker

constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47};
constexpr std::uint8_t kGif87[] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::uint8_t kGif89[] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr std::uint8_t kPdf[] = {'%', 'P', 'D', 'F', '-'};
constexpr std::uint8_t kZip[] = {0x50, 0x4B, 0x03, 0x04};
constexpr std::uint8_t kBmp[] = {'B', 'M'};
constexpr std::uint8_t kTiffLittle[] = {0x49, 0x49, 0x2A, 0x00};
constexpr std::uint8_t kTiffBig[] = {0x4D, 0x4D, 0x00, 0x2A};
constexpr std::uint8_t kOle[] = {0xD0, 0xCF, 0x11, 0xE0};
constexpr std::uint8_t kRiff[] = {'R', 'I', 'F', 'F'};
constexpr std::uint8_t kWebp[] = {'W', 'E', 'B', 'P'};

// Bitmap file header: "BM", file size (4), reserved (4, zero), pixel offset (4), then the
// info header, whose first field is its own size.
constexpr std::size_t kBmpReservedOffset = 6;
constexpr std::size_t kBmpReservedLength = 4;
constexpr std::size_t kBmpHeaderSizeOffset = 14;
constexpr std::size_t kBmpMinimum = 26;
constexpr std::uint32_t kBmpHeaderSizes[] = {12, 40, 52, 56, 64, 108, 124};

using Bytes = std::span<const std::uint8_t>;

std::uint8_t unmasked(Bytes bytes, std::size_t o, std::uint8_t mask) {
  return static_cast<std::uint8_t>(bytes[o] ^ mask);
}

// Whether the unmasked bytes at o begin with pattern (false when the value ends first).
bool matches_at(Bytes bytes, std::size_t o, std::uint8_t mask, Bytes pattern) {
  if (o > bytes.size() || bytes.size() - o < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (unmasked(bytes, o + i, mask) != pattern[i]) return false;
  }
  return true;
}

// "BM" at o beginning a plausible bitmap file header.
bool bitmap_at(Bytes bytes, std::size_t o, std::uint8_t mask) {
  if (!matches_at(bytes, o, mask, kBmp) || bytes.size() - o < kBmpMinimum) return false;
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

// Every signature but JPEG and WebP; each begins with its own byte.
bool other_signature_at(Bytes bytes, std::size_t o, std::uint8_t mask) {
  if (o >= bytes.size()) return false;
  switch (unmasked(bytes, o, mask)) {
    case 0x89:
      return matches_at(bytes, o, mask, kPng);
    case 'G':
      return matches_at(bytes, o, mask, kGif87) || matches_at(bytes, o, mask, kGif89);
    case '%':
      return matches_at(bytes, o, mask, kPdf);
    case 0x50:
      return matches_at(bytes, o, mask, kZip);
    case 'B':
      return bitmap_at(bytes, o, mask);
    case 0x49:
      return matches_at(bytes, o, mask, kTiffLittle);
    case 0x4D:
      return matches_at(bytes, o, mask, kTiffBig);
    case 0xD0:
      return matches_at(bytes, o, mask, kOle);
    default:
      return false;
  }
}

bool webp_at(Bytes bytes, std::size_t o, std::uint8_t mask) {
  return matches_at(bytes, o, mask, kRiff) && matches_at(bytes, o + 8, mask, kWebp);
}

// The unmasked first bytes of the signatures: the scan looks closer only where one occurs.
constexpr std::uint8_t kFirstOfPassOne = 1;  // JPEG and the others
constexpr std::uint8_t kFirstOfWebp = 2;

constexpr std::array<std::uint8_t, 256> make_first_bytes() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint8_t first : {kJpeg[0], kPng[0], kGif87[0], kPdf[0], kZip[0], kBmp[0],
                             kTiffLittle[0], kTiffBig[0], kOle[0]}) {
    table[first] |= kFirstOfPassOne;
  }
  table[kRiff[0]] |= kFirstOfWebp;
  return table;
}
constexpr std::array<std::uint8_t, 256> kFirstBytes = make_first_bytes();

// Eight bytes at a time: one lane per byte. The tests say whether any lane qualifies; which
// lane does is found byte by byte.
constexpr std::uint64_t kLanes = 0x0101010101010101u;
constexpr std::uint64_t kLaneHighs = 0x8080808080808080u;

std::uint64_t load_word(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
// Nonzero when some lane is below n (n at most 0x80).
std::uint64_t lanes_below(std::uint64_t word, std::uint8_t n) {
  return (word - kLanes * n) & ~word & kLaneHighs;
}
std::uint64_t lanes_equal(std::uint64_t word, std::uint8_t byte) {
  return lanes_below(word ^ (kLanes * byte), 1);
}

// Whether every unmasked byte is printable ASCII (0x20 to 0x7E).
bool all_printable(Bytes bytes, std::uint8_t mask) {
  const std::uint64_t unmask = kLanes * mask;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = load_word(bytes.data() + i) ^ unmask;
    if ((word & kLaneHighs) | lanes_below(word, 0x20) | lanes_equal(word, 0x7F)) return false;
  }
  for (; i < bytes.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(bytes[i] ^ mask);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// WebP from the first "R" on.
std::optional<std::size_t> scan_webp(Bytes bytes, std::uint8_t mask, std::size_t limit,
                                     std::optional<std::size_t> first_r) {
  if (!first_r) return std::nullopt;
  for (std::size_t o = *first_r; o < limit && o + kWebpLength <= bytes.size(); ++o) {
    if (webp_at(bytes, o, mask)) return o;
  }
  return std::nullopt;
}

// The scan of a value of printable ASCII alone, which can spell only GIF, PDF and WebP: every
// other signature holds a byte outside 0x20-0x7E. Words without a "G", "%" or "R" are passed
// over whole.
std::optional<std::size_t> scan_printable(Bytes bytes, std::uint8_t mask, std::size_t limit) {
  const std::uint64_t unmask = kLanes * mask;
  std::optional<std::size_t> first_r;
  for (std::size_t o = 0; o < limit;) {
    if (o + 8 <= limit) {
      const std::uint64_t word = load_word(bytes.data() + o) ^ unmask;
      if ((lanes_equal(word, kGif87[0]) | lanes_equal(word, kPdf[0]) |
           lanes_equal(word, kRiff[0])) == 0) {
        o += 8;
        continue;
      }
    }
    for (const std::size_t end = std::min(o + 8, limit); o < end; ++o) {
      const auto c = static_cast<std::uint8_t>(bytes[o] ^ mask);
      if (c == kRiff[0]) {
        if (!first_r) first_r = o;
      } else if ((c == kGif87[0] || c == kPdf[0]) && other_signature_at(bytes, o, mask)) {
        return o;
      }
    }
  }
  return scan_webp(bytes, mask, limit, first_r);
}

}  // namespace

std::optional<std::size_t> container_offset(std::span<const std::uint8_t> bytes,
                                            std::uint8_t mask) {
  if (bytes.size() >= kFrontTestMinimum &&
      (matches_at(bytes, 0, mask, kJpeg) || other_signature_at(bytes, 0, mask))) {
    return 0;
  }
  return scan_magic(bytes, mask);
}

std::optional<std::size_t> scan_magic(std::span<const std::uint8_t> bytes, std::uint8_t mask) {
  const std::size_t n = bytes.size();
  if (n < kScanMinimum) return std::nullopt;
  const std::size_t limit = std::min(n, kScanLimit);
  // Every byte a match could read lies below limit + kWebpLength.
  if (all_printable(bytes.first(std::min(n, limit + kWebpLength)), mask)) {
    return scan_printable(bytes, mask, limit);
  }
  // Pass one: JPEG anywhere a three-byte window fits, the others where four bytes do. Offsets
  // whose byte begins no signature are passed over; the first "R" is kept for pass two.
  std::optional<std::size_t> first_r;
  for (std::size_t o = 0; o < limit; ++o) {
    const std::uint8_t kind = kFirstBytes[static_cast<std::uint8_t>(bytes[o] ^ mask)];
    if (kind == 0) {
      if (o + kPassOneWindow > n) break;
      continue;
    }
    if (kind & kFirstOfWebp) {
      if (!first_r) first_r = o;
      if (o + kPassOneWindow > n) break;
      continue;
    }
    if (matches_at(bytes, o, mask, kJpeg)) return o;
    if (o + kPassOneWindow > n) break;
    if (other_signature_at(bytes, o, mask)) return o;
  }
  // Pass two: WebP, which counts only where none of the others occurs.
  return scan_webp(bytes, mask, limit, first_r);
}

bool is_pool_reference(std::string_view text) {
  return text.size() > kPoolReferenceMarker.size() && text.ends_with(kPoolReferenceMarker);
}

std::optional<std::uint32_t> pool_object_id(std::string_view reference) {
  if (!is_pool_reference(reference)) return std::nullopt;
  const std::string_view digits =
      reference.substr(0, reference.size() - kPoolReferenceMarker.size());
  if (digits.size() > kMaxPoolIdLength) return std::nullopt;
  char text[kMaxPoolIdLength + 1] = {};
  std::memcpy(text, digits.data(), digits.size());
  char* end = nullptr;
  const long number = std::strtol(text, &end, 16);
  if (end != text + digits.size()) return std::nullopt;
  return static_cast<std::uint32_t>(static_cast<unsigned long>(number));
}

}  // namespace kelpsift
