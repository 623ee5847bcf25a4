// The input files of a run and, with several, the place each one gets. Every refusal comes
// before the first file is opened, so a refused run writes nothing at all.
#include "app/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "output/paths.h"
#include "output/plan.h"
#include "output/report.h"
#include "output/unique_names.h"
#include "reader/utf8.h"

namespace kelpsift {

namespace {

struct SeenInput {
  const char* path;
  bool exists;
  dev_t device;
  ino_t inode;
};

// The file an earlier operand already names (by device and inode, else by its text), or none.
const char* earlier_name_of(const std::vector<SeenInput>& seen, const SeenInput& input) {
  for (const SeenInput& earlier : seen) {
    const bool same = input.exists && earlier.exists
                          ? earlier.device == input.device && earlier.inode == input.inode
                          : std::strcmp(earlier.path, input.path) == 0;
    if (same) return earlier.path;
  }
  return nullptr;
}

bool check_operands(std::span<char* const> operands) {
  std::vector<SeenInput> seen;
  for (const char* path : operands) {
    if (std::strcmp(path, "-") == 0) {
      tell(Message::standard_input_refused, {});
      return false;
    }
    struct stat info {};
    SeenInput input{path, stat(path, &info) == 0, info.st_dev, info.st_ino};
    if (input.exists && S_ISDIR(info.st_mode)) {
      tell(Message::input_is_directory, {path});
      return false;
    }
    if (const char* earlier = earlier_name_of(seen, input)) {
      if (std::strcmp(earlier, path) == 0) {
        tell(Message::input_given_twice, {path});
      } else {
        tell(Message::input_given_twice, {std::string(earlier) + " and " + path});
      }
      return false;
    }
    seen.push_back(input);
  }
  return true;
}

// The directory of -o DIR/ without one trailing '/', as the plans use it.
std::string directory_of(const char* output_option) {
  std::string directory = output_option;
  if (!directory.empty() && directory.back() == '/') directory.pop_back();
  return directory;
}

// The file's stem made safe ("" and ".." name no folder of their own) and unique in the run, in
// at most room bytes (a file-name component, less what follows the name in it).
std::string unique_name(const char* path, std::set<std::string>& taken,
                        std::size_t room = kDirNameSize - 2) {
  char safe[kDirNameSize];
  sanitize_name(safe, sizeof safe, input_stem(path).c_str());
  // The name stays within one file-name component, its start cut between characters.
  const std::string name = first_free_name(
      std::string(utf8_prefix(safe, room)),
      [&](const std::string& ending) {
        return std::string(utf8_prefix(safe, room - ending.size())) + ending;
      },
      [&](const std::string& candidate) { return taken.contains(candidate); });
  taken.insert(name);
  return name;
}

// The input that path names (by device and inode, else by its text), or none.
const char* input_at(const std::string& path, std::span<char* const> operands) {
  struct stat output {};
  const bool exists = stat(path.c_str(), &output) == 0;
  for (const char* input : operands) {
    struct stat info {};
    const bool same = exists && stat(input, &info) == 0
                          ? info.st_dev == output.st_dev && info.st_ino == output.st_ino
                          : path == input;
    if (same) return input;
  }
  return nullptr;
}

std::optional<std::vector<InputFile>> plan_reports(const InputRequest& request) {
  const char* option = request.output_option;
  const bool into_directory = is_directory(option) != 0;
  if (request.operands.size() > 1 && !into_directory) {
    tell(Message::several_reports_need_directory, {request.report_extension});
    return std::nullopt;
  }
  // Refused once, before any file is read, as the exports refuse it.
  if (into_directory && !check_output_folder(directory_of(option))) return std::nullopt;
  std::vector<InputFile> files;
  std::set<std::string> taken;
  for (const char* path : request.operands) {
    InputFile file{path, std::nullopt};
    if (into_directory) {
      const std::string extension = std::string(".") + request.report_extension;
      file.output = directory_of(option) + "/" +
                    unique_name(path, taken, kDirNameSize - 1 - extension.size()) + extension;
      file.own_name = true;
    } else if (option != nullptr) {
      file.output = option;
    }
    if (file.output) {
      if (const char* input = input_at(*file.output, request.operands)) {
        tell(Message::output_overwrites_input, {input});
        return std::nullopt;
      }
    }
    files.push_back(std::move(file));
  }
  if (into_directory) {
    const std::string directory = directory_of(option);
    if (!directory.empty() && make_directories(directory.c_str()) != 0) {
      tell(Message::output_directory_unmade, {directory});
      return std::nullopt;
    }
  }
  return files;
}

}  // namespace

std::optional<std::vector<InputFile>> plan_inputs(const InputRequest& request) {
  if (!check_operands(request.operands)) return std::nullopt;
  if (request.report_extension != nullptr) return plan_reports(request);
  std::vector<InputFile> files;
  if (request.operands.size() == 1) {
    files.push_back({request.operands[0], std::nullopt});
    if (request.output_option != nullptr) files.back().output = request.output_option;
    return files;
  }

  // A database format writes DIR/<name><extension>; a text format a folder DIR/<name>/.
  const bool database = request.format->database;
  const std::string database_name = std::string("<name>") + request.format->extension;
  if (request.output_option == nullptr ? !request.list_tables
                                       : !is_directory(request.output_option)) {
    tell(Message::several_inputs_need_directory,
         {database ? "becomes DIR/" + database_name : "is exported into DIR/<name>/"});
    return std::nullopt;
  }
  // Refused once, before any file is read, rather than once for each file's folder.
  if (request.output_option != nullptr && !request.list_tables &&
      !check_output_folder(directory_of(request.output_option))) {
    return std::nullopt;
  }
  std::set<std::string> taken;
  for (const char* path : request.operands) {
    InputFile file{path, std::nullopt};
    if (request.output_option != nullptr) {
      const std::string name = unique_name(path, taken);
      file.output = directory_of(request.output_option) + "/" + name +
                    (database ? request.format->extension : "/");
      file.own_folder = !database;
    }
    files.push_back(std::move(file));
  }
  if (database && request.output_option != nullptr) {
    const std::string directory = directory_of(request.output_option);
    if (make_directories(directory.c_str()) != 0) {
      tell(Message::output_directory_unmade, {directory});
      return std::nullopt;
    }
  }
  return files;
}

std::string inputs_summary(std::span<const InputFile> files, std::span<const int> statuses,
                           bool listing) {
  std::size_t succeeded = 0;
  std::string failed;
  for (std::size_t i = 0; i < files.size() && i < statuses.size(); ++i) {
    if (statuses[i] == 0) {
      ++succeeded;
    } else {
      failed += (failed.empty() ? "" : ", ") + std::string(files[i].path);
    }
  }
  std::string line = std::to_string(succeeded) + " of " + std::to_string(files.size()) + " files " +
                     (listing ? "listed" : "exported");
  if (!failed.empty()) line += "; failed: " + failed;
  return line;
}

}  // namespace kelpsift
