// Container payloads through the built binary on builder-made files: files under each plan's
// container directory with the path in the CSV or JSON field, blobs in SQLite, pool references,
// the pool dump with its manifest, and the failures that lose a payload.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/db_builder.h"
#include "support/export_run.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

// Each test builds a small database in memory, runs the program on it in a directory of its own,
// and compares the exit status, the tables and the payload files with exact expected bytes.
// Helpers describe the same data twice, once as the database to export and once as the expected
// fields or file names, so the two must be changed together. ExportRun carries out the usual runs;
// tests that need an obstacle in place beforehand prepare a TempDir and call run_kelpsift
// themselves. SQLite results are read back through sqlite_column, which marks each value as blob
// or text.
const Bytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x5A, 0x00, 0x42};
const Bytes kGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                    0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x3B};

// A payload of 40 bytes: the signature, then bytes that hold no other signature.
Bytes with_signature(const Bytes& signature) {
  // A signature already 40 bytes or longer comes back unchanged. A shorter one is followed by the
  // values 1 to 7 over and over, so a 4-byte signature gets 36 filler bytes.
  Bytes payload = signature;
  for (std::uint8_t i = 0; payload.size() < 40; ++i)
    payload.push_back(static_cast<std::uint8_t>(i % 7 + 1));
  return payload;
}

// People: eleven records with a name only, then record 12 with a PNG in Photo.
Hbam7Database people_with_photo() {
  Hbam7Database db;
  Hbam7Table& people = db.table(1, "People").column(1, "name").column(2, "Photo");
  // These records have no value in Photo, which must appear as an empty field. The two-digit id of
  // the last record shows up in its file name, 12_Photo.png.
  for (std::uint64_t id = 1; id <= 11; ++id) people.record(id, {{1, "n" + std::to_string(id)}});
  people.record(12, {{1, "n12"}, container_value(2, kPng, 10)});
  return db;
}

// Passing an empty string gives the table as it looks when the payload could not be stored.
std::string people_csv(const std::string& photo_field) {
  std::string csv = "name,Photo\n";
  for (int id = 1; id <= 11; ++id) csv += "n" + std::to_string(id) + ",\n";
  return csv + "n12," + photo_field + "\n";
}

// Every blob of column `column` in table `table`, by rowid order (NULL as "<null>").
std::vector<std::string> sqlite_column(const fs::path& database, const std::string& table,
                                       const std::string& column) {
  sqlite3* db = nullptr;
  std::vector<std::string> values;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, so it is closed here too. Closing
    // a null handle does nothing.
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << database;
    return values;
  }
  // The quotes allow names with spaces such as "tiff le". Names are not escaped, so they must not
  // contain a double quote.
  const std::string sql = "SELECT \"" + column + "\" FROM \"" + table + "\" ORDER BY rowid";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // The null test comes before the bytes are read, so a missing value stays distinct from an
      // empty one.
      if (sqlite3_column_type(statement, 0) == SQLITE_NULL) {
        values.emplace_back("<null>");
        continue;
      }
      // The pointer belongs to SQLite and is valid until the next step, so the bytes are copied
      // below. The length comes from SQLite as well, because payloads contain zero bytes.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
      const int size = sqlite3_column_bytes(statement, 0);
      // The prefix makes a payload stored as TEXT fail the comparison even when its bytes are
      // right.
      const std::string kind = sqlite3_column_type(statement, 0) == SQLITE_BLOB ? "blob:" : "text:";
      values.push_back(kind + std::string(bytes, static_cast<std::size_t>(size)));
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  // The statement has to be finalized before the connection is closed, since sqlite3_close refuses
  // while one is open. After a failed prepare the pointer is null, which finalize accepts.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return values;
}

std::string blob(const Bytes& bytes) {
  return "blob:" + std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------- the plans

TEST(ContainerExport, DirectoryModeStoresTheFileBesideTheTable) {
  const ExportRun csv(people_with_photo(), {"-o", "out/"}, "shop.fmp12");
  ASSERT_EQ(csv.result.status, 0) << csv.result.err;
  EXPECT_EQ(read_file(csv.dir / "out/People.csv"), people_csv("People/12_Photo.png"));
  EXPECT_EQ(read_bytes(csv.dir / "out/People/12_Photo.png"), kPng);
  EXPECT_TRUE(csv.logged("out/extract.log", "[INFO] Container: People/12_Photo.png"));

  const ExportRun json(people_with_photo(), {"-f", "json", "-o", "out/"}, "shop.fmp12");
  ASSERT_EQ(json.result.status, 0) << json.result.err;
  const std::string text = read_file(json.dir / "out/People.json");
  // The text includes the closing bracket, so it also fixes this record as the last one.
  EXPECT_NE(text.find(R"({"name": "n12","Photo": "People/12_Photo.png"}])"), std::string::npos)
      << text;
  EXPECT_EQ(read_bytes(json.dir / "out/People/12_Photo.png"), kPng);
}

// Without an output option the directory takes its name from the input, shop_files; with a single
// output file it takes it from that file, result_files. The field leaves this directory out, so a
// reader must join the two to find the payload.
TEST(ContainerExport, StreamAndSingleFilePlansUseTheirFilesDirectories) {
  const ExportRun stream(people_with_photo(), {}, "shop.fmp12");
  ASSERT_EQ(stream.result.status, 0) << stream.result.err;
  EXPECT_EQ(stream.result.out, people_csv("People/12_Photo.png"));
  EXPECT_EQ(read_bytes(stream.dir / "shop_files/People/12_Photo.png"), kPng);

  const ExportRun single(people_with_photo(), {"-f", "json", "-o", "result.json"}, "shop.fmp12");
  ASSERT_EQ(single.result.status, 0) << single.result.err;
  EXPECT_NE(read_file(single.dir / "result.json").find(R"("Photo": "People/12_Photo.png")"),
            std::string::npos);
  EXPECT_EQ(read_bytes(single.dir / "result_files/People/12_Photo.png"), kPng);
}

// One record whose columns hold a payload of every kind, and one behind a prefix.
struct Kind {
  const char* column;
  Bytes payload;     // as stored
  Bytes extracted;   // what reaches the file or blob
  const char* file;  // under People/
};

std::vector<Kind> every_kind() {
  // Eight bytes that belong to no signature. Extraction starts at the PNG behind them, so 32
  // stored bytes yield the 24 of kPng.
  const Bytes prefix = {'i', 'm', 'g', ':', ' ', 0x01, 0x02, 0x03};
  Bytes prefixed = prefix;
  prefixed.insert(prefixed.end(), kPng.begin(), kPng.end());
  // The lengths inside the headers fit the 40-byte payloads: the bitmap states 40 bytes with
  // pixels from 14 + 12 = 26, and the WebP states 0x20, which is 40 less the first 8 bytes.
  return {
      {"jpeg", with_signature({0xFF, 0xD8, 0xFF, 0xE0}), {}, "1_jpeg.jpg"},
      {"png", kPng, {}, "1_png.png"},
      {"gif", kGif, {}, "1_gif.gif"},
      {"pdf", with_signature({'%', 'P', 'D', 'F', '-', '1'}), {}, "1_pdf.pdf"},
      {"zip", with_signature({'P', 'K', 0x03, 0x04}), {}, "1_zip.zip"},
      {"bmp",
       with_signature({'B', 'M', 40, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0}),
       {},
       "1_bmp.bmp"},  // a bitmap file header and a 12-byte core header
      {"tiff le", with_signature({'I', 'I', 0x2A, 0x00}), {}, "1_tiff le.tiff"},
      {"tiff be", with_signature({'M', 'M', 0x00, 0x2A}), {}, "1_tiff be.tiff"},
      {"ole", with_signature({0xD0, 0xCF, 0x11, 0xE0}), {}, "1_ole.doc"},
      {"webp",
       with_signature({'R', 'I', 'F', 'F', 0x20, 0, 0, 0, 'W', 'E', 'B', 'P'}),
       {},
       "1_webp.webp"},
      {"prefixed", prefixed, kPng, "1_prefixed.png"},
  };
}

Hbam7Database every_kind_database() {
  Hbam7Database db;
  Hbam7Table& people = db.table(1, "People");
  // The values are gathered first because they all belong to one record. Columns are numbered from
  // 1 in list order, and that number ties each value to its column.
  std::vector<FieldValue> values;
  std::uint32_t number = 1;
  for (const Kind& kind : every_kind()) {
    people.column(number, kind.column);
    values.push_back(container_value(number, kind.payload, 16));
    ++number;
  }
  people.record(1, values);
  return db;
}

TEST(ContainerExport, EverySignatureComesOutByteForByte) {
  const ExportRun run(every_kind_database(), {"-o", "out/"}, "shop.fmp12");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  std::string row;
  for (const Kind& kind : every_kind()) {
    SCOPED_TRACE(kind.column);
    const Bytes& expected = kind.extracted.empty() ? kind.payload : kind.extracted;
    EXPECT_EQ(read_bytes(run.dir / "out/People" / kind.file), expected);
    // The comma goes before each path except the first, so the row ends without one.
    row += (row.empty() ? "" : ",") + std::string("People/") + kind.file;
  }
  const std::string csv = read_file(run.dir / "out/People.csv");
  // Skips the header line and compares the rest of the file, which would also reveal an extra row.
  EXPECT_EQ(csv.substr(csv.find('\n') + 1), row + "\n");
}

TEST(ContainerExport, SqliteStoresEveryPayloadAsABlob) {
  const ExportRun run(every_kind_database(), {"-f", "sqlite", "-o", "shop.db"}, "shop.fmp12");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  for (const Kind& kind : every_kind()) {
    SCOPED_TRACE(kind.column);
    const Bytes& expected = kind.extracted.empty() ? kind.payload : kind.extracted;
    // One record means exactly one value, so a duplicated row fails as well.
    EXPECT_EQ(sqlite_column(run.dir / "shop.db", "People", kind.column),
              std::vector<std::string>{blob(expected)});
  }
  EXPECT_FALSE(fs::exists(run.dir / "shop_files")) << "SQLite output writes no container file";
}

// ---------------------------------------------------------------- container fields

constexpr FieldSpec kContainerField{1, 6};

// Takes a view with its own length so that zero bytes inside a literal survive. Callers must use
// the sv suffix for those, because a plain literal would end at its first zero.
Bytes ascii_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Sound and video as users store them, none of which a stored text could be taken for.
struct MediaKind {
  const char* column;
  Bytes payload;
  const char* file;  // under Media/
};

std::vector<MediaKind> media_kinds() {
  using namespace std::string_view_literals;
  // An MP3 with a cover picture in its tag: the JPEG inside is no payload of its own.
  Bytes tagged = ascii_bytes(
      "ID3\x04\x00\x00\x00\x00\x01\x00"
      "APIC"sv);
  // The picture starts at offset 14, after a 10-byte tag header and "APIC". The whole 54 bytes
  // must come out as an .mp3, not the 40 from the JPEG start onwards.
  const Bytes cover = with_signature({0xFF, 0xD8, 0xFF, 0xE0});
  tagged.insert(tagged.end(), cover.begin(), cover.end());
  // Some literals are split after a hex escape because the next letter, such as the f of "ftyp" or
  // the A of "AVI", is itself a hex digit and would be read as part of the escape. The last entry
  // matches no known kind and therefore gets .bin.
  return {
      {"tagged mp3", tagged, "1_tagged mp3.mp3"},
      {"mp3", with_signature({0xFF, 0xFB, 0x90, 0x64}), "1_mp3.mp3"},
      {"mp4",
       with_signature(ascii_bytes("\x00\x00\x00\x18"
                                  "ftypisom"sv)),
       "1_mp4.mp4"},
      {"mov",
       with_signature(ascii_bytes("\x00\x00\x00\x14"
                                  "ftypqt  "sv)),
       "1_mov.mov"},
      {"heic",
       with_signature(ascii_bytes("\x00\x00\x00\x18"
                                  "ftypheic"sv)),
       "1_heic.heic"},
      {"wav", with_signature(ascii_bytes("RIFF\x24\x00\x00\x00WAVEfmt "sv)), "1_wav.wav"},
      {"avi",
       with_signature(ascii_bytes("RIFF\x24\x00\x00\x00"
                                  "AVI LIST"sv)),
       "1_avi.avi"},
      {"unknown", {0x00, 0x01, 0xFE, 0x80, 0xC3, 0x28, 0x7F}, "1_unknown.bin"},
  };
}

// Regression: a container field holding an MP3, an MP4 or a WAV was exported as text full of
// U+FFFD (TEXT in SQLite), with status 0 and no word; an MP3 with a cover lost all but the cover.
Hbam7Database media_database() {
  Hbam7Database db;
  Hbam7Table& media = db.table(1, "Media");
  std::vector<FieldValue> values;
  std::uint32_t number = 1;
  for (const MediaKind& kind : media_kinds()) {
    media.column(number, kind.column, kContainerField);
    values.push_back(container_value(number, kind.payload, 16));
    ++number;
  }
  // After eight kinds number is 9, so the reference becomes column 9 and the note column 10. A new
  // kind moves both without further change.
  media.column(number, "ref", kContainerField).pool_object(7, kPng);
  values.push_back(pool_ref(number, 7));
  media.column(number + 1, "note");  // a text field: the same bytes stay text
  // Begins with "ID3" like the tagged MP3, so the field's type, not the bytes, decides that it
  // remains text.
  values.push_back(container_value(number + 1, ascii_bytes("ID3 tags are read by players")));
  media.record(1, values);
  return db;
}

TEST(ContainerField, EveryValueIsAPayloadNamedByItsKind) {
  const ExportRun run(media_database(), {"-o", "out/"}, "shop.fmp12");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  std::string row;
  for (const MediaKind& kind : media_kinds()) {
    SCOPED_TRACE(kind.column);
    EXPECT_EQ(read_bytes(run.dir / "out/Media" / kind.file), kind.payload);
    // Each path ends with a comma because the reference and the note still follow in the same row.
    row += std::string("Media/") + kind.file + ",";
  }
  EXPECT_EQ(read_bytes(run.dir / "out/Media/1_ref.png"), kPng);
  const std::string csv = read_file(run.dir / "out/Media.csv");
  EXPECT_EQ(csv.substr(csv.find('\n') + 1), row + "Media/1_ref.png,ID3 tags are read by players\n");

  const ExportRun sqlite(media_database(), {"-f", "sqlite", "-o", "shop.db"}, "shop.fmp12");
  ASSERT_EQ(sqlite.result.status, 0) << sqlite.result.err;
  for (const MediaKind& kind : media_kinds()) {
    SCOPED_TRACE(kind.column);
    // The container fields must arrive as BLOB, including the seven bytes of unknown kind.
    EXPECT_EQ(sqlite_column(sqlite.dir / "shop.db", "Media", kind.column),
              std::vector<std::string>{blob(kind.payload)});
  }
  // The note arrives as TEXT in the same row, so the two kinds of field do not affect each other.
  EXPECT_EQ(sqlite_column(sqlite.dir / "shop.db", "Media", "note"),
            std::vector<std::string>{"text:ID3 tags are read by players"});
}

// Regression: a stored text that began with "__B64__:" was taken for a container, written as a
// file (when the rest was base64) or dropped with a warning. It is text like any other.
TEST(ContainerExport, ATextBeginningWithTheOldContainerMarkerStaysText) {
  const std::vector<std::string> texts = {"__B64__:not base64!",
                                          "__B64__:", "__B64__:iVBORw0KGgo="};
  Hbam7Database db;
  Hbam7Table& notes = db.table(1, "Notes").column(1, "text");
  // Record ids start at 1 while the index starts at 0. The ids also set the order in which the
  // rows are expected below.
  for (std::size_t i = 0; i < texts.size(); ++i) notes.record(i + 1, {{1, texts[i]}});

  const ExportRun csv(db, {"-o", "out/"}, "shop.fmp12");
  ASSERT_EQ(csv.result.status, 0) << csv.result.err;
  EXPECT_EQ(read_file(csv.dir / "out/Notes.csv"),
            "text\n__B64__:not base64!\n__B64__:\n__B64__:iVBORw0KGgo=\n");
  // A table directory would mean that at least one of the texts had been treated as a payload.
  EXPECT_FALSE(fs::exists(csv.dir / "out/Notes"));
  for (const std::string& line : csv.log("out/extract.log")) {
    EXPECT_FALSE(line.starts_with("[WARN]")) << line;
  }

  const ExportRun json(db, {"-f", "json"}, "shop.fmp12");
  ASSERT_EQ(json.result.status, 0) << json.result.err;
  // Compares the whole standard output, so a stray line or a newline at the end would fail too.
  EXPECT_EQ(json.result.out, R"({"Notes": [{"text": "__B64__:not base64!"},{"text": "__B64__:"},)"
                             R"({"text": "__B64__:iVBORw0KGgo="}]})");
  EXPECT_FALSE(fs::exists(json.dir / "shop_files"));

  const ExportRun sqlite(db, {"-f", "sqlite", "-o", "shop.db"}, "shop.fmp12");
  ASSERT_EQ(sqlite.result.status, 0) << sqlite.result.err;
  // The extra parentheses keep the commas of the list from being taken for separate macro
  // arguments.
  EXPECT_EQ(sqlite_column(sqlite.dir / "shop.db", "Notes", "text"),
            (std::vector<std::string>{"text:" + texts[0], "text:" + texts[1], "text:" + texts[2]}));
}

// ---------------------------------------------------------------- pool references

Hbam7Database people_with_pool_references() {
  Hbam7Database db;
  db.table(1, "People")
      .column(1, "name")
      .column(2, "Photo")
      .record(1, {{1, "Ann"}, pool_ref(2, 0x2a)})
      .record(2, {{1, "Bob"}, pool_ref(2, 0x99)})  // names no object
      .pool_object(0x2a, kPng, 5, {3, 1, 5, 2, 4});
  return db;
}

TEST(ContainerExport, PoolReferencesResolveThroughTheTablesPool) {
  const ExportRun csv(people_with_pool_references(), {"-o", "out/"}, "shop.fmp12");
  ASSERT_EQ(csv.result.status, 0) << csv.result.err;
  // A reference that names no object leaves the field empty. It neither fails the run nor logs a
  // warning, as the loop below checks.
  EXPECT_EQ(read_file(csv.dir / "out/People.csv"), "name,Photo\nAnn,People/1_Photo.png\nBob,\n");
  EXPECT_EQ(read_bytes(csv.dir / "out/People/1_Photo.png"), kPng);
  for (const std::string& line : csv.log("out/extract.log")) {
    EXPECT_FALSE(line.starts_with("[WARN]")) << line;
  }

  const ExportRun sqlite(people_with_pool_references(), {"-f", "sqlite", "-o", "shop.db"},
                         "shop.fmp12");
  ASSERT_EQ(sqlite.result.status, 0) << sqlite.result.err;
  // In SQLite the unresolved reference becomes NULL, not an empty blob or the reference text.
  EXPECT_EQ(sqlite_column(sqlite.dir / "shop.db", "People", "Photo"),
            (std::vector<std::string>{blob(kPng), "<null>"}));
}

// --original-names: a pool object's file is named after the name it was stored under, made
// safe, with its own extension or the detected one; values that keep no name are named as
// without the option, and every field's path follows its file.
Hbam7Database people_with_named_objects() {
  Hbam7Database db;
  Hbam7Table& people = db.table(1, "People").column(1, "name").column(2, "Photo").column(3, "Scan");
  people.record(1, {{1, "Ann"}, pool_ref(2, 1)})
      .record(2, {{1, "Bob"}, pool_ref(2, 2)})
      .record(3, {{1, "Cy"}, pool_ref(2, 1)})  // the same object again: a link
      .record(4, {{1, "Di"}, pool_ref(2, 3)})
      .record(5, {{1, "Ed"}, pool_ref(2, 4)})
      .record(6, {{1, "Flo"}, container_value(2, kPng)})
      .record(7, {{1, "Gus"}, pool_ref(2, 1), pool_ref(3, 1)});
  people.pool_object(1, kPng);
  // The name goes to the object added last, so this line has to follow its pool_object call
  // directly.
  people.pool.back().name = original_name_stream("image", "Soliant-Cloud-Logo.png");
  people.pool_object(2, kPng);
  people.pool.back().name = original_name_stream("image", "logo");
  people.pool_object(3, kGif);
  // The literal is split because the e of "evil" is a hex digit and would join the escape. The
  // object is a GIF stored under a .txt name, so it shows that an extension already present wins
  // over the detected one.
  people.pool.back().name = original_name_stream("file", "../\x01" "evil.txt");
  people.pool_object(4, kPng);  // says nothing about itself
  return db;
}

TEST(ContainerExport, OriginalNamesNameTheFilesAndTheFieldsFollow) {
  // The record id comes first, so the same object in records 1 and 3 gives two distinct names.
  // Record 7 uses it in two columns, where the id no longer separates them and the second file
  // gets _2. The slash and the control byte of record 4 leave a single underscore.
  const std::vector<std::pair<std::string, const Bytes*>> files = {
      {"1_Soliant-Cloud-Logo.png", &kPng},
      {"2_logo.png", &kPng},
      {"3_Soliant-Cloud-Logo.png", &kPng},
      {"4_.._evil.txt", &kGif},
      {"5_Photo.png", &kPng},
      {"6_Photo.png", &kPng},
      {"7_Soliant-Cloud-Logo.png", &kPng},
      {"7_Soliant-Cloud-Logo_2.png", &kPng},
  };
  const ExportRun csv(people_with_named_objects(), {"--original-names", "-o", "out/"},
                      "shop.fmp12");
  ASSERT_EQ(csv.result.status, 0) << csv.result.err;
  // Even the unsafe name is cleaned up without a message on standard error.
  EXPECT_EQ(csv.result.err, "");
  EXPECT_EQ(read_file(csv.dir / "out/People.csv"),
            "name,Photo,Scan\n"
            "Ann,People/1_Soliant-Cloud-Logo.png,\n"
            "Bob,People/2_logo.png,\n"
            "Cy,People/3_Soliant-Cloud-Logo.png,\n"
            "Di,People/4_.._evil.txt,\n"
            "Ed,People/5_Photo.png,\n"
            "Flo,People/6_Photo.png,\n"
            "Gus,People/7_Soliant-Cloud-Logo.png,People/7_Soliant-Cloud-Logo_2.png\n");
  // Listing the directory also catches files that nobody expected. The order of the iterator is
  // unspecified, so both lists are sorted before they are compared.
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(csv.dir / "out/People")) {
    written.push_back(entry.path().filename());
  }
  std::sort(written.begin(), written.end());
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : files) {
    expected.push_back(name);
    EXPECT_EQ(read_bytes(csv.dir / "out/People" / name), *bytes) << name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);

  const ExportRun json(people_with_named_objects(), {"--original-names", "-f", "json"},
                       "shop.fmp12");
  ASSERT_EQ(json.result.status, 0) << json.result.err;
  EXPECT_NE(json.result.out.find(R"({"name": "Bob","Photo": "People/2_logo.png"})"),
            std::string::npos)
      << json.result.out;
  EXPECT_EQ(read_bytes(json.dir / "shop_files/People/2_logo.png"), kPng);

  // Without the option the names are the column's.
  const ExportRun plain(people_with_named_objects(), {"-o", "out/"}, "shop.fmp12");
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  // The first 48 characters are the 16 of the header, the 24 of Ann's row and the start of Bob's,
  // which is enough to see column names in place of stored ones.
  EXPECT_EQ(read_file(plain.dir / "out/People.csv").substr(0, 48),
            "name,Photo,Scan\nAnn,People/1_Photo.png,\nBob,Peop");
  // The two columns of record 7 now have different names, so no number is needed to keep them
  // apart.
  EXPECT_TRUE(fs::exists(plain.dir / "out/People/7_Scan.png"));
}

// Regression: two columns whose names are made safe alike ("a/b" and "a:b", or one name twice)
// wrote their values of a row to one file, so the first payload was lost and both fields named
// the second.
TEST(ContainerExport, ColumnsWhoseNamesAreMadeSafeAlikeKeepAFileEach) {
  // Its first 24 bytes equal kPng and 16 more follow, so the two files have the same type but
  // cannot be mistaken for each other.
  const Bytes other_png = with_signature(kPng);
  Hbam7Database db;
  db.table(1, "T")
      .column(1, "a/b")
      .column(2, "a:b")
      .column(3, "pic")
      .column(4, "pic")
      .record(1, {container_value(1, kPng), container_value(2, other_png), pool_ref(3, 7),
                  pool_ref(4, 7)})
      .record(2, {container_value(2, kGif)})
      .pool_object(7, kGif);
  const ExportRun run(db, {"-o", "out/"}, "shop.fmp12");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  // The header keeps the names as they are, since they are made safe for file names alone. In
  // record 2 just the second column has a value, so its file is 2_a_b.gif without a number: the
  // suffix depends on a clash within the row, not on the column.
  EXPECT_EQ(read_file(run.dir / "out/T.csv"),
            "a/b,a:b,pic,pic\n"
            "T/1_a_b.png,T/1_a_b_2.png,T/1_pic.gif,T/1_pic_2.gif\n"
            ",T/2_a_b.gif,,\n");
  EXPECT_EQ(read_bytes(run.dir / "out/T/1_a_b.png"), kPng);
  EXPECT_EQ(read_bytes(run.dir / "out/T/1_a_b_2.png"), other_png);
  // Both fields refer to the same pool object, yet each gets its own complete file.
  EXPECT_EQ(read_bytes(run.dir / "out/T/1_pic.gif"), kGif);
  EXPECT_EQ(read_bytes(run.dir / "out/T/1_pic_2.gif"), kGif);
  EXPECT_EQ(read_bytes(run.dir / "out/T/2_a_b.gif"), kGif);
}

// ---------------------------------------------------------------- the pool dump

TEST(ContainerPoolDump, WritesEveryObjectOnceWithItsManifestLine) {
  Hbam7Database db;
  db.table(1, "People")
      .column(1, "name")
      .pool_object(0xff, kGif, 8, {2, 1, 3})  // segments stored out of order
      .pool_object(3, {1, 2, 3});
  db.table(2, "A/B").column(1, "x").pool_object(1, kPng);
  db.table(3, "Empty").column(1, "x");
  db.sectors.capacity = 64;  // spread the objects over many sectors
  const ExportRun run(db, {"--dump-container-pool", "-o", "dump"}, "shop.fmp12");
  ASSERT_EQ(run.result.status, 0) << run.result.err;

  // Table names appear as made safe, A_B for A/B, so the table column agrees with the path. The
  // object without a known signature gets .bin.
  EXPECT_EQ(read_file(run.dir / "dump/container_pool/_manifest.tsv"),
            "table\tobject_id\tsize_bytes\trelative_path\n"
            "People\t0x00000003\t3\tcontainer_pool/People/pool_00000003.bin\n"
            "People\t0x000000ff\t24\tcontainer_pool/People/pool_000000ff.gif\n"
            "A_B\t0x00000001\t24\tcontainer_pool/A_B/pool_00000001.png\n");
  EXPECT_EQ(read_bytes(run.dir / "dump/container_pool/People/pool_000000ff.gif"), kGif);
  // The parentheses are needed because braces do not shield their commas from the macro.
  EXPECT_EQ(read_bytes(run.dir / "dump/container_pool/People/pool_00000003.bin"), (Bytes{1, 2, 3}));
  EXPECT_EQ(read_bytes(run.dir / "dump/container_pool/A_B/pool_00000001.png"), kPng);
  // A table without pool objects still gets a directory, but no line in the manifest.
  EXPECT_TRUE(fs::is_empty(run.dir / "dump/container_pool/Empty"));
  EXPECT_TRUE(run.logged("dump/extract.log",
                         "[INFO] Pool object: container_pool/People/pool_000000ff.gif (24 bytes)"));
}

// ---------------------------------------------------------------- failures

TEST(ContainerExport, ATableDirectoryThatCannotBeCreatedFailsTheRun) {
  TempDir dir;
  fs::create_directory(dir / "out");
  dir.write("out/People", {'x'});  // a file where the table's directory belongs
  dir.write("shop.fmp12", people_with_photo().build());
  const RunResult result = run_kelpsift({"-o", "out/", "shop.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 1);
  // Compares just the first line of standard error. Without a line break, npos + 1 wraps to 0 and
  // the comparison with an empty string fails as it should.
  EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
            "Error: cannot create dir: out/People: Not a directory\n");
  // The rows are complete and the lost payload leaves its field empty, so the CSV names no file
  // that does not exist.
  EXPECT_EQ(read_file(dir / "out/People.csv"), people_csv(""));
  const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
  // The log carries the same message as standard error, with its own level tag and a capital
  // letter.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[ERROR] Cannot create dir: out/People: Not a directory"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[INFO] Table 1/1: 'People' — done (12 rows)"),
            lines.end())
      << "the table still runs to its end";
}

// Here the table's directory can be used and a single name in it is blocked, so the loss must stay
// with that one value. The second record shows that the export goes on afterwards.
TEST(ContainerExport, AContainerFileThatCannotBeOpenedFailsTheRunButNotTheNextValue) {
  Hbam7Database db;
  db.table(1, "People")
      .column(1, "Photo")
      .record(1, {container_value(1, kPng)})
      .record(2, {container_value(1, kGif)});
  TempDir dir;
  fs::create_directories(dir / "out/People/1_Photo.png");  // a directory where the file belongs
  dir.write("shop.fmp12", db.build());
  const RunResult result = run_kelpsift({"-o", "out/", "shop.fmp12"}, dir.path());
  EXPECT_EQ(result.status, 1);
  // Compares all of standard error, including the summary, whose count of one error shows that the
  // failure is counted once.
  EXPECT_EQ(result.err,
            "Error: cannot write container: out/People/1_Photo.png: Is a directory\n"
            "Run failed: 1 error, 0 warnings; see the log out/extract.log\n");
  // The table has one column, so the lost value leaves an empty line between the header and the
  // second record.
  EXPECT_EQ(read_file(dir / "out/People.csv"), "Photo\n\nPeople/2_Photo.gif\n");
  EXPECT_EQ(read_bytes(dir / "out/People/2_Photo.gif"), kGif);
  const std::vector<std::string> lines = log_lines(dir / "out/extract.log");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[ERROR] Cannot write container: out/People/1_Photo.png: Is a directory"),
            lines.end());
}

TEST(ContainerExport, ATableNamedWithDotsKeepsItsFilesInsideTheOutput) {
  Hbam7Database db;
  db.table(1, "..").column(1, "Photo").record(1, {container_value(1, kPng)}).pool_object(7, kGif);
  // The output lies one level deeper than elsewhere, so a table directory taken literally as ".."
  // would end up in out, where the walk below can still see it.
  const ExportRun exported(db, {"-o", "out/a/"}, "shop.fmp12");
  ASSERT_EQ(exported.result.status, 0) << exported.result.err;
  const ExportRun dumped(db, {"--dump-container-pool", "-o", "out/a"}, "shop.fmp12");
  ASSERT_EQ(dumped.result.status, 0) << dumped.result.err;

  for (const ExportRun* run : {&exported, &dumped}) {
    // Everything the run wrote lies below out/a.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(run->dir.path())) {
      const fs::path relative = fs::relative(entry.path(), run->dir.path());
      // The input file and the parent of the output directory are the two entries allowed outside
      // out/a.
      if (relative == "shop.fmp12" || relative == "out") continue;
      EXPECT_TRUE(relative.string().starts_with("out/a")) << relative;
    }
  }
  // The table name ".." becomes a single underscore, in the CSV name here and in the pool path
  // below.
  const std::string csv = read_file(exported.dir / "out/a/_.csv");
  // Takes the one data row without its line break. The 2 stands for the header's newline and the
  // last one: for "Photo\nX\n" that is 8 - 5 - 2 = 1 character.
  const std::string field = csv.substr(csv.find('\n') + 1, csv.size() - csv.find('\n') - 2);
  // Follows the path from the field instead of a fixed one, which proves that the field leads to
  // the file really written.
  EXPECT_EQ(read_bytes(exported.dir / "out/a" / field), kPng);
  EXPECT_EQ(read_bytes(dumped.dir / "out/a/container_pool/_/pool_00000007.gif"), kGif);
}

}  // namespace
}  // namespace kelpsift::test
