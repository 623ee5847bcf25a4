// The run's reports of failed outputs.
#include "output/report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "output/log.h"

namespace kelpsift {

void report_write_error(ExportContext& context, std::string_view what, int error_number) {
  const std::string target(what);
  const char* reason = std::strerror(error_number);
  log_message(context, "ERROR", "Cannot write to %s: %s", target.c_str(), reason);
  std::fprintf(stderr, "Error: cannot write to %s: %s\n", target.c_str(), reason);
}

void report_output_kept(ExportContext& context, std::string_view what, std::string_view why) {
  const std::string target(what);
  const std::string reason(why);
  log_message(context, "INFO", "%s is left as it was: %s", target.c_str(), reason.c_str());
}

}  // namespace kelpsift
