// What the design reader keeps of one catalogue while the walk passes it: the values stored
// under each path inside the catalogue, copied out of the sectors, and the one way to read a
// value back whatever form it was stored in. Internal to the design reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/db_file.h"

namespace kelpsift {

using StoredBytes = std::vector<std::uint8_t>;
// The keys below the catalogue's own (one key for most, two for the security catalogues).
using RelativePath = std::vector<std::uint64_t>;

// A keyed data item: its key bytes and the value after them.
struct StoredItem {
  StoredBytes key;
  StoredBytes value;
};

// The values directly under one path.
struct StoredNode {
  std::map<std::uint16_t, StoredBytes> refs;      // FIELD_REF_SIMPLE by ref
  std::map<std::uint16_t, StoredBytes> segments;  // DATA_SEGMENT by index, pieces joined
  std::vector<StoredItem> items;                  // DATA_SIMPLE in stored order
};

// How a long value fell short of what its header announced.
enum class LongValueFault : std::uint8_t { none, short_header, length_mismatch };

class CatalogueStore {
 public:
  // Copies the chunk's value into the node at path (pushes and pops carry none). May throw
  // std::bad_alloc.
  void add(const RelativePath& path, const Chunk& chunk);

  const StoredNode* node(const RelativePath& path) const;

  // The value (path, ref), stored in one of three forms: a field reference ref at path; one
  // data segment with index ref at path; or, when it is long, at the sub-path (path, ref) as
  // ref 0 = a u32 length and the pieces 1 .. k (data segments, the last short piece as a field
  // reference k), joined in order. None when none of them is there. fault, when given, tells
  // of a long value whose header is short or whose pieces do not add up to its length; the
  // pieces found are returned all the same.
  std::optional<StoredBytes> value(const RelativePath& path, std::uint16_t ref,
                                   LongValueFault* fault = nullptr) const;

  // The keys of the paths of this length that begin with prefix, ascending, each once.
  std::vector<std::uint64_t> children(const RelativePath& prefix) const;

  bool empty() const { return nodes_.empty(); }

 private:
  std::map<RelativePath, StoredNode> nodes_;
};

// Problems met while reading the design, each kind told once: the first case in words and how
// many there were.
class NoteBook {
 public:
  void add(const std::string& kind, const std::string& first_case);
  struct Entry {
    std::string text;
    std::uint32_t count = 0;
  };
  std::vector<Entry> entries() const;

 private:
  std::vector<std::string> order_;
  std::map<std::string, Entry> by_kind_;
};

}  // namespace kelpsift
