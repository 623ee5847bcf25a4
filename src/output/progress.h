// The status line of an export on a terminal: the table (n of N), its name, the rows so far and,
// for long tables, a bar by the share of the table's sectors read. It is drawn at the start of
// the run's first table, then at most ten times a second, and erased at the end of the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace kelpsift {

// What the status line shows.
struct ProgressState {
  std::string label;  // put before the table (the input file of several), or empty
  int table_number = 0;
  int table_count = 0;
  std::string table_name;
  std::int64_t rows = 0;
  std::uint64_t sectors_read = 0;
  std::uint64_t sector_count = 0;  // the table's sectors; 0 when not known (no bar)
};

// Tables of at least this many sectors get a bar.
inline constexpr std::uint64_t kProgressBarMinSectors = 256;

// The line's text for a terminal width columns wide. It takes at most width - 1 columns, so the
// terminal never wraps it (an erase reaches only the row the cursor is on); the table name is
// shortened first. Control characters in names are shown as '?'.
std::string progress_line(const ProgressState& state, std::size_t width);

// Whether a run shows the line: standard error is a terminal (not TERM=dumb), neither -v nor
// --no-progress is given, and the data does not go to standard output while that is a terminal
// too (the line would land between the rows).
bool progress_wanted(bool verbose, bool no_progress, bool data_on_standard_output);

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // Off: every call does nothing.
  Progress() = default;
  // Draws on stream. now reads the clock (tests give their own); width 0 asks the terminal at
  // each draw, so a resized window is followed.
  explicit Progress(std::FILE* stream, Now now = &Clock::now, std::size_t width = 0);

  bool on() const { return stream_ != nullptr; }
  void set_label(std::string label) { state_.label = std::move(label); }

  // sector_count is the table's number of sectors, 0 when not known.
  void begin_table(int number, int count, std::string_view name, std::uint64_t sector_count);
  // Called for every new record, so the off case is one test.
  void rows(std::int64_t rows) {
    if (stream_ != nullptr) update_rows(rows);
  }
  // sectors of the table's sector_count are read (the walk knows the count once it starts).
  void sectors_read(std::uint64_t sectors, std::uint64_t sector_count);

  // Erases the line, if it is shown, so that another message on the stream starts on a clean
  // line; a later update draws it again.
  void clear();
  // Erases the line for good: nothing is drawn after it.
  void finish();

 private:
  void update_rows(std::int64_t rows);
  void draw_when_due();
  void draw();

  std::FILE* stream_ = nullptr;
  Now now_ = nullptr;
  std::size_t width_ = 0;
  ProgressState state_;
  Clock::time_point last_draw_{};
  bool drawn_before_ = false;
  bool shown_ = false;
};

}  // namespace kelpsift
