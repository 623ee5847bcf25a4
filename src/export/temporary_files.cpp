// Output files written under temporary names, and the interrupt handlers that remove them.
#include "export/temporary_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>

namespace kelpsift {

namespace {

constexpr std::size_t kSlotCount = 16;         // temporaries open at once: a few per run
constexpr std::size_t kSlotPathSize = 4352;    // a plan path plus the temporary's decoration
constexpr std::size_t kMaxKeptBaseName = 200;  // of the final name, in the temporary's name
constexpr mode_t kFileMode = 0666;             // less the umask, as fopen makes files

// The interrupt table: paths the handler unlinks. A slot is filled before it is marked used.
struct Slot {
  // The handler can run between any two steps of the main code, so the flag has a type that is
  // read and written whole.
  volatile std::sig_atomic_t used = 0;
  volatile std::sig_atomic_t database = 0;  // also remove its -journal, -wal and -shm
  char path[kSlotPathSize] = {};
};
Slot g_slots[kSlotCount];
int g_log_fd = -1;
// Computed in advance because localtime_r may not be called from a signal handler.
long g_utc_offset = 0;  // seconds east of UTC when the handlers were installed

// Returns -1 when the path does not fit or no slot is free. The output is still written and
// finished as usual, as free_slot ignores -1, but the handler does not know of it.
int take_slot(const std::string& path, bool database) {
  if (path.size() >= kSlotPathSize) return -1;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (g_slots[i].used) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].database = database ? 1 : 0;
    // Keeps the compiler from moving the path copy after the flag, which would let the handler
    // unlink a half-written name.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_slots[i].used = 1;
    return static_cast<int>(i);
  }
  return -1;
}

void free_slot(int slot) {
  if (slot >= 0) g_slots[slot].used = 0;
}

// ---- what the handler may call: no allocation, no stdio ----

void unlink_with_suffix(const char* path, const char* suffix) {
  // The longest path has 4351 bytes; with "-journal" and its NUL that makes 4360, within the 4368
  // here.
  char buffer[kSlotPathSize + 16];
  const std::size_t length = std::strlen(path);
  const std::size_t extra = std::strlen(suffix);
  if (length + extra >= sizeof buffer) return;
  std::memcpy(buffer, path, length);
  std::memcpy(buffer + length, suffix, extra + 1);
  unlink(buffer);
}

void remove_all_temporaries() {
  for (Slot& slot : g_slots) {
    if (!slot.used) continue;
    unlink(slot.path);
    if (slot.database) {
      for (const char* side : {"-journal", "-wal", "-shm"}) unlink_with_suffix(slot.path, side);
    }
  }
}

// Two digits of value at out.
char* put_two(char* out, long value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// "YYYY-MM-DD HH:MM:SS" of local time (by the offset saved at install), as the log writes it.
char* put_timestamp(char* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long seconds = static_cast<long long>(now.tv_sec) + g_utc_offset;
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative rest. For -1 second,
  // days 0 and rest -1 become days -1 and rest 86399, which is 23:59:59 on the day before.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  days += 719468;
  // Years are counted from 1 March here, which puts the leap day last. For 1970-01-01 days is now
  // 719468: era 4, day_of_era 135080, year_of_era 369, day_of_year 306 and shifted_month 10,
  // giving day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long day_of_era = days - era * 146097;
  const long long year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long shifted_month = (5 * day_of_year + 2) / 153;
  const long day = static_cast<long>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  // Shifted month 0 is March and 10 is January, so January and February belong to the next
  // calendar year and get the extra 1 below.
  const long month = static_cast<long>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const long year = static_cast<long>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  out = put_two(out, year / 100);
  out = put_two(out, year % 100);
  *out++ = '-';
  out = put_two(out, month);
  *out++ = '-';
  out = put_two(out, day);
  *out++ = ' ';
  out = put_two(out, static_cast<long>(rest / 3600));
  *out++ = ':';
  out = put_two(out, static_cast<long>(rest / 60 % 60));
  *out++ = ':';
  return put_two(out, static_cast<long>(rest % 60));
}

// Adds no NUL and checks no bound: the caller provides the room and takes the length from the
// returned end.
char* put_text(char* out, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

void write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    // write may accept only part of the bytes, so the rest is tried again; an error ends the
    // attempt silently, since the handler has nowhere to report it.
    const ssize_t written = write(fd, bytes, length);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

extern "C" void on_interrupt(int signal_number) {
  const int saved_errno = errno;
  // Removal comes before any message, so a blocked or failing write cannot keep the temporaries
  // from being unlinked.
  remove_all_temporaries();
  const char* name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
  if (g_log_fd >= 0) {
    // The longest line, with SIGTERM, takes 81 bytes.
    char line[128];
    char* end = put_text(line, "[");
    end = put_timestamp(end);
    end = put_text(end, "] [ERROR] Interrupted by ");
    end = put_text(end, name);
    end = put_text(end, "; unfinished outputs removed\n");
    write_all(g_log_fd, line, static_cast<std::size_t>(end - line));
  }
  char message[64];
  char* end = put_text(message, "\nInterrupted by ");
  end = put_text(end, name);
  end = put_text(end, "\n");
  write_all(STDERR_FILENO, message, static_cast<std::size_t>(end - message));
  errno = saved_errno;
  // _exit runs no exit handlers and flushes no stdio buffers, neither of which is allowed in a
  // signal handler. The status is 130 for SIGINT and 143 for SIGTERM.
  _exit(128 + signal_number);
}

// ---- the temporary names ----

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new temporary file beside final_path: a descriptor, its name in temporary.
int create_temporary(const std::string& final_path, std::string& temporary) {
  // Counts on through the whole process, so several outputs with the same final name get different
  // temporaries.
  static unsigned counter = 0;
  // The temporary lies in the final folder because rename cannot cross file systems. For
  // "out/t.csv" and process 123 the first name is "out/.t.csv.kelpsift-123-0".
  const std::string stem = folder_of(final_path) + "." +
                           base_of(final_path).substr(0, kMaxKeptBaseName) + ".kelpsift-" +
                           std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = stem + std::to_string(counter++);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    // O_EXCL makes a name already taken fail with EEXIST, and only then is the next number tried;
    // other errors would repeat, so they go back at once with errno set.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

enum class FinalName { absent_or_file, link, folder, special };

FinalName final_name_kind(const std::string& path) {
  struct stat info {};
  // Any lstat failure counts as absent; if the folder cannot be used, creating the temporary fails
  // and gives the reason.
  if (lstat(path.c_str(), &info) != 0) return FinalName::absent_or_file;
  if (S_ISLNK(info.st_mode)) return FinalName::link;
  if (S_ISDIR(info.st_mode)) return FinalName::folder;
  if (S_ISREG(info.st_mode)) return FinalName::absent_or_file;
  return FinalName::special;
}

}  // namespace

OutputFile::~OutputFile() {
  // An output never finished with success loses its temporary, and the final name keeps what it
  // had.
  finish(false);
}

// The source is left without a temporary or slot, so its destructor removes nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : final_(std::move(other.final_)),
      temporary_(std::exchange(other.temporary_, {})),
      slot_(std::exchange(other.slot_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The temporary held so far is dropped first, or its file and slot would be left with no
    // owner.
    finish(false);
    final_ = std::move(other.final_);
    temporary_ = std::exchange(other.temporary_, {});
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

// The caller owns the returned stream: finish renames or removes the file but does not close it.
std::FILE* OutputFile::open(const std::string& final_path, const char* mode, bool follow_link) {
  finish(false);
  final_ = final_path;
  const FinalName kind = final_name_kind(final_path);
  if (kind == FinalName::folder) {
    errno = EISDIR;
    return nullptr;
  }
  if (kind == FinalName::link && !follow_link) {
    errno = ELOOP;
    return nullptr;
  }
  // A link gets here only with follow_link. temporary_ stays empty on this path, so neither finish
  // nor the handler removes the target.
  if (kind == FinalName::special || kind == FinalName::link) {
    // A device, a pipe or the user's link: written where it is.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(final_path.c_str(), flags, kFileMode);
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) close(fd);
    return stream;
  }
  std::string temporary;
  const int fd = create_temporary(final_path, temporary);
  if (fd < 0) return nullptr;
  // Set before fdopen, so that finish(false) can remove the file if fdopen fails.
  temporary_ = temporary;
  slot_ = take_slot(temporary_, false);
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    const int saved = errno;
    close(fd);
    finish(false);
    errno = saved;
  }
  return stream;
}

std::string OutputFile::create_for_database(const std::string& final_path) {
  finish(false);
  final_ = final_path;
  std::string temporary;
  const int fd = create_temporary(final_path, temporary);
  if (fd < 0) return {};
  // Only the name is needed, as SQLite opens files by path and takes an empty file as a new
  // database.
  close(fd);
  temporary_ = temporary;
  slot_ = take_slot(temporary_, true);
  return temporary_;
}

bool OutputFile::finish(bool written_ok) {
  // Nothing to rename: the output was written in place or never opened, so the caller's own result
  // is passed back.
  if (temporary_.empty()) return written_ok;
  bool in_place = false;
  if (written_ok) {
    // rename replaces the final name in one step, so a reader finds either the old file or the
    // complete new one.
    in_place = rename(temporary_.c_str(), final_.c_str()) == 0;
  }
  if (!in_place) {
    // Keeps the reason for a failed rename, which unlink could overwrite.
    const int saved = errno;
    unlink(temporary_.c_str());
    errno = saved;
  }
  // The slot is freed last. An interrupt just after the rename only unlinks a name that is gone,
  // while freeing it earlier could leave the temporary behind.
  forget();
  return in_place;
}

void OutputFile::forget() {
  free_slot(slot_);
  slot_ = -1;
  temporary_.clear();
}

void forget_interrupt_log() {
  // Belongs before the log is closed: its descriptor number could be reused, and the handler would
  // write into another file.
  g_log_fd = -1;
}

void install_interrupt_handlers(int log_fd) {
  // The descriptor and the offset are set before sigaction, so the handler finds both ready from
  // its first possible run.
  g_log_fd = log_fd;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) g_utc_offset = local.tm_gmtoff;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Each signal is blocked while the handler runs for the other, so a second interrupt cannot cut
  // into the removal.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace kelpsift
