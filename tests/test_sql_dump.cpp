// -f sql through the built binary on builder-made files, loaded into real servers: the
// PostgreSQL script with psql into a private cluster (initdb and pg_ctl in a temporary
// directory, a Unix socket there and no TCP port, run as an unprivileged user when the test runs
// as root), the sqlite dialect with the sqlite3 shell; every table read back and compared
// with what the file holds, and with the --typed CSV export of the same file (builder files and
// the real databases).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "output/printable.h"
#include "reader/conventions.h"
#include "reader/db_file.h"
#include "reader/typed_values.h"
#include "support/db_builder.h"
#include "support/export_run.h"
#include "support/harness.h"
#include "writers/sql.h"
#include "writers/sql_keys.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs a shell command line with standard input from input (when given).
CommandResult run_command(const std::string& command, const fs::path& input = {}) {
  std::string line = command;
  if (!input.empty()) line += " < '" + input.string() + "'";
  line += " 2>&1";
  CommandResult result;
  std::FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), read);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The bin directory of an installed PostgreSQL server (Debian: /usr/lib/postgresql/N/bin).
std::optional<fs::path> postgresql_bin() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && fs::exists(bin / "psql")) {
      return bin;
    }
  }
  return std::nullopt;
}

// A private PostgreSQL cluster for this test program: started on first use, stopped at exit.
// PostgreSQL refuses to run as root, so as root the cluster belongs to the user nobody.
class Cluster {
 public:
  static Cluster* get() {
    static std::unique_ptr<Cluster> cluster = start();
    return cluster.get();
  }

  ~Cluster() {
    run_command(as_user_ + "'" + (bin_ / "pg_ctl").string() + "' -D '" + data_.string() +
                "' -m fast -w stop");
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  // A new database loaded from the script; psql's output on failure.
  CommandResult load(const std::string& database, const fs::path& script) {
    const CommandResult created = psql("postgres", "-c 'CREATE DATABASE \"" + database + "\"'");
    if (created.status != 0) return created;
    return psql(database, "", script);
  }

  // The table as CSV with a header, every value quoted so that NULL (unquoted empty) and the
  // empty text ("") differ; the SQL comes on standard input, so the name needs no shell quoting.
  std::string table_csv(const std::string& database, const std::string& table_identifier,
                        const fs::path& scratch) {
    const fs::path query = scratch / "query.sql";
    std::FILE* file = std::fopen(query.c_str(), "w");
    std::fprintf(file, "COPY %s TO STDOUT WITH (FORMAT csv, HEADER, FORCE_QUOTE *);\n",
                 table_identifier.c_str());
    std::fclose(file);
    const CommandResult result = psql(database, "", query);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  CommandResult psql(const std::string& database, const std::string& arguments,
                     const fs::path& input = {}) {
    return run_command(as_user_ + "'" + (bin_ / "psql").string() + "' -X -q -h '" + dir_.string() +
                           "' -U kelpsift -d '" + database + "' -v ON_ERROR_STOP=1 " + arguments,
                       input);
  }

  std::string problem;  // why the cluster could not start

 private:
  static std::unique_ptr<Cluster> start() {
    auto cluster = std::make_unique<Cluster>();
    const std::optional<fs::path> bin = postgresql_bin();
    if (!bin) {
      cluster->problem = "PostgreSQL is not installed (Debian package postgresql)";
      return cluster;
    }
    cluster->bin_ = *bin;
    char pattern[] = "/tmp/kelpsift-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      cluster->problem = "cannot make a temporary directory";
      return cluster;
    }
    cluster->dir_ = pattern;
    cluster->data_ = cluster->dir_ / "data";
    if (geteuid() == 0) {
      const std::optional<SystemUser> nobody = unprivileged_user();
      cluster->as_user_ = "runuser -u nobody -- ";
      if (!nobody) {
        cluster->problem = "no user nobody to run the server as";
        return cluster;
      }
      if (chown(pattern, nobody->uid, nobody->gid) != 0) {
        cluster->problem = "cannot give the directory away";
      }
    }
    const CommandResult init =
        run_command(cluster->as_user_ + "'" + (*bin / "initdb").string() + "' -D '" +
                    cluster->data_.string() + "' -A trust -U kelpsift -E UTF8 --locale=C");
    if (init.status != 0) {
      cluster->problem = "initdb failed: " + init.output;
      return cluster;
    }
    const CommandResult started = run_command(
        cluster->as_user_ + "'" + (*bin / "pg_ctl").string() + "' -D '" + cluster->data_.string() +
        "' -o \"-k '" + cluster->dir_.string() + "' -c listen_addresses=''\" -l '" +
        (cluster->dir_ / "server.log").string() + "' -w start");
    if (started.status != 0) cluster->problem = "pg_ctl start failed: " + started.output;
    return cluster;
  }

  fs::path bin_;
  fs::path dir_;
  fs::path data_;
  std::string as_user_;  // the prefix that runs a command as the cluster's owner
};

// The cluster, or the test is skipped (not root: nothing installs PostgreSQL) or fails (root:
// `make test` installs it).
#define REQUIRE_CLUSTER(cluster)                                                         \
  Cluster* cluster = Cluster::get();                                                     \
  if (!cluster->problem.empty()) {                                                       \
    if (geteuid() != 0) GTEST_SKIP() << "PostgreSQL test skipped: " << cluster->problem; \
    FAIL() << cluster->problem;                                                          \
  }

// One column of the test files: its number, name and field definition.
struct Column {
  std::uint32_t number;
  std::string name;
  FieldSpec wanted;
};
constexpr FieldSpec kText{1, 1};
constexpr FieldSpec kNumber{1, 2};
constexpr FieldSpec kDate{1, 3};
constexpr FieldSpec kTime{1, 4};
constexpr FieldSpec kTimestamp{1, 5};
constexpr FieldSpec kContainer{1, 6};

Hbam7Table& with_columns(Hbam7Table& table, const std::vector<Column>& columns) {
  for (const Column& column : columns) table.column(column.number, column.name, column.wanted);
  return table;
}

const std::vector<Column> kTypedColumns = {{1, "Name", kText},
                                           {2, "Amount", kNumber},
                                           {3, "Day", kDate},
                                           {4, "At", kTime},
                                           {5, "Stamp", kTimestamp}};

// Repetition r (2 or more) of column c as the file stores it: a value under ref c * 256 + 128 + r.
FieldValue repetition(std::uint32_t c, std::uint32_t r, std::string_view text) {
  return text_value(c * 256 + 128 + r, text, Storage::simple);
}

// A -f sql run over db and the dump loaded into its own database; the load's output on failure.
struct PostgresDump {
  ExportRun run;
  std::string database;

  PostgresDump(Cluster& cluster, const Database& db, const std::string& name,
               std::vector<std::string> extra = {})
      : run(db, arguments(extra)), database(name) {
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    const CommandResult loaded = cluster.load(database, run.dir / "dump.sql");
    EXPECT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_EQ(loaded.output, "");
  }

  static std::vector<std::string> arguments(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-f", "sql", "-o", "dump.sql"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string table(Cluster& cluster, const std::string& identifier) {
    return cluster.table_csv(database, identifier, run.dir.path());
  }
  std::string script() const { return read_file(run.dir / "dump.sql"); }
};

// What PostgreSQL shows for a column of each type (the script's definitions).
std::string column_types(Cluster& cluster, const std::string& database, const std::string& table) {
  fs::path query = fs::temp_directory_path() / ("kelpsift-types-" + std::to_string(getpid()));
  std::FILE* file = std::fopen(query.c_str(), "w");
  std::fprintf(file,
               "SELECT column_name || ' ' || data_type FROM information_schema.columns WHERE "
               "table_name = '%s' ORDER BY ordinal_position;\n",
               table.c_str());
  std::fclose(file);
  const CommandResult result = cluster.psql(database, "-A -t", query);
  fs::remove(query);
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// ---- each convention block, each type ----

struct ConventionCase {
  const char* region;
  ConventionsSpec conventions;
  std::vector<std::vector<std::string>> stored;  // per record: Name, Amount, Day, At, Stamp
  std::string expected_csv;                      // COPY ... CSV of the table
};

std::vector<ConventionCase> convention_cases() {
  const std::string header = "Name,Amount,Day,At,Stamp\n";
  return {
      {"US",
       us_conventions(),
       {{"Ann", "1,234.50", "6/8/2025", "3:43:26 PM", "6/8/2025 3:43:26 PM"},
        {"Bob", ".61717746826699493301", "12/31/1999", "0:00:01", "2/29/2024 12:00:00 AM"}},
       header + "\"Ann\",\"1234.50\",\"2025-06-08\",\"15:43:26\",\"2025-06-08 15:43:26\"\n" +
           "\"Bob\",\"0.61717746826699493301\",\"1999-12-31\",\"00:00:01\","
           "\"2024-02-29 00:00:00\"\n"},
      {"UK",
       uk_conventions(),
       {{"Ann", "1,234.5", "21/09/2020", "15:05", "21/09/2020 14:51:29"}},
       header + "\"Ann\",\"1234.5\",\"2020-09-21\",\"15:05:00\",\"2020-09-21 14:51:29\"\n"},
      {"German",
       german_conventions(),
       {{"Ann", "-1.234.567,00", "3.01.2019", "00:27:19", "3.01.2019 00:27:19"},
        // Mixed timestamp forms in one column: a fraction after the decimal comma, dashes.
        {"Bob", "41,49", "17-04-2017", "15:20:35,542", "16.05.2017 15:20:35,542"},
        {"Cy", "0", "2017-04-17", "17:49", "17-04-2017 17:49:39"}},
       header + "\"Ann\",\"-1234567.00\",\"2019-01-03\",\"00:27:19\",\"2019-01-03 00:27:19\"\n" +
           "\"Bob\",\"41.49\",\"2017-04-17\",\"15:20:35.542\",\"2017-05-16 15:20:35.542\"\n" +
           "\"Cy\",\"0\",\"2017-04-17\",\"17:49:00\",\"2017-04-17 17:49:39\"\n"},
      {"Turkish",
       turkish_conventions(),
       {{"\xC3\x87i\xC4\x9F"
         "dem",
         "1.234,56", "21.09.2020", "3:05 \xC3\x96S", "21.09.2020 11:05 \xC3\x96\xC3\x96"}},
       header + "\"\xC3\x87i\xC4\x9F"
                "dem\",\"1234.56\",\"2020-09-21\",\"15:05:00\",\"2020-09-21 11:05:00\"\n"},
  };
}

Hbam7Database typed_file(const ConventionsSpec& conventions,
                         const std::vector<std::vector<std::string>>& stored) {
  Hbam7Database db;
  db.conventions = conventions_block(conventions);
  Hbam7Table& table = with_columns(db.table(1, "Typed"), kTypedColumns);
  for (std::size_t r = 0; r < stored.size(); ++r) {
    std::vector<FieldValue> values;
    for (std::size_t c = 0; c < stored[r].size(); ++c) {
      if (!stored[r][c].empty())
        values.push_back({static_cast<std::uint32_t>(c + 1), stored[r][c]});
    }
    table.record(r + 1, values);
  }
  return db;
}

TEST(SqlDumpPostgres, EveryTypeInEachConventionBlock) {
  REQUIRE_CLUSTER(cluster);
  int n = 0;
  for (const ConventionCase& c : convention_cases()) {
    SCOPED_TRACE(c.region);
    PostgresDump dump(*cluster, typed_file(c.conventions, c.stored), "conv" + std::to_string(++n));
    EXPECT_EQ(dump.table(*cluster, "\"Typed\""), c.expected_csv);
    EXPECT_EQ(column_types(*cluster, dump.database, "Typed"),
              "Name text\nAmount numeric\nDay date\nAt time without time zone\n"
              "Stamp timestamp without time zone\n");
  }
}

// ---- the script itself ----

// The rows as one COPY in its text format, or with --sql-inserts as multi-row INSERTs; both
// load to the same table.
TEST(SqlDumpPostgres, ScriptShape) {
  REQUIRE_CLUSTER(cluster);
  Hbam7Database db;
  with_columns(db.table(1, "People"), {{1, "name", kText}, {2, "age", kNumber}})
      .record(1, {{1, "Ann"}, {2, "31"}})
      .record(2, {{1, "O'Brien \\ \"x\""}})
      .record(3, {{2, "007"}});
  const std::string create =
      "SET client_encoding = 'UTF8';\n"
      "SET standard_conforming_strings = on;\n"
      "BEGIN;\n"
      "CREATE TABLE \"People\" (\n"
      "  \"name\" text,\n"
      "  \"age\" numeric\n"
      ");\n";
  const struct {
    std::vector<std::string> options;
    std::string rows;
  } cases[] = {
      {{},
       "COPY \"People\" (\"name\", \"age\") FROM stdin;\n"
       "Ann\t31\n"
       "O'Brien \\\\ \"x\"\t\\N\n"
       "\\N\t7\n"
       "\\.\n"},
      {{"--sql-inserts"},
       "INSERT INTO \"People\" (\"name\", \"age\") VALUES\n"
       "('Ann',31),\n"
       "('O''Brien \\ \"x\"',NULL),\n"
       "(NULL,7);\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "COPY" : c.options[0]);
    PostgresDump dump(*cluster, db, "shape" + std::to_string(++n), c.options);
    EXPECT_EQ(dump.script(), create + c.rows + "COMMIT;\n");
    EXPECT_EQ(dump.table(*cluster, "\"People\""),
              "name,age\n\"Ann\",\"31\"\n\"O'Brien \\ \"\"x\"\"\",\n,\"7\"\n");
  }
}

// ---- values that do not read as their type ----

TEST(SqlDumpPostgres, ColumnsWithUnreadableValuesAreDeclaredText) {
  REQUIRE_CLUSTER(cluster);
  Hbam7Database db;
  db.conventions = conventions_block(us_conventions());
  with_columns(db.table(1, "Mixed"), kTypedColumns)
      .record(1, {{1, "a"}, {2, "1,234.5"}, {3, "1/2/2020"}, {4, "10:00"}, {5, "1/2/2020 10:00"}})
      .record(2, {{1, "b"}, {2, "twelve"}, {3, "2/31/2020"}, {4, "25:00"}, {5, "1/2/2020"}})
      .record(3, {{1, "c"}, {2, "-0"}, {3, "13/1/2020"}, {4, "10:00:00.1234567"}});
  PostgresDump dump(*cluster, db, "unreadable");
  // Every value keeps its stored text, the readable ones too.
  EXPECT_EQ(dump.table(*cluster, "\"Mixed\""),
            "Name,Amount,Day,At,Stamp\n"
            "\"a\",\"1,234.5\",\"1/2/2020\",\"10:00\",\"1/2/2020 10:00\"\n"
            "\"b\",\"twelve\",\"2/31/2020\",\"25:00\",\"1/2/2020\"\n"
            "\"c\",\"-0\",\"13/1/2020\",\"10:00:00.1234567\",\n");
  EXPECT_EQ(column_types(*cluster, dump.database, "Mixed"),
            "Name text\nAmount text\nDay text\nAt text\nStamp text\n");
  EXPECT_TRUE(dump.run.logged(
      "dump.log",
      "[WARN] Table 'Mixed': column 'Amount' declared text: the value 'twelve' does not read "
      "as a number"));
  EXPECT_TRUE(dump.run.logged(
      "dump.log",
      "[WARN] Table 'Mixed': column 'Day' declared text: the value '2/31/2020' does not read "
      "as a date"));
  EXPECT_TRUE(dump.run.logged("dump.log",
                              "[WARN] Table 'Mixed': column 'At' declared text: the value "
                              "'25:00' does not read as a time"));
}

TEST(SqlDumpPostgres, ValuesThatPostgresqlCannotKeepExactly) {
  REQUIRE_CLUSTER(cluster);
  Hbam7Database db;
  with_columns(db.table(1, "T"), {{1, "zero", kNumber}, {2, "fine", kTime}, {3, "year", kDate}})
      .record(1, {{1, "-0"}, {2, "10:00:00.1234567"}, {3, "1/1/0000"}});
  PostgresDump dump(*cluster, db, "inexact");
  EXPECT_EQ(dump.table(*cluster, "\"T\""),
            "zero,fine,year\n\"-0\",\"10:00:00.1234567\",\"1/1/0000\"\n");
  EXPECT_TRUE(dump.run.logged("dump.log",
                              "[WARN] Table 'T': column 'zero' declared text: the number '-0' "
                              "has no exact form of that type"));
  EXPECT_TRUE(dump.run.logged("dump.log",
                              "[WARN] Table 'T': column 'fine' declared text: the time "
                              "'10:00:00.1234567' has no exact form of that type"));
}

// ---- numbers with every digit ----

const std::string k58Digits = "4265997460210782451048171816478307499584099296771425245781";

TEST(SqlDumpPostgres, HugeIntegersLongFractionsAndLeadingZeros) {
  REQUIRE_CLUSTER(cluster);
  Hbam7Database db;
  Hbam7Table& table = with_columns(db.table(1, "N"), {{1, "n", kNumber}});
  const std::vector<std::pair<std::string, std::string>> numbers = {
      {k58Digits, k58Digits},
      {"-" + k58Digits + ".5", "-" + k58Digits + ".5"},
      {".61717746826699493301", "0.61717746826699493301"},
      {"007", "7"},
      {"0.50", "0.50"},
      {"-007.10", "-7.10"},
      {"9223372036854775808", "9223372036854775808"},
      {"  41.49 ", "41.49"},
  };
  std::string expected = "n\n";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    table.record(i + 1, {{1, numbers[i].first}});
    expected += "\"" + numbers[i].second + "\"\n";
  }
  PostgresDump dump(*cluster, db, "numbers");
  EXPECT_EQ(dump.table(*cluster, "\"N\""), expected);
}

// ---- identifiers ----

TEST(SqlDumpPostgres, IdentifiersQuotedCutAndUnique) {
  REQUIRE_CLUSTER(cluster);
  const std::string euros(63, 'e');  // 63 bytes: at the limit
  std::string wide;                  // 21 euro signs, 63 bytes
  for (int i = 0; i < 21; ++i) wide += "\xE2\x82\xAC";
  Hbam7Database db;
  with_columns(db.table(1, "Say \"hi\""), {{1, "a\"b", kText},
                                           {2, "a\"b", kText},
                                           {3, euros, kText},
                                           {4, euros, kText},
                                           {5, wide, kText},
                                           {6, wide, kText},
                                           {7, "Name", kText},
                                           {8, "name", kText}})
      .record(1, {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "7"}, {8, "8"}});
  with_columns(db.table(2, "Say \"hi\""), {{1, "x", kText}}).record(1, {{1, "second"}});
  // name[1] ... name[3] of a 62-byte name: the name is cut so that each keeps its "[r]". An
  // ordinary column that meets one of them is cut and made unique as any name is.
  const std::string long_name(62, 'r');
  with_columns(db.table(3, "Reps"),
               {{1, long_name, {1, 1, 0, 3}}, {2, long_name.substr(0, 60) + "[2]", kText}})
      .record(1, {{1, "1"}, repetition(1, 2, "2"), repetition(1, 3, "3"), {2, "x"}});
  PostgresDump dump(*cluster, db, "names");
  const std::string cut_wide = wide.substr(0, 60) + "_2";  // 20 euro signs and the suffix
  EXPECT_EQ(dump.table(*cluster, "\"Say \"\"hi\"\"\""),
            "\"a\"\"b\",\"a\"\"b_2\"," + euros + "," + euros.substr(0, 61) + "_2," + wide + "," +
                cut_wide + ",Name,name\n" + "\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\"\n");
  EXPECT_EQ(dump.table(*cluster, "\"Say \"\"hi\"\"_2\""), "x\n\"second\"\n");
  const std::string cut_name = long_name.substr(0, 60);
  EXPECT_EQ(dump.table(*cluster, "\"Reps\""), cut_name + "[1]," + cut_name + "[2]," + cut_name +
                                                  "[3]," + cut_name + "[_2\n" +
                                                  "\"1\",\"2\",\"3\",\"x\"\n");
}

// ---- containers ----

const Bytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x5A, 0x00, 0x27};

std::string hex(const Bytes& bytes) {
  std::string text;
  constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

TEST(SqlDumpPostgres, ContainersAsBytea) {
  REQUIRE_CLUSTER(cluster);
  Hbam7Database db;
  with_columns(db.table(1, "Pics"), {{1, "name", kText}, {2, "pic", kContainer}})
      .record(1, {{1, "inline"}, container_value(2, kPng, 10)})
      .record(2, {{1, "pool"}, pool_ref(2, 0x2a)})
      .record(3, {{1, "lost"}, pool_ref(2, 0x99)})  // names no object
      .record(4, {{1, "a reference"}, {2, "image:/pictures/a.png"}})
      .pool_object(0x2a, kPng, 5, {3, 1, 5, 2, 4});
  PostgresDump dump(*cluster, db, "pics");
  const std::string reference = "image:/pictures/a.png";
  EXPECT_EQ(dump.table(*cluster, "\"Pics\""),
            "name,pic\n\"inline\",\"\\x" + hex(kPng) + "\"\n\"pool\",\"\\x" + hex(kPng) +
                "\"\n\"lost\",\n\"a reference\",\"\\x" +
                hex(Bytes(reference.begin(), reference.end())) + "\"\n");
}

// Values that COPY's text format must escape, and binary data of every byte but NUL (which a
// text value cannot hold), given back alike by COPY and by INSERTs.
TEST(SqlDumpPostgres, HostileValuesThroughCopy) {
  REQUIRE_CLUSTER(cluster);
  Bytes every_byte = kPng;  // a picture, so that the reader keeps its bytes
  for (int byte = 1; byte < 256; ++byte) every_byte.push_back(static_cast<std::uint8_t>(byte));
  const std::vector<std::string> texts = {
      "tab\there",
      "line\nbreak",
      "carriage\rreturn\r\n",
      "back\\slash \\\\ \\t \\N \\x41",
      "\\.",       // COPY's end marker, alone on its line
      "\\.\n\\.",  // and after a line break inside the value
      "\\N",       // COPY's NULL, as a text
      "",          // an empty text, not NULL
      "\x01\x1f\x7f control bytes",
      "long " + std::string(300, 'x') + "\t" + std::string(300, '\\'),
  };
  Hbam7Database db;
  Hbam7Table& table = with_columns(db.table(1, "Hostile\t\\."), {{1, "text\tname", kText},
                                                                 {2, "bytes", kContainer},
                                                                 {3, "n", kNumber},
                                                                 {4, "end\\.", kText}});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    table.record(i + 1, {{1, texts[i]},
                         container_value(2, every_byte),
                         {3, std::to_string(i)},
                         {4, texts[texts.size() - 1 - i]}});
  }
  table.record(texts.size() + 1, {{3, "-1"}});  // NULL in every other column
  std::string expected = "text\tname,bytes,n,end\\.\n";
  const auto quoted = [](const std::string& text) {
    std::string field = "\"";
    for (const char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
    return field + "\"";
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    expected += quoted(texts[i]) + ",\"\\x" + hex(every_byte) + "\",\"" + std::to_string(i) +
                "\"," + quoted(texts[texts.size() - 1 - i]) + "\n";
  }
  expected += ",,\"-1\",\n";
  int n = 0;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--sql-inserts"}}) {
    SCOPED_TRACE(options.empty() ? "COPY" : options[0]);
    PostgresDump dump(*cluster, db, "hostile" + std::to_string(++n), options);
    EXPECT_EQ(dump.table(*cluster, "\"Hostile\t\\.\""), expected);
    EXPECT_EQ(dump.script().find("\n\\.\n") != std::string::npos, options.empty());
  }
}

// An older-layout file has no definitions: its columns count as text, and one that holds
// pictures becomes bytea.
TEST(SqlDumpPostgres, OlderLayoutPicturesInATextColumn) {
  REQUIRE_CLUSTER(cluster);
  OlderDatabase db;
  db.column(1, "name").column(2, "photo");
  db.record(1, {{1, "Ann"}, bytes_value(2, kPng)}).record(2, {{1, "Bob"}, {2, "none yet"}});
  PostgresDump dump(*cluster, db, "older");
  const std::string none_yet = "none yet";
  EXPECT_EQ(dump.table(*cluster, "\"in\""),
            "name,photo\n\"Ann\",\"\\x" + hex(kPng) + "\"\n\"Bob\",\"\\x" +
                hex(Bytes(none_yet.begin(), none_yet.end())) + "\"\n");
  EXPECT_TRUE(dump.run.logged(
      "dump.log", "[WARN] Table 'in': column 'photo' declared bytea: it holds container data"));
}

// ---- many rows ----

TEST(SqlDumpPostgres, ManyRowsInSeveralStatementsAndTables) {
  REQUIRE_CLUSTER(cluster);
  Hbam7Database db;
  with_columns(db.table(1, "Big"), {{1, "i", kNumber}, {2, "s", kText}})
      .records(1234, [](std::uint64_t index) {
        return Record{index + 1, {{1, std::to_string(index)}, {2, std::string(index % 50, 'x')}}};
      });
  with_columns(db.table(2, "Small"), {{1, "k", kText}}).record(1, {{1, "v"}});
  db.table(3, "Empty\nDROP TABLE \"Big\"; --");  // no columns: named in a comment
  PostgresDump dump(*cluster, db, "big");
  std::string expected = "i,s\n";
  for (int i = 0; i < 1234; ++i) {
    expected += "\"" + std::to_string(i) + "\",\"" + std::string(i % 50, 'x') + "\"\n";
  }
  EXPECT_EQ(dump.table(*cluster, "\"Big\""), expected);
  EXPECT_EQ(dump.table(*cluster, "\"Small\""), "k\n\"v\"\n");
  const std::string script = dump.script();
  EXPECT_NE(script.find("-- \"Empty\\nDROP TABLE \"\"Big\"\"; --\" has no columns\n"),
            std::string::npos);
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++found;
    }
    return found;
  };
  EXPECT_EQ(count(script, "COPY \"Big\""), 1u);
  EXPECT_EQ(count(script, "INSERT"), 0u);
  const PostgresDump inserts(*cluster, db, "big_inserts", {"--sql-inserts"});
  EXPECT_EQ(count(inserts.script(), "INSERT INTO \"Big\""), 3u);  // 500 rows a statement
}

// Two tables, the first named to end a statement where a name is not quoted.
Hbam7Database two_tables_file() {
  Hbam7Database db;
  with_columns(db.table(1, "A\"; DROP"), {{1, "n", kNumber}}).record(1, {{1, "1"}});
  with_columns(db.table(2, "B"), {{1, "t", kText}}).record(1, {{1, "b"}}).record(2, {{1, "c"}});
  return db;
}

// -o DIR/: every table's script loads on its own.
TEST(SqlDumpPostgres, DirectoryModeWritesOneLoadableScriptPerTable) {
  REQUIRE_CLUSTER(cluster);
  Hbam7Database db;
  with_columns(db.table(1, "A"), {{1, "n", kNumber}}).record(1, {{1, "1"}});
  with_columns(db.table(2, "B"), {{1, "t", kText}}).record(1, {{1, "b"}});
  ExportRun run(db, {"-f", "sql", "-o", "out/"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_EQ(cluster->load("dirA", run.dir / "out" / "A.sql").status, 0);
  ASSERT_EQ(cluster->load("dirB", run.dir / "out" / "B.sql").status, 0);
  EXPECT_EQ(cluster->table_csv("dirA", "\"A\"", run.dir.path()), "n\n\"1\"\n");
  EXPECT_EQ(cluster->table_csv("dirB", "\"B\"", run.dir.path()), "t\n\"b\"\n");
}

// ---- the sqlite dialect ----

// A cell as read back with the SQLite library: its storage class and its value ("NULL" for
// none; a real in its shortest round-trip form; a blob in hexadecimal).
std::vector<std::vector<std::string>> sqlite_table(const fs::path& database,
                                                   const std::string& select) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_NULL:
          row.push_back("NULL");
          break;
        case SQLITE_INTEGER:
          row.push_back("integer " + std::to_string(sqlite3_column_int64(statement, i)));
          break;
        case SQLITE_FLOAT: {
          char buffer[64];
          const auto end =
              std::to_chars(buffer, buffer + sizeof buffer, sqlite3_column_double(statement, i),
                            std::chars_format::fixed);
          row.push_back("real " + std::string(buffer, end.ptr));
          break;
        }
        case SQLITE_TEXT:
          row.push_back("text " + std::string(reinterpret_cast<const char*>(
                                                  sqlite3_column_text(statement, i)),
                                              sqlite3_column_bytes(statement, i)));
          break;
        default: {
          const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, i));
          row.push_back("blob " + hex(Bytes(bytes, bytes + sqlite3_column_bytes(statement, i))));
          break;
        }
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

struct SqliteDump {
  ExportRun run;
  fs::path database;

  explicit SqliteDump(const Database& db)
      : run(db, {"-f", "sql", "--sql-dialect", "sqlite", "-o", "dump.sql"}),
        database(run.dir / "loaded.sqlite") {
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    const CommandResult loaded =
        run_command("sqlite3 -bail '" + database.string() + "'", run.dir / "dump.sql");
    EXPECT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_EQ(loaded.output, "");
  }
};

using Cells = std::vector<std::vector<std::string>>;

TEST(SqlDumpSqlite, TypedValuesKeepEveryDigit) {
  Hbam7Database db;
  db.conventions = conventions_block(german_conventions());
  with_columns(db.table(1, "T"), {{1, "n", kNumber}, {2, "d", kTimestamp}, {3, "pic", kContainer}})
      .record(1, {{1, "41,49"}, {2, "16.05.2017 15:20:35,542"}, container_value(3, kPng)})
      .record(2, {{1, "007"}, {2, "17-04-2017 17:49:39"}})
      .record(3, {{1, k58Digits}})
      .record(4, {{1, "0,50"}})
      .record(5, {{1, ".61717746826699493301"}})
      .record(6, {{1, "-0"}})
      .record(7, {{1, "9223372036854775807"}})
      .record(8, {{1, "9223372036854775808"}});
  SqliteDump dump(db);
  EXPECT_EQ(sqlite_table(dump.database, "SELECT * FROM \"T\" ORDER BY rowid"),
            (Cells{{"real 41.49", "text 2017-05-16T15:20:35.542", "blob " + hex(kPng)},
                   {"integer 7", "text 2017-04-17T17:49:39", "NULL"},
                   {"text " + k58Digits, "NULL", "NULL"},
                   {"text 0.50", "NULL", "NULL"},
                   {"text 0.61717746826699493301", "NULL", "NULL"},
                   {"text -0", "NULL", "NULL"},
                   {"integer 9223372036854775807", "NULL", "NULL"},
                   {"real 9223372036854775808", "NULL", "NULL"}}));
  EXPECT_EQ(sqlite_table(dump.database,
                         "SELECT name || ' ' || type FROM pragma_table_info('T') ORDER BY cid"),
            (Cells{{"text n "}, {"text d TEXT"}, {"text pic BLOB"}}));
}

// A table of more bytes than the writer keeps in memory goes through its temporary file.
TEST(SqlDumpSqlite, RowsBeyondTheMemoryOfTheWriter) {
  const auto long_text = [](std::uint64_t row) {
    std::string text(std::size_t{1} << 20, 'a');
    for (std::size_t i = 0; i < text.size(); i += 4099) text[i] = static_cast<char>('b' + row % 20);
    return text + std::to_string(row);
  };
  Hbam7Database db;
  with_columns(db.table(1, "Long"), {{1, "n", kNumber}, {2, "s", kText}})
      .records(24, [&](std::uint64_t index) {
        return Record{index + 1, {{1, std::to_string(index)}, {2, long_text(index)}}};
      });
  SqliteDump dump(db);
  Cells expected;
  for (std::uint64_t i = 0; i < 24; ++i) {
    expected.push_back({"integer " + std::to_string(i), "text " + long_text(i)});
  }
  const Cells actual = sqlite_table(dump.database, "SELECT * FROM \"Long\" ORDER BY rowid");
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected);  // not printed: 24 MiB
}

TEST(SqlDumpSqlite, UnreadableValuesNamesAndContainers) {
  Hbam7Database db;
  db.conventions = conventions_block(us_conventions());
  with_columns(db.table(1, "It's"), {{1, "Name", kText}, {2, "name", kDate}, {3, "x", kNumber}})
      .record(1, {{1, "O'Brien"}, {2, "2/31/2020"}, {3, "1,234"}})
      .record(2, {{1, "line\nbreak"}, {2, "2/28/2020"}});
  with_columns(db.table(2, "it's"), {{1, "p", kContainer}})
      .record(1, {pool_ref(1, 7)})
      .pool_object(7, kPng);
  SqliteDump dump(db);
  EXPECT_EQ(sqlite_table(dump.database, "SELECT * FROM \"It's\" ORDER BY rowid"),
            (Cells{{"text O'Brien", "text 2/31/2020", "integer 1234"},
                   {"text line\nbreak", "text 2/28/2020", "NULL"}}));
  EXPECT_EQ(sqlite_table(dump.database, "SELECT name FROM pragma_table_info('It''s') ORDER BY cid"),
            (Cells{{"text Name"}, {"text name_2"}, {"text x"}}));
  EXPECT_EQ(sqlite_table(dump.database, "SELECT * FROM \"it's_2\""),
            (Cells{{"blob " + hex(kPng)}}));
}

// ---- the script against the --typed CSV ----
//
// One file exported as --typed CSV and as a script loaded into a server holds the same tables,
// columns and values. Where the two rightly differ, one rule brings the loaded value to the
// CSV's form, and every column of every table is compared by it:
// - no value (NULL) is an empty CSV field;
// - a binary column (container data, or text that is not UTF-8) holds the bytes of the file the
//   CSV names for a container value, else the bytes of the CSV text; both are compared in hex;
// - PostgreSQL prints a timestamp with a space where the CSV has 'T'; its printing of dates,
//   times and numerics is the CSV's ISO text and plain decimal as it is;
// - a column declared text although its field reads as a type (it holds a value that does not
//   read, or one the server cannot keep exactly, such as "-0") holds the stored texts: each is
//   read as --typed reads it;
// - SQLite hands back an integer or a real, printed here in plain decimal, shortest form.

using Cell = std::optional<std::string>;  // none: NULL
using CellRows = std::vector<std::vector<Cell>>;

// CSV fields as written by the CSV export and by COPY; an unquoted empty field is none
// (COPY ... FORCE_QUOTE * quotes every value that is not NULL).
CellRows parse_csv(std::string_view text) {
  CellRows rows;
  std::vector<Cell> row;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string field;
    bool quoted = false;
    if (text[i] == '"') {
      quoted = true;
      for (++i; i < text.size(); ++i) {
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field += text[++i];
        } else {
          ++i;
          break;
        }
      }
    }
    while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
      field += text[i++];
    }
    row.push_back(quoted || !field.empty() ? Cell(field) : std::nullopt);
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    rows.push_back(std::move(row));
    row.clear();
  }
  return rows;
}

std::string hex_of_text(std::string_view text) {
  return hex(Bytes(text.begin(), text.end()));
}

// The file's field types by table and column, from --schema; the type of "name[r]" is the
// repeating field's.
class FieldTypes {
 public:
  explicit FieldTypes(const std::string& schema) {
    std::istringstream lines(schema);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      std::vector<std::string> parts;
      std::istringstream fields(line);
      for (std::string part; std::getline(fields, part, '\t');) parts.push_back(part);
      if (parts.size() >= 3) types_[{parts[0], parts[1]}] = parts[2];
    }
  }

  std::string of(const std::string& table, const std::string& column) const {
    auto found = types_.find({table, column});
    const std::size_t bracket = column.rfind('[');
    if (found == types_.end() && bracket != std::string::npos && column.ends_with(']')) {
      found = types_.find({table, column.substr(0, bracket)});
    }
    return found == types_.end() ? "text" : found->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::string> types_;
};

// A stored text read as --typed reads it (a text that does not read stays as it is).
struct TypedReading {
  FileConventions conventions;
  bool usable = true;  // the file's conventions can be read

  std::string read(const std::string& type, const std::string& text) const {
    if (!usable || text.empty()) return text;
    std::optional<std::string> typed;
    if (type == "number") {
      typed = is_plain_number(text, conventions) ? text : read_number(text, conventions);
    } else if (type == "date") {
      typed = read_date(text, conventions);
    } else if (type == "time") {
      typed = read_time(text, conventions);
    } else if (type == "timestamp") {
      typed = read_timestamp(text, conventions);
    }
    return typed.value_or(text);
  }
};

// A table as loaded: its column names, their declared types and the rows in the CSV's form
// (binary values in hex).
struct LoadedTable {
  std::vector<std::string> names;
  std::vector<std::string> types;
  std::vector<std::vector<std::string>> rows;
};

bool is_binary_type(const std::string& type) {
  return type == "bytea" || type == "BLOB";
}

// The --typed CSV export of input (in dir/typed/) and what the comparison needs of the file.
struct TypedExport {
  fs::path dir;
  std::map<std::string, CellRows> tables;  // by table name: header and rows
  FieldTypes field_types{""};
  TypedReading reading;

  TypedExport(const fs::path& input, const fs::path& run_dir) : dir(run_dir / "typed") {
    const RunResult csv = run_kelpsift({"--typed", "-o", "typed/", input.string()}, run_dir);
    EXPECT_EQ(csv.status, 0) << csv.err;
    const RunResult schema = run_kelpsift({"--schema", input.string()}, run_dir);
    EXPECT_EQ(schema.status, 0) << schema.err;
    field_types = FieldTypes(schema.out);
    ReaderError code = ReaderError::none;
    const DbFilePtr file = db_open(input.c_str(), &code);
    EXPECT_TRUE(file) << code;
    if (file) {
      const ConventionsReading conventions = read_conventions(*file);
      reading.conventions = conventions.conventions;
      reading.usable = conventions.source != ConventionsSource::unreadable;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".csv") continue;
      // A table without columns has a CSV file of an empty header line and no table in the
      // script.
      const std::string text = read_file(entry.path());
      if (text.empty() || text == "\n") continue;
      tables[entry.path().stem().string()] = parse_csv(text);
    }
  }

  // The CSV's rows as the script must give them back: binary columns in hex.
  std::vector<std::vector<std::string>> expected_rows(const std::string& table,
                                                      const std::vector<std::string>& types) {
    std::vector<std::vector<std::string>> rows;
    const CellRows& csv = tables.at(table);
    for (std::size_t r = 1; r < csv.size(); ++r) {
      std::vector<std::string> row;
      for (std::size_t c = 0; c < csv[r].size(); ++c) {
        const std::string text = csv[r][c].value_or("");
        const bool binary = c < types.size() && is_binary_type(types[c]);
        if (!binary || text.empty()) {
          row.push_back(text);
        } else if (fs::is_regular_file(dir / text)) {
          row.push_back(hex(read_bytes(dir / text)));
        } else {
          row.push_back(hex_of_text(text));
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  void expect_same(const std::string& table, const LoadedTable& loaded) {
    SCOPED_TRACE("table " + table);
    std::vector<std::string> header;
    for (const Cell& name : tables.at(table).front()) header.push_back(name.value_or(""));
    EXPECT_EQ(loaded.names, header);
    ASSERT_EQ(loaded.types.size(), header.size());
    const auto expected = expected_rows(table, loaded.types);
    EXPECT_EQ(loaded.rows.size(), expected.size());
    for (std::size_t r = 0; r < std::min(loaded.rows.size(), expected.size()); ++r) {
      EXPECT_EQ(loaded.rows[r], expected[r]) << "row " << r + 1;
    }
  }

  std::vector<std::string> table_names() const {
    std::vector<std::string> names;
    for (const auto& [name, rows] : tables) names.push_back(name);
    return names;
  }
};

std::string sql_literal(std::string_view text) {
  std::string literal = "'";
  for (const char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
  return literal + "'";
}

std::string sql_identifier(std::string_view text) {
  std::string identifier = "\"";
  for (const char c : text) identifier += c == '"' ? std::string("\"\"") : std::string(1, c);
  return identifier + "\"";
}

// One query's rows, fields separated by tabs (psql -A -t); the SQL comes on standard input.
std::vector<std::string> psql_lines(Cluster& cluster, const std::string& database,
                                    const std::string& sql, const fs::path& scratch,
                                    const std::string& options = "") {
  const fs::path query = scratch / "lines.sql";
  std::FILE* file = std::fopen(query.c_str(), "w");
  std::fputs(sql.c_str(), file);
  std::fclose(file);
  const CommandResult result = cluster.psql(database, "-A -t " + options, query);
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream out(result.output);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

LoadedTable postgresql_table(Cluster& cluster, const std::string& database,
                             const std::string& table, const FieldTypes& fields,
                             const TypedReading& reading, const fs::path& scratch) {
  LoadedTable loaded;
  loaded.types = psql_lines(cluster, database,
                            "SELECT data_type FROM information_schema.columns WHERE "
                            "table_schema = 'public' AND table_name = " +
                                sql_literal(table) + " ORDER BY ordinal_position;\n",
                            scratch);
  const CellRows rows = parse_csv(cluster.table_csv(database, sql_identifier(table), scratch));
  if (rows.empty()) return loaded;
  for (const Cell& name : rows.front()) loaded.names.push_back(name.value_or(""));
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      std::string value = rows[r][c].value_or("");
      const std::string& type = c < loaded.types.size() ? loaded.types[c] : "";
      if (type == "bytea" && value.starts_with("\\x")) {
        value.erase(0, 2);
      } else if (type == "timestamp without time zone" && value.size() > 10) {
        value[10] = 'T';
      } else if (type == "text" && c < loaded.names.size()) {
        value = reading.read(fields.of(table, loaded.names[c]), value);
      }
      row.push_back(value);
    }
    loaded.rows.push_back(row);
  }
  return loaded;
}

LoadedTable sqlite_loaded_table(const fs::path& database, const std::string& table,
                                const FieldTypes& fields, const TypedReading& reading) {
  LoadedTable loaded;
  for (const auto& row : sqlite_table(database, "SELECT name, type FROM pragma_table_info(" +
                                                    sql_literal(table) + ") ORDER BY cid")) {
    loaded.names.push_back(row[0].substr(5));  // "text name"
    loaded.types.push_back(row[1].substr(5));
  }
  for (const auto& cells :
       sqlite_table(database, "SELECT * FROM " + sql_identifier(table) + " ORDER BY rowid")) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string& cell = cells[c];
      const std::size_t space = cell.find(' ');
      const std::string kind = cell.substr(0, space);
      std::string value = space == std::string::npos ? "" : cell.substr(space + 1);
      if (kind == "text" && c < loaded.names.size()) {
        value = reading.read(fields.of(table, loaded.names[c]), value);
      }
      row.push_back(value);  // NULL: "", a blob in hex, a number in plain decimal
    }
    loaded.rows.push_back(row);
  }
  return loaded;
}

// ---- what both dialects do alike ----

// A dialect of -f sql: what chooses it, the columns a table may have, and the facts of its
// database that the tests read.
struct Dialect {
  const char* name;                 // as the messages name it
  std::vector<std::string> format;  // the options that choose it
  std::uint32_t column_limit;
  bool needs_cluster;       // a PostgreSQL server, else the sqlite3 shell and library
  bool storage_classes;     // its cells read back with their storage class ("integer 1")
  const char* drop_clause;  // what follows DROP TABLE IF EXISTS "name" with --clean
  const char* begin;        // the statement that begins a table's transaction
  const char* exists;       // its error when table "A"; DROP is made a second time
};

void PrintTo(const Dialect& dialect, std::ostream* out) {
  *out << dialect.name;
}

const Dialect kDialects[] = {
    {"PostgreSQL",
     {"-f", "sql"},
     1600,
     true,
     false,
     " CASCADE",
     "BEGIN;",
     "relation \"A\"; DROP\" already exists"},
    {"SQLite",
     {"-f", "sql", "--sql-dialect", "sqlite"},
     2000,
     false,
     true,
     "",
     "BEGIN TRANSACTION;",
     "table \"A\"\"; DROP\" already exists"},
};

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// A database of the dialect that scripts are loaded into: a database of the cluster, or an
// SQLite file in scratch. Cells read back as text, NULL as "NULL" (with the storage class in
// SQLite).
class DialectDatabase {
 public:
  DialectDatabase(const Dialect& dialect, Cluster* cluster, std::string name, fs::path scratch)
      : dialect_(dialect),
        cluster_(cluster),
        name_(std::move(name)),
        scratch_(std::move(scratch)),
        file_(scratch_ / (name_ + ".sqlite")) {}

  // The first load into a PostgreSQL database creates it.
  CommandResult load(const fs::path& script) {
    if (!dialect_.needs_cluster) {
      return run_command("sqlite3 -bail '" + file_.string() + "'", script);
    }
    if (!created_) {
      created_ = true;
      return cluster_->load(name_, script);
    }
    return cluster_->psql(name_, "", script);
  }

  Cells rows(const std::string& select) {
    if (!dialect_.needs_cluster) return sqlite_table(file_, select);
    Cells cells;
    for (const std::string& line :
         psql_lines(*cluster_, name_, select + ";\n", scratch_, "-P null=NULL")) {
      std::vector<std::string> row;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '|');) row.push_back(field);
      if (line.ends_with('|')) row.push_back("");
      cells.push_back(row);
    }
    return cells;
  }

  // A cell as rows() gives it back.
  std::string cell(const char* storage_class, const std::string& value) const {
    return dialect_.storage_classes ? storage_class + (" " + value) : value;
  }

  std::vector<std::string> table_names() {
    return first_cells(dialect_.needs_cluster
                           ? "SELECT table_name FROM information_schema.tables WHERE "
                             "table_schema = 'public' ORDER BY table_name COLLATE \"C\""
                           : "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY "
                             "name COLLATE BINARY");
  }

  std::vector<std::string> column_names(const std::string& table) {
    return first_cells(dialect_.needs_cluster
                           ? "SELECT column_name FROM information_schema.columns WHERE "
                             "table_schema = 'public' AND table_name = " +
                                 sql_literal(table) + " ORDER BY ordinal_position"
                           : "SELECT name FROM pragma_table_info(" + sql_literal(table) +
                                 ") ORDER BY cid");
  }

  LoadedTable table(const std::string& table, const FieldTypes& fields,
                    const TypedReading& reading) {
    if (!dialect_.needs_cluster) return sqlite_loaded_table(file_, table, fields, reading);
    return postgresql_table(*cluster_, name_, table, fields, reading, scratch_);
  }

 private:
  std::vector<std::string> first_cells(const std::string& select) {
    std::vector<std::string> values;
    for (const auto& row : rows(select)) {
      const std::string& value = row.at(0);
      values.push_back(dialect_.storage_classes ? value.substr(value.find(' ') + 1) : value);
    }
    return values;
  }

  const Dialect& dialect_;
  Cluster* cluster_;
  std::string name_;
  fs::path scratch_;
  fs::path file_;
  bool created_ = false;
};

class SqlDump : public ::testing::TestWithParam<Dialect> {};

INSTANTIATE_TEST_SUITE_P(Dialects, SqlDump, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<Dialect>& each) {
                           return std::string(each.param.name);
                         });

// The dialect of the test, and the cluster when it needs one (the PostgreSQL case skips or
// fails as REQUIRE_CLUSTER does).
#define REQUIRE_DIALECT(dialect, cluster) \
  const Dialect& dialect = GetParam();    \
  Cluster* cluster = nullptr;             \
  if (dialect.needs_cluster) {            \
    REQUIRE_CLUSTER(started);             \
    cluster = started;                    \
  }

// input exported both ways, the script (with the options given) loaded into a database of its
// own, every table compared with the CSV.
void expect_gives_back_typed_csv(const Dialect& dialect, Cluster* cluster, const fs::path& input,
                                 const fs::path& run_dir, const std::string& database,
                                 const std::vector<std::string>& options = {}) {
  TypedExport typed(input, run_dir);
  const RunResult script = run_kelpsift(
      joined(joined(options, dialect.format), {"-o", "dump.sql", input.string()}), run_dir);
  ASSERT_EQ(script.status, 0) << script.err;
  EXPECT_EQ(script.err, "");
  DialectDatabase loaded(dialect, cluster, database, run_dir);
  const CommandResult load = loaded.load(run_dir / "dump.sql");
  ASSERT_EQ(load.status, 0) << load.output;
  EXPECT_EQ(load.output, "");
  EXPECT_EQ(loaded.table_names(), typed.table_names());
  for (const std::string& table : typed.table_names()) {
    typed.expect_same(table, loaded.table(table, typed.field_types, typed.reading));
  }
}

struct BuiltFile {
  std::string title;
  Bytes bytes;
};

// Files that hold every type in each convention block, values that do not read or cannot be
// kept exactly, huge and leading-zero numbers, mixed date forms, repeating fields and
// containers.
std::vector<BuiltFile> files_for_the_comparison() {
  std::vector<BuiltFile> files;
  for (const ConventionCase& c : convention_cases()) {
    files.push_back(
        {std::string("each type, ") + c.region, typed_file(c.conventions, c.stored).build()});
  }
  {
    Hbam7Database db =
        typed_file({}, {{"Ann", "1,234.5", "3/31/2024", "2:05 PM", "3/31/2024 2:05 PM"}});
    db.conventions.reset();
    files.push_back({"no conventions block: the defaults", db.build()});
  }
  {
    Hbam7Database db = typed_file(us_conventions(), {{"Ann", "12", "1/2/2020", "10:00", ""}});
    db.conventions->resize(20);  // a block cut short: typed columns keep their text
    files.push_back({"unreadable conventions", db.build()});
  }
  {
    Hbam7Database db;
    db.conventions = conventions_block(us_conventions());
    with_columns(db.table(1, "Mixed"), kTypedColumns)
        .record(1, {{1, "a"}, {2, "1,234.5"}, {3, "1/2/2020"}, {4, "10:00"}, {5, "1/2/2020 10:00"}})
        .record(2, {{1, "b"}, {2, "twelve"}, {3, "2/31/2020"}, {4, "25:00"}, {5, "1/2/2020"}})
        .record(3, {{1, "c"}, {2, "-0"}, {3, "13/1/2020"}, {4, "10:00:00.1234567"}})
        .record(4, {{1, ""}, {2, "7"}, {3, "2020-01-02"}, {4, "1:02 PM"}, {5, "2020-01-02 13:00"}});
    with_columns(
        db.table(2, "Inexact"),
        {{1, "zero", kNumber}, {2, "fine", kTime}, {3, "year", kDate}, {4, "at", kTimestamp}})
        .record(1, {{1, "-0"}, {2, "10:00:00.1234567"}, {3, "1/1/0000"}, {4, "1/1/0000 1:00"}})
        .record(2, {{1, "-0.00"}, {2, "10:00:00.5"}, {3, "1/1/2000"}, {4, "1/1/2000 1:00:00.25"}});
    files.push_back({"values that do not read or cannot be kept", db.build()});
  }
  {
    Hbam7Database db;
    Hbam7Table& table = with_columns(db.table(1, "N"), {{1, "n", kNumber}, {2, "label", kText}});
    const std::string numbers[] = {k58Digits,
                                   "-" + k58Digits + ".5",
                                   ".61717746826699493301",
                                   "007",
                                   "0.50",
                                   "-007.10",
                                   "9223372036854775807",
                                   "9223372036854775808",
                                   "-9223372036854775809",
                                   "  41.49 ",
                                   "0.1",
                                   "1e5"};
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
      table.record(i + 1, {{1, numbers[i]}, {2, numbers[i]}});
    }
    with_columns(db.table(2, "Whole"), {{1, "n", kNumber}})
        .record(1, {{1, "00042"}})
        .record(2, {{1, k58Digits}})
        .record(3, {{1, "-0012"}});
    files.push_back({"huge integers and leading zeros", db.build()});
  }
  {
    const Bytes gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x00, 0x3B};
    Hbam7Database db;
    db.conventions = conventions_block(german_conventions());
    with_columns(db.table(1, "Reps"), {{1, "name", kText},
                                       {2, "scores", {1, 2, 0, 10}},
                                       {3, "days", {1, 3, 0, 3}},
                                       {4, "notes", {1, 1, 0, 2}},
                                       {5, "pics", {1, 6, 0, 3}},
                                       {6, "total", kNumber}})
        .record(1, {{1, "Ann"},
                    {2, "7"},
                    repetition(2, 2, "0,5"),
                    repetition(2, 10, "-3"),
                    {3, "3.01.2019"},
                    repetition(3, 3, "2019-01-05"),
                    {4, "first"},
                    repetition(4, 2, "second, with a comma"),
                    pool_ref(5, 1),
                    text_value(5 * 256 + 128 + 3, "2\uE000", Storage::simple),
                    {6, "1.234,5"}})
        .record(2, {{1, "Bob"},
                    repetition(2, 3, "zwei"),  // does not read: scores[3] is declared text
                    repetition(2, 4, "1.000.000,25"),
                    repetition(3, 2, "16.05.2017"),
                    repetition(4, 2, "")})
        .record(3, {repetition(2, 2, "9")})  // a repetition of no record read
        .pool_object(1, kPng)
        .pool_object(2, gif);
    files.push_back({"repeating fields", db.build()});
  }
  {
    Hbam7Database db;
    with_columns(db.table(1, "Pics"), {{1, "name", kText}, {2, "pic", kContainer}})
        .record(1, {{1, "inline"}, container_value(2, kPng, 10)})
        .record(2, {{1, "pool"}, pool_ref(2, 0x2a)})
        .record(3, {{1, "lost"}, pool_ref(2, 0x99)})
        .record(4, {{1, "a reference"}, {2, "image:/pictures/a.png"}})
        .pool_object(0x2a, kPng, 5, {3, 1, 5, 2, 4});
    files.push_back({"containers", db.build()});
  }
  {
    OlderDatabase db;
    db.column(1, "name").column(2, "photo");
    db.record(1, {{1, "Ann"}, bytes_value(2, kPng)}).record(2, {{1, "Bob"}, {2, "none yet"}});
    files.push_back({"older layout: pictures in a text column", db.build()});
  }
  return files;
}

TEST_P(SqlDump, EveryTableGivesBackTheTypedCsv) {
  REQUIRE_DIALECT(dialect, cluster);
  // PostgreSQL loads rows by COPY or by INSERT; SQLite always by INSERT.
  std::vector<std::vector<std::string>> statement_forms = {{}};
  if (dialect.needs_cluster) statement_forms.push_back({"--sql-inserts"});
  int n = 0;
  for (const BuiltFile& file : files_for_the_comparison()) {
    for (const std::vector<std::string>& options : statement_forms) {
      SCOPED_TRACE(file.title + (options.empty() ? ", COPY" : ", INSERT"));
      TempDir dir;
      expect_gives_back_typed_csv(dialect, cluster, dir.write("in.fmp12", file.bytes), dir.path(),
                                  "typed" + std::to_string(++n), options);
    }
  }
}

// A table of repeating fields gets a column for every repetition while it stays within the
// columns a table of the dialect may have (PostgreSQL 1600, SQLite 2000); beyond that it keeps
// the first repetitions only, and says so.
Hbam7Database wide_repetitions_file(std::uint16_t column_limit) {
  Hbam7Database db;
  db.table(1, "AtTheLimit")
      .column(1, "name", kText)
      .column(2, "r", {1, 2, 0, static_cast<std::uint16_t>(column_limit - 1)})
      .record(1, {{1, "Ann"}, {2, "1"}, repetition(2, 200, "200")});
  db.table(2, "Beyond")
      .column(1, "name", kText)
      .column(2, "r", {1, 2, 0, column_limit})
      .record(1, {{1, "Bob"}, {2, "1"}, repetition(2, 200, "200")});
  return db;
}

const std::string kBeyondTheLimit =
    "Warning: Table 'Beyond': values beyond the first repetition of repeating fields left out: 'r' "
    "(1); "
    "with them the table would have more columns than the SQL database allows\n";

TEST_P(SqlDump, RepeatingFieldsWithinTheColumnLimit) {
  REQUIRE_DIALECT(dialect, cluster);
  const std::uint32_t limit = dialect.column_limit;
  const ExportRun run(wide_repetitions_file(static_cast<std::uint16_t>(limit)),
                      joined(dialect.format, {"-o", "dump.sql"}));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, kBeyondTheLimit);
  DialectDatabase db(dialect, cluster, "wide", run.dir.path());
  const CommandResult loaded = db.load(run.dir / "dump.sql");
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_EQ(loaded.output, "");
  const std::string last = "r[" + std::to_string(limit - 1) + "]";
  const std::vector<std::string> columns = db.column_names("AtTheLimit");
  EXPECT_EQ(columns.size(), limit);
  EXPECT_EQ(columns.back(), last);
  EXPECT_EQ(db.rows("SELECT name, \"r[1]\", \"r[200]\", \"" + last + "\" FROM \"AtTheLimit\""),
            (Cells{{db.cell("text", "Ann"), db.cell("integer", "1"), db.cell("integer", "200"),
                    "NULL"}}));
  EXPECT_EQ(db.column_names("Beyond"), (std::vector<std::string>{"name", "r"}));
  EXPECT_EQ(db.rows("SELECT * FROM \"Beyond\""),
            (Cells{{db.cell("text", "Bob"), db.cell("integer", "1")}}));
}

// A table of more ordinary columns than the dialect allows is left out of the script, which
// still loads with every other table; the run says so and ends with status 1.
Hbam7Database wide_table_file(std::uint32_t columns) {
  Hbam7Database db;
  Hbam7Table& wide = db.table(1, "Wide");
  for (std::uint32_t c = 1; c <= columns; ++c) wide.column(c, "c" + std::to_string(c), kText);
  wide.record(1, {{1, "x"}});
  db.table(2, "After").column(1, "name", kText).record(1, {{1, "Cy"}});
  return db;
}

std::string left_out_warning(std::uint32_t columns, const char* dialect, std::uint32_t limit) {
  return "Warning: table 'Wide' left out of the SQL script: " + std::to_string(columns) +
         " columns, more than " + dialect + " allows (" + std::to_string(limit) + ")\n";
}

TEST_P(SqlDump, TableOfMoreColumnsThanTheDialectAllowsIsLeftOut) {
  REQUIRE_DIALECT(dialect, cluster);
  const std::uint32_t limit = dialect.column_limit;
  for (const std::uint32_t columns : {limit, limit + 1}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const bool beyond = columns > limit;
    const ExportRun run(wide_table_file(columns), joined(dialect.format, {"-o", "dump.sql"}));
    EXPECT_EQ(run.result.status, beyond ? 1 : 0) << run.result.err;
    if (beyond) {
      EXPECT_NE(run.result.err.find(left_out_warning(columns, dialect.name, limit)),
                std::string::npos)
          << run.result.err;
      EXPECT_NE(
          read_file(run.dir / "dump.sql")
              .find("-- \"Wide\" is left out: " + std::to_string(columns) + " columns, more than " +
                    dialect.name + " allows (" + std::to_string(limit) + ")\n"),
          std::string::npos);
    } else {
      EXPECT_EQ(run.result.err, "");
    }
    DialectDatabase db(dialect, cluster, "wide_" + std::to_string(columns), run.dir.path());
    const CommandResult loaded = db.load(run.dir / "dump.sql");
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_EQ(loaded.output, "");
    EXPECT_EQ(db.column_names("After"), std::vector<std::string>{"name"});
    EXPECT_EQ(db.rows("SELECT * FROM \"After\""), (Cells{{db.cell("text", "Cy")}}));
    const std::vector<std::string> tables =
        beyond ? std::vector<std::string>{"After"} : std::vector<std::string>{"After", "Wide"};
    EXPECT_EQ(db.table_names(), tables);
  }
}

// --clean: a script loads again into the database it was loaded into, and gives the rows once;
// without it the second load stops at the first CREATE TABLE.
TEST_P(SqlDump, CleanScriptsLoadTwice) {
  REQUIRE_DIALECT(dialect, cluster);
  for (const bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "--clean" : "without --clean");
    std::vector<std::string> args = joined(dialect.format, {"-o", "dump.sql"});
    if (clean) args.push_back("--clean");
    const ExportRun run(two_tables_file(), args);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    DialectDatabase db(dialect, cluster, clean ? "clean" : "not_clean", run.dir.path());
    const CommandResult first = db.load(run.dir / "dump.sql");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output, "");
    const CommandResult again = db.load(run.dir / "dump.sql");
    if (!clean) {
      EXPECT_NE(again.status, 0);
      EXPECT_NE(again.output.find(dialect.exists), std::string::npos) << again.output;
      continue;
    }
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(db.column_names("A\"; DROP"), std::vector<std::string>{"n"});
    EXPECT_EQ(db.rows("SELECT * FROM \"A\"\"; DROP\""), (Cells{{db.cell("integer", "1")}}));
    EXPECT_EQ(db.column_names("B"), std::vector<std::string>{"t"});
    EXPECT_EQ(db.rows("SELECT * FROM \"B\" ORDER BY t"),
              (Cells{{db.cell("text", "b")}, {db.cell("text", "c")}}));
    const std::string script = read_file(run.dir / "dump.sql");
    const std::string clean_start = std::string(dialect.begin) +
                                    "\nDROP TABLE IF EXISTS \"A\"\"; DROP\"" + dialect.drop_clause +
                                    ";\nCREATE TABLE \"A\"\"; DROP\" (\n";
    EXPECT_NE(script.find(clean_start), std::string::npos) << script;
    EXPECT_NE(script.find("DROP TABLE IF EXISTS \"B\"" + std::string(dialect.drop_clause) + ";\n"),
              std::string::npos);
  }
}

// The real databases beside the project, when they are there.
const fs::path kRealDir = KELPSIFT_REAL_DIR;
constexpr const char* kRealDatabases[] = {"Ooe", "DocumentFieldIDs", "Contacts"};

TEST_P(SqlDump, RealDatabasesGiveBackTheTypedCsv) {
  if (!fs::is_directory(kRealDir)) {
    GTEST_SKIP() << "real databases not found at " << kRealDir.string();
  }
  REQUIRE_DIALECT(dialect, cluster);
  for (const char* name : kRealDatabases) {
    SCOPED_TRACE(name);
    TempDir dir;
    expect_gives_back_typed_csv(dialect, cluster, kRealDir / (std::string(name) + ".fmp12"),
                                dir.path(), std::string("real_") + name);
  }
}

// --record-id: a first column of the record id the file stores (renamed when a field has the
// name), in every format; in the script the primary key where no id repeats, and a comment where
// ids repeat (a record whose columns go back is a second row of the same id).
Hbam7Database record_id_file() {
  Hbam7Database db;
  with_columns(db.table(1, "People"), {{1, "name", kText}, {2, "_record_id", kNumber}})
      .record(5, {{1, "Ann"}, {2, "31"}})
      .record(9, {{1, "Bob"}});
  with_columns(db.table(2, "Twice"), {{1, "t", kText}, {2, "u", kText}})
      .record(3, {{2, "a"}})
      .record(3, {{1, "b"}});
  db.table(3, "Empty");  // no columns: no column of ids either
  return db;
}

TEST(SqlDumpPostgres, RecordIdInEveryFormat) {
  REQUIRE_CLUSTER(cluster);
  const ExportRun csv(record_id_file(), {"--record-id", "-o", "out/"});
  EXPECT_EQ(csv.result.status, 0) << csv.result.err;
  EXPECT_EQ(read_file(csv.dir / "out" / "People.csv"),
            "_record_id_2,name,_record_id\n5,Ann,31\n9,Bob,\n");
  EXPECT_EQ(read_file(csv.dir / "out" / "Twice.csv"), "_record_id,t,u\n3,,a\n3,b,\n");
  EXPECT_EQ(read_file(csv.dir / "out" / "Empty.csv"), "\n");
  const ExportRun json(record_id_file(), {"--record-id", "--typed", "-f", "json", "-t", "Twice"});
  EXPECT_EQ(json.result.out,
            "{\"Twice\": [{\"_record_id\": 3,\"t\": null,\"u\": \"a\"},"
            "{\"_record_id\": 3,\"t\": \"b\",\"u\": null}]}");

  PostgresDump dump(*cluster, record_id_file(), "record_id", {"--record-id"});
  EXPECT_EQ(dump.table(*cluster, "\"People\""),
            "_record_id_2,name,_record_id\n\"5\",\"Ann\",\"31\"\n\"9\",\"Bob\",\n");
  EXPECT_EQ(psql_lines(*cluster, "record_id",
                       "SELECT conrelid::regclass || ' ' || pg_get_constraintdef(oid) FROM "
                       "pg_constraint WHERE connamespace = 'public'::regnamespace ORDER BY 1;\n",
                       dump.run.dir.path()),
            std::vector<std::string>{"\"People\" PRIMARY KEY (_record_id_2)"});
  EXPECT_NE(dump.script().find("-- \"Twice\".\"_record_id\": no primary key; the data has 1 "
                               "repeated value\n"),
            std::string::npos);

  const ExportRun sqlite(record_id_file(),
                         {"--record-id", "-f", "sql", "--sql-dialect", "sqlite", "-o", "dump.sql"});
  const fs::path database = sqlite.dir / "loaded.sqlite";
  const CommandResult loaded =
      run_command("sqlite3 -bail '" + database.string() + "'", sqlite.dir / "dump.sql");
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_EQ(sqlite_table(database, "SELECT name, pk FROM pragma_table_info('People') ORDER BY cid"),
            (Cells{{"text _record_id_2", "integer 1"},
                   {"text name", "integer 0"},
                   {"text _record_id", "integer 0"}}));
  EXPECT_EQ(sqlite_table(database, "SELECT * FROM \"Twice\" ORDER BY rowid"),
            (Cells{{"integer 3", "NULL", "text a"}, {"integer 3", "text b", "NULL"}}));
}

// ---- the structure: keys, NOT NULL, indexes, foreign keys and comments ----
//
// Each rule of the script's structure in one file: the options of its fields, its relationships
// and data that allow or refuse each constraint.

constexpr std::uint8_t kValueIndex = 0x80;
constexpr std::uint8_t kWordIndex = 0x20;
constexpr std::uint16_t kSerial = 0x0002;
constexpr std::uint16_t kCalculated = 0x0008;
constexpr std::uint32_t kStrict = 0x04;
constexpr std::uint32_t kNotEmpty = 0x08;
constexpr std::uint32_t kUnique = 0x10;

// A normal field of type with the options given.
FieldSpec field(std::uint8_t type, std::uint32_t validation, std::uint16_t auto_enter = 0,
                std::uint8_t indexes = 0) {
  FieldSpec wanted{1, type};
  wanted.validation = validation;
  wanted.auto_enter = auto_enter;
  wanted.indexes = indexes;
  return wanted;
}

const std::string kHostileComment = "The key's \"own\" text\nDROP TABLE x; -- \x01 end";

Hbam7Database structure_file() {
  Hbam7Database db;
  db.conventions = conventions_block(us_conventions());
  db.table(1, "Parent")
      .column(1, "id", field(2, kUnique | kNotEmpty, kSerial, kValueIndex))
      .column(2, "code", field(1, kUnique, 0, kValueIndex))
      .column(3, "name", field(1, kNotEmpty))
      .column(4, "note", field(1, 0, 0, kValueIndex))
      .column(5, "words", field(1, 0, 0, kWordIndex))
      .column(6, "g", FieldSpec{1, 1, 0x01, 1, 0, 0, 0, kUnique | kNotEmpty})
      .field_text(1, kFieldCommentRef, kHostileComment)
      .global_text(6, "same in every row")
      .record(1, {{1, "1"}, {2, "a"}, {3, "x"}, {4, "n"}})
      .record(2, {{1, "2"}, {2, "b"}, {3, "y"}})
      .record(3, {{1, "3.0"}, {3, "z"}, {4, "n"}});
  db.table(2, "Child")
      .column(1, "id", field(2, kUnique | kNotEmpty, kCalculated))
      .column(2, "parent_id", field(2, 0))
      .column(3, "parent_code", field(1, 0))
      .column(4, "name", field(1, kNotEmpty))
      .record(1, {{1, "1"}, {2, "1"}, {3, "a"}, {4, "p"}})
      .record(2, {{1, "1.00"}, {2, "3"}, {3, "zz"}, {4, "q"}})
      .record(3, {{3, "yy"}})
      .record(4, {{2, "2"}, {4, "r"}});
  // Two candidates: the strict one is the key.
  db.table(3, "Strict")
      .column(1, "loose", field(1, kUnique | kNotEmpty, kSerial))
      .column(2, "strict", field(1, kUnique | kNotEmpty | kStrict, kSerial))
      .record(1, {{1, "a"}, {2, "a"}});
  // Two strict candidates: the tagged one is the key.
  db.table(4, "Tagged")
      .column(1, "first", field(1, kUnique | kNotEmpty | kStrict, kSerial))
      .column(2, "tagged", field(1, kUnique | kNotEmpty | kStrict, kCalculated))
      .field_text(2, kFieldTagListRef, "#^FMI_0 ")
      .record(1, {{1, "a"}, {2, "b"}});
  // Two candidates alike: no primary key, both unique.
  db.table(5, "Tie")
      .column(1, "one", field(1, kUnique | kNotEmpty, kSerial))
      .column(2, "two", field(1, kUnique | kNotEmpty, kSerial))
      .record(1, {{1, "a"}, {2, "b"}})
      .record(2, {{1, "b"}, {2, "a"}});
  // A relationship of two equal predicates: one composite key.
  db.table(6, "Pairs")
      .column(1, "a", field(2, 0))
      .column(2, "b", field(1, 0))
      .record(1, {{1, "1"}, {2, "a"}})
      .record(2, {{1, "2"}});
  // Occurrence keys from 129, as the file keeps them.
  db.occurrences = {{129, "Parent", 1},
                    {130, "Child", 2},
                    {131, "Pairs", 6},
                    {132, "Parent 2", 1},
                    {133, "Far", 1, 0x04}};
  db.relationships = {
      {1, 129, 130, {{0x00, 1, 2}}},
      {2, 130, 132, {{0x00, 2, 1}}},  // the same join the other way round: merged
      {3, 130, 129, {{0x00, 3, 2}}},  // Child.parent_code = Parent.code: orphans
      {4, 131, 129, {{0x00, 1, 1}, {0x00, 2, 2}}},
      {5, 133, 130, {{0x00, 1, 2}}},  // an occurrence of another file: no key
      {6, 129, 130, {{0x01, 1, 3}}},  // not an equal predicate: no key
  };
  return db;
}

const std::vector<std::string> kStructureConstraints = {
    "\"Child\" FOREIGN KEY (parent_code) REFERENCES \"Parent\"(code) NOT VALID",
    "\"Child\" FOREIGN KEY (parent_id) REFERENCES \"Parent\"(id)",
    "\"Pairs\" FOREIGN KEY (a, b) REFERENCES \"Parent\"(id, code)",
    "\"Parent\" PRIMARY KEY (id)",
    "\"Parent\" UNIQUE (code)",
    "\"Parent\" UNIQUE (id, code)",
    "\"Strict\" PRIMARY KEY (strict)",
    "\"Strict\" UNIQUE (loose)",
    "\"Tagged\" PRIMARY KEY (tagged)",
    "\"Tagged\" UNIQUE (first)",
    "\"Tie\" UNIQUE (one)",
    "\"Tie\" UNIQUE (two)",
};

TEST(SqlDumpPostgres, StructureByTheFieldOptionsAndTheData) {
  REQUIRE_CLUSTER(cluster);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--sql-inserts", "--clean"}}) {
    SCOPED_TRACE(options.empty() ? "COPY" : "INSERT");
    const std::string database = options.empty() ? "structure" : "structure_inserts";
    PostgresDump dump(*cluster, structure_file(), database, options);
    const auto lines = [&](const std::string& sql) {
      return psql_lines(*cluster, database, sql, dump.run.dir.path());
    };
    EXPECT_EQ(lines("SELECT conrelid::regclass || ' ' || pg_get_constraintdef(oid) FROM "
                    "pg_constraint WHERE connamespace = 'public'::regnamespace AND contype IN "
                    "('p', 'u', 'f') ORDER BY 1;\n"),
              kStructureConstraints);
    EXPECT_EQ(lines("SELECT attrelid::regclass || '.' || attname FROM pg_attribute WHERE "
                    "attnotnull AND attnum > 0 AND attrelid::regclass::text IN ('\"Parent\"', "
                    "'\"Child\"') ORDER BY 1;\n"),
              (std::vector<std::string>{"\"Parent\".id", "\"Parent\".name"}));
    EXPECT_EQ(lines("SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' AND indexname "
                    "NOT LIKE '%pkey' AND indexname NOT LIKE '%key' ORDER BY 1;\n"),
              std::vector<std::string>{
                  "CREATE INDEX \"Parent_note_idx\" ON public.\"Parent\" USING btree (note)"});
    EXPECT_EQ(lines("SELECT col_description('\"Parent\"'::regclass, 1) = '" +
                    std::string("The key''s \"own\" text\nDROP TABLE x; -- \x01 end") + "';\n"),
              std::vector<std::string>{"t"});
    const std::string script = dump.script();
    EXPECT_NE(script.find("-- \"Child\".\"id\": unique and not empty by its validation; the "
                          "data has 2 empty and 1 repeated value\n"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("-- \"Child\" (\"parent_code\"): 2 rows refer to no row of "
                          "\"Parent\"; the key checks new rows only\n"),
              std::string::npos)
        << script;
    // The structure follows every table's rows: primary keys, NOT NULL, indexes, foreign keys,
    // comments.
    const std::size_t last_rows = script.rfind("COMMIT;\n", script.rfind("COMMIT;\n") - 1);
    EXPECT_LT(last_rows, script.find("ADD PRIMARY KEY"));
    EXPECT_LT(script.find("SET NOT NULL"), script.find("CREATE INDEX"));
    EXPECT_LT(script.find("CREATE INDEX"), script.find("FOREIGN KEY"));
    EXPECT_LT(script.rfind("FOREIGN KEY"), script.find("COMMENT ON"));
  }
  TempDir dir;
  expect_gives_back_typed_csv(kDialects[0], cluster,
                              dir.write("in.fmp12", structure_file().build()), dir.path(),
                              "structure_typed");
}

// -o DIR/: each table's file holds its own keys; the foreign keys are a script of their own,
// loaded after the tables' ones (a table named like it takes another name).
TEST(SqlDumpPostgres, DirectoryModeKeepsTheForeignKeysApart) {
  REQUIRE_CLUSTER(cluster);
  Hbam7Database db = structure_file();
  db.table(7, "_foreign_keys").column(1, "x", kText).record(1, {{1, "x"}});
  const ExportRun run(db, {"-f", "sql", "-o", "out/"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const std::string database = "structure_directory";
  ASSERT_EQ(cluster->psql("postgres", "-c 'CREATE DATABASE " + database + "'").status, 0);
  for (const char* name : {"Parent", "Child", "Strict", "Tagged", "Tie", "Pairs", "_foreign_keys_2",
                           "_foreign_keys"}) {
    SCOPED_TRACE(name);
    const CommandResult loaded =
        cluster->psql(database, "", run.dir / "out" / (std::string(name) + ".sql"));
    EXPECT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_EQ(loaded.output, "");
  }
  EXPECT_EQ(psql_lines(*cluster, database,
                       "SELECT conrelid::regclass || ' ' || pg_get_constraintdef(oid) FROM "
                       "pg_constraint WHERE connamespace = 'public'::regnamespace AND contype IN "
                       "('p', 'u', 'f') ORDER BY 1;\n",
                       run.dir.path()),
            kStructureConstraints);
}

// The plural follows the last count; a count of none is left out.
TEST(SqlStructure, DataCountsText) {
  const struct {
    std::size_t empty, repeated;
    const char* text;
  } cases[] = {
      {2, 1, "the data has 2 empty and 1 repeated value"},
      {1, 3, "the data has 1 empty and 3 repeated values"},
      {1, 0, "the data has 1 empty value"},
      {2, 0, "the data has 2 empty values"},
      {0, 1, "the data has 1 repeated value"},
      {0, 4, "the data has 4 repeated values"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_counts_text(c.empty, c.repeated), c.text);
}

// A comment is an escaped literal of valid UTF-8 without NUL; the forms two equal numbers or
// times share.
TEST(SqlStructure, CommentLiteralsAndComparedForms) {
  EXPECT_EQ(comment_literal(std::string("it's\0a\xff\nb", 9)),
            "'it''s\xEF\xBF\xBD"
            "a\xEF\xBF\xBD\nb'");
  const std::pair<const char*, const char*> forms[] = {
      {"3.0", "3"},
      {"3.50", "3.5"},
      {"-7.10", "-7.1"},
      {"100", "100"},
      {"0.000", "0"},
      {"10:00:00.500", "10:00:00.5"},
      {"2024-01-02 10:00:00.0", "2024-01-02 10:00:00"}};
  for (const auto& [typed, form] : forms) EXPECT_EQ(without_fraction_zeros(typed), form) << typed;
}

TEST(SqlDumpSqlite, StructureByTheFieldOptionsAndTheData) {
  SqliteDump dump(structure_file());
  const auto cells = [&](const std::string& select) { return sqlite_table(dump.database, select); };
  EXPECT_EQ(cells("SELECT m.name, f.\"from\", f.\"table\", f.\"to\" FROM sqlite_master m, "
                  "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY 1, f.id, "
                  "f.seq"),
            (Cells{{"text Pairs", "text a", "text Parent", "text id"},
                   {"text Pairs", "text b", "text Parent", "text code"}}));
  EXPECT_EQ(cells("SELECT m.name, c.name, c.pk, c.\"notnull\" FROM sqlite_master m, "
                  "pragma_table_info(m.name) c WHERE m.type = 'table' AND (c.pk > 0 OR "
                  "c.\"notnull\") ORDER BY 1, 2"),
            (Cells{{"text Parent", "text id", "integer 1", "integer 0"},
                   {"text Parent", "text name", "integer 0", "integer 1"},
                   {"text Strict", "text loose", "integer 0", "integer 1"},
                   {"text Strict", "text strict", "integer 1", "integer 0"},
                   {"text Tagged", "text first", "integer 0", "integer 1"},
                   {"text Tagged", "text tagged", "integer 1", "integer 0"},
                   {"text Tie", "text one", "integer 0", "integer 1"},
                   {"text Tie", "text two", "integer 0", "integer 1"}}));
  EXPECT_EQ(cells("SELECT m.name, group_concat(i.name, ',') FROM sqlite_master m, "
                  "pragma_index_list(m.name) l, pragma_index_info(l.name) i WHERE m.type = "
                  "'table' GROUP BY m.name, l.name ORDER BY 1, 2"),
            (Cells{{"text Parent", "text code"},
                   {"text Parent", "text id"},
                   {"text Parent", "text id,code"},
                   {"text Parent", "text note"},
                   {"text Strict", "text loose"},
                   {"text Strict", "text strict"},
                   {"text Tagged", "text first"},
                   {"text Tagged", "text tagged"},
                   {"text Tie", "text one"},
                   {"text Tie", "text two"}}));
  EXPECT_EQ(cells("SELECT count(*) FROM pragma_foreign_key_check"), (Cells{{"integer 0"}}));
  const std::string script = read_file(dump.run.dir / "dump.sql");
  EXPECT_NE(script.find("-- \"Parent\".\"id\": The key's \"own\" text\\nDROP TABLE x; -- \\x01 "
                        "end\n"),
            std::string::npos)
      << script;
  // SQLite keeps Parent's 3.0 as the text '3.0', which the number 3 does not equal.
  EXPECT_NE(script.find("-- \"Child\" (\"parent_id\"): 1 row refers to no row of \"Parent\"; "
                        "the key FOREIGN KEY (\"parent_id\") REFERENCES \"Parent\" (\"id\") "
                        "is not declared\n"),
            std::string::npos);
  EXPECT_NE(script.find("-- \"Child\" (\"parent_code\"): 2 rows refer to no row of \"Parent\"; "
                        "the key FOREIGN KEY (\"parent_code\") REFERENCES \"Parent\" (\"code\") "
                        "is not declared\n"),
            std::string::npos);
  TempDir dir;
  expect_gives_back_typed_csv(kDialects[1], nullptr,
                              dir.write("in.fmp12", structure_file().build()), dir.path(),
                              "structure_typed");
}

// ---- the text rules behind identifiers and binary columns ----

TEST(SqlText, IdentifiersAreValidUtf8AndCutAtACharacter) {
  const std::string euro = "\xE2\x82\xAC";
  const struct {
    std::string name;
    std::size_t limit;
    std::string identifier;
  } cases[] = {
      {"Name", 63, "Name"},
      {"Name", 0, "Name"},
      {"abc" + euro, 5, "abc"},  // the euro sign would end at byte 6
      {"abc" + euro, 6, "abc" + euro},
      {"a\xFF"
       "b",
       63,
       "a\xEF\xBF\xBD"
       "b"},                                                      // a stray byte becomes U+FFFD
      {std::string(62, 'x') + "\xC3", 63, std::string(62, 'x')},  // no room for U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sql_identifier_text(c.name, c.limit), c.identifier) << printable_name(c.name);
  }
}

}  // namespace
}  // namespace kelpsift::test
