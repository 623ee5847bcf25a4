// Messages where a run would otherwise leave the user guessing. Each is built as text first, so
// the tests can read it without running the program.
#include "app/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output/log.h"
#include "output/printable.h"
#include "writers/formats.h"

namespace kelpsift {

namespace {

// Builds the run's messages as strings and prints nothing, so the caller picks the stream. The
// longest path is the hint for a mistyped option: unknown_option_hint cuts the argument down to
// its bare word, closest_name measures that word against each known name with edit_distance, and
// the limit below helps decide whether the nearest one is offered. No state is kept between calls,
// but closest_name returns a view of one of the names passed in, so those must outlive the result.
constexpr std::size_t kMaxSlipEdits = 2;

// Edit distance with insertions, deletions, substitutions and swaps of neighbours.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Cell (i, j) is the distance between the first i characters of a and the first j of b; the
  // extra row and column are for the empty prefixes. "prety" against "pretty" takes 6 * 7 cells.
  const std::size_t columns = b.size() + 1;
  std::vector<std::size_t> table((a.size() + 1) * columns);
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
    return table[i * columns + j];
  };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t best =
          std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + substitution});
      // A swap continues from the cell before both letters. "tabel" against "table" reaches i = j
      // = 5 with the last two letters crossed, so at(3, 3) + 1 gives 1 where two substitutions
      // would give 2. The tests on i and j come first because the unsigned indexes would wrap
      // below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        best = std::min(best, at(i - 2, j - 2) + 1);
      }
      at(i, j) = best;
    }
  }
  return at(a.size(), b.size());
}

std::string plural(int count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

std::string unknown_format_message(std::string_view value) {
  std::string valid;
  for (const OutputFormat& format : output_formats()) {
    if (!valid.empty()) valid += ", ";
    valid += format.name;
  }
  return "Unknown format: " + std::string(value) + " (valid: " + valid + ")";
}

std::optional<std::string_view> closest_name(std::string_view word,
                                             std::span<const std::string_view> names) {
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (std::string_view name : names) {
    const std::size_t distance = edit_distance(word, name);
    if (!best || distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  // A slip changes little of a word: at most two edits, and fewer than half of its letters.
  if (!best || best_distance > kMaxSlipEdits || best_distance * 2 >= word.size()) {
    // One edit needs a word of at least three letters, two edits one of at least five. An empty
    // word is refused even at distance 0, since 0 >= 0.
    return std::nullopt;
  }
  return best;
}

std::string unknown_option_hint(std::string_view argument,
                                std::span<const std::string_view> long_names) {
  std::string_view word = argument.substr(0, argument.find('='));
  while (word.starts_with('-')) word.remove_prefix(1);
  const auto is_prefix_of = [word](std::string_view name) { return name.starts_with(word); };
  // "--no" begins both no-header and no-progress, so it gets no hint. An empty word begins every
  // name and is kept out of this test; closest_name refuses it too, which leads to the full list.
  if (!word.empty() && std::count_if(long_names.begin(), long_names.end(), is_prefix_of) > 1) {
    return {};
  }
  if (const std::optional<std::string_view> close = closest_name(word, long_names)) {
    return "Did you mean --" + std::string(*close) + "?";
  }
  std::string list = "Valid options:";
  for (std::size_t i = 0; i < long_names.size(); ++i) {
    list += (i == 0 ? " --" : ", --") + std::string(long_names[i]);
  }
  return list;
}

std::string missing_table_message(std::string_view name, const TableList& tables,
                                  std::string_view file) {
  std::string message = "Error: no table named " + quoted(printable_name(name));
  if (!file.empty()) message += " in " + std::string(file);
  // With no tables there is nothing to list, so the message ends here instead of after an empty
  // "the tables are: ".
  if (tables.items.empty()) return message + "; the file has no tables";
  message += "; the tables are: ";
  for (std::size_t i = 0; i < tables.items.size(); ++i) {
    if (i > 0) message += ", ";
    message += quoted(printable_name(tables.items[i].name));
  }
  return message;
}

std::string failed_run_summary(int errors, int warnings, std::string_view log_path) {
  return "Run failed: " + plural(errors, "error") + ", " + plural(warnings, "warning") +
         "; see the log " + std::string(log_path);
}

}  // namespace kelpsift
