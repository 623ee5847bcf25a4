// How the run tells of what went wrong: one table of messages, each with its log level, its log
// line and its line on standard error, and one report() that writes both from the same entry
// and the same arguments, so the two lines can no longer drift apart.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "output/run_context.h"
#include "reader/errors.h"

namespace kelpsift {

// The messages of the table. Arguments fill the places {1}, {2}, ... of either line, in order.
enum class Message : std::uint8_t {
  write_failed,            // {1} the output, {2} the system's reason
  output_not_written,      // {1} the output, {2} why it could not be opened
  table_file_unmade,       // {1} the table file and why, {2} the table
  open_failed,             // {1} the input, {2} the reader's message, its code and the reason
  encrypted,               // {1} the input
  tables_unlisted,         // {1} the reader's message, {2} its code
  read_failed,             // {1} the table, {2} the reader's message, {3} its code
  writer_setup_failed,     // {1} the writer's name, {2} the table, {3} ": " and the reason, or ""
  writer_failed,           // {1} the writer's name, {2} the table, {3} ": " and the reason, or ""
  container_unwritten,     // {1} what failed, {2} the file, {3} the reason, {4} {1} after "Error: "
  damaged_live_sector,     // {1} the sector of the live chain and why
  damaged_sector,          // {1} the sector, where it lies and why
  database_unreplaceable,  // {1} the database, {2} what is there
  database_unmade,         // {1} the database, {2} why the file beside it cannot be made
  database_unopened,       // {1} the database (SQLite's own line is in the log already)
  journal_unplayed,        // {1} the database
  sql_table_left_out,      // {1} the table, {2} why
  repetitions_left_out,    // {1} the whole line
};

// The log line and the line on standard error of message, with args in their places.
std::string message_log_line(Message message, std::initializer_list<std::string_view> args);
std::string message_error_line(Message message, std::initializer_list<std::string_view> args);
// The message's level in the log: "INFO", "WARN" or "ERROR".
const char* message_level(Message message);

// Writes the message's log line (counted as its level) and its line on standard error, the
// status line cleared first; the line on standard error goes out in one write, so it never mixes
// with a line of another run.
void report(ExportContext& context, Message message, std::initializer_list<std::string_view> args);

// Where a run's reader puts its words (OpenOptions::sink): the decoder's notes and the debug
// text, on standard error exactly as the reader words them. It holds nothing, so one serves
// every run.
DiagnosticSink& standard_error_sink();

// The system's text for error_number, as strerror gives it (and safe on any thread).
std::string system_error_text(int error_number);

// "Error: cannot write to <what>: <reason>" on standard error and as an error in the log.
void report_write_error(ExportContext& context, std::string_view what, int error_number);

// An output whose part of the run failed (already reported) does not take its name: "<what> is
// left as it was: <why>" in the log, so the user knows that the earlier file there is untouched
// (and that no file is made where there was none).
void report_output_kept(ExportContext& context, std::string_view what, std::string_view why);

}  // namespace kelpsift
