// Container payload detection and pool references. A value is a binary payload when a
// signature of the table in reader/signatures.h that counts in any value begins at its front or
// (for values of 16 bytes or more) anywhere in its first 256 KiB; the payload starts at that
// signature. Bytes are compared unmasked, in place. A signature that counts last (WebP) counts
// only where none of the others occurs.
//
// A text value that names an object of the table's container pool holds the object id in
// hexadecimal (as strtol reads base 16: leading white space, a sign and "0x" allowed) followed
// by U+E000.
#include "reader/container_encoding.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "reader/signatures.h"

namespace kelpsift {

namespace {

constexpr std::size_t kScanMinimum = 16;
constexpr std::size_t kScanLimit = 0x40000;
constexpr std::size_t kMaxPoolIdLength = 31;  // bytes before the pool reference marker

using Bytes = std::span<const std::uint8_t>;

// The rows of the signature table the scan looks for, as bit sets by the unmasked first byte,
// so that an offset is looked at closer only where some signature could begin.
using SignatureSet = std::uint32_t;
static_assert(kFileSignatures.size() <= 32, "a signature set holds one bit per row");

constexpr bool counts_in_any_value(const FileSignature& signature) {
  return signature.reach != SignatureReach::container_only;
}

// Whether printable ASCII alone (0x20 to 0x7E) can spell the signature: a bitmap header holds
// zero bytes, an MPEG frame header high ones.
constexpr bool spelt_in_printable(const FileSignature& signature) {
  const auto printable = [](std::string_view text) {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
        return false;
    }
    return true;
  };
  return printable(signature.magic) && printable(signature.form) &&
         signature.check == SignatureCheck::magic && signature.guard != TextGuard::bitmap_header;
}

struct ScanTables {
  std::array<SignatureSet, 256> first{};            // any_value rows by first byte
  std::array<SignatureSet, 256> last{};             // any_value_last rows by first byte
  std::array<SignatureSet, 256> printable_first{};  // the first rows spelt in printable ASCII
  std::array<std::uint8_t, 256> printable{};        // first bytes of rows spelt in printable ASCII
  std::size_t printable_count = 0;
  std::size_t shortest_first = ~std::size_t{0};  // the least minimum length of the first rows
  std::size_t shortest_last = ~std::size_t{0};
  std::size_t longest_printable = 0;  // the most bytes a printable match reads
};

constexpr ScanTables make_scan_tables() {
  ScanTables tables;
  for (std::size_t i = 0; i < kFileSignatures.size(); ++i) {
    const FileSignature& signature = kFileSignatures[i];
    if (!counts_in_any_value(signature)) continue;
    // The scan tests a row from the offset its first byte lies at.
    if (signature.magic_offset != 0) throw "a scanned signature begins with its magic";
    const auto first = static_cast<std::uint8_t>(signature.magic[0]);
    if (signature.reach == SignatureReach::any_value) {
      tables.first[first] |= SignatureSet{1} << i;
      if (spelt_in_printable(signature)) tables.printable_first[first] |= SignatureSet{1} << i;
      tables.shortest_first = std::min(tables.shortest_first, signature.minimum_length);
    } else {
      tables.last[first] |= SignatureSet{1} << i;
      tables.shortest_last = std::min(tables.shortest_last, signature.minimum_length);
    }
    if (spelt_in_printable(signature)) {
      bool known = false;
      for (std::size_t k = 0; k < tables.printable_count; ++k)
        known |= tables.printable[k] == first;
      if (!known) tables.printable[tables.printable_count++] = first;
      tables.longest_printable = std::max(tables.longest_printable, signature.minimum_length);
    }
  }
  return tables;
}
constexpr ScanTables kScan = make_scan_tables();

// Whether one of the rows in set begins at o.
bool some_signature_at(SignatureSet set, Bytes bytes, std::size_t o, std::uint8_t mask) {
  for (; set != 0; set &= set - 1) {
    if (signature_at(kFileSignatures[static_cast<std::size_t>(__builtin_ctz(set))], bytes, o,
                     mask)) {
      return true;
    }
  }
  return false;
}

std::uint8_t unmasked(Bytes bytes, std::size_t o, std::uint8_t mask) {
  return static_cast<std::uint8_t>(bytes[o] ^ mask);
}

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

// The signatures that count last, from the first offset where one could begin (kNoOffset:
// none could).
std::size_t scan_last(Bytes bytes, std::uint8_t mask, std::size_t limit, std::size_t first_last) {
  if (first_last == kNoOffset) return kNoOffset;
  for (std::size_t o = first_last; o < limit && o + kScan.shortest_last <= bytes.size(); ++o) {
    if (some_signature_at(kScan.last[unmasked(bytes, o, mask)], bytes, o, mask)) return o;
  }
  return kNoOffset;
}

// Whether some lane of word holds the first byte of a signature spelt in printable ASCII.
bool holds_printable_first_byte(std::uint64_t word) {
  std::uint64_t found = 0;
  for (std::size_t k = 0; k < kScan.printable_count; ++k) {
    found |= lanes_equal(word, kScan.printable[k]);
  }
  return found != 0;
}

// The scan of a value of printable ASCII alone, which can spell only the signatures whose bytes
// are all printable (GIF, PDF, WebP). Words without a first byte of one are passed over whole.
std::size_t scan_printable(Bytes bytes, std::uint8_t mask, std::size_t limit) {
  const std::uint64_t unmask = kLanes * mask;
  std::size_t first_last = kNoOffset;
  for (std::size_t o = 0; o < limit;) {
    if (o + 8 <= limit && !holds_printable_first_byte(load_word(bytes.data() + o) ^ unmask)) {
      o += 8;
      continue;
    }
    for (const std::size_t end = std::min(o + 8, limit); o < end; ++o) {
      const std::uint8_t c = unmasked(bytes, o, mask);
      if (kScan.last[c] != 0 && first_last == kNoOffset) first_last = o;
      if (kScan.printable_first[c] != 0 &&
          some_signature_at(kScan.printable_first[c], bytes, o, mask)) {
        return o;
      }
    }
  }
  return scan_last(bytes, mask, limit, first_last);
}

}  // namespace

std::size_t find_container_offset(std::span<const std::uint8_t> bytes, std::uint8_t mask) {
  if (bytes.size() >= kShortestSignedPayload &&
      some_signature_at(kScan.first[unmasked(bytes, 0, mask)], bytes, 0, mask)) {
    return 0;
  }
  return find_magic(bytes, mask);
}

std::size_t find_magic(std::span<const std::uint8_t> bytes, std::uint8_t mask) {
  const std::size_t n = bytes.size();
  if (n < kScanMinimum) return kNoOffset;
  const std::size_t limit = std::min(n, kScanLimit);
  // Every byte a printable match could read lies below limit + longest_printable.
  if (all_printable(bytes.first(std::min(n, limit + kScan.longest_printable)), mask)) {
    return scan_printable(bytes, mask, limit);
  }
  // Pass one: the signatures that count in any value, where the shortest of them still fits.
  // Offsets whose byte begins none are passed over; the first offset where a signature that
  // counts last could begin is kept for pass two.
  std::size_t first_last = kNoOffset;
  for (std::size_t o = 0; o < limit && o + kScan.shortest_first <= n; ++o) {
    const std::uint8_t c = unmasked(bytes, o, mask);
    if (kScan.last[c] != 0 && first_last == kNoOffset) first_last = o;
    if (kScan.first[c] != 0 && some_signature_at(kScan.first[c], bytes, o, mask)) return o;
  }
  // Pass two: the signatures that count only where none of the others occurs.
  return scan_last(bytes, mask, limit, first_last);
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
