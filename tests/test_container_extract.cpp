// Container values: strict base64 decoding, extensions by signature, payload files under the
// container directory, and the preparation that turns inline payloads and pool references into
// blobs, file paths or nothing.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "export/container_extract.h"
#include "export/container_pool.h"
#include "export/paths.h"
#include "support/built_file.h"
#include "support/db_builder.h"
#include "support/harness.h"
#include "support/log_lines.h"

namespace kelpsift::test {
namespace {

namespace fs = std::filesystem;

std::string bytes_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> payload_bytes(const Payload& payload) {
  return {payload.data.get(), payload.data.get() + payload.size};
}

// A context whose log goes to a file in its own temporary directory, with the container
// directory "out" inside it and the current table People.
class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = dir_ / "run.log";
    context_.log_file = std::fopen(log_path_.c_str(), "w");
    ASSERT_NE(context_.log_file, nullptr);
    set_container_dir(dir_ / "out");
    sanitize_name(context_.table_dir_name, sizeof context_.table_dir_name, "People");
  }
  void TearDown() override {
    if (context_.log_file != nullptr) std::fclose(context_.log_file);
  }

  void set_container_dir(const fs::path& path) {
    std::snprintf(context_.container_dir, sizeof context_.container_dir, "%s", path.c_str());
  }
  fs::path container_dir() const { return context_.container_dir; }

  std::vector<std::string> log_lines() {
    std::fflush(context_.log_file);
    return kelpsift::test::log_lines(log_path_);
  }

  static ColumnInfo column(const char* name, std::int32_t index = 1) {
    ColumnInfo info;
    info.index = index;
    std::snprintf(info.name, sizeof info.name, "%s", name);
    return info;
  }

  static Payload payload_of(const std::vector<std::uint8_t>& bytes) {
    Payload payload;
    payload.data = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), payload.data.get());
    payload.size = bytes.size();
    return payload;
  }

  TempDir dir_;
  fs::path log_path_;
  ExportContext context_;
};

const std::vector<std::uint8_t> kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0xFF};

// ---------------------------------------------------------------- base64

struct Base64Case {
  const char* text;
  bool ok;
  std::string bytes;  // when ok
};

TEST(DecodeContainerBase64, AcceptsOnlyStrictStandardBase64) {
  const std::vector<Base64Case> cases = {
      {"", true, ""},
      {"TWFu", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TQ==", true, "M"},
      {"TWFuTWE=", true, "ManMa"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"TR==", true, "M"},  // the bits below the last byte are ignored
      {"TWF", false, ""},   // not a multiple of 4
      {"T", false, ""},
      {"TQ==TWFu", false, ""},  // padding inside the text
      {"TWE=TWFu", false, ""},
      {"TW=u", false, ""},  // '=' in c3 with a character after it
      {"T===", false, ""},  // '=' in c2
      {"====", false, ""},
      {"=WFu", false, ""},
      {"TWFu\nTWFu", false, ""},  // line break
      {"TWFu\r\nTW==", false, ""},
      {"TW-u", false, ""},  // the URL-safe alphabet
      {"TW_u", false, ""},
      {"TW u", false, ""},
      {"TW\xc3\xa9", false, ""},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Payload> payload = decode_container_base64(c.text);
    ASSERT_EQ(payload.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(bytes_text(payload->bytes()), c.bytes);
    ASSERT_NE(payload->data, nullptr);
    EXPECT_EQ(payload->data[payload->size], 0) << "a decoded payload ends in a NUL";
  }
}

// A long read-only text of one repeated character, backed by a single mapped megabyte so
// that a quarter-gigabyte text costs almost no memory.
class RepeatedText {
 public:
  RepeatedText(char c, std::size_t length) : length_(length) {
    constexpr std::size_t kChunk = 1 << 20;
    mapped_ = (length + kChunk - 1) / kChunk * kChunk;
    const int fd = memfd_create("text", 0);
    if (fd < 0 || ftruncate(fd, kChunk) != 0) return;
    std::vector<char> chunk(kChunk, c);
    if (write(fd, chunk.data(), kChunk) != static_cast<ssize_t>(kChunk)) return;
    void* base = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    for (std::size_t offset = 0; offset < mapped_; offset += kChunk) {
      if (mmap(base_ + offset, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(base_, mapped_);
        base_ = nullptr;
        break;
      }
    }
    close(fd);
  }
  ~RepeatedText() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  bool ready() const { return base_ != nullptr; }
  std::string_view view() const { return {base_, length_}; }

 private:
  char* base_ = nullptr;
  std::size_t length_ = 0;
  std::size_t mapped_ = 0;
};

TEST(DecodeContainerBase64, RefusesValidTextThatDecodesToMoreThan256MiB) {
  // 4 * (2^28 / 3 + 1) characters "A": valid base64 of 2^28 + 2 zero bytes.
  const RepeatedText text('A', (kPayloadLimit / 3 + 1) * 4);
  ASSERT_TRUE(text.ready());
  EXPECT_FALSE(decode_container_base64(text.view()).has_value());
}

// ---------------------------------------------------------------- extension

TEST(ContainerExtension, FollowsTheFirstBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* extension;
  };
  const std::vector<Case> cases = {
      {{0xFF, 0xD8, 0xFF, 0xE0}, ".jpg"},
      {{0x89, 0x50, 0x4E, 0x47}, ".png"},
      {{0x47, 0x49, 0x46, 0x38, 0x39, 0x61}, ".gif"},
      {{0x25, 0x50, 0x44, 0x46, 0x2D}, ".pdf"},
      {{0x50, 0x4B, 0x03, 0x04}, ".zip"},
      {{0x42, 0x4D, 0x11, 0x22}, ".bmp"},
      {{0x49, 0x49, 0x2A, 0x00}, ".tiff"},
      {{0x4D, 0x4D, 0x00, 0x2A}, ".tiff"},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1}, ".doc"},
      {{0x52, 0x49, 0x46, 0x46, 1, 0, 0, 0, 0x57, 0x45, 0x42, 0x50}, ".bin"},  // WebP
      {{0x89, 0x50, 0x4E, 0x48}, ".bin"},                                      // one byte off
      {{0x4D, 0x4D, 0x2A, 0x00}, ".bin"},  // byte orders mixed up
      {{0x00, 0x00, 0x00, 0x00}, ".bin"},
      {{0xFF, 0xD8, 0xFF}, ".bin"},  // fewer than 4 bytes
      {{0x42, 0x4D}, ".bin"},
      {{}, ".bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_STREQ(container_extension(c.bytes), c.extension);
  }
}

// ---------------------------------------------------------------- extract_container

TEST_F(ContainerTest, WritesThePayloadUnderTheTableDirectory) {
  const std::optional<std::string> path =
      extract_container(context_, 12, column("Photo"), payload_of(kPng));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, "People/12_Photo.png");
  EXPECT_EQ(read_bytes(container_dir() / "People/12_Photo.png"), kPng);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO] Container: People/12_Photo.png"});
  EXPECT_EQ(context_.io_error, 0);
}

TEST_F(ContainerTest, FileNamesUseTheSafeColumnNameAndOverwrite) {
  ASSERT_EQ(extract_container(context_, 3, column("a/b"), payload_of({1, 2, 3})),
            "People/3_a_b.bin");
  ASSERT_EQ(extract_container(context_, 3, column("a:b"), payload_of({9})), "People/3_a_b.bin");
  EXPECT_EQ(read_bytes(container_dir() / "People/3_a_b.bin"), std::vector<std::uint8_t>{9});
  // A name made of dots still names a file inside the table directory.
  const std::optional<std::string> dots =
      extract_container(context_, 4, column(".."), payload_of({7}));
  ASSERT_TRUE(dots.has_value());
  EXPECT_EQ(fs::path(*dots).parent_path(), "People");
  EXPECT_TRUE(fs::is_regular_file(container_dir() / *dots));
}

TEST_F(ContainerTest, ATableDirectoryThatCannotBeMadeLosesTheValueAndFailsTheRun) {
  fs::create_directories(container_dir());
  std::FILE* blocker = std::fopen((container_dir() / "People").c_str(), "w");  // a file, not a dir
  ASSERT_NE(blocker, nullptr);
  std::fclose(blocker);

  EXPECT_FALSE(extract_container(context_, 1, column("Photo"), payload_of(kPng)).has_value());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARN] Cannot create dir: " +
                                                  (container_dir() / "People").string()});
  EXPECT_EQ(context_.io_error, 1);
}

TEST_F(ContainerTest, AFileThatCannotBeOpenedLosesTheValueAndFailsTheRun) {
  const fs::path target = container_dir() / "People/1_Photo.png";
  fs::create_directories(target);  // a directory where the file belongs

  EXPECT_FALSE(extract_container(context_, 1, column("Photo"), payload_of(kPng)).has_value());
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"[WARN] Cannot write container: " + target.string()});
  EXPECT_EQ(context_.io_error, 1);
}

TEST_F(ContainerTest, AFailedWriteIsAnIoError) {
  const fs::path target = container_dir() / "People/1_Photo.png";
  fs::create_directories(target.parent_path());
  fs::create_symlink("/dev/full", target);  // every write fails with "no space"

  EXPECT_FALSE(extract_container(context_, 1, column("Photo"), payload_of(kPng)).has_value());
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"[WARN] I/O error writing container: " + target.string()});
  EXPECT_EQ(context_.io_error, 1);
}

// ---------------------------------------------------------------- prepare_value

TEST_F(ContainerTest, PlainTextPassesUnchanged) {
  const char* value = "Ann";
  const PreparedValue prepared = prepare_value(context_, 1, column("name"), value);
  EXPECT_EQ(prepared.kind, PreparedValue::Kind::text);
  EXPECT_EQ(prepared.text, value);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ContainerTest, AnInlinePayloadBecomesAFilePath) {
  PreparedValue prepared = prepare_value(context_, 12, column("Photo"), "__B64__:iVBORw0KGgoA/w==");
  ASSERT_EQ(prepared.kind, PreparedValue::Kind::text);
  // The path must survive a move of the prepared value.
  const PreparedValue moved = std::move(prepared);
  EXPECT_STREQ(moved.text, "People/12_Photo.png");
  EXPECT_EQ(read_bytes(container_dir() / "People/12_Photo.png"), kPng);
}

TEST_F(ContainerTest, EmptyAndMalformedPayloadsBecomeNone) {
  struct Case {
    const char* value;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"__B64__:", {}},
      {"__B64__:TWF", {"[WARN] Invalid or oversized base64 container data"}},
      {"__B64__:TQ==TWFu", {"[WARN] Invalid or oversized base64 container data"}},
      {"__B64__:TW-u", {"[WARN] Invalid or oversized base64 container data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::fclose(context_.log_file);
    context_.log_file = std::fopen(log_path_.c_str(), "w");
    const PreparedValue prepared = prepare_value(context_, 1, column("Photo"), c.value);
    EXPECT_EQ(prepared.kind, PreparedValue::Kind::none);
    EXPECT_EQ(log_lines(), c.log);
  }
  EXPECT_FALSE(fs::exists(container_dir()));
  EXPECT_EQ(context_.io_error, 0);
}

TEST_F(ContainerTest, SqliteReceivesThePayloadAndNoFileIsWritten) {
  context_.format = FORMAT_SQLITE;
  const PreparedValue prepared =
      prepare_value(context_, 12, column("Photo"), "__B64__:iVBORw0KGgoA/w==");
  ASSERT_EQ(prepared.kind, PreparedValue::Kind::payload);
  EXPECT_EQ(payload_bytes(prepared.payload), kPng);
  EXPECT_EQ(prepare_value(context_, 1, column("Photo"), "__B64__:").kind,
            PreparedValue::Kind::none);
  EXPECT_FALSE(fs::exists(container_dir()));
}

TEST_F(ContainerTest, WithoutAContainerDirectoryAPayloadBecomesNone) {
  context_.container_dir[0] = '\0';
  const PreparedValue prepared =
      prepare_value(context_, 1, column("Photo"), "__B64__:iVBORw0KGgoA/w==");
  EXPECT_EQ(prepared.kind, PreparedValue::Kind::none);
  EXPECT_TRUE(log_lines().empty());
}

// A pool of two objects, 255 (a GIF in two segments) and 0xFFFFFFFF (three bytes).
class PoolReferenceTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    // One sector holds the pieces back to back: the GIF's head (4 bytes) and tail (2), then the
    // small object (3).
    file_ = open_bytes_as(dir_, build_raw_file(raw_file(
                                    Layout::hbam7, {{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 2, 3}})));
    map_.entries = {
        {255, 1, 0, 2, 4},
        {255, 2, 4, 2, 2},
        {0xFFFFFFFFu, 1, 6, 2, 3},
    };
    context_.container_map = &map_;
    context_.file = file_.get();
    context_.format = FORMAT_SQLITE;
  }

  // The payload a reference resolves to, or none.
  std::optional<std::vector<std::uint8_t>> resolve(const std::string& digits) {
    const std::string value = digits + "\xEE\x80\x80";
    const PreparedValue prepared = prepare_value(context_, 1, column("Photo"), value.c_str());
    if (prepared.kind == PreparedValue::Kind::text) {
      ADD_FAILURE() << "a pool reference was passed on as text";
      return std::nullopt;
    }
    if (prepared.kind == PreparedValue::Kind::none) return std::nullopt;
    return payload_bytes(prepared.payload);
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
    SCOPED_TRACE("\"" + c.digits + "\"");
    EXPECT_EQ(resolve(c.digits), c.payload);
  }
  EXPECT_TRUE(log_lines().empty()) << "unresolvable references log nothing";
}

TEST_F(PoolReferenceTest, AResolvedObjectIsExtractedLikeAnInlinePayload) {
  context_.format = FORMAT_CSV;
  const PreparedValue prepared = prepare_value(context_, 7, column("Logo"), "ff\xEE\x80\x80");
  ASSERT_EQ(prepared.kind, PreparedValue::Kind::text);
  EXPECT_STREQ(prepared.text, "People/7_Logo.gif");
  EXPECT_EQ(read_bytes(container_dir() / "People/7_Logo.gif"),
            (std::vector<std::uint8_t>{0x47, 0x49, 0x46, 0x38, 0x39, 0x61}));
}

TEST_F(PoolReferenceTest, WithoutAMapOrWithoutDigitsTheValueStaysText) {
  const char* marker_only = "\xEE\x80\x80";
  EXPECT_EQ(prepare_value(context_, 1, column("Photo"), marker_only).kind,
            PreparedValue::Kind::text);
  context_.container_map = nullptr;
  const char* reference = "ff\xEE\x80\x80";
  const PreparedValue prepared = prepare_value(context_, 1, column("Photo"), reference);
  EXPECT_EQ(prepared.kind, PreparedValue::Kind::text);
  EXPECT_EQ(prepared.text, reference);
}

}  // namespace
}  // namespace kelpsift::test
