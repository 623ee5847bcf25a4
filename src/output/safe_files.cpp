// Outputs made without following planted symbolic links.
#include "output/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/log.h"
#include "output/report.h"

namespace kelpsift {

namespace {

constexpr mode_t kFileMode = 0666;  // less the umask, as fopen makes files

}  // namespace

std::FILE* open_output_file(const OutputLocation& location, const std::string& path,
                            const char* mode) {
  std::string name;
  const UniqueFd folder = location.open_parent(path, name, false);
  if (!folder) return nullptr;
  const int fd = openat(folder.get(), name.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

int make_output_folders(const OutputLocation& location, const std::string& folder) {
  return location.open_folder(folder, true) ? 0 : -1;
}

std::string open_failure_reason(int error_number) {
  if (error_number == ELOOP) return "a symbolic link is there, and it is not followed";
  return system_error_text(error_number);
}

void report_unopened_output(ExportContext& context, const std::string& path, int error_number) {
  report(context, Message::output_not_written, {path, open_failure_reason(error_number)});
  context.outputs.io_error = true;
}

}  // namespace kelpsift
