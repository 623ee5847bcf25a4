// Container values on their way to the writers: base64 payloads and pool references become
// payload bytes, which are stored as files (CSV, JSON) or handed on as blobs (SQLite).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "export/export_context.h"

namespace kelpsift {

inline constexpr std::size_t kPayloadLimit = 268435456;  // 256 MiB

// Payload bytes owned for the duration of one export_value call; data holds one extra NUL
// after the payload when it was decoded from base64.
struct Payload {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;

  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// What the writers receive for one value.
struct PreparedValue {
  enum class Kind { text, payload, none };
  Kind kind = Kind::text;
  const char* text = nullptr;  // Kind::text: the value as received, or the stored file's path
  Payload payload;             // Kind::payload (SQLite mode only)
  std::string path;            // storage for the relative path of an extracted file

  PreparedValue() = default;
  // A move keeps text pointing at this object's own path when it pointed at the source's.
  PreparedValue(PreparedValue&& other) noexcept { *this = std::move(other); }
  PreparedValue& operator=(PreparedValue&& other) noexcept {
    const bool points_at_path = other.text != nullptr && other.text == other.path.c_str();
    kind = other.kind;
    payload = std::move(other.payload);
    path = std::move(other.path);
    text = points_at_path ? path.c_str() : other.text;
    return *this;
  }
};

// Strict standard base64 (the text after the marker); none on failure.
std::optional<Payload> decode_container_base64(std::string_view text);

// ".jpg", ".png", ... or ".bin" by the first bytes; ".bin" for fewer than 4 bytes.
const char* container_extension(std::span<const std::uint8_t> bytes);

enum class FileWrite { ok, cannot_open, io_error };

// Creates or truncates path ("wb"), writes bytes with one write call and closes the file;
// io_error for a short write, a stream error or a failed close.
FileWrite write_whole_file(const char* path, std::span<const std::uint8_t> bytes);

// Writes the payload under container_dir; the relative path, or none.
std::optional<std::string> extract_container(ExportContext& context, std::int32_t record,
                                             const ColumnInfo& column, const Payload& payload);

// The first step of export_value.
PreparedValue prepare_value(ExportContext& context, std::int32_t record, const ColumnInfo& column,
                            const char* value);

}  // namespace kelpsift
