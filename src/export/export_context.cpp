// Names of the export formats as the log and the messages give them.
#include "export/export_context.h"

namespace kelpsift {

const char* format_name(ExportFormat format) {
  switch (format) {
    case FORMAT_JSON:
      return "json";
    case FORMAT_SQLITE:
      return "sqlite";
    case FORMAT_CSV:
      break;
  }
  return "csv";
}

}  // namespace kelpsift
