// The output location of a run, held open as a descriptor from the start of the run to its end:
// the -o directory, the folder of the -o file or database, or the working directory. Every file
// and folder the run makes is reached from that descriptor one component at a time, and no
// component below it is a symbolic link that gets followed; so a folder swapped for a link while
// the run goes (between a check and an open, or a parent folder inside the location) cannot send
// an output elsewhere. The location itself was named by the user and may be a link.
#pragma once

#include <string>
#include <utility>

namespace kelpsift {

class InterruptRegistry;

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class OutputLocation {
 public:
  // Until open() is called: the working directory, every component of a path below it (or below
  // the root, for an absolute path) not followed when it is a link.
  OutputLocation() = default;

  // Opens folder (following a link there: the user named it) for the run; prefix is the text the
  // run's output paths start with ("out/", "" for the working directory). With own_last, the
  // folder's last component is the run's own, made in the folder the user named, and is not
  // followed when it is a link. False with errno set; every output reached through the location
  // then fails with that errno.
  bool open(const std::string& folder, std::string prefix, bool own_last = false);

  // The folder path lies in, opened from the location one component at a time without following
  // a link (ELOOP for one), and path's last component in name. With make_missing, folders that
  // are not there are made. Empty with errno set when it cannot be opened.
  UniqueFd open_parent(const std::string& path, std::string& name, bool make_missing) const;
  // The folder path itself, reached as open_parent reaches a parent.
  UniqueFd open_folder(const std::string& path, bool make_missing) const;

  // The registry the run's temporaries are entered in, so that an interrupt removes them; none:
  // they are not entered.
  void use_interrupts(InterruptRegistry* registry) { interrupts_ = registry; }
  InterruptRegistry* interrupts() const { return interrupts_; }

 private:
  UniqueFd fd_;
  std::string prefix_;
  int open_error_ = 0;  // why open() failed
  InterruptRegistry* interrupts_ = nullptr;
};

}  // namespace kelpsift
