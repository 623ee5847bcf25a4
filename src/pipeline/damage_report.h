// The sectors of the input that cannot be decoded or that stop early, reported before the
// export: what they held is missing from every table, so the user hears of each one.
#pragma once

#include "output/run_context.h"

namespace kelpsift {

// One line per damaged sector, in the log and on standard error, naming the sector and why it
// cannot be decoded, or the unknown code it stops at and the bytes left after it. A sector on the
// chain of live sectors is an ERROR ("Error: "): values may be missing and the run ends with
// status 1; this is true when there is one. Sectors found only by the scan for unchained sectors
// hold no live data as far as anyone knows: one that cannot be decoded is a WARN ("Warning: ")
// that leaves the status alone, one that stops early is not reported.
bool report_damaged_sectors(ExportContext& context, const DbFile& file);

}  // namespace kelpsift
