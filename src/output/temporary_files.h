// Outputs complete or absent: each output file is written under a temporary name in its own
// folder (".<name>.kelpsift-<pid>-<n>-<random>", created by name relative to the folder's
// descriptor, never through a link) and renamed into place in that same folder once it is
// complete, so a run that fails or is interrupted leaves no half-written file under a final name.
// Each temporary is entered in the interrupt registry of the location's run (output/interrupts.h),
// which removes it on SIGINT or SIGTERM. The log itself is not written under a temporary name: it
// is the record of the run, and an interrupted or failed run is exactly when it must be there to
// read.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "output/interrupts.h"
#include "output/location.h"

namespace kelpsift {

// An output file on its way to its final name. Where the final name is a device or a pipe (or,
// with follow_link, a symbolic link the user named), the file is written in place instead.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes a temporary that was never finished
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;

  // A stream to write the file at final_path (an output path inside location) through, mode "w"
  // or "wb"; the caller closes it. None with errno set: ELOOP for a symbolic link at the final
  // name or on the way to it (left as it is), EISDIR for a folder there.
  std::FILE* open(const OutputLocation& location, const std::string& final_path, const char* mode,
                  bool follow_link = false);
  // Creates the empty temporary file and returns the path to open it by, for a writer that opens
  // files itself (SQLite): "/proc/self/fd/<folder>/<temporary>", through the descriptor held
  // for the folder, where the system has it, else the folder's path and the temporary's name.
  // Its side files (-journal, -wal, -shm) are removed with it on an interrupt, and stale side
  // files of the final name are removed before it takes that name.
  std::string create_for_database(const OutputLocation& location, const std::string& final_path);
  // Whether path names the temporary this object created (a writer opened the right file).
  bool is_temporary(const char* path) const;
  // The database temporary still has its "-journal" beside it: the last transaction was neither
  // committed nor rolled back.
  bool has_journal() const;
  // A temporary is on its way to the final name (not yet finished, not written in place).
  bool pending() const { return !temporary_.empty(); }
  // The path create_for_database returned; empty after finish.
  const std::string& database_path() const { return database_path_; }
  // After the stream was closed: renames the temporary into place when written_ok, else removes
  // it. False with errno set when the output is not in place; failed_path() then names the
  // output that stopped it (the final path, or a side file of a database that is a link).
  bool finish(bool written_ok);

  const std::string& final_path() const { return final_; }
  const std::string& failed_path() const { return failed_; }

 private:
  void forget();
  bool clear_stale_side_files();

  std::string final_;
  std::string failed_;
  UniqueFd folder_;        // the folder of the final name
  std::string name_;       // the final name in it
  std::string temporary_;  // its name there; empty when writing in place or after finish
  std::string database_path_;
  bool database_ = false;
  dev_t device_ = 0;  // of the temporary, as created
  ino_t inode_ = 0;
  InterruptEntry entry_;  // in the interrupt registry
};

}  // namespace kelpsift
