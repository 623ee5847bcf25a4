// The output plan and the opening of the run's outputs. All names are derived from the paths as
// given: no normalisation, no symbolic-link resolution, no absolute paths, so relative results
// are resolved against the working directory.
#include "output/plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "output/format.h"
#include "output/log.h"
#include "output/paths.h"
#include "output/report.h"
#include "output/safe_files.h"
#include "output/temporary_files.h"

namespace kelpsift {

namespace {

// SQLite reads the names ":memory:" and "" as databases that live only as long as the
// connection; the run must write a file, so ":memory:" is taken as a file of that name and the
// empty name cannot be opened.
int open_database_file(const char* path, SqliteDatabase& database) {
  if (path[0] == '\0') return SQLITE_CANTOPEN;
  if (std::strcmp(path, ":memory:") == 0) return database.open("./:memory:");
  return database.open(path);
}

constexpr std::size_t kMaxPath = kPathSize - 1;
constexpr std::size_t kMaxInputBaseName = 255;

// The text after the last '/', or all of it.
std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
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
  return cut_text(std::string(directory_part(data_path)) +
                      std::string(without_extension(base_name(data_path))) + "_files",
                  kMaxPath);
}

std::string derived_log_path(const std::string& path) {
  char buffer[kPathSize];
  log_path_for(buffer, path.c_str());
  return buffer;
}

// The log of a run whose data goes to standard output: "<input stem>.log" in the working folder.
std::string stream_log_path(const char* input_path) {
  return derived_log_path(std::string(base_name(input_path)));
}

// An -o that is no place to put files beside: a device, pipe or socket, or the file standard
// output or standard error already writes to (/dev/stdout names whatever the run's output is).
bool is_special_output(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) return false;
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return true;
  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat open_stream {};
    if (fstat(stream, &open_stream) == 0 && open_stream.st_dev == info.st_dev &&
        open_stream.st_ino == info.st_ino) {
      return true;
    }
  }
  return false;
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

// Every fixed path the run may create, replace or remove: the data file, the log, SQLite's side
// files beside the database (a journal there would even be played back into it), the manifest.
// Table data files and folders avoid the input by their names (output/names.h).
std::vector<std::string> fixed_output_paths(const RunPaths& paths,
                                            const std::string& container_dir) {
  std::vector<std::string> out = {paths.log_path};
  if (has_data_file(paths.kind)) out.push_back(paths.output_path);
  if (paths.kind == PlanKind::sqlite) {
    for (const char* side : kDatabaseSideSuffixes) out.push_back(paths.output_path + side);
  }
  if (paths.kind == PlanKind::pool_dump) {
    out.push_back(container_dir + "/container_pool");
    out.push_back(container_dir + "/container_pool/_manifest.tsv");
  }
  return out;
}

bool would_overwrite_input(const RunPaths& paths, const std::string& container_dir) {
  for (const std::string& path : fixed_output_paths(paths, container_dir)) {
    if (names_same_file(path.c_str(), paths.input_path)) return true;
  }
  return false;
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
  if (context.options.format->database) {
    tell(Message::pool_dump_with_database, {context.options.format->name});
    return false;
  }
  if (output_option == nullptr) {
    tell(Message::pool_dump_needs_directory, {});
    return false;
  }
  paths.kind = PlanKind::pool_dump;
  directory = output_directory(output_option);
  context.outputs.directory_mode = true;
  paths.log_path = directory_log_path(directory);
  return true;
}

void plan_database(const OutputFormat& format, const char* input_path, const char* output_option,
                   RunPaths& paths, PlanDirectory& directory) {
  paths.kind = PlanKind::sqlite;
  const std::string name = input_stem(input_path) + format.extension;
  std::string database;
  if (output_option == nullptr) {
    database = name;
  } else if (is_directory(output_option)) {
    directory = output_directory(output_option);
    database = directory.path + "/" + name;
  } else {
    database = output_option;
  }
  paths.output_path = cut_text(database, kMaxPath);
  paths.log_path = is_special_output(paths.output_path.c_str())
                       ? stream_log_path(input_path)
                       : derived_log_path(paths.output_path);
}

void plan_text_output(ExportContext& context, const char* input_path, const char* output_option,
                      RunPaths& paths, PlanDirectory& directory) {
  context.outputs.directory_mode = is_directory(output_option) != 0;
  if (context.outputs.directory_mode) {
    paths.kind = PlanKind::directory;
    directory = output_directory(output_option);
    paths.log_path = directory_log_path(directory);
  } else if (output_option != nullptr) {
    paths.kind = PlanKind::single_file;
    paths.log_path = is_special_output(output_option) ? stream_log_path(input_path)
                                                      : derived_log_path(output_option);
  } else {
    paths.kind = PlanKind::stream;
    paths.log_path = stream_log_path(input_path);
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
      if (is_special_output(output_option)) break;  // as a standard-output run puts them
      return files_dir_beside(cut_text(output_option, kMaxPath));
    case PlanKind::stream:
      break;
  }
  return cut_text(input_stem(input_path) + "_files", kMaxPath);
}

// What stands at the database's name and cannot be replaced by a file: a folder, a device, a
// pipe or a socket (a regular file or a link is replaced); none when nothing of the kind is there.
const char* unreplaceable_kind(const char* path) {
  struct stat info {};
  if (lstat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return nullptr;
  return S_ISDIR(info.st_mode) ? "a folder" : "a device, pipe or socket";
}

// A fresh database that takes the name once it is complete, so an earlier database there stays
// as it is until then (and after a failed run).
bool create_database(ExportContext& context, const RunPaths& paths) {
  const char* database = paths.output_path.c_str();
  if (const char* kind = unreplaceable_kind(database)) {
    report(context, Message::database_unreplaceable, {database, kind});
    return false;
  }
  // SQLite writes a temporary file beside the database, renamed into place at the run's end.
  OutputFile& database_file = context.outputs.database_file;
  const std::string temporary =
      database[0] == '\0' ? std::string()
                          : database_file.create_for_database(context.outputs.location, database);
  if (database[0] != '\0' && temporary.empty()) {
    report(context, Message::database_unmade, {database, system_error_text(errno)});
    return false;
  }
  const int code = temporary.empty() ? open_database_file(database, context.outputs.database)
                                     : context.outputs.database.open(temporary.c_str());
  if (!report_sqlite_error(context, code, "sqlite3_open")) {
    report(context, Message::database_unopened, {database});
    return false;
  }
  // The library opened the temporary by a path of its own making: it must be the file made.
  if (!temporary.empty() &&
      !database_file.is_temporary(sqlite3_db_filename(context.outputs.database.get(), "main"))) {
    report(context, Message::database_unmade, {database, "the file opened is not the one made"});
    return false;
  }
  return true;
}

// The folder every output of the plan lies in, held for the run, and the text their paths start
// with there.
void open_output_location(ExportContext& context, const RunPaths& paths) {
  std::string prefix;
  switch (paths.kind) {
    case PlanKind::directory:
    case PlanKind::pool_dump:
      prefix = context.outputs.container_dir + "/";
      break;
    case PlanKind::single_file:
    case PlanKind::sqlite:
      prefix = std::string(directory_part(paths.output_path));
      break;
    case PlanKind::stream:
      break;
  }
  const std::string folder = prefix;
  const bool own_folder = context.outputs.own_output_folder && paths.kind == PlanKind::directory;
  context.outputs.location.open(folder, std::move(prefix), own_folder);
  context.outputs.location.use_interrupts(context.outputs.interrupts);
}

}  // namespace

std::string input_stem(const char* input_path) {
  return std::string(without_extension(base_name(input_path).substr(0, kMaxInputBaseName)));
}

std::optional<RunPaths> plan_output(ExportContext& context, const char* input_path,
                                    const char* output_option) {
  RunPaths paths;
  paths.input_path = input_path;
  context.outputs.input_path = input_path;
  PlanDirectory directory;
  if (context.options.dump_container_pool) {
    if (!plan_pool_dump(context, output_option, paths, directory)) return std::nullopt;
  } else if (context.options.format->database) {
    plan_database(*context.options.format, input_path, output_option, paths, directory);
  } else {
    plan_text_output(context, input_path, output_option, paths, directory);
  }
  if (paths.kind != PlanKind::sqlite && output_option != nullptr) paths.output_path = output_option;
  paths.has_output = paths.kind != PlanKind::stream;
  context.outputs.container_dir = plan_container_dir(paths, directory, input_path, output_option);

  // An -o name ending in ".log" would have its log written into the data file itself.
  if (has_data_file(paths.kind) &&
      names_same_file(paths.log_path.c_str(), paths.output_path.c_str())) {
    paths.log_path = cut_text(paths.output_path + ".log", kMaxPath);
  }
  // Opening an output truncates it, so a plan naming the input is refused before anything is
  // opened or removed. A listing opens nothing.
  if (!context.options.list_tables && would_overwrite_input(paths, context.outputs.container_dir)) {
    tell(Message::output_overwrites_input, {input_path});
    return std::nullopt;
  }
  if (directory.needed) {
    // Refused before anything is read, rather than table by table.
    if (!context.options.list_tables && !check_output_folder(directory.path)) return std::nullopt;
    paths.directory = directory.path;
  }
  return paths;
}

bool make_plan_directory(const RunPaths& paths) {
  if (!paths.directory || make_directories(paths.directory->c_str()) == 0) return true;
  tell(Message::output_directory_unmade, {*paths.directory});
  return false;
}

bool open_run_outputs(ExportContext& context, const RunPaths& paths) {
  RunOutputs& outputs = context.outputs;
  if (!context.options.list_tables) {
    // Failing, it fails each output below as opening that output would have failed.
    open_output_location(context, paths);
    if (paths.kind == PlanKind::single_file) {
      // The user named the file: a link there is followed.
      std::FILE* file = outputs.data_file.open(outputs.location, paths.output_path, "w", true);
      if (file == nullptr) {
        std::perror(paths.output_path.c_str());
        return false;
      }
      outputs.data = DataStream(file, true);
    }
    errno = 0;
    outputs.log.reset(open_output_file(outputs.location, paths.log_path, "w"));
    if (!outputs.log && errno == ELOOP) {
      // A planted link: the run goes on without its log, and fails.
      tell(Message::log_unopened, {paths.log_path, ": " + open_failure_reason(ELOOP)});
      outputs.io_error = true;
    } else if (!outputs.log) {
      tell(Message::log_unopened, {paths.log_path});
    }
    if (outputs.interrupts != nullptr) {
      outputs.interrupts->arm();
      if (outputs.log) outputs.log_entry = outputs.interrupts->enter_log(fileno(outputs.log.get()));
    }
    if (paths.kind == PlanKind::sqlite && !create_database(context, paths)) {
      close_run_outputs(context);
      return false;
    }
  }
  log_message(context, "INFO", "Opening: %s", paths.input_path);
  log_message(context, "INFO", "Format: %s%s", context.options.format->name,
              outputs.directory_mode ? " (directory mode)" : "");
  if (paths.has_output) log_message(context, "INFO", "Output: %s", paths.output_path.c_str());
  log_message(context, "INFO", "Container dir: %s", outputs.container_dir.c_str());
  return true;
}

void close_run_outputs(ExportContext& context) {
  RunOutputs& outputs = context.outputs;
  outputs.database.close();
  outputs.database_file.finish(false);
  outputs.data = DataStream();
  outputs.data_file.finish(false);
  outputs.container_folder.reset();
  outputs.log_entry.reset();
  outputs.log.reset();
}

bool close_data_output(ExportContext& context, const char* path, bool complete) {
  DataStream& data = context.outputs.data;
  OutputFile& data_file = context.outputs.data_file;
  const char* shown = path != nullptr ? path : "standard output";
  bool ok = data.close();
  if (!ok) {
    data_file.finish(false);
    context.outputs.io_error = true;
    report_write_error(context, shown, data.error());
    return ok;
  }
  if (!complete) {
    if (data_file.pending()) report_output_kept(context, shown, "the run did not complete");
    data_file.finish(false);
    return ok;
  }
  if (!data_file.finish(true)) {
    context.outputs.io_error = true;
    report_write_error(context, shown, errno);
    return false;
  }
  return ok;
}

void check_standard_output(ExportContext& context, const char* path) {
  DataStream& data = context.outputs.data;
  if (!data.flush()) {
    context.outputs.io_error = true;
    report_write_error(context,
                       path != nullptr && !data.is_standard_output() ? path : "standard output",
                       data.error());
    return;
  }
  const bool failed_before = std::ferror(stdout) != 0;
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  if (!failed_before && !flush_failed) return;
  context.outputs.io_error = true;
  // A write that failed earlier may have left no errno behind.
  report_write_error(context, "standard output", flush_failed && errno != 0 ? errno : EIO);
}

}  // namespace kelpsift
