// Container payload detection (front test, two-pass signature scan, the bitmap/GIF/PDF header
// rules that keep ordinary text from being taken for a picture) and pool references.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "reader/container_encoding.h"
#include "support/text_encoder.h"

namespace kelpsift::test {
namespace {

// Small byte builders put signatures at chosen offsets, and each test compares the offset reported
// for the value, or none, with the one worked out by hand. Most tests go through offset_of, which
// copies the stored bytes and hands them with a mask to container_offset. The limit and seeded
// tests also call scan_magic directly, the latter checking it against reference_scan, a slow model
// written in this file. The pool reference tests stand apart and work on plain strings that end in
// a three-byte marker.
constexpr std::size_t kScanLimit = 262144;

Bytes ascii(const std::string& text) {
  return {text.begin(), text.end()};
}

// Bytes that begin no signature.
Bytes filler(std::size_t n) {
  return Bytes(n, 'x');
}

// A bitmap file header and the start of its info header: 26 bytes.
Bytes bitmap_header(std::uint32_t info_header_size = 40) {
  // Bytes 6 to 9 are the reserved ones and must stay zero, since the detection rules reject a
  // bitmap where one of them is set.
  Bytes header = {'B', 'M', 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00};
  // The size goes in low byte first at offset 14, so 40 becomes 28 00 00 00.
  for (unsigned shift = 0; shift < 32; shift += 8) {
    header.push_back(static_cast<std::uint8_t>(info_header_size >> shift));
  }
  const Bytes width_height = {0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  header.insert(header.end(), width_height.begin(), width_height.end());
  return header;
}

// Takes its argument by value, so the caller's bytes keep their length. The input must not be
// empty.
Bytes without_last_byte(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

// The four size bytes are all non-zero because the literal becomes a std::string, which would end
// at the first zero byte. The result is 16 bytes, four more than the 12 that the WebP rule
// compares.
Bytes webp_header() {
  return ascii("RIFF\x24\x01\x01\x01WEBPVP8 ");
}

// WebP is left out because it belongs to the second pass, which runs when none of these was found
// anywhere in the scanned range. The list is built once and outlives the callers, so they may keep
// the reference.
const std::vector<std::pair<const char*, Bytes>>& pass_one_signatures() {
  static const std::vector<std::pair<const char*, Bytes>> signatures = {
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}},
      {"PNG", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}},
      {"GIF87a", ascii("GIF87a")},
      {"GIF89a", ascii("GIF89a")},
      {"PDF", ascii("%PDF-1.7")},
      {"ZIP", {0x50, 0x4B, 0x03, 0x04}},
      {"BMP", bitmap_header()},
      {"TIFF little-endian", {0x49, 0x49, 0x2A, 0x00}},
      {"TIFF big-endian", {0x4D, 0x4D, 0x00, 0x2A}},
      {"OLE", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}},
  };
  return signatures;
}

// value_bytes as stored (already masked where the case needs it); exact size on the heap so
// that a read past the end shows under the sanitizer.
std::optional<std::size_t> offset_of(const Bytes& value_bytes, std::uint8_t mask = 0) {
  const std::vector<std::uint8_t> exact(value_bytes.begin(), value_bytes.end());
  return container_offset({exact.data(), exact.size()}, mask);
}

TEST(ContainerOffset, FindsEverySignatureAtTheFrontAndBehindAPrefix) {
  for (const auto& [name, signature] : pass_one_signatures()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(offset_of(signature), 0u);
    // A four-byte signature and three filler bytes make 7 bytes, too few for the scan, so this
    // match has to come from the front test.
    EXPECT_EQ(offset_of(concat({signature, filler(3)})), 0u);
    // With 5 bytes before and 20 after, even the shortest signature gives a 29-byte value, long
    // enough to be scanned.
    EXPECT_EQ(offset_of(concat({filler(5), signature, filler(20)})), 5u);
    EXPECT_EQ(
        offset_of(mask_bytes(concat({filler(9), signature, filler(20)}), kHbam7Mask), kHbam7Mask),
        9u);
  }
}

// Two minimum lengths meet here: the front test needs 4 bytes and the scan needs 16. Thus 2 + 4 +
// 9 = 15 bytes with a PNG at offset 2 give nothing, while one more filler byte gives offset 2. A
// signature must also fit before the end, so three PNG bytes at offset 13 of 16 fail where the
// three-byte JPEG start succeeds.
TEST(ContainerOffset, FollowsTheLengthRules) {
  const Bytes png = {0x89, 0x50, 0x4E, 0x47};
  struct Case {
    const char* what;
    Bytes value;
    std::optional<std::size_t> offset;
  };
  const std::vector<Case> cases = {
      {"3-byte JPEG start is text", {0xFF, 0xD8, 0xFF}, std::nullopt},
      {"4-byte PNG signature", png, 0},
      {"10-byte PDF at the front", concat({ascii("%PDF-1"), filler(4)}), 0},
      {"signature behind a prefix in a 10-byte value", concat({filler(3), png, filler(3)}),
       std::nullopt},
      {"15 bytes are not scanned", concat({filler(2), png, filler(9)}), std::nullopt},
      {"16 bytes are scanned", concat({filler(2), png, filler(10)}), 2},
      {"signature in the last four bytes", concat({filler(12), png}), 12},
      {"signature cut by the end", concat({filler(13), {0x89, 0x50, 0x4E}}), std::nullopt},
      {"JPEG in the last three bytes", concat({filler(13), {0xFF, 0xD8, 0xFF}}), 13},
      {"lowest offset wins", concat({filler(7), png, filler(9), {0x50, 0x4B, 0x03, 0x04}}), 7},
      {"26-byte bitmap at the front", bitmap_header(), 0},
      {"bitmap needs 26 bytes", concat({filler(10), bitmap_header()}), 10},
      {"bitmap header cut by the end", concat({filler(10), without_last_byte(bitmap_header())}),
       std::nullopt},
      {"12-byte WebP is too short to scan", ascii("RIFF\x24\x01\x01\x01WEBP"), std::nullopt},
      {"WebP at the front", concat({webp_header(), filler(8)}), 0},
      {"WebP behind a prefix", concat({filler(3), webp_header(), filler(8)}), 3},
      {"WebP ends exactly at the end", concat({filler(4), ascii("RIFF\x24\x01\x01\x01WEBP")}), 4},
      {"any pass-1 signature beats WebP", concat({webp_header(), filler(20), png}), 36},
      {"a bitmap inside WebP", concat({webp_header(), filler(2), bitmap_header()}), 18},
      {"RIFF without WEBP", concat({ascii("RIFF\x24\x01\x01\x01WAVE"), filler(8)}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(offset_of(c.value), c.offset);
  }
}

TEST(ContainerOffset, AcceptsEveryBitmapInfoHeaderSize) {
  for (const std::uint32_t size : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    EXPECT_EQ(offset_of(bitmap_header(size)), 0u) << size;
    EXPECT_EQ(offset_of(concat({ascii("prefix "), bitmap_header(size)})), 7u) << size;
  }
  // These sizes are near misses. 0x28000000 is 40 with its bytes in the opposite order, which
  // shows that the field is read as little-endian.
  for (const std::uint32_t size : {0u, 11u, 41u, 128u, 0x28000000u}) {
    EXPECT_EQ(offset_of(bitmap_header(size)), std::nullopt) << size;
  }
  // Sets one reserved byte at a time, so a rule that skipped one of the four would show up under
  // its own offset.
  for (std::size_t reserved = 6; reserved < 10; ++reserved) {
    Bytes header = bitmap_header();
    header[reserved] = 0x01;
    EXPECT_EQ(offset_of(header), std::nullopt) << "reserved byte " << reserved;
  }
}

// The first text has 29 characters, so length alone does not rule out a bitmap. It fails because
// bytes 6 to 9 hold "tera" instead of zeros.
TEST(ContainerOffset, KeepsTextThatLooksLikeASignatureAsText) {
  const std::vector<std::string> texts = {
      "BMG Interactive Entertainment",
      "BMX XXX",
      "Dave Mirra Freestyle BMX 2",
      "BM",
      "BMW",
      "The BMP file format starts with BM and a size",
      "GIF8",
      "GIF89",
      "GIF8 is how the picture format begins",
      "Ask for GIF87 or GIF89 files",
      "%PDF",
      "%PDF1.4 is not quite a header",
      "See the %PDF marker in the document",
      "PK is a ZIP, IIS is a server, MM is a date",
      "RIFF WEBP",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(offset_of(hbam7_text(text), kHbam7Mask), std::nullopt);
    EXPECT_EQ(offset_of(mac_roman(text)), std::nullopt);
  }
  // Complete signatures still count in masked text, even at 5 or 6 bytes, and "Title: " moves the
  // match to offset 7.
  EXPECT_EQ(offset_of(hbam7_text("GIF89a"), kHbam7Mask), 0u);
  EXPECT_EQ(offset_of(hbam7_text("%PDF-"), kHbam7Mask), 0u);
  EXPECT_EQ(offset_of(hbam7_text("Title: GIF89a image"), kHbam7Mask), 7u);
}

TEST(ContainerOffset, ComparesUnmaskedBytes) {
  // This is 89 50 4E 47 with each byte XORed with 0x5A, for example 0x89 ^ 0x5A = 0xD3.
  const Bytes stored_png = {0xD3, 0x0A, 0x14, 0x1D};
  EXPECT_EQ(offset_of(stored_png, kHbam7Mask), 0u);
  EXPECT_EQ(offset_of(stored_png, 0), std::nullopt);
  EXPECT_EQ(offset_of({0x89, 0x50, 0x4E, 0x47}, kHbam7Mask), std::nullopt);

  const Bytes webp = mask_bytes(concat({filler(2), webp_header(), filler(4)}), kHbam7Mask);
  EXPECT_EQ(offset_of(webp, kHbam7Mask), 2u);
  const Bytes before = webp;
  EXPECT_EQ(offset_of(webp, 0), std::nullopt);
  EXPECT_EQ(webp, before);
}

TEST(ScanMagic, StopsAtTheScanLimit) {
  const Bytes png = {0x89, 0x50, 0x4E, 0x47};
  const auto at = [](std::size_t offset, const Bytes& signature) {
    return concat({filler(offset), signature, filler(100)});
  };
  // The limit bounds where a signature may begin, not where it ends. This PNG starts at the last
  // permitted offset, and three of its four bytes lie beyond the limit.
  EXPECT_EQ(offset_of(at(kScanLimit - 1, png)), kScanLimit - 1);
  EXPECT_EQ(offset_of(at(kScanLimit, png)), std::nullopt);
  EXPECT_EQ(offset_of(at(kScanLimit - 1, {0xFF, 0xD8, 0xFF})), kScanLimit - 1);
  EXPECT_EQ(offset_of(at(kScanLimit - 1, webp_header())), kScanLimit - 1);
  EXPECT_EQ(offset_of(at(kScanLimit, webp_header())), std::nullopt);
  EXPECT_EQ(offset_of(at(kScanLimit - 30, bitmap_header())), kScanLimit - 30);
  EXPECT_EQ(offset_of(mask_bytes(at(kScanLimit, png), kHbam7Mask), kHbam7Mask), std::nullopt);

  const Bytes value = at(100, png);
  // The view ends 85 bytes before the signature although the memory goes on, so the given size has
  // to be respected.
  EXPECT_EQ(scan_magic({value.data(), 15}, 0), std::nullopt);
}

// The scan as its rules read, one offset at a time: the model the fast scans must agree with.
std::optional<std::size_t> reference_scan(const Bytes& stored, std::uint8_t mask) {
  const Bytes bytes = mask_bytes(stored, mask);  // unmasked
  const std::size_t n = bytes.size();
  if (n < 16) return std::nullopt;
  const auto at = [&](std::size_t o, const Bytes& pattern) {
    // The length test comes first and short-circuits, which keeps std::equal from reading beyond
    // the value.
    return o + pattern.size() <= n && std::equal(pattern.begin(), pattern.end(), bytes.begin() + o);
  };
  const auto bitmap = [&](std::size_t o) {
    // The "BM" test ensures that o + 2 is within n, so n - o cannot wrap below zero. The 26-byte
    // test then covers the reads up to offset 17.
    if (!at(o, {'B', 'M'}) || n - o < 26 || !at(o + 6, {0, 0, 0, 0})) return false;
    const std::uint32_t size = bytes[o + 14] | bytes[o + 15] << 8 | bytes[o + 16] << 16 |
                               static_cast<std::uint32_t>(bytes[o + 17]) << 24;
    for (std::uint32_t known : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
      if (size == known) return true;
    }
    return false;
  };
  const std::size_t limit = std::min(n, kScanLimit);
  for (std::size_t o = 0; o < limit; ++o) {
    // JPEG is tried before the four-byte check because it needs three bytes. In a 16-byte value at
    // offset 13, o + 4 is 17, so the break below would otherwise skip a valid match.
    if (at(o, {0xFF, 0xD8, 0xFF})) return o;
    if (o + 4 > n) break;
    if (at(o, {0x89, 0x50, 0x4E, 0x47}) || at(o, ascii("GIF87a")) || at(o, ascii("GIF89a")) ||
        at(o, ascii("%PDF-")) || at(o, {0x50, 0x4B, 0x03, 0x04}) || bitmap(o) ||
        at(o, {0x49, 0x49, 0x2A, 0x00}) || at(o, {0x4D, 0x4D, 0x00, 0x2A}) ||
        at(o, {0xD0, 0xCF, 0x11, 0xE0})) {
      return o;
    }
  }
  // Runs after the first pass has covered the whole range, so a WebP at 0 loses to a PNG at 36.
  for (std::size_t o = 0; o < limit && o + 12 <= n; ++o) {
    if (at(o, ascii("RIFF")) && at(o + 8, ascii("WEBP"))) return o;
  }
  return std::nullopt;
}

// Seeded values, printable text and not, with signatures planted at every kind of offset (the
// eight-byte words of the fast scans, their tails, the value's end), under both masks.
TEST(ScanMagic, AgreesWithTheRulesOnSeededValues) {
  // A fixed seed makes a failing round repeatable. The state must not be zero, because the shifts
  // and XORs below would then yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state](std::uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  std::vector<Bytes> plants;
  for (const auto& [name, signature] : pass_one_signatures()) plants.push_back(signature);
  plants.push_back(webp_header());
  // Beside a complete WebP start, the plants include "GIF8" and "%PDF", which are cut short and
  // must not match by themselves.
  plants.push_back(ascii("RIFFabcdWEBP"));
  plants.push_back(ascii("GIF8"));
  plants.push_back(ascii("%PDF"));
  // Drawn mostly from letters of the signatures, so that partial matches turn up often in the
  // printable rounds.
  const std::string letters = "GIF%PDRWEBMx ";
  for (int round = 0; round < 4000; ++round) {
    const bool printable = round % 2 == 0;
    Bytes value(16 + next(80));
    for (std::uint8_t& byte : value) {
      byte = printable ? static_cast<std::uint8_t>(letters[next(letters.size())])
                       : static_cast<std::uint8_t>(next(256));
    }
    if (next(3) != 0) {
      const Bytes& plant = plants[next(plants.size())];
      // The upper bound is size + 1 so that the plant can also go after the last byte and end
      // exactly where the value ends.
      const std::size_t at = next(value.size() + 1);
      value.insert(value.begin() + static_cast<std::ptrdiff_t>(at), plant.begin(), plant.end());
    }
    for (std::uint8_t mask : {std::uint8_t{0}, kHbam7Mask}) {
      const Bytes stored = mask_bytes(value, mask);
      const std::vector<std::uint8_t> exact(stored.begin(), stored.end());
      // Stops at the first disagreement. The mask is printed through int because a std::uint8_t
      // would come out as a character.
      ASSERT_EQ(scan_magic({exact.data(), exact.size()}, mask), reference_scan(stored, mask))
          << "round " << round << " mask " << int{mask};
    }
  }
}

// What precedes the marker may be any byte, even another marker, so two markers in a row count as
// a reference while one alone does not.
TEST(PoolReference, IsAtLeastOneByteThenTheMarker) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2a\xEE\x80\x80", true},
      {"x\xEE\x80\x80", true},
      {"\xEE\x80\x80", false},     // the marker alone
      {"2a\xEE\x80", false},       // cut short
      {"2a\xEE\x80\x80 ", false},  // not at the end
      {"\xEE\x80\x80\xEE\x80\x80", true},
      {"", false},
  };
  for (const auto& [text, reference] : cases) {
    EXPECT_EQ(is_pool_reference(text), reference) << testing::PrintToString(text);
  }
}

TEST(PoolReference, TheObjectIdIsReadAsStrtolReadsBase16) {
  // Appends the marker, so the cases below state just the part that is read as a number.
  const auto id = [](const std::string& digits) { return pool_object_id(digits + "\xEE\x80\x80"); };
  EXPECT_EQ(id("2a"), 0x2au);
  EXPECT_EQ(id(" +0X2A"), 0x2au);
  // A negative number wraps to 32 bits, and in the next case 0x1000000FF keeps its low 32 bits,
  // 0xFF.
  EXPECT_EQ(id("-1"), 0xFFFFFFFFu);
  EXPECT_EQ(id("1000000ff"), 0xFFu);
  // Here 29 zeros and "ff" make 31 characters, which are accepted. The next case has 32 and gives
  // no id, although its numeric value is the same.
  EXPECT_EQ(id(std::string(29, '0') + "ff"), 0xFFu);
  EXPECT_EQ(id(std::string(30, '0') + "ff"), std::nullopt);
  EXPECT_EQ(id("zz"), std::nullopt);
  // Leading space is skipped, but anything left after the digits makes the id invalid.
  EXPECT_EQ(id("ff "), std::nullopt);
  EXPECT_EQ(pool_object_id("2a"), std::nullopt) << "not a reference";
}

}  // namespace
}  // namespace kelpsift::test
