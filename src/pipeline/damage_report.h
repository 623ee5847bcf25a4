// The sectors of the input that cannot be decoded, reported before the export: what they held
// is missing from every table, so the user hears of each one.
#pragma once

#include "output/run_context.h"

namespace kelpsift {

// One WARN line per damaged sector, in the log and on standard error, naming the sector and
// why it cannot be decoded. True when one lies on the chain of live sectors: values may be
// missing and the run ends with status 1. Sectors found only by the scan for unchained sectors
// hold no live data as far as anyone knows; they are reported and leave the status alone.
bool report_damaged_sectors(ExportContext& context, const DbFile& file);

}  // namespace kelpsift
