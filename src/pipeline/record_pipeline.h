// A table's records read on two threads: the record walk on a thread of its own, which copies
// each value into batches, and the handler on the calling thread, which takes the batches in
// order. The handler sees the same values, columns and row numbers, in the same order, as a
// read_records call on one thread would hand it.
#pragma once

#include <cstddef>
#include <memory>

#include "reader/records.h"

namespace kelpsift {

// The batches of one read, kept for the next read of the same run, so that a file of many small
// tables does not pay for fresh memory (and its first touch) table after table. Guarded: reads on
// several threads may share one.
class BatchCache {
 public:
  BatchCache();
  ~BatchCache();
  BatchCache(const BatchCache&) = delete;
  BatchCache& operator=(const BatchCache&) = delete;

  struct Kept;  // defined with the batches
  Kept& kept() { return *kept_; }

 private:
  std::unique_ptr<Kept> kept_;
};

struct PipelineLimits {
  // The bytes a batch holds (values, their bytes and column copies); a value larger than this
  // is lent to the handler instead, with the walk waiting until the handler is done with it.
  std::size_t batch_bytes = std::size_t{512} << 10;
  // Batches filled or being handled at a time.
  std::size_t batches = 4;
  // Where the batches come from and go back to; none: the read makes its own and frees them.
  BatchCache* cache = nullptr;
};

// read_records(file, table, handler, user, notes), on two threads when the file decodes on more
// than one and the walk will print nothing (no decoder message is still to be shown), else on
// the calling thread. handler always runs on the calling thread, and so does file.walk_progress,
// with the walk's latest numbers. notes are complete when this returns. The result is that of
// the one-thread read: ReaderError::aborted when the handler stopped the read during the walk. Once
// the handler stops the read it is called no more (the one-thread read still hands it what the walk
// had gathered, whose answers no longer count).
ReaderError read_table_records(DbFile& file, const TableInfo& table, RecordHandler handler,
                               void* user, RecordReadNotes* notes,
                               const PipelineLimits& limits = {});

// The same, always on two threads (handler none reads on the calling thread).
ReaderError read_records_on_two_threads(DbFile& file, const TableInfo& table, RecordHandler handler,
                                        void* user, RecordReadNotes* notes,
                                        const PipelineLimits& limits = {});

}  // namespace kelpsift
