// The run's reports of failed outputs.
#include "output/report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "output/log.h"

namespace kelpsift {

std::string system_error_text(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof buffer);  // the GNU form: the text it gives
}

void report_write_error(ExportContext& context, std::string_view what, int error_number) {
  const std::string target(what);
  const std::string text = system_error_text(error_number);
  const char* reason = text.c_str();
  log_message(context, "ERROR", "Cannot write to %s: %s", target.c_str(), reason);
  std::fprintf(stderr, "Error: cannot write to %s: %s\n", target.c_str(), reason);
}

void report_output_kept(ExportContext& context, std::string_view what, std::string_view why) {
  const std::string target(what);
  const std::string reason(why);
  log_message(context, "INFO", "%s is left as it was: %s", target.c_str(), reason.c_str());
}

}  // namespace kelpsift
