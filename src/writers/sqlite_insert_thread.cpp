// SQLite rows stepped on a thread of their own. A batch holds its rows' values packed (parameter,
// kind, and where the bytes lie in the batch's own buffer) and, per row, where its values end and
// its tag. Three batches take turns: one filled by the writer, up to two handed over; a writer
// with no batch to fill waits for the thread, so memory stays at three batches.
#include "writers/sqlite_insert_thread.h"

#include <algorithm>
#include <cstring>

namespace kelpsift {
namespace {

// Rows and values of a batch at most, also when they have no bytes (NULL or empty texts); a
// row of more values than that has a batch of its own.
constexpr std::size_t kBatchRows = 8192;
constexpr std::size_t kBatchValues = 32768;
constexpr std::size_t kBatches = 3;

bool is_number(BoundKind kind) {
  return kind == BoundKind::integer || kind == BoundKind::real;
}

static_assert(sizeof(double) == sizeof(std::int64_t));

// The bytes a value takes in a batch: its own, or its number's eight.
std::size_t packed_size(const BoundValue& value) {
  return is_number(value.kind) ? sizeof(std::int64_t) : value.size;
}

bool is_success(int code) {
  return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE;
}

// A non-null pointer for SQLite: a null one would bind NULL instead of an empty value.
const void* bytes_pointer(const void* data) {
  return data != nullptr ? data : "";
}

}  // namespace

int bind_value(sqlite3_stmt* statement, const BoundValue& value) {
  switch (value.kind) {
    case BoundKind::blob:
      // 64-bit length: a pool object is not bounded by the payload limit.
      return sqlite3_bind_blob64(statement, value.parameter, bytes_pointer(value.data), value.size,
                                 SQLITE_STATIC);
    case BoundKind::integer:
      return sqlite3_bind_int64(statement, value.parameter, value.integer);
    case BoundKind::real:
      return sqlite3_bind_double(statement, value.parameter, value.real);
    case BoundKind::text:
    case BoundKind::number_text:
      break;
  }
  return sqlite3_bind_text64(statement, value.parameter,
                             static_cast<const char*>(bytes_pointer(value.data)), value.size,
                             SQLITE_STATIC, SQLITE_UTF8);
}

const char* bind_operation(BoundKind kind) {
  switch (kind) {
    case BoundKind::blob:
      return "bind blob";
    case BoundKind::integer:
    case BoundKind::real:
    case BoundKind::number_text:
      return "bind number";
    case BoundKind::text:
      break;
  }
  return "bind text";
}

bool is_io_failure(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN;
}

struct InsertThread::Batch {
  struct Packed {
    int parameter = 0;
    BoundKind kind = BoundKind::text;
    std::uint32_t offset = 0;  // in bytes
    std::uint32_t size = 0;
  };
  struct RowEnd {
    std::size_t end = 0;  // its values are those before this one in values
    std::int64_t tag = 0;
  };

  std::vector<Packed> values;
  std::vector<RowEnd> rows;
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kBatchBytes);
  std::size_t used = 0;

  void clear() {
    values.clear();
    rows.clear();
    used = 0;
  }
};

InsertThread::InsertThread() : filling_(std::make_unique<Batch>()) {
  for (std::size_t i = 1; i < kBatches; ++i) free_.push_back(std::make_unique<Batch>());
  thread_ = std::thread([this] { run(); });
}

InsertThread::~InsertThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void InsertThread::use(sqlite3* db, sqlite3_stmt* statement) {
  std::lock_guard lock(mutex_);
  db_ = db;
  statement_ = statement;
  failure_.reset();
  failed_.store(false, std::memory_order_release);
}

bool InsertThread::add_row(std::span<const BoundValue> values, std::int64_t tag) {
  std::size_t bytes = 0;
  for (const BoundValue& value : values) bytes += packed_size(value);
  if (bytes > kBatchBytes) return false;
  const Batch& filling = *filling_;
  if (!filling.rows.empty() &&
      (bytes > kBatchBytes - filling.used || filling.rows.size() == kBatchRows ||
       values.size() > kBatchValues - std::min(kBatchValues, filling.values.size()))) {
    hand_over();
  }
  Batch& batch = *filling_;
  for (const BoundValue& value : values) {
    char* at = batch.bytes.get() + batch.used;
    if (value.kind == BoundKind::integer) {
      std::memcpy(at, &value.integer, sizeof value.integer);
    } else if (value.kind == BoundKind::real) {
      std::memcpy(at, &value.real, sizeof value.real);
    } else if (value.size > 0) {
      std::memcpy(at, value.data, value.size);
    }
    const std::size_t size = packed_size(value);
    batch.values.push_back({value.parameter, value.kind, static_cast<std::uint32_t>(batch.used),
                            static_cast<std::uint32_t>(size)});
    batch.used += size;
  }
  batch.rows.push_back({batch.values.size(), tag});
  return true;
}

void InsertThread::hand_over() {
  std::unique_lock lock(mutex_);
  full_.push_back(std::move(filling_));
  changed_.notify_all();
  changed_.wait(lock, [this] { return !free_.empty(); });
  filling_ = std::move(free_.back());
  free_.pop_back();
}

std::optional<StepFailure> InsertThread::wait_idle() {
  std::unique_lock lock(mutex_);
  if (!filling_->rows.empty()) {
    full_.push_back(std::move(filling_));
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return full_.empty() && !busy_; });
  if (!filling_) {
    filling_ = std::move(free_.back());
    free_.pop_back();
  }
  return failure_;
}

void InsertThread::run() {
  for (;;) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !full_.empty(); });
      if (stopping_) return;
      batch = std::move(full_.front());
      full_.erase(full_.begin());
      busy_ = true;
    }
    if (!failed()) step_rows(*batch);
    batch->clear();
    {
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(batch));
      busy_ = false;
    }
    changed_.notify_all();
  }
}

void InsertThread::step_rows(const Batch& batch) {
  std::size_t first = 0;
  for (const Batch::RowEnd& row : batch.rows) {
    int code = SQLITE_OK;
    const char* operation = "INSERT step";
    for (std::size_t i = first; i < row.end && is_success(code); ++i) {
      const Batch::Packed& packed = batch.values[i];
      BoundValue value{packed.parameter, packed.kind, batch.bytes.get() + packed.offset,
                       packed.size};
      if (value.kind == BoundKind::integer) {
        std::memcpy(&value.integer, value.data, sizeof value.integer);
      } else if (value.kind == BoundKind::real) {
        std::memcpy(&value.real, value.data, sizeof value.real);
      }
      code = bind_value(statement_, value);
      operation = bind_operation(packed.kind);
    }
    if (is_success(code)) {
      code = sqlite3_step(statement_);
      operation = "INSERT step";
    }
    if (!is_success(code)) {
      // The connection's words and errno are those of this failure until the reset.
      StepFailure failure{code, operation, sqlite3_errmsg(db_),
                          is_io_failure(code) ? sqlite3_system_errno(db_) : 0, row.tag};
      std::lock_guard lock(mutex_);
      failure_ = std::move(failure);
      failed_.store(true, std::memory_order_release);
    }
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);  // the bound views end with the row
    if (failed()) return;
    first = row.end;
  }
}

}  // namespace kelpsift
