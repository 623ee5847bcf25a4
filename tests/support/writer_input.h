// What the writers are fed in tests: columns, column lists and single values as the record
// reader hands them over, and one writer of a run driven the way the export loop drives it,
// its data stream held in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "output/run_context.h"
#include "pipeline/row_assembler.h"
#include "writers/formats.h"
#include "reader/catalogue.h"
#include "reader/records.h"
#include "support/memory_stream.h"

namespace kelpsift::test {

inline ColumnInfo column(std::int32_t index, const std::string& name) {
  ColumnInfo info;
  info.index = index;
  std::snprintf(info.name, sizeof info.name, "%s", name.c_str());
  return info;
}

inline ColumnList column_list(std::initializer_list<ColumnInfo> items) {
  ColumnList list;
  list.items = items;
  return list;
}

// One value as the record reader hands it over: a text, or payload bytes.
struct Value {
  std::int32_t record;
  ColumnInfo column;
  std::string bytes;  // the text, or the payload's bytes
  kelpsift::FieldValue::Kind kind = kelpsift::FieldValue::Kind::text;

  kelpsift::FieldValue field_value() const {
    kelpsift::FieldValue value;
    value.kind = kind;
    if (kind == kelpsift::FieldValue::Kind::payload) {
      value.bytes = {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    } else {
      value.text = bytes;
    }
    return value;
  }
};

inline Value payload(std::int32_t record, ColumnInfo column, std::string bytes) {
  return {record, column, std::move(bytes), kelpsift::FieldValue::Kind::payload};
}

// A value that reaches the writers as no value: an empty payload.
inline Value no_value(std::int32_t record, ColumnInfo column) {
  return payload(record, column, "");
}

// One writer of a run (its format named as -f names it), fed table by table as the export loop
// feeds it: table counting and directory names as the loop sets them, values through the row
// assembler. The data stream is in memory unless the test opens another.
class WriterRun {
  MemoryStream stream_;  // made first and closed last: the data stream writes into it

 public:
  explicit WriterRun(const char* format, bool pretty = false, bool directory_mode = false) {
    context.options.format = find_format(format);
    context.options.pretty = pretty;
    context.outputs.directory_mode = directory_mode;
    context.outputs.data = DataStream(stream_.get(), false);
  }

  // Makes the writer; options and outputs are set by then.
  Writer& writer() {
    if (!writer_) {
      writer_ = make_writer(context);
      assembler_ = std::make_unique<RowAssembler>(context, *writer_);
    }
    return *writer_;
  }

  // The export loop's steps before a table's records; false when the writer refuses the table.
  bool begin_table(const char* name, const ColumnList& columns) {
    context.table = TableState();
    context.table.dir_name = name;
    context.table.columns = &columns;
    context.progress.tables_started += 1;
    if (!writer().begin_table(TableStart{name, &columns})) return false;
    assembler_->begin_table(columns);
    return true;
  }
  // Each value's answer to the reader; the feed ends at the first stop, as the reader's read
  // does.
  std::vector<Flow> feed(const std::vector<Value>& values) {
    std::vector<Flow> answers;
    for (const Value& value : values) {
      const kelpsift::FieldValue field = value.field_value();
      answers.push_back(RowAssembler::handler(value.record, value.column, field, assembler_.get()));
      if (answers.back() == Flow::stop) break;
    }
    return answers;
  }
  // One more value after the feed ended, as the reader hands over what it gathered.
  Flow feed_one(const Value& value) {
    const kelpsift::FieldValue field = value.field_value();
    return RowAssembler::handler(value.record, value.column, field, assembler_.get());
  }
  // The export loop's steps after the records: the open row, then the table's end.
  bool end_table() {
    assembler_->end_table();
    const bool written = writer().end_table();
    context.table.columns = nullptr;
    return written;
  }
  void finish() { writer().finish(); }

  // A whole table: begin, feed, end.
  bool table(const char* name, const ColumnList& columns, const std::vector<Value>& values) {
    if (!begin_table(name, columns)) return false;
    feed(values);
    return end_table();
  }

  // Everything the data stream received so far.
  std::string text() {
    context.outputs.data.flush();
    return stream_.text();
  }

  ExportContext context;

 private:
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<RowAssembler> assembler_;
};

}  // namespace kelpsift::test
