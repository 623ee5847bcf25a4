// libFuzzer target: the step list decoder over arbitrary bytes. It must give one step per whole
// 28-byte record and count the rest, name every type (a known name or "step <type>"), and read a
// target only for the three step types that have one.
#include <string>

#include "fuzz_support.h"
#include "reader/script_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpsift;
  using kelpsift::fuzz::require;
  const std::vector<std::uint8_t> list(data, data + size);  // exact size: over-reads show
  const StepListReading reading = decode_step_list(list);
  require(reading.steps.size() == size / kStepRecordSize, "a step count off the records");
  require(reading.leftover == size % kStepRecordSize, "leftover bytes miscounted");
  for (const StepRecord& step : reading.steps) {
    require(step.type >= 0 && step.type <= 32768, "a type outside the stored range");
    const std::string name = step_display_name(step.type);
    require(!name.empty() && kelpsift::fuzz::is_utf8(name), "a step without a name");
    const bool has_target = step.type == kPerformScriptStep || step.type == kGoToLayoutStep ||
                            step.type == kSetFieldStep;
    require(has_target || (!step.target && !step.target_field), "a target of a step with none");
    require(step.type == kSetFieldStep || !step.target_field, "a field of a step with none");
  }
  return 0;
}
