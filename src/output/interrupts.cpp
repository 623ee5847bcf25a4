// The interrupt registry and the handler that reads it.
#include "output/interrupts.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kelpsift {

namespace {

constexpr std::size_t kEntryCount = 256;     // temporaries and logs of the runs side by side
constexpr std::size_t kEntryNameSize = 320;  // a temporary's name (one path component)
constexpr std::size_t kFolderCount = 64;     // unfinished tables' folders: one per run
constexpr std::size_t kShownSize = 4352;     // a container folder's path as messages show it

enum class EntryKind : int { free, temporary, database, log };

// An entry is filled, then marked used; the handler reads only entries marked used, under the
// lock that every change of the table holds.
struct Entry {
  std::atomic<EntryKind> kind{EntryKind::free};
  int fd = -1;  // the temporary's folder, or the log
  char name[kEntryNameSize] = {};
};

// An unfinished table's container folder: parent is a descriptor of the entry's own.
struct Folder {
  std::atomic<bool> used{false};
  bool made_by_run = false;
  int parent = -1;
  int log_fd = -1;  // of its run
  char name[kEntryNameSize] = {};
  char shown[kShownSize] = {};
};

}  // namespace

struct InterruptRegistry::Table {
  std::atomic_flag lock = ATOMIC_FLAG_INIT;
  Entry entries[kEntryCount];
  Folder folders[kFolderCount];
  long utc_offset = 0;  // seconds east of UTC when the handlers were armed
  bool armed = false;
};

namespace {

using Table = InterruptRegistry::Table;

static_assert(std::atomic<EntryKind>::is_always_lock_free);
static_assert(std::atomic<Table*>::is_always_lock_free);

// The table of the one registry, for the handler; none while there is no registry.
std::atomic<Table*> g_table{nullptr};

void take_lock(Table& table) {
  while (table.lock.test_and_set(std::memory_order_acquire)) {
  }
}

void give_lock(Table& table) {
  table.lock.clear(std::memory_order_release);
}

// The table's lock, with SIGINT and SIGTERM held on this thread while it is taken.
class TableLock {
 public:
  explicit TableLock(Table& table) : table_(table) { take_lock(table_); }
  ~TableLock() { give_lock(table_); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  InterruptsHeld held_;  // made first, released last
  Table& table_;
};

// ---- what the handler may call: no allocation, no stdio, no lock but the table's ----

void unlink_with_suffix(int folder, const char* name, const char* suffix) {
  char buffer[kEntryNameSize + 16];
  const std::size_t length = std::strlen(name);
  const std::size_t extra = std::strlen(suffix);
  if (length + extra >= sizeof buffer) return;
  std::memcpy(buffer, name, length);
  std::memcpy(buffer + length, suffix, extra + 1);
  unlinkat(folder, buffer, 0);
}

void remove_all_temporaries(const Table& table) {
  for (const Entry& entry : table.entries) {
    const EntryKind kind = entry.kind.load(std::memory_order_acquire);
    if (kind != EntryKind::temporary && kind != EntryKind::database) continue;
    unlinkat(entry.fd, entry.name, 0);
    if (kind == EntryKind::database) {
      for (const char* side : kDatabaseSideSuffixes) unlink_with_suffix(entry.fd, entry.name, side);
    }
  }
}

// Removes every entry of the folder (container files only: it holds no folders), then the
// folder. Entries are read again after each pass, as removing them moves the rest.
void remove_container_folder(const Folder& folder) {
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

void remove_container_folders(const Table& table) {
  for (const Folder& folder : table.folders) {
    if (folder.used.load(std::memory_order_acquire) && folder.made_by_run) {
      remove_container_folder(folder);
    }
  }
}

// Two digits of value at out.
char* put_two(char* out, long value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// "YYYY-MM-DD HH:MM:SS" of local time (by the offset saved when armed), as the log writes it;
// written out, as localtime_r is not safe in a handler.
char* put_timestamp(char* out, long utc_offset) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long seconds = static_cast<long long>(now.tv_sec) + utc_offset;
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

// The folder of the run whose log is log_fd that stays as it was, or none.
const Folder* kept_folder_of(const Table& table, int log_fd) {
  for (const Folder& folder : table.folders) {
    if (folder.used.load(std::memory_order_acquire) && !folder.made_by_run &&
        folder.log_fd == log_fd) {
      return &folder;
    }
  }
  return nullptr;
}

void write_log_lines(const Table& table, const char* signal_name) {
  char line[kShownSize + 256];
  for (const Entry& entry : table.entries) {
    if (entry.kind.load(std::memory_order_acquire) != EntryKind::log) continue;
    char* end = put_text(line, "[");
    end = put_timestamp(end, table.utc_offset);
    end = put_text(end, "] [ERROR] Interrupted by ");
    end = put_text(end, signal_name);
    end = put_text(end, "; unfinished outputs removed");
    if (const Folder* kept = kept_folder_of(table, entry.fd)) {
      // The folder was there before: its files may replace earlier ones, so none is removed.
      end = put_text(end, "; the container files of the unfinished table stay in ");
      end = put_text(end, kept->shown);
    }
    end = put_text(end, "\n");
    write_all(entry.fd, line, static_cast<std::size_t>(end - line));
  }
}

extern "C" void on_interrupt(int signal_number) {
  const int saved_errno = errno;
  const char* name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
  if (Table* table = g_table.load(std::memory_order_acquire)) {
    // Taken for good: no entry changes from here to the end of the process.
    take_lock(*table);
    remove_all_temporaries(*table);
    remove_container_folders(*table);
    write_log_lines(*table, name);
  }
  char message[64];
  char* end = put_text(message, "\nInterrupted by ");
  end = put_text(end, name);
  end = put_text(end, "\n");
  write_all(STDERR_FILENO, message, static_cast<std::size_t>(end - message));
  errno = saved_errno;
  _exit(128 + signal_number);
}

// ---- the registry's side ----

int enter(Table& table, EntryKind kind, int fd, const char* name, std::size_t name_size) {
  if (name_size >= kEntryNameSize) return -1;
  const TableLock lock(table);
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    Entry& entry = table.entries[i];
    if (entry.kind.load(std::memory_order_relaxed) != EntryKind::free) continue;
    std::memcpy(entry.name, name, name_size);
    entry.name[name_size] = '\0';
    entry.fd = fd;
    entry.kind.store(kind, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

InterruptsHeld::~InterruptsHeld() {
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

InterruptEntry& InterruptEntry::operator=(InterruptEntry&& other) noexcept {
  if (this != &other) {
    reset();
    registry_ = std::exchange(other.registry_, nullptr);
    index_ = std::exchange(other.index_, -1);
  }
  return *this;
}

void InterruptEntry::reset() {
  if (registry_ != nullptr && index_ >= 0) registry_->remove(index_);
  registry_ = nullptr;
  index_ = -1;
}

InterruptRegistry::InterruptRegistry() : table_(std::make_unique<Table>()) {
  // One registry for the process: the handlers know one table.
  Table* none = nullptr;
  if (!g_table.compare_exchange_strong(none, table_.get())) std::abort();
}

InterruptRegistry::~InterruptRegistry() {
  {
    const TableLock lock(*table_);
    if (table_->armed) {
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      sigaction(SIGINT, &action, nullptr);
      sigaction(SIGTERM, &action, nullptr);
      table_->armed = false;
    }
  }
  g_table.store(nullptr);
}

void InterruptRegistry::arm() {
  const TableLock lock(*table_);
  if (table_->armed) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) table_->utc_offset = local.tm_gmtoff;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  table_->armed = true;
}

InterruptEntry InterruptRegistry::enter_temporary(int folder, const std::string& name,
                                                  bool database) {
  const int index = enter(*table_, database ? EntryKind::database : EntryKind::temporary, folder,
                          name.c_str(), name.size());
  return index < 0 ? InterruptEntry() : InterruptEntry(this, index);
}

InterruptEntry InterruptRegistry::enter_container_folder(int parent_fd, const std::string& name,
                                                         bool made_by_run, const std::string& shown,
                                                         int log_fd) {
  if (name.size() >= kEntryNameSize || shown.size() >= kShownSize) return {};
  const int parent = fcntl(parent_fd, F_DUPFD_CLOEXEC, 0);
  if (parent < 0) return {};
  const TableLock lock(*table_);
  for (std::size_t i = 0; i < kFolderCount; ++i) {
    Folder& folder = table_->folders[i];
    if (folder.used.load(std::memory_order_relaxed)) continue;
    folder.parent = parent;
    folder.log_fd = log_fd;
    folder.made_by_run = made_by_run;
    std::memcpy(folder.name, name.c_str(), name.size() + 1);
    std::memcpy(folder.shown, shown.c_str(), shown.size() + 1);
    folder.used.store(true, std::memory_order_release);
    return InterruptEntry(this, static_cast<int>(kEntryCount + i));
  }
  close(parent);
  return {};
}

InterruptEntry InterruptRegistry::enter_log(int log_fd) {
  if (log_fd < 0) return {};
  const int index = enter(*table_, EntryKind::log, log_fd, "", 0);
  return index < 0 ? InterruptEntry() : InterruptEntry(this, index);
}

void InterruptRegistry::remove(int index) {
  const TableLock lock(*table_);
  if (index >= static_cast<int>(kEntryCount)) {
    Folder& folder = table_->folders[index - kEntryCount];
    folder.used.store(false, std::memory_order_release);
    close(folder.parent);
    folder.parent = -1;
    return;
  }
  table_->entries[index].kind.store(EntryKind::free, std::memory_order_release);
}

}  // namespace kelpsift
