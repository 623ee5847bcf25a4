// Container values on their way to the writers: payload bytes and pool references become a blob
// (SQLite) or the relative path of a file written under the container directory (CSV, JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/run_context.h"
#include "reader/records.h"
#include "writers/writer.h"

namespace kelpsift {

// Payload bytes owned by the value: a pool object joined into one buffer.
struct Payload {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;

  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// What the writers receive for one value. The views are those of the reader's value (valid
// during the handler call) or point into the value's own storage.
struct PreparedValue {
  RowValue::Kind kind = RowValue::Kind::text;
  std::string_view stored_text;  // text: the reader's text, when no file was written
  std::string path;              // text: the extracted file's relative path
  bool is_path = false;
  std::span<const std::uint8_t> bytes;  // blob: the reader's payload, or pool_object's bytes
  Payload pool_object;

  std::string_view text() const { return is_path ? std::string_view(path) : stored_text; }
};

enum class FileWrite { ok, cannot_open, io_error };

// Creates or truncates path ("wb", inside location), writes bytes with one write call and closes
// the file; io_error for a short write, a stream error or a failed close. The file takes its
// name only once written whole (an earlier file there stays otherwise); errno says why not.
FileWrite write_whole_file(const OutputLocation& location, const char* path,
                           std::span<const std::uint8_t> bytes);

// What a container file is named after "<row>_": the column's name made safe, with the extension
// of the payload's detected kind; or, given the name the payload was stored under
// (--original-names), that name made safe as table names are, with its own extension or, where
// it has none, the detected one.
struct ContainerFileName {
  std::string stem;
  std::string extension;
};
ContainerFileName container_file_name(const ColumnInfo& column, std::string_view original_name,
                                      std::string_view detected_extension);

// The relative path "<table>/<row>_<stem><extension>" of a container file ("_2", "_3", ...
// after the stem when an earlier value of the row took the name), its table folder made under
// the container directory; none when there is no container directory or the folder
// cannot be made (warned, io_error set).
std::optional<std::string> container_relative_path(ExportContext& context, std::int32_t row,
                                                   const ContainerFileName& name);

// Writes the payload under the container directory as container_file_name names it (by the
// column, or by original_name when it is not empty); the relative path, or none.
std::optional<std::string> extract_container(ExportContext& context, std::int32_t row,
                                             const ColumnInfo& column,
                                             std::span<const std::uint8_t> payload,
                                             std::string_view original_name = {});

// The first step for every value the reader hands over: a payload or a resolved pool reference
// becomes a blob or an extracted file (as form says), an empty or unresolvable one no value,
// every other value stays text.
PreparedValue prepare_value(ExportContext& context, std::int32_t row, const ColumnInfo& column,
                            const FieldValue& value, PayloadForm form);

}  // namespace kelpsift
