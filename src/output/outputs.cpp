// The outputs a run opens. A data stream keeps its own large buffer, so the writers append
// spans with a bounds check and a copy instead of a stdio call per piece.
#include "output/outputs.h"

#include <cerrno>

#include <unistd.h>

#include <utility>

namespace kelpsift {

DataStream::DataStream(std::FILE* stream, bool owned)
    : stream_(stream), owned_(owned), interactive_(isatty(fileno(stream)) != 0) {}

DataStream::~DataStream() {
  close();
}

DataStream::DataStream(DataStream&& other) noexcept {
  *this = std::move(other);
}

DataStream& DataStream::operator=(DataStream&& other) noexcept {
  if (this == &other) return *this;
  close();
  stream_ = std::exchange(other.stream_, nullptr);
  owned_ = std::exchange(other.owned_, false);
  interactive_ = other.interactive_;
  failed_ = other.failed_;
  error_ = other.error_;
  buffer_ = std::move(other.buffer_);
  used_ = std::exchange(other.used_, 0);
  return *this;
}

std::unique_ptr<DataStream> DataStream::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return nullptr;
  return std::make_unique<DataStream>(file, true);
}

void DataStream::fail() {
  if (!failed_) error_ = errno != 0 ? errno : EIO;
  failed_ = true;
}

void DataStream::drain() {
  if (used_ == 0 || stream_ == nullptr) return;
  errno = 0;
  if (std::fwrite(buffer_.get(), 1, used_, stream_) != used_) fail();
  used_ = 0;
}

void DataStream::write_slow(std::string_view bytes) {
  if (stream_ == nullptr) return;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kDataBufferSize);
  if (bytes.size() > kDataBufferSize - used_) drain();
  if (bytes.size() >= kDataBufferSize) {
    // Larger than the whole buffer: straight through.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) fail();
    return;
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool DataStream::flush() {
  if (stream_ == nullptr) return !failed_;
  drain();
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) fail();
  return !failed_;
}

bool DataStream::close() {
  if (stream_ == nullptr) return !failed_;
  bool ok = flush();
  errno = 0;
  if (owned_ && std::fclose(stream_) != 0) {
    fail();
    ok = false;
  }
  stream_ = nullptr;
  owned_ = false;
  buffer_.reset();
  return ok;
}

void write_with_doubled_quotes(DataStream& out, std::string_view text, char quote) {
  out.put(quote);
  for (std::size_t at = text.find(quote); at != std::string_view::npos; at = text.find(quote)) {
    out.write(text.substr(0, at + 1));  // the quote itself, then once more
    out.put(quote);
    text.remove_prefix(at + 1);
  }
  out.write(text);
  out.put(quote);
}

void SqliteCloser::operator()(sqlite3* db) const {
  // One file, with no journal beside it, that is renamed into place when the run ends.
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

int SqliteDatabase::open(const char* path) {
  sqlite3* db = nullptr;
  // One thread uses the connection, so it needs no mutex of its own.
  const int code = sqlite3_open_v2(
      path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(db);
  return code;
}

void SqliteDatabase::close() {
  db_.reset();
}

}  // namespace kelpsift
