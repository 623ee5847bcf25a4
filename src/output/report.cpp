// The run's message table and its one writer.
#include "output/report.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "output/log.h"

namespace kelpsift {

namespace {

struct MessageText {
  Message message;
  const char* level;
  const char* log;           // nullptr: the message writes no log line
  const char* error_output;  // the line on standard error, without its newline
};

constexpr MessageText kMessages[] = {
    {Message::write_failed, "ERROR", "Cannot write to {1}: {2}", "Error: cannot write to {1}: {2}"},
    {Message::output_not_written, "ERROR", "Cannot write {1}: {2}", "Error: cannot write {1}: {2}"},
    {Message::table_file_unmade, "ERROR", "Cannot create {1}; table '{2}' is not exported",
     "Error: cannot create {1}; table '{2}' is not exported"},
    {Message::open_failed, "ERROR", "Cannot open file: {2}", "Cannot open {1}: {2}"},
    {Message::encrypted, "ERROR",
     "File is encrypted (Encryption at Rest). Remove encryption via FileMaker/Claris Developer "
     "tools before extracting.",
     "Error: {1} is encrypted (Encryption at Rest).\nRemove encryption using FileMaker Pro or "
     "Claris FileMaker Developer tools before extracting."},
    {Message::tables_unlisted, "ERROR", "Cannot list tables: {1} ({2})",
     "Cannot list tables: {1} ({2})"},
    {Message::read_failed, "ERROR", "Read failed for table '{1}': {2} ({3})",
     "Read failed for table '{1}': {2} ({3})"},
    {Message::writer_setup_failed, "ERROR", "{1} setup failed for table '{2}'",
     "Error: {1} setup failed for table '{2}'{3}"},
    {Message::writer_failed, "ERROR", "{1} failed while exporting table '{2}'",
     "Error: {1} error while exporting table '{2}'{3}"},
    {Message::container_unwritten, "ERROR", "{1}: {2}: {3}", "Error: {4}: {2}: {3}"},
    {Message::damaged_live_sector, "ERROR", "{1}", "Error: {1}"},
    {Message::damaged_sector, "WARN", "{1}", "Warning: {1}"},
    {Message::database_unreplaceable, "ERROR", "Cannot replace {1} with a database: it is {2}",
     "Cannot create SQLite database: {1}"},
    {Message::database_unmade, "ERROR", "Cannot create a file beside {1}: {2}",
     "Cannot create SQLite database: {1}"},
    {Message::database_unopened, "ERROR", nullptr, "Cannot create SQLite database: {1}"},
    {Message::journal_unplayed, "ERROR", "Cannot finish {1}: its journal could not be played back",
     "Cannot finish {1}: its journal could not be played back"},
    {Message::sql_table_left_out, "WARN", "Table '{1}' left out of the SQL script: {2}",
     "Warning: table '{1}' left out of the SQL script: {2}"},
    {Message::repetitions_left_out, "WARN", "{1}", "Warning: {1}"},
    {Message::unknown_option_hint, "ERROR", nullptr, "{1}"},
    {Message::unknown_format, "ERROR", nullptr, "{1}"},
    {Message::unknown_sql_dialect, "ERROR", nullptr, "{1}"},
    {Message::jobs_not_a_count, "ERROR", nullptr,
     "Error: --jobs needs a whole number from 1 to {1}, not '{2}'"},
    {Message::report_needs_schema, "ERROR", nullptr,
     "Error: -f {1} writes the design report and needs --schema"},
    {Message::schema_form_unknown, "ERROR", nullptr,
     "Error: --schema writes a listing, a JSON document (-f json) or a page (-f html)"},
    {Message::format_name_contradicted, "WARN", nullptr,
     "Warning: -f {1} writes {2}, whose name says {3}"},
    {Message::database_to_standard_output, "ERROR", nullptr,
     "Error: -f {1} writes a database file, not standard output: name a file or a folder with -o"},
    {Message::option_without_effect, "WARN", nullptr, "Warning: {1} has no effect with -f {2}"},
    {Message::typed_not_applicable, "ERROR", nullptr, "Error: --typed does not apply to -f {1}{2}"},
    {Message::no_input, "ERROR", nullptr, "Error: no input file specified"},
    {Message::standard_input_refused, "ERROR", nullptr,
     "Error: '-' (standard input) cannot be read: kelpsift needs a file; write ./- for a file "
     "named '-'"},
    {Message::input_is_directory, "ERROR", nullptr,
     "Error: {1} is a directory, not a database file"},
    {Message::input_given_twice, "ERROR", nullptr, "Error: the same input is given twice: {1}"},
    {Message::several_reports_need_directory, "ERROR", nullptr,
     "Error: several input files need -o DIR/; each file's design report becomes "
     "DIR/<name>.{1}"},
    {Message::several_inputs_need_directory, "ERROR", nullptr,
     "Error: several input files need -o DIR/; each file {1}"},
    {Message::output_overwrites_input, "ERROR", nullptr,
     "Error: output would overwrite the input file: {1}"},
    {Message::output_directory_unmade, "ERROR", nullptr,
     "Error: cannot create output directory: {1}"},
    {Message::missing_table, "ERROR", nullptr, "{1}"},
    {Message::design_unread, "ERROR", nullptr, "Error: cannot read the design of {1}: {2} ({3})"},
    {Message::pool_dump_with_database, "ERROR", nullptr,
     "Error: --dump-container-pool cannot be used with -f {1}"},
    {Message::pool_dump_needs_directory, "ERROR", nullptr,
     "Error: --dump-container-pool requires -o <output_directory>"},
    {Message::log_unopened, "WARN", nullptr, "Warning: could not open log file {1}{2}"},
    {Message::output_path_too_long, "ERROR", nullptr, "Error: output path too long"},
    {Message::folder_unmade, "ERROR", nullptr, "Error: cannot create directory: {1}{2}"},
    {Message::manifest_unopened, "ERROR", nullptr, "{1}: {2}"},
    {Message::run_summary, "INFO", nullptr, "{1}"},
};

// Every message has its entry, in the enum's order.
constexpr bool entries_in_order() {
  for (std::size_t i = 0; i < std::size(kMessages); ++i) {
    if (static_cast<std::size_t>(kMessages[i].message) != i) return false;
  }
  return true;
}
static_assert(entries_in_order());
static_assert(std::size(kMessages) == static_cast<std::size_t>(Message::run_summary) + 1);

const MessageText& text_of(Message message) {
  return kMessages[static_cast<std::size_t>(message)];
}

// pattern with "{n}" replaced by the nth argument (an argument not given: nothing).
std::string filled(const char* pattern, std::initializer_list<std::string_view> args) {
  std::string text;
  for (const char* at = pattern; *at != '\0'; ++at) {
    if (at[0] == '{' && at[1] >= '1' && at[1] <= '9' && at[2] == '}') {
      const auto index = static_cast<std::size_t>(at[1] - '1');
      if (index < args.size()) text += *(args.begin() + index);
      at += 2;
    } else {
      text += *at;
    }
  }
  return text;
}

void write_error_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The reader's words as they are, in the order the walks tell them.
class StandardErrorSink final : public DiagnosticSink {
 public:
  void decoder(std::string_view text) override { write_text(text); }
  void debug(std::string_view text) override { write_text(text); }

 private:
  static void write_text(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

}  // namespace

std::string message_log_line(Message message, std::initializer_list<std::string_view> args) {
  const char* pattern = text_of(message).log;
  return pattern == nullptr ? std::string() : filled(pattern, args);
}

std::string message_error_line(Message message, std::initializer_list<std::string_view> args) {
  return filled(text_of(message).error_output, args);
}

const char* message_level(Message message) {
  return text_of(message).level;
}

void report(ExportContext& context, Message message, std::initializer_list<std::string_view> args) {
  const MessageText& text = text_of(message);
  context.status_line.clear();
  if (text.log != nullptr) {
    log_message(context, text.level, "%s", filled(text.log, args).c_str());
  }
  write_error_line(filled(text.error_output, args));
}

void tell(Message message, std::initializer_list<std::string_view> args) {
  write_error_line(filled(text_of(message).error_output, args));
}

DiagnosticSink& standard_error_sink() {
  static StandardErrorSink sink;
  return sink;
}

std::string system_error_text(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof buffer);  // the GNU form: the text it gives
}

void report_write_error(ExportContext& context, std::string_view what, int error_number) {
  report(context, Message::write_failed, {what, system_error_text(error_number)});
}

void report_output_kept(ExportContext& context, std::string_view what, std::string_view why) {
  const std::string target(what);
  const std::string reason(why);
  log_message(context, "INFO", "%s is left as it was: %s", target.c_str(), reason.c_str());
}

}  // namespace kelpsift
