// Script steps: the names of the step types and the decoding of a script's step list.
//
// A step list is a run of 28-byte records in execution order (big-endian):
//   OFFSET  SIZE  MEANING
//   0       4     [len][klen][key]: the key of the step's data under the script's sub-key 5,
//                 00 when the step has none (len counts klen and the key bytes)
//   4       2     not interpreted
//   6       6     the target of Go to Layout (6) and Perform Script (1): [len][klen][id];
//                 of Set Field (76): the table occurrence as [len][klen][key] (04 03 d0 00 NN)
//   12      5     Set Field: the field id as [len][klen][key]
//   17      3     not interpreted
//   20      2     the step type, signed: negative when the step is disabled
//   22      2     not interpreted
//   24      4     the step's options; Perform Script with bit 0x10 calls a script of another
//                 file, whose id alone is known
// Step names are not stored; the table below holds the names of the types seen.
#include "reader/script_steps.h"

#include <algorithm>
#include <array>
#include <string>

#include "reader/design_values.h"

namespace kelpsift {

namespace {

// Turns the raw bytes of a script's step list into step records and maps numeric step types to
// display names. Decoding cuts the list into fixed 28-byte records, and for each one reads the
// type, the options and the key references that its type calls for; a reference that cannot be
// read sets a flag on the step and does not stop the list. Naming is a separate path: a binary
// search over a constant table ordered by type, with a numbered fallback text for types it lacks.
// Nothing here keeps state between calls.
struct StepName {
  std::int32_t type;
  const char* name;
};

// Sorted by type.
constexpr StepName kStepNames[] = {
    {1, "Perform Script"},
    {3, "Save a Copy as XML"},
    {4, "Go to Next Field"},
    {5, "Go to Previous Field"},
    {6, "Go to Layout"},
    {7, "New Record/Request"},
    {8, "Duplicate Record/Request"},
    {9, "Delete Record/Request"},
    {10, "Delete All Records"},
    {11, "Insert from Index"},
    {12, "Insert from Last Visited"},
    {13, "Insert Current Date"},
    {14, "Insert Current Time"},
    {16, "Go to Record/Request/Page"},
    {17, "Go to Field"},
    {18, "Check Selection"},
    {19, "Check Record"},
    {20, "Check Found Set"},
    {21, "Unsort Records"},
    {22, "Enter Find Mode"},
    {23, "Show All Records"},
    {24, "Modify Last Find"},
    {25, "Omit Record"},
    {26, "Omit Multiple Records"},
    {27, "Show Omitted Only"},
    {28, "Perform Find"},
    {29, "Show/Hide Toolbars"},
    {30, "View As"},
    {31, "Adjust Window"},
    {32, "Open Help"},
    {33, "Open File"},
    {34, "Close File"},
    {35, "Import Records"},
    {36, "Export Records"},
    {37, "Save a Copy as"},
    {38, "Open Manage Database"},
    {39, "Sort Records"},
    {40, "Relookup Field Contents"},
    {41, "Enter Preview Mode"},
    {42, "Print Setup"},
    {43, "Print"},
    {44, "Exit Application"},
    {45, "Undo/Redo"},
    {46, "Cut"},
    {47, "Copy"},
    {48, "Paste"},
    {49, "Clear"},
    {50, "Select All"},
    {51, "Revert Record/Request"},
    {55, "Enter Browse Mode"},
    {56, "Insert Picture"},
    {57, "Send Event"},
    {59, "Insert QuickTime"},
    {60, "Insert Current User Name"},
    {61, "Insert Text"},
    {62, "Pause/Resume Script"},
    {63, "Send Mail"},
    {64, "Send DDE Execute"},
    {65, "Dial Phone"},
    {66, "Speak"},
    {67, "Perform AppleScript"},
    {68, "If"},
    {69, "Else"},
    {70, "End If"},
    {71, "Loop"},
    {72, "Exit Loop If"},
    {73, "End Loop"},
    {74, "Go to Related Record"},
    {75, "Commit Records/Requests"},
    {76, "Set Field"},
    {77, "Insert Calculated Result"},
    {78, "Insert Object"},
    {79, "Freeze Window"},
    {80, "Refresh Window"},
    {81, "Scroll Window"},
    {82, "New File"},
    {83, "Change Password"},
    {84, "Set Multi-User"},
    {85, "Allow User Abort"},
    {86, "Set Error Capture"},
    {87, "Show Custom Dialog"},
    {88, "Open Script Workspace"},
    {89, "# (comment)"},
    {90, "Halt Script"},
    {91, "Replace Field Contents"},
    {92, "Show/Hide Text Ruler"},
    {93, "Beep"},
    {94, "Set Use System Formats"},
    {95, "Recover File"},
    {96, "Save a Copy as Add-on Package"},
    {97, "Set Zoom Level"},
    {98, "Copy All Records/Requests"},
    {99, "Go to Portal Row"},
    {101, "Copy Record/Request"},
    {102, "Flush Cache to Disk"},
    {103, "Exit Script"},
    {104, "Delete Portal Row"},
    {105, "Open Settings"},
    {106, "Correct Word"},
    {107, "Spelling Options"},
    {108, "Select Dictionaries"},
    {109, "Edit User Dictionary"},
    {111, "Open URL"},
    {112, "Open Manage Value Lists"},
    {113, "Open Sharing"},
    {114, "Open File Options"},
    {115, "Allow Formatting Bar"},
    {116, "Set Next Serial Value"},
    {117, "Execute SQL"},
    {118, "Open Hosts"},
    {119, "Move/Resize Window"},
    {120, "Arrange All Windows"},
    {121, "Close Window"},
    {122, "New Window"},
    {123, "Select Window"},
    {124, "Set Window Title"},
    {125, "Else If"},
    {126, "Constrain Found Set"},
    {127, "Extend Found Set"},
    {128, "Perform Find/Replace"},
    {129, "Open Find/Replace"},
    {130, "Set Selection"},
    {131, "Insert File"},
    {132, "Export Field Contents"},
    {133, "Open Record/Request"},
    {134, "Add Account"},
    {135, "Delete Account"},
    {136, "Reset Account Password"},
    {137, "Enable Account"},
    {138, "Re-Login"},
    {139, "Convert File"},
    {140, "Open Manage Data Sources"},
    {141, "Set Variable"},
    {142, "Install Menu Set"},
    {143, "Save Records as Excel"},
    {144, "Save Records as PDF"},
    {145, "Go to Object"},
    {146, "Set Web Viewer"},
    {147, "Set Field By Name"},
    {148, "Install OnTimer Script"},
    {149, "Open Edit Saved Finds"},
    {150, "Perform Quick Find"},
    {151, "Open Manage Layouts"},
    {152, "Save Records as Snapshot Link"},
    {154, "Sort Records by Field"},
    {155, "Find Matching Records"},
    {156, "Open Manage Containers"},
    {157, "Install Plug-In File"},
    {158, "Insert PDF"},
    {159, "Insert Audio/Video"},
    {160, "Insert from URL"},
    {161, "Insert from Device"},
    {164, "Perform Script on Server"},
    {165, "Open Manage Themes"},
    {166, "Show/Hide Menubar"},
    {167, "Refresh Object"},
    {168, "Set Layout Object Animation"},
    {169, "Close Popover"},
    {172, "Open Upload to Host"},
    {174, "Enable Touch Keyboard"},
    {175, "Perform JavaScript in Web Viewer"},
    {176, "Set Allowed Orientations"},
    {177, "AVPlayer Play"},
    {178, "AVPlayer Set Playback State"},
    {179, "AVPlayer Set Options"},
    {180, "Refresh Portal"},
    {181, "Get Folder Path"},
    {182, "Truncate Table"},
    {183, "Open Favorites"},
    {185, "Configure Region Monitor Script"},
    {186, "(plug-in step)"},
    {187, "Configure Local Notification"},
    {188, "Get File Exists"},
    {189, "Get File Size"},
    {190, "Create Data File"},
    {191, "Open Data File"},
    {192, "Write to Data File"},
    {193, "Read from Data File"},
    {194, "Get Data File Position"},
    {195, "Set Data File Position"},
    {196, "Close Data File"},
    {197, "Delete File"},
    {199, "Rename File"},
    {200, "Set Error Logging"},
    {201, "Configure NFC Reading"},
    {202, "Configure Machine Learning Model"},
    {203, "Execute FileMaker Data API"},
    {205, "Open Transaction"},
    {206, "Commit Transaction"},
    {207, "Revert Transaction"},
    {208, "Set Session Identifier"},
    {209, "Set Dictionary"},
    {210, "Perform Script on Server with Callback"},
    {211, "Trigger Claris Connect Flow"},
    {212, "Configure AI Account"},
    {213, "Fine-Tune Model"},
    {214, "Perform SQL Query by Natural Language"},
    {215, "Insert Embedding"},
    {216, "Insert Embedding in Found Set"},
    {217, "Set AI Call Logging"},
    {218, "Perform Semantic Find"},
    {219, "Perform RAG Action"},
    {220, "Generate Response from Model"},
    {221, "Perform Find by Natural Language"},
    {222, "Configure Regression Model"},
    {223, "Set Revert Transaction on Error"},
    {225, "Save Records as JSONL"},
    {226, "Configure Prompt Template"},
    {227, "Configure RAG Account "},
    {228, "Go to List of Records"},
};
// Adding or removing an entry means changing this count too, so an accidental loss or a doubled
// paste stops the build.
static_assert(std::size(kStepNames) == 210);

// Compares each entry with the one before it. Because equal types fail as well as falling ones, a
// type can have only one name.
constexpr bool sorted_by_type() {
  for (std::size_t i = 1; i < std::size(kStepNames); ++i) {
    if (kStepNames[i - 1].type >= kStepNames[i].type) return false;
  }
  return true;
}
// script_step_name finds entries by binary search, which can miss existing types in an unsorted
// table; checking here turns a misplaced entry into a build error.
static_assert(sorted_by_type());

// Reads the key reference of a record's zone [offset, offset + size); none for a lone 00 or key 0.
// false when the zone holds no reference of a known form.
bool zone_reference(std::span<const std::uint8_t> record, std::size_t offset, std::size_t size,
                    std::optional<std::uint64_t>& out) {
  // The zone must lie wholly inside the record, since subspan does not check its bounds. The zones
  // used here end at byte 17 at the latest, well within a 28-byte record. Cutting the zone out
  // first also means the reference is parsed from these bytes alone.
  const std::span<const std::uint8_t> zone = record.subspan(offset, size);
  const auto reference = read_key_reference(zone, 0);
  // out is left as it was, so the caller's optional stays empty and only the return value tells an
  // unreadable zone from one that names nothing.
  if (!reference) return false;
  if (reference->value != 0) out = reference->value;  // key 0 names nothing
  return true;
}

// Byte ranges within one record: the data key takes 0 to 3, the target 6 to 11 and the field 12 to
// 16. The target and field zones touch but do not overlap, so a change to one size must keep clear
// of the next offset.
constexpr std::size_t kDataKeyOffset = 0;
constexpr std::size_t kDataKeySize = 4;
constexpr std::size_t kTargetOffset = 6;
constexpr std::size_t kTargetSize = 6;
constexpr std::size_t kFieldOffset = 12;
constexpr std::size_t kFieldSize = 5;
constexpr std::size_t kTypeOffset = 20;
constexpr std::size_t kOptionsOffset = 24;

// Perform Script counts whatever its options are, so a call to a script of another file has its
// target zone read as well.
bool names_target(std::int32_t type) {
  return type == kPerformScriptStep || type == kGoToLayoutStep || type == kSetFieldStep;
}

StepRecord decode_step(std::span<const std::uint8_t> record) {
  StepRecord step;
  // The cast to 16 bits brings back the sign: stored bytes FF B4 read as 65460, become -76, and so
  // give a disabled step of type 76.
  const auto stored_type =
      static_cast<std::int16_t>(read_be_number(record, kTypeOffset, 2).value_or(0));
  step.enabled = stored_type >= 0;
  // Widening to 32 bits before negating keeps the lowest stored value, -32768, representable as
  // 32768.
  step.type = stored_type < 0 ? -std::int32_t{stored_type} : stored_type;
  step.options = static_cast<std::uint32_t>(read_be_number(record, kOptionsOffset, 4).value_or(0));
  bool readable = zone_reference(record, kDataKeyOffset, kDataKeySize, step.data_key);
  // For other types these zones are not looked at, so whatever bytes they hold can neither fill
  // target nor set bad_reference.
  if (names_target(step.type)) {
    // The call stands to the left of && so that it runs even when the data key was unreadable.
    // With the operands swapped, the short circuit would skip it and leave target empty.
    readable = zone_reference(record, kTargetOffset, kTargetSize, step.target) && readable;
    if (step.type == kSetFieldStep) {
      readable = zone_reference(record, kFieldOffset, kFieldSize, step.target_field) && readable;
    }
  }
  // One flag covers up to three zones: it says that at least one failed, not which. References
  // that could be read are still kept in the step.
  step.bad_reference = !readable;
  return step;
}

}  // namespace

StepListReading decode_step_list(std::span<const std::uint8_t> list) {
  StepListReading reading;
  // Rounds down to whole records: a list of 60 bytes gives 2 steps and a leftover of 4, and one
  // shorter than 28 bytes gives no steps with its whole size left over.
  const std::size_t count = list.size() / kStepRecordSize;
  reading.steps.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Disabled steps and those with a bad reference are added too, so steps[i] is always the
    // record at byte i * 28.
    reading.steps.push_back(decode_step(list.subspan(i * kStepRecordSize, kStepRecordSize)));
  }
  reading.leftover = list.size() % kStepRecordSize;
  return reading;
}

const char* script_step_name(std::int32_t type) {
  // Finds the first entry whose type is not below the wanted one, which need not be a match: 15 is
  // not in the table, so the search lands on 16.
  const auto found = std::lower_bound(
      std::begin(kStepNames), std::end(kStepNames), type,
      [](const StepName& entry, std::int32_t wanted) { return entry.type < wanted; });
  // The end test must come first, because a type above the last entry leaves found with nothing to
  // dereference. The second test rejects a neighbour such as 16 when 15 was asked for.
  if (found == std::end(kStepNames) || found->type != type) return nullptr;
  return found->name;
}

std::string step_display_name(std::int32_t type) {
  // The null result for an unlisted type must be caught here, as a std::string cannot be built
  // from a null pointer. Type 15 therefore falls through and yields "step 15".
  if (const char* name = script_step_name(type)) return name;
  return "step " + std::to_string(type);
}

}  // namespace kelpsift
