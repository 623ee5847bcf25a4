// The outputs a run opens, each closing itself: data streams written through a large buffer of
// their own, the run log file, and the SQLite output database with its statements.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelpsift {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A stream of table data: standard output, a file the run opened (closed with the stream), or a
// stream someone else owns. Bytes gather in a buffer of kDataBufferSize and reach the stdio
// stream in large writes; on a terminal every finished row is passed on at once.
class DataStream {
 public:
  static constexpr std::size_t kDataBufferSize = std::size_t{1} << 20;

  DataStream() : DataStream(stdout, false) {}  // standard output
  DataStream(std::FILE* stream, bool owned);
  ~DataStream();
  DataStream(DataStream&& other) noexcept;
  DataStream& operator=(DataStream&& other) noexcept;
  DataStream(const DataStream&) = delete;
  DataStream& operator=(const DataStream&) = delete;

  // Opens path for writing ("w"); none when it cannot be opened.
  static std::unique_ptr<DataStream> open(const std::string& path);

  void write(std::string_view bytes) {
    if (bytes.empty()) return;  // its data may be null, which memcpy must not see
    if (bytes.size() <= kDataBufferSize - used_ && buffer_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    write_slow(bytes);
  }
  void put(char byte) {
    if (used_ < kDataBufferSize && buffer_) {
      buffer_[used_++] = byte;
      return;
    }
    write_slow(std::string_view(&byte, 1));
  }
  // Room for size more bytes at the end of the buffer, to be written in place and then counted
  // by commit; none when the buffer has less room left (or none yet): write() takes the bytes
  // then.
  char* room(std::size_t size) {
    return buffer_ && size <= kDataBufferSize - used_ ? buffer_.get() + used_ : nullptr;
  }
  // The first size bytes of the room last given are part of the stream.
  void commit(std::size_t size) { used_ += size; }
  // A row is complete: passed on at once when the stream is a terminal.
  void end_row() {
    if (interactive_) drain();
  }

  // Passes the buffered bytes to the stdio stream and flushes it; false once any write failed.
  bool flush();
  // Flushes and, for a file the stream owns, closes it; false when anything written was lost.
  // Standard output and borrowed streams stay open.
  bool close();
  bool is_standard_output() const { return stream_ == stdout; }
  // Why the first write that failed failed (an errno value), 0 while none has.
  int error() const { return error_; }

 private:
  void write_slow(std::string_view bytes);
  void drain();
  void fail();

  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  bool interactive_ = false;
  bool failed_ = false;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;  // made on the first write
  std::size_t used_ = 0;
};

// text between two quote characters, each quote character inside it doubled (CSV fields, SQL
// string literals).
void write_with_doubled_quotes(DataStream& out, std::string_view text, char quote);

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The SQLite output database. The run fills it with a rollback journal, so rows appended to a new
// table are written once and ROLLBACK still undoes a failed table; it is closed in DELETE journal
// mode, one file with nothing beside it.
class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  // sqlite3_open's result; the connection is kept even when the open failed, for its message.
  int open(const char* path);
  // Sets DELETE journal mode and closes the connection.
  void close();
  sqlite3* get() const { return db_.get(); }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  std::unique_ptr<sqlite3, SqliteCloser> db_;
};

}  // namespace kelpsift
