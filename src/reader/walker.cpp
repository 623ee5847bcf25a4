// The walk over the sectors in block-chain order (the order fixed at open: the chain from
// sector 2, then the chain of the lowest sector not yet visited, and so on). Each sector's chunks
// start from an empty key path, so a sector can be read, decoded and skipped on its own: a
// scoped walk passes over the sectors its filter does not admit, and long walks decode ahead on
// the file's worker threads while the calling thread delivers in walk order.
#include "reader/walker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>

#include "reader/chunk_decoder.h"
#include "reader/decode_pool.h"
#include "reader/key_path.h"

namespace kelpsift {

namespace {

constexpr std::size_t kInitialPathCapacity = 16;
constexpr std::size_t kDeepestDeliveredDepth = 255;  // path_depth holds 8 bits and never wraps
constexpr std::size_t kParallelMinimum = 32;         // shorter walks decode on the calling thread
constexpr std::size_t kSlotsPerWorker = 2;

// The walk's key path. Entry i points at the data of the PUSH chunk that opened level i;
// entries at and above depth are stale.
class KeyPathState {
 public:
  KeyPathState() : entries_(kInitialPathCapacity, nullptr), keys_(kInitialPathCapacity, 0) {}

  void begin_sector() { depth_ = 0; }

  // Fills the chunk's delivery fields and applies it to the path. Each level's key value is
  // worked out once, when its PUSH arrives.
  void place(Chunk& chunk, std::uint8_t version, std::uint32_t sector) {
    chunk.path = entries_.data();
    chunk.path_keys = keys_.data();
    chunk.path_depth = static_cast<std::uint8_t>(std::min(depth_, kDeepestDeliveredDepth));
    chunk.version = version;
    chunk.sector = sector;
    if (chunk.kind == CHUNK_POP) {
      if (depth_ > 0) --depth_;
    } else if (chunk.kind == CHUNK_PUSH) {
      if (entries_.size() < depth_ + 1) {
        entries_.resize(entries_.size() * 2, nullptr);
        keys_.resize(entries_.size(), 0);
        chunk.path = entries_.data();
        chunk.path_keys = keys_.data();
      }
      entries_[depth_] = &chunk.data;
      keys_[depth_] = key_value(version, chunk.data);
      ++depth_;
    }
  }

 private:
  std::vector<const ChunkRef*> entries_;
  std::vector<std::uint64_t> keys_;
  std::size_t depth_ = 0;
};

// Flow::stop or Flow::next_sector from a callback ends the sector early.
Flow deliver_sector(KeyPathState& path, std::vector<Chunk>& chunks, std::uint8_t version,
                    std::uint32_t sector, ChunkCallback chunk_callback, void* context) {
  path.begin_sector();
  for (Chunk& chunk : chunks) {
    path.place(chunk, version, sector);
    const Flow result = chunk_callback(chunk, context);
    if (result == Flow::stop || result == Flow::next_sector) return result;
  }
  return Flow::go_on;
}

// What the decoder says about a sector, decoded again.
std::string diagnostic_text(const DbFile& file, std::uint32_t number) {
  std::vector<std::uint8_t> raw(file.sector_size);
  std::span<const std::uint8_t> payload;
  if (read_sector(file, number, raw.data(), &payload) != ReaderError::none) return {};
  std::vector<Chunk> chunks;
  DecodeDiagnostic diagnostic;
  decode_payload(file.is_hbam7(), payload, chunks, &diagnostic);
  return diagnostic.text;
}

// Tells the file's sink, once per run, what the decoder had to say about the sectors up to walk
// position last.
void print_diagnostics_through(DbFile& file, std::size_t last) {
  const auto next_due = [&file, last] {
    const std::size_t next = file.diagnostics_printed.load(std::memory_order_acquire);
    return next < file.diagnostics.size() && file.diagnostics[next].walk_position <= last;
  };
  if (!next_due()) return;
  const std::lock_guard lock(file.walk_mutex);
  while (next_due()) {
    const SectorDiagnostic& diagnostic = file.diagnostics[file.diagnostics_printed.load()];
    file.diagnostics_printed.fetch_add(1, std::memory_order_release);
    if (file.sink == nullptr || (diagnostic.debug_only && !file.debug)) continue;
    const std::string text = diagnostic_text(file, diagnostic.sector);
    if (diagnostic.debug_only) {
      file.sink->debug(text);
    } else {
      file.sink->decoder(text);
    }
  }
}

// One sector read and decoded; delivers is false when it yields nothing after all (a read
// that fails now, or bytes that changed since the file was opened).
struct DecodedSector {
  std::unique_ptr<std::uint8_t[]> raw;
  std::vector<Chunk> chunks;
  std::unique_ptr<SectorScratch> scratch;  // the walk's sector work, for these chunks
  bool delivers = false;
};

// Sectors a worker decodes ahead at a time. Every batch handed back wakes a worker, a system
// call that costs the walk's thread as much as delivering a sector, so batches are long; the
// first few are shorter, so the walk starts soon (a short table's walk is mostly its start).
constexpr std::size_t kBatch = 32;
constexpr std::array<std::size_t, 4> kFirstBatches = {8, 8, 16, 16};
constexpr std::size_t kFirstBatchSectors = 48;
static_assert(kFirstBatchSectors == 8 + 8 + 16 + 16);
// The sectors decoded or being decoded ahead at most.
constexpr std::size_t kSectorsAhead = 256;

// The batches of a walk of `sectors` sectors: batch b holds its sectors from first(b) on.
class BatchPlan {
 public:
  explicit BatchPlan(std::size_t sectors) : sectors_(sectors) {
    std::size_t covered = 0;
    while (count_ < kFirstBatches.size() && covered < sectors) covered += kFirstBatches[count_++];
    if (covered < sectors) count_ += (sectors - covered + kBatch - 1) / kBatch;
  }
  std::size_t count() const { return count_; }
  std::size_t first(std::size_t batch) const {
    if (batch >= kFirstBatches.size()) {
      return kFirstBatchSectors + (batch - kFirstBatches.size()) * kBatch;
    }
    std::size_t first = 0;
    for (std::size_t b = 0; b < batch; ++b) first += kFirstBatches[b];
    return first;
  }
  std::size_t size(std::size_t batch) const {
    const std::size_t whole = batch < kFirstBatches.size() ? kFirstBatches[batch] : kBatch;
    return std::min(whole, sectors_ - first(batch));
  }

 private:
  std::size_t sectors_;
  std::size_t count_ = 0;
};
using BatchNumber = std::int32_t;  // a batch's place in the walk, or -1
static_assert(std::atomic<BatchNumber>::is_always_lock_free);

}  // namespace

struct WalkBuffers {
  DecodedSector single;  // a walk on the calling thread
  std::vector<std::unique_ptr<DecodedSector[]>> batches;

  DecodedSector* batch(std::size_t i) {
    while (batches.size() <= i) batches.push_back(std::make_unique<DecodedSector[]>(kBatch));
    return batches[i].get();
  }
};

void WalkBuffersDeleter::operator()(WalkBuffers* buffers) const {
  delete buffers;
}

namespace {

using WalkBuffersPtr = std::unique_ptr<WalkBuffers, WalkBuffersDeleter>;

// The buffers of one walk: those an earlier walk of the file left, else new ones; handed back
// to the file for the next walk when the walk ends.
class WalkBuffersLent {
 public:
  explicit WalkBuffersLent(DbFile& file) : file_(file) {
    {
      const std::lock_guard lock(file.walk_mutex);
      if (!file.spare_walk_buffers.empty()) {
        buffers_ = std::move(file.spare_walk_buffers.back());
        file.spare_walk_buffers.pop_back();
      }
    }
    if (!buffers_) buffers_.reset(new WalkBuffers);
  }
  ~WalkBuffersLent() {
    const std::lock_guard lock(file_.walk_mutex);
    try {
      file_.spare_walk_buffers.push_back(std::move(buffers_));
    } catch (const std::bad_alloc&) {
      // Not kept: the next walk makes its own.
    }
  }
  WalkBuffersLent(const WalkBuffersLent&) = delete;
  WalkBuffersLent& operator=(const WalkBuffersLent&) = delete;

  WalkBuffers& get() { return *buffers_; }

 private:
  DbFile& file_;
  WalkBuffersPtr buffers_;
};

// The pool's workers for one walk, when no other walk of the file has them.
class PoolClaim {
 public:
  explicit PoolClaim(DbFile& file)
      : file_(file), held_(file.pool != nullptr && !file.pool_taken.exchange(true)) {}
  ~PoolClaim() {
    if (held_) file_.pool_taken.store(false);
  }
  PoolClaim(const PoolClaim&) = delete;
  PoolClaim& operator=(const PoolClaim&) = delete;

  explicit operator bool() const { return held_; }

 private:
  DbFile& file_;
  bool held_;
};

void decode_sector(const DbFile& file, std::uint32_t number, DecodedSector& out,
                   const SectorWork* work = nullptr) {
  if (!out.raw) out.raw = std::make_unique_for_overwrite<std::uint8_t[]>(file.sector_size);
  out.chunks.clear();
  std::span<const std::uint8_t> payload;
  out.delivers = read_sector(file, number, out.raw.get(), &payload) == ReaderError::none &&
                 decode_payload(file.is_hbam7(), payload, out.chunks) == ReaderError::none;
  if (out.delivers && work != nullptr) {
    work->prepare(out.chunks, static_cast<std::uint8_t>(file.version), out.scratch);
  }
}

// The sectors of a walk decoded ahead on the pool's workers, a batch of consecutive sectors at a
// time, into a ring of slots; the caller takes the batches in walk order and hands each slot
// back once delivered.
class DecodeAhead {
 public:
  DecodeAhead(const DbFile& file, const std::vector<std::uint32_t>& numbers, std::size_t slots,
              WalkBuffers& buffers, const SectorWork* work)
      : file_(file), numbers_(numbers), plan_(numbers.size()), work_(work), slots_(slots) {
    for (std::size_t i = 0; i < slots; ++i) {
      slots_[i].sectors = buffers.batch(i);
      slots_[i].free_for.store(static_cast<BatchNumber>(i));
    }
  }

  const BatchPlan& plan() const { return plan_; }
  std::size_t batches() const { return plan_.count(); }

  void work() {
    for (;;) {
      if (stop_.load()) return;
      const std::size_t batch = next_.fetch_add(1);
      if (batch >= batches()) return;
      Slot& slot = slots_[batch % slots_.size()];
      const auto wanted = static_cast<BatchNumber>(batch);
      for (BatchNumber seen = slot.free_for.load(); seen != wanted; seen = slot.free_for.load()) {
        if (stop_.load()) return;
        slot.workers_waiting.fetch_add(1);
        slot.free_for.wait(seen);
        slot.workers_waiting.fetch_sub(1);
      }
      const std::size_t first = plan_.first(batch);
      const std::size_t count = plan_.size(batch);
      for (std::size_t i = 0; i < count; ++i) {
        decode_sector(file_, numbers_[first + i], slot.sectors[i], work_);
      }
      slot.ready.store(wanted);
      if (slot.walk_waiting.load()) slot.ready.notify_one();
    }
  }

  // The batch's decoded sectors, in walk order (plan().size(batch) of them).
  DecodedSector* take(std::size_t batch) {
    Slot& slot = slots_[batch % slots_.size()];
    const auto wanted = static_cast<BatchNumber>(batch);
    for (BatchNumber seen = slot.ready.load(); seen != wanted; seen = slot.ready.load()) {
      slot.walk_waiting.store(true);
      slot.ready.wait(seen);
      slot.walk_waiting.store(false);
    }
    return slot.sectors;
  }

  void hand_back(std::size_t batch) {
    Slot& slot = slots_[batch % slots_.size()];
    slot.free_for.store(static_cast<BatchNumber>(batch + slots_.size()));
    if (slot.workers_waiting.load() > 0) slot.free_for.notify_all();
  }

  // Ends the workers' part early: those waiting for a slot wake and leave.
  void cancel() {
    stop_.store(true);
    for (Slot& slot : slots_) {
      slot.free_for.store(-1);
      slot.free_for.notify_all();
    }
  }

 private:
  // A wake-up costs the waker a system call, so each side says when it sleeps: a waiter counts
  // itself in before it waits, and the other side, having stored the new value, wakes only a
  // slot with a waiter (both in one sequentially consistent order, so no wake-up is lost).
  //
  // The numbers waited on are 32 bits wide, the width the kernel's wait takes: the library waits
  // on a wider atomic through a stand-in shared with other addresses, and its wake-up then wakes
  // every thread waiting on any of them (a walk of 14 workers spent a quarter of its time
  // waking workers that went back to sleep). A walk has fewer than 2^29 batches, as a file has
  // fewer than 2^32 sectors.
  struct Slot {
    DecodedSector* sectors = nullptr;  // kBatch of them
    std::atomic<BatchNumber> ready{-1};
    std::atomic<BatchNumber> free_for{0};
    std::atomic<bool> walk_waiting{false};
    std::atomic<int> workers_waiting{0};
  };

  const DbFile& file_;
  const std::vector<std::uint32_t>& numbers_;
  const BatchPlan plan_;
  const SectorWork* const work_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
};

// The walk positions and sector numbers a filter admits, in walk order.
struct WalkPlan {
  std::vector<std::uint32_t> positions;
  std::vector<std::uint32_t> numbers;
};

WalkPlan plan_walk(const DbFile& file, const SectionFilter& filter) {
  WalkPlan plan;
  for (std::size_t p = 0; p < file.walk_order.size(); ++p) {
    const std::uint32_t number = file.walk_order[p];
    if (!filter.admits(*file.sector(number))) continue;
    plan.positions.push_back(static_cast<std::uint32_t>(p));
    plan.numbers.push_back(number);
  }
  return plan;
}

void tell_progress(const DbFile& file, std::size_t done, std::size_t total) {
  if (file.walk_progress != nullptr) file.walk_progress(done, total, file.walk_progress_user);
}

ReaderError walk_inline(DbFile& file, const WalkPlan& plan, ChunkCallback chunk_callback,
                        void* context) {
  KeyPathState path;
  WalkBuffersLent buffers(file);
  DecodedSector& sector = buffers.get().single;
  const auto version = static_cast<std::uint8_t>(file.version);
  for (std::size_t i = 0; i < plan.numbers.size(); ++i) {
    print_diagnostics_through(file, plan.positions[i]);
    decode_sector(file, plan.numbers[i], sector);
    if (sector.delivers && deliver_sector(path, sector.chunks, version, plan.numbers[i],
                                          chunk_callback, context) == Flow::stop) {
      return ReaderError::aborted;
    }
    tell_progress(file, i + 1, plan.numbers.size());
  }
  return ReaderError::none;
}

ReaderError walk_ahead(DbFile& file, const WalkPlan& plan, ChunkCallback chunk_callback,
                       void* context, const SectorWork* work) {
  DecodePool& pool = *file.pool;
  const std::size_t batches = BatchPlan(plan.numbers.size()).count();
  const std::size_t slots =
      std::min({batches, kSlotsPerWorker * pool.size(), kSectorsAhead / kBatch});
  WalkBuffersLent buffers(file);
  DecodeAhead ahead(file, plan.numbers, slots, buffers.get(), work);
  pool.start([&ahead](unsigned) { ahead.work(); });
  KeyPathState path;
  const auto version = static_cast<std::uint8_t>(file.version);
  ReaderError result = ReaderError::none;
  for (std::size_t batch = 0; batch < batches && result == ReaderError::none; ++batch) {
    DecodedSector* sectors = ahead.take(batch);
    const std::size_t first = ahead.plan().first(batch);
    const std::size_t count = ahead.plan().size(batch);
    for (std::size_t i = 0; i < count; ++i) {
      print_diagnostics_through(file, plan.positions[first + i]);
      if (sectors[i].delivers &&
          deliver_sector(path, sectors[i].chunks, version, plan.numbers[first + i], chunk_callback,
                         context) == Flow::stop) {
        result = ReaderError::aborted;
        break;
      }
      tell_progress(file, first + i + 1, plan.numbers.size());
    }
    ahead.hand_back(batch);
  }
  ahead.cancel();
  pool.wait();
  return result;
}

// Hands each chunk to the consumers still reading its sector.
class SharedWalk {
 public:
  explicit SharedWalk(std::span<ChunkConsumer* const> consumers)
      : consumers_(consumers.begin(), consumers.end()), state_(consumers.size(), State::reading) {}

  Flow accept(const Chunk& chunk) {
    if (chunk.sector != sector_) {
      sector_ = chunk.sector;
      for (State& state : state_) {
        if (state == State::sector_done) state = State::reading;
      }
    }
    bool any_reading = false;
    bool any_left = false;
    for (std::size_t i = 0; i < consumers_.size(); ++i) {
      if (state_[i] == State::reading) {
        const Flow answer = consumers_[i]->accept(chunk);
        if (answer == Flow::stop) state_[i] = State::stopped;
        if (answer == Flow::next_sector) state_[i] = State::sector_done;
      }
      any_reading = any_reading || state_[i] == State::reading;
      any_left = any_left || state_[i] != State::stopped;
    }
    if (!any_left) return Flow::stop;
    return any_reading ? Flow::go_on : Flow::next_sector;
  }

 private:
  enum class State : std::uint8_t { reading, sector_done, stopped };
  std::vector<ChunkConsumer*> consumers_;
  std::vector<State> state_;
  std::uint32_t sector_ = 0;
};

}  // namespace

bool SectionFilter::admits(const SectorInfo& sector) const {
  if (!sector.has_chunks) return false;
  if (whole_) return true;
  return std::any_of(ranges_.begin(), ranges_.end(), [&sector](const Range& range) {
    return sector.lowest <= range.high && sector.highest >= range.low;
  });
}

// Positions as chunk_position gives them.
void SectionCover::add(const Chunk& chunk) {
  const bool opens_or_closes = chunk.kind == CHUNK_PUSH || chunk.kind == CHUNK_POP;
  if (depth_ >= 2 || (depth_ == 1 && !opens_or_closes)) {
    const SectionPosition position = section_position(keys_[0], depth_ >= 2 ? keys_[1] : 0);
    lowest_ = any_ ? std::min(lowest_, position) : position;
    highest_ = any_ ? std::max(highest_, position) : position;
    any_ = true;
  }
  if (chunk.kind == CHUNK_POP) {
    if (depth_ > 0) --depth_;
  } else if (chunk.kind == CHUNK_PUSH) {
    if (depth_ < 2) keys_[depth_] = key_value(version_, chunk.data);
    ++depth_;
  }
}

bool covered_positions(std::span<const Chunk> chunks, std::uint8_t version, SectionPosition& lowest,
                       SectionPosition& highest) {
  SectionCover cover(version);
  for (const Chunk& chunk : chunks) cover.add(chunk);
  if (!cover.any()) return false;
  lowest = cover.lowest();
  highest = cover.highest();
  return true;
}

ReaderError walk_sections(DbFile& file, const SectionFilter& filter, ChunkCallback chunk_callback,
                          void* context, const SectorWork* work) {
  WalkPlan plan;
  try {
    plan = plan_walk(file, filter);
  } catch (const std::bad_alloc&) {
    return ReaderError::no_memory;
  }
  ReaderError result = ReaderError::none;
  if (plan.numbers.size() < kParallelMinimum) {
    result = walk_inline(file, plan, chunk_callback, context);
  } else if (const PoolClaim pool(file); pool) {
    result = walk_ahead(file, plan, chunk_callback, context, work);
  } else {
    result = walk_inline(file, plan, chunk_callback, context);
  }
  if (result == ReaderError::none) print_diagnostics_through(file, file.walk_order.size());
  return result;
}

ReaderError walk_shared(DbFile& file, const SectionFilter& filter,
                        std::span<ChunkConsumer* const> consumers) {
  SharedWalk shared(consumers);
  return walk_sections(file, filter,
                       [&shared](const Chunk& chunk) { return shared.accept(chunk); });
}

ReaderError walk_sectors(DbFile& file, ChunkCallback chunk_callback, void* context) {
  return walk_sections(file, SectionFilter::everything(), chunk_callback, context);
}

}  // namespace kelpsift
