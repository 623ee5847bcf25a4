// kelpsift -l: the table names of builder-made files on standard output, one per line, in table
// id order, and nothing else written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/harness.h"

namespace kelpsift::test {
namespace {

std::vector<std::string> directory_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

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
  };
  const Case cases[] = {
      {"-l", {"-l", "shop.fmp12"}},
      {"-t does not filter the listing", {"-l", "-t", "Kunden", "shop.fmp12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("shop.fmp12", several_tables().build());
    const RunResult result = run_kelpsift(c.args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Kunden\nBestellungen (alt) — 注文\nZahlungen\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"shop.fmp12"});
  }
}

TEST(ListTables, OlderLayoutListsTheFileName) {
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
  database.table(1).column(1, "a");
  TempDir dir;
  dir.write("empty.fmp12", database.build());
  const RunResult result = run_kelpsift({"-l", "empty.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"empty.fmp12"});
}

}  // namespace
}  // namespace kelpsift::test
