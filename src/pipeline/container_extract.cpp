// Container values on their way to the writers. The record reader hands over a payload (the
// bytes from a detected file signature on) or a pool reference (the object id in hexadecimal
// followed by U+E000, resolved through the table's container map). Both become payload bytes,
// stored as a file under the container directory (CSV, JSON) or handed on as a blob (SQLite).
#include "pipeline/container_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "output/log.h"
#include "output/paths.h"
#include "output/report.h"
#include "output/safe_files.h"
#include "output/temporary_files.h"
#include "output/unique_names.h"
#include "pipeline/pool_dump.h"
#include "reader/container_encoding.h"
#include "reader/signatures.h"
#include "reader/utf8.h"

namespace kelpsift {
namespace {

constexpr std::size_t kColumnNameSize = 128;  // the sanitized column name in a file name
constexpr std::size_t kOriginalNameLimit =
    120;  // bytes of a stored name kept, cut between characters

// A container file that is not written loses its value and ends the run with status 1: an error
// in the log and on standard error, naming the file and the system's reason.
void report_container_failure(ExportContext& context, const char* what, const std::string& path,
                              int error_number) {
  const std::string reason = system_error_text(error_number != 0 ? error_number : EIO);
  // After "Error: " a word starts in lower case ("cannot write container"), "I/O" stays.
  std::string shown = what;
  if (shown.size() > 1 && std::islower(static_cast<unsigned char>(shown[1]))) {
    shown[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(shown[0])));
  }
  report(context, Message::container_unwritten, {what, path, reason, shown});
  context.outputs.io_error = true;
}

bool folder_exists(const OutputLocation& location, const std::string& folder) {
  std::string name;
  const UniqueFd parent = location.open_parent(folder, name, false);
  struct stat info {};
  return parent && fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The table's container folder, for an interrupt while the table is unfinished.
void hold_unfinished_folder(RunOutputs& outputs, const std::string& folder, bool made_by_run) {
  outputs.container_folder.reset();
  if (outputs.interrupts == nullptr) return;
  std::string name;
  const UniqueFd parent = outputs.location.open_parent(folder, name, false);
  if (!parent) return;
  const int log_fd = outputs.log ? fileno(outputs.log.get()) : -1;
  outputs.container_folder =
      outputs.interrupts->enter_container_folder(parent.get(), name, made_by_run, folder, log_fd);
}

PreparedValue none_value() {
  PreparedValue prepared;
  prepared.kind = RowValue::Kind::none;
  return prepared;
}

// A payload of at least one byte becomes a blob or the path of its extracted file (named by
// original_name when it is not empty).
PreparedValue store_payload(ExportContext& context, std::int32_t row, const ColumnInfo& column,
                            std::span<const std::uint8_t> bytes, PayloadForm form,
                            Payload owned = {}, std::string_view original_name = {}) {
  PreparedValue prepared;
  if (form == PayloadForm::blob) {
    prepared.kind = RowValue::Kind::blob;
    prepared.bytes = bytes;
    prepared.pool_object = std::move(owned);
    return prepared;
  }
  std::optional<std::string> path = extract_container(context, row, column, bytes, original_name);
  if (!path) return none_value();
  prepared.path = std::move(*path);
  prepared.is_path = true;
  return prepared;
}

// The bytes of a payload the reader found; beyond the payload limit it is no value.
PreparedValue prepare_payload(ExportContext& context, std::int32_t row, const ColumnInfo& column,
                              std::span<const std::uint8_t> bytes, PayloadForm form) {
  if (bytes.size() > kJoinedValueLimit) {
    log_message(context, "WARN", "Invalid or oversized base64 container data");
    return none_value();
  }
  if (bytes.empty()) return none_value();
  return store_payload(context, row, column, bytes, form);
}

// A later reference to a pool object already extracted in this table: its file becomes a hard
// link to the first one, so an object referenced a thousand times costs its size once. None when
// no link can be made (the caller then writes a copy).
std::optional<std::string> link_pool_file(ExportContext& context, std::int32_t row,
                                          const ColumnInfo& column, const std::string& first,
                                          std::string_view original_name) {
  const std::string_view extension = std::string_view(first).substr(first.rfind('.'));
  const std::optional<std::string> relative =
      container_relative_path(context, row, container_file_name(column, original_name, extension));
  if (!relative) return std::nullopt;
  const std::string full = context.outputs.container_dir + "/" + *relative;
  if (full != first) {
    const OutputLocation& location = context.outputs.location;
    std::string first_name;
    std::string name;
    const UniqueFd first_folder = location.open_parent(first, first_name, false);
    const UniqueFd folder = location.open_parent(full, name, false);
    // Whatever has the name goes first; a link there is removed, never followed.
    if (!first_folder || !folder ||
        (unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) ||
        linkat(first_folder.get(), first_name.c_str(), folder.get(), name.c_str(), 0) != 0) {
      context.table.container_names.erase(*relative);  // the copy written instead takes it
      return std::nullopt;
    }
  }
  log_message(context, "INFO", "Container: %s", relative->c_str());
  return relative;
}

// The pool object a reference names, joined; a missing or empty object is no value.
PreparedValue prepare_pool_reference(ExportContext& context, std::int32_t row,
                                     const ColumnInfo& column, std::string_view reference,
                                     PayloadForm form) {
  const std::optional<std::uint32_t> object_id = pool_object_id(reference);
  if (!object_id) return none_value();
  std::string_view original_name;
  if (context.options.original_names) {
    if (const PoolObjectInfo* info = context.table.container_map->object_info(*object_id)) {
      original_name = info->original_name;
    }
  }
  std::map<std::uint32_t, std::string>& pool_files = context.table.pool_files;
  if (form == PayloadForm::file_path) {
    if (const auto first = pool_files.find(*object_id); first != pool_files.end()) {
      if (std::optional<std::string> path =
              link_pool_file(context, row, column, first->second, original_name)) {
        PreparedValue prepared;
        prepared.path = std::move(*path);
        prepared.is_path = true;
        return prepared;
      }
    }
  }
  Payload object;
  if (context.table.file == nullptr ||
      assemble_pool_object(*context.table.file, context.table.container_map, *object_id,
                           &object.data, &object.size) != PoolResult::ok ||
      object.size == 0) {
    return none_value();
  }
  const std::span<const std::uint8_t> bytes = object.bytes();
  PreparedValue prepared =
      store_payload(context, row, column, bytes, form, std::move(object), original_name);
  if (prepared.is_path && !pool_files.contains(*object_id)) {
    pool_files[*object_id] = context.outputs.container_dir + "/" + prepared.path;
  }
  return prepared;
}

// stem + extension, or stem + "_2" + extension, "_3", ... when an earlier value of the row has
// the name already.
std::string unique_in_row(ExportContext& context, std::int32_t row, const std::string& stem,
                          std::string_view extension) {
  TableState& table = context.table;
  if (row != table.container_row) {
    table.container_names.clear();
    table.container_row = row;
  }
  const std::string name = first_free_name(
      stem + std::string(extension),
      [&](const std::string& ending) { return stem + ending + std::string(extension); },
      [&](const std::string& candidate) { return table.container_names.contains(candidate); });
  table.container_names.insert(name);
  return name;
}

}  // namespace

FileWrite write_whole_file(const OutputLocation& location, const char* path,
                           std::span<const std::uint8_t> bytes) {
  OutputFile output;
  std::unique_ptr<std::FILE, FileCloser> file(output.open(location, path, "wb"));
  if (!file) return FileWrite::cannot_open;
  errno = 0;
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  const bool write_failed = written != bytes.size() || std::ferror(file.get()) != 0;
  int error_number = write_failed ? errno : 0;
  const bool close_failed = std::fclose(file.release()) != 0;
  if (close_failed && error_number == 0) error_number = errno;
  const bool in_place = output.finish(!write_failed && !close_failed);
  if (in_place) return FileWrite::ok;
  errno = error_number != 0 ? error_number : (errno != 0 ? errno : EIO);
  return FileWrite::io_error;
}

ContainerFileName container_file_name(const ColumnInfo& column, std::string_view original_name,
                                      std::string_view detected_extension) {
  char safe[kColumnNameSize];
  if (original_name.empty()) {
    sanitize_name(safe, sizeof safe, column.name);
    return {safe, std::string(detected_extension)};
  }
  // The name's own bytes up to its first NUL, cut between characters.
  const std::string kept(
      utf8_prefix(original_name.substr(0, original_name.find('\0')), kOriginalNameLimit));
  sanitize_name(safe, sizeof safe, kept.c_str());
  const std::string_view name = safe;
  const std::string_view stem = without_extension(name);
  const std::string_view extension = name.substr(stem.size());
  if (stem.empty() || extension.size() < 2)
    return {std::string(name), std::string(detected_extension)};
  return {std::string(stem), std::string(extension)};
}

std::optional<std::string> container_relative_path(ExportContext& context, std::int32_t row,
                                                   const ContainerFileName& name) {
  // Without a container directory the paths below would start at the file-system root.
  const std::string& container_dir = context.outputs.container_dir;
  if (container_dir.empty()) return std::nullopt;

  // Both directory names are bounded (4095 and 254 bytes), so these paths are never cut.
  const std::string& table_dir_name = context.table.dir_name;
  if (!context.table.container_dir_made) {
    const std::string table_dir = container_dir + "/" + table_dir_name;
    const bool there_before = folder_exists(context.outputs.location, table_dir);
    errno = 0;
    if (make_output_folders(context.outputs.location, table_dir) != 0) {
      // The payload is lost: the run must not end as a success.
      if (errno == ELOOP) {
        report_unopened_output(context, table_dir, ELOOP);
        context.outputs.io_error = true;
      } else {
        report_container_failure(context, "Cannot create dir", table_dir, errno);
      }
      return std::nullopt;
    }
    context.table.container_dir_made = true;
    hold_unfinished_folder(context.outputs, table_dir, !there_before);
  }
  return unique_in_row(context, row, table_dir_name + "/" + std::to_string(row) + "_" + name.stem,
                       name.extension);
}

std::optional<std::string> extract_container(ExportContext& context, std::int32_t row,
                                             const ColumnInfo& column,
                                             std::span<const std::uint8_t> payload,
                                             std::string_view original_name) {
  const std::optional<std::string> relative_path = container_relative_path(
      context, row, container_file_name(column, original_name, payload_extension(payload)));
  if (!relative_path) return std::nullopt;
  const std::string& relative = *relative_path;
  const std::string full = context.outputs.container_dir + "/" + relative;

  errno = 0;
  switch (write_whole_file(context.outputs.location, full.c_str(), payload)) {
    case FileWrite::cannot_open:
      if (errno == ELOOP) {
        report_unopened_output(context, full, ELOOP);
        return std::nullopt;
      }
      report_container_failure(context, "Cannot write container", full, errno);
      return std::nullopt;
    case FileWrite::io_error:
      report_container_failure(context, "I/O error writing container", full, errno);
      return std::nullopt;
    case FileWrite::ok:
      break;
  }
  log_message(context, "INFO", "Container: %s", relative.c_str());
  return relative;
}

PreparedValue prepare_value(ExportContext& context, std::int32_t row, const ColumnInfo& column,
                            const FieldValue& value, PayloadForm form) {
  switch (value.kind) {
    case FieldValue::Kind::payload:
      return prepare_payload(context, row, column, value.bytes, form);
    case FieldValue::Kind::pool_reference:
      // Without a map (it could not be made) a reference stays the text it is.
      if (context.table.container_map != nullptr) {
        return prepare_pool_reference(context, row, column, value.text, form);
      }
      break;
    case FieldValue::Kind::text:
      break;
  }
  PreparedValue prepared;
  prepared.stored_text = value.text;
  return prepared;
}

}  // namespace kelpsift
