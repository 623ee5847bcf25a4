// Walking a file in block-chain order: chain following, the gap scan, loops and bad links, the
// callback results, the key path, interior sectors and very deep paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reader/walker.h"
#include "support/file_builder.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

// A database file written to its own temporary directory and opened.
class OpenFile {
 public:
  explicit OpenFile(const RawFile& raw, unsigned jobs = 1) {
    Bytes bytes = build_raw_file(raw);
    ReaderError code = ReaderError::none;
    file_ = db_open(dir_.write("walk.fmp12", bytes).c_str(), &code, jobs);
    if (!file_) ADD_FAILURE() << "open failed: " << reader_error_message(code);
  }
  DbFile& operator*() const { return *file_; }
  DbFile* operator->() const { return file_.get(); }

 private:
  TempDir dir_;
  DbFilePtr file_;
};

// A data sector whose payload opens with a one-byte PUSH of tag, so its visits can be seen.
RawSector tagged(std::uint8_t tag, std::int32_t next, Bytes more = {}) {
  return {concat({{0x20, tag}, more}), next, 0, {}};
}

RawFile file_of(std::vector<RawSector> sectors, Layout layout = Layout::hbam7) {
  RawFile raw;
  raw.layout = layout;
  raw.sectors = std::move(sectors);
  return raw;
}

// The tags of the sectors in the order their first chunks are delivered.
std::vector<int> visit_order(DbFile& file) {
  std::vector<int> order;
  ReaderError result = walk_sectors(file, [&](const Chunk& chunk) {
    if (chunk.kind == CHUNK_PUSH && chunk.path_depth == 0) order.push_back(chunk.data.bytes[0]);
    return Flow::go_on;
  });
  EXPECT_EQ(result, ReaderError::none);
  return order;
}

std::string key_text(const ChunkRef* ref) {
  std::string out;
  for (std::uint8_t b : ref->span()) out += std::to_string(b) + ".";
  return out;
}

// Everything a callback can see of a chunk: kind, depth, the path keys and the data.
std::string delivered(const Chunk& chunk) {
  std::string out = std::to_string(chunk.kind) + " d" + std::to_string(chunk.path_depth) + " v" +
                    std::to_string(chunk.version) + " [";
  std::size_t keys = chunk.path_depth + (chunk.kind == CHUNK_PUSH ? 1 : 0);
  for (std::size_t i = 0; i < keys; ++i) out += key_text(chunk.path[i]) + "/";
  return out + "] " + key_text(&chunk.data);
}

std::vector<std::string> all_deliveries(DbFile& file) {
  std::vector<std::string> seen;
  ReaderError result = walk_sectors(file, [&](const Chunk& chunk) {
    seen.push_back(delivered(chunk));
    return Flow::go_on;
  });
  EXPECT_EQ(result, ReaderError::none);
  return seen;
}

// Sectors on the chain from sector 2 are the live ones; the gap scan finds the rest. A damaged
// sector is reported with the chain it lies on.
TEST(WalkSectors, TellsTheLiveChainFromSectorsFoundByTheScan) {
  Bytes runs_off_the_end(payload_capacity(Layout::hbam7) - 1, 0x80);
  runs_off_the_end.push_back(0x20);
  // 2 -> 4; 3 and 5 are reached only by the scan (5 is damaged).
  OpenFile file(file_of({tagged(2, 4), tagged(3, 0), tagged(4, 0), {runs_off_the_end, 0, 0, {}}}));
  EXPECT_TRUE(file->sector(2)->on_live_chain);
  EXPECT_TRUE(file->sector(4)->on_live_chain);
  EXPECT_FALSE(file->sector(3)->on_live_chain);
  EXPECT_FALSE(file->sector(5)->on_live_chain);
  const std::vector<DamagedSector> damaged = damaged_sectors(*file);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].number, 5u);
  EXPECT_FALSE(damaged[0].on_live_chain);
}

TEST(WalkSectors, FollowsChainsThenTheLowestUnvisitedSector) {
  struct OrderCase {
    const char* what;
    std::vector<std::int32_t> links;  // next field of sectors 2, 3, ...
    std::vector<int> order;
  };
  const std::vector<OrderCase> cases = {
      {"2 to 5 to 3, then 4", {5, 0, 0, 3}, {2, 5, 3, 4}},
      {"every sector its own chain", {0, 0, 0, 0}, {2, 3, 4, 5}},
      {"one chain in reverse file order", {5, 0, 3, 4}, {2, 5, 4, 3}},
      {"a chain starting in the gap scan", {0, 5, 0, 0}, {2, 3, 5, 4}},
      {"loop back to the chain's start", {3, 4, 2, 0}, {2, 3, 4, 5}},
      {"loop into the chain's middle", {3, 4, 3, 0}, {2, 3, 4, 5}},
      {"sector links to itself", {2, 3, 0, 0}, {2, 3, 4, 5}},
      {"link 0x80000000", {INT32_MIN, 0, 0, 0}, {2, 3, 4, 5}},
      {"link past the last sector", {6, 0, 0, 0}, {2, 3, 4, 5}},
      {"link -1 and 0x7FFFFFFF", {-1, INT32_MAX, 0, 0}, {2, 3, 4, 5}},
      {"link to the index sector", {1, 0, 0, 0}, {2, 3, 4, 5}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RawSector> sectors;
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      sectors.push_back(tagged(static_cast<std::uint8_t>(i + 2), c.links[i]));
    }
    OpenFile file(file_of(sectors));
    EXPECT_EQ(visit_order(*file), c.order);
  }
}

TEST(WalkSectors, IndexSectorAloneDeliversNothing) {
  OpenFile file(file_of({}));
  ASSERT_EQ(file->sector_count, 1u);
  EXPECT_TRUE(all_deliveries(*file).empty());
}

TEST(WalkSectors, NextSectorResultDropsTheRestOfTheSector) {
  OpenFile file(file_of(
      {tagged(2, 4, {0x20, 0x21, 0x3D}), tagged(3, 0, {0x3D}), tagged(4, 3, {0x3D, 0x3D})}));
  std::vector<std::string> seen;
  int calls = 0;
  ReaderError result = walk_sectors(*file, [&](const Chunk& chunk) {
    ++calls;
    seen.push_back(delivered(chunk));
    return Flow::next_sector;
  });
  EXPECT_EQ(result, ReaderError::none);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 d0 v12 [2./] 2.", "0 d0 v12 [4./] 4.",
                                            "0 d0 v12 [3./] 3."}));
}

TEST(WalkSectors, AbortEndsTheWalkAtOnce) {
  OpenFile file(file_of({tagged(2, 0, {0x3D}), tagged(3, 0)}));
  int calls = 0;
  ReaderError result = walk_sectors(*file, [&](const Chunk&) {
    ++calls;
    return Flow::stop;
  });
  EXPECT_EQ(result, ReaderError::aborted);
  EXPECT_EQ(calls, 1);
  // Abort midway through the second sector.
  calls = 0;
  result =
      walk_sectors(*file, [&](const Chunk&) { return ++calls == 3 ? Flow::stop : Flow::go_on; });
  EXPECT_EQ(result, ReaderError::aborted);
  EXPECT_EQ(calls, 3);
}

TEST(WalkSectors, PathFollowsPushesAndPops) {
  // 20 01: push 1; 28 00 02: push 0.2; 01 07 41: field 7; 3D: pop; 3D 3D: pop at depth 1 and 0.
  OpenFile file(file_of(
      {{{0x3D, 0x20, 0x01, 0x28, 0x00, 0x02, 0x01, 0x07, 0x41, 0x3D, 0x3D, 0x3D, 0x20, 0x05},
        0,
        0,
        {}}}));
  EXPECT_EQ(all_deliveries(*file), (std::vector<std::string>{
                                       "1 d0 v12 [] ",              // pop at depth 0 stays at 0
                                       "0 d0 v12 [1./] 1.",         // push: its own key in entry 0
                                       "0 d1 v12 [1./0.2./] 0.2.",  // second level
                                       "3 d2 v12 [1./0.2./] 65.",   // a field inside both levels
                                       "1 d2 v12 [1./0.2./] ",      // pop closing level 2
                                       "1 d1 v12 [1./] ",
                                       "1 d0 v12 [] ",
                                       "0 d0 v12 [5./] 5.",
                                   }));
}

TEST(WalkSectors, SeventeenPushesGrowThePath) {
  Bytes payload;
  for (std::uint8_t key = 1; key <= 17; ++key) payload.insert(payload.end(), {0x20, key});
  OpenFile file(file_of({{payload, 0, 0, {}}}));
  std::vector<int> depths;
  int checked = 0;
  walk_sectors(*file, [&](const Chunk& chunk) {
    depths.push_back(chunk.path_depth);
    for (std::size_t i = 0; i <= chunk.path_depth; ++i) {
      EXPECT_EQ(chunk.path[i]->bytes[0], i + 1);  // entries survive the growth
      ++checked;
    }
    return Flow::go_on;
  });
  ASSERT_EQ(depths.size(), 17u);
  EXPECT_EQ(depths[16], 16);
  EXPECT_EQ(checked, 17 * 18 / 2);
}

// Each sector starts at depth 0, even when the one before ended two levels deep.
TEST(WalkSectors, EverySectorStartsAtDepthZero) {
  OpenFile file(file_of({tagged(2, 3, {0x20, 0x09}), tagged(3, 0)}));
  EXPECT_EQ(
      all_deliveries(*file),
      (std::vector<std::string>{"0 d0 v12 [2./] 2.", "0 d1 v12 [2./9./] 9.", "0 d0 v12 [3./] 3."}));
}

TEST(WalkSectors, SameWalkTwiceDeliversTheSame) {
  OpenFile file(file_of({tagged(2, 4, {0x28, 0x01, 0x02, 0x09, 0x80, 0x01, 0x41, 0x3D}),
                         tagged(3, 0, {0x07, 0x02, 0x00, 0x01, 0x42}), tagged(4, 0, {0x40})}));
  std::vector<std::string> first = all_deliveries(*file);
  EXPECT_EQ(first.size(), 8u);
  EXPECT_EQ(all_deliveries(*file), first);
  EXPECT_FALSE(file->sectors[0].has_chunks);  // the index is never decoded
  for (std::size_t i = 1; i < file->sectors.size(); ++i) EXPECT_TRUE(file->sectors[i].has_chunks);
}

// A sector that cannot be decoded delivers nothing, on every walk, but its link is followed.
TEST(WalkSectors, UndecodableSectorIsSkippedButLinked) {
  // Skip bytes up to the payload's last byte, which opens an item that cannot fit.
  Bytes runs_off_the_end(payload_capacity(Layout::hbam7) - 3, 0x80);
  runs_off_the_end.push_back(0x20);
  OpenFile file(file_of({tagged(2, 4, runs_off_the_end), tagged(3, 0), tagged(4, 0)}));
  EXPECT_EQ(visit_order(*file), (std::vector<int>{4, 3}));
  EXPECT_EQ(visit_order(*file), (std::vector<int>{4, 3}));
  EXPECT_EQ(file->sectors[1].decode_error, ReaderError::data_exceeds_sector);
  EXPECT_FALSE(file->sectors[1].has_chunks);
  const std::vector<DamagedSector> damaged = damaged_sectors(*file);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].number, 2u);
  EXPECT_EQ(damaged[0].error, ReaderError::data_exceeds_sector);
  EXPECT_TRUE(damaged[0].on_live_chain);
}

// What the reader has to say goes to the sink the file was opened with, never to a stream: the
// decoder's note always, the debug text only for a file opened with debug; once per file however
// often it is walked, and nowhere for a file opened without a sink.
TEST(WalkSectors, TellsTheFilesSinkWhatTheDecoderSaidOnce) {
  class Recorder final : public DiagnosticSink {
   public:
    void decoder(std::string_view text) override {
      told.push_back("decoder: " + std::string(text));
    }
    void debug(std::string_view text) override { told.push_back("debug: " + std::string(text)); }
    std::vector<std::string> told;
  };
  const RawFile unrecognized_code = file_of({tagged(2, 3, {0x41}), tagged(3, 0)});
  const RawFile invalid_escape = file_of(
      {{{0xC0, 0xFF, 0x05, 0x00}, 3, 0, {}}, {{0xC1, 0x03, 0x81, 0x7B}, 0, 0, {}}}, Layout::older);
  struct SinkCase {
    const char* what;
    const RawFile& raw;
    bool debug;
    std::vector<std::string> told;
  };
  const std::string unrecognized_text =
      " **** UNRECOGNIZED CODE 0x41 @ [2] *****\n"
      "      context: 20 02 [41] 00 00 00 00 00 00 00\n";
  const SinkCase cases[] = {
      {"unrecognized code", unrecognized_code, false, {}},
      {"unrecognized code, debug", unrecognized_code, true, {"debug: " + unrecognized_text}},
      {"invalid escape", invalid_escape, false, {"decoder: Bad 0xFF chunk: 05!\n"}},
      {"invalid escape, debug", invalid_escape, true, {"decoder: Bad 0xFF chunk: 05!\n"}},
  };
  for (const SinkCase& c : cases) {
    for (const bool with_sink : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (with_sink ? "" : ", no sink"));
      TempDir dir;
      Recorder recorder;
      ReaderError code = ReaderError::none;
      DbFilePtr file = db_open(dir.write("sink.fmp12", build_raw_file(c.raw)).c_str(), &code,
                               OpenOptions{1, c.debug, with_sink ? &recorder : nullptr});
      ASSERT_NE(file, nullptr) << code;
      testing::internal::CaptureStderr();
      for (int walk = 0; walk < 2; ++walk) {
        EXPECT_EQ(walk_sectors(*file, [](const Chunk&) { return Flow::go_on; }), ReaderError::none);
      }
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(recorder.told, with_sink ? c.told : std::vector<std::string>{});
    }
  }
}

// Interior B-tree sectors hold keys and child numbers and must not pass for data, while
// their links still lead the walk: 2 -> 3 (interior) -> 5, then 4.
TEST(WalkSectors, InteriorSectorsDeliverNothing) {
  Bytes interior_entries;
  for (std::uint8_t child = 2; child <= 5; ++child) {
    // key, then the child's sector number
    interior_entries.insert(interior_entries.end(),
                            {0x20, 0x01, 0x28, 0x00, child, 0x01, 0x00, 0x02, 0x00, child});
  }
  RawSector interior{concat({{0x20, 3}, interior_entries}), 5, 1, {}};
  OpenFile file(file_of({tagged(2, 3), interior, tagged(4, 0), tagged(5, 0)}));
  EXPECT_EQ(visit_order(*file), (std::vector<int>{2, 5, 4}));
  int from_interior = 0;
  walk_sectors(*file, [&](const Chunk& chunk) {
    if (chunk.sector == 3) ++from_interior;
    return Flow::go_on;
  });
  EXPECT_EQ(from_interior, 0);
}

// Depth never wraps: 300 nested pushes and a value beneath them; everything from depth 255 on
// is delivered with path_depth 255, and the value is not mistaken for a shallow one.
TEST(WalkSectors, DeepPathsStopAt255) {
  Bytes payload;
  for (int i = 0; i < 300; ++i) {
    payload.insert(payload.end(),
                   {0x28, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
  }
  payload.insert(payload.end(), {0x08, 0x41, 0x42});
  OpenFile file(file_of({{payload, 0, 0, {}}}));
  std::vector<int> depths;
  walk_sectors(*file, [&](const Chunk& chunk) {
    depths.push_back(chunk.path_depth);
    return Flow::go_on;
  });
  ASSERT_EQ(depths.size(), 301u);
  for (int i = 0; i < 301; ++i) EXPECT_EQ(depths[i], std::min(i, 255)) << "chunk " << i;
}

TEST(WalkSectors, OlderLayoutWalksTheSameWay) {
  OpenFile file(file_of(
      {{{0xC1, 0x02, 0x41, 0x01, 0x7A, 0xC0}, 3, 0, {}}, {{0xC1, 0x03, 0x81, 0x7B}, 0, 0, {}}},
      Layout::older));
  EXPECT_EQ(all_deliveries(*file),
            (std::vector<std::string>{"0 d0 v0 [2./] 2.", "3 d1 v0 [2./] 122.", "1 d1 v0 [2./] ",
                                      "0 d0 v0 [3./] 3.", "2 d1 v0 [3./] 123."}));
}

TEST(WalkSectors, ChunkCarriesTheFileVersion) {
  RawFile raw = file_of({tagged(2, 0)});
  raw.version_byte = 0x00;
  OpenFile file(raw);
  EXPECT_EQ(all_deliveries(*file), (std::vector<std::string>{"0 d0 v7 [2./] 2."}));
}

// A long chain, scrambled, walked on one thread and decoded ahead on four: the same chunks in
// the same order, and an abort ends either walk at once.
TEST(WalkSectors, DecodingAheadDeliversInWalkOrder) {
  constexpr int kSectors = 120;
  std::vector<RawSector> sectors;
  for (int i = 0; i < kSectors; ++i) {
    // Sector i + 2 links to a sector further on in a scrambled order; every 17th ends a chain.
    const int next = i % 17 == 16 ? 0 : 2 + (i * 7 + 3) % kSectors;
    sectors.push_back(tagged(static_cast<std::uint8_t>(i), next, {0x20, 0x05, 0x01, 0x01, 0x41}));
  }
  OpenFile alone(file_of(sectors), 1);
  OpenFile ahead(file_of(sectors), 4);
  const std::vector<std::string> expected = all_deliveries(*alone);
  EXPECT_EQ(expected.size(), 3u * kSectors);
  EXPECT_EQ(all_deliveries(*ahead), expected);
  EXPECT_EQ(ahead->walk_order, alone->walk_order);

  for (OpenFile* file : {&alone, &ahead}) {
    int seen = 0;
    EXPECT_EQ(
        walk_sectors(**file, [&](const Chunk&) { return ++seen == 50 ? Flow::stop : Flow::go_on; }),
        ReaderError::aborted);
    EXPECT_EQ(seen, 50);
  }
}

// Two walks of one file on two threads, with a damaged sector whose decoder message the walks
// pass: each delivers what a walk alone delivers. Run under ThreadSanitizer too (the threaded
// tests' pass), which sees any state the walks share unguarded.
TEST(WalkSectors, TwoWalksOfOneFileOnTwoThreadsEachDeliverTheWholeWalk) {
  constexpr int kSectors = 90;
  std::vector<RawSector> sectors;
  for (int i = 0; i < kSectors; ++i) {
    const int next = i + 1 < kSectors ? i + 3 : 0;
    sectors.push_back(tagged(static_cast<std::uint8_t>(i), next, {0x20, 0x05, 0x01, 0x01, 0x41}));
  }
  sectors[40] = tagged(40, 43, {0x41, 0x3D});  // an opcode the decoder does not know
  for (unsigned jobs : {1u, 4u}) {
    OpenFile file(file_of(sectors), jobs);
    const std::vector<std::string> expected = all_deliveries(*file);
    ASSERT_EQ(expected.size(), 3u * (kSectors - 1) + 1);  // the odd sector: its tag only
    ASSERT_FALSE(file->diagnostics.empty());
    for (int round = 0; round < 5; ++round) {
      std::vector<std::string> first;
      std::vector<std::string> second;
      std::thread other([&] { first = all_deliveries(*file); });
      second = all_deliveries(*file);
      other.join();
      EXPECT_EQ(first, expected) << "jobs " << jobs;
      EXPECT_EQ(second, expected) << "jobs " << jobs;
    }
  }
}

// A walk scoped to a section reads only the sectors that cover it and delivers exactly the
// chunks, in the same order, that a whole walk delivers from them.
TEST(WalkSections, DeliversWhatAWholeWalkDeliversFromTheAdmittedSectors) {
  // Sector k (k = 2..7) holds path (first, second) = (128 + k / 2, k % 2 ? 5 : 3) and one value.
  std::vector<RawSector> sectors;
  for (std::uint8_t k = 2; k <= 7; ++k) {
    const auto table = static_cast<std::uint8_t>(k / 2);  // two-byte key 00 t: 128 + t
    const std::uint8_t second = k % 2 ? 5 : 3;
    sectors.push_back(
        {{0x28, 0x00, table, 0x20, second, 0x01, 0x01, k}, k == 7 ? 0 : k + 1, 0, {}});
  }
  // A sector whose chunks at depth 2 and below span from (129, 5) to (132, 3): it covers
  // everything between. Shallower chunks (the pushes, the pop at depth 1) lie in no section.
  sectors.push_back(
      {{0x28, 0x00, 0x01, 0x20, 0x05, 0x3D, 0x3D, 0x28, 0x00, 0x04, 0x20, 0x03, 0x01, 0x01, 0x09},
       0,
       0,
       {}});
  OpenFile file(file_of(sectors));

  struct Scope {
    std::uint64_t first;
    std::uint64_t second;
    std::vector<std::uint32_t> sectors;
  };
  const Scope scopes[] = {
      {129, 3, {2}},    {129, 5, {3, 8}},          {130, kAnySecondKey, {4, 5, 8}},
      {131, 3, {6, 8}}, {132, kAnySecondKey, {8}}, {132, 5, {}},
      {140, 3, {}},
  };
  for (const Scope& scope : scopes) {
    SCOPED_TRACE(std::to_string(scope.first) + ", " + std::to_string(scope.second));
    SectionFilter filter;
    filter.section(scope.first, scope.second);
    std::vector<std::string> scoped;
    std::vector<std::uint32_t> read;
    walk_sections(*file, filter, [&](const Chunk& chunk) {
      if (read.empty() || read.back() != chunk.sector) read.push_back(chunk.sector);
      scoped.push_back(delivered(chunk));
      return Flow::go_on;
    });
    std::vector<std::string> whole;
    walk_sectors(*file, [&](const Chunk& chunk) {
      const bool admitted = std::find(scope.sectors.begin(), scope.sectors.end(), chunk.sector) !=
                            scope.sectors.end();
      if (admitted) whole.push_back(delivered(chunk));
      return Flow::go_on;
    });
    EXPECT_EQ(read, scope.sectors);
    EXPECT_EQ(scoped, whole);
  }
}

}  // namespace
}  // namespace kelpsift::test
