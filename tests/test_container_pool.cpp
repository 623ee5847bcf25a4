// The container pool: the segment map built from a file, joining an object's segments, walking
// every object, and the pool dump's object files and manifest lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "output/paths.h"
#include "pipeline/pool_dump.h"
#include "support/built_file.h"
#include "support/chunk_encoder.h"
#include "support/db_builder.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

using hbam7::pop;
using hbam7::push_key;
using hbam7::segment;

// The chunks that store segments of one pool object of table `table`: the path table key, 31,
// 5, object id, then the segments (number, data) in the order given, then the pops.
Bytes pool_object(std::int32_t table, std::uint32_t object,
                  const std::vector<std::pair<std::uint32_t, Bytes>>& segments) {
  Bytes payload = concat({push_key(static_cast<std::uint64_t>(table) + 128), push_key(31),
                          push_key(5), push_key(object)});
  for (const auto& [number, data] : segments) {
    const Bytes chunk = segment(number, data);
    payload.insert(payload.end(), chunk.begin(), chunk.end());
  }
  for (int level = 0; level < 4; ++level) payload.push_back(pop()[0]);
  return payload;
}

// An opened file whose data sectors hold the given payloads, in this order.
class PoolFile {
 public:
  explicit PoolFile(std::vector<Bytes> sector_payloads, Layout layout = Layout::hbam7)
      : file_(open_bytes_as(dir_, build_raw_file(raw_file(layout, std::move(sector_payloads))))) {}
  DbFile& file() { return *file_; }

 private:
  TempDir dir_;
  DbFilePtr file_;
};

std::vector<std::uint8_t> assembled(const DbFile& file, const ContainerMap* map,
                                    std::uint32_t object_id) {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t length = 0;
  if (assemble_pool_object(file, map, object_id, &bytes, &length) != PoolResult::ok) return {};
  return {bytes.get(), bytes.get() + length};
}

// ---------------------------------------------------------------- the map

TEST(BuildContainerMap, JoinsSegmentsInNumberOrderAcrossSectors) {
  PoolFile pool({
      pool_object(1, 7, {{2, {'c', 'd'}}, {1, {'a', 'b'}}}),
      pool_object(1, 7, {{3, {'e'}}}),
      pool_object(1, 5, {{1, {'x'}}}),
  });
  const ContainerMapPtr map = build_container_map(pool.file(), 1);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->count(), 4u);
  EXPECT_EQ(map->entries[0].object_id, 5u);
  EXPECT_EQ(assembled(pool.file(), map.get(), 7),
            (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(assembled(pool.file(), map.get(), 5), std::vector<std::uint8_t>{'x'});
}

TEST(BuildContainerMap, TakesOnlyNumberedNonEmptySegmentsOfTheTablesPool) {
  const Bytes other_section =
      concat({push_key(129), push_key(30), push_key(5), push_key(9), segment(1, {'s'})});
  const Bytes too_shallow = concat({push_key(129), push_key(31), push_key(5), segment(1, {'d'})});
  PoolFile pool({
      pool_object(1, 9, {{0, {'z'}}, {1, {}}, {2, {'k'}}}),  // number 0 and empty data dropped
      pool_object(2, 9, {{1, {'o'}}}),                       // another table
      other_section,
      too_shallow,
  });
  const ContainerMapPtr map = build_container_map(pool.file(), 1);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->count(), 1u);
  EXPECT_EQ(map->entries[0].segment_index, 2);
  EXPECT_EQ(assembled(pool.file(), map.get(), 9), std::vector<std::uint8_t>{'k'});
}

// The map keeps where each segment lies, not its bytes: they are read when the object is joined.
TEST(BuildContainerMap, RemembersWhereEachSegmentLies) {
  PoolFile pool({pool_object(1, 3, {{1, {'p', 'q'}}}), pool_object(1, 3, {{2, {'r'}}})});
  const ContainerMapPtr map = build_container_map(pool.file(), 1);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->count(), 2u);
  // The pushes of 129 (three bytes), 31, 5 and 3 (two each) and the segment's own four header
  // bytes come first.
  EXPECT_EQ(map->entries[0].sector, 2u);
  EXPECT_EQ(map->entries[0].offset, 13u);
  EXPECT_EQ(map->entries[0].length, 2u);
  EXPECT_EQ(map->entries[1].sector, 3u);
  EXPECT_EQ(assembled(pool.file(), map.get(), 3), (std::vector<std::uint8_t>{'p', 'q', 'r'}));
}

TEST(BuildContainerMap, GrowsPast256EntriesByDoubling) {
  // Three objects of 100 one-byte segments each, stored last segment first.
  std::vector<Bytes> sectors;
  for (std::uint32_t object = 1; object <= 3; ++object) {
    std::vector<std::pair<std::uint32_t, Bytes>> segments;
    for (int number = 100; number >= 1; --number) {
      segments.push_back({static_cast<std::uint32_t>(number),
                          {static_cast<std::uint8_t>(number + static_cast<int>(object))}});
    }
    sectors.push_back(pool_object(1, object * 300, segments));
  }
  PoolFile pool(sectors);
  const ContainerMapPtr map = build_container_map(pool.file(), 1);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->count(), 300u);
  EXPECT_EQ(map->entries.capacity(), 512u);
  for (std::uint32_t object = 1; object <= 3; ++object) {
    std::vector<std::uint8_t> expected;
    for (int number = 1; number <= 100; ++number) {
      expected.push_back(static_cast<std::uint8_t>(number + static_cast<int>(object)));
    }
    EXPECT_EQ(assembled(pool.file(), map.get(), object * 300), expected)
        << "object " << object * 300;
  }
}

TEST(BuildContainerMap, AnOlderLayoutFileHasNoPool) {
  // The same keys pushed in an older-layout file, with a value below them.
  const Bytes payload = concat({older::push_key(129), older::push_key(31), older::push_key(5),
                                older::push_key(7), older::field_simple(1, {'v'})});
  PoolFile pool({payload}, Layout::older);
  const ContainerMapPtr map = build_container_map(pool.file(), 1);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->count(), 0u);
}

// ---------------------------------------------------------------- joining and visiting

// Objects 3 (segments "ab", "c"), 10 ("" only) and 0xFFFFFFFF ("z"), built by hand over a
// sector whose payload begins "xabcz".
class HandMadeMap : public ::testing::Test {
 protected:
  void SetUp() override {
    map_.entries = {
        {3, 1, 1, 2, 2},
        {3, 2, 3, 2, 1},
        {10, 1, 3, 2, 0},
        {0xFFFFFFFFu, 1, 4, 2, 1},
    };
  }
  const DbFile& file() { return pool_.file(); }
  PoolFile pool_{{{'x', 'a', 'b', 'c', 'z'}}};
  ContainerMap map_;
};

TEST_F(HandMadeMap, AssemblesOrReportsNotFound) {
  EXPECT_EQ(assembled(file(), &map_, 3), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(assembled(file(), &map_, 0xFFFFFFFFu), std::vector<std::uint8_t>{'z'});

  for (const std::uint32_t missing : {0u, 2u, 4u, 10u, 11u, 0xFFFFFFFEu}) {
    SCOPED_TRACE(missing);
    auto bytes = std::make_unique<std::uint8_t[]>(1);
    std::size_t length = 99;
    EXPECT_EQ(assemble_pool_object(file(), &map_, missing, &bytes, &length), PoolResult::not_found);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
  }
  const ContainerMap empty;
  std::size_t length = 99;
  std::unique_ptr<std::uint8_t[]> bytes;
  EXPECT_EQ(assemble_pool_object(file(), &empty, 3, &bytes, &length), PoolResult::not_found);
  EXPECT_EQ(assemble_pool_object(file(), nullptr, 3, &bytes, &length), PoolResult::not_found);
  EXPECT_EQ(length, 0u);
}

// A segment that no longer lies inside its sector (or a sector that cannot be read) is a
// failed read, not bytes from beyond the payload.
TEST_F(HandMadeMap, ASegmentOutsideItsSectorFailsTheRead) {
  map_.entries[1].offset = 4075;
  map_.entries[1].length = 2;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t length = 0;
  EXPECT_EQ(assemble_pool_object(file(), &map_, 3, &bytes, &length), PoolResult::read_failed);
  EXPECT_EQ(bytes, nullptr);
  map_.entries[1] = {3, 2, 0, 9, 1};  // sector 9 does not exist
  EXPECT_EQ(assemble_pool_object(file(), &map_, 3, &bytes, &length), PoolResult::read_failed);
}

TEST_F(HandMadeMap, VisitsEveryObjectWithBytesOnceInIdOrder) {
  std::vector<std::pair<std::uint32_t, std::string>> seen;
  const auto collect = [](std::uint32_t id, const std::uint8_t* bytes, std::size_t length,
                          void* user) {
    static_cast<std::vector<std::pair<std::uint32_t, std::string>>*>(user)->push_back(
        {id, std::string(reinterpret_cast<const char*>(bytes), length)});
  };
  for_each_pool_object(file(), &map_, collect, &seen);
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::uint32_t, std::string>>{{3, "abc"}, {0xFFFFFFFFu, "z"}}));
  for_each_pool_object(file(), nullptr, collect, &seen);
  for_each_pool_object(file(), &map_, nullptr, &seen);
  EXPECT_EQ(seen.size(), 2u);
  free_container_map(nullptr);
}

// ---------------------------------------------------------------- the dump's files

// A pool dump in progress for the table A/B: its pool directory and open manifest.
class PoolDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = dir_ / "extract.log";
    context_.outputs.log.reset(std::fopen(log_path_.c_str(), "w"));
    ASSERT_NE(context_.outputs.log, nullptr);
    sanitize_name(state_.table_name, sizeof state_.table_name, "A/B");
    table_dir_ = dir_ / "container_pool" / state_.table_name;
    fs::create_directories(table_dir_);
    std::snprintf(state_.table_pool_dir, sizeof state_.table_pool_dir, "%s", table_dir_.c_str());
    manifest_path_ = dir_ / "container_pool/_manifest.tsv";
    state_.manifest = std::fopen(manifest_path_.c_str(), "w");
    ASSERT_NE(state_.manifest, nullptr);
    state_.context = &context_;
  }
  void TearDown() override {
    if (state_.manifest != nullptr) std::fclose(state_.manifest);
  }

  void write(std::uint32_t id, const std::vector<std::uint8_t>& bytes) {
    write_pool_object(id, bytes.data(), bytes.size(), &state_);
  }
  // The manifest as written so far, without closing it: every line is flushed at once.
  std::string manifest() const { return read_file(manifest_path_); }
  std::vector<std::string> log() {
    std::fflush(context_.outputs.log.get());
    return log_lines(log_path_);
  }

  TempDir dir_;
  fs::path log_path_;
  fs::path table_dir_;
  fs::path manifest_path_;
  ExportContext context_;
  PoolDumpState state_;
};

TEST_F(PoolDumpTest, WritesEachObjectAndItsManifestLine) {
  const std::vector<std::uint8_t> gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01};
  write(255, gif);
  write(42, {1, 2, 3});
  EXPECT_EQ(read_bytes(table_dir_ / "pool_000000ff.gif"), gif);
  EXPECT_EQ(read_bytes(table_dir_ / "pool_0000002a.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(manifest(),
            "A_B\t0x000000ff\t7\tcontainer_pool/A_B/pool_000000ff.gif\n"
            "A_B\t0x0000002a\t3\tcontainer_pool/A_B/pool_0000002a.bin\n");
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "[INFO] Pool object: container_pool/A_B/pool_000000ff.gif (7 bytes)",
                       "[INFO] Pool object: container_pool/A_B/pool_0000002a.bin (3 bytes)"}));
  EXPECT_FALSE(context_.outputs.io_error);
}

TEST_F(PoolDumpTest, AnObjectThatCannotBeWrittenGetsNoLineAndFailsTheRun) {
  const fs::path unopenable = table_dir_ / "pool_00000001.bin";
  fs::create_directory(unopenable);  // a directory where the file belongs
  const fs::path full = table_dir_ / "pool_00000002.bin";
  if (!make_full_device(full)) GTEST_SKIP() << "cannot make a device node";

  write(1, {1, 2, 3});
  write(2, {4, 5, 6});
  write(3, {7});
  EXPECT_EQ(manifest(), "A_B\t0x00000003\t1\tcontainer_pool/A_B/pool_00000003.bin\n");
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "[WARN] Cannot open pool object file: " + unopenable.string(),
                       "[WARN] I/O error writing pool object: " + full.string(),
                       "[INFO] Pool object: container_pool/A_B/pool_00000003.bin (1 bytes)"}));
  EXPECT_TRUE(context_.outputs.io_error);
}

}  // namespace
}  // namespace kelpsift::test
