// Interrupts: SIGINT and SIGTERM remove every temporary file still open (and the journal files
// SQLite keeps beside a temporary database) and the container files of each unfinished table, add
// an "interrupted" line to the log of every run still going and end the process with 130 or 143.
//
// The registry is made once, by main, and lent to each run; a run enters its temporaries and
// its log and removes each entry when it is done with it, so runs side by side never touch each
// other's entries. The handler does only what is safe in a signal handler: it unlinks the names
// kept in a fixed table relative to their folders' descriptors, formats the log line by hand and
// writes it with write(2) to each log's descriptor (a log is flushed after every line, so nothing
// of it is pending in stdio). The table is guarded by a lock that lives in one atomic flag: a
// thread holds it only with SIGINT and SIGTERM blocked, so the handler, which takes it and never
// gives it back, never waits for its own thread.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <utility>

namespace kelpsift {

// The files SQLite keeps beside a database, named by these suffixes to the database's name.
inline constexpr const char* kDatabaseSideSuffixes[] = {"-journal", "-wal", "-shm"};

class InterruptRegistry;

// An entry of the registry, removed when the object goes.
class InterruptEntry {
 public:
  InterruptEntry() = default;
  ~InterruptEntry() { reset(); }
  InterruptEntry(InterruptEntry&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)),
        index_(std::exchange(other.index_, -1)) {}
  InterruptEntry& operator=(InterruptEntry&& other) noexcept;
  InterruptEntry(const InterruptEntry&) = delete;
  InterruptEntry& operator=(const InterruptEntry&) = delete;

  // Removes the entry now.
  void reset();
  explicit operator bool() const { return index_ >= 0; }

 private:
  friend class InterruptRegistry;
  InterruptEntry(InterruptRegistry* registry, int index) : registry_(registry), index_(index) {}

  InterruptRegistry* registry_ = nullptr;
  int index_ = -1;
};

class InterruptRegistry {
 public:
  // At most one at a time: the handlers find it by a pointer of the process.
  InterruptRegistry();
  ~InterruptRegistry();  // the handlers back to the system's defaults, once armed
  InterruptRegistry(const InterruptRegistry&) = delete;
  InterruptRegistry& operator=(const InterruptRegistry&) = delete;

  // Installs the handlers, once: the first run to open its outputs arms them.
  void arm();
  // The temporary file name in the folder of descriptor folder (kept open by the caller until
  // the entry goes), with its -journal, -wal and -shm when database. None when the name is too
  // long or the table full; the temporary then survives an interrupt.
  InterruptEntry enter_temporary(int folder, const std::string& name, bool database);
  // A run's log (descriptor log_fd), which receives the "interrupted" line.
  InterruptEntry enter_log(int log_fd);
  // The folder an unfinished table's container files are extracted into (name, in the folder of
  // parent_fd; shown as the messages name it), of the run whose log is log_fd (or -1). On an
  // interrupt a folder the run made for the table goes with everything in it; one that was there
  // before stays, and that run's log line says so. None when a name is too long.
  InterruptEntry enter_container_folder(int parent_fd, const std::string& name, bool made_by_run,
                                        const std::string& shown, int log_fd);

  struct Table;  // the entries and their lock (interrupts.cpp)

 private:
  friend class InterruptEntry;
  void remove(int index);

  std::unique_ptr<Table> table_;
};

// SIGINT and SIGTERM wait on the calling thread while the object lives, so that an interrupt
// cannot come between making a file and entering it.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t before_{};
};

}  // namespace kelpsift
