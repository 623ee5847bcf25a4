// Walks over the sectors in block-chain order and hands each chunk to a callback together with
// the key path that locates it. A walk may be scoped to sections: it then reads only the
// sectors whose chunks lie there and delivers exactly what a whole walk would deliver from them.
#pragma once

#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "reader/db_file.h"
#include "reader/flow.h"

namespace kelpsift {

// A callback's Flow: go_on with the next chunk, next_sector to drop the rest of this sector's
// chunks, stop to end the walk at once with ReaderError::aborted.
using ChunkCallback = Flow (*)(const Chunk& chunk, void* context);

// The sectors a walk reads: every one, or those whose positions meet one of the sections added.
class SectionFilter {
 public:
  static SectionFilter everything() {
    SectionFilter filter;
    filter.whole_ = true;
    return filter;
  }
  // The positions under first key k1 whose second key is k2 (kAnySecondKey: any second key).
  SectionFilter& section(std::uint64_t k1, std::uint64_t k2 = kAnySecondKey) {
    const SectionPosition low = section_position(k1, k2 == kAnySecondKey ? 0 : k2);
    ranges_.push_back({low, section_position(k1, k2)});
    return *this;
  }
  bool admits(const SectorInfo& sector) const;

 private:
  struct Range {
    SectionPosition low;
    SectionPosition high;
  };
  bool whole_ = false;
  std::vector<Range> ranges_;
};

// What a sector's work leaves with the sector until the walk has delivered it; kept from one
// sector to the next, so its memory is reused.
class SectorScratch {
 public:
  virtual ~SectorScratch() = default;
};

// Work on a sector's chunks that needs nothing of the walk's state, done on the thread that
// decoded the sector, so that the walk's own thread only takes what it made. Long walks on
// worker threads run it; a walk on the calling thread leaves it out (chunks then carry no
// sector value and the reader builds its values itself, with the same results).
class SectorWork {
 public:
  virtual ~SectorWork() = default;
  // chunks as decoded (no path yet). scratch is what this call left the last time on this
  // decoding slot, or none, or another work's: the work makes its own then. It may point
  // chunks' sector values into the scratch.
  virtual void prepare(std::span<Chunk> chunks, std::uint8_t version,
                       std::unique_ptr<SectorScratch>& scratch) const = 0;
};

// ReaderError::none when every sector was visited, ReaderError::aborted when a callback returned
// Flow::stop. work, when given, runs on the decoding threads for each sector read ahead.
ReaderError walk_sectors(DbFile& file, ChunkCallback chunk_callback, void* context);
ReaderError walk_sections(DbFile& file, const SectionFilter& filter, ChunkCallback chunk_callback,
                          void* context, const SectorWork* work = nullptr);

// One of several readers sharing a walk: it sees the chunks until it answers Flow::next_sector
// (for the rest of that sector) or Flow::stop (for the rest of the walk), as if it had the walk
// to itself.
class ChunkConsumer {
 public:
  virtual ~ChunkConsumer() = default;
  virtual Flow accept(const Chunk& chunk) = 0;
};

// ReaderError::none, or ReaderError::aborted when every consumer has stopped the walk.
ReaderError walk_shared(DbFile& file, const SectionFilter& filter,
                        std::span<ChunkConsumer* const> consumers);

// The positions a sector's chunks cover, as the walk would deliver them, taken one chunk at a
// time in payload order. It follows the path as far as positions need: its depth and its first
// two keys.
class SectionCover {
 public:
  explicit SectionCover(std::uint8_t version) : version_(version) {}
  void add(const Chunk& chunk);
  bool any() const { return any_; }  // false: no chunk has a position
  SectionPosition lowest() const { return lowest_; }
  SectionPosition highest() const { return highest_; }

 private:
  std::uint8_t version_;
  std::size_t depth_ = 0;
  std::uint64_t keys_[2] = {};
  bool any_ = false;
  SectionPosition lowest_ = 0;
  SectionPosition highest_ = 0;
};

// The same for a sector's chunks at once; false when none has a position.
bool covered_positions(std::span<const Chunk> chunks, std::uint8_t version, SectionPosition& lowest,
                       SectionPosition& highest);

// Typed adapters: walk_sectors(file, [&](const Chunk& c) { ... return Flow::go_on; }).
template <class Visitor>
ReaderError walk_sections(DbFile& file, const SectionFilter& filter, Visitor&& visitor) {
  using V = std::remove_reference_t<Visitor>;
  return walk_sections(
      file, filter,
      [](const Chunk& chunk, void* context) -> Flow { return (*static_cast<V*>(context))(chunk); },
      static_cast<void*>(&visitor));
}
template <class Visitor>
ReaderError walk_sectors(DbFile& file, Visitor&& visitor) {
  return walk_sections(file, SectionFilter::everything(), std::forward<Visitor>(visitor));
}

}  // namespace kelpsift
