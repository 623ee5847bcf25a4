// The run log: every progress, warning and error line of a run, timestamped, to the log file
// (flushed per line) and, with -v, to standard error.
#include "output/log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "output/paths.h"

namespace kelpsift {

namespace {

// Room for the 19 characters of "2024-01-31 08:05:09" and the closing NUL.
constexpr std::size_t kTimestampSize = 24;
constexpr std::string_view kLogSuffix = ".log";

// "[timestamp] [level] message\n".
std::string log_line(const char* timestamp, const char* level, const char* format,
                     std::va_list args) {
  std::string line = "[" + std::string(timestamp) + "] [" + level + "] ";
  // The measuring pass uses up its argument list, so it works on a copy and args stays fresh for
  // the pass that writes the text.
  std::va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length > 0) {
    const std::size_t start = line.size();
    // One byte more than the text, because vsnprintf also writes a NUL: "done" measures 4, the
    // line grows by 5 and pop_back leaves 4.
    line.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, args);
    line.pop_back();  // vsnprintf's NUL
  }
  return line += '\n';
}

}  // namespace

void log_message(ExportContext& context, const char* level, const char* format, ...) {
  // Counted ahead of the early return below, so the totals hold even when the line is written
  // nowhere.
  if (std::strcmp(level, "WARN") == 0) context.outputs.logged_warnings += 1;
  if (std::strcmp(level, "ERROR") == 0) context.outputs.logged_errors += 1;
  std::FILE* log_file = context.outputs.log.get();
  const bool verbose = context.options.verbose;
  if (log_file == nullptr && !verbose) return;
  char timestamp[kTimestampSize] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // If the conversion fails the timestamp stays empty and the line starts with "[] ".
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(timestamp, sizeof timestamp, "%Y-%m-%d %H:%M:%S", &local);
  }

  std::va_list args;
  va_start(args, format);
  const std::string line = log_line(timestamp, level, format, args);
  va_end(args);
  if (log_file != nullptr) {
    std::fwrite(line.data(), 1, line.size(), log_file);
    std::fflush(log_file);
    context.outputs.log_written = true;
  }
  // One write: the line never mixes with a line of another run going at the same time.
  if (verbose) std::fwrite(line.data(), 1, line.size(), stderr);
}

void log_path_for(char* destination, const char* output_path) {
  // Only a dot in the last component counts as an extension: "out/a.csv" gives "out/a.log", while
  // "out.d/a" gives "out.d/a.log". A result too long for the buffer is cut at its end.
  std::string path(without_extension(cut_text(output_path, kPathSize - 1)));
  path += kLogSuffix;
  copy_cut(destination, kPathSize, path);
}

bool report_sqlite_error(ExportContext& context, int code, const char* operation) {
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return true;
  sqlite3* db = context.outputs.database.get();
  // SQLite keeps only the latest error of a connection, so call this before anything else uses the
  // database.
  log_sqlite_failure(context, operation, db != nullptr ? sqlite3_errmsg(db) : "(no db handle)");
  return false;
}

void log_sqlite_failure(ExportContext& context, const char* operation, const char* message) {
  // The message goes in as an argument, not as the format, so a '%' in it is printed as it stands.
  log_message(context, "ERROR", "SQLite error during %s: %s", operation, message);
}

}  // namespace kelpsift
