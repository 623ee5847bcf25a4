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

  // Refusals and warnings of the command line and the plan, and the run's closing lines: told
  // before a log exists or outside it, so they have a line on standard error only (tell()).
  unknown_option_hint,             // {1} the closest valid options
  unknown_format,                  // {1} the line naming the formats
  unknown_sql_dialect,             // {1} the line naming the dialects
  jobs_not_a_count,                // {1} the most jobs, {2} what was given
  report_needs_schema,             // {1} the format
  schema_form_unknown,             //
  format_name_contradicted,        // {1} the format, {2} the output, {3} the format it names
  database_to_standard_output,     // {1} the format
  option_without_effect,           // {1} the option, {2} the format
  typed_not_applicable,            // {1} the format, {2} ", whose columns are always typed" or ""
  no_input,                        //
  standard_input_refused,          //
  input_is_directory,              // {1} the input
  input_given_twice,               // {1} the input, or both names joined by " and "
  several_reports_need_directory,  // {1} the report's extension
  several_inputs_need_directory,   // {1} what each file becomes
  output_overwrites_input,         // {1} the input
  output_directory_unmade,         // {1} the folder
  missing_table,                   // {1} the line naming the table and the file's tables
  design_unread,                   // {1} the input, {2} the reader's message, {3} its code
  pool_dump_with_database,         // {1} the format
  pool_dump_needs_directory,       //
  log_unopened,                    // {1} the log file, {2} ": " and the reason, or ""
  output_path_too_long,            //
  folder_unmade,                   // {1} the folder, {2} ": " and the reason, or ""
  manifest_unopened,               // {1} the manifest, {2} the reason
  run_summary,                     // {1} the summary of the run or of its inputs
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

// Writes the message's line on standard error only, in one write: for a message with no log line,
// or one told where the run has no log (write_failed before the outputs open).
void tell(Message message, std::initializer_list<std::string_view> args);

// The system's text for error_number, as strerror gives it (and safe on any thread).
std::string system_error_text(int error_number);

// "Error: cannot write to <what>: <reason>" on standard error and as an error in the log.
void report_write_error(ExportContext& context, std::string_view what, int error_number);

// An output whose part of the run failed (already reported) does not take its name: "<what> is
// left as it was: <why>" in the log, so the user knows that the earlier file there is untouched
// (and that no file is made where there was none).
void report_output_kept(ExportContext& context, std::string_view what, std::string_view why);

}  // namespace kelpsift
