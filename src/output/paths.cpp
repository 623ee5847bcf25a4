// Safe file-name components and directory creation for the export side. Paths are used as given:
// no normalisation, no symbolic-link resolution, no absolute paths.
#include "output/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/report.h"

namespace kelpsift {

namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr std::size_t kParentCopySize = 4096;  // at most 4095 bytes of a path are looked at

// Control bytes and the characters that file systems or shells treat specially.
bool is_unsafe_byte(unsigned char byte) {
  if (byte >= 0x01 && byte <= 0x1F) return true;
  return byte != 0 && std::strchr("\"*/:<>?\\|", byte) != nullptr;
}

// "." and ".." (and longer runs of dots) would name the directory itself or climb out of it.
bool is_dots_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
}

void write_placeholder(char* destination, std::size_t size) {
  if (size >= 2) {
    destination[0] = '_';
    destination[1] = '\0';
  } else if (size == 1) {
    destination[0] = '\0';
  }
}

}  // namespace

void sanitize_name(char* destination, std::size_t size, const char* name) {
  const std::size_t limit = size > 2 ? size - 2 : 0;
  std::size_t written = 0;
  for (const char* p = name; p != nullptr && *p != '\0' && written < limit; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (!is_unsafe_byte(byte)) {
      destination[written++] = *p;
    } else if (written > 0 && destination[written - 1] != '_') {
      destination[written++] = '_';
    }
  }
  while (written > 1 && destination[written - 1] == '_') --written;
  if (written == 0 || is_dots_only({destination, written})) {
    write_placeholder(destination, size);
    return;
  }
  destination[written] = '\0';
}

int is_directory(const char* path) {
  if (path == nullptr) return 0;
  const std::size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '/') return 1;
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

int make_directories(const char* path) {
  struct stat info {};
  if (stat(path, &info) == 0) return S_ISDIR(info.st_mode) ? 0 : -1;
  if (mkdir(path, kDirectoryMode) == 0) return 0;
  // Made in between by another run (several inputs side by side make their folders at once).
  if (errno == EEXIST) return stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 0 : -1;
  if (errno != ENOENT) return -1;

  // The copy lives on the heap: a deep path recurses once per level.
  std::string parent = cut_text(path, kParentCopySize - 1);
  const std::size_t last_slash = parent.rfind('/');
  if (last_slash == std::string::npos || last_slash == 0) return -1;
  parent.resize(last_slash);
  if (make_directories(parent.c_str()) != 0) return -1;
  if (mkdir(path, kDirectoryMode) == 0) return 0;
  // A path ending in '/' names the parent just made; what counts is that the directory exists.
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 0 : -1;
}

namespace {

// The folder path lies in ("." for a bare name, "/" at the root), one trailing '/' or more
// ignored.
std::string parent_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

std::string unwritable_folder(const std::string& folder) {
  std::string candidate = folder.empty() ? std::string(".") : folder;
  for (;;) {
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode) || access(candidate.c_str(), W_OK | X_OK) == 0) return {};
      return candidate;
    }
    if (errno != ENOENT || candidate == "." || candidate == "/") return {};
    candidate = parent_folder(candidate);
  }
}

bool check_output_folder(const std::string& folder) {
  const std::string refused = unwritable_folder(folder);
  if (refused.empty()) return true;
  const int reason = errno;
  tell(Message::write_failed,
       {refused.ends_with('/') ? refused : refused + "/", system_error_text(reason)});
  return false;
}

std::string_view without_extension(std::string_view path) {
  const std::size_t last_dot = path.rfind('.');
  if (last_dot == std::string_view::npos || path.find('/', last_dot) != std::string_view::npos) {
    return path;
  }
  return path.substr(0, last_dot);
}

std::string cut_text(std::string_view text, std::size_t max_bytes) {
  return std::string(text.substr(0, max_bytes));
}

void copy_cut(char* destination, std::size_t size, std::string_view text) {
  if (size == 0) return;
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(destination, text.data(), length);
  destination[length] = '\0';
}

}  // namespace kelpsift
