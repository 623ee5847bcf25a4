// Container values on their way to the writers. A record value is either the base64 form that
// the record reader makes of an inline payload ("__B64__:" + standard base64), or a pool
// reference: the object id in hexadecimal followed by U+E000 (EE 80 80 in UTF-8). Both become
// payload bytes, stored as a file under container_dir (CSV, JSON) or handed on as a blob
// (SQLite).
#include "export/container_extract.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "export/container_pool.h"
#include "export/log.h"
#include "export/paths.h"
#include "reader/container_encoding.h"

namespace kelpsift {
namespace {

constexpr std::size_t kColumnNameSize = 128;  // the sanitized column name in a file name
constexpr std::size_t kMaxPoolIdLength = 31;  // hexadecimal bytes before the pool marker
constexpr std::array<std::uint8_t, 3> kPoolMarker = {0xEE, 0x80, 0x80};
constexpr std::uint8_t kNotBase64 = 0xFF;

constexpr std::array<std::uint8_t, 256> make_base64_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotBase64);
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = i;
  return values;
}
constexpr std::array<std::uint8_t, 256> kBase64Values = make_base64_values();

std::uint8_t base64_value(char c) {
  return kBase64Values[static_cast<unsigned char>(c)];
}

// The bytes one group of four base64 characters stands for: three, or two / one before '='
// padding; none when the group is not base64.
struct Base64Group {
  std::array<std::uint8_t, 3> bytes{};
  std::size_t size = 0;
};

std::optional<Base64Group> decode_base64_group(std::string_view group) {
  const std::uint8_t v1 = base64_value(group[0]);
  const std::uint8_t v2 = base64_value(group[1]);
  if (v1 == kNotBase64 || v2 == kNotBase64) return std::nullopt;
  const std::uint8_t v3 = base64_value(group[2]);
  const std::uint8_t v4 = base64_value(group[3]);
  Base64Group decoded;
  if (v3 != kNotBase64 && v4 != kNotBase64) {
    decoded.size = 3;
  } else if (v3 != kNotBase64 && group[3] == '=') {
    decoded.size = 2;
  } else if (group[2] == '=' && group[3] == '=') {
    decoded.size = 1;
  } else {
    return std::nullopt;
  }
  const std::uint32_t bits = static_cast<std::uint32_t>(v1) << 18 |
                             static_cast<std::uint32_t>(v2) << 12 |
                             static_cast<std::uint32_t>(decoded.size >= 2 ? v3 : 0) << 6 |
                             static_cast<std::uint32_t>(decoded.size == 3 ? v4 : 0);
  decoded.bytes = {static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 8),
                   static_cast<std::uint8_t>(bits)};
  return decoded;
}

struct Signature {
  std::array<std::uint8_t, 4> bytes;
  std::size_t length;
  const char* extension;
};

// Tested by the first byte, so at most one row matches.
constexpr std::array<Signature, 9> kSignatures = {{
    {{0xFF, 0xD8, 0xFF, 0x00}, 3, ".jpg"},
    {{0x89, 0x50, 0x4E, 0x47}, 4, ".png"},
    {{0x47, 0x49, 0x46, 0x38}, 4, ".gif"},
    {{0x25, 0x50, 0x44, 0x46}, 4, ".pdf"},
    {{0x50, 0x4B, 0x03, 0x04}, 4, ".zip"},
    {{0x42, 0x4D, 0x00, 0x00}, 2, ".bmp"},
    {{0x49, 0x49, 0x2A, 0x00}, 4, ".tiff"},
    {{0x4D, 0x4D, 0x00, 0x2A}, 4, ".tiff"},
    {{0xD0, 0xCF, 0x11, 0xE0}, 4, ".doc"},
}};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string_view pool_marker() {
  return {reinterpret_cast<const char*>(kPoolMarker.data()), kPoolMarker.size()};
}

// At least one byte, then the marker.
bool is_pool_reference(std::string_view value) {
  return value.size() > kPoolMarker.size() && value.ends_with(pool_marker());
}

// The object id that a pool reference names: the whole part before the marker read as
// strtol reads base 16, cut to its low 32 bits; none when it is too long or not all number.
std::optional<std::uint32_t> pool_object_id(std::string_view reference) {
  const std::string_view digits = reference.substr(0, reference.size() - kPoolMarker.size());
  if (digits.size() > kMaxPoolIdLength) return std::nullopt;
  char text[kMaxPoolIdLength + 1] = {};
  std::memcpy(text, digits.data(), digits.size());
  char* end = nullptr;
  const long number = std::strtol(text, &end, 16);
  if (end != text + digits.size()) return std::nullopt;
  return static_cast<std::uint32_t>(static_cast<unsigned long>(number));
}

PreparedValue none_value() {
  PreparedValue prepared;
  prepared.kind = PreparedValue::Kind::none;
  return prepared;
}

// A payload of at least one byte becomes a blob (SQLite) or the path of its extracted file.
PreparedValue store_payload(ExportContext& context, std::int32_t record, const ColumnInfo& column,
                            Payload payload) {
  PreparedValue prepared;
  if (context.format == FORMAT_SQLITE) {
    prepared.kind = PreparedValue::Kind::payload;
    prepared.payload = std::move(payload);
    return prepared;
  }
  if (context.container_dir[0] == '\0') return none_value();
  std::optional<std::string> path = extract_container(context, record, column, payload);
  if (!path) return none_value();
  prepared.path = std::move(*path);
  prepared.text = prepared.path.c_str();
  return prepared;
}

// The payload a record value's base64 form encodes; an empty one is no value.
PreparedValue prepare_inline_payload(ExportContext& context, std::int32_t record,
                                     const ColumnInfo& column, std::string_view base64) {
  std::optional<Payload> payload = decode_container_base64(base64);
  if (!payload) {
    if (!base64.empty()) log_message(context, "WARN", "Invalid or oversized base64 container data");
    return none_value();
  }
  if (payload->size == 0) return none_value();
  return store_payload(context, record, column, std::move(*payload));
}

// The pool object a reference names, joined; a missing or empty object is no value.
PreparedValue prepare_pool_reference(ExportContext& context, std::int32_t record,
                                     const ColumnInfo& column, std::string_view reference) {
  const std::optional<std::uint32_t> object_id = pool_object_id(reference);
  if (!object_id) return none_value();
  Payload payload;
  if (context.file == nullptr ||
      assemble_pool_object(*context.file, context.container_map, *object_id, &payload.data,
                           &payload.size) != POOL_OK ||
      payload.size == 0) {
    return none_value();
  }
  return store_payload(context, record, column, std::move(payload));
}

}  // namespace

std::optional<Payload> decode_container_base64(std::string_view text) {
  const std::size_t length = text.size();
  if (length % 4 != 0) return std::nullopt;
  std::size_t expected = length / 4 * 3;
  if (length > 0 && text[length - 1] == '=') --expected;
  if (length > 1 && text[length - 2] == '=') --expected;
  if (expected > kPayloadLimit) return std::nullopt;

  Payload payload;
  payload.data.reset(new (std::nothrow) std::uint8_t[expected + 1]);
  if (!payload.data) return std::nullopt;
  std::uint8_t* out = payload.data.get();
  std::size_t written = 0;
  for (std::size_t group = 0; group < length; group += 4) {
    const std::optional<Base64Group> decoded = decode_base64_group(text.substr(group, 4));
    if (!decoded || written + decoded->size > expected) return std::nullopt;
    std::copy_n(decoded->bytes.begin(), decoded->size, out + written);
    written += decoded->size;
    // Padding ends the text: the bytes so far must be all that was announced.
    const bool last_group = group + 4 == length;
    if ((decoded->size < 3 || last_group) && written != expected) return std::nullopt;
  }
  out[written] = 0;
  payload.size = written;
  return payload;
}

const char* container_extension(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return ".bin";
  for (const Signature& signature : kSignatures) {
    if (std::memcmp(bytes.data(), signature.bytes.data(), signature.length) == 0) {
      return signature.extension;
    }
  }
  return ".bin";
}

FileWrite write_whole_file(const char* path, std::span<const std::uint8_t> bytes) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
  if (!file) return FileWrite::cannot_open;
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  const bool write_failed = written != bytes.size() || std::ferror(file.get()) != 0;
  const bool close_failed = std::fclose(file.release()) != 0;
  return write_failed || close_failed ? FileWrite::io_error : FileWrite::ok;
}

std::optional<std::string> extract_container(ExportContext& context, std::int32_t record,
                                             const ColumnInfo& column, const Payload& payload) {
  // Without a container directory the paths below would start at the file-system root.
  if (context.container_dir[0] == '\0') return std::nullopt;
  char safe_column[kColumnNameSize];
  sanitize_name(safe_column, sizeof safe_column, column.name);
  const char* extension = container_extension(payload.bytes());

  // Both directory names are bounded (4095 and 254 bytes), so these paths are never cut.
  const std::string container_dir = context.container_dir;
  const std::string table_dir = container_dir + "/" + context.table_dir_name;
  if (make_directories(table_dir.c_str()) != 0) {
    log_message(context, "WARN", "Cannot create dir: %s", table_dir.c_str());
    context.io_error = 1;  // the payload is lost: the run must not end as a success
    return std::nullopt;
  }
  std::string relative = context.table_dir_name;
  relative += "/" + std::to_string(record) + "_" + safe_column + extension;
  const std::string full = container_dir + "/" + relative;

  switch (write_whole_file(full.c_str(), payload.bytes())) {
    case FileWrite::cannot_open:
      log_message(context, "WARN", "Cannot write container: %s", full.c_str());
      context.io_error = 1;
      return std::nullopt;
    case FileWrite::io_error:
      log_message(context, "WARN", "I/O error writing container: %s", full.c_str());
      context.io_error = 1;
      return std::nullopt;
    case FileWrite::ok:
      break;
  }
  log_message(context, "INFO", "Container: %s", relative.c_str());
  return relative;
}

PreparedValue prepare_value(ExportContext& context, std::int32_t record, const ColumnInfo& column,
                            const char* value) {
  if (value == nullptr) return none_value();
  const std::string_view text(value);
  if (text.starts_with(std::string_view(kContainerMarker, kContainerMarkerLen))) {
    return prepare_inline_payload(context, record, column, text.substr(kContainerMarkerLen));
  }
  if (context.container_map != nullptr && is_pool_reference(text)) {
    return prepare_pool_reference(context, record, column, text);
  }
  PreparedValue prepared;
  prepared.text = value;
  return prepared;
}

}  // namespace kelpsift
