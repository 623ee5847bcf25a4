// The values of a catalogue, kept by path, and the forms a value may be stored in.
//
// A value (path, ref) is one of:
//   FORM                CHUNKS                                            WHERE
//   short               FIELD_REF_SIMPLE ref                              at path
//   one segment         DATA_SEGMENT with segment_index ref               at path
//   long                FIELD_REF_SIMPLE 0: u32 length (big-endian; more  at path, ref
//                       header bytes are not interpreted), then pieces
//                       1 .. k: DATA_SEGMENT k or FIELD_REF_SIMPLE k
#include "reader/design_store.h"

#include <algorithm>

#include "reader/design_values.h"

namespace kelpsift {

namespace {

constexpr std::uint16_t kLongHeaderRef = 0;
constexpr unsigned kLengthSize = 4;

StoredBytes copy_of(const ChunkRef& ref) {
  return ref.bytes == nullptr ? StoredBytes{} : StoredBytes(ref.bytes, ref.bytes + ref.len);
}

void append(StoredBytes& out, const StoredBytes& piece) {
  out.insert(out.end(), piece.begin(), piece.end());
}

// Piece i of a long value: a segment or a short piece.
const StoredBytes* piece(const StoredNode& node, std::uint16_t i) {
  if (const auto found = node.segments.find(i); found != node.segments.end()) {
    return &found->second;
  }
  if (const auto found = node.refs.find(i); found != node.refs.end()) return &found->second;
  return nullptr;
}

}  // namespace

void CatalogueStore::add(const RelativePath& path, const Chunk& chunk) {
  switch (chunk.kind) {
    case CHUNK_FIELD_REF_SIMPLE:
      nodes_[path].refs[chunk.ref_simple] = copy_of(chunk.data);
      break;
    case CHUNK_DATA_SEGMENT:
      append(nodes_[path].segments[chunk.segment_index], copy_of(chunk.data));
      break;
    case CHUNK_DATA_SIMPLE:
      nodes_[path].items.push_back({copy_of(chunk.data), copy_of(chunk.tail)});
      break;
    case CHUNK_PUSH:
    case CHUNK_POP:
    case CHUNK_FIELD_REF_LONG:
      break;
  }
}

const StoredNode* CatalogueStore::node(const RelativePath& path) const {
  const auto found = nodes_.find(path);
  return found == nodes_.end() ? nullptr : &found->second;
}

std::optional<StoredBytes> CatalogueStore::value(const RelativePath& path, std::uint16_t ref,
                                                 LongValueFault* fault) const {
  if (fault) *fault = LongValueFault::none;
  if (const StoredNode* here = node(path)) {
    if (const auto found = here->refs.find(ref); found != here->refs.end()) return found->second;
    if (const auto found = here->segments.find(ref); found != here->segments.end()) {
      return found->second;
    }
  }
  RelativePath below = path;
  below.push_back(ref);
  const StoredNode* long_node = node(below);
  if (long_node == nullptr) return std::nullopt;
  const auto header = long_node->refs.find(kLongHeaderRef);
  if (header == long_node->refs.end()) return std::nullopt;
  const auto length = read_be_number(header->second, 0, kLengthSize);
  StoredBytes joined;
  for (std::uint32_t i = 1; i <= 0xFFFF; ++i) {
    const StoredBytes* part = piece(*long_node, static_cast<std::uint16_t>(i));
    if (part == nullptr) break;
    append(joined, *part);
  }
  if (fault) {
    if (!length) {
      *fault = LongValueFault::short_header;
    } else if (*length != joined.size()) {
      *fault = LongValueFault::length_mismatch;
    }
  }
  return joined;
}

std::vector<std::uint64_t> CatalogueStore::children(const RelativePath& prefix) const {
  std::vector<std::uint64_t> keys;
  for (auto at = nodes_.lower_bound(prefix); at != nodes_.end(); ++at) {
    const RelativePath& path = at->first;
    // The paths that begin with prefix follow it in one run.
    if (path.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), path.begin())) {
      break;
    }
    if (path.size() == prefix.size()) continue;
    const std::uint64_t key = path[prefix.size()];
    if (keys.empty() || keys.back() != key) keys.push_back(key);
  }
  return keys;
}

void NoteBook::add(const std::string& kind, const std::string& first_case) {
  auto [entry, added] = by_kind_.try_emplace(kind);
  if (added) {
    order_.push_back(kind);
    entry->second.text = first_case;
  }
  ++entry->second.count;
}

std::vector<NoteBook::Entry> NoteBook::entries() const {
  std::vector<Entry> out;
  out.reserve(order_.size());
  for (const std::string& kind : order_) out.push_back(by_kind_.at(kind));
  return out;
}

}  // namespace kelpsift
