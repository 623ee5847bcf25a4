// The output plan and the opening of the run's outputs. All names are derived from the paths as
// given: no normalisation, no symbolic-link resolution, no absolute paths, so relative results
// are resolved against the working directory.
#include "export/output_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "export/log.h"
#include "export/messages.h"
#include "export/paths.h"

namespace kelpsift {

namespace {

// SQLite reads the names ":memory:" and "" as databases that live only as long as the
// connection; the run must write a file, so ":memory:" is taken as a file of that name and the
// empty name cannot be opened.
int open_database_file(const char* path, sqlite3** db) {
  if (path[0] == '\0') return SQLITE_CANTOPEN;
  if (std::strcmp(path, ":memory:") == 0) return sqlite3_open("./:memory:", db);
  return sqlite3_open(path, db);
}

constexpr std::size_t kMaxPath = kPathSize - 1;
constexpr std::size_t kMaxInputBaseName = 255;
constexpr std::size_t kStreamBufferSize = std::size_t{1} << 20;

// The text after the last '/', or all of it.
std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name cut at its last '.'; ".hidden" has the empty stem.
std::string_view stem(std::string_view name) {
  return name.substr(0, std::min(name.rfind('.'), name.size()));
}

// The path up to and including its last '/', empty when it has none.
std::string_view directory_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

// Exactly one trailing '/' goes: "out//" keeps one, "/" becomes empty.
std::string without_trailing_slash(std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// "<directory part><stem of the base name>_files" of a data path.
std::string files_dir_beside(std::string_view data_path) {
  return cut_text(
      std::string(directory_part(data_path)) + std::string(stem(base_name(data_path))) + "_files",
      kMaxPath);
}

std::string derived_log_path(const std::string& path) {
  char buffer[kPathSize];
  log_path_for(buffer, path.c_str());
  return buffer;
}

// The same file by device and inode where both exist, else the same path text.
bool names_same_file(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  if (stat(a, &first) == 0 && stat(b, &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return std::strcmp(a, b) == 0;
}

// Plans whose data goes to one file of their own (the -o file or the database).
bool has_data_file(PlanKind kind) {
  return kind == PlanKind::single_file || kind == PlanKind::sqlite;
}

bool would_overwrite_input(const RunPaths& paths) {
  if (has_data_file(paths.kind) && names_same_file(paths.output_path.c_str(), paths.input_path)) {
    return true;
  }
  return names_same_file(paths.log_path.c_str(), paths.input_path);
}

struct PlanDirectory {
  bool needed = false;
  std::string path;
};

// The -o directory as the plan uses it: without its trailing slash, created before the run.
PlanDirectory output_directory(const char* output_option) {
  return {true, without_trailing_slash(cut_text(output_option, kMaxPath))};
}

std::string directory_log_path(const PlanDirectory& directory) {
  return cut_text(directory.path + "/extract.log", kMaxPath);
}

bool plan_pool_dump(ExportContext& context, const char* output_option, RunPaths& paths,
                    PlanDirectory& directory) {
  if (context.format == FORMAT_SQLITE) {
    std::fputs("Error: --dump-container-pool cannot be used with -f sqlite\n", stderr);
    return false;
  }
  if (output_option == nullptr) {
    std::fputs("Error: --dump-container-pool requires -o <output_directory>\n", stderr);
    return false;
  }
  paths.kind = PlanKind::pool_dump;
  directory = output_directory(output_option);
  context.directory_mode = 1;
  paths.log_path = directory_log_path(directory);
  return true;
}

void plan_sqlite(const char* input_path, const char* output_option, RunPaths& paths,
                 PlanDirectory& directory) {
  paths.kind = PlanKind::sqlite;
  const std::string name = input_stem(input_path);
  std::string database;
  if (output_option == nullptr) {
    database = name + ".db";
  } else if (is_directory(output_option)) {
    directory = output_directory(output_option);
    database = directory.path + "/" + name + ".db";
  } else {
    database = output_option;
  }
  paths.output_path = cut_text(database, kMaxPath);
  paths.log_path = derived_log_path(paths.output_path);
}

void plan_text_output(ExportContext& context, const char* input_path, const char* output_option,
                      RunPaths& paths, PlanDirectory& directory) {
  context.directory_mode = is_directory(output_option);
  if (context.directory_mode) {
    paths.kind = PlanKind::directory;
    directory = output_directory(output_option);
    paths.log_path = directory_log_path(directory);
  } else if (output_option != nullptr) {
    paths.kind = PlanKind::single_file;
    paths.log_path = derived_log_path(output_option);
  } else {
    paths.kind = PlanKind::stream;
    paths.log_path = derived_log_path(std::string(base_name(input_path)));
  }
}

std::string plan_container_dir(const RunPaths& paths, const PlanDirectory& directory,
                               const char* input_path, const char* output_option) {
  switch (paths.kind) {
    case PlanKind::directory:
    case PlanKind::pool_dump:
      return directory.path;
    case PlanKind::sqlite:
      return files_dir_beside(paths.output_path);
    case PlanKind::single_file:
      return files_dir_beside(cut_text(output_option, kMaxPath));
    case PlanKind::stream:
      break;
  }
  return cut_text(input_stem(input_path) + "_files", kMaxPath);
}

// A fresh database in place of whatever file had the name.
bool create_database(ExportContext& context, const RunPaths& paths) {
  const char* database = paths.output_path.c_str();
  unlink(database);
  const int code = open_database_file(database, &context.db);
  if (!report_sqlite_error(context, code, "sqlite3_open")) {
    std::fprintf(stderr, "Cannot create SQLite database: %s\n", database);
    return false;
  }
  sqlite3_exec(context.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  return true;
}

}  // namespace

std::string input_stem(const char* input_path) {
  return std::string(stem(base_name(input_path).substr(0, kMaxInputBaseName)));
}

std::optional<RunPaths> plan_output(ExportContext& context, const char* input_path,
                                    const char* output_option) {
  RunPaths paths;
  paths.input_path = input_path;
  PlanDirectory directory;
  if (context.dump_container_pool) {
    if (!plan_pool_dump(context, output_option, paths, directory)) return std::nullopt;
  } else if (context.format == FORMAT_SQLITE) {
    plan_sqlite(input_path, output_option, paths, directory);
  } else {
    plan_text_output(context, input_path, output_option, paths, directory);
  }
  if (paths.kind != PlanKind::sqlite && output_option != nullptr) paths.output_path = output_option;
  paths.has_output = paths.kind != PlanKind::stream;
  copy_cut(context.container_dir, sizeof context.container_dir,
           plan_container_dir(paths, directory, input_path, output_option));

  // An -o name ending in ".log" would have its log written into the data file itself.
  if (has_data_file(paths.kind) &&
      names_same_file(paths.log_path.c_str(), paths.output_path.c_str())) {
    paths.log_path = cut_text(paths.output_path + ".log", kMaxPath);
  }
  // Opening an output truncates it, so a plan naming the input is refused before anything is
  // opened or removed. A listing opens nothing.
  if (!context.list_tables && would_overwrite_input(paths)) {
    std::fprintf(stderr, "Error: output would overwrite the input file: %s\n", input_path);
    return std::nullopt;
  }
  if (directory.needed && make_directories(directory.path.c_str()) != 0) {
    std::fprintf(stderr, "Error: cannot create output directory: %s\n", directory.path.c_str());
    return std::nullopt;
  }
  return paths;
}

bool open_run_outputs(ExportContext& context, const RunPaths& paths) {
  use_large_buffer(stdout, StreamSlot::standard_output);
  if (!context.list_tables) {
    if (paths.kind == PlanKind::single_file) {
      std::FILE* file = std::fopen(paths.output_path.c_str(), "w");
      if (file == nullptr) {
        std::perror(paths.output_path.c_str());
        return false;
      }
      use_large_buffer(file, StreamSlot::single_file);
      context.out = file;
    }
    context.log_file = std::fopen(paths.log_path.c_str(), "w");
    if (context.log_file == nullptr) {
      std::fprintf(stderr, "Warning: could not open log file %s\n", paths.log_path.c_str());
    }
    if (paths.kind == PlanKind::sqlite && !create_database(context, paths)) {
      close_run_outputs(context);
      return false;
    }
  }
  log_message(context, "INFO", "Opening: %s", paths.input_path);
  log_message(context, "INFO", "Format: %s%s", format_name(context.format),
              context.directory_mode ? " (directory mode)" : "");
  if (paths.has_output) log_message(context, "INFO", "Output: %s", paths.output_path.c_str());
  log_message(context, "INFO", "Container dir: %s", context.container_dir);
  return true;
}

void close_run_outputs(ExportContext& context) {
  if (context.db != nullptr) {
    sqlite3_close(context.db);
    context.db = nullptr;
  }
  if (context.out != stdout) {
    std::fclose(context.out);
    context.out = stdout;
  }
  if (context.log_file != nullptr) {
    std::fclose(context.log_file);
    context.log_file = nullptr;
  }
}

void use_large_buffer(std::FILE* stream, StreamSlot slot) {
  // Plain arrays: standard output still uses its buffer while the process exits.
  static char buffers[3][kStreamBufferSize];
  if (slot == StreamSlot::standard_output) {
    // Set once: a run over several files must not change a buffer that already holds output.
    static bool standard_output_set = false;
    if (standard_output_set || isatty(fileno(stream))) return;
    standard_output_set = true;
  }
  std::setvbuf(stream, buffers[static_cast<int>(slot)], _IOFBF, kStreamBufferSize);
}

void close_single_file(ExportContext& context, const char* path) {
  if (context.out == stdout) return;
  const bool failed_before = std::ferror(context.out) != 0;
  errno = 0;
  const bool close_failed = std::fclose(context.out) != 0;
  const int reason = close_failed && errno != 0 ? errno : EIO;
  context.out = stdout;
  if (!failed_before && !close_failed) return;
  context.io_error = 1;
  report_write_error(context, path, reason);
}

void check_standard_output(ExportContext& context) {
  const bool failed_before = std::ferror(stdout) != 0;
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  if (!failed_before && !flush_failed) return;
  context.io_error = 1;
  // A write that failed earlier may have left no errno behind.
  report_write_error(context, "standard output", flush_failed && errno != 0 ? errno : EIO);
}

}  // namespace kelpsift
