// Output files written under temporary names, each entered in the run's interrupt registry.
#include "output/temporary_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace kelpsift {

namespace {

constexpr std::size_t kMaxKeptBaseName = 200;  // of the final name, in the temporary's name
constexpr mode_t kFileMode = 0666;             // less the umask, as fopen makes files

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

// Creates a new temporary file beside name in folder: a descriptor, its name in temporary.
int create_temporary(int folder, const std::string& name, std::string& temporary) {
  static std::atomic<unsigned> counter{0};
  const std::string stem =
      "." + name.substr(0, kMaxKeptBaseName) + ".kelpsift-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = stem + std::to_string(counter.fetch_add(1)) + "-" + random_digits();
    const int fd = openat(folder, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The temporary's entry in the registry of the location's run; none without one.
InterruptEntry enter_temporary(const OutputLocation& location, int folder, const std::string& name,
                               bool database) {
  InterruptRegistry* registry = location.interrupts();
  return registry != nullptr ? registry->enter_temporary(folder, name, database) : InterruptEntry();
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
    entry_ = std::move(other.entry_);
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
    entry_ = enter_temporary(location, folder_.get(), temporary_, false);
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
    entry_ = enter_temporary(location, folder_.get(), temporary_, true);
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
  for (const char* suffix : kDatabaseSideSuffixes) {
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
      for (const char* side : kDatabaseSideSuffixes) {
        unlinkat(folder_.get(), (temporary_ + side).c_str(), 0);
      }
    }
    errno = saved;
  }
  forget();
  return in_place;
}

void OutputFile::forget() {
  entry_.reset();
  temporary_.clear();
  database_path_.clear();
}

}  // namespace kelpsift
