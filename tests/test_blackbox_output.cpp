// The export's output as a user sees it, through the built binary on builder-made files: every
// output plan with its data, log and container paths, the exact log of a run, option handling,
// container values and pool references in every format, SQLite contents read back, and the
// container-pool dump with its manifest.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"
#include "support/log_lines.h"
#include "support/plans.h"
#include "support/sample_databases.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// The table lines of the log carry this em dash between the table's name (or column count) and its
// state. In UTF-8 it is the three bytes E2 80 94, and expected lines are compared byte for byte.
const std::string kDash = "\u2014";
// Put after a hexadecimal number, this character turns a text into a reference to a pool object:
// "2a" followed by it means object 42. A value that is the mark alone stays a text, as record 8 of
// media() shows.
const std::string kPoolMark = "\xEE\x80\x80";  // U+E000

// The eight signature bytes of PNG and the start of an IHDR chunk, then filler, so not a viewable
// picture. Its length of 24 bytes reappears in the manifest and in the "Pool object" log lines;
// change both when changing this.
const Bytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
// Twelve bytes, a length the pool manifest and the log repeat as 12. The leading GIF89a is what
// earns the ".gif" extension.
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 0x01, 0x00, 0x01, 0x00, 0x00, 0x3B};
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};

// Splits text into its lines (the last one may lack its line end).
Lines split_lines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  // A line end at the very end of the text opens no further line, so "a\n\nb\n" gives "a", "" and
  // "b", and an empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The lines of a log text with "[timestamp] " taken off; every line must have the exact form.
Lines without_timestamps(const std::string& text) {
  // Static, so the expression is compiled once for the whole test program instead of once per log.
  static const std::regex line_form(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[(INFO|WARN|ERROR)\] .*)");
  Lines lines;
  for (const std::string& line : split_lines(text)) {
    // EXPECT and not ASSERT: a function that returns a value cannot use the fatal form, and going
    // on reports each malformed line of the log.
    EXPECT_TRUE(std::regex_match(line, line_form)) << "log line: " << line;

    // The prefix is 22 characters long: two brackets, the 19 of "YYYY-MM-DD hh:mm:ss" and one
    // space. A line too short to hold it is kept whole, so it shows up in the comparison that
    // follows and substr is not asked for a position past the end.
    lines.push_back(line.size() > 22 ? line.substr(22) : line);
  }
  // back() needs a non-empty string. The final line end is checked here because split_lines gives
  // the same result with and without it.
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n');
  }
  return lines;
}

// Shows the command line of a case in failure messages, each argument in quotes so that blanks and
// empty arguments stay visible: {"-f", "json"} gives kelpsift '-f' 'json'.
std::string label(const std::vector<std::string>& args) {
  std::string text = "kelpsift";
  for (const std::string& arg : args) text += " '" + arg + "'";
  return text;
}

// One run of kelpsift in a fresh directory holding the database as in.fmp12 (the operand is
// appended unless the arguments name it themselves).
struct KelpsiftRun {
  TempDir dir;
  RunResult result;

  // The constructor does the whole run, so result and the files can be examined as soon as the
  // object exists. The arguments are taken by value because the operand is appended to them. Pass
  // false for append_operand when the operand's place, or its coming after "--", is what a case
  // tests.
  KelpsiftRun(const Database& db, std::vector<std::string> args, bool append_operand = true,
              const Lines& directories = {}) {
    dir.write("in.fmp12", db.build());
    // Made before the program starts, so that a case can name an output inside a folder that
    // already exists.
    for (const std::string& directory : directories) fs::create_directories(dir / directory);
    if (append_operand) args.push_back("in.fmp12");
    // The temporary directory is the working directory, so relative names such as in.fmp12 and
    // out/ resolve inside it and appear in the log in that short form.
    result = run_kelpsift(args, dir.path());
  }
  Lines log(const std::string& name) const { return without_timestamps(read_file(dir / name)); }
  std::string file(const std::string& name) const { return read_file(dir / name); }
};

// A value of an SQLite result column: its type and its bytes.
struct Cell {
  std::string type;  // "text", "blob", "null", ...
  std::string bytes;
  // Type and bytes both have to match, so the number 2 differs from the text "2", and an empty
  // text differs from NULL.
  bool operator==(const Cell&) const = default;
};

// GoogleTest prints a value through this operator when a comparison fails. It has to stay in the
// namespace of Cell to be found there.
std::ostream& operator<<(std::ostream& stream, const Cell& cell) {
  return stream << cell.type << ":" << cell.bytes;
}

Cell text_cell(const std::string& text) {
  return {"text", text};
}
// Built from the iterator pair, so zero bytes inside the blob are kept; kPng has several.
Cell blob_cell(const Bytes& bytes) {
  return {"blob", std::string(bytes.begin(), bytes.end())};
}
// Not the same as text_cell(""): the bytes are equal but the type is not.
const Cell kNull = {"null", ""};

// The rows of a query on the database at path, each as its cells.
std::vector<std::vector<Cell>> query(const fs::path& path, const std::string& sql) {
  // Stays empty when the database cannot be opened or the statement cannot be prepared. Both cases
  // also record a test failure, so an expectation of no rows cannot pass by accident.
  std::vector<std::vector<Cell>> rows;
  sqlite3* db = nullptr;
  // Read-only without the create flag: a database the run failed to write is reported here and not
  // silently created as an empty one.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    // SQLite usually hands out a connection even when opening fails, and it has to be closed all
    // the same; closing a null pointer does nothing.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is read before the connection is closed.
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<Cell> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      Cell cell;
      // The type is asked for before the bytes are fetched, because fetching them may convert the
      // value, after which SQLite no longer defines what the type call answers.
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_TEXT:
          cell.type = "text";
          break;
        case SQLITE_BLOB:
          cell.type = "blob";
          break;
        case SQLITE_NULL:
          cell.type = "null";
          break;
        default:
          // Integers and floating-point values share this name; the tests tell them apart by their
          // text if at all.
          cell.type = "number";
          break;
      }
      // For a number SQLite converts the value to text first, so count(*) of two rows arrives as
      // the single byte "2". The pointer is fetched before the size so that the size is that of
      // the converted form.
      const void* data = sqlite3_column_blob(statement, i);
      const int size = sqlite3_column_bytes(statement, i);
      // The pointer is null for NULL and for a blob of length zero; the bytes then stay empty and
      // the type alone tells the two apart.
      if (data != nullptr) {
        cell.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
      }
      row.push_back(cell);
    }
    rows.push_back(row);
  }
  // The statement has to go first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// People: name and Photo; record 1 text only, record 2 a PNG in Photo.
Hbam7Database people_with_photo() {
  Hbam7Database db;
  // Record 1 has no Photo value at all, which each format shows in its own way: an empty field in
  // CSV, no key in JSON, NULL in SQLite. Record 2 yields the file People/2_Photo.png, named from
  // the table, the record number, the column and the type recognised in the bytes.
  db.table(1, "People")
      .column(1, "name")
      .column(2, "Photo")
      .record(1, {{1, "Ann"}})
      .record(2, {{1, "Bob"}, container_value(2, kPng, 10)});
  return db;
}

// ---------------------------------------------------------------------------------------------
// Output plans with a container value: where data, log and container file land, and the path the
// field holds.

struct PlanCase {
  std::string title;
  std::vector<std::string> args;
  // Empty for the plans that write a data file.
  std::string standard_output;
  // Not set for the stream plans, whose data is checked through standard_output instead.
  std::optional<std::pair<std::string, std::string>> data;  // path, exact bytes
  std::string log_file;
  // The stream plans have three lines here, since they log no "Output:" line.
  Lines log_head;              // the four lines that describe the run
  std::string container_file;  // where the PNG lands
  std::string container_line;  // "Container: ..." as logged
  // Folders end in a slash. The input file and the folder sub/, which the test itself makes, are
  // left out and added before the comparison.
  Lines added;                 // everything the run adds to the working directory
};

// Each case runs the same small database through another output plan and checks the exit status,
// both streams, the data file, the extracted picture, the complete log and the complete directory
// tree. A stray or missing file therefore fails the case even when the data is right.
TEST(BlackboxPlans, EveryPlanPlacesDataLogAndContainerFiles) {
  // The path in the field starts at the container folder and leaves out that folder's own name:
  // the file in_files/People/2_Photo.png appears as People/2_Photo.png. That keeps the expected
  // data the same for each CSV plan.
  const std::string csv = "name,Photo\nAnn,\nBob,People/2_Photo.png\n";
  // A single JSON output wraps the tables in one object keyed by table name. Ann has no Photo key
  // because the record has no such value.
  const std::string json =
      R"({"People": [{"name": "Ann"},{"name": "Bob","Photo": "People/2_Photo.png"}]})";
  // In directory mode a table has a file to itself, so the array stands alone without the table's
  // name.
  const std::string json_array =
      R"([{"name": "Ann"},{"name": "Bob","Photo": "People/2_Photo.png"}])";
  // Names derive from the output, or from the operand when there is none: in.fmp12 gives in.log
  // and in_files, sub/all.csv gives sub/all.log and sub/all_files, and export, having no
  // extension, gives export.log and export_files. A directory plan uses the fixed name extract.log
  // and puts the table folders straight into the directory.
  const std::vector<PlanCase> cases = {
      {"stream, CSV",
       {},
       csv,
       std::nullopt,
       "in.log",
       {"[INFO] Opening: in.fmp12", "[INFO] Format: csv", "[INFO] Container dir: in_files"},
       "in_files/People/2_Photo.png",
       "[INFO] Container: People/2_Photo.png",
       {"in.log", "in_files/", "in_files/People/", "in_files/People/2_Photo.png"}},
      {"stream, JSON",
       {"-f", "json"},
       json,
       std::nullopt,
       "in.log",
       {"[INFO] Opening: in.fmp12", "[INFO] Format: json", "[INFO] Container dir: in_files"},
       "in_files/People/2_Photo.png",
       "[INFO] Container: People/2_Photo.png",
       {"in.log", "in_files/", "in_files/People/", "in_files/People/2_Photo.png"}},
      {"single file in a subdirectory",
       {"-o", "sub/all.csv"},
       "",
       std::make_pair(std::string("sub/all.csv"), csv),
       "sub/all.log",
       {"[INFO] Opening: in.fmp12", "[INFO] Format: csv", "[INFO] Output: sub/all.csv",
        "[INFO] Container dir: sub/all_files"},
       "sub/all_files/People/2_Photo.png",
       "[INFO] Container: People/2_Photo.png",
       {"sub/all.csv", "sub/all.log", "sub/all_files/", "sub/all_files/People/",
        "sub/all_files/People/2_Photo.png"}},
      {"single JSON file without extension",
       {"-f", "json", "-o", "export"},
       "",
       std::make_pair(std::string("export"), json),
       "export.log",
       {"[INFO] Opening: in.fmp12", "[INFO] Format: json", "[INFO] Output: export",
        "[INFO] Container dir: export_files"},
       "export_files/People/2_Photo.png",
       "[INFO] Container: People/2_Photo.png",
       {"export", "export.log", "export_files/", "export_files/People/",
        "export_files/People/2_Photo.png"}},
      {"directory, CSV: the container folder beside the table's file",
       {"-o", "out/"},
       "",
       std::make_pair(std::string("out/People.csv"), csv),
       "out/extract.log",
       {"[INFO] Opening: in.fmp12", "[INFO] Format: csv (directory mode)", "[INFO] Output: out/",
        "[INFO] Container dir: out"},
       "out/People/2_Photo.png",
       "[INFO] Container: People/2_Photo.png",
       {"out/", "out/People.csv", "out/People/", "out/People/2_Photo.png", "out/extract.log"}},
      {"directory, JSON, two trailing slashes keep one",
       {"-f", "json", "-o", "out//"},
       "",
       std::make_pair(std::string("out/People.json"), json_array),
       "out/extract.log",
       {"[INFO] Opening: in.fmp12", "[INFO] Format: json (directory mode)", "[INFO] Output: out//",
        "[INFO] Container dir: out/"},
       "out/People/2_Photo.png",
       "[INFO] Container: People/2_Photo.png",
       {"out/", "out/People.json", "out/People/", "out/People/2_Photo.png", "out/extract.log"}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.title);
    // The folder sub/ is made for each case, also for those that do not use it, so that the
    // expected tree can be completed in the same way below.
    const KelpsiftRun run(people_with_photo(), c.args, true, {"sub"});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, c.standard_output);
    if (c.data) {
      EXPECT_EQ(run.file(c.data->first), c.data->second);
    }
    // The extracted file has to equal the stored bytes exactly, whatever the data format.
    EXPECT_EQ(read_bytes(run.dir / c.container_file), kPng);
    const Lines log = run.log(c.log_file);
    Lines expected = c.log_head;
    // Position, number of tables to process and the quoted name: the part that the starting and
    // the done line have in common.
    const std::string count = "1/1: 'People'";
    expected.push_back("[INFO] Found 1 table(s), 1 to process");
    expected.push_back("[INFO] Table " + count + " (2 columns) " + kDash + " starting");
    // The container line comes between the two table lines because the picture is written while
    // the table's records are processed.
    expected.push_back(c.container_line);
    expected.push_back("[INFO] Table " + count + " " + kDash + " done (2 rows)");
    expected.push_back("[INFO] Complete: 1 table(s), 2 total rows");
    EXPECT_EQ(log, expected);
    Lines added = c.added;
    added.insert(added.end(), {"in.fmp12", "sub/"});
    // The comparison depends on order, so the joined list is sorted by bytes: "out/People.csv"
    // comes before "out/People/" ('.' is below '/'), and both before "out/extract.log" (capitals
    // are below small letters).
    std::sort(added.begin(), added.end());
    EXPECT_EQ(directory_tree(run.dir.path()), added);
  }
}

// A database holds the picture itself, so the container folder is named in the log but never made,
// and no "Container:" line follows.
TEST(BlackboxPlans, SqlitePlansStoreTheBlobAndCreateNoContainerFolder) {
  struct SqliteCase {
    std::vector<std::string> args;
    std::string database;
    std::string log_file;
    Lines log_head;
    Lines added;
  };
  // Without -o the database takes the operand's stem, in.db. With a folder it goes inside under
  // that same stem, and so does the log: dbs/in.log, not extract.log. In sub.d/shop the dot
  // belongs to the folder, so it does not count as the start of an extension and the log is
  // sub.d/shop.log.
  const std::vector<SqliteCase> cases = {
      {{"-f", "sqlite"},
       "in.db",
       "in.log",
       {"[INFO] Opening: in.fmp12", "[INFO] Format: sqlite", "[INFO] Output: in.db",
        "[INFO] Container dir: in_files"},
       {"in.db", "in.log"}},
      {{"-f", "sqlite", "-o", "dbs/"},
       "dbs/in.db",
       "dbs/in.log",
       {"[INFO] Opening: in.fmp12", "[INFO] Format: sqlite", "[INFO] Output: dbs/in.db",
        "[INFO] Container dir: dbs/in_files"},
       {"dbs/", "dbs/in.db", "dbs/in.log"}},
      {{"-f", "sqlite", "-o", "sub.d/shop"},
       "sub.d/shop",
       "sub.d/shop.log",
       {"[INFO] Opening: in.fmp12", "[INFO] Format: sqlite", "[INFO] Output: sub.d/shop",
        "[INFO] Container dir: sub.d/shop_files"},
       {"sub.d/", "sub.d/shop", "sub.d/shop.log"}},
  };
  for (const SqliteCase& c : cases) {
    SCOPED_TRACE(label(c.args));
    TempDir dir;
    dir.write("in.fmp12", people_with_photo().build());
    // The third case writes into this folder; the others merely have it present, and it is taken
    // out of both lists below.
    fs::create_directory(dir / "sub.d");
    std::vector<std::string> args = c.args;
    args.push_back("in.fmp12");
    const RunResult result = run_kelpsift(args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // Ordering by rowid gives the rows in the order they were inserted, which is the record order
    // here. The absent Photo is NULL, not an empty blob.
    EXPECT_EQ(query(dir / c.database, "SELECT name, Photo FROM People ORDER BY rowid"),
              (std::vector<std::vector<Cell>>{{text_cell("Ann"), kNull},
                                              {text_cell("Bob"), blob_cell(kPng)}}));
    Lines expected = c.log_head;
    expected.push_back("[INFO] Found 1 table(s), 1 to process");
    expected.push_back("[INFO] Table 1/1: 'People' (2 columns) " + kDash + " starting");
    expected.push_back("[INFO] Table 1/1: 'People' " + kDash + " done (2 rows)");
    expected.push_back("[INFO] Complete: 1 table(s), 2 total rows");
    EXPECT_EQ(without_timestamps(read_file(dir / c.log_file)), expected);
    // The WAL journal may leave its side files until the connection is gone; ignore them.
    Lines added;
    for (const std::string& entry : directory_tree(dir.path())) {
      if (entry.ends_with("-wal") || entry.ends_with("-shm")) continue;
      // What remains is what the run itself made: the input and sub.d/ were there before it.
      if (entry != "in.fmp12" && entry != "sub.d/") added.push_back(entry);
    }
    Lines expected_added = c.added;
    // The third case names sub.d/ among its entries, but the loop above has just dropped it from
    // the actual list, so it has to leave the expected one too.
    std::erase(expected_added, "sub.d/");
    std::sort(expected_added.begin(), expected_added.end());
    EXPECT_EQ(added, expected_added);
  }
}

TEST(BlackboxPlans, NamesWithoutStemsAndDoubledSlashesAreUsedAsGiven) {
  struct NameCase {
    std::vector<std::string> args;  // the operand included
    std::string data;               // the data file ("" for standard output)
    std::string log_file;
    std::string container_dir_line;
    std::string container_file;
  };
  // A name that begins with its only dot has an empty stem, so ".hidden" and ".csv" both lead to
  // ".log" and "_files". A leading "./" is kept in the logged folder name, and of the doubled
  // slash in "d.d//" one is taken off, leaving "d.d/".
  const std::vector<NameCase> cases = {
      {{".hidden"}, "", ".log", "_files", "_files/People/2_Photo.png"},
      {{"-o", ".csv", "in.fmp12"}, ".csv", ".log", "_files", "_files/People/2_Photo.png"},
      {{"-o", "./x.csv", "in.fmp12"}, "x.csv", "x.log", "./x_files", "x_files/People/2_Photo.png"},
      {{"-o", "d.d//", "in.fmp12"},
       "d.d/People.csv",
       "d.d/extract.log",
       "d.d/",
       "d.d/People/2_Photo.png"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(label(c.args));
    TempDir dir;
    dir.write("in.fmp12", people_with_photo().build());
    // Both inputs are present in each case; the arguments decide which one is read. Equal content
    // lets one expected CSV text serve for both.
    dir.write(".hidden", people_with_photo().build());
    const RunResult result = run_kelpsift(c.args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string csv = "name,Photo\nAnn,\nBob,People/2_Photo.png\n";
    // An empty data name stands for a stream plan, whose data is on standard output.
    EXPECT_EQ(c.data.empty() ? result.out : read_file(dir / c.data), csv);
    EXPECT_EQ(read_bytes(dir / c.container_file), kPng);
    const Lines log = log_lines(dir / c.log_file);
    // Searched for and not indexed: the line is the third of the log for a stream plan but the
    // fourth when an "Output:" line comes before it.
    EXPECT_NE(std::find(log.begin(), log.end(), "[INFO] Container dir: " + c.container_dir_line),
              log.end());
  }

  // SQLite: a doubled slash keeps one, and every derived name follows it.
  TempDir dir;
  dir.write("in.fmp12", people_with_photo().build());
  const RunResult result = run_kelpsift({"-f", "sqlite", "-o", "dbs//", "in.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const Lines log = log_lines(dir / "dbs/in.log");
  // Fatal, because the next checks index the lines up to number 3.
  ASSERT_GE(log.size(), 4u);
  // One slash is taken off "dbs//" and "/in.db" is joined to the rest, which gives "dbs//in.db".
  // The file system treats repeated slashes as one, so the test opens the same file as dbs/in.db.
  EXPECT_EQ(log[2], "[INFO] Output: dbs//in.db");
  EXPECT_EQ(log[3], "[INFO] Container dir: dbs//in_files");
  // The count is an integer in SQLite, so query reports its type as "number" and its digits as the
  // bytes.
  EXPECT_EQ(query(dir / "dbs/in.db", "SELECT count(*) FROM People"),
            (std::vector<std::vector<Cell>>{{{"number", "2"}}}));
}

// ---------------------------------------------------------------------------------------------
// -l with each plan: names on standard output, the four lines only with -v and only on standard
// error, no data, log or database file; plan directories are still made.

TEST(BlackboxListing, EveryPlanListsAndOpensNothing) {
  // The data of a listing is the same for each plan, so a case states only what differs: the
  // verbose lines and the folders made.
  struct ListCase {
    std::vector<std::string> args;
    Lines verbose_lines;  // standard error with -v, timestamps removed
    Lines added;
  };
  // The verbose lines are the ones the same plan logs at the start of an export. The dump plan
  // makes dump/ but not the container_pool folder inside it, as the tree check shows.
  const std::vector<ListCase> cases = {
      {{},
       {"[INFO] Opening: in.fmp12", "[INFO] Format: csv", "[INFO] Container dir: in_files"},
       {}},
      {{"-o", "all.json", "-f", "json"},
       {"[INFO] Opening: in.fmp12", "[INFO] Format: json", "[INFO] Output: all.json",
        "[INFO] Container dir: all_files"},
       {}},
      {{"-o", "out/"},
       {"[INFO] Opening: in.fmp12", "[INFO] Format: csv (directory mode)", "[INFO] Output: out/",
        "[INFO] Container dir: out"},
       {"out/"}},
      {{"-f", "sqlite"},
       {"[INFO] Opening: in.fmp12", "[INFO] Format: sqlite", "[INFO] Output: in.db",
        "[INFO] Container dir: in_files"},
       {}},
      {{"-f", "sqlite", "-o", "dbs/"},
       {"[INFO] Opening: in.fmp12", "[INFO] Format: sqlite", "[INFO] Output: dbs/in.db",
        "[INFO] Container dir: dbs/in_files"},
       {"dbs/"}},
      {{"--dump-container-pool", "-o", "dump"},
       {"[INFO] Opening: in.fmp12", "[INFO] Format: csv (directory mode)", "[INFO] Output: dump",
        "[INFO] Container dir: dump"},
       {"dump/"}},
      {{"-t", "Orders"},
       {"[INFO] Opening: in.fmp12", "[INFO] Format: csv", "[INFO] Container dir: in_files"},
       {}},
  };
  Hbam7Database db = people_with_photo();
  // A second table makes the order of the listing visible and gives -t something to leave out.
  db.table(2, "Orders").column(1, "item").record(1, {{1, "Pen"}});
  for (const ListCase& c : cases) {
    // Each plan runs with and without -v, since the tables listed and the tree must not depend on
    // it.
    for (const bool verbose : {false, true}) {
      std::vector<std::string> args = c.args;
      args.push_back("-l");
      if (verbose) args.push_back("-v");
      SCOPED_TRACE(label(args));
      const KelpsiftRun run(db, args);
      EXPECT_EQ(run.result.status, 0);
      // -t lists the tables it names.
      const bool filtered = std::ranges::find(c.args, "-t") != c.args.end();
      // Names come one to a line in the order of the file.
      EXPECT_EQ(run.result.out, filtered ? "Orders\n" : "People\nOrders\n");
      if (verbose) {
        // The lines go to standard error so that standard output holds nothing but table names.
        EXPECT_EQ(without_timestamps(run.result.err), c.verbose_lines);
      } else {
        EXPECT_EQ(run.result.err, "");
      }
      Lines added = c.added;
      added.push_back("in.fmp12");
      std::sort(added.begin(), added.end());
      // The tree has no log in either round, so -v with -l echoes lines that are written to no
      // file.
      EXPECT_EQ(directory_tree(run.dir.path()), added);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The log of a run: every line in its exact form, and with -v the same bytes on standard error.

TEST(BlackboxLog, VerboseEchoesEveryLogLineByteForByte) {
  const KelpsiftRun run(people_with_photo(), {"-v", "-o", "out/"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.out, "");
  const std::string log = run.file("out/extract.log");
  // Compared before the timestamps are removed, so the echo must repeat the time of each log line
  // as well as its text.
  EXPECT_EQ(run.result.err, log);
  // Nine lines: four that describe the run, then the table count, the start of People, its
  // container file, its end and the closing total.
  EXPECT_EQ(without_timestamps(log).size(), 9u);
}

// A -t that names no table fails the run before anything is made: no data file, folder, log or
// database, in every plan and listing, also when another -t names a table.
TEST(BlackboxFilter, ANameThatNamesNoTableFailsTheRunAndMakesNothing) {
  // The message repeats the unknown name and lists the tables the file does have, each in quotes,
  // to help with a mistyped name.
  const std::string missing = "Error: no table named 'people'; the tables are: 'People'\n";
  std::vector<std::vector<std::string>> plans;
  for (const OutputPlan& plan : every_plan()) plans.push_back(plan.args);
  // Forms added to the shared plans: a pretty-printed stream, a database in a folder, the two
  // listings, and one whose other -t does name a table, so a partly valid filter fails as well.
  plans.insert(plans.end(), {{"-f", "json", "--pretty"},
                             {"-f", "sqlite", "-o", "dbs/"},
                             {"-l"},
                             {"--schema"},
                             {"-t", "People", "-o", "out/"}});
  for (const std::vector<std::string>& plan : plans) {
    std::vector<std::string> args = plan;
    // The table is called People, so "people" differs from it in one byte only and must not be
    // accepted.
    args.insert(args.end(), {"-t", "people"});  // names are compared byte for byte
    SCOPED_TRACE(label(args));
    const KelpsiftRun run(people_with_photo(), args);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, missing);
    // The schema's header line comes before any file is read.
    const bool schema = std::ranges::find(plan, "--schema") != plan.end();
    EXPECT_EQ(run.result.out, schema ? "table\tcolumn\ttype\tkind\toptions\n" : "");
    // Even folders named with a trailing slash are missing afterwards, and so is the log: the
    // names are checked before the output plan is carried out.
    EXPECT_EQ(directory_tree(run.dir.path()), Lines{"in.fmp12"});
  }
}

// ---------------------------------------------------------------------------------------------
// Options: ineffective combinations, repeats, order, abbreviations and "--".

Hbam7Database two_tables() {
  // The comma inside "Pen, blue" makes the CSV writer quote the field, so the expected texts show
  // quoting as well as the choice of options.
  return people_and_orders("Pen, blue", 1);
}

TEST(BlackboxOptions, EachSpellingGivesTheSameOutput) {
  // In a single CSV output an empty line separates the tables, each with its own header. Bob has
  // no age, which leaves an empty field after the comma.
  const std::string csv = "name,age\nAnn,31\nBob,\n\nitem\n\"Pen, blue\"\n";
  const std::string json =
      R"({"People": [{"name": "Ann","age": "31"},{"name": "Bob"}],"Orders": [{"item": "Pen, blue"}]})";
  // Bob's object has no "age" key, so his "name" is the last entry and carries no comma. Blank
  // lines belong to the expected layout, which is compared exactly.
  const std::string pretty =
      "{\n\n  \"People\": [\n\n    {\n      \"name\": \"Ann\",\n      \"age\": \"31\"\n    },\n"
      "    {\n      \"name\": \"Bob\"\n    }\n  ],\n  \"Orders\": [\n\n    {\n"
      "      \"item\": \"Pen, blue\"\n    }\n  ]\n}\n";
  struct OptionCase {
    std::vector<std::string> args;  // the operand is placed by the case itself
    std::string standard_output;
    std::string err;
  };
  // An option without effect gives a warning on standard error and the run still succeeds with
  // unchanged data. The two sqlite warnings come in the same order, --pretty before --no-header.
  // Cases with -f sqlite expect nothing on standard output, because the data goes to in.db.
  const std::vector<OptionCase> cases = {
      {{"in.fmp12"}, csv, ""},
      {{"--pretty", "in.fmp12"}, csv, "Warning: --pretty has no effect with -f csv\n"},
      {{"in.fmp12", "-f", "json"}, json, ""},
      {{"-f", "json", "--no-header", "in.fmp12"},
       json,
       "Warning: --no-header has no effect with -f json\n"},
      {{"--sql-dialect", "sqlite", "-f", "sqlite", "in.fmp12"},
       "",
       "Warning: --sql-dialect has no effect with -f sqlite\n"},
      {{"--pretty", "--no-header", "-f", "sqlite", "in.fmp12"},
       "",
       "Warning: --pretty has no effect with -f sqlite\n"
       "Warning: --no-header has no effect with -f sqlite\n"},
      {{"--format=json", "in.fmp12", "--pretty"}, pretty, ""},
      {{"--form", "json", "--pre", "in.fmp12"}, pretty, ""},  // unambiguous prefixes
      {{"-fjson", "in.fmp12", "--pretty"}, pretty, ""},
      {{"-f", "sqlite", "-f", "json", "in.fmp12"}, json, ""},  // the last -f holds
      // Each -t name picks its table, in the file's order.
      {{"-t", "Orders", "-t", "People", "in.fmp12", "--no-h"},
       "Ann,31\nBob,\n\n\"Pen, blue\"\n",
       ""},
      {{"--table=Orders", "in.fmp12"}, "item\n\"Pen, blue\"\n", ""},
      {{"-f", "json", "--", "in.fmp12"}, json, ""},
      {{"-o", "-", "-f", "json", "in.fmp12"}, json, ""},  // "-" is standard output
      {{"-o", "x.csv", "-o", "-", "in.fmp12"}, csv, ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(label(c.args));
    // The operand is not appended, since its place before, between or after the options is part of
    // what the cases try.
    const KelpsiftRun run(two_tables(), c.args, false);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(run.result.out, c.standard_output);
    // Only the input, the database of -f sqlite and the log of the run.
    for (const std::string& entry : directory_tree(run.dir.path())) {
      // This also proves that an overridden -o leaves nothing behind: x.csv would fail here in the
      // case where "-o -" comes later.
      EXPECT_TRUE(entry == "in.fmp12" || entry == "in.log" || entry == "in.db") << entry;
    }
  }
}

// Without -f, an -o named for a format chooses it; an -f its name contradicts is obeyed with a
// warning; -o - cannot take a database.
TEST(BlackboxOptions, TheOutputsNameChoosesTheFormatUnlessFSaysOtherwise) {
  // The default is CSV whenever the name says nothing: "x.txt" and also "x.JSON", because
  // extensions are compared with their case. Such names bring no warning; a warning appears when
  // -f and a known extension disagree, and the file is then written in the -f format under the
  // name given.
  const struct {
    std::vector<std::string> args;
    std::string file;    // the output written
    std::string format;  // of its bytes: its first bytes, or "sqlite"
    std::string err;
  } cases[] = {
      {{"-o", "x.json"}, "x.json", "{\"People\"", ""},
      {{"-o", "x.sql"}, "x.sql", "SET client_encoding", ""},
      {{"-o", "x.db"}, "x.db", "sqlite", ""},
      {{"-o", "x.sqlite"}, "x.sqlite", "sqlite", ""},
      {{"-o", "x.sqlite3"}, "x.sqlite3", "sqlite", ""},
      {{"-o", "x.csv"}, "x.csv", "name,age", ""},
      {{"-o", "x.txt"}, "x.txt", "name,age", ""},
      {{"-o", "x.JSON"}, "x.JSON", "name,age", ""},  // extensions as the format table has them
      {{"-f", "csv", "-o", "x.json"},
       "x.json",
       "name,age",
       "Warning: -f csv writes x.json, whose name says json\n"},
      {{"-f", "sqlite", "-o", "x.csv"},
       "x.csv",
       "sqlite",
       "Warning: -f sqlite writes x.csv, whose name says csv\n"},
      {{"-f", "sql", "-o", "x.sqlite"},
       "x.sqlite",
       "SET client_encoding",
       "Warning: -f sql writes x.sqlite, whose name says sqlite\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(label(c.args));
    const KelpsiftRun run(two_tables(), c.args);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, c.err);
    const std::string bytes = run.file(c.file);
    // The opening bytes are enough to tell the formats apart. An SQLite file starts with the text
    // "SQLite format 3", which stands in for the word "sqlite" of the table.
    EXPECT_TRUE(bytes.starts_with(c.format == "sqlite" ? std::string("SQLite format 3") : c.format))
        << bytes.substr(0, 40);
  }

  // The opposite of the disagreements above: here the request cannot be met, so it is an error
  // with status 1 and not a warning.
  const KelpsiftRun dash(two_tables(), {"-f", "sqlite", "-o", "-"});
  EXPECT_EQ(dash.result.status, 1);
  EXPECT_EQ(dash.result.err,
            "Error: -f sqlite writes a database file, not standard output: name a file or a "
            "folder with -o\n");
  // The refusal comes before anything is made, so there is no log either.
  EXPECT_EQ(directory_tree(dash.dir.path()), Lines{"in.fmp12"});
}

TEST(BlackboxOptions, RepeatedOutputKeepsTheLastAndAnOperandMayStartWithADash) {
  TempDir dir;
  // Without "--" before it, a name like this would be read as a group of short options.
  dir.write("-in.fmp12", two_tables().build());
  const RunResult result =
      run_kelpsift({"-o", "first.csv", "-f", "json", "--", "-in.fmp12"}, dir.path());
  // "--" makes "-in.fmp12" the operand; -f json wins over the name, with a warning.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Warning: -f json writes first.csv, whose name says csv\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::exists(dir / "first.csv"));
  // The log gives the operand as typed, with its dash and without a "./" in front.
  EXPECT_EQ(log_lines(dir / "first.log")[0], "[INFO] Opening: -in.fmp12");

  TempDir other;
  other.write("in.fmp12", two_tables().build());
  // The second -o comes after the operand and in its long form, so this checks both that options
  // may follow the operand and that the last output wins across spellings.
  const RunResult last =
      run_kelpsift({"-o", "first.csv", "in.fmp12", "--output=second.csv"}, other.path());
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.out, "");
  EXPECT_EQ(read_file(other / "second.csv"), "name,age\nAnn,31\nBob,\n\nitem\n\"Pen, blue\"\n");
  // An exact tree: neither first.csv nor first.log may appear, so the first name is not opened
  // before the second is seen.
  EXPECT_EQ(directory_tree(other.path()), (Lines{"in.fmp12", "second.csv", "second.log"}));
}

TEST(BlackboxOptions, NoHeaderLeavesSqliteAlone) {
  const KelpsiftRun run(two_tables(), {"-f", "sqlite", "--no-header", "--pretty"});
  EXPECT_EQ(run.result.status, 0);
  // Selecting name and age would fail if --no-header had cost the table its column names. Bob's
  // missing age is NULL here, not an empty text.
  EXPECT_EQ(query(run.dir / "in.db", "SELECT name, age FROM People ORDER BY rowid"),
            (std::vector<std::vector<Cell>>{{text_cell("Ann"), text_cell("31")},
                                            {text_cell("Bob"), kNull}}));
}

// ---------------------------------------------------------------------------------------------
// Container values in every format: pool references read as strtol reads base 16, inline
// payloads, texts that only look like the old inline form, and what each branch makes of a value
// that yields no bytes.

std::string zeros(std::size_t count) {
  return std::string(count, '0');
}

// Media: pool objects 42 (PNG), 255 (GIF, segments stored 3, 1, 2) and 0xbeef (3 bytes),
// and one record per kind of reference or payload. Plain: no pool at all.
Hbam7Database media() {
  // Object numbers are decimal here and hexadecimal in the references: "2a" is 42, "ff" is 255,
  // and "BEEF" reaches 0xbeef in either case of letters. The segments of object 255 are stored out
  // of order, so the GIF comes back whole only if the reader follows the order of the segments and
  // not that of storage.
  Hbam7Database db;
  db.table(1, "Media")
      .column(1, "ref")
      .column(2, "note")
      .pool_object(42, kPng)
      .pool_object(255, kGif, 5, {3, 1, 2})
      .pool_object(0xbeef, {'a', 'b', 'c'})
      .record(1, {{1, "2a" + kPoolMark}})
      .record(2, {{1, " 0X2A" + kPoolMark}})               // space and prefix as strtol takes them
      .record(3, {{1, "-1" + kPoolMark}})                  // 0xffffffff: no such object
      .record(4, {{1, "zz" + kPoolMark}})                  // not a number
      .record(5, {{1, zeros(29) + "ff" + kPoolMark}})      // 31 digits: accepted
      .record(6, {{1, zeros(30) + "ff" + kPoolMark}})      // 32 digits: refused
      .record(7, {{1, "BEEF" + kPoolMark}})                // 3 bytes: ".bin"
      .record(8, {{1, kPoolMark}})                         // the marker alone is text
      .record(9, {{1, "7" + kPoolMark}, {2, "after"}})     // no object 7
      .record(10, {{1, "__B64__:"}, {2, "__B64__:QQ=="}})  // texts, as every text is
      .record(11, {{1, "__B64__:abc"}})
      .record(12, {container_value(1, {0xFF, 0xD8, 0xFF, 0xE0})});
  // A valid reference in a table that has no pool: it yields no value, just as a missing object in
  // Media does, while the record itself still counts as a row.
  db.table(2, "Plain").column(1, "v").record(1, {{1, "1" + kPoolMark}}).record(2, {{1, "plain"}});
  return db;
}

// Numbered by record, in record order. Records 3, 4, 6 and 9 hold references that yield nothing,
// so they leave neither a file nor a line; records 8, 10 and 11 are texts. Record 12 is the
// payload stored in the record itself.
const Lines kMediaLog = {
    "[INFO] Container: Media/1_ref.png",  "[INFO] Container: Media/2_ref.png",
    "[INFO] Container: Media/5_ref.gif",  "[INFO] Container: Media/7_ref.bin",
    "[INFO] Container: Media/12_ref.jpg",
};

// The folder is a parameter because a stream run extracts into in_files while a directory run
// extracts straight into its output directory.
void expect_media_files(const fs::path& container_dir) {
  EXPECT_EQ(read_bytes(container_dir / "Media/1_ref.png"), kPng);
  EXPECT_EQ(read_bytes(container_dir / "Media/2_ref.png"), kPng);
  EXPECT_EQ(read_bytes(container_dir / "Media/5_ref.gif"), kGif);
  EXPECT_EQ(read_bytes(container_dir / "Media/7_ref.bin"), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(read_bytes(container_dir / "Media/12_ref.jpg"), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  // The complete tree is compared, so the caller has to remove whatever else the run put into this
  // folder. "12_ref.jpg" sorts before "1_ref.png" because the digit 2 is below the underscore.
  EXPECT_EQ(directory_tree(container_dir),
            (Lines{"Media/", "Media/12_ref.jpg", "Media/1_ref.png", "Media/2_ref.png",
                   "Media/5_ref.gif", "Media/7_ref.bin"}));
}

// The log between the "starting" line of Media and the "done" line of Plain.
Lines media_table_lines(const Lines& log) {
  Lines lines;
  bool inside = false;
  for (const std::string& line : log) {
    // The start and done lines of a table switch the collecting and are not collected themselves.
    // The closing line of a run ends in " rows" without a bracket, so it does not match.
    if (line.ends_with(" starting") || line.ends_with(" rows)")) {
      // Becomes true at the start of Media and false at the next table line, which is Media's own
      // done line. What is gathered includes warnings, so a comparison with kMediaLog also shows
      // that the failed references log nothing.
      inside = line.find("'Media'") != std::string::npos && line.ends_with(" starting");
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

TEST(BlackboxContainers, CsvFieldsHoldThePathsOfTheExtractedFiles) {
  const KelpsiftRun run(media(), {});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  // A reference that yields nothing leaves an empty field, which for records 3, 4 and 6 makes the
  // row a lone comma. After the empty line between the tables, Plain has its header "v", then an
  // empty line for its first record, whose one field is empty, and then "plain".
  EXPECT_EQ(run.result.out,
            "ref,note\n"
            "Media/1_ref.png,\n"
            "Media/2_ref.png,\n"
            ",\n"
            ",\n"
            "Media/5_ref.gif,\n"
            ",\n"
            "Media/7_ref.bin,\n" +
                kPoolMark +
                ",\n"
                ",after\n"
                "__B64__:,__B64__:QQ==\n"
                "__B64__:abc,\n"
                "Media/12_ref.jpg,\n"
                "\n"
                "v\n"
                "\n"
                "plain\n");
  expect_media_files(run.dir / "in_files");
  EXPECT_EQ(media_table_lines(run.log("in.log")), kMediaLog);
}

TEST(BlackboxContainers, JsonValuesHoldThePathsOrNull) {
  const KelpsiftRun run(media(), {"-f", "json", "-o", "out/"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  // A reference that yields nothing is written as null, whereas a column the record has no value
  // for is left out: record 9 has "ref": null beside its note, and record 3 has no "note" at all.
  EXPECT_EQ(run.file("out/Media.json"),
            R"([{"ref": "Media/1_ref.png"},{"ref": "Media/2_ref.png"},{"ref": null},)"
            R"({"ref": null},{"ref": "Media/5_ref.gif"},{"ref": null},{"ref": "Media/7_ref.bin"},)"
            R"({"ref": ")" +
                kPoolMark +
                R"("},{"ref": null,"note": "after"},{"ref": "__B64__:","note": "__B64__:QQ=="},)"
                R"({"ref": "__B64__:abc"},{"ref": "Media/12_ref.jpg"}])");
  EXPECT_EQ(run.file("out/Plain.json"), R"([{"v": null},{"v": "plain"}])");
  // The output directory is also the container folder in this plan, so the data files and the log
  // are removed before expect_media_files compares the complete tree.
  fs::remove(run.dir / "out/Media.json");
  fs::remove(run.dir / "out/Plain.json");
  fs::remove(run.dir / "out/extract.log");
  expect_media_files(run.dir / "out");
}

TEST(BlackboxContainers, SqliteStoresBlobsTextAndNull) {
  const KelpsiftRun run(media(), {"-f", "sqlite"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  const Cell png = blob_cell(kPng);
  // NULL stands both for an absent value and for a reference that yields nothing; unlike JSON, the
  // database does not tell them apart. Texts stay texts beside blobs in the same column, including
  // those that start with "__B64__:".
  EXPECT_EQ(query(run.dir / "in.db", "SELECT ref, note FROM Media ORDER BY rowid"),
            (std::vector<std::vector<Cell>>{
                {png, kNull},
                {png, kNull},
                {kNull, kNull},
                {kNull, kNull},
                {blob_cell(kGif), kNull},
                {kNull, kNull},
                {blob_cell({'a', 'b', 'c'}), kNull},
                {text_cell(kPoolMark), kNull},
                {kNull, text_cell("after")},
                {text_cell("__B64__:"), text_cell("__B64__:QQ==")},
                {text_cell("__B64__:abc"), kNull},
                {blob_cell({0xFF, 0xD8, 0xFF, 0xE0}), kNull},
            }));
  EXPECT_EQ(query(run.dir / "in.db", "SELECT v FROM Plain ORDER BY rowid"),
            (std::vector<std::vector<Cell>>{{kNull}, {text_cell("plain")}}));
  // Both columns are declared BLOB, a type for which SQLite converts nothing on storing, so each
  // value keeps the type it was bound with. The query joins name and type of each column into one
  // text to compare them in a single cell.
  EXPECT_EQ(query(run.dir / "in.db",
                  "SELECT group_concat(name || ':' || type, ' ') FROM pragma_table_info('Media')"),
            (std::vector<std::vector<Cell>>{{text_cell("ref:BLOB note:BLOB")}}));
  // Extraction into files and its log lines belong to the text formats; here the bytes went into
  // the database.
  EXPECT_EQ(media_table_lines(run.log("in.log")), Lines{});
  EXPECT_FALSE(fs::exists(run.dir / "in_files"));
}

// ---------------------------------------------------------------------------------------------
// The container-pool dump: files, manifest and log, with a filter and in JSON format; no data.

TEST(BlackboxPoolDump, WritesObjectsInIdOrderWithTheManifestAndLog) {
  Hbam7Database db = media();
  // A table named ".." cannot have a folder of that name without leaving the pool directory, so
  // its files go to the folder "_", and the manifest uses "_" as the table's name too. The log
  // still shows the real name. The bytes "BM" lead to ".bmp".
  db.table(3, "..").column(1, "x").pool_object(1, {'B', 'M', 1, 2, 3});
  // The same object number as in the table before, with other content: the folder per table keeps
  // the two files apart.
  db.table(4, "Skipped").column(1, "x").pool_object(1, kPng);
  // Object numbers are written as eight hexadecimal digits, with 0x in the table and without it in
  // the file name, in rising order within a table: 42 gives 0x0000002a and pool_0000002a. The line
  // of Skipped is added where the unfiltered dump is checked.
  const std::string manifest =
      "table\tobject_id\tsize_bytes\trelative_path\n"
      "Media\t0x0000002a\t24\tcontainer_pool/Media/pool_0000002a.png\n"
      "Media\t0x000000ff\t12\tcontainer_pool/Media/pool_000000ff.gif\n"
      "Media\t0x0000beef\t3\tcontainer_pool/Media/pool_0000beef.bin\n"
      "_\t0x00000001\t5\tcontainer_pool/_/pool_00000001.bmp\n";
  struct DumpCase {
    std::vector<std::string> args;
    std::string format_line;
    std::string output;
    std::string dir;  // the -o text with one trailing slash removed
  };
  // The format changes nothing but its name in the log: the same files and manifest are expected
  // in both cases. The second one also shortens the option to --dump and gives the folder a
  // trailing slash, which the "Output:" line keeps and the container folder loses.
  const std::vector<DumpCase> cases = {
      {{"--dump-container-pool", "-o", "dump"}, "csv (directory mode)", "dump", "dump"},
      {{"-f", "json", "--dump", "-o", "dump/"}, "json (directory mode)", "dump/", "dump"},
  };
  for (const DumpCase& c : cases) {
    for (const bool verbose : {false, true}) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-t", ".."});
      if (verbose) args.push_back("-v");
      SCOPED_TRACE(label(args));
      const KelpsiftRun run(db, args);
      EXPECT_EQ(run.result.status, 0);
      EXPECT_EQ(run.result.out, "");
      const std::string log = run.file("dump/extract.log");
      // Without -v standard error stays empty; with it, it equals the log including the
      // timestamps.
      EXPECT_EQ(run.result.err, verbose ? log : "");
      // The filter shows in three places: one table to process out of four found, the numbering
      // 1/1, and one table scanned. No row counts appear, since the dump reads no records into an
      // output.
      EXPECT_EQ(without_timestamps(log),
                (Lines{
                    "[INFO] Opening: in.fmp12",
                    "[INFO] Format: " + c.format_line,
                    "[INFO] Output: " + c.output,
                    "[INFO] Container dir: " + c.dir,
                    "[INFO] Found 4 table(s), 1 to process",
                    "[INFO] Table 1/1: '..' " + kDash + " dumping container pool",
                    "[INFO] Pool object: container_pool/_/pool_00000001.bmp (5 bytes)",
                    "[INFO] Container pool manifest: container_pool/_manifest.tsv",
                    "[INFO] Container pool dump finished (1 table(s) scanned)",
                }));
      EXPECT_EQ(run.file("dump/container_pool/_manifest.tsv"),
                "table\tobject_id\tsize_bytes\trelative_path\n"
                "_\t0x00000001\t5\tcontainer_pool/_/pool_00000001.bmp\n");
      // Neither a CSV nor a JSON file is written: a dump is not an export with something added.
      EXPECT_EQ(directory_tree(run.dir / "dump"),
                (Lines{"container_pool/", "container_pool/_/", "container_pool/_/pool_00000001.bmp",
                       "container_pool/_manifest.tsv", "extract.log"}));
    }
  }

  const KelpsiftRun all(db, {"--dump-container-pool", "-o", "dump"});
  EXPECT_EQ(all.result.status, 0);
  EXPECT_EQ(all.result.out, "");
  // Tables follow the order of the file and not that of their names, so "_" stands before Skipped
  // here.
  EXPECT_EQ(all.file("dump/container_pool/_manifest.tsv"),
            manifest + "Skipped\t0x00000001\t24\tcontainer_pool/Skipped/pool_00000001.png\n");
  // Object 255 is the one with its segments stored out of order, so this checks that the dump
  // joins them as the export does.
  EXPECT_EQ(read_bytes(all.dir / "dump/container_pool/Media/pool_000000ff.gif"), kGif);
  EXPECT_EQ(read_bytes(all.dir / "dump/container_pool/Media/pool_0000beef.bin"),
            (Bytes{'a', 'b', 'c'}));
  // Plain has no pool objects but gets its empty folder all the same. Byte order puts the capital
  // letters before the underscore, so "_/" and the manifest follow the table folders.
  EXPECT_EQ(
      directory_tree(all.dir / "dump"),
      (Lines{"container_pool/", "container_pool/Media/", "container_pool/Media/pool_0000002a.png",
             "container_pool/Media/pool_000000ff.gif", "container_pool/Media/pool_0000beef.bin",
             "container_pool/Plain/", "container_pool/Skipped/",
             "container_pool/Skipped/pool_00000001.png", "container_pool/_/",
             "container_pool/_/pool_00000001.bmp", "container_pool/_manifest.tsv", "extract.log"}));
  const Lines lines = all.log("dump/extract.log");
  // Four lines that describe the run and the twelve listed below. Fatal, because the next step
  // moves four places into the list.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(Lines(lines.begin() + 4, lines.end()),
            (Lines{
                "[INFO] Found 4 table(s), 4 to process",
                "[INFO] Table 1/4: 'Media' " + kDash + " dumping container pool",
                "[INFO] Pool object: container_pool/Media/pool_0000002a.png (24 bytes)",
                "[INFO] Pool object: container_pool/Media/pool_000000ff.gif (12 bytes)",
                "[INFO] Pool object: container_pool/Media/pool_0000beef.bin (3 bytes)",
                "[INFO] Table 2/4: 'Plain' " + kDash + " dumping container pool",
                "[INFO] Table 3/4: '..' " + kDash + " dumping container pool",
                "[INFO] Pool object: container_pool/_/pool_00000001.bmp (5 bytes)",
                "[INFO] Table 4/4: 'Skipped' " + kDash + " dumping container pool",
                "[INFO] Pool object: container_pool/Skipped/pool_00000001.png (24 bytes)",
                "[INFO] Container pool manifest: container_pool/_manifest.tsv",
                "[INFO] Container pool dump finished (4 table(s) scanned)",
            }));
}

TEST(BlackboxPoolDump, RefusalsAndFailuresBeforeAnyTable) {
  struct RefusalCase {
    std::vector<std::string> args;
    std::string err;
  };
  // The checks have an order: sqlite is refused first, then a missing -o, even together with -l,
  // and the folder is tried last. A plain file already has the name a-file, so no folder can be
  // made there. The single slash of "/" is taken off as a trailing one, which leaves an empty name
  // in the message.
  const std::vector<RefusalCase> cases = {
      {{"--dump-container-pool", "-f", "sqlite", "-o", "dump"},
       "Error: --dump-container-pool cannot be used with -f sqlite\n"},
      {{"--dump-container-pool", "-f", "sqlite"},  // refused before -o is looked at
       "Error: --dump-container-pool cannot be used with -f sqlite\n"},
      {{"--dump-container-pool", "-l"},
       "Error: --dump-container-pool requires -o <output_directory>\n"},
      {{"--dump-container-pool", "-o", "a-file"},
       "Error: cannot create output directory: a-file\n"},
      {{"--dump-container-pool", "-o", "/"}, "Error: cannot create output directory: \n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(label(c.args));
    TempDir dir;
    dir.write("in.fmp12", media().build());
    dir.write("a-file", {'x'});
    std::vector<std::string> args = c.args;
    args.push_back("in.fmp12");
    const RunResult result = run_kelpsift(args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    // No log is left behind either, because these runs end before an output directory is ready to
    // hold one.
    EXPECT_EQ(directory_tree(dir.path()), (Lines{"a-file", "in.fmp12"}));
  }

  // The pool directory cannot be made inside the output directory.
  TempDir dir;
  dir.write("in.fmp12", media().build());
  // A plain file occupies the place of the pool directory. The output directory itself is usable,
  // so this run gets far enough to open its log before it fails.
  dir.write("dump/container_pool", {'x'});
  const RunResult result =
      run_kelpsift({"--dump-container-pool", "-o", "dump", "in.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Now that a log exists, the error is followed by a closing line that points to it. The failure
  // is printed on standard error and not logged, and the closing line counts it neither as an
  // error nor as a warning.
  EXPECT_EQ(result.err,
            "Error: cannot create directory: dump/container_pool\n"
            "Run failed: 0 errors, 0 warnings; see the log dump/extract.log\n");
  const Lines lines = log_lines(dir / "dump/extract.log");
  // The dump still writes its last line, with no table scanned, and no manifest line stands
  // between the two.
  EXPECT_EQ(Lines(lines.begin() + 4, lines.end()),
            (Lines{"[INFO] Found 2 table(s), 2 to process",
                   "[INFO] Container pool dump finished (0 table(s) scanned)"}));
}

// ---------------------------------------------------------------------------------------------
// Values the column list does not hold: dropped by CSV, written by JSON under the name the reader
// gives them, counted as records everywhere; a table without columns gives an empty header line,
// an empty array and no SQLite table.

Hbam7Database unlisted_values() {
  Hbam7Database db;
  // Column 2 is never named: its value reaches the writers under index 0 and an empty name.
  db.table(1, "Gaps")
      .column(1, "x")
      .column(3, "z")
      .record(1, {{2, "stray"}})
      .record(2, {{1, "a"}, {3, "c"}});
  // Neither columns nor records, to show what each format leaves for an empty table.
  db.table(2, "Bare");
  return db;
}

TEST(BlackboxUnlisted, EachFormatTreatsValuesOutsideTheColumnListItsOwnWay) {
  const KelpsiftRun csv(unlisted_values(), {});
  EXPECT_EQ(csv.result.status, 0);
  // Record 1 leaves no row, as its one value has no column to go to; "a,c" is record 2. Of the two
  // empty lines at the end, the first separates the tables and the second is the header of Bare,
  // which has no names.
  EXPECT_EQ(csv.result.out, "x,z\na,c\n\n\n");
  const Lines csv_log = csv.log("in.log");
  // Skips three lines, since a stream plan logs no "Output:" line. Gaps counts two rows although
  // the data shows one, because the count is of records and not of lines written.
  EXPECT_EQ(Lines(csv_log.begin() + 3, csv_log.end()),
            (Lines{"[INFO] Found 2 table(s), 2 to process",
                   "[INFO] Table 1/2: 'Gaps' (2 columns) " + kDash + " starting",
                   "[INFO] Table 1/2: 'Gaps' " + kDash + " done (2 rows)",
                   "[INFO] Table 2/2: 'Bare' (0 columns) " + kDash + " starting",
                   "[INFO] Table 2/2: 'Bare' " + kDash + " done (0 rows)",
                   "[INFO] Complete: 2 table(s), 2 total rows"}));

  const KelpsiftRun json(unlisted_values(), {"-f", "json"});
  EXPECT_EQ(json.result.status, 0);
  // The stray value keeps its place under the empty name, so JSON is the one format here that
  // loses nothing.
  EXPECT_EQ(json.result.out, R"({"Gaps": [{"": "stray"},{"x": "a","z": "c"}],"Bare": []})");

  // SQLite, typed or not, leaves the value of the unnamed column out; untyped it says how many.
  // Regression: the untyped writer failed the bind, rolled the table back and lost every later
  // table.
  const KelpsiftRun sqlite(unlisted_values(), {"-f", "sqlite"});
  EXPECT_EQ(sqlite.result.status, 0);
  EXPECT_EQ(sqlite.result.err, "");
  // Bare must be absent: SQLite has no tables without columns, so the writer makes none, yet the
  // log counts it as processed.
  EXPECT_EQ(query(sqlite.dir / "in.db", "SELECT name FROM sqlite_master"),
            (std::vector<std::vector<Cell>>{{{"text", "Gaps"}}}));
  // Record 1 still gets its row, with NULL in both columns, where CSV wrote none.
  EXPECT_EQ(query(sqlite.dir / "in.db", "SELECT x, z FROM Gaps ORDER BY rowid"),
            (std::vector<std::vector<Cell>>{{{"null", ""}, {"null", ""}},
                                            {{"text", "a"}, {"text", "c"}}}));
  const Lines sqlite_log = sqlite.log("in.log");
  // Skips four lines, as this plan names its output. The warning comes before the done line of its
  // table, and Bare after it shows that the run went on.
  EXPECT_EQ(Lines(sqlite_log.begin() + 4, sqlite_log.end()),
            (Lines{"[INFO] Found 2 table(s), 2 to process",
                   "[INFO] Table 1/2: 'Gaps' (2 columns) " + kDash + " starting",
                   "[WARN] Table 'Gaps': 1 value of a column with no definition left out",
                   "[INFO] Table 1/2: 'Gaps' " + kDash + " done (2 rows)",
                   "[INFO] Table 2/2: 'Bare' (0 columns) " + kDash + " starting",
                   "[INFO] Table 2/2: 'Bare' " + kDash + " done (0 rows)",
                   "[INFO] Complete: 2 table(s), 2 total rows"}));

  const KelpsiftRun typed(unlisted_values(), {"-f", "sqlite", "--typed"});
  EXPECT_EQ(typed.result.status, 0);
  // Cells compare by type as well as bytes, so with --typed the same rows must come back as texts
  // and NULLs.
  EXPECT_EQ(query(typed.dir / "in.db", "SELECT x, z FROM Gaps ORDER BY rowid"),
            query(sqlite.dir / "in.db", "SELECT x, z FROM Gaps ORDER BY rowid"));
}

}  // namespace
}  // namespace kelpsift::test
