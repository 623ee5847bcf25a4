// Container values: extensions by signature, payload files under the container directory, and
// the preparation that turns payloads and pool references into blobs, file paths or nothing.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "output/paths.h"
#include "pipeline/container_extract.h"
#include "pipeline/pool_dump.h"
#include "reader/container_encoding.h"
#include "support/built_file.h"
#include "support/db_builder.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

// Copies the viewed bytes into a vector, so that a test can compare them with an expected list
// whether the view lies over the reader's bytes or over a joined pool object.
std::vector<std::uint8_t> blob_bytes(const PreparedValue& prepared) {
  return {prepared.bytes.begin(), prepared.bytes.end()};
}

// The text itself decides the kind, so one helper serves both plain values and references. The
// characters are not copied on the way through prepare_value, so the string behind the view must
// outlive the prepared value.
kelpsift::FieldValue text_field(std::string_view text) {
  kelpsift::FieldValue value;
  value.text = text;
  value.kind = is_pool_reference(text) ? kelpsift::FieldValue::Kind::pool_reference
                                       : kelpsift::FieldValue::Kind::text;
  return value;
}

// Carries only a view of the bytes. A blob prepared from it points at the same memory, so the
// source must outlive both.
kelpsift::FieldValue payload_field(std::span<const std::uint8_t> bytes) {
  kelpsift::FieldValue value;
  value.kind = kelpsift::FieldValue::Kind::payload;
  value.bytes = bytes;
  return value;
}

// A context whose log goes to a file in its own temporary directory, with the container
// directory "out" inside it and the current table People.
class ContainerTest : public ::testing::Test {
 protected:
  // The container directory is named here but not created. Tests rely on that: if it is still
  // missing at the end, nothing was extracted.
  void SetUp() override {
    log_path_ = dir_ / "run.log";
    restart_log();
    context_.outputs.container_dir = dir_ / "out";
    context_.table.dir_name = "People";
  }

  // Mode "w" empties the file, so later checks see only messages logged from here on. The
  // assertion returns from this helper alone; when it fails during SetUp, GoogleTest does not run
  // the test body.
  void restart_log() {
    context_.outputs.log.reset(std::fopen(log_path_.c_str(), "w"));
    ASSERT_NE(context_.outputs.log, nullptr);
  }
  fs::path container_dir() const { return context_.outputs.container_dir; }

  std::vector<std::string> log_lines() {
    // The log is a buffered stream and the file is read back separately, so pending lines must be
    // flushed first or they would be missing from the result.
    std::fflush(context_.outputs.log.get());
    // The qualified name is required: the member of the same name hides the namespace function.
    return kelpsift::test::log_lines(log_path_);
  }

  PreparedValue prepare(std::int32_t row, const ColumnInfo& column,
                        const kelpsift::FieldValue& value,
                        PayloadForm form = PayloadForm::file_path) {
    return prepare_value(context_, row, column, value, form);
  }

  // Columns get index 1 unless a test says otherwise, so two columns made with different names do
  // not differ by index. The name is cut to fit the fixed array and stays null-terminated.
  static ColumnInfo column(const char* name, std::int32_t index = 1) {
    ColumnInfo info;
    info.index = index;
    std::snprintf(info.name, sizeof info.name, "%s", name);
    return info;
  }

  // Declared first so that it is destroyed last, after the context that holds the open log inside
  // this directory.
  TempDir dir_;
  fs::path log_path_;
  ExportContext context_;
};

// Starts with the PNG signature, from which the tests expect the .png extension. The 00 and FF at
// the end would show up any handling of the payload as a C string or as text.
const std::vector<std::uint8_t> kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0xFF};

// A long read-only run of one repeated byte, backed by a single mapped megabyte so that a
// quarter-gigabyte payload costs almost no memory.
class RepeatedBytes {
 public:
  // Reserves one contiguous address range, then lays the same megabyte of memory over it chunk by
  // chunk. A failure leaves base_ null instead of throwing, so callers must check ready() before
  // using the view.
  RepeatedBytes(char c, std::size_t length) : length_(length) {
    constexpr std::size_t kChunk = 1 << 20;
    // Rounds up to whole chunks. For 256 MiB plus one byte this gives 257 chunks, the last one
    // there for a single byte.
    mapped_ = (length + kChunk - 1) / kChunk * kChunk;
    const int fd = memfd_create("text", 0);
    if (fd < 0 || ftruncate(fd, kChunk) != 0) return;
    std::vector<char> chunk(kChunk, c);
    if (write(fd, chunk.data(), kChunk) != static_cast<ssize_t>(kChunk)) return;
    // The inaccessible reservation gives the MAP_FIXED calls below a range that belongs to this
    // object. Fixed mappings replace whatever is at their address, so without it they could
    // overwrite unrelated memory.
    void* base = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    for (std::size_t offset = 0; offset < mapped_; offset += kChunk) {
      // Each chunk maps offset 0 of the same descriptor as shared, so they all show the same
      // pages. If one fails, a single munmap removes both the chunks already laid and the rest of
      // the reservation.
      if (mmap(base_ + offset, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(base_, mapped_);
        base_ = nullptr;
        break;
      }
    }
    // The mappings keep the memory file alive, so the descriptor is no longer needed.
    close(fd);
  }
  ~RepeatedBytes() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  bool ready() const { return base_ != nullptr; }
  // Spans the requested length, not the rounded-up mapping, so the size limit is tested to the
  // exact byte.
  std::span<const std::uint8_t> view() const {
    return {reinterpret_cast<const std::uint8_t*>(base_), length_};
  }

 private:
  // Null means that there is no usable mapping.
  char* base_ = nullptr;
  std::size_t length_ = 0;
  std::size_t mapped_ = 0;
};

// ---------------------------------------------------------------- extract_container

TEST_F(ContainerTest, WritesThePayloadUnderTheTableDirectory) {
  // The returned path is relative to the container directory and is built from table directory,
  // row, column name and an extension chosen from the bytes.
  const std::optional<std::string> path = extract_container(context_, 12, column("Photo"), kPng);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, "People/12_Photo.png");
  EXPECT_EQ(read_bytes(container_dir() / "People/12_Photo.png"), kPng);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO] Container: People/12_Photo.png"});
  EXPECT_FALSE(context_.outputs.io_error);
}

TEST_F(ContainerTest, FileNamesUseTheSafeColumnNameAndOverwrite) {
  fs::create_directories(container_dir() / "People");
  // This existing file must not count as a taken name: the first extraction still gets 3_a_b.bin.
  // Only a name already used for the same row leads to the _2 suffix.
  std::FILE* earlier = std::fopen((container_dir() / "People/3_a_b.bin").c_str(), "w");
  ASSERT_NE(earlier, nullptr);  // left by an earlier run: replaced
  std::fclose(earlier);
  ASSERT_EQ(extract_container(context_, 3, column("a/b"), std::vector<std::uint8_t>{1, 2, 3}),
            "People/3_a_b.bin");
  // Another column of the row whose name is made safe alike: a file of its own.
  ASSERT_EQ(extract_container(context_, 3, column("a:b"), std::vector<std::uint8_t>{9}),
            "People/3_a_b_2.bin");
  EXPECT_EQ(read_bytes(container_dir() / "People/3_a_b.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(read_bytes(container_dir() / "People/3_a_b_2.bin"), std::vector<std::uint8_t>{9});
  // The next row starts afresh.
  ASSERT_EQ(extract_container(context_, 5, column("a:b"), std::vector<std::uint8_t>{8}),
            "People/5_a_b.bin");
  // A name made of dots still names a file inside the table directory.
  const std::optional<std::string> dots =
      extract_container(context_, 4, column(".."), std::vector<std::uint8_t>{7});
  ASSERT_TRUE(dots.has_value());
  // Checks the parent rather than the exact name: a result such as People/../x would have a
  // different parent.
  EXPECT_EQ(fs::path(*dots).parent_path(), "People");
  EXPECT_TRUE(fs::is_regular_file(container_dir() / *dots));
}

TEST_F(ContainerTest, ATableDirectoryThatCannotBeMadeLosesTheValueAndFailsTheRun) {
  fs::create_directories(container_dir());
  std::FILE* blocker = std::fopen((container_dir() / "People").c_str(), "w");  // a file, not a dir
  ASSERT_NE(blocker, nullptr);
  std::fclose(blocker);

  EXPECT_FALSE(extract_container(context_, 1, column("Photo"), kPng).has_value());
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"[ERROR] Cannot create dir: " +
                                     (container_dir() / "People").string() + ": Not a directory"});
  EXPECT_TRUE(context_.outputs.io_error);
}

TEST_F(ContainerTest, AFileThatCannotBeOpenedLosesTheValueAndFailsTheRun) {
  const fs::path target = container_dir() / "People/1_Photo.png";
  // Creating the target as a directory also creates People, so the table directory step succeeds
  // and only opening the file fails.
  fs::create_directories(target);  // a directory where the file belongs

  EXPECT_FALSE(extract_container(context_, 1, column("Photo"), kPng).has_value());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR] Cannot write container: " +
                                                  target.string() + ": Is a directory"});
  EXPECT_TRUE(context_.outputs.io_error);
}

TEST_F(ContainerTest, AFailedWriteIsAnIoError) {
  const fs::path target = container_dir() / "People/1_Photo.png";
  fs::create_directories(target.parent_path());
  // Here the file opens but writing to it reports a full device, which separates this case from
  // the failed open above. Making a device node normally needs privileges, hence the skip.
  if (!make_full_device(target)) GTEST_SKIP() << "cannot make a device node";

  EXPECT_FALSE(extract_container(context_, 1, column("Photo"), kPng).has_value());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR] I/O error writing container: " +
                                                  target.string() + ": No space left on device"});
  EXPECT_TRUE(context_.outputs.io_error);
}

// ---------------------------------------------------------------- prepare_value

TEST_F(ContainerTest, PlainTextPassesUnchanged) {
  const std::string value = "Ann";
  // The form matters only for payloads, so text must come out the same under both.
  for (const PayloadForm form : {PayloadForm::file_path, PayloadForm::blob}) {
    const PreparedValue prepared = prepare(1, column("name"), text_field(value), form);
    EXPECT_EQ(prepared.kind, RowValue::Kind::text);
    EXPECT_EQ(prepared.text().data(), value.data()) << "the reader's text, not a copy";
    EXPECT_EQ(prepared.text(), "Ann");
  }
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ContainerTest, ATextThatBeginsWithTheOldContainerMarkerStaysText) {
  // The marker alone, the marker before well-formed base64, and the marker before characters that
  // are not base64. None may be decoded, since the field's kind is text.
  for (const char* text : {"__B64__:", "__B64__:iVBORw0KGgoA/w==", "__B64__:not base64!"}) {
    SCOPED_TRACE(text);
    const PreparedValue prepared = prepare(1, column("note"), text_field(text));
    EXPECT_EQ(prepared.kind, RowValue::Kind::text);
    EXPECT_EQ(prepared.text(), text);
  }
  EXPECT_TRUE(log_lines().empty());
  EXPECT_FALSE(fs::exists(container_dir()));
}

TEST_F(ContainerTest, APayloadBecomesAFilePath) {
  // Not const, because a const object could not be moved from below.
  PreparedValue prepared = prepare(12, column("Photo"), payload_field(kPng));
  ASSERT_EQ(prepared.kind, RowValue::Kind::text);
  // The path must survive a move of the prepared value.
  const PreparedValue moved = std::move(prepared);
  EXPECT_EQ(moved.text(), "People/12_Photo.png");
  EXPECT_EQ(read_bytes(container_dir() / "People/12_Photo.png"), kPng);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO] Container: People/12_Photo.png"});
}

TEST_F(ContainerTest, EmptyAndOversizedPayloadsBecomeNone) {
  EXPECT_EQ(prepare(1, column("Photo"), payload_field({})).kind, RowValue::Kind::none);
  EXPECT_TRUE(log_lines().empty());

  // 256 MiB is the largest payload kept; one byte more is no value, with today's warning.
  const RepeatedBytes largest('\x89', kJoinedValueLimit + 1);
  ASSERT_TRUE(largest.ready());
  for (const PayloadForm form : {PayloadForm::file_path, PayloadForm::blob}) {
    // Empties the log so that the second pass finds its own warning only.
    restart_log();
    EXPECT_EQ(prepare(1, column("Photo"), payload_field(largest.view()), form).kind,
              RowValue::Kind::none);
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"[WARN] Invalid or oversized base64 container data"});
    // Exactly at the limit the payload is kept. Blob form is used in both passes, so no 256 MiB
    // file is written and the check for a missing container directory still holds.
    const PreparedValue at_limit =
        prepare(1, column("Photo"), payload_field(largest.view().first(kJoinedValueLimit)),
                PayloadForm::blob);
    EXPECT_EQ(at_limit.kind, RowValue::Kind::blob);
    EXPECT_EQ(at_limit.bytes.size(), kJoinedValueLimit);
  }
  EXPECT_FALSE(fs::exists(container_dir()));
  // An oversized payload costs the value but does not fail the run, unlike the file errors above.
  EXPECT_FALSE(context_.outputs.io_error);
}

TEST_F(ContainerTest, AsABlobThePayloadIsPassedOnAndNoFileIsWritten) {
  const PreparedValue prepared =
      prepare(12, column("Photo"), payload_field(kPng), PayloadForm::blob);
  ASSERT_EQ(prepared.kind, RowValue::Kind::blob);
  EXPECT_EQ(prepared.bytes.data(), kPng.data()) << "the reader's bytes, not a copy";
  EXPECT_EQ(blob_bytes(prepared), kPng);
  EXPECT_FALSE(fs::exists(container_dir()));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ContainerTest, WithoutAContainerDirectoryAPayloadBecomesNone) {
  context_.outputs.container_dir.clear();
  const PreparedValue prepared = prepare(1, column("Photo"), payload_field(kPng));
  EXPECT_EQ(prepared.kind, RowValue::Kind::none);
  EXPECT_TRUE(log_lines().empty());
}

// A pool of two objects, 255 (a GIF in two segments) and 0xFFFFFFFF (three bytes).
class PoolReferenceTest : public ContainerTest {
 protected:
  // The base version must run first: it opens the log and names the table that this one completes.
  void SetUp() override {
    ContainerTest::SetUp();
    // One sector holds the pieces back to back: the GIF's head (4 bytes) and tail (2), then the
    // small object (3).
    file_ = open_bytes_as(
        dir_,
        build_raw_file(raw_file(Layout::hbam7, {{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 2, 3}})));
    // Each entry gives object id, segment number, offset, sector and length, ordered by id and
    // then segment. Object 255 is 4 bytes at offset 0 followed by 2 at offset 4, which join to 6
    // bytes; the other object starts at offset 6.
    map_.entries = {
        {255, 1, 0, 2, 4},
        {255, 2, 4, 2, 2},
        {0xFFFFFFFFu, 1, 6, 2, 3},
    };
    // The context holds plain pointers to the fixture's members: the map locates the segments and
    // the file supplies their bytes.
    context_.table.container_map = &map_;
    context_.table.file = file_.get();
  }

  // The payload a reference resolves to, or none.
  std::optional<std::vector<std::uint8_t>> resolve(const std::string& digits) {
    // The suffix is U+E000 in UTF-8. It marks the text as a pool reference and is not one of the
    // digits.
    const std::string value = digits + "\xEE\x80\x80";
    const PreparedValue prepared =
        prepare(1, column("Photo"), text_field(value), PayloadForm::blob);
    // Fails explicitly, because returning nothing alone would let a case that expects no payload
    // pass.
    if (prepared.kind == RowValue::Kind::text) {
      ADD_FAILURE() << "a pool reference was passed on as text";
      return std::nullopt;
    }
    if (prepared.kind == RowValue::Kind::none) return std::nullopt;
    return blob_bytes(prepared);
  }

  DbFilePtr file_;
  ContainerMap map_;
};

TEST_F(PoolReferenceTest, ReferencesAreReadAsBase16Numbers) {
  const std::vector<std::uint8_t> gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61};
  const std::vector<std::uint8_t> small = {1, 2, 3};
  struct Case {
    std::string digits;
    std::optional<std::vector<std::uint8_t>> payload;
  };
  // The number is read as a signed 64-bit value and its low 32 bits are the object id. 1000000ff
  // keeps 000000ff, which is 255. For -ffffff01 the low bits are 100000000 - ffffff01 = ff, again
  // 255.
  const std::vector<Case> cases = {
      {"ff", gif},
      {"FF", gif},
      {"0xff", gif},
      {"  +ff", gif},  // leading white space and a sign
      {"\t0XfF", gif},
      {std::string(29, '0') + "ff", gif},           // 31 bytes: the longest accepted
      {std::string(30, '0') + "ff", std::nullopt},  // 32 bytes
      {"-1", small},                                // low 32 bits of -1
      {"1000000ff", gif},                           // low 32 bits
      {"-ffffff01", gif},                           // low 32 bits of a negative number
      {"10000000000000000", small},  // out of range: read as the largest long, low bits all ones
      {"-10000000000000000", std::nullopt},  // the smallest long: low 32 bits 0, no object 0
      {"fe", std::nullopt},                  // no such object
      {"zz", std::nullopt},                  // not a number
      {"ff ", std::nullopt},                 // not used up
      {"f f", std::nullopt},
      {"0x", std::nullopt},
      {" ", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes keep blanks in the digits visible in a failure message.
    SCOPED_TRACE("\"" + c.digits + "\"");
    EXPECT_EQ(resolve(c.digits), c.payload);
  }
  EXPECT_TRUE(log_lines().empty()) << "unresolvable references log nothing";
}

TEST_F(PoolReferenceTest, AResolvedObjectIsExtractedLikeAPayload) {
  // The extension comes from the joined bytes, as the signature is split over two segments.
  const PreparedValue prepared = prepare(7, column("Logo"), text_field("ff\xEE\x80\x80"));
  ASSERT_EQ(prepared.kind, RowValue::Kind::text);
  EXPECT_EQ(prepared.text(), "People/7_Logo.gif");
  EXPECT_EQ(read_bytes(container_dir() / "People/7_Logo.gif"),
            (std::vector<std::uint8_t>{0x47, 0x49, 0x46, 0x38, 0x39, 0x61}));
}

TEST_F(PoolReferenceTest, ABlobOwnsTheJoinedObject) {
  PreparedValue prepared =
      prepare(1, column("Photo"), text_field("ff\xEE\x80\x80"), PayloadForm::blob);
  ASSERT_EQ(prepared.kind, RowValue::Kind::blob);
  // Unlike a payload, which stays in the reader's memory, a joined object exists only in the
  // buffer owned by the prepared value. Moving the value must hand over that buffer and leave the
  // view valid.
  EXPECT_EQ(prepared.bytes.data(), prepared.pool_object.data.get());
  const PreparedValue moved = std::move(prepared);
  EXPECT_EQ(blob_bytes(moved), (std::vector<std::uint8_t>{0x47, 0x49, 0x46, 0x38, 0x39, 0x61}));
}

TEST_F(PoolReferenceTest, WithoutAMapTheReferenceStaysText) {
  // With no map the reference passes through whole, suffix included. With a map, a reference that
  // finds no object becomes none instead.
  context_.table.container_map = nullptr;
  const std::string reference = "ff\xEE\x80\x80";
  const PreparedValue prepared = prepare(1, column("Photo"), text_field(reference));
  EXPECT_EQ(prepared.kind, RowValue::Kind::text);
  EXPECT_EQ(prepared.text(), reference);
}

}  // namespace
}  // namespace kelpsift::test
