// Layouts: their table occurrence, theme and width, and the objects and fields on them, read
// from the layout catalogue's values. Internal to the design reader.
#pragma once

#include <vector>

#include "reader/design.h"
#include "reader/design_store.h"

namespace kelpsift {

// The layouts of the catalogue, in display order.
std::vector<DesignLayout> read_layouts(const CatalogueStore& store, const DbFile& file,
                                       NoteBook& notes);

struct LayoutObjectsReading {
  bool sound = true;                    // false: a malformed message or a field of wrong type
  std::size_t unknown_occurrences = 0;  // fields whose occurrence is below 0x104000 (read as 0)
};

// The objects message of a layout (its ref 7) into layout: root ids and objects as stored, the
// fields in tree order. What was read before a fault is kept.
LayoutObjectsReading decode_layout_objects(std::span<const std::uint8_t> message,
                                           DesignLayout& layout);

}  // namespace kelpsift
