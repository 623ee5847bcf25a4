// The interface every output format implements, and the complete rows it receives.
//
// A run makes one writer (writers/formats.h) and, per table, calls begin_table, then row for each
// complete row the row assembler hands over, then end_table; finish after the last table. While
// a row is open, admit sees each of its values as it arrives, so a writer that must refuse a
// value stops the read on that very value.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "output/run_context.h"
#include "output/temporary_files.h"
#include "reader/catalogue.h"
#include "reader/flow.h"

namespace kelpsift {

class TypedLayout;          // writers/typed_layout.h
struct FileStructure;       // reader/structure.h
struct ConventionsReading;  // reader/conventions.h

// How container payloads reach a writer.
enum class PayloadForm {
  file_path,  // written to a file under the container directory; the value is its relative path
  blob,       // the bytes themselves
};

// One value of a row, as a writer sees it; the views are valid until the row has been handed
// over.
struct RowValue {
  enum class Kind : std::uint8_t {
    text,  // a stored text, or the relative path of an extracted container file
    blob,  // payload bytes (PayloadForm::blob only)
    none,  // no value: an empty payload, a pool object that cannot be found, a lost file
  };
  std::int32_t column_index = 0;  // the reader's column index; 0 for an unnamed column
  std::string_view column_name;   // the reader's column name; empty for an unnamed column
  std::int32_t position = -1;     // place in the table's column list; -1 when unlisted
  Kind kind = Kind::text;
  std::string_view text;                // Kind::text
  std::span<const std::uint8_t> bytes;  // Kind::blob
  std::uint16_t repetition = 1;         // of a repeating field (1 unless the row has slots)
  bool number = false;                  // --typed: text is a number in plain decimal form
};

// A complete row: the run of values that share one row number.
struct Row {
  std::int32_t number = 0;           // the reader's row number
  std::span<const RowValue> values;  // every value, in the order it arrived
  // The value in each place of the column list, or none. A place keeps the first value it
  // receives; a value for an earlier place than one already filled is left out, so every column
  // stays in its place.
  std::span<const RowValue* const> fields;
  bool has_fields = false;  // some place holds a value
  // --typed, and a table with repeating fields for a writer that takes repetitions: the value
  // in each slot of the table's TypedLayout (repetition 1 as in fields, a further repetition
  // keeps its first value), or none; else empty.
  std::span<const RowValue* const> slots;
  bool has_slots = false;  // some slot holds a value
};

// What begin_table knows of a table: all of it that precedes the rows.
struct TableStart {
  const char* name = "";                // the catalogue name
  const ColumnList* columns = nullptr;  // complete, in order (with their types); places index it
  const TypedLayout* typed = nullptr;   // --typed: each column's type and slots; else none
  DbFile* file = nullptr;               // the file the table lies in
  bool record_id = false;               // --record-id: the first column holds the record ids
  // The file's occurrences and relationships when the writer uses them (uses_structure); they
  // last until finish.
  const FileStructure* structure = nullptr;
  std::int32_t table_id = 0;  // T, as the structure names the table
  // The file's conventions, read once for the run when --typed or the writer asks for them
  // (reads_conventions); else none.
  const ConventionsReading* conventions = nullptr;
};

// Why a writer failed, for the message that ends the export: the output it could not write and
// the system's errno where a write failed (0 otherwise), or the library's words.
struct WriteFailure {
  std::string output;
  int system_error = 0;
  std::string message;
};

class Writer {
 public:
  virtual ~Writer() = default;

  // How the log names the format's failures ("SQLite setup failed for table ...").
  virtual const char* name() const = 0;
  virtual PayloadForm payload_form() const = 0;
  // True when the writer reads values by the file's conventions also without --typed.
  virtual bool reads_conventions() const { return false; }

  // False when the table cannot be written; the export then ends.
  virtual bool begin_table(const TableStart& table) = 0;
  // A value joining the open row, before the row is complete: a writer that can refuse a value
  // says stop at once (SQLite: a value no parameter of the statement can take).
  virtual Flow admit(const RowValue& value) {
    (void)value;
    return Flow::go_on;
  }
  virtual Flow row(const Row& row) = 0;
  // True when the writer has a column for every repetition of the table's repeating fields also
  // without --typed: its rows then carry slots (for a table with repeating fields), and no
  // repetition is left out.
  virtual bool takes_repetitions(const ColumnList& columns) const {
    (void)columns;
    return false;
  }
  // True when the writer declares keys between tables: the run reads the file's relationship
  // graph once, before the first table, and hands it over with every table.
  virtual bool uses_structure() const { return false; }
  // The most columns a table of the writer may have (0: no limit). Under --typed a table whose
  // repetitions would pass it keeps its first repetitions only.
  virtual std::size_t column_limit() const { return 0; }
  // False when something of the table failed; the export then ends.
  virtual bool end_table() = 0;
  // After end_table said false: what failed, as far as the writer knows.
  virtual WriteFailure failure() const { return {}; }
  // After the last table, also after an export that ended early.
  virtual void finish() = 0;
};

// The stream a text format writes one table into: a file of its own in directory mode
// ("<dir>/<table>.<extension>"), else the run's data stream. A table file that cannot be made is
// noted in the table's refused_output, and the writer's begin_table then fails without writing.
// A table file is closed by end() or with the object.
class TableStream {
 public:
  TableStream(ExportContext& context, const char* extension);
  ~TableStream();
  TableStream(const TableStream&) = delete;
  TableStream& operator=(const TableStream&) = delete;

  DataStream& out() { return *out_; }
  // The table's own file could not be made: nothing may be written.
  bool refused() const { return !context_.table.refused_output.empty(); }
  // Closes a table file; a failure sets io_error.
  void end();

 private:
  ExportContext& context_;
  OutputFile output_;  // the table file under its temporary name until end()
  std::unique_ptr<DataStream> file_;
  DataStream* out_;
};

}  // namespace kelpsift
