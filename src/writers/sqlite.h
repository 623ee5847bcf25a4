// SQLite output: one BLOB-typed table, one prepared INSERT and one transaction per source table.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "output/outputs.h"
#include "output/unique_names.h"
#include "writers/sqlite_insert_thread.h"
#include "writers/writer.h"

namespace kelpsift {

inline constexpr std::size_t kQuotedIdentifierSize = 130;

// The name as a quoted SQL identifier: at most 127 content bytes, a doubled quote never split.
void quote_identifier(char* destination, const char* name);

// Whether a table's rows are stepped on the insert thread: its file decodes on more than one.
bool steps_apart(const TableStart& table);

// What both SQLite writers do alike: per table one prepared INSERT inside one transaction, each
// arriving value checked against it, each row bound by places (a place keeps the row's last
// value with bytes) and stepped, every SQLite failure logged and ending the table, which is then
// rolled back. A writer says which place and parameter a value takes.
//
// When the file decodes on more than one thread, the rows are stepped on a thread of their own
// (InsertThread) while the next ones are assembled. A row that fails there is found a few rows
// later: the read stops then, and the rows read after the failed one are taken off the row
// counts, which are then those of one thread; the table is rolled back all the same.
class SqliteTableWriter : public Writer {
 public:
  explicit SqliteTableWriter(ExportContext& context) : context_(context) {}

  const char* name() const override { return "SQLite"; }
  PayloadForm payload_form() const override { return PayloadForm::blob; }
  // A value no parameter can take (or too long for SQLite) is bound once so that SQLite's own
  // message is logged, and ends the table.
  Flow admit(const RowValue& value) final;
  Flow row(const Row& row) final;
  // COMMIT, or ROLLBACK after a failure; false when something of the table failed.
  bool end_table() override;
  // The database and the errno of the failed write, or SQLite's message for the first failure.
  WriteFailure failure() const override { return failure_; }
  void finish() override {}

 protected:
  // True for a value the writer leaves out of its rows without a word to SQLite.
  virtual bool leaves_out(const RowValue& value) {
    (void)value;
    return false;
  }
  // The parameter an arriving value would bind.
  virtual int parameter_for(const RowValue& value) const = 0;
  // The place of a value in the row's bindings, or -1 for none; and the parameter of a place.
  virtual std::int32_t place_of(const RowValue& value) const = 0;
  virtual int parameter_of(std::size_t place) const = 0;

  // The name a table is stored under: one SQLite reserves gets "_" in front, and one that meets
  // an earlier table's name as SQLite compares them (without case) gets "_2", "_3", ...; each
  // with a WARN line.
  std::string stored_table_name(const char* name);
  // Creates the table by create, prepares its INSERT from insert and opens its transaction, for
  // rows of places places, stepped on the insert thread when threaded; false after a failure.
  bool start_table(const char* create, const char* insert, std::size_t places, bool threaded);
  // Waits until the insert thread has stepped every row handed over, and takes its failure;
  // false after a failure. Before anything else of the table's end is logged.
  bool finish_rows();
  // Runs the row bound to the INSERT (when binds_ok) and clears its bindings for the next.
  Flow step_row(bool binds_ok);
  // True when code means success; else the failure is logged and ends the table.
  bool check(int code, const char* operation);
  // A row that failed on the insert thread, as check would have taken it on this one.
  void take_failure(const StepFailure& failure);
  // The row's values for the parameters they bind (the last value with bytes of each place).
  void bound_values(const Row& row);

  ExportContext& context_;
  NameScope tables_{NameScope::Compare::ascii_case_folded};  // the run's, in the database
  SqliteStatement insert_;
  int parameter_count_ = 0;
  int length_limit_ = 0;                   // the longest value SQLite takes
  std::vector<const RowValue*> last_;      // by place: the row's last value with bytes
  std::vector<BoundValue> bound_;          // the row's values as they are bound
  std::unique_ptr<InsertThread> inserts_;  // made with the first table stepped on it
  bool threaded_ = false;                  // the open table's rows are stepped on it
  bool transaction_open_ = false;
  bool failed_ = false;
  WriteFailure failure_;  // of the first failure of the table
};

// Writes into the run's output database (RunOutputs::database).
std::unique_ptr<Writer> make_sqlite_writer(ExportContext& context);

}  // namespace kelpsift
