// The one signature table: which payload takes which extension, the signatures that count in any
// value against those that only name a payload already taken as a container, and the rows'
// own consistency.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "reader/container_encoding.h"
#include "reader/signatures.h"
#include "support/file_builder.h"

namespace kelpsift::test {
namespace {

using namespace std::string_view_literals;

// The parameter is a string_view so that a literal with embedded NUL bytes can be passed whole by
// its sv suffix; a plain literal would end at its first NUL.
Bytes ascii(std::string_view text) {
  return {text.begin(), text.end()};
}

// Appends bytes from 1 to 7, never zero, each derived from the length so far: a 12-byte front is
// followed by 12 % 7 + 1 = 6, then 7, then 1. A front already at size or longer comes back
// unchanged.
Bytes padded(Bytes front, std::size_t size = 40) {
  while (front.size() < size) front.push_back(static_cast<std::uint8_t>(front.size() % 7 + 1));
  return front;
}

// The first 26 bytes of a bitmap, little-endian: file size 0x46 (70), pixel data at 0x36 (54), an
// info header of 40 bytes, then width 2 and height 2.
const Bytes kBitmapHeader = {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0,
                             0,   40,  0,    0, 0, 2, 0, 0, 0, 2, 0,    0, 0};

TEST(PayloadExtension, FollowsTheFirstBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string_view extension;
  };
  // Literals such as "\x18" "ftyp" are split because a hex escape takes every hex digit after it,
  // and 'f' is one. The MPEG rows each spoil one bit field of FF FB 90: EB sets the version bits
  // to 01, F9 the layer bits to 00, and F0 the bit rate index to 15.
  const std::vector<Case> cases = {
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, ".jpg"},
      {"a JPEG's three bytes, not two", {0xFF, 0xD8, 0x00, 0xE0}, ".bin"},
      {"PNG", {0x89, 0x50, 0x4E, 0x47}, ".png"},
      {"PNG one byte off", {0x89, 0x50, 0x4E, 0x48}, ".bin"},
      {"GIF89a", ascii("GIF89a"), ".gif"},
      {"GIF87a", ascii("GIF87a"), ".gif"},
      {"GIF8 of no known version, as the container it was taken for", ascii("GIF8xa"), ".gif"},
      {"PDF", ascii("%PDF-"), ".pdf"},
      {"ZIP", {0x50, 0x4B, 0x03, 0x04}, ".zip"},
      {"bitmap", kBitmapHeader, ".bmp"},
      {"a bare BM, as the container it was taken for", {0x42, 0x4D, 0x11, 0x22}, ".bmp"},
      {"TIFF little-endian", {0x49, 0x49, 0x2A, 0x00}, ".tiff"},
      {"TIFF big-endian", {0x4D, 0x4D, 0x00, 0x2A}, ".tiff"},
      {"TIFF byte orders mixed up", {0x4D, 0x4D, 0x2A, 0x00}, ".bin"},
      {"OLE", {0xD0, 0xCF, 0x11, 0xE0, 0xA1}, ".doc"},
      {"WebP", ascii("RIFF\x01\x00\x00\x00WEBP"sv), ".webp"},
      {"SVG", ascii("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), ".svg"},
      {"SVG behind an XML prolog", ascii("<?xml version=\"1.0\"?>\r\r<svg viewBox=\"0 0 9 9\">"),
       ".svg"},
      {"XML that is no SVG", ascii("<?xml version=\"1.0\"?><html/>"), ".bin"},
      {"WAV", ascii("RIFF\x01\x00\x00\x00WAVE"sv), ".wav"},
      {"AVI",
       ascii("RIFF\x01\x00\x00\x00"
             "AVI "sv),
       ".avi"},
      {"RIFF of another form", ascii("RIFF\x01\x00\x00\x00CDXA"sv), ".bin"},
      {"MP3 with an ID3 tag", ascii("ID3\x04\x00\x00\x00\x00\x01\x00"sv), ".mp3"},
      {"MP3 frame", {0xFF, 0xFB, 0x90, 0x64}, ".mp3"},
      {"MPEG frame of a reserved version", {0xFF, 0xEB, 0x90, 0x64}, ".bin"},
      {"MPEG frame of a reserved layer", {0xFF, 0xF9, 0x90, 0x64}, ".bin"},
      {"MPEG frame of a bad bit rate", {0xFF, 0xFB, 0xF0, 0x64}, ".bin"},
      {"MP4",
       ascii("\x00\x00\x00\x18"
             "ftypisom"sv),
       ".mp4"},
      {"QuickTime",
       ascii("\x00\x00\x00\x14"
             "ftypqt  "sv),
       ".mov"},
      {"HEIC",
       ascii("\x00\x00\x00\x18"
             "ftypheic"sv),
       ".heic"},
      {"HEIF",
       ascii("\x00\x00\x00\x18"
             "ftypmif1"sv),
       ".heic"},
      {"M4A",
       ascii("\x00\x00\x00\x18"
             "ftypM4A "sv),
       ".m4a"},
      {"ftyp without its brand",
       ascii("\x00\x00\x00\x18"
             "ftyp"sv),
       ".bin"},
      {"zeros", {0x00, 0x00, 0x00, 0x00}, ".bin"},
      {"fewer than four bytes", {0xFF, 0xD8, 0xFF}, ".bin"},
      {"two bytes", {0x42, 0x4D}, ".bin"},
      {"nothing", {}, ".bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ".bin" is the answer for bytes that match nothing, and also for fewer than four bytes, even
    // where those start like a JPEG or a bitmap.
    EXPECT_EQ(payload_extension(c.bytes), c.extension);
  }
}

TEST(PayloadExtension, FindsTheSvgElementOnlyInTheFirstKilobyte) {
  Bytes near = ascii("<?xml version=\"1.0\"?>");
  // The element starts at byte 1020, so "<svg" fills bytes 1020 to 1023, the last of the first
  // 1024; only its '>' falls outside.
  near.resize(1020, ' ');
  const Bytes element = ascii("<svg>");
  // Copied before the element is appended to near; the one extra space then moves the 'g' of
  // "<svg" to byte 1024, just past the limit.
  Bytes far = near;
  far.push_back(' ');
  near.insert(near.end(), element.begin(), element.end());
  far.insert(far.end(), element.begin(), element.end());
  EXPECT_EQ(payload_extension(near), ".svg");
  EXPECT_EQ(payload_extension(far), ".bin");
}

// A payload that only a container's own signatures name stays text when it is a stored value:
// an SVG is text like any other until a container holds it.
TEST(SignatureReach, ContainerOnlyKindsNeverMakeATextAPayload) {
  for (const std::string_view text :
       {"<svg viewBox=\"0 0 96 96\" version=\"1.1\"></svg>"sv,
        "<?xml version=\"1.0\" standalone=\"no\"?><svg viewBox=\"0 0 9 9\"/>"sv,
        "RIFF\x24\x00\x00\x00WAVEfmt and then some text"sv,
        "\x00\x00\x00\x18"
        "ftypisom and then some text"sv,
        "ID3\x04\x00 tags are read by players"sv}) {
    const Bytes bytes = ascii(text);
    // Shows that the text does match a signature, so the missing offset below comes from that
    // signature's reach and not from an unknown payload.
    EXPECT_NE(payload_extension(bytes), ".bin");
    EXPECT_EQ(container_offset(bytes, 0), std::nullopt) << text;
  }
  // The counterpart: a WebP header, lengthened from 12 to 40 bytes, is found in a plain value too.
  const Bytes webp = padded(ascii("RIFF\x01\x00\x00\x00WEBP"sv));
  EXPECT_EQ(container_offset(webp, 0), 0u);
}

TEST(FileSignatures, EveryRowNamesItsKindOnceAndReadsNoMoreThanItsMinimum) {
  std::set<std::string_view> kinds;
  for (const FileSignature& signature : kFileSignatures) {
    SCOPED_TRACE(signature.kind);
    // insert reports false for a kind already in the set, which is how a duplicate row fails.
    EXPECT_TRUE(kinds.insert(signature.kind).second);
    EXPECT_TRUE(signature.extension.starts_with('.'));
    EXPECT_NE(signature.mime_type.find('/'), std::string_view::npos);
    // A value that has the minimum length must hold every byte the row compares: a form of 4 bytes
    // at offset 8 needs a minimum of at least 12.
    EXPECT_LE(signature.magic_offset + signature.magic.size(), signature.minimum_length);
    if (!signature.form.empty()) {
      EXPECT_LE(signature.form_offset + signature.form.size(), signature.minimum_length);
    }
  }
}

}  // namespace
}  // namespace kelpsift::test
