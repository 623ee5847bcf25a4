// A fault-injection library for the end-to-end tests, loaded with LD_PRELOAD: it fails the Nth
// call (KELPSIFT_FAIL_AT=N, counted from 1) among the calls that create, write, flush, rename or
// link an output, the way a full disk or a lost permission would. The log (*.log) and the input
// (*.fmp12) are left alone, so that what is checked is the run's handling of its outputs. When it
// fails a call it writes the path concerned to KELPSIFT_FAIL_REPORT ("link:<path>" for a hard
// link, which the run replaces by a copy). Calls relative to a folder's descriptor (openat,
// mkdirat, renameat, linkat) are counted and reported by the folder's path joined with the name.
//
// With KELPSIFT_FAIL_OPEN=<suffix> only the opens that create a file whose path ends in the
// suffix are counted, and the Nth of them fails: "-journal" fails the Nth SQLite transaction
// that writes, at its first write.
//
// It also plays an adversary who swaps a folder of the output for a symbolic link while the run
// goes: with KELPSIFT_SWAP_FOLDER=<absolute path> and KELPSIFT_SWAP_TO=<target>, just before the
// first call that creates something inside that folder, the folder is renamed to
// "<folder>.moved" and a link to the target put in its place.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxFds = 1024;
char g_fd_paths[kMaxFds][512];
long g_calls = 0;

bool ends_with(const char* text, const char* suffix) {
  const std::size_t length = std::strlen(text);
  const std::size_t suffix_length = std::strlen(suffix);
  return length >= suffix_length && std::strcmp(text + length - suffix_length, suffix) == 0;
}

bool exempt(const char* path) {
  return path == nullptr || path[0] == '\0' || ends_with(path, ".log") ||
         ends_with(path, ".fmp12") || std::strncmp(path, "/dev/", 5) == 0 ||
         std::strncmp(path, "/proc/", 6) == 0 || std::strncmp(path, "/etc/", 5) == 0 ||
         std::strncmp(path, "/usr/", 5) == 0 || std::strncmp(path, "/lib", 4) == 0;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The path a call names: name joined to the path of the folder at (a relative name of the working
// directory stays as it is unless absolute is asked for), with "/proc/self/fd/<n>/" read as the
// folder of descriptor n.
std::string full_path(int at, const char* name, bool absolute = false) {
  if (name == nullptr) return {};
  std::string path = name;
  if (path.starts_with("/proc/self/fd/")) {
    const std::size_t slash = path.find('/', 14);
    if (slash == std::string::npos) return path;
    at = std::atoi(path.substr(14, slash - 14).c_str());
    path = path.substr(slash + 1);
  } else if (path.starts_with('/')) {
    return path;
  }
  if (at == AT_FDCWD && !absolute) return path;
  char folder[4096];
  ssize_t length = -1;
  if (at == AT_FDCWD) {
    length =
        getcwd(folder, sizeof folder) != nullptr ? static_cast<ssize_t>(std::strlen(folder)) : -1;
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(at);
    length = readlink(link.c_str(), folder, sizeof folder - 1);
  }
  if (length < 0) return path;
  return std::string(folder, static_cast<std::size_t>(length)) + "/" + path;
}

// The adversary's swap, once, before the first creation inside the folder.
void swap_folder_before_creating(const std::string& path) {
  static bool swapped = false;
  const char* folder = std::getenv("KELPSIFT_SWAP_FOLDER");
  const char* target = std::getenv("KELPSIFT_SWAP_TO");
  if (swapped || folder == nullptr || target == nullptr) return;
  if (!path.starts_with(std::string(folder) + "/")) return;
  swapped = true;
  const std::string moved = std::string(folder) + ".moved";
  real<int (*)(const char*, const char*)>("rename")(folder, moved.c_str());
  symlink(target, folder);
}

// The suffix of KELPSIFT_FAIL_OPEN, or none.
const char* counted_opens() {
  static const char* suffix = std::getenv("KELPSIFT_FAIL_OPEN");
  return suffix;
}

// True when this call is the one to fail; the path is reported (after kind, when given).
// opening: the call is an open that creates.
bool should_fail(const char* path, const char* kind = "", bool opening = false) {
  if (path != nullptr) swap_folder_before_creating(full_path(AT_FDCWD, path, true));
  if (exempt(path)) return false;
  if (const char* suffix = counted_opens();
      suffix != nullptr && !(opening && ends_with(path, suffix)))
    return false;
  static const long fail_at = [] {
    const char* text = std::getenv("KELPSIFT_FAIL_AT");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  if (fail_at <= 0 || ++g_calls != fail_at) return false;
  if (const char* report = std::getenv("KELPSIFT_FAIL_REPORT")) {
    const int fd =
        real<int (*)(const char*, int, ...)>("open")(report, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ssize_t ignored = ::write(fd, kind, std::strlen(kind));
      ignored = ::write(fd, path, std::strlen(path));
      (void)ignored;
      close(fd);
    }
  }
  errno = ENOSPC;
  return true;
}

const char* path_of_fd(int fd) {
  return fd >= 0 && fd < kMaxFds && g_fd_paths[fd][0] != '\0' ? g_fd_paths[fd] : nullptr;
}

void remember(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFds || path == nullptr) return;
  std::snprintf(g_fd_paths[fd], sizeof g_fd_paths[fd], "%s", path);
}

// A failed write sets the stream's error indicator, as the C library's own failures do (glibc
// keeps it in the _flags word).
void mark_error(FILE* stream) {
  constexpr int kErrorSeen = 0x20;
  stream->_flags |= kErrorSeen;
}

bool creates(int flags) {
  return (flags & (O_WRONLY | O_RDWR)) != 0;
}

// open, open64, openat and openat64 alike: a created file may fail, and is remembered by its
// descriptor (folders SQLite opens to sync are not outputs).
int shim_openat(const char* real_name, int at, const char* name, int flags, mode_t mode) {
  const std::string path = full_path(at, name);
  if (creates(flags) && should_fail(path.c_str(), "", true)) return -1;
  const int fd = real<int (*)(int, const char*, int, ...)>(real_name)(at, name, flags, mode);
  if (creates(flags)) remember(fd, path.c_str());
  return fd;
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return shim_openat("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return shim_openat("openat64", AT_FDCWD, path, flags, mode);
}

int mkdir(const char* path, mode_t mode) {
  if (should_fail(path)) return -1;
  return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

int rename(const char* from, const char* to) {
  if (should_fail(to)) return -1;
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int link(const char* from, const char* to) {
  if (should_fail(to, "link:")) return -1;
  return real<int (*)(const char*, const char*)>("link")(from, to);
}

int openat(int at, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return shim_openat("openat", at, name, flags, mode);
}

int openat64(int at, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return shim_openat("openat64", at, name, flags, mode);
}

int mkdirat(int at, const char* name, mode_t mode) {
  if (should_fail(full_path(at, name).c_str())) return -1;
  return real<int (*)(int, const char*, mode_t)>("mkdirat")(at, name, mode);
}

int renameat(int from_at, const char* from, int to_at, const char* to) {
  if (should_fail(full_path(to_at, to).c_str())) return -1;
  return real<int (*)(int, const char*, int, const char*)>("renameat")(from_at, from, to_at, to);
}

int linkat(int from_at, const char* from, int to_at, const char* to, int flags) {
  if (should_fail(full_path(to_at, to).c_str(), "link:")) return -1;
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_at, from, to_at, to,
                                                                          flags);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  if (should_fail(path_of_fd(fileno(stream)))) {
    mark_error(stream);
    return 0;
  }
  return real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite")(data, size, count, stream);
}

int fflush(FILE* stream) {
  if (stream != nullptr && should_fail(path_of_fd(fileno(stream)))) {
    mark_error(stream);
    return EOF;
  }
  return real<int (*)(FILE*)>("fflush")(stream);
}

int fclose(FILE* stream) {
  const int fd = fileno(stream);
  const bool fail = should_fail(path_of_fd(fd));
  const int result = real<int (*)(FILE*)>("fclose")(stream);
  if (fd >= 0 && fd < kMaxFds) g_fd_paths[fd][0] = '\0';
  if (fail) {
    errno = ENOSPC;
    return EOF;
  }
  return result;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (should_fail(path_of_fd(fd))) return -1;
  return real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  if (should_fail(path_of_fd(fd))) return -1;
  return real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64")(fd, data, size, offset);
}

int fsync(int fd) {
  if (should_fail(path_of_fd(fd))) return -1;
  return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (should_fail(path_of_fd(fd))) return -1;
  return real<int (*)(int)>("fdatasync")(fd);
}

}  // extern "C"
