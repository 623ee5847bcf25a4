// The damaged sectors of the input, reported once per run before the export.
#include "pipeline/damage_report.h"

#include <cstdio>
#include <string>

#include "output/log.h"
#include "output/report.h"
#include "reader/db_file.h"

namespace kelpsift {

namespace {

// "0xff at byte 1709: 2371 bytes after it are not read"
std::string unread_text(const UnreadTail& unread) {
  char code[8];
  std::snprintf(code, sizeof code, "0x%02x", unread.code);
  const bool one = unread.bytes_left == 1;
  return std::string(code) + " at byte " + std::to_string(unread.offset) + ": " +
         std::to_string(unread.bytes_left) + (one ? " byte after it is" : " bytes after it are") +
         " not read";
}

std::string damage_line(const DamagedSector& sector) {
  const std::string number = std::to_string(sector.number);
  if (sector.error == ReaderError::none) {
    return "Sector " + number + " stops at an unknown code " + unread_text(sector.unread) +
           "; values may be missing";
  }
  const std::string reason = std::string(reader_error_message(sector.error)) + " (" +
                             std::to_string(error_number(sector.error)) + ")";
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
    // A sector no chain reaches that stops early held nothing live as far as anyone knows.
    if (sector.error == ReaderError::none && !sector.on_live_chain) continue;
    report(context, sector.on_live_chain ? Message::damaged_live_sector : Message::damaged_sector,
           {damage_line(sector)});
    live = live || sector.on_live_chain;
  }
  return live;
}

}  // namespace kelpsift
