// The stream a text format writes a table into.
#include "export/writers.h"

#include "export/log.h"
#include "export/paths.h"

namespace kelpsift {
namespace {

// Directs a table's text to its own file in directory mode, otherwise to the shared data stream.
constexpr std::size_t kTableFileSize = 4352;

}  // namespace

TableStream::TableStream(ExportContext& context, const char* extension)
    : context_(context), out_(&context.outputs.data) {
  if (!context.outputs.directory_mode) return;
  const std::string path = cut_text(
      context.outputs.container_dir + "/" + context.table.dir_name + extension, kTableFileSize - 1);
  file_ = DataStream::open(path);
  // out_ still points at the shared stream, so the table is written there.
  if (!file_) {
    log_message(context, "WARN", "Cannot open %s, using stdout", path.c_str());
    return;
  }
  out_ = file_.get();
}

TableStream::~TableStream() {
  end();
}

void TableStream::end() {
  if (!file_) return;
  // Kept in the shared outputs, as the destructor cannot return a failure.
  if (!file_->close()) context_.outputs.io_error = true;
  // Makes a second end(), such as the destructor's, do nothing.
  file_.reset();
  out_ = &context_.outputs.data;
}

}  // namespace kelpsift
