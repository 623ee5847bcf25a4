// Output files written under temporary names, and the interrupt handlers that remove them.
#include "output/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace kelpsift {

namespace {

constexpr std::size_t kSlotCount = 16;         // temporaries open at once: a few per run
constexpr std::size_t kSlotNameSize = 320;     // a temporary's name (one path component)
constexpr std::size_t kMaxKeptBaseName = 200;  // of the final name, in the temporary's name
constexpr mode_t kFileMode = 0666;             // less the umask, as fopen makes files
constexpr const char* kSideSuffixes[] = {"-journal", "-wal", "-shm"};  // SQLite's, beside a db

// The interrupt table: names the handler unlinks in the folders of the descriptors beside them.
// A slot is filled before it is marked used; its descriptor stays open while it is used.
struct Slot {
  volatile std::sig_atomic_t used = 0;
  volatile std::sig_atomic_t database = 0;  // also remove its -journal, -wal and -shm
  int folder = -1;
  char name[kSlotNameSize] = {};
};
Slot g_slots[kSlotCount];
int g_log_fd = -1;

constexpr std::size_t kShownSize = 4352;  // a container folder's path as messages show it

// The unfinished table's container folder; filled while the interrupts are held.
struct ContainerFolder {
  volatile std::sig_atomic_t held = 0;
  volatile std::sig_atomic_t made_by_run = 0;
  int parent = -1;  // a descriptor of its own
  char name[kSlotNameSize] = {};
  char shown[kShownSize] = {};
};
ContainerFolder g_container_folder;
long g_utc_offset = 0;  // seconds east of UTC when the handlers were installed

int take_slot(int folder, const std::string& name, bool database) {
  if (name.size() >= kSlotNameSize) return -1;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (g_slots[i].used) continue;
    std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
    g_slots[i].folder = folder;
    g_slots[i].database = database ? 1 : 0;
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

void unlink_with_suffix(int folder, const char* name, const char* suffix) {
  char buffer[kSlotNameSize + 16];
  const std::size_t length = std::strlen(name);
  const std::size_t extra = std::strlen(suffix);
  if (length + extra >= sizeof buffer) return;
  std::memcpy(buffer, name, length);
  std::memcpy(buffer + length, suffix, extra + 1);
  unlinkat(folder, buffer, 0);
}

void remove_all_temporaries() {
  for (Slot& slot : g_slots) {
    if (!slot.used) continue;
    unlinkat(slot.folder, slot.name, 0);
    if (slot.database) {
      for (const char* side : kSideSuffixes) unlink_with_suffix(slot.folder, slot.name, side);
    }
  }
}

// Removes every entry of the folder (container files only: it holds no folders), then the
// folder. Entries are read again after each pass, as removing them moves the rest.
void remove_container_folder() {
  const ContainerFolder& folder = g_container_folder;
  if (!folder.held || !folder.made_by_run) return;
  const int fd =
      openat(folder.parent, folder.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[8192];
    for (int pass = 0; pass < 1024; ++pass) {
      if (lseek(fd, 0, SEEK_SET) != 0) break;
      bool removed = false;
      for (ssize_t got; (got = getdents64(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
          at += entry->d_reclen;
          const char* entry_name = entry->d_name;
          if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0) continue;
          removed = unlinkat(fd, entry_name, 0) == 0 || removed;
        }
      }
      if (!removed) break;
    }
    close(fd);
  }
  unlinkat(folder.parent, folder.name, AT_REMOVEDIR);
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
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long day_of_era = days - era * 146097;
  const long long year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long shifted_month = (5 * day_of_year + 2) / 153;
  const long day = static_cast<long>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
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

char* put_text(char* out, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

void write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

extern "C" void on_interrupt(int signal_number) {
  const int saved_errno = errno;
  remove_all_temporaries();
  remove_container_folder();
  const char* name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
  if (g_log_fd >= 0) {
    char line[kShownSize + 256];
    char* end = put_text(line, "[");
    end = put_timestamp(end);
    end = put_text(end, "] [ERROR] Interrupted by ");
    end = put_text(end, name);
    end = put_text(end, "; unfinished outputs removed");
    if (g_container_folder.held && !g_container_folder.made_by_run) {
      // The folder was there before: its files may replace earlier ones, so none is removed.
      end = put_text(end, "; the container files of the unfinished table stay in ");
      end = put_text(end, g_container_folder.shown);
    }
    end = put_text(end, "\n");
    write_all(g_log_fd, line, static_cast<std::size_t>(end - line));
  }
  char message[64];
  char* end = put_text(message, "\nInterrupted by ");
  end = put_text(end, name);
  end = put_text(end, "\n");
  write_all(STDERR_FILENO, message, static_cast<std::size_t>(end - message));
  errno = saved_errno;
  _exit(128 + signal_number);
}

// ---- the temporary names ----

// Hexadecimal digits no one can guess before the run, so that nothing can be planted under a
// temporary's name (nor under the names SQLite gives its side files) ahead of it.
std::string random_digits() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    value = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
            static_cast<std::uint64_t>(now.tv_sec);
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return digits;
}

// SIGINT and SIGTERM wait while a temporary is made and entered in the interrupt table, so an
// interrupt in between cannot leave it behind.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t before_{};
};

// Creates a new temporary file beside name in folder: a descriptor, its name in temporary.
int create_temporary(int folder, const std::string& name, std::string& temporary) {
  static unsigned counter = 0;
  const std::string stem =
      "." + name.substr(0, kMaxKeptBaseName) + ".kelpsift-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = stem + std::to_string(counter++) + "-" + random_digits();
    const int fd = openat(folder, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

enum class FinalName { absent_or_file, link, folder, special };

FinalName final_name_kind(int folder, const std::string& name) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return FinalName::absent_or_file;
  }
  if (S_ISLNK(info.st_mode)) return FinalName::link;
  if (S_ISDIR(info.st_mode)) return FinalName::folder;
  if (S_ISREG(info.st_mode)) return FinalName::absent_or_file;
  return FinalName::special;
}

// The text of path up to and including its last '/', empty when it has none.
std::string folder_text(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "/proc/self/fd/<fd>/" when that reaches the folder of fd, else empty.
std::string folder_by_descriptor(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd) + "/";
  struct stat by_path {};
  struct stat by_fd {};
  if (stat(path.c_str(), &by_path) != 0 || fstat(fd, &by_fd) != 0) return {};
  if (by_path.st_dev != by_fd.st_dev || by_path.st_ino != by_fd.st_ino) return {};
  return path;
}

}  // namespace

OutputFile::~OutputFile() {
  finish(false);
}

OutputFile::OutputFile(OutputFile&& other) noexcept {
  *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    finish(false);
    final_ = std::move(other.final_);
    failed_ = std::move(other.failed_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    temporary_ = std::exchange(other.temporary_, {});
    database_path_ = std::exchange(other.database_path_, {});
    database_ = other.database_;
    device_ = other.device_;
    inode_ = other.inode_;
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

std::FILE* OutputFile::open(const OutputLocation& location, const std::string& final_path,
                            const char* mode, bool follow_link) {
  finish(false);
  final_ = final_path;
  failed_ = final_path;
  database_ = false;
  folder_ = location.open_parent(final_path, name_, false);
  if (!folder_) return nullptr;
  const FinalName kind = final_name_kind(folder_.get(), name_);
  if (kind == FinalName::folder) {
    errno = EISDIR;
    return nullptr;
  }
  if (kind == FinalName::link && !follow_link) {
    errno = ELOOP;
    return nullptr;
  }
  if (kind == FinalName::special || kind == FinalName::link) {
    // A device, a pipe or the user's link: written where it is.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = openat(folder_.get(), name_.c_str(), flags, kFileMode);
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) close(fd);
    return stream;
  }
  std::string temporary;
  int fd = -1;
  {
    const InterruptsHeld held;
    fd = create_temporary(folder_.get(), name_, temporary);
    if (fd < 0) return nullptr;
    temporary_ = temporary;
    slot_ = take_slot(folder_.get(), temporary_, false);
  }
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    const int saved = errno;
    close(fd);
    finish(false);
    errno = saved;
  }
  return stream;
}

std::string OutputFile::create_for_database(const OutputLocation& location,
                                            const std::string& final_path) {
  finish(false);
  final_ = final_path;
  failed_ = final_path;
  database_ = true;
  folder_ = location.open_parent(final_path, name_, false);
  if (!folder_) return {};
  std::string temporary;
  struct stat info {};
  bool known = false;
  {
    const InterruptsHeld held;
    const int fd = create_temporary(folder_.get(), name_, temporary);
    if (fd < 0) return {};
    known = fstat(fd, &info) == 0;
    close(fd);
    temporary_ = temporary;
    slot_ = take_slot(folder_.get(), temporary_, true);
  }
  if (!known) {
    finish(false);
    return {};
  }
  device_ = info.st_dev;
  inode_ = info.st_ino;
  const std::string by_descriptor = folder_by_descriptor(folder_.get());
  database_path_ = (by_descriptor.empty() ? folder_text(final_path) : by_descriptor) + temporary_;
  return database_path_;
}

bool OutputFile::has_journal() const {
  struct stat info {};
  return !temporary_.empty() && database_ &&
         fstatat(folder_.get(), (temporary_ + "-journal").c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool OutputFile::is_temporary(const char* path) const {
  struct stat info {};
  return !temporary_.empty() && path != nullptr && stat(path, &info) == 0 &&
         info.st_dev == device_ && info.st_ino == inode_;
}

// A journal or write-ahead log left beside the final name by an earlier run that crashed would be
// taken for one of the new database and played back into it: each goes before the database
// takes the name. A link there is refused and left as it is, and the database not put in place.
bool OutputFile::clear_stale_side_files() {
  for (const char* suffix : kSideSuffixes) {
    const std::string side = name_ + suffix;
    struct stat info {};
    if (fstatat(folder_.get(), side.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
    } else if (S_ISLNK(info.st_mode)) {
      errno = ELOOP;
    } else if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
    } else if (unlinkat(folder_.get(), side.c_str(), 0) == 0 || errno == ENOENT) {
      continue;
    }
    failed_ = final_ + suffix;
    return false;
  }
  return true;
}

bool OutputFile::finish(bool written_ok) {
  if (temporary_.empty()) return written_ok;
  bool in_place = false;
  if (written_ok && (!database_ || clear_stale_side_files())) {
    in_place = renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) == 0;
  }
  if (!in_place) {
    const int saved = errno;
    unlinkat(folder_.get(), temporary_.c_str(), 0);
    if (database_) {
      for (const char* side : kSideSuffixes) {
        unlinkat(folder_.get(), (temporary_ + side).c_str(), 0);
      }
    }
    errno = saved;
  }
  forget();
  return in_place;
}

void OutputFile::forget() {
  free_slot(slot_);
  slot_ = -1;
  temporary_.clear();
  database_path_.clear();
}

void forget_interrupt_log() {
  g_log_fd = -1;
}

void hold_container_folder(int parent_fd, const std::string& name, bool made_by_run,
                           const std::string& shown) {
  release_container_folder();
  if (name.size() >= kSlotNameSize || shown.size() >= kShownSize) return;
  const int parent = fcntl(parent_fd, F_DUPFD_CLOEXEC, 0);
  if (parent < 0) return;
  const InterruptsHeld held;
  ContainerFolder& folder = g_container_folder;
  folder.parent = parent;
  std::memcpy(folder.name, name.c_str(), name.size() + 1);
  std::memcpy(folder.shown, shown.c_str(), shown.size() + 1);
  folder.made_by_run = made_by_run ? 1 : 0;
  folder.held = 1;
}

void release_container_folder() {
  ContainerFolder& folder = g_container_folder;
  if (!folder.held) return;
  const InterruptsHeld held;
  folder.held = 0;
  close(folder.parent);
  folder.parent = -1;
}

void install_interrupt_handlers(int log_fd) {
  g_log_fd = log_fd;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) g_utc_offset = local.tm_gmtoff;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace kelpsift
