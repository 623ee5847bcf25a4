// The relationship graph of an HBAM7 file (key values; O = occurrence key, R = relationship id,
// n = predicate number). Tagged keys (tag, length L, L key bytes) are read by read_tagged_key.
//
//   PATH              REF   VALUE
//   3, 17, 5, O       16    the occurrence's name (stored text)
//   3, 17, 5, O       2     where its base table lies:
//                             OFFSET  SIZE  MEANING
//                             0       2     02 01
//                             2       1     00 this file, 04 another file
//                             3       2+L   tagged key 03 L: the base table's key (T + 128)
//                             ...           not interpreted (its place on the graph)
//   3, 251, 5, R      2     the occurrences it joins:
//                             OFFSET  SIZE  MEANING
//                             0       2+L   tagged key 04 L: the left occurrence
//                             ...     2+L   tagged key 04 L: the right occurrence
//                             ...           not interpreted
//   3, 251, 5, R, 3   n     predicate n:
//                             OFFSET  SIZE  MEANING
//                             0       1     operator: 00 equal (others not interpreted)
//                             1       2+L   tagged key 02 L: the field of the left occurrence's
//                                           base table
//                             ...     2+L   tagged key 02 L: the field of the right one's
// Other references and deeper keys are not interpreted.
#include "reader/structure.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>

#include "reader/key_path.h"
#include "reader/text.h"
#include "reader/walker.h"

namespace kelpsift {

namespace {

// Gathers the relationship graph in one walk over the catalogue, then resolves it. structure_chunk
// sorts each chunk by its key path and hands it to a take function, which files what it reads in
// the maps of StructureScan. Once the walk is over, read_structure moves the maps into the output
// vectors in key order, and resolve follows each predicate end from occurrence to base table to
// field. Resolution has to wait until then, because a predicate stores only field numbers and gets
// its occurrences from its relationship, which sits in another chunk.
constexpr std::uint64_t kOccurrenceListKey = 17;
constexpr std::uint64_t kRelationshipListKey = 251;
constexpr std::uint64_t kPredicateListKey = 3;
constexpr std::uint16_t kNameRef = 16;
constexpr std::uint16_t kDefinitionRef = 2;
constexpr std::uint8_t kSourceLead[] = {0x02, 0x01};
constexpr std::size_t kSourceOffset = 2;
constexpr std::size_t kBaseTableOffset = 3;
constexpr std::uint8_t kLocalSource = 0x00;
constexpr std::uint8_t kOtherFileSource = 0x04;
constexpr std::uint8_t kBaseTableTag = 0x03;
constexpr std::uint8_t kOccurrenceTag = 0x04;
constexpr std::uint8_t kFieldTag = 0x02;
constexpr std::uint8_t kEqualOperator = 0x00;

// Ordered maps let the chunks of one entry meet in any order and hand the entries on sorted, which
// the binary search in FileStructure::occurrence depends on. Predicates stay apart, keyed by
// number, so a repeated number replaces its predicate instead of adding a second one.
struct StructureScan {
  const DbFile* file = nullptr;
  std::map<std::uint64_t, TableOccurrence> occurrences;
  std::map<std::uint64_t, Relationship> relationships;
  std::map<std::uint64_t, std::map<std::uint32_t, Predicate>> predicates;  // by relationship
};

// Section path 3, list, 5, key (and, for a predicate, 3 below it).
bool lies_under(const Chunk& chunk, std::uint64_t list, unsigned depth) {
  // The depth must match exactly and is tested first, so the three key lookups that follow stay
  // within the path. An occurrence at 3, 17, 5, O has depth 4; a predicate list at 3, 251, 5, R, 3
  // has depth 5.
  return chunk.path_depth == depth && enclosing_key_value(chunk, 0) == kCatalogueKey &&
         enclosing_key_value(chunk, 1) == list &&
         enclosing_key_value(chunk, 2) == kDefinitionListKey;
}

// Expects the caller to have reset source, source_code and table_id, since an early return leaves
// them as they are.
void read_occurrence_definition(const Chunk& chunk, TableOccurrence& occurrence) {
  const std::span<const std::uint8_t> bytes = chunk.data.span();
  // At least three bytes are needed: two for the lead and one for the source byte read below.
  if (bytes.size() <= kSourceOffset || !std::equal(kSourceLead, kSourceLead + 2, bytes.begin())) {
    return;
  }
  occurrence.source_code = bytes[kSourceOffset];
  std::size_t offset = kBaseTableOffset;
  const auto base = read_tagged_key(chunk.version, bytes, offset, kBaseTableTag);
  if (occurrence.source_code == kLocalSource) {
    occurrence.source = OccurrenceSource::local;
  } else if (occurrence.source_code == kOtherFileSource) {
    occurrence.source = OccurrenceSource::other_file;
  }
  // The lower bound is tested before the subtraction, which is unsigned and would wrap. It also
  // rejects the base itself, so a readable table id is at least 1: a stored key of 129 gives table
  // 1, while 128 gives none. The upper bound keeps the cast within 32 bits.
  if (base && *base > kTableKeyBase && *base - kTableKeyBase <= INT32_MAX) {
    occurrence.table_id = static_cast<std::int32_t>(*base - kTableKeyBase);
  } else {
    // Without a usable table key the source set above is withdrawn, but source_code still shows
    // the stored byte.
    occurrence.source = OccurrenceSource::unknown;
  }
}

void take_occurrence(StructureScan& scan, const Chunk& chunk) {
  const std::uint64_t key = last_key_value(chunk);
  // Key 0 is what a relationship holds when its definition cannot be read, so no occurrence may
  // have it.
  if (key == 0) return;
  // The name and the definition come in separate chunks; whichever is met first creates the entry
  // and the other completes it.
  TableOccurrence& occurrence = scan.occurrences[key];
  occurrence.key = key;
  if (chunk.ref_simple == kNameRef) {
    occurrence.name =
        decoded_text(scan.file->text_converter, scan.file->text_mask, chunk.data.span());
  } else if (chunk.ref_simple == kDefinitionRef) {
    occurrence.source = OccurrenceSource::unknown;  // a later definition replaces the earlier
    occurrence.source_code = 0;
    occurrence.table_id = 0;
    read_occurrence_definition(chunk, occurrence);
  }
}

void take_relationship(StructureScan& scan, const Chunk& chunk) {
  const std::uint64_t id = last_key_value(chunk);
  if (id == 0 || chunk.ref_simple != kDefinitionRef) return;
  Relationship& relationship = scan.relationships[id];
  relationship.id = id;
  std::size_t offset = 0;
  const auto left = read_tagged_key(chunk.version, chunk.data.span(), offset, kOccurrenceTag);
  // The right key comes straight after the left one, so it is only looked for when the left one
  // was read.
  const auto right = left
                         ? read_tagged_key(chunk.version, chunk.data.span(), offset, kOccurrenceTag)
                         : std::nullopt;
  // Both keys are kept or neither: with one missing, both become 0 and every predicate end of the
  // relationship turns out unreadable.
  relationship.left_occurrence = left && right ? *left : 0;
  relationship.right_occurrence = left && right ? *right : 0;
}

void take_predicate(StructureScan& scan, const Chunk& chunk) {
  if (chunk.path_depth < 2) return;
  // The last key is the predicate list's own, so the relationship id is one level up: in 3, 251,
  // 5, R, 3 the depth is 5 and index 3 gives R.
  const std::uint64_t id = enclosing_key_value(chunk, chunk.path_depth - 2u);
  if (id == 0 || chunk.ref_simple == 0) return;
  Predicate predicate;
  predicate.number = chunk.ref_simple;
  const std::span<const std::uint8_t> bytes = chunk.data.span();
  if (!bytes.empty()) {
    predicate.operator_code = bytes[0];
    predicate.op =
        bytes[0] == kEqualOperator ? PredicateOperator::equal : PredicateOperator::unknown;
    std::size_t offset = 1;
    const auto left = read_tagged_key(chunk.version, bytes, offset, kFieldTag);
    const auto right =
        left ? read_tagged_key(chunk.version, bytes, offset, kFieldTag) : std::nullopt;
    // As with the occurrences, one field alone is not kept. The predicate itself is still stored,
    // with both fields 0.
    if (left && right) {
      predicate.left.field = *left;
      predicate.right.field = *right;
    }
  }
  scan.relationships[id].id = id;  // a predicate alone keeps its relationship, unreadable
  scan.predicates[id][predicate.number] = predicate;
}

Flow structure_chunk(const Chunk& chunk, StructureScan& scan) {
  // Tested before the chunk kind, so that a chunk of whatever kind past the catalogue ends the
  // work on its sector.
  if (section_window(chunk, kCatalogueKey) == SectionWindow::above) return Flow::next_sector;
  if (chunk.kind != CHUNK_FIELD_REF_SIMPLE) return Flow::go_on;
  try {
    if (lies_under(chunk, kOccurrenceListKey, 4)) {
      take_occurrence(scan, chunk);
    } else if (lies_under(chunk, kRelationshipListKey, 4)) {
      take_relationship(scan, chunk);
    } else if (lies_under(chunk, kRelationshipListKey, 5) &&
               last_key_value(chunk) == kPredicateListKey) {
      take_predicate(scan, chunk);
    }
  } catch (const std::bad_alloc&) {
    // Memory failure ends the walk here instead of throwing through walk_sections; what scan
    // already holds is still passed on by read_structure.
    return Flow::stop;
  }
  return Flow::go_on;
}

// The fields of the tables the predicates name, read once per table.
class FieldLookup {
 public:
  FieldLookup(DbFile& file, const TableList& tables) : file_(file), tables_(tables) {}

  const TableInfo* table(std::int32_t id) const {
    const auto found = std::find_if(tables_.items.begin(), tables_.items.end(),
                                    [id](const TableInfo& table) { return table.id == id; });
    return found == tables_.items.end() ? nullptr : &*found;
  }

  const ColumnInfo* field(const TableInfo& table, std::uint64_t number) {
    // The entry is made before the columns are read and stays even when reading yields no list, so
    // a failing table is tried once and not again for each predicate.
    auto [entry, created] = columns_.try_emplace(table.id);
    if (created) {
      ReaderError error = ReaderError::none;
      entry->second = read_columns(file_, table, &error);
      // Only the first error is kept, and it does not stop the lookups for other tables.
      if (error != ReaderError::none && result_ == ReaderError::none) result_ = error;
    }
    if (!entry->second) return nullptr;
    for (const ColumnInfo& column : entry->second->items) {
      // The pointer leads into the cached list, so it is good only as long as this lookup lives.
      if (static_cast<std::uint64_t>(column.index) == number) return &column;
    }
    return nullptr;
  }

  ReaderError result() const { return result_; }

 private:
  DbFile& file_;
  const TableList& tables_;
  std::map<std::int32_t, ColumnListPtr> columns_;
  ReaderError result_ = ReaderError::none;
};

// Follows the chain one link at a time and records the first link that fails, so the order of the
// tests decides which state is reported.
void resolve_end(const FileStructure& structure, FieldLookup& lookup, PredicateEnd& end) {
  if (end.occurrence == 0 || end.field == 0) {
    end.state = EndState::unreadable;
    return;
  }
  const TableOccurrence* occurrence = structure.occurrence(end.occurrence);
  if (occurrence == nullptr) {
    end.state = EndState::missing_occurrence;
    return;
  }
  // An occurrence of unknown source ends here too, which keeps its table_id of 0 from being looked
  // up.
  if (occurrence->source != OccurrenceSource::local) {
    end.state = EndState::other_file;
    return;
  }
  const TableInfo* table = lookup.table(occurrence->table_id);
  if (table == nullptr) {
    end.state = EndState::missing_table;
    return;
  }
  const ColumnInfo* field = lookup.field(*table, end.field);
  if (field == nullptr) {
    end.state = EndState::missing_field;
    return;
  }
  end.state = EndState::resolved;
  // The names are copied into strings, so the result does not depend on the table list or the
  // lookup afterwards.
  end.table_id = table->id;
  end.table_name = table->name;
  end.field_name = field->name;
}

void resolve(FileStructure& structure, FieldLookup& lookup) {
  for (Relationship& relationship : structure.relationships) {
    for (Predicate& predicate : relationship.predicates) {
      // The ends get their occurrence keys here, before resolve_end, which treats an occurrence of
      // 0 as unreadable.
      predicate.left.occurrence = relationship.left_occurrence;
      predicate.right.occurrence = relationship.right_occurrence;
      resolve_end(structure, lookup, predicate.left);
      resolve_end(structure, lookup, predicate.right);
    }
  }
}

}  // namespace

const TableOccurrence* FileStructure::occurrence(std::uint64_t key) const {
  // Finds the first key not below the one sought, which may be a larger one: with keys 5 and 9, a
  // search for 7 stops at 9 and returns null.
  const auto found =
      std::lower_bound(occurrences.begin(), occurrences.end(), key,
                       [](const TableOccurrence& entry, std::uint64_t k) { return entry.key < k; });
  return found != occurrences.end() && found->key == key ? &*found : nullptr;
}

ReaderError read_structure(DbFile& file, const TableList& tables, FileStructure& out) {
  out = FileStructure{};
  if (!file.is_hbam7()) return ReaderError::none;
  try {
    StructureScan scan;
    scan.file = &file;
    SectionFilter filter;
    filter.section(kCatalogueKey, kOccurrenceListKey);
    filter.section(kCatalogueKey, kRelationshipListKey);
    // A walk error does not return at once: what was gathered is still moved out and resolved, and
    // the error is returned at the end.
    const ReaderError walked = walk_sections(
        file, filter, [&scan](const Chunk& chunk) { return structure_chunk(chunk, scan); });
    for (auto& [key, occurrence] : scan.occurrences)
      out.occurrences.push_back(std::move(occurrence));
    for (auto& [id, relationship] : scan.relationships) {
      // take_predicate makes a relationship entry for each id it files, so this loop over
      // relationships reaches every predicate. An id without predicates just gets an empty map.
      for (auto& [number, predicate] : scan.predicates[id]) {
        relationship.predicates.push_back(std::move(predicate));
      }
      out.relationships.push_back(std::move(relationship));
    }
    FieldLookup lookup(file, tables);
    // Has to follow the loops above, since it searches out.occurrences.
    resolve(out, lookup);
    // An error of the walk takes precedence over one from reading columns.
    return walked != ReaderError::none ? walked : lookup.result();
  } catch (const std::bad_alloc&) {
    return ReaderError::no_memory;
  }
}

}  // namespace kelpsift
