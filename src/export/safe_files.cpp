// Outputs made without following planted symbolic links.
#include "export/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "export/log.h"
#include "export/paths.h"

namespace kelpsift {

namespace {

constexpr mode_t kFileMode = 0666;  // less the umask, as fopen makes files
constexpr mode_t kFolderMode = 0755;

// Makes folder unless it is there; a link or a non-folder in its place fails.
int make_one_folder(const std::string& folder) {
  struct stat info {};
  // lstat looks at the name itself, so a link that leads to a folder is seen as a link and refused
  // below.
  if (lstat(folder.c_str(), &info) != 0) {
    if (mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return -1;
    // EEXIST from mkdir means something took the name after the first lstat, so a second look
    // decides what it is.
    if (lstat(folder.c_str(), &info) != 0) return -1;
  }
  if (S_ISLNK(info.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

}  // namespace

std::FILE* open_output_file(const std::string& path, const char* mode) {
  // O_NOFOLLOW guards the last component of path only; the folders above it are checked by
  // make_output_folders.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    // close may change errno, and the caller needs the reason fdopen failed.
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

int make_output_folders(const std::string& trusted, const std::string& below) {
  // An empty trusted part stands for the working directory, so below is then resolved from there.
  if (!trusted.empty() && make_directories(trusted.c_str()) != 0) return -1;
  std::string folder = trusted;
  std::size_t start = 0;
  // Each piece is checked before the next is added. With trusted "out/" and below "a_files/t", the
  // loop makes "out/a_files" and then "out/a_files/t"; empty pieces, as in "a//b", are skipped.
  while (start < below.size()) {
    std::size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    if (end > start) {
      if (!folder.empty() && folder.back() != '/') folder += '/';
      folder.append(below, start, end - start);
      if (make_one_folder(folder) != 0) return -1;
    }
    start = end + 1;
  }
  return 0;
}

OutputFolders table_folders(const ExportContext& context, const std::string& table_dir_name) {
  const std::string& container_dir = context.outputs.container_dir;
  if (context.outputs.directory_mode) return {container_dir, table_dir_name};
  // "<stem>_files" is the run's own folder beside the data file or the database.
  const std::size_t slash = container_dir.rfind('/');
  // For table "t", "data_files" gives {"", "data_files/t"}, and "out/data_files" gives {"out/",
  // "data_files/t"}, so the "_files" folder itself is among those checked for links.
  if (slash == std::string::npos) return {"", container_dir + "/" + table_dir_name};
  return {container_dir.substr(0, slash + 1),
          container_dir.substr(slash + 1) + "/" + table_dir_name};
}

std::string open_failure_reason(int error_number) {
  if (error_number == ELOOP) return "a symbolic link is there, and it is not followed";
  return std::strerror(error_number);
}

void report_unopened_output(ExportContext& context, const std::string& path, int error_number) {
  const std::string reason = open_failure_reason(error_number);
  context.status_line.clear();
  log_message(context, "WARN", "Cannot write %s: %s", path.c_str(), reason.c_str());
  std::fprintf(stderr, "Warning: cannot write %s: %s\n", path.c_str(), reason.c_str());
  context.outputs.io_error = true;
}

}  // namespace kelpsift
