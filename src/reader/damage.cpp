// Where the sectors that cannot be decoded, or that stopped early, may have held a table's
// records.
#include "reader/damage.h"

#include <limits>

#include "reader/key_path.h"

namespace kelpsift {

namespace {

struct PositionRange {
  SectionPosition low = 0;
  SectionPosition high = 0;
  bool meets(SectionPosition from, SectionPosition to) const { return from <= high && low <= to; }
};

// HBAM7: under the table key, second key 5; older layout: the one table under first key 5.
PositionRange record_positions(const DbFile& file, const TableInfo& table) {
  if (file.is_hbam7()) {
    const SectionPosition records = section_position(table_key(table.id), kRecordSectionKey);
    return {records, records};
  }
  return {section_position(kRecordSectionKey, 0),
          section_position(kRecordSectionKey, kAnySecondKey)};
}

}  // namespace

bool damage_may_hide_records(const DbFile& file, const TableInfo& table) {
  const PositionRange records = record_positions(file, table);
  bool in_gap = false;           // a damaged sector since the last one that decoded
  SectionPosition gap_from = 0;  // the highest position before the gap
  SectionPosition last_highest = 0;
  for (const std::uint32_t number : file.walk_order) {
    const SectorInfo& sector = *file.sector(number);
    if (!sector.on_live_chain) continue;
    if (sector.decode_error != ReaderError::none) {
      if (!in_gap) gap_from = last_highest;
      in_gap = true;
      continue;
    }
    if (sector.has_chunks) {
      if (in_gap && records.meets(gap_from, sector.lowest)) return true;
      in_gap = false;
      last_highest = sector.highest;
    }
    // What a sector that stopped early left unread lies after the positions it delivered.
    if (sector.stopped_early) {
      if (!in_gap) gap_from = last_highest;
      in_gap = true;
    }
  }
  return in_gap && records.meets(gap_from, std::numeric_limits<SectionPosition>::max());
}

}  // namespace kelpsift
