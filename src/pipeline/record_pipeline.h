// The records of a run's tables read on two threads: the walk on a thread of its own, which
// reads table after table (its catalogue, then its records, each value copied into batches),
// and the handler on the calling thread, which takes a table's catalogue and then its batches in
// order. While one table's rows are handled, the next table's catalogue and first batches are
// read. The handler sees the same catalogues, values, columns and row numbers, in the same
// order, as reads on one thread would hand it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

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
  // Batches filled or being handled at a time, for all tables together.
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

class RecordPipeline;  // the two threads' hand-over (record_pipeline.cpp)

// The catalogues and records of a run's tables, taken in the order given: for each table its
// catalogue, then its records or none. With one walk thread for them all when the file decodes
// on more than one thread and no walk will print (a decoder message still to be shown would be
// printed out of its place); else each read runs when it is asked for, as read_table_catalogue
// and read_table_records. Nothing the read ahead learns is told before its table's turn: a
// table's catalogue, notes, progress and result come only from the calls for it.
class TableReads {
 public:
  TableReads(DbFile& file, std::vector<TableInfo> tables, const PipelineLimits& limits = {});
  ~TableReads();  // a read still going ahead is stopped
  TableReads(const TableReads&) = delete;
  TableReads& operator=(const TableReads&) = delete;

  // Whether the reads run ahead on a thread of their own.
  bool ahead() const { return pipeline_ != nullptr; }

  // The next table's catalogue and read_table_catalogue's result, once per table; the records
  // of the table before it, when they were not asked for, are passed over.
  ReaderError catalogue(TableCatalogue& out);
  // The records of the table whose catalogue was taken last, as read_table_records gives them;
  // progress (none: no one is told) follows that table's walk, on the calling thread.
  ReaderError records(RecordHandler handler, void* user, RecordReadNotes* notes,
                      WalkProgress progress, void* progress_user);

 private:
  DbFile& file_;
  const std::vector<TableInfo> tables_;
  PipelineLimits limits_;
  BatchCache batches_;  // the calling thread's reads', from one table to the next
  std::unique_ptr<RecordPipeline> pipeline_;
  std::size_t next_ = 0;  // the table whose catalogue is taken next
};

}  // namespace kelpsift
