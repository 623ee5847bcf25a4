// The names a table's outputs take, kept apart from every other output of the run.
#include "output/names.h"

#include <sys/stat.h>

#include <cstring>

#include "output/format.h"

namespace kelpsift {

namespace {

// The data file's extension where each table has a file of its own, else "" (no data file).
std::string data_extension(const ExportContext& context) {
  if (!context.outputs.directory_mode || context.options.dump_container_pool ||
      context.options.format->database) {
    return {};
  }
  return context.options.format->extension;
}

// The run's own file in the folder that holds the table outputs, or none.
const char* run_file_beside_tables(const ExportContext& context) {
  if (!context.outputs.directory_mode) return nullptr;
  return context.options.dump_container_pool ? "_manifest.tsv" : "extract.log";
}

// The folder the table outputs lie in, when it is the place the input may lie in too.
std::string tables_folder(const ExportContext& context) {
  if (context.options.dump_container_pool) return context.outputs.container_dir + "/container_pool";
  return context.outputs.container_dir;
}

bool is_the_input(const ExportContext& context, const std::string& path) {
  const char* input = context.outputs.input_path;
  if (input == nullptr) return false;
  struct stat output {};
  struct stat source {};
  return stat(path.c_str(), &output) == 0 && stat(input, &source) == 0 &&
         output.st_dev == source.st_dev && output.st_ino == source.st_ino;
}

// A file the format's writer adds beside the tables' files, such as the SQL script of the
// foreign keys, which join tables of several files.
bool is_file_beside_tables(const ExportContext& context, const std::string& name) {
  const OutputFormat* format = context.options.format;
  if (!context.outputs.directory_mode || format == nullptr) return false;
  if (format->file_beside_tables == nullptr) return false;
  const std::string stem = format->file_beside_tables;
  return name == stem || name == stem + format->extension;
}

bool output_name_is_free(const ExportContext& context, const std::string& name) {
  const char* run_file = run_file_beside_tables(context);
  if (run_file != nullptr && name == run_file) return false;
  if (is_file_beside_tables(context, name)) return false;
  if (context.progress.taken_dir_names.contains(name)) return false;
  return context.outputs.container_dir.empty() ||
         !is_the_input(context, tables_folder(context) + "/" + name);
}

}  // namespace

bool table_name_is_free(const ExportContext& context, const std::string& name) {
  const std::string extension = data_extension(context);
  return output_name_is_free(context, name) &&
         (extension.empty() || output_name_is_free(context, name + extension));
}

void claim_table_name(ExportContext& context, const std::string& name) {
  std::set<std::string>& taken = context.progress.taken_dir_names;
  taken.insert(name);
  const std::string extension = data_extension(context);
  if (!extension.empty()) taken.insert(name + extension);
}

}  // namespace kelpsift
