// The file kinds a container payload is known by: one table of signatures that both the
// detection of payloads among stored values and the naming of extracted files read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelpsift {

// A value of fewer bytes is never taken for a payload at its front, and a payload of fewer
// bytes is named by no signature.
inline constexpr std::size_t kShortestSignedPayload = 4;

// What a payload needs beyond its magic bytes (and its form, when it has one) to be of the kind.
enum class SignatureCheck : std::uint8_t {
  magic,          // nothing more
  mp3_frame,      // an MPEG audio frame header: sync, and no reserved version, layer or rate
  svg_in_prolog,  // "<svg" somewhere in the first kilobyte
  any_brand,      // some major brand: the four bytes after the box type are there
};

// What a stored value must hold beyond that before it is taken for a payload at all, so that
// ordinary text is not taken for a picture; a payload already taken is named without it.
enum class TextGuard : std::uint8_t {
  none,
  gif_version,    // "7a" or "9a" after "GIF8"
  pdf_dash,       // "-" after "%PDF"
  bitmap_header,  // at +6 four zero bytes, at +14 a known little-endian info-header size
};

// Where a signature counts.
enum class SignatureReach : std::uint8_t {
  any_value,       // detection looks for it in every stored value (its front, its first 256 KiB)
  any_value_last,  // the same, but it counts only where no any_value signature occurs
  container_only,  // names a payload already taken as a container, never makes a text one
};

struct FileSignature {
  std::string_view kind;     // for tests and messages: "JPEG", "WebP", ...
  std::string_view magic;    // the unmasked bytes at magic_offset
  std::size_t magic_offset;  // from the signature's start
  std::string_view form;     // further bytes at form_offset (a RIFF form, a brand), or none
  std::size_t form_offset;
  std::size_t minimum_length;  // bytes from the signature's start that its test in a value reads
  std::string_view extension;  // ".jpg"
  std::string_view mime_type;  // "image/jpeg"
  SignatureCheck check;
  TextGuard guard;
  SignatureReach reach;
};

using namespace std::string_view_literals;

// In order of precedence: the first that matches names a payload. Kinds with several
// signatures (TIFF, MP3, SVG, the ftyp brands) have a row each. The minimum length covers the
// magic, the form and the guard; any payload of kShortestSignedPayload bytes or more that holds
// a row's magic and form (and passes its check) is of the row's kind.
// clang-format off
inline constexpr std::array<FileSignature, 22> kFileSignatures = {{
    // kind, magic and its offset, form and its offset, minimum length, extension, MIME type;
    // check, guard, reach
    {"JPEG",                    "\xFF\xD8\xFF"sv,   0, {},        0,   3, ".jpg",   "image/jpeg",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::any_value},
    {"PNG",                     "\x89PNG"sv,        0, {},        0,   4, ".png",   "image/png",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::any_value},
    {"GIF",                     "GIF8"sv,           0, {},        0,   6, ".gif",   "image/gif",
     SignatureCheck::magic,         TextGuard::gif_version,   SignatureReach::any_value},
    {"PDF",                     "%PDF"sv,           0, {},        0,   5, ".pdf",   "application/pdf",
     SignatureCheck::magic,         TextGuard::pdf_dash,      SignatureReach::any_value},
    {"ZIP",                     "PK\x03\x04"sv,     0, {},        0,   4, ".zip",   "application/zip",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::any_value},
    {"BMP",                     "BM"sv,             0, {},        0,  26, ".bmp",   "image/bmp",
     SignatureCheck::magic,         TextGuard::bitmap_header, SignatureReach::any_value},
    {"TIFF little-endian",      "II\x2A\x00"sv,     0, {},        0,   4, ".tiff",  "image/tiff",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::any_value},
    {"TIFF big-endian",         "MM\x00\x2A"sv,     0, {},        0,   4, ".tiff",  "image/tiff",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::any_value},
    {"OLE",                     "\xD0\xCF\x11\xE0"sv, 0, {},      0,   4, ".doc",   "application/msword",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::any_value},
    {"WebP",                    "RIFF"sv,           0, "WEBP"sv,  8,  12, ".webp",  "image/webp",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::any_value_last},
    {"WAV",                     "RIFF"sv,           0, "WAVE"sv,  8,  12, ".wav",   "audio/wav",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::container_only},
    {"AVI",                     "RIFF"sv,           0, "AVI "sv,  8,  12, ".avi",   "video/x-msvideo",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::container_only},
    {"MP3 with an ID3 tag",     "ID3"sv,            0, {},        0,  10, ".mp3",   "audio/mpeg",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::container_only},
    {"MP3 frame",               "\xFF"sv,           0, {},        0,   4, ".mp3",   "audio/mpeg",
     SignatureCheck::mp3_frame,     TextGuard::none,          SignatureReach::container_only},
    {"QuickTime",               "ftyp"sv,           4, "qt  "sv,  8,  12, ".mov",   "video/quicktime",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::container_only},
    {"HEIC",                    "ftyp"sv,           4, "heic"sv,  8,  12, ".heic",  "image/heic",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::container_only},
    {"HEIC sequence",           "ftyp"sv,           4, "heix"sv,  8,  12, ".heic",  "image/heic",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::container_only},
    {"HEIF",                    "ftyp"sv,           4, "mif1"sv,  8,  12, ".heic",  "image/heic",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::container_only},
    {"M4A",                     "ftyp"sv,           4, "M4A "sv,  8,  12, ".m4a",   "audio/mp4",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::container_only},
    {"MP4",                     "ftyp"sv,           4, {},        8,  12, ".mp4",   "video/mp4",
     SignatureCheck::any_brand,     TextGuard::none,          SignatureReach::container_only},
    {"SVG",                     "<svg"sv,           0, {},        0,   4, ".svg",   "image/svg+xml",
     SignatureCheck::magic,         TextGuard::none,          SignatureReach::container_only},
    {"SVG with an XML prolog",  "<?xml"sv,          0, {},        0,   5, ".svg",   "image/svg+xml",
     SignatureCheck::svg_in_prolog, TextGuard::none,          SignatureReach::container_only},
}};
// clang-format on

// Whether signature begins at offset o of a stored value, guard included, compared unmasked
// (each byte XOR mask) in place; false when the value ends first.
bool signature_at(const FileSignature& signature, std::span<const std::uint8_t> bytes,
                  std::size_t o, std::uint8_t mask);

// The first signature of the table at the front of a payload (compared unmasked, each byte XOR
// mask), or none (fewer than kShortestSignedPayload bytes, or no match).
const FileSignature* payload_signature(std::span<const std::uint8_t> payload,
                                       std::uint8_t mask = 0);

// The payload's extension: its signature's, else ".bin".
std::string_view payload_extension(std::span<const std::uint8_t> payload);

}  // namespace kelpsift
