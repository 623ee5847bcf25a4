// kelpsift -l: the table names of builder-made files on standard output, one per line, in table
// id order, and nothing else written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

// Runs kelpsift with -l or --schema on files written by a builder into a fresh TempDir, then
// compares the exit status and the exact text of standard output. Where standard error and the
// directory tree are compared too, an empty error stream and a lone input file show that listing
// leaves no log or export behind. The database built here gets its tables in the order 7, 1, 2, 4,
// so a listing in id order cannot come from insertion order. Table 4 has a column but no name, and
// so must be missing from the output.
Hbam7Database several_tables() {
  Hbam7Database database;
  database.table(7, "Zahlungen").column(1, "Betrag").record(1, {{1, "12"}});
  database.table(1, "Kunden").column(1, "Name").record(1, {{1, "Ann"}});
  database.table(2, "Bestellungen (alt) — 注文");
  database.table(4).column(1, "unnamed table");
  return database;
}

TEST(ListTables, NamesInIdOrderAndNothingElse) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  };
  // The second case gives -t Zahlungen before -t Kunden, yet expects Kunden (id 1) before
  // Zahlungen (id 7): -t selects tables and has no say in their order.
  const Case cases[] = {
      {"-l", {"-l", "shop.fmp12"}, "Kunden\nBestellungen (alt) — 注文\nZahlungen\n"},
      {"-t lists the tables it names, in the file's order",
       {"-l", "-t", "Zahlungen", "-t", "Kunden", "shop.fmp12"},
       "Kunden\nZahlungen\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("shop.fmp12", several_tables().build());
    const RunResult result = run_kelpsift(c.args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(directory_tree(dir.path()), std::vector<std::string>{"shop.fmp12"});
  }
}

TEST(ListTables, OlderLayoutListsTheFileName) {
  // This builder is given no table name, so the expected "Invoices" can come only from the file
  // name less its extension; renaming the file below changes the expected output.
  OlderDatabase database;
  database.column(1, "Amount").record(1, {{1, "3"}});
  TempDir dir;
  dir.write("Invoices.fp5", database.build());
  const RunResult result = run_kelpsift({"-l", "Invoices.fp5"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Invoices\n");
  EXPECT_EQ(result.err, "");
}

TEST(ListTables, FileWithoutTablesListsNothing) {
  Hbam7Database database;
  // The table has a column but no name, which is enough to keep it out of the list; an empty list
  // still counts as success.
  database.table(1).column(1, "a");
  TempDir dir;
  dir.write("empty.fmp12", database.build());
  const RunResult result = run_kelpsift({"-l", "empty.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(directory_tree(dir.path()), std::vector<std::string>{"empty.fmp12"});
}

// A name is one line: control characters in names are shown as escapes, in -l and --schema.
TEST(ListTables, ControlCharactersInNamesAreEscaped) {
  Hbam7Database database;
  // The names hold real control characters. Newline, tab and carriage return come out as the short
  // escapes \n, \t and \r, while ESC and BEL come out in hex as \x1b and \x07. Unescaped, the
  // newline would split a listing line and the tab would add a field to the --schema row.
  database.table(1, "two\nlines\x1b[31m\a").column(1, "tab\there\r", {1, 2, 0, 1});
  TempDir dir;
  dir.write("odd.fmp12", database.build());
  const RunResult listing = run_kelpsift({"-l", "odd.fmp12"}, dir.path());
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, "two\\nlines\\x1b[31m\\x07\n");
  const RunResult schema = run_kelpsift({"--schema", "odd.fmp12"}, dir.path());
  EXPECT_EQ(schema.status, 0);
  EXPECT_EQ(schema.out,
            "table\tcolumn\ttype\tkind\toptions\n"
            "two\\nlines\\x1b[31m\\x07\ttab\\there\\r\tnumber\tnormal\t\n");
}

// --schema: one line per column with its type, kind and options, in -l order; no log, status 0.
TEST(ListSchema, EveryColumnWithTypeKindAndOptions) {
  Hbam7Database database;
  // Matched with the expected rows, the four numbers are kind (1 normal, 2 calculation, 3
  // summary), type (1 text, 2 number, 3 date, 4 time, 5 timestamp, 6 container), option bits (0x01
  // global, 0x02 unstored) and repetitions, which are printed for Phones with 4 but not for
  // columns with 1.
  database.table(2, "Orders")
      .column(1, "Total", {3, 2, 0, 1})
      .column(2, "When", {1, 5, 0, 1})
      .column(3, "Phones", {1, 1, 0, 4})
      .column(4, "Shown", {2, 1, 0x02, 1})
      .column(5, "Setting", {1, 4, 0x01, 1})
      .column(6, "Picture", {1, 6, 0, 1})
      .column(7, "Day", {1, 3, 0, 1});
  database.table(1, "People").column(1, "Name").column(2, "Odd");
  database.table(1).definitions[2] = Bytes(20, 1);  // a definition of another length: text
  TempDir dir;
  dir.write("shop.fmp12", database.build());
  const RunResult result = run_kelpsift({"--schema", "shop.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "table\tcolumn\ttype\tkind\toptions\n"
            "People\tName\ttext\tnormal\t\n"
            "People\tOdd\ttext\tnormal\t\n"
            "Orders\tTotal\tnumber\tsummary\t\n"
            "Orders\tWhen\ttimestamp\tnormal\t\n"
            "Orders\tPhones\ttext\tnormal\trepetitions 4\n"
            "Orders\tShown\ttext\tcalculation\tunstored\n"
            "Orders\tSetting\ttime\tnormal\tglobal\n"
            "Orders\tPicture\tcontainer\tnormal\t\n"
            "Orders\tDay\tdate\tnormal\t\n");
  EXPECT_EQ(directory_tree(dir.path()), std::vector<std::string>{"shop.fmp12"});

  // Several files: each line names its file, under one header.
  dir.write("two.fmp12", database.build());
  const RunResult both = run_kelpsift({"--schema", "shop.fmp12", "two.fmp12"}, dir.path());
  EXPECT_EQ(both.status, 0);
  // The header is 35 characters and its newline sits at index 35, so a search from 40 skips it and
  // finds the end of the first data row. A longer header needs a larger start value.
  EXPECT_EQ(both.out.substr(0, both.out.find('\n', 40) + 1),
            "file\ttable\tcolumn\ttype\tkind\toptions\nshop.fmp12\tPeople\tName\ttext\tnormal\t\n");
}

}  // namespace
}  // namespace kelpsift::test
