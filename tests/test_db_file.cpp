// Opening database files: header recognition, layouts, the exact sector-count test, sector
// loading, file names and the error vocabulary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "reader/db_file.h"
#include "support/file_builder.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

constexpr std::size_t kHbam7Sector = 4096;
constexpr std::size_t kOlderSector = 1024;

// A small well-formed file: three data sectors with recognisable payloads and links.
RawFile three_sector_file(Layout layout) {
  // Sector 1 is the index sector, so entry i of this list becomes sector i + 2. The link 4 leads
  // from sector 2 to sector 4 and a link of 0 ends a chain, which leaves sector 3 reached by no
  // link. Several tests below count on these numbers.
  RawFile file;
  file.layout = layout;
  file.sectors = {{{0x20, 0x02}, 4, 0, {}}, {{0x20, 0x03, 0x3D}, 0, 0, {}}, {{}, 0, 0, {}}};
  return file;
}

// Meant for cutting only: a count above the current size would append zero bytes instead of
// failing.
Bytes first_bytes(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

// Opens bytes written to a fresh file; the code is ReaderError::none on success.
struct OpenResult {
  DbFilePtr file;
  ReaderError code = ReaderError::none;
};

// Keeps the handle and the code together. The code alone does not prove success, because it starts
// as none and would stay so if a failed open reported nothing; check the file as well where that
// matters.
OpenResult open_bytes(const TempDir& dir, const Bytes& bytes, const std::string& name = "x.fmp12") {
  OpenResult result;
  result.file = db_open(dir.write(name, bytes).c_str(), &result.code);
  if (result.file) result.code = ReaderError::none;
  return result;
}

struct HeaderCase {
  const char* what;
  Bytes bytes;
  ReaderError expected;
};

// Applies the damage to the description before the bytes are built, so the builder writes the
// wrong value into an otherwise regular file. The parameter is a plain function pointer, so the
// lambdas passed in cannot capture anything.
Bytes hbam7_with(void (*damage)(RawFile&)) {
  RawFile file = three_sector_file(Layout::hbam7);
  damage(file);
  return build_raw_file(file);
}

// Each case changes one thing in a good file of 5 * 4096 = 20480 bytes, or in an older one of 6 *
// 1024 = 6144 bytes, except where two faults are combined to show which one is reported.
std::vector<HeaderCase> header_cases() {
  Bytes good = build_raw_file(three_sector_file(Layout::hbam7));
  Bytes bad_signature = good;
  bad_signature[14] = 0xC1;  // last signature byte C1 instead of C0
  Bytes encrypted = good;
  // "HBAM" occupies bytes 15 to 18, so byte 19 is the letter that tells the layouts apart.
  encrypted[19] = 'e';
  Bytes encrypted_bad_signature = encrypted;
  // With both faults present the expected code is bad_magic, so the signature takes precedence
  // over the encryption letter.
  encrypted_bad_signature[0] = 0x01;
  Bytes one_sector_too_many = good;
  // The announced count stays at 4 while the size now has room for 5 sectors; surplus data is
  // refused just as missing data is.
  one_sector_too_many.resize(good.size() + kHbam7Sector, 0);
  Bytes older = build_raw_file(three_sector_file(Layout::older));

  // The expected codes also fix the precedence of the checks. 500 zero bytes give a read error and
  // not bad_magic, so a short header is reported before its content. An encrypted header of 1024
  // bytes gives encrypted, although the same length of a plain HBAM7 file gives a read error for
  // want of the index sector. The extreme counts guard the size arithmetic: 0x7FFFFFFF sectors of
  // 4096 bytes do not fit in 32 bits, and a negative count must not pass as a large unsigned one.
  return {
      {"500 bytes", Bytes(500, 0), ReaderError::read},
      {"header of 1023 bytes", first_bytes(good, 1023), ReaderError::read},
      {"HBAM7 header alone", first_bytes(good, 1024), ReaderError::read},
      {"HBAM7 header without the index sector", first_bytes(good, kHbam7Sector), ReaderError::read},
      {"signature byte 14 is C1", bad_signature, ReaderError::bad_magic},
      {"zero bytes where the signature belongs", Bytes(8 * kHbam7Sector, 0),
       ReaderError::bad_magic},
      {"HBAMe", encrypted, ReaderError::encrypted},
      {"HBAMe header and nothing else", first_bytes(encrypted, 1024), ReaderError::encrypted},
      {"HBAMe with a damaged signature", encrypted_bad_signature, ReaderError::bad_magic},
      {"count announced 0", hbam7_with([](RawFile& f) { f.announced_count = 0; }),
       ReaderError::bad_sector_count},
      {"count one above the sectors held", hbam7_with([](RawFile& f) { f.announced_count = 5; }),
       ReaderError::bad_sector_count},
      {"count one below the sectors held", hbam7_with([](RawFile& f) { f.announced_count = 3; }),
       ReaderError::bad_sector_count},
      {"count -1", hbam7_with([](RawFile& f) { f.announced_count = -1; }),
       ReaderError::bad_sector_count},
      {"count 0x80000000", hbam7_with([](RawFile& f) { f.announced_count = INT32_MIN; }),
       ReaderError::bad_sector_count},
      {"count 0x7FFFFFFF", hbam7_with([](RawFile& f) { f.announced_count = INT32_MAX; }),
       ReaderError::bad_sector_count},
      {"an extra sector after the announced ones", one_sector_too_many,
       ReaderError::bad_sector_count},
      {"older layout without its last sector", first_bytes(older, older.size() - kOlderSector),
       ReaderError::bad_sector_count},
      {"older layout header alone", first_bytes(older, 2048), ReaderError::read},
  };
}

TEST(ReadAt, ReadsWhatTheFileHoldsFromTheOffset) {
  TempDir dir;
  const std::string path = dir.write("ten.bin", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint8_t out[8] = {};
  // The arguments after the buffer are the size and then the offset: four bytes starting at offset
  // 3.
  EXPECT_EQ(read_at(fd, out, 4, 3), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{3, 4, 5, 6}));
  EXPECT_EQ(read_at(fd, out, 8, 6), 4u);  // the file ends first
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{6, 7, 8, 9}));
  // Offset 10 is exactly the end of the file. The result is 0, the same as for the closed
  // descriptor below, so the return value alone does not tell the end of the file from a failure.
  EXPECT_EQ(read_at(fd, out, 8, 10), 0u);
  close(fd);
  EXPECT_EQ(read_at(fd, out, 8, 0), 0u);  // a failed read
}

TEST(DbOpen, RefusesDamagedFilesWithTheRightCode) {
  TempDir dir;
  for (const HeaderCase& c : header_cases()) {
    SCOPED_TRACE(c.what);
    ReaderError code = ReaderError::none;
    // Starts at -1 so that the 0 expected below proves db_open wrote to it and did not merely
    // leave it alone.
    int system_error = -1;
    DbFilePtr file = db_open(dir.write("case.fmp12", c.bytes).c_str(), &code, 1, &system_error);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(code, c.expected) << hex_dump(c.bytes, Layout::hbam7);
    EXPECT_EQ(system_error, 0);  // a file that ends early or holds the wrong bytes: no errno
  }
}

TEST(DbOpen, MissingPathGivesOpenErrorWithTheSystemsReasonAndNoHandle) {
  TempDir dir;
  ReaderError code = ReaderError::none;
  int system_error = -1;
  EXPECT_EQ(db_open((dir / "absent.fmp12").c_str(), &code, 1, &system_error), nullptr);
  EXPECT_EQ(code, ReaderError::open);
  EXPECT_EQ(system_error, ENOENT);
  EXPECT_EQ(db_open((dir / "absent.fmp12").c_str(), nullptr), nullptr);  // error_out may be absent
}

// Because success writes nothing, a caller that reuses a code variable still sees the old error
// after a good open. The handle decides whether the open succeeded.
TEST(DbOpen, LeavesErrorOutUntouchedOnSuccess) {
  TempDir dir;
  ReaderError code = ReaderError::aborted;  // a code no open gives
  DbFilePtr file = db_open(
      dir.write("ok.fmp12", build_raw_file(three_sector_file(Layout::hbam7))).c_str(), &code);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(code, ReaderError::aborted);
}

// Every cut of a good file at a sector boundary (and inside a sector) is refused: before the
// index sector is complete as a read error, after it as a count that the size does not back.
TEST(DbOpen, FileCutAnywhereIsRefused) {
  TempDir dir;
  for (Layout layout : {Layout::hbam7, Layout::older}) {
    Bytes good = build_raw_file(three_sector_file(layout));
    std::size_t first_sector = sector_offset(layout, 1);
    std::size_t step = sector_size(layout);
    // Half-sector steps alternate between sector boundaries and sector middles. For HBAM7 the cuts
    // fall at 4096, 6144, 8192 and so on up to 18432; for the older layout they run from 2048 to
    // 5632 in steps of 512.
    for (std::size_t cut = first_sector; cut < good.size(); cut += step / 2) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      OpenResult opened = open_bytes(dir, first_bytes(good, cut));
      EXPECT_EQ(opened.file, nullptr);
      // An HBAM7 file cut at 6144 ends inside the index sector, which spans 4096 to 8191, and
      // gives a read error. Cut at 8192, the index sector is whole but the three data sectors it
      // counts are gone, so the count is at fault.
      ReaderError expected =
          cut < first_sector + step ? ReaderError::read : ReaderError::bad_sector_count;
      EXPECT_EQ(opened.code, expected);
    }
    // The uncut file must open, otherwise the refusals above could have a cause other than the
    // cut.
    EXPECT_EQ(open_bytes(dir, good).code, ReaderError::none);
  }
}

TEST(DbOpen, Hbam7LayoutFacts) {
  TempDir dir;
  struct VersionCase {
    std::uint8_t byte_521;
    std::int32_t version;
  };
  // Of the values tried, only 0x1E yields version 12; both 0x1D and 0x00 yield 7, so an
  // unremarkable byte is no reason to refuse the file.
  for (VersionCase c : {VersionCase{0x1E, 12}, VersionCase{0x1D, 7}, VersionCase{0x00, 7}}) {
    RawFile raw = three_sector_file(Layout::hbam7);
    raw.version_byte = c.byte_521;
    OpenResult opened = open_bytes(dir, build_raw_file(raw));
    ASSERT_EQ(opened.code, ReaderError::none);
    const DbFile& file = *opened.file;
    EXPECT_EQ(file.version, c.version);
    EXPECT_TRUE(file.is_hbam7());
    // One sector's worth of header, the index sector and three data sectors: 5 * 4096 = 20480
    // bytes.
    EXPECT_EQ(file.file_size, static_cast<std::int64_t>(5 * kHbam7Sector));
    EXPECT_EQ(file.sector_size, 4096u);
    EXPECT_EQ(file.sector_header_size, 20u);
    EXPECT_EQ(file.next_offset, 8u);
    // -1 stands for a layout without a length field. Each payload then fills the sector after its
    // header, 4096 - 20 = 4076 bytes.
    EXPECT_EQ(file.length_offset, -1);
    // The two layouts are opposites here: HBAM7 has a mask and no converter, the older layout has
    // a converter and a mask of 0.
    EXPECT_EQ(file.text_mask, 0x5A);
    EXPECT_EQ(file.text_converter, nullptr);
    EXPECT_GE(file.fd, 0);
  }
}

// "HBAM" followed by any letter but 'e' and '7', or no "HBAM" at all, is the older layout.
TEST(DbOpen, OlderLayoutFacts) {
  TempDir dir;
  for (std::uint8_t letter : {std::uint8_t{'5'}, std::uint8_t{'8'}, std::uint8_t{0}}) {
    RawFile raw = three_sector_file(Layout::older);
    raw.layout_letter = letter;
    Bytes bytes = build_raw_file(raw);
    OpenResult opened = open_bytes(dir, bytes);
    ASSERT_EQ(opened.code, ReaderError::none) << "letter " << int{letter};
    const DbFile& file = *opened.file;
    EXPECT_EQ(file.version, 0);
    EXPECT_FALSE(file.is_hbam7());
    // The header takes the space of two sectors, followed by the index sector and three data
    // sectors: 6 * 1024 = 6144 bytes.
    EXPECT_EQ(file.file_size, static_cast<std::int64_t>((4 + 2) * kOlderSector));
    EXPECT_EQ(file.sector_size, 1024u);
    EXPECT_EQ(file.sector_header_size, 14u);
    EXPECT_EQ(file.next_offset, 6u);
    EXPECT_EQ(file.length_offset, 12);
    EXPECT_EQ(file.text_mask, 0);
    EXPECT_NE(file.text_converter, nullptr);
    EXPECT_EQ(file.sector_count, 4u);
  }
  Bytes no_hbam = build_raw_file(three_sector_file(Layout::older));
  // Byte 15 is the first letter of "HBAM". The signature before it is intact, so the file is taken
  // as the older layout and not refused as bad_magic.
  no_hbam[15] = 'X';
  EXPECT_EQ(open_bytes(dir, no_hbam).code, ReaderError::none);
}

// The payload of sector number as read_sector gives it.
Bytes payload_of(const DbFile& file, std::uint32_t number) {
  std::vector<std::uint8_t> raw(file.sector_size);
  std::span<const std::uint8_t> payload;
  EXPECT_EQ(read_sector(file, number, raw.data(), &payload), ReaderError::none)
      << "sector " << number;
  return {payload.begin(), payload.end()};
}

// What the index keeps of the sectors the builder wrote: links and levels; the payloads stay in
// the file and are read on demand.
TEST(DbOpen, IndexesEverySector) {
  TempDir dir;
  RawFile raw = three_sector_file(Layout::hbam7);
  // Entry 1 is sector 3, which the index holds at position 2. The description starts at sector 2
  // and the index at sector 1, so the same sector has different positions in the two lists.
  raw.sectors[1].level = 1;
  raw.sectors[2].payload.assign(payload_capacity(Layout::hbam7), 0xAB);
  raw.index_level = 2;
  OpenResult opened = open_bytes(dir, build_raw_file(raw));
  ASSERT_EQ(opened.code, ReaderError::none);
  const DbFile& file = *opened.file;
  ASSERT_EQ(file.sector_count, 4u);
  ASSERT_EQ(file.sectors.size(), 4u);
  EXPECT_EQ(file.sectors[0].next, 4);
  EXPECT_EQ(file.sectors[0].level, 2);
  EXPECT_EQ(file.sectors[1].next, 4);
  EXPECT_EQ(file.sectors[2].level, 1);
  EXPECT_FALSE(file.sectors[2].has_chunks);  // an interior sector is never decoded
  // The walk starts at sector 2 and follows its link to 4, where the link 0 ends the chain. Sector
  // 3, which no link reaches, comes after the chain instead of being dropped.
  EXPECT_EQ(file.walk_order, (std::vector<std::uint32_t>{2, 4, 3}));
  for (std::uint32_t number = 2; number <= 4; ++number) {
    // Even the two-byte payload of sector 2 comes back at full length, 4096 - 20 = 4076, because
    // HBAM7 records no length. The builder's padding shows as the zero third byte checked below.
    EXPECT_EQ(payload_of(file, number).size(), 4076u);
  }
  const Bytes second = payload_of(file, 2);
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 3), (Bytes{0x20, 0x02, 0x00}));
  EXPECT_EQ(payload_of(file, 4)[4075], 0xAB);
  // Valid numbers run from 1 to sector_count, here 4. The numbers just outside that range, 5 and
  // 0, give null and not a neighbouring entry.
  EXPECT_EQ(file.sector(5), nullptr);
  EXPECT_EQ(file.sector(0), nullptr);
}

// A file of many sectors is indexed in blocks, on one thread or several; every sector must
// still land in its own entry.
TEST(DbOpen, IndexesManySectorsInOrder) {
  TempDir dir;
  RawFile raw;
  for (int i = 0; i < 200; ++i) {
    // The payload byte identifies the sector, which works because 200 values fit in one byte
    // without repeating. Each sector links to the next; the last, number 201, links to 202, which
    // does not exist. The open must still succeed and the index must keep that link as written.
    raw.sectors.push_back({{static_cast<std::uint8_t>(i)}, i + 3, 0, {}});
  }
  const std::string path = dir.write("many.fmp12", build_raw_file(raw));
  for (unsigned jobs : {1u, 4u}) {
    ReaderError code = ReaderError::none;
    DbFilePtr file = db_open(path.c_str(), &code, jobs);
    ASSERT_TRUE(file) << "jobs " << jobs;
    // 200 data sectors and the index sector.
    ASSERT_EQ(file->sector_count, 201u);
    for (int i = 0; i < 200; ++i) {
      const auto number = static_cast<std::uint32_t>(i + 2);
      EXPECT_EQ(payload_of(*file, number)[0], static_cast<std::uint8_t>(i));
      EXPECT_EQ(file->sector(number)->next, i + 3);
    }
  }
}

// The largest valid length is 1024 - 14 = 1010. One byte more makes the whole open fail with
// bad_sector, not merely the reading of that sector. Zero is valid and gives an empty payload.
TEST(DbOpen, OlderLayoutPayloadLengthField) {
  TempDir dir;
  struct LengthCase {
    std::uint16_t field;
    ReaderError expected;
    std::uint32_t payload_len;
  };
  for (LengthCase c :
       {LengthCase{1011, ReaderError::bad_sector, 0},
        LengthCase{0xFFFF, ReaderError::bad_sector, 0}, LengthCase{1010, ReaderError::none, 1010},
        LengthCase{0, ReaderError::none, 0}, LengthCase{3, ReaderError::none, 3}}) {
    SCOPED_TRACE("length field " + std::to_string(c.field));
    RawFile raw = three_sector_file(Layout::older);
    // Overrides the length the builder would write for sector 4, whose own payload is empty.
    raw.sectors[2].length_field = c.field;
    OpenResult opened = open_bytes(dir, build_raw_file(raw));
    ASSERT_EQ(opened.code, c.expected);
    if (opened.file) {
      EXPECT_EQ(payload_of(*opened.file, 4).size(), c.payload_len);
    }
  }
  // Without an override the field carries the true length, so sector 3 returns its three bytes
  // without the padding an HBAM7 sector would show.
  RawFile raw = three_sector_file(Layout::older);
  OpenResult opened = open_bytes(dir, build_raw_file(raw));
  ASSERT_EQ(opened.code, ReaderError::none);
  const Bytes payload = payload_of(*opened.file, 3);
  ASSERT_EQ(payload.size(), 3u);  // the length the builder wrote
  EXPECT_EQ(payload[2], 0x3D);
}

// The limit counts bytes, but a UTF-8 character is never split. With 62 letters before a two-byte
// character, a cut at 63 would keep half of it, so the name ends at 62. With 61 letters before a
// three-byte one it ends at 61, while 61 letters and a two-byte character make exactly 63 and stay
// whole.
TEST(DbOpen, FileNameIsTheLastPathComponentCutTo63Bytes) {
  TempDir dir;
  Bytes good = build_raw_file(three_sector_file(Layout::hbam7));
  std::string seventy(70, 'n');
  std::string accented = std::string(62, 'a') + "\xC3\xA9" + "b";  // é straddles the cut
  std::string euro = std::string(61, 'a') + "\xE2\x82\xAC" + "b";  // € straddles the cut
  std::string fits = std::string(61, 'a') + "\xC3\xA9";            // exactly 63 bytes
  struct NameCase {
    std::string relative;
    std::string via;  // the path handed to db_open, relative to dir
    std::string expected;
  };
  for (const NameCase& c : std::vector<NameCase>{
           {"data/sub/file.fmp12", "data/sub/file.fmp12", "file.fmp12"},
           {"plain.fmp12", "plain.fmp12", "plain.fmp12"},
           {"d/dotted.fmp12", "d/./dotted.fmp12", "dotted.fmp12"},
           {"d/slashes.fmp12", "d//slashes.fmp12", "slashes.fmp12"},
           {seventy, seventy, std::string(63, 'n')},
           {accented, accented, std::string(62, 'a')},
           {euro, euro, std::string(61, 'a')},
           {fits, fits, fits},
       }) {
    SCOPED_TRACE(c.via);
    dir.write(c.relative, good);
    ReaderError code = ReaderError::none;
    // The path is joined as text so that spellings such as "d//slashes.fmp12" reach db_open
    // unchanged.
    DbFilePtr file = db_open((dir.path().string() + "/" + c.via).c_str(), &code);
    ASSERT_NE(file, nullptr) << reader_error_message(code);
    EXPECT_EQ(std::string(file->file_name), c.expected);
  }
}

// The numbers are part of the messages ("aborted (13)"), so each error keeps its number.
TEST(ReaderErrorMessage, EveryCodeHasItsNumberAndText) {
  struct MessageCase {
    ReaderError error;
    int number;
    const char* text;
  };
  // The last two rows are numbers with no named error: 15 directly follows encrypted, and 255 is
  // far outside. Both must keep their number and get the fallback text. A new error numbered 15
  // would have to replace the first of them.
  const MessageCase cases[] = {
      {ReaderError::none, 0, "no error"},
      {ReaderError::open, 1, "cannot open file"},
      {ReaderError::read, 2, "read error"},
      {ReaderError::seek, 3, "seek error"},
      {ReaderError::no_memory, 4, "out of memory"},
      {ReaderError::no_fmemopen, 5, "fmemopen not available"},
      {ReaderError::bad_magic, 6, "bad magic number (not a supported FileMaker file)"},
      {ReaderError::bad_sector, 7, "bad sector"},
      {ReaderError::bad_sector_count, 8, "bad sector count"},
      {ReaderError::data_exceeds_sector, 9, "data exceeds sector size"},
      {ReaderError::incomplete_sector, 10, "incomplete sector"},
      {ReaderError::unrecognized_code, 11, "unrecognized code"},
      {ReaderError::unsupported_charset, 12, "unsupported character set"},
      {ReaderError::aborted, 13, "aborted"},
      {ReaderError::encrypted, 14, "encrypted (Encryption at Rest)"},
      {static_cast<ReaderError>(15), 15, "unknown error"},
      {static_cast<ReaderError>(255), 255, "unknown error"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(error_number(c.error), c.number);
    EXPECT_STREQ(reader_error_message(c.error), c.text) << c.number;
  }
}

// The leading 0x80 sets the top bit, so a sign-extended result such as 0xFFFF8001 would be
// noticed. Other widths give 0 and not a partial value; as 0 is also a legitimate reading, callers
// cannot detect a wrong width from the result.
TEST(ReadBeUint, ReadsTwoAndFourByteWidthsOnly) {
  const std::uint8_t bytes[] = {0x80, 0x01, 0xFE, 0x02};
  EXPECT_EQ(read_be_uint(bytes, 2), 0x8001u);
  EXPECT_EQ(read_be_uint(bytes, 4), 0x8001FE02u);
  EXPECT_EQ(read_be_uint(bytes, 1), 0u);
  EXPECT_EQ(read_be_uint(bytes, 3), 0u);
}

// There is nothing to compare: the test passes if the call returns without crashing.
TEST(DbClose, AcceptsNone) {
  db_close(nullptr);
}

}  // namespace
}  // namespace kelpsift::test
