// The entries of a design catalogue, in display order, with their folders.
//
// Paths inside a catalogue (T = its own key or keys; key values):
//   PATH        CHUNKS                         MEANING
//   T, 1        FIELD_REF_SIMPLE 4             the object count (u32; not needed to read)
//   T, 1, 3     DATA_SIMPLE, keyed (0x19-0x1D)  one per place: the key is the u32 place, the
//                                              tail [len][key] the object id at it
//   T, 5, id    16                             the name (masked text)
//               216                            the UUID (16 bytes)
//               240                            flags (u64): 0x1 a folder that opens here,
//                                              0x2 the marker that closes the open folder,
//                                              0x8 hidden
// Themes and extended privileges store no display order: their objects come in id order. An
// entry named "-" is a separator.
#include "reader/design_catalogue.h"

#include <algorithm>
#include <set>

#include "reader/design_values.h"

namespace kelpsift {

namespace {

constexpr std::uint64_t kOpensFolder = 0x1;
constexpr std::uint64_t kClosesFolder = 0x2;
constexpr std::uint64_t kHidden = 0x8;
constexpr unsigned kFlagsSize = 8;
constexpr unsigned kPlaceSize = 4;
constexpr const char kSeparatorName[] = "-";

struct StoredObject {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t flags = 0;
  std::string uuid;
};

std::string numbered(const char* what, std::uint64_t id) {
  return std::string(what) + " " + std::to_string(id);
}

// "script catalogue: " and the like, in front of every note about a catalogue.
std::string about(const char* what) {
  return std::string(what) + " catalogue: ";
}

StoredObject read_object(const CatalogueStore& store, const DbFile& file, std::uint64_t id,
                         const char* what, NoteBook& notes) {
  StoredObject object;
  object.id = id;
  const RelativePath path = object_path(id);
  object.name = stored_text_value(store, file, path, kObjectNameRef, notes).value_or("");
  if (const auto flags = store.value(path, kObjectFlagsRef)) {
    if (flags->size() == kFlagsSize) {
      object.flags = *read_be_number(*flags, 0, kFlagsSize);
    } else {
      notes.add(about(what) + "flags size", about(what) + numbered(what, id) + ": flags of " +
                                                std::to_string(flags->size()) +
                                                " bytes, not 8; read as none");
    }
  }
  if (const auto uuid = store.value(path, kObjectUuidRef)) object.uuid = uuid_text(*uuid);
  return object;
}

// The ids in display order: the stored order's places ascending, ids that name no object or
// come twice left out, and objects the order does not name added after it in id order.
std::vector<std::uint64_t> display_order(const CatalogueStore& store,
                                         const std::vector<std::uint64_t>& ids, const char* what,
                                         NoteBook& notes) {
  const StoredNode* order = store.node({kCatalogueHeaderKey, kDisplayOrderKey});
  if (order == nullptr) return ids;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> placed;  // place, id
  for (const StoredItem& item : order->items) {
    const auto id = read_short_key(item.value, 0);
    if (item.key.size() != kPlaceSize || !id) {
      notes.add(about(what) + "order form",
                about(what) + "the display order holds an entry of no known form; left out");
      continue;
    }
    placed.emplace_back(read_be_number(item.key, 0, kPlaceSize).value_or(0), id->value);
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::set<std::uint64_t> known(ids.begin(), ids.end());
  std::set<std::uint64_t> seen;
  std::vector<std::uint64_t> result;
  for (const auto& [place, id] : placed) {
    if (known.count(id) == 0) {
      notes.add(about(what) + "order missing", about(what) + "the display order names " +
                                                   numbered(what, id) +
                                                   ", which the file does not hold; left out");
      continue;
    }
    if (!seen.insert(id).second) {
      notes.add(about(what) + "order twice", about(what) + "the display order names " +
                                                 numbered(what, id) +
                                                 " twice; the later place left out");
      continue;
    }
    result.push_back(id);
  }
  for (const std::uint64_t id : ids) {
    if (seen.count(id) != 0) continue;
    notes.add(about(what) + "order unnamed",
              about(what) + numbered(what, id) +
                  " has no place in the display order; put after the others");
    result.push_back(id);
  }
  return result;
}

DesignItemKind kind_of(const StoredObject& object) {
  if (object.flags & kOpensFolder) return DesignItemKind::folder;
  if (object.name == kSeparatorName) return DesignItemKind::separator;
  return DesignItemKind::item;
}

}  // namespace

std::optional<std::string> stored_text_value(const CatalogueStore& store, const DbFile& file,
                                             const RelativePath& path, std::uint16_t ref,
                                             NoteBook& notes) {
  LongValueFault fault = LongValueFault::none;
  const auto bytes = store.value(path, ref, &fault);
  if (!bytes) return std::nullopt;
  if (fault != LongValueFault::none) {
    notes.add("long value",
              "a long text's pieces do not add up to the length its header gives;"
              " the pieces found are read");
  }
  return stored_text(file, *bytes);
}

std::vector<DesignItem> catalogue_items(const CatalogueStore& store, const DbFile& file,
                                        const char* what, NoteBook& notes) {
  const std::vector<std::uint64_t> ids = store.children({kCatalogueObjectsKey});
  std::vector<DesignItem> items;
  std::vector<std::uint64_t> open_folders;
  for (const std::uint64_t id : display_order(store, ids, what, notes)) {
    const StoredObject object = read_object(store, file, id, what, notes);
    if ((object.flags & kClosesFolder) && !(object.flags & kOpensFolder)) {
      if (open_folders.empty()) {
        notes.add(
            about(what) + "close unopened",
            about(what) + numbered(what, id) + " closes a folder where none is open; passed over");
      } else {
        open_folders.pop_back();
      }
      continue;
    }
    DesignItem item;
    item.id = id;
    item.name = object.name;
    item.kind = kind_of(object);
    item.folder = open_folders.empty() ? 0 : open_folders.back();
    item.hidden = (object.flags & kHidden) != 0;
    item.order = static_cast<std::uint32_t>(items.size() + 1);
    item.uuid = object.uuid;
    items.push_back(std::move(item));
    if (object.flags & kOpensFolder) open_folders.push_back(id);
  }
  if (!open_folders.empty()) {
    notes.add(about(what) + "folder open", about(what) + numbered("folder", open_folders.back()) +
                                               " never closes; it holds the entries after it");
  }
  return items;
}

}  // namespace kelpsift
