// The lowest builder level writes files byte for byte; these checks pin the bytes at the
// offsets the format fixes, independently of the reader.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/file_builder.h"

namespace kelpsift::test {
namespace {

// Reads width bytes from offset as a big-endian number, shifting each byte in from the right:
// 0x20, 0x01 gives 0x2001. A width above 4 would push the first bytes out of the result; at()
// throws when the offset runs past the end.
std::uint32_t be_at(const Bytes& bytes, std::size_t offset, unsigned width) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = value << 8 | bytes.at(offset + i);
  return value;
}

// The 15 bytes both layouts open with; the layout's name follows directly at offset 15.
const Bytes kSignature = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
                          0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0};

TEST(RawFile, Hbam7BytesSitWhereTheFormatPutsThem) {
  RawFile raw;
  raw.index_level = 2;
  raw.version_byte = 0x1D;
  // Each entry gives payload, next sector, level and an optional length override. These become
  // sectors 2 and 3, since the index is sector 1; -1 is stored as 0xFFFFFFFF.
  raw.sectors = {{{0x20, 0x01}, 3, 0, {}}, {{0x3D}, -1, 1, {}}};
  Bytes bytes = build_raw_file(raw);
  // Header, index and two sectors. Fatal on mismatch, because the iterator ranges and operator[]
  // below don't check bounds.
  ASSERT_EQ(bytes.size(), 4u * 4096);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 15), kSignature);
  EXPECT_EQ(std::string(bytes.begin() + 15, bytes.begin() + 20), "HBAM7");
  EXPECT_EQ(bytes[521], 0x1D);
  EXPECT_EQ(be_at(bytes, 4096 + 8, 4), 3u);   // the index sector's count
  EXPECT_EQ(be_at(bytes, 4096 + 12, 2), 2u);  // and its level
  EXPECT_EQ(be_at(bytes, 8192 + 8, 4), 3u);
  EXPECT_EQ(be_at(bytes, 8192 + 12, 2), 0u);
  EXPECT_EQ(be_at(bytes, 8192 + 20, 2), 0x2001u);
  EXPECT_EQ(be_at(bytes, 12288 + 8, 4), 0xFFFFFFFFu);
  EXPECT_EQ(be_at(bytes, 12288 + 12, 2), 1u);
  EXPECT_EQ(bytes[12288 + 20], 0x3D);
  EXPECT_EQ(sector_offset(Layout::hbam7, 3), 12288u);
  // 4096 less the 20 bytes before the payload.
  EXPECT_EQ(payload_capacity(Layout::hbam7), 4076u);
}

TEST(RawFile, OlderBytesSitWhereTheFormatPutsThem) {
  RawFile raw;
  raw.layout = Layout::older;
  // Replaces the count in the index sector, which would otherwise follow from the sectors present.
  raw.announced_count = 9;
  raw.sectors = {{{0xC1, 0x01, 0xC0}, 0, 0, {}}, {{0x80}, 2, 0, 1010}};
  Bytes bytes = build_raw_file(raw);
  // The header takes two 1024-byte blocks here, so sector n starts at (n + 1) * 1024: sector 3 at
  // 4096.
  ASSERT_EQ(bytes.size(), 5u * 1024);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 15), kSignature);
  EXPECT_EQ(std::string(bytes.begin() + 15, bytes.begin() + 20), "HBAM5");
  EXPECT_EQ(be_at(bytes, 2048 + 6, 4), 9u);
  EXPECT_EQ(be_at(bytes, 2048 + 12, 2), 0u);
  EXPECT_EQ(be_at(bytes, 3072 + 12, 2), 3u);  // the payload's length
  EXPECT_EQ(be_at(bytes, 3072 + 14, 3), 0xC101C0u);
  EXPECT_EQ(be_at(bytes, 4096 + 6, 4), 2u);
  EXPECT_EQ(be_at(bytes, 4096 + 12, 2), 1010u);  // an overridden length field
  EXPECT_EQ(sector_offset(Layout::older, 3), 4096u);
  EXPECT_EQ(payload_capacity(Layout::older), 1010u);
}

TEST(RawFile, RefusesPayloadsLargerThanASector) {
  RawFile raw;
  // One byte over the 4076 that fit.
  raw.sectors = {{Bytes(4077, 0x80), 0, 0, {}}};
  EXPECT_THROW(build_raw_file(raw), std::invalid_argument);
}

TEST(HexDump, MarksSectorsAndDropsZeroLines) {
  RawFile raw;
  raw.sectors = {{{0x20, 0x01, 0x3D}, 0, 0, {}}};
  // Byte 9 of the +0200 line is offset 521, the default version byte. Sector 2's first 16 bytes
  // are all zero, so its dump starts at +0010, with the payload at offset 20.
  EXPECT_EQ(hex_dump(build_raw_file(raw), Layout::hbam7),
            "header offset 0\n"
            "  +0000: 00 01 00 00 00 02 00 01 00 05 00 02 00 02 c0 48\n"
            "  +0010: 42 41 4d 37 00 00 00 00 00 00 00 00 00 00 00 00\n"
            "  +0200: 00 00 00 00 00 00 00 00 00 1e 00 00 00 00 00 00\n"
            "sector 1 offset 4096\n"
            "  +0000: 00 00 00 00 00 00 00 00 00 00 00 02 00 01 00 00\n"
            "sector 2 offset 8192\n"
            "  +0010: 00 00 00 00 20 01 3d 00 00 00 00 00 00 00 00 00\n");
}

}  // namespace
}  // namespace kelpsift::test
