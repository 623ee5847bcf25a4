// The run's output location and the walk from it to each output's folder.
#include "output/location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kelpsift {

namespace {

constexpr mode_t kFolderMode = 0755;
// A folder held only to reach what is inside it: search permission is all it needs.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens the folder name inside at, never through a link; ELOOP when a link is there.
UniqueFd open_component(int at, const std::string& name, bool make_missing) {
  int fd = openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && make_missing) {
    if (mkdirat(at, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return UniqueFd();
    fd = openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW);
  }
  if (fd < 0) {
    // O_DIRECTORY meeting a link says "not a folder"; what is refused is the link.
    const int saved = errno;
    struct stat info {};
    errno = fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)
                ? ELOOP
                : saved;
  }
  return UniqueFd(fd);
}

// Walks the folders of relative (separated by '/'; empty parts and "." skipped) from start.
UniqueFd walk(int start, std::string_view relative, bool make_missing) {
  UniqueFd current(openat(start, ".", kFolderFlags));
  while (current && !relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = EINVAL;  // the run never climbs out of a folder it made
      return UniqueFd();
    }
    current = open_component(current.get(), std::string(part), make_missing);
  }
  return current;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool OutputLocation::open(const std::string& folder, std::string prefix, bool own_last) {
  prefix_ = std::move(prefix);
  std::string trusted = folder;
  while (trusted.size() > 1 && trusted.back() == '/') trusted.pop_back();
  const std::size_t slash = own_last ? trusted.rfind('/') : std::string::npos;
  if (slash == std::string::npos) {
    fd_ = UniqueFd(::open(folder.empty() ? "." : folder.c_str(), kFolderFlags));
  } else {
    const UniqueFd parent(
        ::open(slash == 0 ? "/" : trusted.substr(0, slash).c_str(), kFolderFlags));
    fd_ = parent ? open_component(parent.get(), trusted.substr(slash + 1), true) : UniqueFd();
  }
  open_error_ = fd_ ? 0 : errno;
  return static_cast<bool>(fd_);
}

UniqueFd OutputLocation::open_folder(const std::string& path, bool make_missing) const {
  if (open_error_ != 0) {
    errno = open_error_;
    return UniqueFd();
  }
  if (fd_ && path.starts_with(prefix_)) {
    return walk(fd_.get(), std::string_view(path).substr(prefix_.size()), make_missing);
  }
  // The folder itself, named without the prefix's final '/'.
  if (fd_ && !prefix_.empty() && prefix_.back() == '/' && path + "/" == prefix_) {
    return walk(fd_.get(), {}, make_missing);
  }
  // Outside a run (or a path the run did not derive from the location): from the working
  // directory or the root, every component refused when it is a link.
  if (path.starts_with('/')) {
    const UniqueFd root(::open("/", kFolderFlags));
    return root ? walk(root.get(), path, make_missing) : UniqueFd();
  }
  return walk(AT_FDCWD, path, make_missing);
}

UniqueFd OutputLocation::open_parent(const std::string& path, std::string& name,
                                     bool make_missing) const {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;  // a folder's name where a file belongs
    return UniqueFd();
  }
  return open_folder(slash == std::string::npos ? std::string() : path.substr(0, slash + 1),
                     make_missing);
}

}  // namespace kelpsift
