// Several input files through the built binary: each exported exactly as that file alone would
// be with -o DIR/<name>/, names made safe and unique, -l naming each file, one failed file
// failing the run but not the others, and the inputs refused before anything is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/file_tree.h"
#include "support/harness.h"
#include "support/log_lines.h"
#include "support/payloads.h"
#include "support/sample_databases.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// The eight-byte PNG signature and four bytes more. It is no complete picture, which is enough
// here because the tests compare the extracted files byte for byte.
const Bytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D};

// People with a picture in a container field and a pool object, then Orders.
Hbam7Database with_picture() {
  Hbam7Database db = people_and_orders("Pen");
  // The table takes id 3 and so comes after the tables of people_and_orders; the listing test
  // relies on Photos being printed last. The same bytes are stored twice, in the record's field
  // and as a pool object, so that both a normal export and --dump-container-pool have a payload to
  // write.
  db.table(3, "Photos")
      .column(1, "Photo")
      .record(1, {container_value(1, kPng)})
      .pool_object(1, kPng);
  return db;
}

// What a file's own run wrote, file by file: logs without their timestamps, other files whole.
Lines contents(const fs::path& root) {
  Lines lines;
  for (const std::string& entry : directory_tree(root)) {
    // The header line goes in for folders too, so an empty folder, or a file that only one of two
    // runs wrote, makes the results differ even when all the bytes read are equal.
    lines.push_back("== " + entry);
    if (entry.ends_with("/")) continue;
    if (entry.ends_with(".log")) {
      for (const std::string& line : log_lines(root / entry)) lines.push_back(line);
    } else {
      lines.push_back(read_file(root / entry));
    }
  }
  return lines;
}

// Runs both inputs at once in one directory and one by one in another, then compares the two out/
// trees. All paths are relative to the run's directory, so the log lines that name an input or
// output come out the same on both sides.
TEST(SeveralInputs, EachFileIsExportedAsItsOwnRunWithItsPlaceAsOutputWouldExportIt) {
  const struct {
    std::vector<std::string> options;
    bool folder_per_file;  // one file alone goes to -o out/<stem>/, else to -o out/
  } plans[] = {
      {{}, true},
      {{"-f", "json", "--pretty"}, true},
      {{"-f", "sqlite"}, false},  // out/<stem>.db
      {{"--dump-container-pool"}, true},
  };
  for (const auto& plan : plans) {
    SCOPED_TRACE(plan.options.empty() ? "csv" : plan.options[0]);
    TempDir together;
    TempDir alone;
    for (const TempDir* dir : {&together, &alone}) {
      dir->write("a.fmp12", with_picture().build());
      dir->write("sub/b.fmp12", people_and_orders("Ink").build());
    }
    std::vector<std::string> args = plan.options;
    args.insert(args.end(), {"-o", "out/", "a.fmp12", "sub/b.fmp12"});
    const RunResult result = run_kelpsift(args, together.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "2 of 2 files exported\n");

    // The first pair fixes the element type, which lets the second be a plain brace list. Both
    // members are C strings, hence the std::string around name before anything is joined to it.
    for (const auto& [input, name] : {std::pair{"a.fmp12", "a"}, {"sub/b.fmp12", "b"}}) {
      std::vector<std::string> own = plan.options;
      // For sub/b.fmp12 this gives -o out/b/ with CSV, but -o out/ with SQLite, where the lone run
      // itself picks out/b.db.
      own.insert(own.end(),
                 {"-o", plan.folder_per_file ? "out/" + std::string(name) + "/" : "out/", input});
      const RunResult one = run_kelpsift(own, alone.path());
      EXPECT_EQ(one.status, 0) << one.err;
    }
    EXPECT_EQ(contents(together / "out"), contents(alone / "out"));
    // Two empty trees would also compare equal, so the run must have written something.
    EXPECT_FALSE(directory_tree(together / "out").empty());
  }
}

// The lines of text, each without a leading "[timestamp] ", sorted.
Lines sorted_lines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // A stamp of 19 characters fills positions 1 to 19 after the opening bracket, which puts "] ["
    // at 20; erasing 22 characters removes both brackets and the space and leaves "[INFO] ...".
    // Lines of another shape, such as the summary, stay whole.
    if (line.starts_with("[") && line.find("] [") == 20) line.erase(0, 22);
    lines.push_back(line);
    // The last line had no newline. Without the break, npos + 1 would wrap to 0 and the loop would
    // start over from the beginning of the text.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Files running side by side may mix their lines in any order. Sorting removes that order but
  // keeps duplicates, so a line lost, doubled or torn still shows in a comparison.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Files exported side by side on one thread each, every log line also on standard error (-v):
// each line on standard error is whole, one of a run alone, and the summary comes last.
TEST(SeveralInputs, SideBySideEveryStandardErrorLineIsWholeAndTheSummaryLast) {
  TempDir together;
  TempDir alone;
  const Lines inputs = {"a.fmp12", "b.fmp12", "c.fmp12", "d.fmp12", "e.fmp12", "f.fmp12"};
  for (const TempDir* dir : {&together, &alone}) {
    for (const std::string& input : inputs) dir->write(input, with_picture().build());
  }
  // One job for each of the six inputs, so that all of them can write to standard error at the
  // same time.
  std::vector<std::string> args = {"-v", "--jobs", "6", "-o", "out/"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const RunResult result = run_kelpsift(args, together.path());
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(result.err.ends_with("\n6 of 6 files exported\n")) << result.err;

  std::string each_alone;
  for (const std::string& input : inputs) {
    const std::string name = input.substr(0, 1);
    // The output folder is the one the joint run gives this input, out/a/ for a.fmp12, so that the
    // lines naming paths match too.
    const RunResult one =
        run_kelpsift({"-v", "--jobs", "1", "-o", "out/" + name + "/", input}, alone.path());
    EXPECT_EQ(one.status, 0);
    each_alone += one.err;
  }
  // A run with one input prints no summary, so the joint run's summary is added once to the
  // expected lines.
  EXPECT_EQ(sorted_lines(result.err), sorted_lines(each_alone + "6 of 6 files exported\n"));
  EXPECT_EQ(contents(together / "out"), contents(alone / "out"));
}

TEST(SeveralInputs, NamesAreTheStemsMadeSafeAndUnique) {
  TempDir dir;
  for (const char* input : {"x/a.fmp12", "y/a.fmp12", "a.old", "a:b.fmp12", "..fmp12", ".fmp12"}) {
    dir.write(input, people_and_orders("Pen").build());
  }
  const std::vector<std::string> inputs = {"x/a.fmp12", "y/a.fmp12", "a.old",
                                           "a:b.fmp12", "..fmp12",   ".fmp12"};
  std::vector<std::string> args = {"-t", "Orders", "-o", "out"};  // an existing directory
  // "out" is given without a trailing slash and is accepted only because the directory exists
  // before the run; RefusedInputsGetOneLineAndNothingIsWritten shows a new name without the slash
  // being refused.
  fs::create_directory(dir / "out");
  args.insert(args.end(), inputs.begin(), inputs.end());
  const RunResult text = run_kelpsift(args, dir.path());
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "6 of 6 files exported\n");
  const Lines folders = {"_/", "__2/", "a/", "a_2/", "a_3/", "a_b/"};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(read_file(dir / "out" / folders[i] / "Orders.csv"), "item\nPen\n") << folders[i];
  }
  // In input order: x/a, y/a, a.old, a:b, "..fmp12" (stem "."), ".fmp12" (no stem).
  const Lines order = {"a", "a_2", "a_3", "a_b", "_", "__2"};
  // Ties each name to its input: the second and third stem "a" become a_2 and a_3, the colon in
  // "a:b" becomes "_", and the last two inputs both end up as "_", so the later one gets "__2".
  // The log's opening line proves which input went into which folder.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Lines log = log_lines(dir / "out" / order[i] / "extract.log");
    ASSERT_FALSE(log.empty()) << order[i];
    EXPECT_EQ(log[0], "[INFO] Opening: " + inputs[i]);
    EXPECT_EQ(log[2], "[INFO] Output: out/" + order[i] + "/");
  }

  // Turns "-t Orders -o out" into "-f sqlite -o dbs/"; args[2] and the inputs after args[3] stay
  // as they are.
  args[0] = "-f";
  args[1] = "sqlite";
  args[3] = "dbs/";  // made for the databases
  const RunResult sqlite = run_kelpsift(args, dir.path());
  EXPECT_EQ(sqlite.status, 0);
  EXPECT_EQ(sqlite.err, "6 of 6 files exported\n");
  Lines databases;
  for (const std::string& entry : directory_tree(dir / "dbs")) {
    // SQLite's write-ahead log and shared-memory files may lie beside a database; they are not
    // outputs whose names are under test.
    if (!entry.ends_with("-wal") && !entry.ends_with("-shm")) databases.push_back(entry);
  }
  EXPECT_EQ(databases, (Lines{"_.db", "_.log", "__2.db", "__2.log", "a.db", "a.log", "a_2.db",
                              "a_2.log", "a_3.db", "a_3.log", "a_b.db", "a_b.log"}));
}

TEST(SeveralInputs, ListingNamesEachFileBeforeItsTables) {
  TempDir dir;
  dir.write("a.fmp12", people_and_orders("Pen").build());
  dir.write("sub/b c.fmp12", with_picture().build());
  const RunResult result = run_kelpsift({"-l", "a.fmp12", "sub/b c.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 0);
  // Each file is named as it was given, folder and space included, with a tab before the table.
  // The count goes to standard error, so standard output holds nothing but the list.
  EXPECT_EQ(result.out,
            "a.fmp12\tPeople\na.fmp12\tOrders\n"
            "sub/b c.fmp12\tPeople\nsub/b c.fmp12\tOrders\nsub/b c.fmp12\tPhotos\n");
  EXPECT_EQ(result.err, "2 of 2 files listed\n");
  // Listing leaves the directory as it was, without even a log.
  EXPECT_EQ(directory_tree(dir.path()), (Lines{"a.fmp12", "sub/", "sub/b c.fmp12"}));
}

TEST(SeveralInputs, AFileThatFailsFailsTheRunWhileTheOthersAreExported) {
  TempDir dir;
  dir.write("a.fmp12", people_and_orders("Pen").build());
  // 500 zero bytes are no database. The file stands between two good ones, so c.fmp12 shows that
  // the run goes on after a failure.
  dir.write("bad.fmp12", Bytes(500, 0));
  dir.write("c.fmp12", people_and_orders("Ink").build());
  const RunResult result =
      run_kelpsift({"-o", "out/", "a.fmp12", "bad.fmp12", "c.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Cannot open bad.fmp12: read error (2)\n"
            "2 of 3 files exported; failed: bad.fmp12\n");
  EXPECT_EQ(read_file(dir / "out/a/Orders.csv"), "item\nPen\n");
  EXPECT_EQ(read_file(dir / "out/c/Orders.csv"), "item\nInk\n");
  // The file that cannot be opened gets no folder of its own.
  EXPECT_FALSE(std::filesystem::exists(dir / "out/bad"));
}

TEST(SeveralInputs, RefusedInputsGetOneLineAndNothingIsWritten) {
  const std::string need_directory =
      "Error: several input files need -o DIR/; each file is exported into DIR/<name>/\n";
  // A repeated input is found by the file it leads to and not only by its spelling: ./a.fmp12 and
  // a hard link both count as a.fmp12. The message gives one name when the spellings are equal,
  // else both. A missing file given twice is reported as a repeat, not as missing.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"a.fmp12", "b.fmp12"}, need_directory},
      {{"-o", "all.csv", "a.fmp12", "b.fmp12"}, need_directory},
      {{"-o", "new", "a.fmp12", "b.fmp12"}, need_directory},  // not a directory yet: needs "/"
      {{"--", "a.fmp12", "-f", "json"}, need_directory},      // after "--", -f is an input
      {{"-f", "sqlite", "a.fmp12", "b.fmp12"},
       "Error: several input files need -o DIR/; each file becomes DIR/<name>.db\n"},
      {{"-o", "out/", "a.fmp12", "a.fmp12"}, "Error: the same input is given twice: a.fmp12\n"},
      {{"-o", "out/", "a.fmp12", "b.fmp12", "./a.fmp12"},
       "Error: the same input is given twice: a.fmp12 and ./a.fmp12\n"},
      {{"-o", "out/", "a.fmp12", "hard-link.fmp12"},
       "Error: the same input is given twice: a.fmp12 and hard-link.fmp12\n"},
      {{"-l", "missing.fmp12", "missing.fmp12"},
       "Error: the same input is given twice: missing.fmp12\n"},
      {{"-o", "out/", "a.fmp12", "folder"}, "Error: folder is a directory, not a database file\n"},
      {{"folder/"}, "Error: folder/ is a directory, not a database file\n"},
      {{"-"},
       "Error: '-' (standard input) cannot be read: kelpsift needs a file; write ./- for a file "
       "named '-'\n"},
      {{"-l", "-o", "out/", "a.fmp12", "-"},
       "Error: '-' (standard input) cannot be read: kelpsift needs a file; write ./- for a file "
       "named '-'\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE(shown);
    TempDir dir;
    dir.write("a.fmp12", people_and_orders("Pen").build());
    dir.write("b.fmp12", people_and_orders("Ink").build());
    // Existing content that a refused "-o all.csv" must not truncate. The tree comparison below
    // sees only names, so the content is checked separately.
    dir.write("all.csv", {'x'});
    fs::create_hard_link(dir / "a.fmp12", dir / "hard-link.fmp12");
    fs::create_directory(dir / "folder");
    // Taken after all the setup, so any later difference comes from the run itself.
    const Lines before = directory_tree(dir.path());
    const RunResult result = run_kelpsift(c.args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(directory_tree(dir.path()), before);
    EXPECT_EQ(read_file(dir / "all.csv"), "x");
  }

  // A file named "-" is read when named as a path.
  TempDir dir;
  dir.write("-", people_and_orders("Pen").build());
  // The bare "-" was refused above as standard input; with "./" before it the same name is an
  // ordinary path. A single input needs no -o, and its table goes to standard output.
  const RunResult dashed = run_kelpsift({"-t", "Orders", "./-"}, dir.path());
  EXPECT_EQ(dashed.status, 0);
  EXPECT_EQ(dashed.out, "item\nPen\n");
}

}  // namespace
}  // namespace kelpsift::test
