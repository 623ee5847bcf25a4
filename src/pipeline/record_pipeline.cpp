// The record pipeline. The walk's thread packs each value it is handed (row, column, kind,
// repetition and a copy of its bytes) into the batch it fills; full batches go to the calling
// thread through a short queue and come back empty to be filled again, so memory stays at a few
// batches. A value too large for a batch is lent instead: the walk waits inside its handler
// until the calling thread has handled the value, so its views stay valid and nothing is copied.
//
// The reader's column table may still change while the walk runs (a definition met after
// values), so a batch carries its own copy of every column its values name, made anew whenever
// the reader's entry differs from the copy.
#include "pipeline/record_pipeline.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "output/interrupts.h"
#include "output/small_copy.h"

namespace kelpsift {

namespace {

static_assert(std::is_trivially_copyable_v<ColumnInfo>, "column copies are made byte for byte");

// How often the calling thread passes on the walk's progress while it waits for a batch.
constexpr std::chrono::milliseconds kProgressEvery{50};
// The room the first batch of a read is filled to; each further batch doubles it, up to a batch.
constexpr std::size_t kFirstFill = std::size_t{16} << 10;
// Column copies found by the column's index modulo this (a miss only makes another copy).
constexpr std::size_t kColumnCacheSize = 1024;

struct PackedValue {
  std::int64_t record_id = 0;
  std::int32_t row = 0;
  std::uint32_t column = 0;  // in Batch::columns
  std::uint32_t offset = 0;  // in Batch::bytes
  std::uint32_t size = 0;
  std::uint16_t repetition = 1;
  FieldValue::Kind kind = FieldValue::Kind::text;
  bool after_walk = false;  // handed over after the walk's last sector (what it still gathered)
};

struct Batch {
  std::vector<PackedValue> values;
  std::unique_ptr<char[]> bytes;
  std::size_t used = 0;
  std::vector<ColumnInfo> columns;
  // For each copy: a count of definitions at which the reader's entry held its bytes.
  std::vector<std::uint64_t> column_definitions;
  // A lent value: the reader's own views, valid until the walk's thread is told it was handled.
  bool lent = false;
  std::int32_t lent_row = 0;
  const ColumnInfo* lent_column = nullptr;
  FieldValue lent_value;
  bool lent_after_walk = false;

  void clear() {
    values.clear();
    used = 0;
    columns.clear();
    column_definitions.clear();
    lent = false;
  }
};

// Whether two columns hold the same bytes; written out, as it runs for every value: whole
// words, the last one overlapping the one before where the size is no multiple of 8.
bool same_bytes(const ColumnInfo& a, const ColumnInfo& b) {
  static_assert(sizeof(ColumnInfo) >= 8);
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  const auto word_at = [](const unsigned char* bytes, std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, sizeof word);
    return word;
  };
  constexpr std::size_t kWords = sizeof(ColumnInfo) / 8;
  std::uint64_t differ = word_at(x, sizeof(ColumnInfo) - 8) ^ word_at(y, sizeof(ColumnInfo) - 8);
#pragma GCC unroll 16
  for (std::size_t i = 0; i < kWords; ++i) differ |= word_at(x, 8 * i) ^ word_at(y, 8 * i);
  return differ == 0;
}

using Batches = std::vector<std::unique_ptr<Batch>>;

}  // namespace

struct BatchCache::Kept {
  std::mutex mutex;
  Batches batches;
  std::size_t batch_bytes = 0;
};

BatchCache::BatchCache() : kept_(std::make_unique<Kept>()) {}
BatchCache::~BatchCache() = default;

namespace {

// count batches of batch_bytes each, the cache's first. May throw std::bad_alloc.
Batches take_kept_batches(BatchCache* cache, std::size_t count, std::size_t batch_bytes) {
  Batches batches;
  if (cache != nullptr) {
    BatchCache::Kept& kept = cache->kept();
    std::lock_guard lock(kept.mutex);
    if (kept.batch_bytes == batch_bytes) batches = std::move(kept.batches);
    kept.batches.clear();
  }
  if (batches.size() > count) batches.resize(count);
  while (batches.size() < count) {
    auto batch = std::make_unique<Batch>();
    batch->bytes = std::make_unique_for_overwrite<char[]>(batch_bytes);
    batch->values.reserve(batch_bytes / sizeof(PackedValue) + 1);
    batches.push_back(std::move(batch));
  }
  return batches;
}

void keep_batches(BatchCache* cache, Batches batches, std::size_t batch_bytes) {
  if (cache == nullptr) return;
  for (const auto& batch : batches) {
    batch->clear();
    // Column copies beyond a batch's usual few are given back.
    if (batch->columns.capacity() > kColumnCacheSize) {
      std::vector<ColumnInfo>().swap(batch->columns);
      std::vector<std::uint64_t>().swap(batch->column_definitions);
    }
  }
  BatchCache::Kept& kept = cache->kept();
  std::lock_guard lock(kept.mutex);
  kept.batches = std::move(batches);
  kept.batch_bytes = batch_bytes;
}

class Pipeline {
 public:
  Pipeline(DbFile& file, const TableInfo& table, RecordHandler handler, void* user,
           RecordReadNotes* notes, const PipelineLimits& limits)
      : file_(file),
        table_(table),
        handler_(handler),
        user_(user),
        notes_(notes),
        batch_bytes_(limits.batch_bytes),
        cache_(limits.cache),
        fill_limit_(std::min(kFirstFill, limits.batch_bytes)),
        told_progress_(file.walk_progress),
        told_progress_user_(file.walk_progress_user) {
    const std::size_t count = std::max<std::size_t>(limits.batches, 2);
    batches_ = take_kept_batches(cache_, count, batch_bytes_);
    full_.assign(count, nullptr);
    free_.reserve(count);
    for (const auto& batch : batches_) free_.push_back(batch.get());
  }

  ~Pipeline() { keep_batches(cache_, std::move(batches_), batch_bytes_); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The read's result; none when the walk's thread cannot start, and nothing has been read.
  std::optional<ReaderError> run() {
    file_.walk_progress = &Pipeline::on_progress;
    file_.walk_progress_user = this;
    std::thread walk;
    try {
      const InterruptsHeld held;  // the walk thread leaves them to this one
      walk = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      restore_progress();
      return std::nullopt;
    }
    try {
      consume();
    } catch (...) {
      // The handler failed: the walk is stopped and its batches taken back before the join.
      stop();
      consume();
      walk.join();
      restore_progress();
      throw;
    }
    walk.join();
    restore_progress();
    tell_progress();
    if (stopped_during_walk_) return ReaderError::aborted;
    return walk_result_;
  }

 private:
  // The walk's thread.

  void produce() {
    try {
      walk_result_ = read_records(file_, table_, &Pipeline::pack, this, notes_);
    } catch (const std::bad_alloc&) {
      walk_result_ = ReaderError::no_memory;  // nothing may leave the thread
    }
    if (filling_ != nullptr && !filling_->values.empty()) send();
    {
      std::lock_guard lock(mutex_);
      produced_all_ = true;
    }
    to_consumer_.notify_one();
  }

  static void on_progress(std::size_t done, std::size_t total, void* user) {
    auto& self = *static_cast<Pipeline*>(user);
    self.walk_complete_ = done == total;
    self.sectors_total_.store(total, std::memory_order_relaxed);
    self.sectors_done_.store(done, std::memory_order_release);
  }

  static Flow pack(std::int32_t row, const ColumnInfo& column, const FieldValue& value,
                   void* user) {
    return static_cast<Pipeline*>(user)->pack(row, column, value);
  }

  Flow pack(std::int32_t row, const ColumnInfo& column, const FieldValue& value) {
    if (stop_.load(std::memory_order_relaxed)) return Flow::stop;
    const bool payload = value.kind == FieldValue::Kind::payload;
    const std::size_t size = payload ? value.bytes.size() : value.text.size();
    const std::size_t room = size + sizeof(PackedValue) + sizeof(ColumnInfo);
    if (room > batch_bytes_) return lend(row, column, value);
    if (filling_ != nullptr && room > room_left_) send();
    if (!acquire(room)) return Flow::stop;
    Batch& batch = *filling_;
    std::uint32_t column_place = 0;
    try {
      column_place = column_copy(batch, column, value.definitions_seen);
      // Written in place: a value built on the stack and copied would be read back in wider
      // pieces than it was written in, which stalls every value.
      batch.values.emplace_back();
    } catch (const std::bad_alloc&) {
      return Flow::go_on;  // the value cannot be held: it is dropped, as the reader drops one it
                           // cannot
    }
    PackedValue& packed = batch.values.back();
    packed.record_id = value.record_id;
    packed.row = row;
    packed.column = column_place;
    packed.offset = static_cast<std::uint32_t>(batch.used);
    packed.size = static_cast<std::uint32_t>(size);
    packed.repetition = value.repetition;
    packed.kind = value.kind;
    packed.after_walk = walk_complete_;
    copy_bytes(batch.bytes.get() + batch.used,
               payload ? reinterpret_cast<const char*>(value.bytes.data()) : value.text.data(),
               size);
    batch.used += size;
    room_left_ -= size + sizeof(PackedValue);
    return Flow::go_on;
  }

  // The place in batch.columns of a copy equal to column, made when there is none yet. The
  // reader's entry is known unchanged when it comes again with the same count of definitions;
  // else its bytes are compared with the copy's.
  std::uint32_t column_copy(Batch& batch, const ColumnInfo& column, std::uint64_t definitions) {
    CachedColumn& cached =
        column_cache_[static_cast<std::uint32_t>(column.index) % kColumnCacheSize];
    if (cached.place != 0) {
      if (cached.source == &column && cached.definitions == definitions) return cached.place - 1;
      if (same_bytes(batch.columns[cached.place - 1], column)) {
        cached.source = &column;
        cached.definitions = definitions;
        return cached.place - 1;
      }
    }
    batch.columns.emplace_back();
    try {
      batch.column_definitions.push_back(definitions);
    } catch (const std::bad_alloc&) {
      batch.columns.pop_back();  // the two lists stay of one length
      throw;
    }
    std::memcpy(&batch.columns.back(), &column, sizeof column);
    room_left_ -= sizeof column;
    cached = {&column, definitions, static_cast<std::uint32_t>(batch.columns.size())};
    return cached.place - 1;
  }

  // A value too large for a batch, handed over as it is; the walk waits until it is handled.
  Flow lend(std::int32_t row, const ColumnInfo& column, const FieldValue& value) {
    if (filling_ != nullptr && !filling_->values.empty()) send();
    if (!acquire(0)) return Flow::stop;
    Batch* batch = filling_;
    filling_ = nullptr;
    batch->lent = true;
    batch->lent_row = row;
    batch->lent_column = &column;
    batch->lent_value = value;
    batch->lent_after_walk = walk_complete_;
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++lent_sent_;
    push_full(batch);
    to_consumer_.notify_one();
    to_producer_.wait(lock, [&] { return lent_handled_ >= ticket; });
    return stop_.load(std::memory_order_relaxed) ? Flow::stop : Flow::go_on;
  }

  void send() {
    {
      std::lock_guard lock(mutex_);
      push_full(filling_);
    }
    filling_ = nullptr;
    to_consumer_.notify_one();
  }

  // A batch to fill with room for needed bytes (at most a batch), waiting for one to come back
  // when all are out; false once stopped. The first batches of a read are filled only in part,
  // so the calling thread starts soon, also on a small table.
  bool acquire(std::size_t needed) { return filling_ != nullptr || take_free_batch(needed); }

  bool take_free_batch(std::size_t needed) {
    std::unique_lock lock(mutex_);
    to_producer_.wait(lock, [&] { return !free_.empty() || stop_.load(); });
    if (stop_.load()) return false;
    filling_ = free_.back();
    free_.pop_back();
    lock.unlock();
    filling_->clear();
    room_left_ = std::max(fill_limit_, needed);
    fill_limit_ = std::min(2 * fill_limit_, batch_bytes_);
    column_cache_.fill({});
    return true;
  }

  // The calling thread.

  void consume() {
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        while (full_count_ == 0 && !produced_all_) {
          if (!to_consumer_.wait_for(lock, kProgressEvery,
                                     [&] { return full_count_ != 0 || produced_all_; })) {
            lock.unlock();
            tell_progress();
            lock.lock();
          }
        }
        if (full_count_ == 0) return;
        batch = full_[full_first_];
        full_first_ = (full_first_ + 1) % full_.size();
        --full_count_;
      }
      if (!stopped_) {
        try {
          handle(*batch);
        } catch (...) {
          give_back(batch);
          throw;
        }
      }
      give_back(batch);
      tell_progress();
    }
  }

  // A handled batch goes back to be filled again; a lent value's walk goes on.
  void give_back(Batch* batch) {
    {
      std::lock_guard lock(mutex_);
      if (batch->lent) ++lent_handled_;
      free_.push_back(batch);
    }
    to_producer_.notify_all();
  }

  void handle(const Batch& batch) {
    if (batch.lent) {
      deliver(batch.lent_row, *batch.lent_column, batch.lent_value, batch.lent_after_walk);
      return;
    }
    for (const PackedValue& packed : batch.values) {
      FieldValue value;
      value.kind = packed.kind;
      value.repetition = packed.repetition;
      value.record_id = packed.record_id;
      value.definitions_seen = batch.column_definitions[packed.column];
      const char* at = batch.bytes.get() + packed.offset;
      if (packed.kind == FieldValue::Kind::payload) {
        value.bytes = {reinterpret_cast<const std::uint8_t*>(at), packed.size};
      } else {
        value.text = {at, packed.size};
      }
      if (!deliver(packed.row, batch.columns[packed.column], value, packed.after_walk)) return;
    }
  }

  // False once the handler has stopped the read; the walk is told to stop at once.
  bool deliver(std::int32_t row, const ColumnInfo& column, const FieldValue& value,
               bool after_walk) {
    if (handler_(row, column, value, user_) != Flow::stop) return true;
    // A stop during the walk ends it early; what it still gathered takes no answer.
    stopped_during_walk_ = !after_walk;
    stop();
    return false;
  }

  // No value reaches the handler any more, and the walk stops at its next value.
  void stop() {
    stopped_ = true;
    {
      std::lock_guard lock(mutex_);
      stop_.store(true);
    }
    to_producer_.notify_all();
  }

  // Under mutex_; there is always room, as there are no more batches than places.
  void push_full(Batch* batch) {
    full_[(full_first_ + full_count_) % full_.size()] = batch;
    ++full_count_;
  }

  void tell_progress() {
    if (told_progress_ == nullptr) return;
    const std::size_t done = sectors_done_.load(std::memory_order_acquire);
    if (done == progress_told_) return;
    progress_told_ = done;
    told_progress_(done, sectors_total_.load(std::memory_order_relaxed), told_progress_user_);
  }

  void restore_progress() {
    file_.walk_progress = told_progress_;
    file_.walk_progress_user = told_progress_user_;
  }

  DbFile& file_;
  const TableInfo table_;
  const RecordHandler handler_;
  void* const user_;
  RecordReadNotes* const notes_;
  const std::size_t batch_bytes_;
  BatchCache* const cache_;
  Batches batches_;

  // Shared between the threads: the queue under mutex_, the rest atomic.
  std::mutex mutex_;
  std::condition_variable to_consumer_;
  std::condition_variable to_producer_;
  std::vector<Batch*> full_;  // a ring of full_count_ batches from full_first_, in order
  std::size_t full_first_ = 0;
  std::size_t full_count_ = 0;
  std::vector<Batch*> free_;
  bool produced_all_ = false;
  std::uint64_t lent_sent_ = 0;
  std::uint64_t lent_handled_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sectors_done_{0};
  std::atomic<std::size_t> sectors_total_{0};

  // The walk's thread only (walk_result_ is read after the join).
  Batch* filling_ = nullptr;
  std::size_t room_left_ = 0;  // of filling_
  std::size_t fill_limit_;     // the room the next batch is filled to
  // The column copy last made or found for an index, and the reader's entry it was made of.
  struct CachedColumn {
    const ColumnInfo* source = nullptr;
    std::uint64_t definitions = 0;
    std::uint32_t place = 0;  // + 1 in Batch::columns; 0: none yet
  };
  std::array<CachedColumn, kColumnCacheSize> column_cache_{};
  bool walk_complete_ = false;
  ReaderError walk_result_ = ReaderError::none;

  // The calling thread only.
  const WalkProgress told_progress_;
  void* const told_progress_user_;
  std::size_t progress_told_ = 0;
  bool stopped_ = false;
  bool stopped_during_walk_ = false;
};

// A decoder message still to be shown would be printed by the walk's thread, out of its place
// among the export's own messages.
bool walk_may_print(const DbFile& file) {
  for (std::size_t i = file.diagnostics_printed.load(); i < file.diagnostics.size(); ++i) {
    if (!file.diagnostics[i].debug_only || file.debug) return true;
  }
  return false;
}

}  // namespace

ReaderError read_records_on_two_threads(DbFile& file, const TableInfo& table, RecordHandler handler,
                                        void* user, RecordReadNotes* notes,
                                        const PipelineLimits& limits) {
  if (handler == nullptr) return read_records(file, table, handler, user, notes);
  std::unique_ptr<Pipeline> pipeline;
  try {
    pipeline = std::make_unique<Pipeline>(file, table, handler, user, notes, limits);
  } catch (const std::bad_alloc&) {
    return read_records(file, table, handler, user, notes);  // no room for the batches
  }
  if (const std::optional<ReaderError> result = pipeline->run()) return *result;
  return read_records(file, table, handler, user, notes);  // no second thread
}

ReaderError read_table_records(DbFile& file, const TableInfo& table, RecordHandler handler,
                               void* user, RecordReadNotes* notes, const PipelineLimits& limits) {
  if (file.jobs <= 1 || walk_may_print(file)) {
    return read_records(file, table, handler, user, notes);
  }
  return read_records_on_two_threads(file, table, handler, user, notes, limits);
}

}  // namespace kelpsift
