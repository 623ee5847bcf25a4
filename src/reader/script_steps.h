// Script steps: the 28-byte records of a script's step list, and the names of the step types.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelpsift {

inline constexpr std::size_t kStepRecordSize = 28;

// Step types whose records name a target, and the comment step whose data holds text.
inline constexpr std::int32_t kPerformScriptStep = 1;
inline constexpr std::int32_t kGoToLayoutStep = 6;
inline constexpr std::int32_t kSetFieldStep = 76;
inline constexpr std::int32_t kCommentStep = 89;
// Perform Script with this option calls a script of another file.
inline constexpr std::uint32_t kOtherFileScriptOption = 0x10;

// One record of a step list, as stored.
struct StepRecord {
  std::int32_t type = 0;  // the step type, 0 or more
  bool enabled = true;
  std::uint32_t options = 0;
  std::optional<std::uint64_t> data_key;  // the key of the step's data; none for 00
  // Go to Layout: the layout id; Perform Script: the script id; Set Field: the table
  // occurrence key. None when the record names none.
  std::optional<std::uint64_t> target;
  std::optional<std::uint64_t> target_field;  // Set Field: the field id
  bool bad_reference = false;                 // a key reference of no known form (left out above)
};

struct StepListReading {
  std::vector<StepRecord> steps;
  std::size_t leftover = 0;  // bytes after the last whole record; 0 for a whole number of them
};

// The records of a step list, in order.
StepListReading decode_step_list(std::span<const std::uint8_t> list);

// The name of a step type, as the application shows it; none for a type of no known name.
const char* script_step_name(std::int32_t type);

// The name, or "step <type>" for a type of no known name.
std::string step_display_name(std::int32_t type);

}  // namespace kelpsift
