// The shape every design catalogue shares: a header with the object count, a display order, and
// one node per object with its name, UUID and folder flags. Internal to the design reader.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/design.h"
#include "reader/design_store.h"

namespace kelpsift {

// Key values inside a catalogue (below its own one or two keys).
inline constexpr std::uint64_t kCatalogueHeaderKey = 1;
inline constexpr std::uint64_t kDisplayOrderKey = 3;
inline constexpr std::uint64_t kCatalogueObjectsKey = 5;
inline constexpr std::uint16_t kObjectCountRef = 4;
inline constexpr std::uint16_t kObjectNameRef = 16;
inline constexpr std::uint16_t kObjectUuidRef = 216;
inline constexpr std::uint16_t kObjectFlagsRef = 240;

// The path of object id: 5, id.
inline RelativePath object_path(std::uint64_t id) {
  return {kCatalogueObjectsKey, id};
}

// The catalogue's entries in display order (id order when it stores none), each with its
// enclosing folder; folder end markers are left out. what names one object in notes
// ("script", "layout", ...).
std::vector<DesignItem> catalogue_items(const CatalogueStore& store, const DbFile& file,
                                        const char* what, NoteBook& notes);

// The text of value (path, ref); none when it is not stored.
std::optional<std::string> stored_text_value(const CatalogueStore& store, const DbFile& file,
                                             const RelativePath& path, std::uint16_t ref,
                                             NoteBook& notes);

}  // namespace kelpsift
