// SQLite rows stepped on a thread of their own. The writer packs each row's values (their bytes
// copied) into batches, and the thread binds them to the table's prepared INSERT and steps it,
// while the next rows are assembled. The connection and the statement belong to the thread from
// the hand-over of a batch until wait_idle() returns; the writer uses them only in between.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kelpsift {

// How a value is bound.
enum class BoundKind : std::uint8_t {
  text,
  blob,
  integer,      // a number of --typed that SQLite keeps exactly as an integer
  real,         // ... as a real
  number_text,  // a number of --typed that no binary value keeps: bound as its text
};

// One value of a row: the parameter it binds, and its bytes or its number.
struct BoundValue {
  int parameter = 0;
  BoundKind kind = BoundKind::text;
  const void* data = nullptr;  // text and blob
  std::size_t size = 0;
  std::int64_t integer = 0;
  double real = 0;
};

// Binds value to statement; the bytes must last until the statement's step.
int bind_value(sqlite3_stmt* statement, const BoundValue& value);
// What the log calls the bind of a value of kind ("bind text").
const char* bind_operation(BoundKind kind);
// A failure of writing the database: its connection then holds the errno.
bool is_io_failure(int code);

// The first failure of the rows stepped on the thread: SQLite's code and words as the connection
// gave them, the errno of a failed write (0 for other failures), and the row's tag.
struct StepFailure {
  int code = SQLITE_OK;
  const char* operation = "";
  std::string message;
  int system_error = 0;
  std::int64_t tag = 0;
};

class InsertThread {
 public:
  InsertThread();
  ~InsertThread();  // ends the thread; rows not stepped by then are left out
  InsertThread(const InsertThread&) = delete;
  InsertThread& operator=(const InsertThread&) = delete;

  // The statement the rows are stepped with from now on (the thread is idle), its bindings all
  // NULL; none: no rows follow.
  void use(sqlite3* db, sqlite3_stmt* statement);
  // Adds a row of values, with a tag the failure names; false, with nothing added, when the row
  // is too large for a batch (the writer steps it itself, after wait_idle).
  bool add_row(std::span<const BoundValue> values, std::int64_t tag);
  // A row failed (the thread skips the rows after it); cheap, for every row.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Hands over the batch being filled and waits until every row is stepped (or skipped after a
  // failure): the first failure, if any. The connection is the caller's until the next add_row.
  std::optional<StepFailure> wait_idle();

  static constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

 private:
  struct Batch;

  void hand_over();
  void run();
  void step_rows(const Batch& batch);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Batch>> free_;  // guarded
  std::vector<std::unique_ptr<Batch>> full_;  // guarded, in the order handed over
  bool busy_ = false;                         // guarded: the thread is stepping a batch
  bool stopping_ = false;                     // guarded
  std::optional<StepFailure> failure_;        // guarded once the thread runs
  std::atomic<bool> failed_{false};
  std::unique_ptr<Batch> filling_;  // the writer's
  sqlite3* db_ = nullptr;           // set while idle
  sqlite3_stmt* statement_ = nullptr;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace kelpsift
