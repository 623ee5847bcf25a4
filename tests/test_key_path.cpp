// Key values of path entries and the path predicates, on chunks set up as the walker delivers
// them.
#include <gtest/gtest.h>

#include <vector>

#include "reader/key_path.h"

namespace kelpsift::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The chunk's version selects both the decoding of three-byte keys and the shape of a path: 12
// gives a leading table key, 0 gives none.
constexpr std::uint8_t kHbam7Version = 12;
constexpr std::uint8_t kOlderVersion = 0;

// A chunk delivered under the given enclosing keys; the key bytes live in the object.
class DeliveredChunk {
 public:
  // A chunk holds pointers into this object's vectors, so it is valid only while the object lives,
  // and a copy of the object would still point into the original.
  DeliveredChunk(std::uint8_t version, std::vector<Bytes> keys, ChunkKind kind = CHUNK_DATA_SIMPLE)
      : keys_(std::move(keys)) {
    for (const Bytes& key : keys_) {
      refs_.push_back(ChunkRef{static_cast<std::uint32_t>(key.size()), key.data()});
    }
    // A second loop, because push_back may move the refs while refs_ grows; their addresses are
    // taken only once it is complete.
    for (const ChunkRef& ref : refs_) entries_.push_back(&ref);
    chunk_.kind = kind;
    chunk_.version = version;
    chunk_.path = entries_.data();
    chunk_.path_depth = static_cast<std::uint8_t>(keys_.size());
  }

  // Entries beyond the depth stay in the array, as the walker leaves them.
  DeliveredChunk& at_depth(std::uint8_t depth) {
    chunk_.path_depth = depth;
    return *this;
  }
  DeliveredChunk& with_data(Bytes data) {
    // The bytes are moved into the member first, so that the ref points at storage that outlives
    // this call.
    data_ = std::move(data);
    chunk_.data = ChunkRef{static_cast<std::uint32_t>(data_.size()), data_.data()};
    return *this;
  }
  const Chunk& chunk() const { return chunk_; }
  // Looks the entry up whatever the depth, so tests can also hand over one the chunk no longer
  // counts.
  const ChunkRef* entry(std::size_t i) const { return &refs_[i]; }

 private:
  std::vector<Bytes> keys_;
  std::vector<ChunkRef> refs_;
  std::vector<const ChunkRef*> entries_;
  Bytes data_;
  Chunk chunk_;
};

std::uint64_t key_value(std::uint8_t version, Bytes key) {
  DeliveredChunk delivered(version, {std::move(key)});
  return path_key_value(delivered.chunk(), delivered.entry(0));
}

struct KeyCase {
  Bytes key;
  std::uint64_t hbam7;
  std::uint64_t older;
};

// One byte is its own value. Two bytes are 128 plus the low 15 bits: 0x81 0x02 gives 128 + 256 + 2
// = 386. Three bytes depend on the layout: HBAM7 ignores the first and adds 128 to the other two,
// so 00 81 05 gives 33029 + 128 = 33157; the older one keeps the low six bits of the first and
// adds 49152, giving 82181. An empty key and keys of four or more bytes give 0.
TEST(KeyValue, ByLengthAndLayout) {
  const KeyCase cases[] = {
      {{}, 0, 0},
      {{0x05}, 5, 5},
      {{0xFF}, 255, 255},
      {{0x80, 0x02}, 130, 130},
      {{0x81, 0x02}, 386, 386},
      {{0xFF, 0xFF}, 32895, 32895},  // the top bit of the first byte is dropped
      {{0x00, 0x81, 0x05}, 33157, 82181},
      {{0x3F, 0x00, 0x00}, 128, 4177920},
      {{0xFF, 0xFF, 0xFF}, 65663, 4243455},
      {{0x01, 0x02, 0x03, 0x04}, 0, 0},
      {{0xFE, 0, 0, 0, 0, 0, 0, 5}, 0, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key));
    EXPECT_EQ(key_value(kHbam7Version, c.key), c.hbam7);
    EXPECT_EQ(key_value(kOlderVersion, c.key), c.older);
  }
}

// A null entry compares equal to 0, so path_key_is with 0 does not tell a missing key from a zero
// one.
TEST(KeyValue, NullEntryIsZeroAndPathKeyIsCompares) {
  DeliveredChunk delivered(kHbam7Version, {{0x81, 0x02}});
  EXPECT_EQ(path_key_value(delivered.chunk(), nullptr), 0u);
  EXPECT_TRUE(path_key_is(delivered.chunk(), delivered.entry(0), 386));
  EXPECT_FALSE(path_key_is(delivered.chunk(), delivered.entry(0), 385));
  EXPECT_TRUE(path_key_is(delivered.chunk(), nullptr, 0));
}

// Indexes count from the outermost key, and the depth bounds each lookup. Cut to depth 2, the last
// key is entry 1 (3), although 5 and 7 are still in the array.
TEST(KeyValue, EnclosingFirstAndLastKeys) {
  DeliveredChunk delivered(kHbam7Version, {{0x81}, {0x03}, {0x05}, {0x07}});
  const Chunk& chunk = delivered.chunk();
  EXPECT_EQ(first_key_value(chunk), 129u);
  EXPECT_EQ(enclosing_key_value(chunk, 2), 5u);
  EXPECT_EQ(last_key_value(chunk), 7u);
  EXPECT_EQ(enclosing_key_value(chunk, 4), 0u);  // beyond the depth
  delivered.at_depth(2);
  EXPECT_EQ(last_key_value(chunk), 3u);
  EXPECT_EQ(enclosing_key_value(chunk, 2), 0u);  // stale entry, not read
  EXPECT_EQ(table_key(1), 129u);
}

// In this layout the length passed in leaves out the table key: four entries match length 3, and
// the section keys are compared from entry 1 on. In the three-entry path without a table key,
// length 2 and key 5 both fit, so the test of key 0 alone rejects it.
TEST(SectionPath, Hbam7NeedsTableKeyAndExactDepth) {
  DeliveredChunk column(kHbam7Version, {{0x81}, {0x03}, {0x05}, {0x07}});
  EXPECT_TRUE(section_path_is2(column.chunk(), 3, 3, 5));
  EXPECT_TRUE(section_path_is(column.chunk(), 3, 3));
  EXPECT_FALSE(section_path_is2(column.chunk(), 3, 3, 6));
  EXPECT_FALSE(section_path_is(column.chunk(), 3, 5));
  EXPECT_FALSE(section_path_is(column.chunk(), 2, 3));  // depth 4 is not 2 + 1
  EXPECT_EQ(last_key_value(column.chunk()), 7u);

  DeliveredChunk no_table_key(kHbam7Version, {{0x03}, {0x05}, {0x07}});
  EXPECT_FALSE(section_path_is2(no_table_key.chunk(), 3, 3, 5));
  EXPECT_FALSE(section_path_is(no_table_key.chunk(), 2, 5));  // key 0 (3) is below 128

  DeliveredChunk key_128(kHbam7Version, {{0x80, 0x00}, {0x05}, {0x09}});
  EXPECT_TRUE(section_path_is(key_128.chunk(), 2, 5));  // 128 counts as a table key
}

// Here the length equals the depth and comparison starts at entry 0. The one-key predicate ignores
// what follows, so the record's two-byte second key does not matter.
TEST(SectionPath, OlderLayoutStartsWithTheSection) {
  DeliveredChunk column(kOlderVersion, {{0x03}, {0x05}, {0x07}});
  EXPECT_TRUE(section_path_is2(column.chunk(), 3, 3, 5));
  EXPECT_TRUE(section_path_is(column.chunk(), 3, 3));
  EXPECT_FALSE(section_path_is2(column.chunk(), 2, 3, 5));

  DeliveredChunk record(kOlderVersion, {{0x05}, {0x81, 0x00}});
  EXPECT_TRUE(section_path_is(record.chunk(), 2, 5));
  EXPECT_FALSE(section_path_is(record.chunk(), 2, 3));
}

// These would match if lengths went unchecked: at depth 0 the stale entry holds the 5 asked for,
// and in a path of one entry the missing second key reads as 0, which is the value asked for.
TEST(SectionPath, ZeroLengthOrTooShortMatchesNothing) {
  DeliveredChunk top(kOlderVersion, {{0x05}});
  top.at_depth(0);  // entry 0 is stale
  EXPECT_FALSE(section_path_is(top.chunk(), 0, 5));
  EXPECT_FALSE(section_path_is2(top.chunk(), 0, 5, 0));
  DeliveredChunk one(kOlderVersion, {{0x05}});
  EXPECT_FALSE(section_path_is2(one.chunk(), 1, 5, 0));
}

struct WindowCase {
  const char* what;
  std::uint64_t section;
  SectionWindow expected;
};

// The result places the chunk relative to the section, not the other way round: 130 lies above 129
// and below 131.
TEST(SectionWindowTest, ComparesTheFirstKey) {
  DeliveredChunk chunk(kHbam7Version, {{0x82}, {0x05}});  // first key 130
  const WindowCase cases[] = {
      {"section of an earlier table", 129, SectionWindow::above},
      {"its own table", 130, SectionWindow::inside},
      {"a later table", 131, SectionWindow::below},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(section_window(chunk.chunk(), c.section), c.expected);
  }
}

// Reading the stale 131 would put the chunk above section 129; with a first key of 0 it falls
// below.
TEST(SectionWindowTest, DepthZeroChunkHasNoEnclosingKey) {
  // Entry 0 still holds a key pushed earlier (131); a data chunk or a pop at depth 0 must not be
  // windowed by it.
  for (ChunkKind kind : {CHUNK_DATA_SIMPLE, CHUNK_POP, CHUNK_FIELD_REF_SIMPLE}) {
    DeliveredChunk stale(kHbam7Version, {{0x83}}, kind);
    stale.at_depth(0);
    EXPECT_EQ(first_key_value(stale.chunk()), 0u);
    EXPECT_EQ(section_window(stale.chunk(), 129), SectionWindow::below);
  }
}

// A push is the exception at depth 0: its first key is 131 where the other kinds give 0, so it can
// lie inside or above a section.
TEST(SectionWindowTest, PushAtDepthZeroWindowsByItsOwnKey) {
  DeliveredChunk push(kHbam7Version, {{0x83}}, CHUNK_PUSH);
  push.at_depth(0).with_data({0x83});
  EXPECT_EQ(first_key_value(push.chunk()), 131u);
  EXPECT_EQ(section_window(push.chunk(), 129), SectionWindow::above);
  EXPECT_EQ(section_window(push.chunk(), 131), SectionWindow::inside);
}

}  // namespace
}  // namespace kelpsift::test
