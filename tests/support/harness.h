// End-to-end harness: a fresh temporary directory per test, files written into it, and the
// built kelpsift binary run with captured standard output, standard error and exit status.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "reader/errors.h"
#include "reader/flow.h"

namespace kelpsift {

// A reader error in a failure message: its text and number, "aborted (13)".
std::ostream& operator<<(std::ostream& out, ReaderError error);
// A flow in a failure message: "go_on", "next_sector" or "stop".
std::ostream& operator<<(std::ostream& out, Flow flow);

}  // namespace kelpsift

namespace kelpsift::test {

class TempDir {
 public:
  TempDir();   // a new empty directory under the system's temporary directory
  ~TempDir();  // removes it with everything in it
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes bytes to name (relative to the directory) and returns the full path.
  std::filesystem::path write(const std::string& name,
                              const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the built kelpsift with args in working directory cwd.
RunResult run_kelpsift(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// In a child process: replaces it with the built kelpsift and args (status 127 when it cannot).
[[noreturn]] void exec_kelpsift(const std::vector<std::string>& args);

// Starts the built kelpsift in cwd with standard output and error in the files stdout.txt and
// stderr.txt of folder, in_child (when given) run in the new process just before; the caller
// waits for the process.
pid_t start_kelpsift(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::filesystem::path& folder,
                     const std::function<void()>& in_child = {});

// start_kelpsift, waited for; in_child sets the program's environment or its limits.
RunResult run_kelpsift_into(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            const std::filesystem::path& folder,
                            const std::function<void()>& in_child);

// The user nobody as the system's user list has it; none when there is no such user.
struct SystemUser {
  uid_t uid;
  gid_t gid;
};
std::optional<SystemUser> unprivileged_user();

// A step for run_kelpsift_into that makes the program run as the user nobody when the tests run
// as root, who passes every permission check; nothing otherwise. The child ends with status 126
// when it cannot change its user. The test opens the folders the program must reach.
std::function<void()> as_unprivileged_user();

// The same with standard output and error in stdout.txt and stderr.txt of cwd, and every file the
// program writes limited to limit bytes (RLIMIT_FSIZE): a write past it fails as on a full disk.
// SIGXFSZ keeps the action that would end the process: the program must set it aside itself.
RunResult run_kelpsift_with_file_size_limit(const std::vector<std::string>& args,
                                            const std::filesystem::path& cwd, std::uint64_t limit);

std::string read_file(const std::filesystem::path& path);

// A character device like /dev/full at path: every write to it fails with "no space". Outputs are
// never opened through a symbolic link, so a test that wants a failing write makes one of these;
// false where it cannot be made (not root).
bool make_full_device(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace kelpsift::test
