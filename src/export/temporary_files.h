// Outputs complete or absent: each output file is written under a temporary name in its own
// folder (".<name>.kelpsift-<pid>-<n>") and renamed into place once it is complete, so a run that
// fails or is interrupted leaves no half-written file under a final name.
//
// Interrupts: SIGINT and SIGTERM remove every temporary file still open (and the journal files
// SQLite keeps beside a temporary database), add an "interrupted" line to the log and end the
// process with 130 or 143. The handler does only what is safe in a signal handler: it unlinks
// paths kept in a fixed table, formats the log line by hand and writes it with write(2) to the
// log's descriptor (the log is flushed after every line, so nothing of it is pending in stdio).
// The log itself is not written under a temporary name: it is the record of the run, and an
// interrupted or failed run is exactly when it must be there to read.
#pragma once

#include <cstdio>
#include <string>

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

  // A stream to write the file through (mode "w" or "wb"); the caller closes it. None with errno
  // set: ELOOP for a symbolic link at the final name (left as it is), EISDIR for a folder there.
  std::FILE* open(const std::string& final_path, const char* mode, bool follow_link = false);
  // Creates the empty temporary file and returns its name, for a writer that opens files itself
  // (SQLite); its side files (-journal, -wal, -shm) are removed with it on an interrupt.
  std::string create_for_database(const std::string& final_path);
  // After the stream was closed: renames the temporary into place when written_ok, else removes
  // it. False with errno set when the output is not in place.
  bool finish(bool written_ok);

  const std::string& final_path() const { return final_; }

 private:
  void forget();

  std::string final_;
  std::string temporary_;  // empty when writing in place or after finish
  int slot_ = -1;          // in the interrupt table
};

// Installs the SIGINT and SIGTERM handlers; log_fd (or -1) receives the "interrupted" line.
void install_interrupt_handlers(int log_fd);
// The log is about to close: an interrupt from now on writes no log line.
void forget_interrupt_log();

}  // namespace kelpsift
