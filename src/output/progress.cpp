// The status line on a terminal. A draw is "\r", the line, then "erase to the end of the line"
// in one write, so the old text never flickers; the erase at the end is "\r" + erase.
#include "output/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "output/printable.h"
#include "reader/utf8.h"

namespace kelpsift {

namespace {

constexpr std::string_view kEraseLine = "\033[K";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kBarCells = 20;

// Columns of one character: three- and four-byte sequences are counted as two, which is right
// for the wide scripts and errs towards a shorter line for the rest.
std::size_t sequence_columns(std::size_t length) {
  return length >= 3 ? 2 : 1;
}

std::size_t columns(std::string_view text) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text[i]));
    total += sequence_columns(length);
    i += length;
  }
  return total;
}

// The longest start of text that takes at most max_columns columns, never splitting a character.
std::string_view cut_to_columns(std::string_view text, std::size_t max_columns) {
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text[end]));
    const std::size_t width = sequence_columns(length);
    if (used + width > max_columns || end + length > text.size()) break;
    used += width;
    end += length;
  }
  return text.substr(0, end);
}

std::string bar(std::uint64_t read, std::uint64_t total) {
  const std::uint64_t done = std::min(read, total);
  const auto filled = static_cast<std::size_t>(done * kBarCells / total);
  const std::uint64_t percent = done * 100 / total;
  return " [" + std::string(filled, '=') + std::string(kBarCells - filled, ' ') + "] " +
         std::to_string(percent) + "%";
}

// head + name + tail in at most limit columns, the name shortened to its start and an ellipsis
// when needed; none when not even that fits.
std::optional<std::string> fit(const std::string& head, const std::string& name,
                               const std::string& tail, std::size_t limit) {
  const std::size_t fixed = columns(head) + columns(tail);
  if (fixed + columns(name) <= limit) return head + name + tail;
  const std::size_t reserved = fixed + columns(kEllipsis);
  if (reserved > limit) return std::nullopt;
  return head + std::string(cut_to_columns(name, limit - reserved)) + std::string(kEllipsis) + tail;
}

std::size_t terminal_width(std::FILE* stream) {
  winsize size{};
  const int descriptor = fileno(stream);
  if (descriptor >= 0 && ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultWidth;
}

}  // namespace

std::string progress_line(const ProgressState& state, std::size_t width) {
  const std::string head =
      "Table " + std::to_string(state.table_number) + "/" + std::to_string(state.table_count) + " ";
  std::string tail = ": " + std::to_string(state.rows) + (state.rows == 1 ? " row" : " rows");
  if (state.sector_count >= kProgressBarMinSectors) {
    tail += bar(state.sectors_read, state.sector_count);
  }
  const std::string name = name_for_status_line(state.table_name);
  const std::size_t limit = width > 0 ? width - 1 : 0;
  // The label goes before the table's own facts when the line is short of room.
  if (!state.label.empty()) {
    if (auto line = fit(name_for_status_line(state.label) + " " + head, name, tail, limit))
      return *line;
  }
  if (auto line = fit(head, name, tail, limit)) return *line;
  return std::string(cut_to_columns(head + tail, limit));
}

bool progress_wanted(bool verbose, bool no_progress, bool data_on_standard_output) {
  if (verbose || no_progress || !isatty(STDERR_FILENO)) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return !(data_on_standard_output && isatty(STDOUT_FILENO));
}

Progress::Progress(std::FILE* stream, Now now, std::size_t width)
    : stream_(stream), now_(now), width_(width) {}

void Progress::begin_table(int number, int count, std::string_view name,
                           std::uint64_t sector_count) {
  if (stream_ == nullptr) return;
  state_.table_number = number;
  state_.table_count = count;
  state_.table_name = std::string(name);
  state_.rows = 0;
  state_.sectors_read = 0;
  state_.sector_count = sector_count;
  // The first table is drawn at once, so that even a short run shows the line.
  if (!drawn_before_) {
    draw();
  } else {
    draw_when_due();
  }
}

void Progress::update_rows(std::int64_t rows) {
  state_.rows = rows;
  draw_when_due();
}

void Progress::sectors_read(std::uint64_t sectors, std::uint64_t sector_count) {
  if (stream_ == nullptr) return;
  state_.sectors_read = sectors;
  state_.sector_count = sector_count;
  draw_when_due();
}

void Progress::clear() {
  if (stream_ == nullptr || !shown_) return;
  std::fputc('\r', stream_);
  std::fwrite(kEraseLine.data(), 1, kEraseLine.size(), stream_);
  std::fflush(stream_);
  shown_ = false;
}

void Progress::finish() {
  clear();
  stream_ = nullptr;
}

void Progress::draw_when_due() {
  if (now_() - last_draw_ >= kRedrawInterval) draw();
}

void Progress::draw() {
  const std::size_t width = width_ > 0 ? width_ : terminal_width(stream_);
  const std::string text = "\r" + progress_line(state_, width) + std::string(kEraseLine);
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
  last_draw_ = now_();
  drawn_before_ = true;
  shown_ = true;
}

}  // namespace kelpsift
