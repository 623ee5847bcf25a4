// The pool dump's per-object files and manifest lines.
#include "pipeline/pool_dump.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "output/log.h"
#include "output/safe_files.h"
#include "pipeline/container_extract.h"
#include "reader/key_path.h"
#include "reader/signatures.h"
#include "reader/walker.h"

namespace kelpsift {
namespace {

// The full path is never cut: 5119 bytes of folder, a slash and 63 bytes of file name stay below
// 6144.
constexpr std::size_t kPoolFileNameSize = 64;
constexpr std::size_t kPoolFilePathSize = 6144;
constexpr std::size_t kPoolRelativePathSize = 512;

}  // namespace

// The object's file is written first and its manifest line last; each failure returns before the
// manifest, so it lists only files that are in place. Nothing is returned to the caller: a failed
// write shows only in the log and in io_error. The state's context and manifest must be set before
// the first call.
void write_pool_object(std::uint32_t object_id, const std::uint8_t* bytes, std::size_t length,
                       void* user) {
  auto& state = *static_cast<PoolDumpState*>(user);
  ExportContext& context = *state.context;
  const std::span<const std::uint8_t> object(bytes, length);
  const std::string extension(payload_extension(object));

  char file_name[kPoolFileNameSize];
  // The id is padded to eight hexadecimal digits, so object 0x1a2b becomes "pool_00001a2b" plus
  // the extension detected from its bytes.
  std::snprintf(file_name, sizeof file_name, "pool_%08x%s", object_id, extension.c_str());
  char full_path[kPoolFilePathSize];
  std::snprintf(full_path, sizeof full_path, "%s/%s", state.table_pool_dir, file_name);

  // Cleared so that an ELOOP left by an earlier call is not taken for this file's.
  errno = 0;
  switch (write_whole_file(context.outputs.location, full_path, object)) {
    case FileWrite::cannot_open:
      if (errno == ELOOP) {
        report_unopened_output(context, full_path, ELOOP);
        return;
      }
      log_message(context, "WARN", "Cannot open pool object file: %s", full_path);
      context.outputs.io_error = true;
      return;
    case FileWrite::io_error:
      log_message(context, "WARN", "I/O error writing pool object: %s", full_path);
      context.outputs.io_error = true;
      return;
    case FileWrite::ok:
      break;
  }

  char relative_path[kPoolRelativePathSize];
  std::snprintf(relative_path, sizeof relative_path, "container_pool/%s/%s", state.table_name,
                file_name);
  // The path written here is relative, unlike the one opened above, so the manifest stays valid
  // when the output folder is moved.
  std::fprintf(state.manifest, "%s\t0x%08x\t%zu\t%s\n", state.table_name, object_id, length,
               relative_path);
  // A manifest line that did not reach the disk is lost output like any other.
  if (std::fflush(state.manifest) != 0) context.outputs.io_error = true;
  log_message(context, "INFO", "Pool object: %s (%zu bytes)", relative_path, length);
}

}  // namespace kelpsift
