// CSV output. A row's line holds the row's field for each column of the list, in list order; a
// place without a value is an empty field, and a row without any listed value writes no line.
// Values of unlisted columns are not written. With --typed the fields are the table's slots
// (a repeating field's name[1] ... name[N]), holding the typed texts.
#include "writers/csv.h"

#include <array>
#include <cstring>
#include <optional>

#include "output/small_copy.h"
#include "writers/text_scan.h"
#include "writers/typed_layout.h"

namespace kelpsift {
namespace {

// The bytes that make a field need quotes.
constexpr std::array<bool, 256> make_quote_bytes() {
  std::array<bool, 256> bytes{};
  for (const unsigned char byte : {'\n', '\r', '"', ','}) bytes[byte] = true;
  return bytes;
}
constexpr std::array<bool, 256> kQuoteBytes = make_quote_bytes();

// Closures, inlined into the scans they are passed to (a function passed by its address need
// not be): they run for every eight bytes of every field.
constexpr auto is_clean_word = [](std::uint64_t word) __attribute__((always_inline)) {
  using namespace text_scan;
  return !any_equal(word, ',') && !any_equal(word, '"') && !any_equal(word, '\n') &&
         !any_equal(word, '\r');
};
constexpr auto is_quote_byte = [](char byte) {
  return kQuoteBytes[static_cast<unsigned char>(byte)];
};

bool needs_quotes(std::string_view text) {
  return text_scan::find_marked(text, is_clean_word, is_quote_byte) != text.size();
}

// Copies text to `to` while it looks for a byte that needs quotes; true when it found none.
bool copied_clean(char* to, std::string_view text) {
  return text_scan::copied_clean(to, text, is_clean_word, is_quote_byte);
}

// A field of a few bytes that needs no quotes, copied into the stream's buffer without a
// library call.
void write_unquoted(DataStream& out, std::string_view text) {
  if (char* room = out.room(text.size())) {
    copy_bytes(room, text.data(), text.size());
    out.commit(text.size());
  } else {
    out.write(text);
  }
}

class CsvWriter final : public Writer {
 public:
  explicit CsvWriter(ExportContext& context) : context_(context) {}

  const char* name() const override { return "CSV"; }
  PayloadForm payload_form() const override { return PayloadForm::file_path; }

  bool begin_table(const TableStart& table) override {
    stream_.emplace(context_, context_.options.format->extension);
    if (stream_->refused()) {
      stream_.reset();
      return false;
    }
    // Tables that share standard output or one file are told apart by an empty line, unless a
    // single -t name picked them.
    if (!context_.outputs.directory_mode && context_.progress.tables_started > 1 &&
        context_.options.table_filter.size() != 1) {
      out().put('\n');
    }
    typed_ = table.typed != nullptr;
    if (!context_.options.no_header) {
      if (typed_) {
        write_typed_header(*table.typed);
      } else {
        write_header(*table.columns);
      }
    }
    return true;
  }

  Flow row(const Row& row) override {
    if (!(typed_ ? row.has_slots : row.has_fields)) return Flow::go_on;
    const std::span<const RowValue* const> fields = typed_ ? row.slots : row.fields;
    DataStream& stream = out();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) stream.put(',');
      const RowValue* field = fields[i];
      if (field == nullptr || field->kind != RowValue::Kind::text) continue;
      // A number in plain decimal form holds nothing a field quotes.
      if (field->number) {
        write_unquoted(stream, field->text);
      } else {
        write_csv_field(stream, field->text);
      }
    }
    stream.put('\n');
    stream.end_row();
    return Flow::go_on;
  }

  bool end_table() override {
    if (stream_) stream_->end();
    stream_.reset();
    return true;
  }

  void finish() override {}

 private:
  DataStream& out() { return stream_->out(); }

  void write_header(const ColumnList& columns) {
    DataStream& stream = out();
    for (std::size_t i = 0; i < columns.items.size(); ++i) {
      if (i > 0) stream.put(',');
      write_csv_field(stream, columns.items[i].name);
    }
    stream.put('\n');
  }

  void write_typed_header(const TypedLayout& layout) {
    DataStream& stream = out();
    for (std::size_t slot = 0; slot < layout.slot_count(); ++slot) {
      if (slot > 0) stream.put(',');
      write_csv_field(stream, layout.slot_name(slot));
    }
    stream.put('\n');
  }

  ExportContext& context_;
  std::optional<TableStream> stream_;
  bool typed_ = false;
};

}  // namespace

std::unique_ptr<Writer> make_csv_writer(ExportContext& context) {
  return std::make_unique<CsvWriter>(context);
}

void write_csv_field(DataStream& out, std::string_view text) {
  // Most fields need no quotes: copied straight into the stream's buffer as they are checked.
  char* room = out.room(text.size());
  if (room != nullptr ? copied_clean(room, text) : !needs_quotes(text)) {
    if (room != nullptr) {
      out.commit(text.size());
    } else {
      out.write(text);
    }
    return;
  }
  write_with_doubled_quotes(out, text, '"');
}

}  // namespace kelpsift
