// The stream a text format writes a table into.
#include "writers/writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/log.h"
#include "output/paths.h"
#include "output/report.h"
#include "output/safe_files.h"

namespace kelpsift {
namespace {

constexpr std::size_t kTableFileSize = 4352;

}  // namespace

TableStream::TableStream(ExportContext& context, const char* extension)
    : context_(context), out_(&context.outputs.data) {
  if (!context.outputs.directory_mode) return;
  const std::string path = cut_text(
      context.outputs.container_dir + "/" + context.table.dir_name + extension, kTableFileSize - 1);
  errno = 0;
  std::FILE* file = output_.open(context.outputs.location, path, "w");
  if (file != nullptr) file_ = std::make_unique<DataStream>(file, true);
  if (!file_) {
    // The table is not exported (the export loop says so); its rows never go anywhere the run
    // did not promise.
    context.table.refused_output = path + ": " + open_failure_reason(errno != 0 ? errno : EIO);
    return;
  }
  out_ = file_.get();
}

TableStream::~TableStream() {
  end();
}

void TableStream::end() {
  if (!file_) return;
  const bool written = file_->close();
  const int write_error = file_->error();
  if (written && context_.table.incomplete) {
    report_output_kept(context_, output_.final_path(), "the table did not complete");
    output_.finish(false);
  } else if (!output_.finish(written)) {
    context_.outputs.io_error = true;
    report_write_error(context_, output_.final_path(),
                       written ? errno : (write_error != 0 ? write_error : EIO));
  }
  file_.reset();
  out_ = &context_.outputs.data;
}

}  // namespace kelpsift
