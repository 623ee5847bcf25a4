// CSV and JSON writers: rows assembled from single values, quoting and escaping, and the framing
// of tables and of the single JSON document, checked byte for byte on an in-memory stream; the
// data stream's buffering.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/db_builder.h"
#include "support/harness.h"
#include "support/memory_stream.h"
#include "support/writer_input.h"
#include "writers/csv.h"
#include "writers/json.h"

namespace kelpsift::test {
namespace {

// Indexes 1 to 4 sit at positions 1 to 4, so the cases below use other indexes, such as 0, 7 and
// 9, for values that have no place in the list.
const ColumnList kFourColumns =
    column_list({column(1, "a"), column(2, "b"), column(3, "c"), column(4, "d")});
const ColumnList kPeople = column_list({column(1, "name"), column(2, "age")});

// Values come flat, one after another; the leading number is the record number, and a change in it
// starts a new record. Bob's age ends as none, which CSV shows as an empty field ("Bob,") and JSON
// as null.
const std::vector<Value> kPeopleRecords = {
    {1, column(1, "name"), "Ann"},
    {1, column(2, "age"), "31"},
    {2, column(1, "name"), "Bob"},
    no_value(2, column(2, "age")),
};

struct CsvRun {
  std::string output;
  // Read from the run's context rather than counted from the output, because a record whose values
  // are all dropped counts here without leaving a line.
  std::int32_t table_rows;
};

// Drives one table by hand through begin_table, feed and end_table, and reads the text without
// calling finish. The feed has to answer go_on once per value, dropped values included, so a
// writer that stops early fails here and not just in the comparison of the output.
CsvRun export_csv_table(const ColumnList& columns, const std::vector<Value>& values, bool header) {
  WriterRun run("csv");
  run.context.options.no_header = !header;
  EXPECT_TRUE(run.begin_table("T", columns));
  EXPECT_EQ(run.feed(values), std::vector<Flow>(values.size(), Flow::go_on));
  EXPECT_TRUE(run.end_table());
  return {run.text(), run.context.table.rows};
}

struct JsonTable {
  std::string name;
  // Borrowed, not owned: the column list has to outlive the call to export_json that reads it.
  const ColumnList* columns;
  std::vector<Value> values;
};

// The single document holding the given tables, or with directory set, the tables' own files one
// after another.
std::string export_json(const std::vector<JsonTable>& tables, bool pretty, bool directory) {
  WriterRun run("json", pretty, directory);
  const TempDir folder;
  // Set in both modes, though the files are read back from this folder in directory mode alone. It
  // has to be in place before the first table begins, since that is when a table's own file may be
  // needed.
  run.context.outputs.container_dir = folder.path().string();
  for (const JsonTable& table : tables) {
    EXPECT_TRUE(run.table(table.name.c_str(), *table.columns, table.values));
  }
  // The text is complete only after this call, which comes once, after the last table. With an
  // empty list of tables no table call is made at all, and the result still has to be a whole
  // document, "{}".
  run.finish();
  if (!directory) return run.text();
  // With a file per table nothing may reach the shared stream, not even the braces of the single
  // document.
  EXPECT_EQ(run.text(), "");
  std::string files;
  // The file is looked up under the table name as it stands plus ".json", so the files are joined
  // in the order of the tables given and not in the order a folder listing would yield.
  for (const JsonTable& table : tables) files += read_file(folder / (table.name + ".json"));
  return files;
}

// What write puts into a stream for text, the same wherever the stream's buffer stands: not
// made yet, just begun, and (with `edges`) with a few bytes more or less room left than the
// text needs, where a value is copied into the buffer or written the slow way.
template <typename Write>
std::string written_anywhere(Write write, std::string_view text, bool edges = false) {
  std::vector<std::size_t> before = {0, 1};
  if (edges) {
    const std::size_t size = DataStream::kDataBufferSize;
    // Leaves from 0 to 2n + 4 bytes free for a text of n bytes. A CSV field can at most double and
    // gain two quotes, 2n + 2 bytes, so the range runs from no room to a little more than enough.
    // For a lone quote character, n is 1, the field takes 4 bytes and the free room goes from 0 to
    // 6.
    for (std::size_t left = 0; left <= 2 * text.size() + 4; ++left) before.push_back(size - left);
  }
  std::string first;
  for (const std::size_t filled : before) {
    MemoryStream stream;
    {
      // The inner block ends the DataStream before the memory stream is read; bytes still held in
      // its buffer would otherwise be absent from the text.
      DataStream out(stream.get(), false);
      out.write(std::string(filled, '-'));
      write(out, text);
    }
    // Cuts off the dashes used as filling, so what remains is the output of write alone and can be
    // compared between runs.
    const std::string written = stream.text().substr(filled);
    // Zero is the first entry of the list, so the reference is set before anything is compared
    // with it. The runs are checked against one another here; whether the shared result is right
    // is for the caller to check against its expected text.
    if (filled == 0) {
      first = written;
    } else {
      EXPECT_EQ(written, first) << "after " << filled << " bytes";
    }
  }
  return first;
}

std::string csv_field(std::string_view text, bool edges = false) {
  return written_anywhere(write_csv_field, text, edges);
}

std::string json_string(std::string_view text, bool edges = false) {
  return written_anywhere(write_json_string, text, edges);
}

// A strict reader of the JSON the writers produce (objects, arrays, strings, null): no trailing
// commas, no raw control bytes in strings, nothing after the document. It collects every
// decoded string, keys included, in document order.
class JsonReader {
 public:
  // Keeps a view, not a copy, so the text must live as long as the reader is reading. The decoded
  // strings are copies of their own and can outlast it.
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool read_document() {
    skip_space();
    if (!read_value()) return false;
    skip_space();
    return at_ == text_.size();
  }
  const std::vector<std::string>& strings() const { return strings_; }

 private:
  void skip_space() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }
  // Skips white space even when it then fails, but consumes the character only on a match. A
  // failed take therefore leaves the reader on the next token, and the caller can try another one.
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }

  // Chooses by the first character after white space. The text "null" is compared through substr,
  // which shortens itself at the end of the text, so a cut-off "nul" is refused without reading
  // past the end. Anything else, numbers and true or false included, is refused because the
  // writers produce none.
  bool read_value() {
    skip_space();
    if (peek('{')) return read_container('{', '}', true);
    if (peek('[')) return read_container('[', ']', false);
    if (peek('"')) return read_string();
    if (text_.substr(at_, 4) == "null") {
      at_ += 4;
      return true;
    }
    return false;
  }

  // Reads members until no comma follows. Each comma commits the loop to another member, which is
  // how a trailing comma fails: in ["x",] the second read_value meets the closing bracket and
  // returns false. The empty container is handled before the loop for the same reason. With keyed
  // set, a string and a colon must precede each value.
  bool read_container(char open, char close, bool keyed) {
    take(open);
    if (take(close)) return true;
    do {
      if (keyed && !(read_string() && take(':'))) return false;
      if (!read_value()) return false;
    } while (take(','));
    return take(close);
  }

  bool read_string() {
    if (!take('"')) return false;
    std::string decoded;
    while (at_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[at_++]);
      if (byte == '"') {
        // A string is stored when its closing quote is met, so a key lands in the list ahead of
        // the strings inside its value. That order is what the round-trip test compares.
        strings_.push_back(decoded);
        return true;
      }
      // Control bytes must arrive escaped. 0x7F and the bytes of UTF-8 sequences are above this
      // limit and are taken as they are.
      if (byte < 0x20) return false;
      if (byte != '\\') {
        decoded += static_cast<char>(byte);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      const char* simple = std::strchr("\"\\/bfnrt", escape);
      // The four-digit form is tested first, as u is not among the one-letter escapes. The later
      // test for '\0' is needed because strchr also finds the terminator of the string it
      // searches, so a zero byte after a backslash would otherwise count as a known escape.
      if (escape == 'u') {
        if (!read_code_point(decoded)) return false;
      } else if (simple != nullptr && escape != '\0') {
        decoded += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
      } else {
        return false;
      }
    }
    return false;
  }

  // Only code points below 0x80 are escaped by the writers.
  bool read_code_point(std::string& decoded) {
    // All four digits must be present before any is read. Digits are accepted in lower case alone,
    // the form that the escape tests below expect from the writer.
    if (at_ + 4 > text_.size()) return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char digit = text_[at_++];
      const char* hex = std::strchr("0123456789abcdef", digit);
      if (hex == nullptr || digit == '\0') return false;
      value = value * 16 + static_cast<unsigned>(hex - "0123456789abcdef");
    }
    // From 0x80 on, a code point takes more than one byte in UTF-8, and the line below appends a
    // single char. Refusing such values keeps the decoded string correct.
    if (value >= 0x80) return false;
    decoded += static_cast<char>(value);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<std::string> strings_;
};

// A text that is refused gives nullopt, so strings collected before the error are never handed out
// as if they were a result. An accepted text without strings gives an empty vector instead.
std::optional<std::vector<std::string>> parsed_strings(const std::string& json) {
  JsonReader reader(json);
  if (!reader.read_document()) return std::nullopt;
  return reader.strings();
}

// ---------------------------------------------------------------------------------------------
// CSV

struct CsvRowCase {
  const char* what;
  std::vector<Value> values;
  const char* expected;  // data rows only, after csv_end_table
  std::int32_t rows;
};

// Each case's values under kFourColumns, without a header.
void expect_csv_rows(const std::vector<CsvRowCase>& cases) {
  for (const CsvRowCase& test : cases) {
    const CsvRun run = export_csv_table(kFourColumns, test.values, false);
    EXPECT_EQ(run.output, test.expected) << test.what;
    EXPECT_EQ(run.table_rows, test.rows) << test.what;
  }
}

// A written line has as many fields as the list has columns, so four columns make three commas
// whatever is left out: values for a and c give "a,,c,". Rows are counted apart from lines, which
// the case without a listed column shows with no output and a count of 1.
TEST(CsvRows, FieldsLeftOutBecomeEmptyFieldsAndEachRecordIsOneLine) {
  const std::vector<CsvRowCase> cases = {
      {"first and third of four",
       {{1, column(1, "a"), "a"}, {1, column(3, "c"), "c"}},
       "a,,c,\n",
       1},
      {"only the third of four", {{1, column(3, "c"), "c"}}, ",,c,\n", 1},
      {"all four",
       {{1, column(1, "a"), "1"},
        {1, column(2, "b"), "2"},
        {1, column(3, "c"), "3"},
        {1, column(4, "d"), "4"}},
       "1,2,3,4\n",
       1},
      {"only the last", {{1, column(4, "d"), "d"}}, ",,,d\n", 1},
      {"two records",
       {{1, column(1, "a"), "x"}, {1, column(2, "b"), "y"}, {2, column(3, "c"), "z"}},
       "x,y,,\n,,z,\n",
       2},
      {"no listed column gives no line but counts",
       {{1, column(0, ""), "lost"}, {1, column(9, "nine"), "lost"}},
       "",
       1},
      {"a value that ends as none is an empty field",
       {no_value(1, column(1, "a")), {1, column(2, "b"), "b"}},
       ",b,,\n",
       1},
      {"record numbers need not be consecutive",
       {{5, column(1, "a"), "five"}, {9, column(1, "a"), "nine"}},
       "five,,,\nnine,,,\n",
       2},
  };
  expect_csv_rows(cases);
}

// The change of record has to be noticed before the value is dropped. If it were noticed only for
// listed columns, b2 in the first case would be taken as one more value of record 1, whose b is
// already written, and the line ",b2,," would be lost.
TEST(CsvRows, ARecordWhoseFirstValueIsDroppedStartsItsOwnLine) {
  const std::vector<CsvRowCase> cases = {
      {"first value of the second record for index 0",
       {{1, column(1, "a"), "a1"},
        {1, column(2, "b"), "b1"},
        {2, column(0, ""), "dropped"},
        {2, column(2, "b"), "b2"}},
       "a1,b1,,\n,b2,,\n",
       2},
      {"first value of the second record for an unlisted column",
       {{1, column(1, "a"), "a1"}, {2, column(7, "seven"), "dropped"}, {2, column(1, "a"), "a2"}},
       "a1,,,\na2,,,\n",
       2},
      {"first value of the table's first record dropped",
       {{1, column(0, ""), "dropped"}, {1, column(3, "c"), "c1"}, {2, column(1, "a"), "a2"}},
       ",,c1,\na2,,,\n",
       2},
      {"a record with nothing listed between two others",
       {{1, column(1, "a"), "a1"}, {2, column(0, ""), "dropped"}, {3, column(1, "a"), "a3"}},
       "a1,,,\na3,,,\n",
       3},
  };
  expect_csv_rows(cases);
}

// The first value wins and the second leaves no trace, not even a comma; otherwise b would slide
// from the second field to the third. JSON treats the same input differently and keeps both
// values.
TEST(CsvRows, ASecondValueForAFieldAlreadyWrittenKeepsTheColumnsInPlace) {
  const CsvRun run = export_csv_table(
      kFourColumns,
      {{1, column(1, "a"), "first"}, {1, column(1, "a"), "second"}, {1, column(2, "b"), "b"}},
      false);
  EXPECT_EQ(run.output, "first,b,,\n");
}

TEST(CsvRows, ColumnPositionComesFromTheListNotFromTheIndex) {
  // Index 5 is the second entry of this list, so its value goes into the second of three fields,
  // ",x,", and not into a fifth.
  const ColumnList gapped = column_list({column(2, "two"), column(5, "five"), column(9, "nine")});
  const CsvRun run = export_csv_table(gapped, {{1, column(5, "five"), "x"}}, true);
  EXPECT_EQ(run.output, "two,five,nine\n,x,\n");

  // Large indexes find their places too; an index between them has none.
  const ColumnList wide =
      column_list({column(3, "c"), column(70000, "big"), column(70002, "bigger")});
  // Index 70001 lies between two listed ones and is dropped without moving the 3 that follows.
  // Record 3 holds nothing but an unlisted index, so there are two lines but three counted rows.
  const CsvRun far = export_csv_table(wide,
                                      {{1, column(3, "c"), "1"},
                                       {1, column(70000, "big"), "2"},
                                       {1, column(70001, "unlisted"), "lost"},
                                       {1, column(70002, "bigger"), "3"},
                                       {2, column(70002, "bigger"), "4"},
                                       {3, column(65536, "edge"), "lost"}},
                                      false);
  EXPECT_EQ(far.output, "1,2,3\n,,4\n");
  EXPECT_EQ(far.table_rows, 3);
}

// Column names are quoted by the same rules as values: say "hi" becomes "say ""hi""" with outer
// quotes. An empty column list still ends its header line, which leaves a lone line feed, while no
// header and no records leave nothing at all.
TEST(CsvTable, HeaderAndEmptyTables) {
  EXPECT_EQ(export_csv_table(kFourColumns, {}, true).output, "a,b,c,d\n");
  EXPECT_EQ(export_csv_table(kFourColumns, {}, false).output, "");
  EXPECT_EQ(export_csv_table(ColumnList{}, {}, true).output, "\n");

  const ColumnList awkward =
      column_list({column(1, "plain"), column(2, "with,comma"), column(3, "say \"hi\"")});
  EXPECT_EQ(export_csv_table(awkward, {}, true).output,
            "plain,\"with,comma\",\"say \"\"hi\"\"\"\n");
}

TEST(CsvTable, ATableWithoutColumnsWritesNoRowsButCountsThem) {
  const CsvRun run =
      export_csv_table(ColumnList{}, {{1, column(1, "a"), "x"}, {2, column(1, "a"), "y"}}, true);
  EXPECT_EQ(run.output, "\n");
  EXPECT_EQ(run.table_rows, 2);
}

// An empty text stays empty rather than becoming a pair of quotes. Spaces at either end, tabs,
// semicolons and UTF-8 bytes do not cause quoting. The edges argument repeats each text close to
// the end of the buffer, where a field may have to be split.
TEST(CsvField, QuotedOnlyForLineBreaksQuotesAndCommas) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"\"\"x\"", "\"\"\"\"\"x\"\"\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {" leading space", " leading space"},
      {"trailing space ", "trailing space "},
      {"\ttab", "\ttab"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"semi;colon", "semi;colon"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(csv_field(text, true), expected) << text;
}

// The quoting test looks at eight bytes at a time: every special byte at every place of fields
// up to three words long, and fields of bytes that only come close to them.
TEST(CsvField, FindsASpecialByteWhereverItLies) {
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char special : {',', '"', '\n', '\r'}) {
        std::string text(length, 'x');
        text[at] = special;
        // The expected field is built byte by byte, without any search by words, so it does not
        // share a mistake with the code under test. For x"x it gives "x""x" with the outer quotes.
        std::string quoted = "\"";
        for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        EXPECT_EQ(csv_field(text), quoted) << length << " " << at << " " << int{special};
      }
    }
    // Neighbours of the special bytes, and bytes that differ from them only in the high bit.
    std::string near;
    for (std::size_t i = 0; i < length; ++i) {
      // Nine bytes repeated against words of eight move the pattern one place per word: the words
      // begin with 0x0B, 0x0E and 0xAC. A byte is thus tried at different places within a word.
      near += "\x0B\x0C\x21\x2B\x2D\x8A\xA2\xAC\x0E"[i % 9];
    }
    EXPECT_EQ(csv_field(near), near) << length;
  }
}

// ---------------------------------------------------------------------------------------------
// JSON

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"\x01", "\"\\u0001\""},
      {"\x7F", "\"\x7F\""},
      {"a/b", "\"a/b\""},
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"\n", "\"\\n\""},
      {"\r", "\"\\r\""},
      {"\t", "\"\\t\""},
      {"\b", "\"\\u0008\""},
      {"\f", "\"\\u000c\""},
      {"\x1F", "\"\\u001f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"mixed \"q\"\n\x02 end", "\"mixed \\\"q\\\"\\n\\u0002 end\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_string(text, true), expected) << text;
}

// The escape search looks at eight bytes at a time: every byte that needs an escape at every
// place of strings up to three words long, beside bytes that need none.
TEST(JsonString, FindsEveryByteThatNeedsAnEscapeWhereverItLies) {
  const auto escaped = [](unsigned char byte) -> std::string {
    switch (byte) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case '\n':
        return "\\n";
      case '\r':
        return "\\r";
      case '\t':
        return "\\t";
      default:
        break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", byte);
    return hex;
  };
  // Two printable bytes and the 31 control bytes from 1 to 31 make 33. Zero is left out of the
  // list.
  std::vector<unsigned char> needing = {'"', '\\'};
  for (unsigned char byte = 1; byte < 0x20; ++byte) needing.push_back(byte);
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char byte : needing) {
        std::string text(length, 'x');
        text[at] = static_cast<char>(byte);
        const std::string expected =
            "\"" + std::string(at, 'x') + escaped(byte) + std::string(length - at - 1, 'x') + "\"";
        // ASSERT ends the test at the first mismatch. There are 300 pairs of length and place (1 +
        // 2 + ... + 24) and 33 bytes for each, so one mistake could otherwise print thousands of
        // failures.
        ASSERT_EQ(json_string(text), expected) << length << " " << at << " " << int{byte};
      }
    }
    std::string plain;
    // Holds the neighbours of the quote (0x21, 0x23) and of the backslash (0x5B, 0x5D), and both
    // with the high bit set (0xA2, 0xDC). A search that ignores the high bit or is off by one
    // would escape one of them.
    for (std::size_t i = 0; i < length; ++i) plain += "\x20\x21\x23\x5B\x5D\x7F\x80\xA2\xDC"[i % 9];
    EXPECT_EQ(json_string(plain), "\"" + plain + "\"") << length;
  }
}

// Compact output has a space after a colon but none after a comma, and nothing follows the last
// brace, not even a line feed.
TEST(JsonDocument, PeopleCompactIsOneLineWithoutLineEnd) {
  EXPECT_EQ(
      export_json({{"People", &kPeople, kPeopleRecords}}, false, false),
      "{\"People\": [{\"name\": \"Ann\",\"age\": \"31\"},{\"name\": \"Bob\",\"age\": null}]}");
}

// Tables are indented by two spaces, records by four and fields by six. An empty line follows the
// opening brace and the opening bracket of the table, and the document ends with a line feed,
// unlike the compact form.
TEST(JsonDocument, PeoplePretty) {
  EXPECT_EQ(export_json({{"People", &kPeople, kPeopleRecords}}, true, false),
            "{\n"
            "\n"
            "  \"People\": [\n"
            "\n"
            "    {\n"
            "      \"name\": \"Ann\",\n"
            "      \"age\": \"31\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"Bob\",\n"
            "      \"age\": null\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// The comma belongs to the start of the second table, since a table cannot tell at its own end
// whether another will follow. In the pretty form the empty line after the opening brace is not
// repeated between tables.
TEST(JsonDocument, TwoTablesAreSeparatedByACommaBeforeTheSecondKey) {
  const ColumnList one = column_list({column(1, "k")});
  const std::vector<JsonTable> tables = {{"A", &one, {{1, column(1, "k"), "x"}}},
                                         {"B", &one, {{1, column(1, "k"), "y"}}}};
  EXPECT_EQ(export_json(tables, false, false), "{\"A\": [{\"k\": \"x\"}],\"B\": [{\"k\": \"y\"}]}");
  EXPECT_EQ(export_json(tables, true, false),
            "{\n"
            "\n"
            "  \"A\": [\n"
            "\n"
            "    {\n"
            "      \"k\": \"x\"\n"
            "    }\n"
            "  ],\n"
            "  \"B\": [\n"
            "\n"
            "    {\n"
            "      \"k\": \"y\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// Directory mode drops the braces and the table's key and leaves a bare array. The pretty form
// keeps its empty line after an opening bracket or brace even when nothing follows, and the last
// two cases have no table at all.
TEST(JsonDocument, EmptyTablesAndEmptyDocuments) {
  const std::vector<JsonTable> empty = {{"Empty", &kPeople, {}}};
  EXPECT_EQ(export_json(empty, false, false), "{\"Empty\": []}");
  EXPECT_EQ(export_json(empty, true, false), "{\n\n  \"Empty\": [\n\n  ]\n}\n");
  EXPECT_EQ(export_json(empty, false, true), "[]");
  EXPECT_EQ(export_json(empty, true, true), "[\n\n]\n");
  EXPECT_EQ(export_json({}, false, false), "{}");
  EXPECT_EQ(export_json({}, true, false), "{\n\n}\n");
}

// Without the surrounding object the indentation is one step smaller: records at two spaces and
// fields at four, against four and six in the single document.
TEST(JsonDocument, DirectoryModeArrays) {
  const std::vector<JsonTable> people = {{"People", &kPeople, kPeopleRecords}};
  EXPECT_EQ(export_json(people, false, true),
            "[{\"name\": \"Ann\",\"age\": \"31\"},{\"name\": \"Bob\",\"age\": null}]");
  EXPECT_EQ(export_json(people, true, true),
            "[\n"
            "\n"
            "  {\n"
            "    \"name\": \"Ann\",\n"
            "    \"age\": \"31\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"Bob\",\n"
            "    \"age\": null\n"
            "  }\n"
            "]\n");
}

// JSON takes the name from the value's own column and does not look for it in the list, so nothing
// is dropped here: index 0 gives an empty key, and a repeated column gives the same key twice. CSV
// drops such values.
TEST(JsonDocument, EveryValueIsWrittenUnderItsOwnNameWhateverTheColumnList) {
  const std::vector<Value> values = {{1, column(0, ""), "unnamed"},
                                     {1, column(7, "unlisted"), "u"},
                                     {1, column(1, "name"), "n1"},
                                     {1, column(1, "name"), "n2"}};
  EXPECT_EQ(export_json({{"T", &kPeople, values}}, false, true),
            "[{\"\": \"unnamed\",\"unlisted\": \"u\",\"name\": \"n1\",\"name\": \"n2\"}]");
}

TEST(JsonDocument, OutputParsesAndStringsComeBackUnchanged) {
  // Holds the bytes 1 to 127 and then one character each of two, three and four UTF-8 bytes, so
  // escaped and unescaped bytes stand side by side in one value.
  std::string every_byte;
  for (int byte = 1; byte < 0x80; ++byte) every_byte += static_cast<char>(byte);
  every_byte += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const ColumnList columns = column_list({column(1, "k\"e\\y/"), column(2, "v")});
  const std::vector<Value> values = {{1, column(1, "k\"e\\y/"), every_byte},
                                     no_value(1, column(2, "v")),
                                     {2, column(2, "v"), "second"}};
  // Strings in document order: the table's key, then key and value of each field. A null adds no
  // string, which is why "v" stands twice in a row: once as the key of the null, once as the key
  // of "second".
  const std::vector<std::string> expected = {"T\n1", "k\"e\\y/", every_byte, "v", "v", "second"};

  for (const bool pretty : {false, true}) {
    const std::string document =
        export_json({{"T\n1", &columns, values}, {"Empty", &columns, {}}}, pretty, false);
    const auto strings = parsed_strings(document);
    ASSERT_TRUE(strings.has_value()) << document;
    std::vector<std::string> with_second_key = expected;
    with_second_key.push_back("Empty");
    EXPECT_EQ(*strings, with_second_key);

    const std::string file = export_json({{"T\n1", &columns, values}}, pretty, true);
    const auto file_strings = parsed_strings(file);
    ASSERT_TRUE(file_strings.has_value()) << file;
    // A table's own file has no table key, so the comparison starts at the second expected string.
    EXPECT_EQ(*file_strings, std::vector<std::string>(expected.begin() + 1, expected.end()));
  }
}

// The round-trip test proves something only if the reader refuses bad text. Each entry breaks one
// rule, such as a trailing comma, a missing colon, a raw control byte or a second document, and
// the last check makes sure that valid text still passes.
TEST(JsonReaderSelfCheck, RejectsWhatStrictJsonRejects) {
  for (const char* bad : {"{\"a\": [],}", "[\"x\",]", "{\"a\" \"b\"}", "[\"\x01\"]", "[] []",
                          "[\"\\x\"]", "{", "[\"unterminated]"}) {
    EXPECT_FALSE(parsed_strings(bad).has_value()) << bad;
  }
  EXPECT_TRUE(parsed_strings("{\"a\": [null, {}], \"b\": \"\\u0041\"}").has_value());
}

// ---------------------------------------------------------------------------------------------
// Counting

TEST(RowCounting, RowsAreCountedByRowNumberChangesInEveryFormat) {
  const std::vector<Value> values = {{1, column(1, "name"), "a"},
                                     {1, column(2, "age"), "b"},
                                     {2, column(0, ""), "dropped in csv"},
                                     {3, column(2, "age"), "c"}};
  for (const char* format : {"csv", "json"}) {
    WriterRun run(format);
    for (int table = 0; table < 2; ++table) {
      // The same run takes the table twice. Its row count must start afresh, 3 both times, though
      // the second pass begins with record 1 straight after record 3, while the total goes on to
      // 6. Record 2 has no place in the CSV output and counts all the same.
      ASSERT_TRUE(run.table("T", kPeople, values));
      EXPECT_EQ(run.context.table.rows, 3) << format;
    }
    EXPECT_EQ(run.context.progress.total_rows, 6) << format;
  }
}

// ---------------------------------------------------------------------------------------------
// The data stream

TEST(DataStream, PassesOnEveryByteInOrderAcrossItsBuffer) {
  // Small pieces across several buffer fills, single bytes, and one piece larger than the buffer.
  std::string expected;
  MemoryStream stream;
  {
    DataStream out(stream.get(), false);
    const std::string piece = "0123456789abcdefghijklmnopqrstuvwxyz,";
    // A round writes 38 bytes, 37 by write and one by put, until at least three buffer sizes have
    // gone through, so both calls meet a buffer in various states of filling.
    for (std::size_t written = 0; written < 3 * DataStream::kDataBufferSize;) {
      out.write(piece);
      out.put('\n');
      expected += piece + "\n";
      written += piece.size() + 1;
    }
    const std::string large(DataStream::kDataBufferSize + 5, 'L');
    out.write(large);
    // An empty write right after the oversized piece must add nothing and must not disturb the
    // order of the byte that follows.
    out.write("");
    out.put('!');
    expected += large + "!";
    EXPECT_TRUE(out.flush());
  }
  const std::string text = stream.text();
  EXPECT_EQ(text.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both long texts; the sizes
  // checked above already tell whether bytes were lost or added.
  EXPECT_TRUE(text == expected);
}

// A write reports nothing itself, so a caller learns of lost bytes from close and finds the cause
// in error. The failure has to persist: a second close that returned true would hide it. Opening a
// file in a folder that does not exist gives a null pointer and does not create the folder.
TEST(DataStream, ALostWriteMakesCloseFail) {
  std::FILE* full = open_full_stream();
  ASSERT_NE(full, nullptr);
  DataStream out(full, true);
  out.write("lost on a full device");
  EXPECT_FALSE(out.close());
  EXPECT_EQ(out.error(), ENOSPC);
  EXPECT_FALSE(out.close()) << "the failure stays";

  TempDir dir;
  const std::unique_ptr<DataStream> file = DataStream::open((dir / "kept.csv").string());
  ASSERT_NE(file, nullptr);
  file->write("kept");
  EXPECT_TRUE(file->close());
  EXPECT_EQ(read_file(dir / "kept.csv"), "kept");
  EXPECT_EQ(DataStream::open((dir / "missing/x.csv").string()), nullptr);
}

TEST(DataStream, OnATerminalEachRowIsPassedOnAtOnce) {
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  // In its usual mode a terminal can turn a line feed into a carriage return and a line feed, and
  // the text read at the master end would then differ from what was written.
  termios mode{};
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  cfmakeraw(&mode);  // bytes pass as they are
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
  // Returns 1 when there is something to read and 0 when the time runs out. Checking it before
  // take keeps a missing row from blocking the test in read.
  const auto waiting = [master](int milliseconds) {
    pollfd ready{master, POLLIN, 0};
    return poll(&ready, 1, milliseconds);
  };
  const auto take = [master] {
    char bytes[64];
    const ssize_t got = read(master, bytes, sizeof bytes);
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
  };
  {
    DataStream out(fdopen(terminal, "w"), true);
    out.write("a,b\n");
    out.end_row();
    ASSERT_EQ(waiting(5000), 1) << "a finished row reaches the terminal before the stream ends";
    EXPECT_EQ(take(), "a,b\n");
    // No end_row follows the second row, so its first two bytes must stay back, and the complete
    // row is expected only after the block has ended the stream.
    out.write("c,");
    EXPECT_EQ(waiting(100), 0) << "an unfinished row stays in the buffer";
    out.put('d');
    out.put('\n');
  }
  ASSERT_EQ(waiting(5000), 1);
  EXPECT_EQ(take(), "c,d\n");
  close(master);
}

// ---------------------------------------------------------------------------------------------
// Through the binary

// People (Ann 31; Bob with an age that ends as none), Orders (Pen) and Empty (no records).
Hbam7Database people_orders_empty() {
  Hbam7Database db;
  db.table(1, "People")
      .column(1, "name")
      .column(2, "age")
      .record(1, {{1, "Ann"}, {2, "31"}})
      .record(2, {{1, "Bob"}, pool_ref(2, 0x99)});  // no object 0x99: no value
  db.table(2, "Orders").column(1, "item").record(1, {{1, "Pen"}});
  db.table(3, "Empty").column(1, "x");
  return db;
}

// The files named here are compared and others that may appear are not looked for. Standard output
// is compared in all cases, so an empty out also says that nothing was printed beside the files.
struct BinaryCase {
  std::vector<std::string> args;
  std::string out;                                         // standard output
  std::vector<std::pair<std::string, std::string>> files;  // relative path, exact bytes
};

TEST(WritersThroughTheBinary, EveryPlanAndLayoutGivesTheExactBytes) {
  const std::string compact_document =
      "{\"People\": [{\"name\": \"Ann\",\"age\": \"31\"},{\"name\": \"Bob\",\"age\": null}],"
      "\"Orders\": [{\"item\": \"Pen\"}],\"Empty\": []}";
  const std::string pretty_document =
      "{\n\n"
      "  \"People\": [\n\n"
      "    {\n      \"name\": \"Ann\",\n      \"age\": \"31\"\n    },\n"
      "    {\n      \"name\": \"Bob\",\n      \"age\": null\n    }\n"
      "  ],\n"
      "  \"Orders\": [\n\n"
      "    {\n      \"item\": \"Pen\"\n    }\n"
      "  ],\n"
      "  \"Empty\": [\n\n"
      "  ]\n"
      "}\n";
  // Tables that share one CSV output are separated by an empty line. With --no-header the
  // separator before Empty remains although Empty itself adds nothing, hence the line feed at the
  // end of "Pen\n\n". A path ending in a slash gives a file per table without separators, and the
  // program has to make that folder, as the test does not.
  const std::vector<BinaryCase> cases = {
      {{}, "name,age\nAnn,31\nBob,\n\nitem\nPen\n\nx\n", {}},
      {{"--no-header"}, "Ann,31\nBob,\n\nPen\n\n", {}},
      {{"-o", "all.csv"}, "", {{"all.csv", "name,age\nAnn,31\nBob,\n\nitem\nPen\n\nx\n"}}},
      {{"-o", "out/", "--no-header"},
       "",
       {{"out/People.csv", "Ann,31\nBob,\n"}, {"out/Orders.csv", "Pen\n"}, {"out/Empty.csv", ""}}},
      {{"-f", "json"}, compact_document, {}},
      {{"-f", "json", "--pretty"}, pretty_document, {}},
      {{"-f", "json", "--pretty", "-o", "all.json"}, "", {{"all.json", pretty_document}}},
      {{"-f", "json", "-o", "out/"},
       "",
       {{"out/People.json",
         "[{\"name\": \"Ann\",\"age\": \"31\"},{\"name\": \"Bob\",\"age\": null}]"},
        {"out/Orders.json", "[{\"item\": \"Pen\"}]"},
        {"out/Empty.json", "[]"}}},
      {{"-f", "json", "--pretty", "-o", "out/"},
       "",
       {{"out/People.json",
         "[\n\n"
         "  {\n    \"name\": \"Ann\",\n    \"age\": \"31\"\n  },\n"
         "  {\n    \"name\": \"Bob\",\n    \"age\": null\n  }\n"
         "]\n"},
        {"out/Orders.json", "[\n\n  {\n    \"item\": \"Pen\"\n  }\n]\n"},
        {"out/Empty.json", "[\n\n]\n"}}},
      {{"-f", "json", "-t", "Orders"}, "{\"Orders\": [{\"item\": \"Pen\"}]}", {}},
  };
  for (const BinaryCase& test : cases) {
    std::string label;
    for (const std::string& arg : test.args) label += arg + " ";
    SCOPED_TRACE(label);
    // A new folder for each case keeps files written by an earlier one from satisfying this one,
    // as several cases use the same names.
    TempDir dir;
    dir.write("in.fmp12", people_orders_empty().build());
    std::vector<std::string> args = test.args;
    args.push_back("in.fmp12");
    const RunResult result = run_kelpsift(args, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    // Bob's age refers to an object that does not exist; that must count as no value, without a
    // message and without a failing status.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, test.out);
    for (const auto& [path, bytes] : test.files) EXPECT_EQ(read_file(dir / path), bytes) << path;
  }
}

}  // namespace
}  // namespace kelpsift::test
