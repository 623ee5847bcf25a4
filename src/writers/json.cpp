// JSON output. A row becomes one object holding every value of the row in the order it arrived,
// duplicates and unlisted columns included, each under its column's name ("" for an unnamed
// column); a value that is no text is null.
//
// With --typed a row's object holds every column of the list instead, in list order, each once:
// a number as a JSON number, other texts as strings, a repeating field as an array of all its
// repetitions, and null where there is no value. A number no double holds exactly is a string,
// so that no reader rounds it (the log names its columns).
//
// In the single document each table is a key of one object; a name an earlier table took gets
// "_2", "_3", ... there, with a WARN line.
#include "writers/json.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "output/log.h"
#include "output/printable.h"
#include "output/unique_names.h"
#include "writers/text_scan.h"
#include "writers/typed_layout.h"

namespace kelpsift {
namespace {

// The escape each byte needs inside a JSON string; empty when it is written as it is.
using Escape = std::array<char, 7>;  // NUL-terminated
constexpr std::array<Escape, 256> make_escapes() {
  std::array<Escape, 256> escapes{};
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned byte = 0; byte < 0x20; ++byte) {
    escapes[byte] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF], '\0'};
  }
  escapes['"'] = {'\\', '"'};
  escapes['\\'] = {'\\', '\\'};
  escapes['\n'] = {'\\', 'n'};
  escapes['\r'] = {'\\', 'r'};
  escapes['\t'] = {'\\', 't'};
  return escapes;
}
constexpr std::array<Escape, 256> kEscapes = make_escapes();

// Closures, inlined into the scans they are passed to (a function passed by its address need
// not be): they run for every eight bytes of every string.
constexpr auto is_clean_word = [](std::uint64_t word) __attribute__((always_inline)) {
  using namespace text_scan;
  return !any_below(word, 0x20) && !any_equal(word, '"') && !any_equal(word, '\\');
};
constexpr auto is_escaped_byte = [](char byte) {
  return kEscapes[static_cast<unsigned char>(byte)][0] != '\0';
};

// The place of the first byte that needs an escape; text.size() for none.
std::size_t next_escape(std::string_view text) {
  return text_scan::find_marked(text, is_clean_word, is_escaped_byte);
}

class JsonWriter final : public Writer {
 public:
  explicit JsonWriter(ExportContext& context)
      : context_(context),
        pretty_(context.options.pretty),
        // Objects sit at level 1 in a per-table file and at level 2 inside the single document.
        object_level_(context.outputs.directory_mode ? 1 : 2) {}

  const char* name() const override { return "JSON"; }
  PayloadForm payload_form() const override { return PayloadForm::file_path; }

  bool begin_table(const TableStart& table) override {
    if (!context_.outputs.directory_mode) open_document();
    stream_.emplace(context_, context_.options.format->extension);
    if (stream_->refused()) {
      stream_.reset();
      return false;
    }
    DataStream& stream = out();
    if (context_.outputs.directory_mode) {
      stream.put('[');
      newline();
    } else {
      if (!first_table_) stream.put(',');
      newline();
      indent(1);
      write_json_string(stream, document_key(table.name));
      stream.write(": [");
      newline();
    }
    first_table_ = false;
    first_object_ = true;
    typed_ = table.typed;
    table_name_ = table.name;
    quoted_numbers_.assign(typed_ != nullptr ? typed_->columns().size() : 0, 0);
    return true;
  }

  Flow row(const Row& row) override {
    DataStream& stream = out();
    if (!first_object_) stream.put(',');
    first_object_ = false;
    newline();
    indent(object_level_);
    stream.put('{');
    newline();
    if (typed_ != nullptr) {
      write_typed_members(row);
    } else {
      write_members(row);
    }
    newline();
    indent(object_level_);
    stream.put('}');
    stream.end_row();
    return Flow::go_on;
  }

  // The table's key in the single document, unique within it.
  std::string document_key(const char* name) {
    const NameScope::Given key = keys_.take(name);
    if (!key.met.empty()) {
      log_message(context_, "WARN",
                  "Table '%s': its name meets that of an earlier table in the JSON document, "
                  "written as '%s'",
                  printable_name(name).c_str(), printable_name(key.name).c_str());
    }
    return key.name;
  }

  void write_members(const Row& row) {
    DataStream& stream = out();
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      const RowValue& value = row.values[i];
      if (i > 0) {
        stream.put(',');
        newline();
      }
      indent(object_level_ + 1);
      write_json_string(stream, value.column_name);
      stream.write(": ");
      if (value.kind == RowValue::Kind::text) {
        write_json_string(stream, value.text);
      } else {
        stream.write("null");
      }
    }
  }

  void write_typed_members(const Row& row) {
    DataStream& stream = out();
    const std::span<const TypedColumn> columns = typed_->columns();
    for (std::size_t place = 0; place < columns.size(); ++place) {
      const TypedColumn& column = columns[place];
      if (place > 0) {
        stream.put(',');
        newline();
      }
      indent(object_level_ + 1);
      write_json_string(stream, column.column->name);
      stream.write(": ");
      if (column.repetitions == 1) {
        write_typed_value(row.slots[column.first_slot], place);
        continue;
      }
      stream.put('[');
      for (std::size_t r = 0; r < column.repetitions; ++r) {
        if (r > 0) stream.write(pretty_ ? ", " : ",");
        write_typed_value(row.slots[column.first_slot + r], place);
      }
      stream.put(']');
    }
  }

  void write_typed_value(const RowValue* value, std::size_t place) {
    DataStream& stream = out();
    if (value == nullptr || value->kind != RowValue::Kind::text) {
      stream.write("null");
    } else if (value->number && double_holds(value->text)) {
      stream.write(value->text);  // plain decimal: a valid JSON number
    } else {
      if (value->number) quoted_numbers_[place] += 1;
      write_json_string(stream, value->text);
    }
  }

  // Once per table: the columns whose numbers were written as strings, and how many.
  void log_quoted_numbers() {
    std::string columns;
    for (std::size_t place = 0; place < quoted_numbers_.size(); ++place) {
      if (quoted_numbers_[place] == 0) continue;
      columns += (columns.empty() ? "'" : ", '") +
                 std::string(typed_->columns()[place].column->name) + "' (" +
                 std::to_string(quoted_numbers_[place]) + ")";
    }
    if (columns.empty()) return;
    log_message(context_, "INFO",
                "Table '%s': numbers no double holds exactly written as JSON strings: %s",
                printable_name(table_name_).c_str(), columns.c_str());
  }

  bool end_table() override {
    log_quoted_numbers();
    DataStream& stream = out();
    newline();
    if (context_.outputs.directory_mode) {
      stream.put(']');
      newline();
    } else {
      indent(1);
      stream.put(']');
    }
    stream_->end();
    stream_.reset();
    return true;
  }

  void finish() override {
    if (context_.outputs.directory_mode) return;
    open_document();
    DataStream& stream = context_.outputs.data;
    newline(stream);
    stream.put('}');
    newline(stream);
  }

 private:
  DataStream& out() { return stream_->out(); }

  // The single document opens before its first table (or, without tables, as it closes).
  void open_document() {
    if (document_open_) return;
    document_open_ = true;
    context_.outputs.data.put('{');
    newline(context_.outputs.data);
  }

  void newline(DataStream& stream) {
    if (pretty_) stream.put('\n');
  }
  void newline() { newline(out()); }

  void indent(int level) {
    if (!pretty_) return;
    for (int i = 0; i < level; ++i) out().write("  ");
  }

  ExportContext& context_;
  const bool pretty_;
  const int object_level_;
  std::optional<TableStream> stream_;
  bool document_open_ = false;
  bool first_table_ = true;
  NameScope keys_;  // the tables' keys in the single document
  bool first_object_ = true;
  const TypedLayout* typed_ = nullptr;
  std::string table_name_;
  std::vector<std::uint64_t> quoted_numbers_;  // by column place: numbers written as strings
};

}  // namespace

std::unique_ptr<Writer> make_json_writer(ExportContext& context) {
  return std::make_unique<JsonWriter>(context);
}

namespace {

// Writes text as a JSON string through put (one byte) and write (a run of bytes).
template <typename Put, typename Write>
void quote_json(std::string_view text, Put put, Write write) {
  put('"');
  for (std::size_t at = next_escape(text); at < text.size(); at = next_escape(text)) {
    write(text.substr(0, at));
    write(std::string_view(kEscapes[static_cast<unsigned char>(text[at])].data()));
    text.remove_prefix(at + 1);
  }
  write(text);
  put('"');
}

}  // namespace

void write_json_string(DataStream& out, std::string_view text) {
  // Most strings need no escape: copied straight into the stream's buffer, between their
  // quotes, as they are checked.
  if (char* room = out.room(text.size() + 2)) {
    room[0] = '"';
    if (text_scan::copied_clean(room + 1, text, is_clean_word, is_escaped_byte)) {
      room[text.size() + 1] = '"';
      out.commit(text.size() + 2);
      return;
    }
  }
  quote_json(
      text, [&out](char byte) { out.put(byte); }, [&out](std::string_view run) { out.write(run); });
}

void append_json_string(std::string& out, std::string_view text) {
  quote_json(
      text, [&out](char byte) { out += byte; }, [&out](std::string_view run) { out += run; });
}

}  // namespace kelpsift
