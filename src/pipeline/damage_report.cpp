// The damaged sectors of the input, reported once per run before the export.
#include "pipeline/damage_report.h"

#include <cstdio>
#include <string>

#include "output/log.h"
#include "reader/db_file.h"

namespace kelpsift {

namespace {

std::string damage_line(const DamagedSector& sector) {
  const std::string reason =
      std::string(reader_error_message(sector.error)) + " (" + std::to_string(sector.error) + ")";
  const std::string number = std::to_string(sector.number);
  if (sector.on_live_chain) {
    return "Sector " + number + " cannot be decoded: " + reason + "; values may be missing";
  }
  return "Sector " + number +
         " (found outside the chain of live sectors) cannot be decoded: " + reason;
}

}  // namespace

bool report_damaged_sectors(ExportContext& context, const DbFile& file) {
  bool live = false;
  for (const DamagedSector& sector : damaged_sectors(file)) {
    const std::string line = damage_line(sector);
    context.status_line.clear();
    log_message(context, "WARN", "%s", line.c_str());
    std::fprintf(stderr, "Warning: %s\n", line.c_str());
    live = live || sector.on_live_chain;
  }
  return live;
}

}  // namespace kelpsift
