// libFuzzer target: a whole export run in process, started the way the command line starts one
// (run_program with the options the input chooses), over a database file made from the input,
// inside a fresh folder of a sandbox that belongs to this process. Afterwards every path the run
// created must lie inside its output folder, none may be a symbolic link, no output may take the
// place of another output of the run (two renames or links to one name), no log may tell of an
// output that could not be made or written, no temporary file may be left behind, no descriptor may
// stay open, the input must be unchanged and the status 0 or 1.
//
// Input: three selector bytes, then the database (see RunChoice):
//   byte 0  bits 0-1 format (csv, json, sqlite, sql); bits 2-4 plan (standard output, a new
//           folder "tables/", the working folder ".", one file "data.<ext>", a pool dump, two
//           inputs into "runs/", -l, --schema); bits 5-7 the -t table (none or a hostile name)
//   byte 1  bit 0 --typed, bit 1 --no-header, bit 2 --pretty, bit 3 --sql-dialect sqlite, bit 4
//           the input lies in the working folder (else beside it), bits 5-7 the input's name
//   byte 2  bits 0-1 the file: the bytes as they are, or sectors behind the builder's header
//           (HBAM7 version 12, HBAM7 version 7, older layout); bit 2 -v; bit 3 --jobs 2;
//           bit 4 --schema's reports of two inputs into "reports/"; bit 5 dot on PATH
// With --schema the format bits choose the form instead: the listing, -f json, -f html, or
// -f json into one file "design.json". Without bit 5 PATH names no folder, so the page takes
// its way without a diagram and no dot runs (dot costs a process per page); with it the
// relationship diagram is drawn by the system's dot. Every report a run leaves is whole: a
// JSON document that parses, a page that ends as pages end.
// The working folder is the run's output folder: <sandbox>/run/out, the input lies in it or in
// <sandbox>/run/in. The sandbox is $KELPSIFT_FUZZ_SANDBOX/kelpsift-fuzz-export/<pid> (the folder
// defaults to /dev/shm, where SQLite's syncs cost nothing). Give -artifact_prefix as an absolute
// path: a crash inside a run happens in the sandbox's working folder.
//
// The run's standard output goes to /dev/null. Its messages on standard error are dropped too
// (-close_fd_mask=2 is put before the command line's own options; KELPSIFT_FUZZ_STDERR=1 keeps
// them; KELPSIFT_FUZZ_LIST=1 lists each run's files and status), while libFuzzer, the sanitizers
// and the checks below still report on the real one.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "fuzz_support.h"
#include "output/interrupts.h"
#include "support/json_check.h"

namespace kelpsift::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFormats[] = {"csv", "json", "sqlite", "sql"};
constexpr const char* kExtensions[] = {"csv", "json", "db", "sql"};
// Table filters: names the hostile seeds hold, ".." and "/" among them.
constexpr const char* kTableFilters[] = {nullptr,         "A",           "..", "A.csv",
                                         "sqlite_master", "extract.log", "/",  "People"};
// Input names that meet the names of outputs: a table's data file, the log, the manifest, the
// single output file, the database a SQLite run derives, the new output folder.
constexpr const char* kInputNames[] = {"Sales.fmp12", "A.csv", "A.json", "extract.log",
                                       "data.csv",    "A.db",  "tables", "_manifest.tsv"};

enum class Plan {
  stream,
  new_folder,
  working_folder,
  single_file,
  pool_dump,
  two_inputs,
  list,
  schema
};

struct RunChoice {
  int format = 0;
  Plan plan = Plan::stream;
  const char* table = nullptr;
  bool typed = false;
  bool no_header = false;
  bool pretty = false;
  bool sqlite_dialect = false;
  bool input_inside = false;
  const char* input_name = nullptr;
  int file_kind = 0;  // 0 as given, 1 HBAM7 v12 sectors, 2 HBAM7 v7 sectors, 3 older sectors
  bool verbose = false;
  bool two_jobs = false;
  bool several_reports = false;
  bool with_dot = false;
};

RunChoice read_choice(const std::uint8_t* bytes) {
  RunChoice choice;
  choice.format = bytes[0] & 3;
  choice.plan = static_cast<Plan>(bytes[0] >> 2 & 7);
  choice.table = kTableFilters[bytes[0] >> 5];
  choice.typed = bytes[1] & 1;
  choice.no_header = bytes[1] & 2;
  choice.pretty = bytes[1] & 4;
  choice.sqlite_dialect = bytes[1] & 8;
  choice.input_inside = bytes[1] & 16;
  choice.input_name = kInputNames[bytes[1] >> 5];
  choice.file_kind = bytes[2] & 3;
  choice.verbose = bytes[2] & 4;
  choice.two_jobs = bytes[2] & 8;
  choice.several_reports = bytes[2] & 16;
  choice.with_dot = bytes[2] & 32;
  return choice;
}

Bytes database_bytes(int file_kind, std::span<const std::uint8_t> rest) {
  switch (file_kind) {
    case 1:
      return file_of_sectors(Layout::hbam7, kVersion12Byte, rest);
    case 2:
      return file_of_sectors(Layout::hbam7, kVersion7Byte, rest);
    case 3:
      return file_of_sectors(Layout::older, kVersion12Byte, rest);
    default:
      return Bytes(rest.begin(), rest.end());
  }
}

// PATH as the process started with it, restored after each run that changes it.
std::string g_path;

// The real standard error, kept before libFuzzer drops the run's messages.
int g_report_fd = STDERR_FILENO;

// KELPSIFT_FUZZ_LIST=1: every run's files and its status are listed there (for a look at what a
// reproduced input writes).
bool g_list_outputs = false;

void report(const std::string& text) {
  if (write(g_report_fd, text.data(), text.size()) < 0) {
    // Nothing more to do: for a failed check the trap after it is the report that counts.
  }
}

void fail(const std::string& what) {
  report("kelpsift fuzz check failed: " + what + "\n");
  __builtin_trap();
}

void check(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

bool write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The final names the run's outputs reached (by rename from a temporary, or as a hard link)
// while a run is on: no output may take the place of another output of the same run.
std::set<std::string>* g_placed = nullptr;

void placed(const char* to) {
  if (g_placed == nullptr) return;
  const std::string name = fs::path(to).lexically_normal().string();
  check(g_placed->insert(name).second, "two outputs of one run under one name: " + name);
}

// The sandboxes of processes that ended without removing theirs (a crash found, a timeout).
void remove_left_behind(const fs::path& all) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(all, error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (kill(static_cast<pid_t>(std::stol(name)), 0) != 0 && errno == ESRCH) {
      fs::remove_all(entry.path(), error);
    }
  }
}

// The process's sandbox, the working folder it returns to, and the signal actions libFuzzer
// installed (a run installs its own for SIGINT and SIGTERM).
struct Sandbox {
  fs::path root;
  int home_fd = -1;
  struct sigaction interrupt {};
  struct sigaction terminate {};

  Sandbox() {
    const char* base = std::getenv("KELPSIFT_FUZZ_SANDBOX");
    std::error_code error;
    fs::path parent = base != nullptr && *base != '\0' ? fs::path(base) : fs::path("/dev/shm");
    if (!fs::is_directory(parent, error)) parent = fs::temp_directory_path();
    const fs::path all = parent / "kelpsift-fuzz-export";
    root = all / std::to_string(getpid());
    remove_left_behind(all);
    fs::remove_all(root, error);
    fs::create_directories(root, error);
    check(fs::is_directory(root, error), "cannot make the sandbox " + root.string());
    home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(home_fd >= 0, "cannot keep the working folder");
    sigaction(SIGINT, nullptr, &interrupt);
    sigaction(SIGTERM, nullptr, &terminate);
  }
  ~Sandbox() {
    std::error_code error;
    fs::remove_all(root, error);
  }
};

Sandbox& sandbox() {
  static Sandbox instance;
  return instance;
}

// Where one input's files lie and what they hold.
struct Input {
  fs::path path;      // absolute
  std::string given;  // as the command line names it, relative to the working folder
};

// Log lines that say an output could not be made or written. In a fresh sandbox with room to
// spare none of them is sound, whatever the input holds: they mean a fault of the export side.
constexpr std::string_view kOutputFailures[] = {"SQLite error during",
                                                "setup failed for table",
                                                "failed while exporting table",
                                                "Cannot write container",
                                                "I/O error writing",
                                                "Cannot create",
                                                "Cannot open pool object",
                                                "Cannot write ",
                                                "using stdout",
                                                "[ERROR] SQL: "};

// What is meant to fail: tables of one name (SQLite compares names in any case) share one SQLite
// table, and one whose columns do not match the first's is refused; a table with more columns
// (repetitions included) than SQLite allows cannot be made. Left as it is for now, and known: a
// value of a column the table does not list (a column number without a definition) fails its
// SQLite bind, where the other formats leave it out.
constexpr std::string_view kMeantToFail[] = {"values were supplied", "too many columns on",
                                             "column index out of range"};

bool meant_to_fail(const std::string& line) {
  for (const std::string_view failure : kMeantToFail) {
    if (line.find(failure) != std::string::npos) return true;
  }
  return false;
}

void check_log(const fs::path& path) {
  std::ifstream in(path);
  bool after_meant_failure = false;  // the writer's line that follows it says the same
  for (std::string line; std::getline(in, line);) {
    const bool follows = after_meant_failure;
    after_meant_failure = meant_to_fail(line);
    if (after_meant_failure || (follows && line.find("failed") != std::string::npos)) continue;
    for (const std::string_view failure : kOutputFailures) {
      check(line.find(failure) == std::string::npos,
            "an output failed (" + path.filename().string() + "): " + line);
    }
  }
}

// Every entry below the run's folder must be the output folder or lie in it, or be one of the
// inputs and their folders; none may be a symbolic link or a temporary left behind.
bool is_input(const fs::path& path, const std::vector<Input>& inputs) {
  for (const Input& input : inputs) {
    if (path == input.path) return true;
  }
  return false;
}

void check_tree(const fs::path& run, const fs::path& out, const std::vector<Input>& inputs) {
  const std::string temporary_mark = ".kelpsift-" + std::to_string(getpid()) + "-";
  std::vector<fs::path> allowed_outside = {out, run / "in", run / "in" / "b"};
  for (const Input& input : inputs) allowed_outside.push_back(input.path);
  std::error_code error;
  for (fs::recursive_directory_iterator it(run, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    const fs::file_status status = fs::symlink_status(path, error);
    check(!fs::is_symlink(status), "the run made a symbolic link: " + path.string());
    const std::string relative = path.lexically_relative(out).string();
    const bool inside = !relative.empty() && !relative.starts_with("..");
    bool allowed = inside;
    for (const fs::path& other : allowed_outside) allowed = allowed || path == other;
    check(allowed, "the run wrote outside its output folder: " + path.string());
    check(path.filename().string().find(temporary_mark) == std::string::npos,
          "a temporary file left behind: " + path.string());
    if (g_list_outputs) report(path.lexically_relative(run).string() + "\n");
    if (path.extension() == ".log" && fs::is_regular_file(status) && !is_input(path, inputs)) {
      check_log(path);
    }
  }
  check(!error, "cannot walk the sandbox: " + error.message());
  // Nothing beside the run's folder in the sandbox.
  for (const fs::directory_entry& entry : fs::directory_iterator(sandbox().root, error)) {
    check(entry.path() == run, "the run wrote into the sandbox: " + entry.path().string());
  }
}

// The design reports a run left: every one complete.
void check_reports(const fs::path& out) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(out, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (!fs::is_regular_file(fs::symlink_status(path, error))) continue;
    const Bytes bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    const bool report = path.filename() == "design.json" ||
                        (path.parent_path().filename() == "reports" && path.extension() == ".json");
    if (report) {
      const std::string fault = test::json_fault(text);
      check(fault.empty(), "a report that is no JSON document (" + path.string() + "): " + fault);
    }
    if (path.extension() == ".html") {
      check(text.ends_with("</body>\n</html>\n"), "a page cut short: " + path.string());
    }
  }
}

// --schema's forms, by the format bits.
enum class SchemaForm { listing, json, html, json_file };

bool reports_into_folder(const RunChoice& choice) {
  const auto form = static_cast<SchemaForm>(choice.format);
  return choice.plan == Plan::schema && choice.several_reports &&
         (form == SchemaForm::json || form == SchemaForm::html);
}

void add_schema_form(const RunChoice& choice, std::vector<std::string>& args) {
  args.push_back("--schema");
  switch (static_cast<SchemaForm>(choice.format)) {
    case SchemaForm::listing:
      break;
    case SchemaForm::json:
      args.insert(args.end(), {"-f", "json"});
      break;
    case SchemaForm::html:
      args.insert(args.end(), {"-f", "html"});
      break;
    case SchemaForm::json_file:
      args.insert(args.end(), {"-f", "json", "-o", "design.json"});
      break;
  }
  if (reports_into_folder(choice)) args.insert(args.end(), {"-o", "reports/"});
}

std::vector<std::string> command_line(const RunChoice& choice, const std::vector<Input>& inputs) {
  std::vector<std::string> args = {"kelpsift", "--no-progress"};
  if (choice.plan != Plan::schema) args.insert(args.end(), {"-f", kFormats[choice.format]});
  args.push_back(choice.two_jobs ? "--jobs=2" : "--jobs=1");
  if (choice.table != nullptr) args.insert(args.end(), {"-t", choice.table});
  if (choice.typed) args.push_back("--typed");
  if (choice.no_header) args.push_back("--no-header");
  if (choice.pretty) args.push_back("--pretty");
  if (choice.sqlite_dialect) args.insert(args.end(), {"--sql-dialect", "sqlite"});
  if (choice.verbose) args.push_back("-v");
  switch (choice.plan) {
    case Plan::stream:
      break;
    case Plan::new_folder:
      args.insert(args.end(), {"-o", "tables/"});
      break;
    case Plan::working_folder:
      args.insert(args.end(), {"-o", "."});
      break;
    case Plan::single_file:
      args.insert(args.end(), {"-o", std::string("data.") + kExtensions[choice.format]});
      break;
    case Plan::pool_dump:
      args.insert(args.end(), {"--dump-container-pool", "-o", "pool/"});
      break;
    case Plan::two_inputs:
      args.insert(args.end(), {"-o", "runs/"});
      break;
    case Plan::list:
      args.push_back("-l");
      break;
    case Plan::schema:
      add_schema_form(choice, args);
      break;
  }
  for (const Input& input : inputs) args.push_back(input.given);
  return args;
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  optind = 0;                           // getopt_long starts a fresh scan, as in a new process
  static InterruptRegistry interrupts;  // the process's one, as main makes it
  return run_program(static_cast<int>(args.size()), argv.data(), interrupts);
}

void export_once(const RunChoice& choice, const Bytes& database) {
  Sandbox& box = sandbox();
  const fs::path run_dir = box.root / "run";
  const fs::path out = run_dir / "out";
  std::error_code error;
  fs::create_directories(out, error);
  fs::create_directories(run_dir / "in" / "b", error);
  check(!error, "cannot make the run's folders: " + error.message());

  std::vector<Input> inputs;
  const std::string name = choice.input_name;
  if (choice.input_inside) {
    inputs.push_back({out / name, name});
  } else {
    inputs.push_back({run_dir / "in" / name, "../in/" + name});
  }
  if (choice.plan == Plan::two_inputs || reports_into_folder(choice)) {
    // The same base name in another folder: the second run's place is made unique.
    inputs.push_back({run_dir / "in" / "b" / name, "../in/b/" + name});
  }
  for (const Input& input : inputs) check(write_file(input.path, database), "cannot write input");

  const std::size_t descriptors = open_descriptors();
  check(chdir(out.c_str()) == 0, "cannot enter the output folder");
  std::set<std::string> outputs;
  g_placed = &outputs;
  if (choice.plan == Plan::schema) {
    setenv("PATH", choice.with_dot ? g_path.c_str() : "/nonexistent", 1);
  }
  const int status = run(command_line(choice, inputs));
  setenv("PATH", g_path.c_str(), 1);
  g_placed = nullptr;
  check(fchdir(box.home_fd) == 0, "cannot return to the working folder");
  sigaction(SIGINT, &box.interrupt, nullptr);
  sigaction(SIGTERM, &box.terminate, nullptr);

  if (g_list_outputs) report("status " + std::to_string(status) + "\n");
  check(status == 0 || status == 1, "exit status " + std::to_string(status));
  check(open_descriptors() == descriptors, "the run left a descriptor open");
  for (const Input& input : inputs) {
    struct stat info {};
    check(lstat(input.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1,
          "the input was replaced, removed or linked: " + input.path.string());
    check(read_file(input.path) == database, "the input changed: " + input.path.string());
  }
  check_tree(run_dir, out, inputs);
  check_reports(out);
  fs::remove_all(run_dir, error);
  check(!error, "cannot remove the run's folder: " + error.message());
}

}  // namespace
}  // namespace kelpsift::fuzz

// The run's renames and links, seen on their way to the C library.
extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const int result = real(from, to);
  if (result == 0) kelpsift::fuzz::placed(to);
  return result;
}

extern "C" int link(const char* from, const char* to) noexcept {
  using Link = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Link>(dlsym(RTLD_NEXT, "link"));
  const int result = real(from, to);
  if (result == 0) kelpsift::fuzz::placed(to);
  return result;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using namespace kelpsift::fuzz;
  g_report_fd = dup(STDERR_FILENO);
  const char* path = std::getenv("PATH");
  g_path = path != nullptr ? path : "/usr/bin:/bin";
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  sandbox();
  const char* list = std::getenv("KELPSIFT_FUZZ_LIST");
  g_list_outputs = list != nullptr && std::string_view(list) == "1";
  const char* keep = std::getenv("KELPSIFT_FUZZ_STDERR");
  if (keep != nullptr && std::string_view(keep) == "1") return 0;
  // Before the command line's own options, so that those still decide.
  static std::vector<char*> args;
  static char mask[] = "-close_fd_mask=2";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, mask);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpsift::fuzz;
  constexpr std::size_t kSelectorBytes = 3;
  if (size < kSelectorBytes) return 0;
  const RunChoice choice = read_choice(data);
  const std::span<const std::uint8_t> rest(data + kSelectorBytes, size - kSelectorBytes);
  export_once(choice, database_bytes(choice.file_kind, rest));
  return 0;
}
