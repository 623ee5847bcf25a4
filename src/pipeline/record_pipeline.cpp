// The record pipeline. One walk thread reads the run's tables one after another: a table's
// catalogue, then its records, packing each value it is handed (row, column, kind, repetition
// and a copy of its bytes) into the batch it fills. Full batches, each of one table, go to the
// calling thread through a short queue and come back empty to be filled again, so memory stays
// at a few batches for all tables together. A value too large for a batch is lent instead: the
// walk waits inside its handler until the calling thread has handled the value, so its views
// stay valid and nothing is copied. What a table's read learns (its catalogue, notes, result
// and progress) waits in the table's slot until the calling thread comes to that table; two
// slots let the walk read one table ahead of the one being written.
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

struct TableRead;

struct Batch {
  const TableRead* table = nullptr;  // whose values it holds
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

// One table's read, from its catalogue to its last value. The walk's thread fills it; the calling
// thread takes the catalogue once catalogue_ready and the notes and result once records_done
// (both set under the pipeline's mutex), and hands the slot back for a later table.
struct TableRead {
  std::size_t sequence = 0;  // the table's place in the run's list
  TableInfo table;
  TableCatalogue catalogue;
  ReaderError catalogue_result = ReaderError::none;
  RecordReadNotes notes;
  ReaderError result = ReaderError::none;
  bool catalogue_ready = false;
  bool records_done = false;
  std::atomic<bool> stop{false};  // no more of its values are wanted
  std::atomic<std::size_t> sectors_done{0};
  std::atomic<std::size_t> sectors_total{0};
  bool walk_complete = false;  // the walk's thread only

  // Under the pipeline's mutex, by the walk's thread.
  void begin(std::size_t place, const TableInfo& next) {
    sequence = place;
    table = next;
    catalogue = TableCatalogue();
    catalogue_result = ReaderError::none;
    notes = RecordReadNotes();
    result = ReaderError::none;
    catalogue_ready = false;
    records_done = false;
    stop.store(false);
    sectors_done.store(0);
    sectors_total.store(0);
    walk_complete = false;
  }
};

// Tables read at a time: the one being handled and the one read ahead.
constexpr std::size_t kTablesAhead = 2;

}  // namespace

class RecordPipeline {
 public:
  // catalogues: each table's catalogue is read before its records; else none is.
  RecordPipeline(DbFile& file, std::vector<TableInfo> tables, bool catalogues,
                 const PipelineLimits& limits)
      : file_(file),
        tables_(std::move(tables)),
        catalogues_(catalogues),
        batch_bytes_(limits.batch_bytes),
        cache_(limits.cache),
        saved_progress_(file.walk_progress),
        saved_progress_user_(file.walk_progress_user) {
    const std::size_t count = std::max<std::size_t>(limits.batches, 2);
    batches_ = take_kept_batches(cache_, count, batch_bytes_);
    full_.assign(count, nullptr);
    free_.reserve(count);
    for (const auto& batch : batches_) free_.push_back(batch.get());
  }

  ~RecordPipeline() {
    close();
    keep_batches(cache_, std::move(batches_), batch_bytes_);
  }
  RecordPipeline(const RecordPipeline&) = delete;
  RecordPipeline& operator=(const RecordPipeline&) = delete;

  // False when the walk's thread cannot start; nothing has been read then.
  bool start() {
    try {
      const InterruptsHeld held;  // the walk thread leaves them to this one
      walk_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // The next table's catalogue; the table before it is passed over when its records were not
  // taken.
  ReaderError catalogue(TableCatalogue& out) {
    TableRead& read = begin_next();
    out = std::move(read.catalogue);
    return read.catalogue_result;
  }

  // The records of the open table, whose catalogue was taken last; with none open (a read
  // without catalogues), of the next table.
  ReaderError records(RecordHandler handler, void* user, RecordReadNotes* notes,
                      WalkProgress progress, void* progress_user) {
    if (!open_table_) begin_next();
    handler_ = handler;
    user_ = user;
    progress_ = progress;
    progress_user_ = progress_user;
    stopped_ = handler == nullptr;
    stopped_during_walk_ = false;
    progress_told_ = 0;
    TableRead& read = reads_[taking_ % kTablesAhead];
    try {
      drain(read);
    } catch (...) {
      stop(read);
      throw;  // the rest is handed back when the pipeline closes
    }
    if (notes != nullptr) {
      for (const auto& [column, count] : read.notes.unplaced_repetitions) {
        notes->unplaced_repetitions[column] += count;
      }
    }
    const ReaderError result = stopped_during_walk_ ? ReaderError::aborted : read.result;
    release();
    return result;
  }

 private:
  // The walk's thread.

  void produce() {
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      TableRead* read = claim(i);
      if (read == nullptr) break;
      read_table(*read);
    }
    {
      std::lock_guard lock(mutex_);
      produced_all_ = true;
    }
    to_consumer_.notify_one();
  }

  // The slot for table i once the calling thread is done with the table before it there; none
  // once the pipeline closes.
  TableRead* claim(std::size_t i) {
    std::unique_lock lock(mutex_);
    to_producer_.wait(lock, [&] { return closing_ || released_ + kTablesAhead > i; });
    if (closing_) return nullptr;
    TableRead& read = reads_[i % kTablesAhead];
    read.begin(i, tables_[i]);
    current_ = &read;
    return &read;
  }

  void read_table(TableRead& read) {
    if (catalogues_) {
      file_.walk_progress = nullptr;  // a catalogue's walk tells no one
      read.catalogue_result = read_table_catalogue(file_, read.table, read.catalogue);
    }
    {
      std::lock_guard lock(mutex_);
      read.catalogue_ready = true;
    }
    to_consumer_.notify_one();
    ReaderError result = ReaderError::aborted;
    if (!read.stop.load()) {
      file_.walk_progress = &RecordPipeline::on_progress;
      file_.walk_progress_user = &read;
      fill_limit_ = std::min(kFirstFill, batch_bytes_);
      try {
        result = read_records(file_, read.table, &RecordPipeline::pack, this, &read.notes);
      } catch (const std::bad_alloc&) {
        result = ReaderError::no_memory;  // nothing may leave the thread
      }
      finish_filling();
    }
    {
      std::lock_guard lock(mutex_);
      read.result = result;
      read.records_done = true;
    }
    to_consumer_.notify_one();
  }

  static void on_progress(std::size_t done, std::size_t total, void* user) {
    auto& read = *static_cast<TableRead*>(user);
    read.walk_complete = done == total;
    read.sectors_total.store(total, std::memory_order_relaxed);
    read.sectors_done.store(done, std::memory_order_release);
  }

  static Flow pack(std::int32_t row, const ColumnInfo& column, const FieldValue& value,
                   void* user) {
    return static_cast<RecordPipeline*>(user)->pack(row, column, value);
  }

  Flow pack(std::int32_t row, const ColumnInfo& column, const FieldValue& value) {
    if (current_->stop.load(std::memory_order_relaxed)) return Flow::stop;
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
    packed.after_walk = current_->walk_complete;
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
    batch->lent_after_walk = current_->walk_complete;
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++lent_sent_;
    push_full(batch);
    to_consumer_.notify_one();
    to_producer_.wait(lock, [&] { return lent_handled_ >= ticket; });
    return current_->stop.load(std::memory_order_relaxed) ? Flow::stop : Flow::go_on;
  }

  // The table's last batch is sent; one it left empty is kept for the next table.
  void finish_filling() {
    if (filling_ == nullptr) return;
    if (!filling_->values.empty()) {
      send();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      free_.push_back(filling_);
    }
    filling_ = nullptr;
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
  // when all are out; false once the table is stopped. The first batches of a table are filled
  // only in part, so the calling thread starts soon, also on a small table.
  bool acquire(std::size_t needed) { return filling_ != nullptr || take_free_batch(needed); }

  bool take_free_batch(std::size_t needed) {
    std::unique_lock lock(mutex_);
    to_producer_.wait(lock, [&] { return !free_.empty() || current_->stop.load(); });
    if (current_->stop.load()) return false;
    filling_ = free_.back();
    free_.pop_back();
    lock.unlock();
    filling_->clear();
    filling_->table = current_;
    room_left_ = std::max(fill_limit_, needed);
    fill_limit_ = std::min(2 * fill_limit_, batch_bytes_);
    column_cache_.fill({});
    return true;
  }

  // The calling thread.

  // The next table's slot, its catalogue read; the open table's records are passed over first.
  TableRead& begin_next() {
    if (open_table_) {
      TableRead& open = reads_[taking_ % kTablesAhead];
      stopped_ = true;
      stop(open);
      drain(open);
      release();
    }
    taking_ = next_++;
    open_table_ = true;
    TableRead& read = reads_[taking_ % kTablesAhead];
    std::unique_lock lock(mutex_);
    to_consumer_.wait(lock, [&] { return read.catalogue_ready && read.sequence == taking_; });
    return read;
  }

  // The table's batches handled in order (handed back unseen once stopped), up to its last.
  void drain(TableRead& read) {
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return next_batch_of(read) || read.records_done; };
        while (!ready()) {
          if (!to_consumer_.wait_for(lock, kProgressEvery, ready)) {
            lock.unlock();
            tell_progress(read);
            lock.lock();
          }
        }
        if (!next_batch_of(read)) break;
        batch = full_[full_first_];
        full_first_ = (full_first_ + 1) % full_.size();
        --full_count_;
      }
      if (!stopped_) {
        try {
          handle(read, *batch);
        } catch (...) {
          give_back(batch);
          throw;
        }
      }
      give_back(batch);
      tell_progress(read);
    }
    tell_progress(read);
  }

  // Under mutex_: the first full batch holds the table's values. A table's batches all come
  // before the next table's.
  bool next_batch_of(const TableRead& read) const {
    return full_count_ != 0 && full_[full_first_]->table == &read;
  }

  // The open table's slot goes back to the walk for a later table.
  void release() {
    open_table_ = false;
    {
      std::lock_guard lock(mutex_);
      released_ = taking_ + 1;
    }
    to_producer_.notify_all();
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

  void handle(TableRead& read, const Batch& batch) {
    if (batch.lent) {
      deliver(read, batch.lent_row, *batch.lent_column, batch.lent_value, batch.lent_after_walk);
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
      if (!deliver(read, packed.row, batch.columns[packed.column], value, packed.after_walk)) {
        return;
      }
    }
  }

  // False once the handler has stopped the read; the walk is told to stop at once.
  bool deliver(TableRead& read, std::int32_t row, const ColumnInfo& column, const FieldValue& value,
               bool after_walk) {
    if (handler_(row, column, value, user_) != Flow::stop) return true;
    // A stop during the walk ends it early; what it still gathered takes no answer.
    stopped_during_walk_ = !after_walk;
    stopped_ = true;
    stop(read);
    return false;
  }

  // No value of the table reaches the handler any more, and its walk stops at its next value.
  void stop(TableRead& read) {
    {
      std::lock_guard lock(mutex_);
      read.stop.store(true);
    }
    to_producer_.notify_all();
  }

  // Every read stops; what the walk still sends is handed back unseen until it has ended.
  void close() {
    if (!walk_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      for (TableRead& read : reads_) read.stop.store(true);
    }
    to_producer_.notify_all();
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        to_consumer_.wait(lock, [&] { return full_count_ != 0 || produced_all_; });
        if (full_count_ == 0) break;
        batch = full_[full_first_];
        full_first_ = (full_first_ + 1) % full_.size();
        --full_count_;
      }
      give_back(batch);
    }
    walk_.join();
    file_.walk_progress = saved_progress_;
    file_.walk_progress_user = saved_progress_user_;
  }

  // Under mutex_; there is always room, as there are no more batches than places.
  void push_full(Batch* batch) {
    full_[(full_first_ + full_count_) % full_.size()] = batch;
    ++full_count_;
  }

  void tell_progress(const TableRead& read) {
    if (progress_ == nullptr) return;
    const std::size_t done = read.sectors_done.load(std::memory_order_acquire);
    if (done == progress_told_) return;
    progress_told_ = done;
    progress_(done, read.sectors_total.load(std::memory_order_relaxed), progress_user_);
  }

  DbFile& file_;
  const std::vector<TableInfo> tables_;
  const bool catalogues_;
  const std::size_t batch_bytes_;
  BatchCache* const cache_;
  Batches batches_;
  const WalkProgress saved_progress_;  // the file's hook, given back when the walk has ended
  void* const saved_progress_user_;
  std::thread walk_;

  // Shared between the threads: the queue and the slots' flags under mutex_, the rest atomic.
  std::mutex mutex_;
  std::condition_variable to_consumer_;
  std::condition_variable to_producer_;
  std::array<TableRead, kTablesAhead> reads_;  // table i in reads_[i % kTablesAhead]
  std::vector<Batch*> full_;  // a ring of full_count_ batches from full_first_, in order
  std::size_t full_first_ = 0;
  std::size_t full_count_ = 0;
  std::vector<Batch*> free_;
  std::size_t released_ = 0;  // the tables the calling thread is done with
  bool produced_all_ = false;
  bool closing_ = false;
  std::uint64_t lent_sent_ = 0;
  std::uint64_t lent_handled_ = 0;

  // The walk's thread only.
  TableRead* current_ = nullptr;  // the table being read
  Batch* filling_ = nullptr;
  std::size_t room_left_ = 0;   // of filling_
  std::size_t fill_limit_ = 0;  // the room the next batch is filled to
  // The column copy last made or found for an index, and the reader's entry it was made of.
  struct CachedColumn {
    const ColumnInfo* source = nullptr;
    std::uint64_t definitions = 0;
    std::uint32_t place = 0;  // + 1 in Batch::columns; 0: none yet
  };
  std::array<CachedColumn, kColumnCacheSize> column_cache_{};

  // The calling thread only.
  std::size_t next_ = 0;    // the table whose catalogue is taken next
  std::size_t taking_ = 0;  // the open table, when open_table_
  bool open_table_ = false;
  RecordHandler handler_ = nullptr;
  void* user_ = nullptr;
  WalkProgress progress_ = nullptr;
  void* progress_user_ = nullptr;
  std::size_t progress_told_ = 0;
  bool stopped_ = false;
  bool stopped_during_walk_ = false;
};

namespace {

// A decoder message still to be shown would be printed by the walk's thread, out of its place
// among the export's own messages.
bool walk_may_print(const DbFile& file) {
  for (std::size_t i = file.diagnostics_printed.load(); i < file.diagnostics.size(); ++i) {
    if (!file.diagnostics[i].debug_only || file.debug) return true;
  }
  return false;
}

bool reads_ahead(const DbFile& file) {
  return file.jobs > 1 && !walk_may_print(file);
}

// A pipeline whose walk has started; none when there is no room for it or no thread.
std::unique_ptr<RecordPipeline> started_pipeline(DbFile& file, std::vector<TableInfo> tables,
                                                 bool catalogues, const PipelineLimits& limits) {
  std::unique_ptr<RecordPipeline> pipeline;
  try {
    pipeline = std::make_unique<RecordPipeline>(file, std::move(tables), catalogues, limits);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!pipeline->start()) return nullptr;
  return pipeline;
}

}  // namespace

ReaderError read_records_on_two_threads(DbFile& file, const TableInfo& table, RecordHandler handler,
                                        void* user, RecordReadNotes* notes,
                                        const PipelineLimits& limits) {
  if (handler == nullptr) return read_records(file, table, handler, user, notes);
  const WalkProgress progress = file.walk_progress;
  void* const progress_user = file.walk_progress_user;
  std::unique_ptr<RecordPipeline> pipeline = started_pipeline(file, {table}, false, limits);
  if (!pipeline) return read_records(file, table, handler, user, notes);
  return pipeline->records(handler, user, notes, progress, progress_user);
}

ReaderError read_table_records(DbFile& file, const TableInfo& table, RecordHandler handler,
                               void* user, RecordReadNotes* notes, const PipelineLimits& limits) {
  if (!reads_ahead(file)) return read_records(file, table, handler, user, notes);
  return read_records_on_two_threads(file, table, handler, user, notes, limits);
}

TableReads::TableReads(DbFile& file, std::vector<TableInfo> tables, const PipelineLimits& limits)
    : file_(file), tables_(std::move(tables)), limits_(limits) {
  if (limits_.cache == nullptr) limits_.cache = &batches_;
  if (!tables_.empty() && reads_ahead(file)) {
    pipeline_ = started_pipeline(file, tables_, true, limits_);
  }
}

TableReads::~TableReads() = default;

ReaderError TableReads::catalogue(TableCatalogue& out) {
  const TableInfo& table = tables_.at(next_++);
  if (pipeline_) return pipeline_->catalogue(out);
  return read_table_catalogue(file_, table, out);
}

ReaderError TableReads::records(RecordHandler handler, void* user, RecordReadNotes* notes,
                                WalkProgress progress, void* progress_user) {
  if (pipeline_) return pipeline_->records(handler, user, notes, progress, progress_user);
  file_.walk_progress = progress;
  file_.walk_progress_user = progress_user;
  const ReaderError code =
      read_table_records(file_, tables_.at(next_ - 1), handler, user, notes, limits_);
  file_.walk_progress = nullptr;
  file_.walk_progress_user = nullptr;
  return code;
}

}  // namespace kelpsift
