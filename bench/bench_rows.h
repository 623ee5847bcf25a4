// What the builder-made benchmark inputs share: record ids for runs of generated records.
#pragma once

#include <cstdint>

namespace kelpsift::bench {

// HBAM7 record ids stop at 65663, so longer runs repeat them (the reader counts a record at
// every change of id, as it does in real files).
inline std::uint64_t record_id(std::uint64_t index) {
  return index % 60000 + 1;
}

}  // namespace kelpsift::bench
