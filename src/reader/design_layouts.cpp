// Layouts (4, 5, L; key values).
//
//   REF   VALUE
//   2     settings, a protobuf message: field 2 (varint) = 0x104000 + the table-occurrence key,
//         field 8 (fixed64) = the width as a double; other fields not interpreted. Folders
//         carry a default occurrence, which is not reported.
//   7     objects, a protobuf message (below)
//   11    the theme: [len][key]
//   16    the name
// An object's name is ref 16 of (4, 5, L, 5, object id).
//
// Objects message:
//   FIELD  WIRE       MEANING
//   1      varint     the ids of the root objects, repeated (or packed)
//   2      message    one object, repeated:
//                       1 kind (varint), 2 id, 3 options, 4 bounds {1 top, 2 left, 3 bottom,
//                       4 right: doubles, relative to the parent}, 6 child ids (repeated),
//                       8 field {2 {1 occurrence key, 2 field id, 3 repetition}}
// Fields of other numbers are passed over; a known field of another wire type is passed over
// and noted.
#include "reader/design_layouts.h"

#include <map>
#include <set>

#include "reader/design_catalogue.h"
#include "reader/design_values.h"
#include "reader/protobuf.h"

namespace kelpsift {

namespace {

// Turns the stored layout catalogue into DesignLayout records. read_layouts takes the entries in
// the order catalogue_items gives them, and read_layout fills in each plain layout from its
// settings, theme and objects values, then looks up a name for each decoded object. All the
// protobuf messages, nested ones included, are walked by each_field, and the decoders pass a bool
// upwards that says whether the message was sound. Values already taken are kept when that bool is
// false, so a damaged layout yields partial data and a note instead of stopping the walk.
constexpr std::uint16_t kSettingsRef = 2;
constexpr std::uint16_t kObjectsRef = 7;
constexpr std::uint16_t kThemeRef = 11;
constexpr std::uint64_t kLayoutObjectsKey = 5;
// Stored occurrence numbers are the key plus this base: 0x104003 stands for key 3. A number below
// the base gives no key, so it must be compared before subtracting, or the unsigned result would
// wrap to a huge value.
constexpr std::uint64_t kOccurrenceBase = 0x104000;

// Field numbers.
constexpr std::uint32_t kSettingsOccurrence = 2;
constexpr std::uint32_t kSettingsWidth = 8;
// Field numbers count only within their own message, so the same number recurs below with
// different meanings: 2 is an object at the top level, the id inside an object, and the place
// inside an object's field.
constexpr std::uint32_t kRootIds = 1;
constexpr std::uint32_t kObject = 2;
constexpr std::uint32_t kObjectKind = 1;
constexpr std::uint32_t kObjectId = 2;
constexpr std::uint32_t kObjectOptions = 3;
constexpr std::uint32_t kObjectBounds = 4;
constexpr std::uint32_t kObjectChildren = 6;
constexpr std::uint32_t kObjectField = 8;
constexpr std::uint32_t kFieldPlace = 2;
constexpr std::uint32_t kPlaceOccurrence = 1;
constexpr std::uint32_t kPlaceField = 2;
constexpr std::uint32_t kPlaceRepetition = 3;

// Reads a message's fields, handing each to take(field); a known field (one take accepts) of
// the wrong wire type makes take return false. false when the message is malformed or a field
// had the wrong wire type.
template <class Take>
bool each_field(std::span<const std::uint8_t> message, Take&& take) {
  ProtobufReader reader(message);
  ProtobufField field;
  // Gathers the verdict over the whole message. The loop calls take before it looks at sound, so
  // one field of the wrong wire type does not keep later fields from being read; with the operands
  // swapped, everything after the first bad field would be dropped.
  bool sound = true;
  while (reader.next(field)) sound = take(field) && sound;
  return reader.error() == ProtobufError::none && sound;
}

// On another wire type out is left untouched, so the caller's default or an earlier value stands.
// When a field comes twice, the later value wins. take_double follows the same rule.
bool take_varint(const ProtobufField& field, std::uint64_t& out) {
  if (field.wire != WireType::varint) return false;
  out = field.value;
  return true;
}

bool take_double(const ProtobufField& field, double& out) {
  if (field.wire != WireType::fixed64) return false;
  out = protobuf_double(field);
  return true;
}

// Sides the message does not give stay 0, and numbers other than 1 to 4 are accepted unread.
bool decode_bounds(std::span<const std::uint8_t> message, LayoutBounds& bounds) {
  return each_field(message, [&](const ProtobufField& field) {
    switch (field.number) {
      case 1:
        return take_double(field, bounds.top);
      case 2:
        return take_double(field, bounds.left);
      case 3:
        return take_double(field, bounds.bottom);
      case 4:
        return take_double(field, bounds.right);
      default:
        return true;
    }
  });
}

bool decode_place(std::span<const std::uint8_t> message, LayoutFieldRef& ref) {
  return each_field(message, [&](const ProtobufField& field) {
    switch (field.number) {
      case kPlaceOccurrence:
        return take_varint(field, ref.occurrence);
      case kPlaceField:
        return take_varint(field, ref.field);
      case kPlaceRepetition:
        return take_varint(field, ref.repetition);
      default:
        return true;
    }
  });
}

// out is set only when a place submessage is present, so a field message without one leaves the
// object with no field. ref lives outside the lambda: a place that is only partly readable is
// still reported, with 0 for the numbers it lacks.
bool decode_field(std::span<const std::uint8_t> message, std::optional<LayoutFieldRef>& out) {
  LayoutFieldRef ref;
  bool placed = false;
  const bool sound = each_field(message, [&](const ProtobufField& field) {
    if (field.number != kFieldPlace) return true;
    if (field.wire != WireType::length_delimited) return false;
    placed = true;
    return decode_place(field.bytes, ref);
  });
  if (placed) out = ref;
  return sound;
}

bool decode_object(std::span<const std::uint8_t> message, LayoutObject& object) {
  return each_field(message, [&](const ProtobufField& field) {
    switch (field.number) {
      case kObjectKind:
        return take_varint(field, object.kind);
      case kObjectId:
        return take_varint(field, object.id);
      case kObjectOptions:
        return take_varint(field, object.options);
      case kObjectBounds: {
        if (field.wire != WireType::length_delimited) return false;
        LayoutBounds bounds;
        const bool sound = decode_bounds(field.bytes, bounds);
        // Stored even when the bounds were not sound, so the sides that could be read are kept;
        // the false result still reaches the note about the layout's objects.
        object.bounds = bounds;
        return sound;
      }
      case kObjectChildren:
        return protobuf_repeated_varints(field,
                                         [&](std::uint64_t id) { object.children.push_back(id); });
      case kObjectField:
        if (field.wire != WireType::length_delimited) return false;
        return decode_field(field.bytes, object.field);
      default:
        return true;
    }
  });
}

// The fields in tree order: from each root down through the children (each object once), then
// those of objects no root reaches, in stored order.
void gather_fields(DesignLayout& layout) {
  std::map<std::uint64_t, std::size_t> by_id;
  // emplace keeps the first object when two share an id. The later one cannot be reached through
  // its id and is picked up by the last loop instead.
  for (std::size_t i = 0; i < layout.objects.size(); ++i) by_id.emplace(layout.objects[i].id, i);
  std::vector<bool> visited(layout.objects.size(), false);
  auto visit_from = [&](std::size_t start) {
    // An explicit stack in place of recursion, so deeply nested objects cannot exhaust the call
    // stack.
    std::vector<std::size_t> pending{start};
    while (!pending.empty()) {
      const std::size_t at = pending.back();
      pending.pop_back();
      // An object can be pushed by two parents before it is first popped, so the check at the push
      // is not enough. This one also ends the walk when children form a cycle.
      if (visited[at]) continue;
      visited[at] = true;
      const LayoutObject& object = layout.objects[at];
      if (object.field) layout.fields.push_back({object.id, *object.field});
      // Children are pushed last to first so that the first is popped next. With root 1 holding 2
      // and 3, and 2 holding 4, the order is 1, 2, 4, 3.
      for (auto child = object.children.rbegin(); child != object.children.rend(); ++child) {
        const auto found = by_id.find(*child);
        if (found != by_id.end() && !visited[found->second]) pending.push_back(found->second);
      }
    }
  };
  for (const std::uint64_t root : layout.root_objects) {
    const auto found = by_id.find(root);
    if (found != by_id.end()) visit_from(found->second);
  }
  // An unreached object brings its own children along directly after it, unless they were visited
  // before. It relies on visited being shared with the walk from the roots, so no object's field
  // is listed twice.
  for (std::size_t i = 0; i < layout.objects.size(); ++i) {
    if (!visited[i]) visit_from(i);
  }
}

std::string layout_named(const DesignItem& item) {
  return "layout catalogue: layout " + std::to_string(item.id);
}

void read_settings(const CatalogueStore& store, const RelativePath& path, DesignLayout& layout,
                   NoteBook& notes) {
  const auto settings = store.value(path, kSettingsRef);
  if (!settings) {
    notes.add("layout no occurrence",
              layout_named(layout.item) + " names no table occurrence; reported without one");
    return;
  }
  std::optional<std::uint64_t> occurrence;
  double width = 0;
  bool has_width = false;
  const bool sound = each_field(*settings, [&](const ProtobufField& field) {
    if (field.number == kSettingsOccurrence) {
      std::uint64_t value = 0;
      if (!take_varint(field, value)) return false;
      occurrence = value;
      return true;
    }
    // The assignment is intended: it records whether a width was taken and also returns that as
    // the verdict on this field.
    if (field.number == kSettingsWidth) return has_width = take_double(field, width);
    return true;
  });
  if (!sound) {
    notes.add("layout settings", layout_named(layout.item) +
                                     ": the settings are not a message of known form; what"
                                     " came before the fault is read");
  }
  // A stored 0x104000 passes and gives key 0, while a missing or smaller number leaves the
  // occurrence unset. The note shares its kind with the one for absent settings, so both are
  // counted together.
  if (occurrence && *occurrence >= kOccurrenceBase) {
    layout.table_occurrence = *occurrence - kOccurrenceBase;
  } else {
    notes.add("layout no occurrence",
              layout_named(layout.item) + " names no table occurrence; reported without one");
  }
  if (has_width) layout.width = width;
}

DesignLayout read_layout(const CatalogueStore& store, const DbFile& file, DesignItem item,
                         NoteBook& notes) {
  DesignLayout layout;
  layout.item = std::move(item);
  // Folders and separators keep only their catalogue entry. Leaving here also spares them the
  // notes about a missing occurrence.
  if (layout.item.kind != DesignItemKind::item) return layout;
  const RelativePath path = object_path(layout.item.id);
  read_settings(store, path, layout, notes);
  // A theme that is absent or does not read as a key leaves the theme unset, without a note.
  if (const auto theme = store.value(path, kThemeRef)) {
    if (const auto key = read_short_key(*theme, 0)) layout.theme = key->value;
  }
  if (const auto objects = store.value(path, kObjectsRef)) {
    const LayoutObjectsReading reading = decode_layout_objects(*objects, layout);
    if (!reading.sound) {
      notes.add("layout objects", layout_named(layout.item) +
                                      ": the objects are not a message of known form; the"
                                      " objects before the fault are read");
    }
    if (reading.unknown_occurrences != 0) {
      notes.add("field occurrence",
                layout_named(layout.item) + " shows a field of no known occurrence; reported as 0");
    }
  }
  // Names are stored apart from the objects message, so they can be looked up only once the ids
  // are decoded. For object 7 of layout 12 the path is 5, 12, 5, 7; an object with no stored name
  // gets an empty one.
  for (LayoutObject& object : layout.objects) {
    RelativePath object_node = path;
    object_node.push_back(kLayoutObjectsKey);
    object_node.push_back(object.id);
    object.name = stored_text_value(store, file, object_node, kObjectNameRef, notes).value_or("");
  }
  return layout;
}

}  // namespace

// Appends to the layout's roots, objects and fields without clearing them, so it expects a layout
// whose lists are still empty. A second call on the same layout would list the earlier fields
// again.
LayoutObjectsReading decode_layout_objects(std::span<const std::uint8_t> message,
                                           DesignLayout& layout) {
  LayoutObjectsReading reading;
  reading.sound = each_field(message, [&](const ProtobufField& field) {
    if (field.number == kRootIds) {
      return protobuf_repeated_varints(
          field, [&](std::uint64_t id) { layout.root_objects.push_back(id); });
    }
    if (field.number != kObject) return true;
    if (field.wire != WireType::length_delimited) return false;
    LayoutObject object;
    const bool whole = decode_object(field.bytes, object);
    if (object.field) {
      // Objects name their occurrence as the settings do, 0x104000 above its key.
      std::uint64_t& occurrence = object.field->occurrence;
      if (occurrence >= kOccurrenceBase) {
        occurrence -= kOccurrenceBase;
      } else {
        // Here 0 means unknown, but a stored 0x104000 also becomes 0. Only the count tells the two
        // apart.
        occurrence = 0;
        ++reading.unknown_occurrences;
      }
    }
    // The object is kept even if part of it was unsound; returning whole afterwards marks the
    // message as a whole.
    layout.objects.push_back(std::move(object));
    return whole;
  });
  // Must follow the loop: children may be stored after their parents, and the field references are
  // copied, so the occurrence keys have to be rebased by then.
  gather_fields(layout);
  return reading;
}

std::vector<DesignLayout> read_layouts(const CatalogueStore& store, const DbFile& file,
                                       NoteBook& notes) {
  std::vector<DesignLayout> layouts;
  // Each item is moved out of the temporary list, which lives until the loop ends. Folders and
  // separators are passed on too, so the folder ids in the entries can be matched within the
  // result.
  for (DesignItem& item : catalogue_items(store, file, "layout", notes)) {
    layouts.push_back(read_layout(store, file, std::move(item), notes));
  }
  return layouts;
}

const char* layout_object_kind_name(std::uint64_t kind) {
  switch (kind) {
    case 1:
      return "field";
    case 2:
      return "text";
    case 3:
      return "graphic";
    case 4:
      return "line";
    case 5:
      return "rectangle";
    case 8:
      return "group";
    case 9:
      return "portal";
    case 10:
      return "button";
    case 11:
      return "tab control";
    // Two stored kinds share this name, so the number cannot be recovered from it. Kinds 6 and 7
    // have no case and come out as "unknown".
    case 12:
    case 17:
      return "panel";
    case 13:
      return "web viewer or chart";
    case 14:
      return "popover button";
    case 15:
      return "popover";
    case 16:
      return "slide control";
    case 18:
      return "button bar";
    default:
      return "unknown";
  }
}

}  // namespace kelpsift
