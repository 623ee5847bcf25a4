// Turns a database description into its chunk stream, packs the stream into sectors (each
// opening with the pushes of its first path) and chains them into a file.
#include "support/db_builder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "support/text_encoder.h"

namespace kelpsift::test {

namespace {

// Key values of the paths the readers look at.
constexpr std::uint64_t kCatalogueKey = 3;
constexpr std::uint64_t kTableListKey = 16;
constexpr std::uint64_t kDefinitionKey = 5;
// Equal to kDefinitionKey but used on its own: records sit under it below a table's key in HBAM7,
// and at the top level in the older layout.
constexpr std::uint64_t kRecordsKey = 5;
constexpr std::uint64_t kPoolKey = 31;
// A table's top-level key is its id plus this base, so table 1 lives under key 129. The offset
// keeps table sections clear of the low keys used for the conventions (2) and the catalogue (3).
constexpr std::uint64_t kTableKeyBase = 128;
// Shared by table, occurrence and column names; the path above the chunk tells which of them is
// meant.
constexpr std::uint32_t kHbam7NameRef = 16;
constexpr std::uint32_t kFieldDefinitionRef = 2;
constexpr std::uint64_t kConventionsKey = 2;
constexpr std::uint32_t kConventionsSegment = 13;
constexpr std::uint32_t kOlderNameRef = 1;
constexpr std::uint32_t kOlderTypeRef = 2;
constexpr std::uint32_t kInteriorChildRef = 1;
constexpr std::uint64_t kOccurrenceListKey = 17;
constexpr std::uint64_t kRelationshipListKey = 251;
constexpr std::uint64_t kPredicateListKey = 3;
constexpr std::uint32_t kDesignRecordRef = 2;
constexpr std::uint64_t kGlobalsKey = 8;
constexpr std::uint64_t kCalculationSubKey = 5;
constexpr std::uint32_t kCompiledCalculationRef = 6;
constexpr std::uint32_t kStreamDirectoryRef = 2;
constexpr std::size_t kOccurrenceTail = 28;    // bytes of ref 2 after the base table's key
constexpr std::size_t kRelationshipTail = 12;  // bytes of ref 2 after the two occurrences

// Longest value that automatic storage keeps in one simple chunk for HBAM7; it also caps the
// default fragment size and decides how the last piece of a long global is written.
constexpr std::size_t kHbam7SimpleMax = 255;
constexpr std::size_t kOlderSimpleMax = 65535;
constexpr std::size_t kSegmentMax = 65535;
constexpr std::size_t kPathAllowance = 64;  // room left for a path's pushes and a chunk header
constexpr std::size_t kWriteBatch = 256;    // sectors per write of write()

const char kPoolMarker[] = "\xEE\x80\x80";  // U+E000

// Reports a description that cannot be built as invalid_argument. Content too large for a sector
// is reported separately, as length_error, by the packer and by interior_groups().
void require(bool condition, const char* what) {
  if (!condition) throw std::invalid_argument(what);
}

void append(Bytes& out, const Bytes& part) {
  out.insert(out.end(), part.begin(), part.end());
}

// The path is taken by value, so the caller's path stays as it was and can be extended again for a
// sibling.
KeyPath extended(KeyPath path, std::initializer_list<Bytes> keys) {
  path.insert(path.end(), keys.begin(), keys.end());
  return path;
}

// Cuts bytes in order, the last piece taking the remainder: 600 bytes with a piece size of 255
// give 255, 255 and 90. The piece size must be above zero, because the loop advances by it.
std::vector<Bytes> pieces_of(const Bytes& bytes, std::size_t piece_size) {
  // An empty value still yields one empty piece, so callers write a chunk for it instead of
  // dropping the value.
  if (bytes.empty()) return {Bytes{}};
  std::vector<Bytes> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += piece_size) {
    std::size_t end = std::min(bytes.size(), at + piece_size);
    pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return pieces;
}

std::uint32_t u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(value);
}

// A data sector as the packer leaves it: its payload and the path of its first chunk.
struct PackedSector {
  Bytes payload;
  KeyPath first_path;
};

// Fills sectors with chunks in stream order. A chunk goes into the current sector together
// with the pops and pushes that lead from the previous chunk's path to its own; when that does
// not fit, a new sector starts at depth 0 with the pushes of the chunk's whole path.
class SectorPacker final : public ChunkSink {
 public:
  // The callback receives each sector as soon as it is closed and owns it from then on, which lets
  // write() stream sectors out while build_raw() collects them.
  SectorPacker(Layout layout, std::size_t capacity, std::function<void(PackedSector)> on_sector)
      : layout_(layout), capacity_(capacity), on_sector_(std::move(on_sector)) {}

  // Chunks must arrive in stream order, since the moves are worked out against the path of the
  // chunk added before. A chunk is kept whole, so callers cut large values beforehand.
  void add(const KeyPath& path, const Bytes& chunk) override {
    Bytes moves = moves_to(path);
    // An empty payload is not flushed, because a fresh sector would offer no more space than this
    // one.
    if (!payload_.empty() && payload_.size() + moves.size() + chunk.size() > capacity_) {
      flush();
      // flush() has reset the current path, so the moves must be computed again; the earlier ones
      // were relative to a path the new sector does not have open.
      moves = moves_to(path);
    }
    // Can only fail for a chunk that opens a sector: in a sector already in use, the check above
    // has proved that payload, moves and chunk fit together.
    if (moves.size() + chunk.size() > capacity_) {
      throw std::length_error("a chunk with the pushes of its path does not fit in a sector");
    }
    // Has to come before the appends, because an empty payload is what marks this chunk as the
    // first of its sector.
    if (payload_.empty()) first_path_ = path;
    append(payload_, moves);
    append(payload_, chunk);
    if (!moves.empty()) current_ = path;  // no moves: the same path
  }

  // Must follow the last add(), or the chunks still held back never reach the callback. A stream
  // without chunks delivers no sector at all.
  void finish() {
    if (!payload_.empty()) flush();
  }

 private:
  // Pops down to the shared prefix, then pushes the rest. Going from 3/16/5/129 to 3/17/5/1 shares
  // one key, so it takes three pops and then pushes of 17, 5 and 1. Equal paths give no bytes.
  Bytes moves_to(const KeyPath& path) const {
    std::size_t common = 0;
    while (common < current_.size() && common < path.size() && current_[common] == path[common]) {
      ++common;
    }
    Bytes moves;
    for (std::size_t i = common; i < current_.size(); ++i) append(moves, pop(layout_));
    for (std::size_t i = common; i < path.size(); ++i) append(moves, push(layout_, path[i]));
    return moves;
  }

  // Closes the sector without popping its open path. Clearing the current path makes the next
  // sector start at depth 0, and the explicit clears are needed because moved-from containers have
  // no guaranteed content.
  void flush() {
    on_sector_(PackedSector{std::move(payload_), std::move(first_path_)});
    payload_.clear();
    first_path_.clear();
    current_.clear();
  }

  Layout layout_;
  std::size_t capacity_;
  std::function<void(PackedSector)> on_sector_;
  Bytes payload_;
  KeyPath first_path_;
  // The path open at the end of payload_; empty while no sector has been started.
  KeyPath current_;
};

// Interior sectors: which data sectors (by stream position) each one indexes. An entry costs
// its pushes plus the 4-byte child number; the first entry of a sector pushes its child's whole
// first path, later ones only the last key of it.
KeyPath interior_keys(const KeyPath& first_path, bool opens_sector) {
  if (opens_sector) return first_path;
  // A path without keys has no last key to push, so a single zero byte takes its place and the
  // later entry still opens with one push.
  if (first_path.empty()) return {Bytes{0x00}};
  return {first_path.back()};
}

// Measures an entry by building it with child 0. The child number takes four bytes whatever its
// value, so groups can be settled before the sector numbers are known.
std::size_t interior_entry_size(const KeyPath& keys) {
  Bytes entry = interior_payload({InteriorEntry{keys, 0}});
  return entry.size();
}

// Fills each interior sector greedily, keeping children in stream order. With a capacity of 100,
// an opening entry of 20 bytes and later ones of 12, a sector takes seven children (92 bytes), and
// the eighth opens a new sector.
std::vector<std::vector<std::size_t>> interior_groups(const std::vector<KeyPath>& first_paths,
                                                      std::size_t capacity) {
  std::vector<std::vector<std::size_t>> groups;
  std::size_t used = 0;
  for (std::size_t child = 0; child < first_paths.size(); ++child) {
    if (!groups.empty()) {
      std::size_t later = interior_entry_size(interior_keys(first_paths[child], false));
      if (used + later <= capacity) {
        groups.back().push_back(child);
        used += later;
        continue;
      }
    }
    // Reached for the very first child and for one that no longer fits. It is measured again as an
    // opening entry, because it now pushes its whole first path and so may cost more than it did
    // as a later one.
    std::size_t opening = interior_entry_size(interior_keys(first_paths[child], true));
    if (opening > capacity) throw std::length_error("an interior entry does not fit in a sector");
    groups.push_back({child});
    used = opening;
  }
  return groups;
}

// Both the first paths and the numbers are indexed by the child's stream position. The numbers may
// run on past the data sectors, as they do in build_raw().
Bytes interior_sector_payload(const std::vector<std::size_t>& group,
                              const std::vector<KeyPath>& first_paths,
                              const std::vector<std::uint32_t>& numbers) {
  std::vector<InteriorEntry> entries;
  for (std::size_t i = 0; i < group.size(); ++i) {
    std::size_t child = group[i];
    // The choice of opening entry must match the one in interior_groups(), or the payload would
    // differ from the size that was checked against the capacity.
    entries.push_back({interior_keys(first_paths[child], i == 0), numbers[child]});
  }
  return interior_payload(entries);
}

// The index is the zero-based position of a data sector in the stream, not its sector number.
bool breaks_after(const SectorLayout& layout, std::size_t data_index) {
  return std::find(layout.chain_breaks.begin(), layout.chain_breaks.end(), data_index) !=
         layout.chain_breaks.end();
}

// Gives the sector number for each stream position, data sectors first and interior sectors after
// them. Without explicit numbers, three sectors become 2, 3 and 4.
std::vector<std::uint32_t> sector_numbers(const SectorLayout& layout, std::size_t total) {
  if (layout.numbers.empty()) {
    std::vector<std::uint32_t> numbers(total);
    for (std::size_t i = 0; i < total; ++i) numbers[i] = u32(i + 2);
    return numbers;
  }
  // Explicit numbers may come in any order and leave gaps, but there must be exactly one per
  // sector, each at least 2 and none repeated; otherwise two sectors would claim the same slot or
  // one would have none.
  require(layout.numbers.size() == total, "sector numbers must cover every sector of the stream");
  std::set<std::uint32_t> seen;
  for (std::uint32_t number : layout.numbers) {
    require(number >= 2, "sector numbers start at 2");
    require(seen.insert(number).second, "a sector number is given twice");
  }
  return layout.numbers;
}

// Writes sectors in file order, a batch at a time; the last sector stays pending until the
// next one arrives so that its link can still be cleared.
class SectorWriter {
 public:
  // Reserves everything in front of sector 2 with zeros, because the header depends on the final
  // sector count; finish() goes back and fills it in. An existing file at the path is truncated.
  SectorWriter(const std::filesystem::path& path, Layout layout) : layout_(layout) {
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("cannot create " + path.string());
    Bytes placeholder(sector_offset(layout, 2), 0);
    write_bytes(placeholder.data(), placeholder.size());
  }

  // Appends a sector whose link points at the sector after it.
  void add(RawSector sector) {
    ++count_;
    // The count already includes this sector, whose own number is count + 1. The first sector is
    // number 2 and links to 3.
    sector.next = static_cast<std::int32_t>(count_ + 2);
    pending_.push_back(std::move(sector));
    // At 257 pending sectors the first 256 are written and the newest is kept, so last() can be
    // used after every add().
    if (pending_.size() > kWriteBatch) flush(pending_.size() - 1);
  }

  // Valid only once a sector has been added and before finish(). The reference must not be kept
  // across another add(), which may move the vector's storage.
  RawSector& last() { return pending_.back(); }
  std::size_t count() const { return count_; }

  // Ends the chain, writes what is pending and then the header over the placeholder. This has to
  // be the last call, since it closes the file.
  void finish(const RawFile& header) {
    if (!pending_.empty()) pending_.back().next = 0;
    flush(pending_.size());
    RawFile head = header;
    head.sectors.clear();
    // The highest sector number in the file: three added sectors are numbered 2 to 4, so 4 is
    // announced.
    head.announced_count = static_cast<std::int32_t>(count_ + 1);
    Bytes bytes = build_raw_file(head);
    out_.seekp(0);
    write_bytes(bytes.data(), bytes.size());
    // Closing pushes out buffered bytes, so the stream is tested once more afterwards to catch a
    // write that fails only at that point.
    out_.close();
    if (!out_) throw std::runtime_error("cannot finish the database file");
  }

 private:
  // Writes the oldest pending sectors as a small file of their own and drops its front part. The
  // links were set by add() with numbers for the whole file, so they do not depend on the batch.
  void flush(std::size_t how_many) {
    if (how_many == 0) return;
    RawFile batch;
    batch.layout = layout_;
    batch.sectors.assign(
        std::make_move_iterator(pending_.begin()),
        std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(how_many)));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(how_many));
    Bytes bytes = build_raw_file(batch);
    std::size_t skip = sector_offset(layout_, 2);  // header and index sector of the batch
    write_bytes(bytes.data() + skip, bytes.size() - skip);
  }

  void write_bytes(const std::uint8_t* bytes, std::size_t size) {
    out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out_) throw std::runtime_error("cannot write the database file");
  }

  Layout layout_;
  std::ofstream out_;
  std::vector<RawSector> pending_;
  // Counts every sector added, including those already written, and is therefore the source of
  // sector numbers; the size of pending_ is not.
  std::size_t count_ = 0;
};

}  // namespace

// ---- values ----

FieldValue::FieldValue(std::uint32_t column_number, std::string_view utf8)
    : kind(Kind::text), column(column_number), text(utf8) {}

FieldValue::FieldValue(Kind value_kind, std::uint32_t column_number, Bytes value_bytes)
    : kind(value_kind), column(column_number), bytes(std::move(value_bytes)) {}

// The text stays in UTF-8 here and is encoded when emitted, because the encoding depends on the
// database's layout. A piece size of 0 leaves the choice to emit_values().
FieldValue text_value(std::uint32_t column, std::string_view utf8, Storage storage,
                      std::size_t piece_size) {
  FieldValue value(column, utf8);
  value.storage = storage;
  value.piece_size = piece_size;
  return value;
}

FieldValue bytes_value(std::uint32_t column, Bytes bytes, Storage storage, std::size_t piece_size) {
  FieldValue value(FieldValue::Kind::bytes, column, std::move(bytes));
  value.storage = storage;
  value.piece_size = piece_size;
  return value;
}

FieldValue container_value(std::uint32_t column, Bytes payload, std::size_t piece_size) {
  FieldValue value(FieldValue::Kind::bytes, column, std::move(payload));
  value.storage = Storage::segments;  // the older layout, which has no segments, stores it plainly
  value.piece_size = piece_size;
  return value;
}

// Builds a text value from the object id in lowercase hex without a prefix, followed by the
// marker: id 255 becomes ff and then U+E000. The buffer has ample room for the 16 digits of a
// 64-bit id.
FieldValue pool_ref(std::uint32_t column, std::uint64_t object_id) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(object_id));
  return FieldValue(column, std::string(hex) + kPoolMarker);
}

// The column is set to 0 and not used when the chunk is emitted. The keys in below are appended to
// the record's path, so an empty list places the chunk directly in the record.
FieldValue raw_chunk(Bytes chunk, std::vector<std::uint64_t> below) {
  FieldValue value(FieldValue::Kind::chunk, 0, std::move(chunk));
  value.below = std::move(below);
  return value;
}

// ---- interior sectors ----

Bytes interior_payload(const std::vector<InteriorEntry>& entries) {
  // Writes each entry as its key pushes followed by the child number, with no pops between
  // entries. How many keys an entry carries is decided by the caller through interior_keys().
  Bytes payload;
  for (const InteriorEntry& entry : entries) {
    for (const Bytes& key : entry.keys) append(payload, hbam7::push(key));
    append(payload, hbam7::field_simple(kInteriorChildRef, be_bytes(entry.child, 4)));
  }
  return payload;
}

// ---- the shared part ----

void Database::raw(const std::vector<std::uint64_t>& path, Bytes chunk) {
  KeyPath keys;
  for (std::uint64_t value : path) keys.push_back(key(value));
  raw_at(std::move(keys), std::move(chunk));
}

// Files the chunk under the value of its first key so that emit() can place it in the matching
// section. Chunks with the same first key keep the order in which they were added; an empty path
// counts as key 0.
void Database::raw_at(KeyPath path, Bytes chunk) {
  std::uint64_t first = path.empty() ? 0 : key_value(layout_, path.front());
  raw_[first].emplace_back(std::move(path), std::move(chunk));
}

// Merges the modelled sections with the raw chunks in ascending order of first key, the section
// before the raw chunks. Sections 3 and 129 with raw chunks under 3 and 200 come out as section 3,
// raw 3, section 129, raw 200.
void Database::emit(ChunkSink& out) const {
  std::vector<std::uint64_t> model = section_keys();
  std::set<std::uint64_t> firsts(model.begin(), model.end());
  for (const auto& entry : raw_) firsts.insert(entry.first);
  for (std::uint64_t first : firsts) {
    // A key that occurs only among the raw chunks must not reach emit_section(): the older layout
    // treats every key other than the records key as the catalogue and would write its columns
    // again.
    if (std::find(model.begin(), model.end(), first) != model.end()) emit_section(first, out);
    auto raw = raw_.find(first);
    if (raw == raw_.end()) continue;
    for (const auto& [path, chunk] : raw->second) out.add(path, chunk);
  }
}

// Zero means the layout's full payload. A smaller value makes the stream spread over more sectors;
// a larger one is refused.
std::size_t Database::sector_capacity() const {
  if (sectors.capacity == 0) return payload_capacity(layout_);
  require(sectors.capacity <= payload_capacity(layout_), "capacity above the layout's payload");
  return sectors.capacity;
}

// Default upper bound for a piece, so that the piece still fits beside its path's pushes. A
// capacity of 1000 leaves 936; up to 128 the allowance would take too much, so a third is used, 33
// for a capacity of 100. The minimum of 1 keeps pieces_of() advancing.
std::size_t Database::room() const {
  std::size_t capacity = sector_capacity();
  if (capacity > 2 * kPathAllowance) return capacity - kPathAllowance;
  return std::max<std::size_t>(1, capacity / 3);
}

Bytes Database::stored_text(std::string_view utf8) const {
  return layout_ == Layout::hbam7 ? hbam7_text(utf8) : mac_roman(utf8);
}

// Turns each value into chunks in the order given: encode or mask it, settle the storage form,
// then cut it if needed. Cutting comes last, so sizes and piece limits apply to the stored bytes
// and not to the UTF-8 text.
void Database::emit_values(const KeyPath& record_path, const Record& record, ChunkSink& out) const {
  const bool hbam7 = layout_ == Layout::hbam7;
  const std::size_t simple_max = hbam7 ? kHbam7SimpleMax : kOlderSimpleMax;
  for (const FieldValue& value : record.values) {
    // Ready-made chunks go out untouched, with no encoding, masking or cutting.
    if (value.kind == FieldValue::Kind::chunk) {
      KeyPath path = record_path;
      for (std::uint64_t below : value.below) path.push_back(key(below));
      out.add(path, value.bytes);
      continue;
    }
    const bool is_text = value.kind == FieldValue::Kind::text;
    Bytes stored = is_text ? stored_text(value.text)
                           : (hbam7 ? mask_bytes(value.bytes, kHbam7Mask) : value.bytes);
    Storage storage = value.storage;
    // Must come before the automatic case below, which then picks simple or fragments for the
    // older layout.
    if (storage == Storage::segments && !hbam7) storage = Storage::automatic;
    if (storage == Storage::automatic) {
      // In HBAM7, 300 stored bytes exceed 255 and become fragments if text, segments if binary. In
      // the older layout the same 300 bytes stay simple, and fragments begin above 65535.
      if (stored.size() <= simple_max) {
        storage = Storage::simple;
      } else {
        storage = is_text || !hbam7 ? Storage::fragments : Storage::segments;
      }
    }
    const std::uint32_t column = value.column;
    switch (storage) {
      case Storage::simple:
        out.add(record_path, field_simple(layout_, column, stored));
        break;
      case Storage::keyed:
        require(hbam7, "keyed values exist in HBAM7 files only");
        // The column travels as an encoded key inside the chunk instead of as a numeric ref, so no
        // extra path level is needed.
        out.add(record_path, hbam7::field_long(key(column), stored));
        break;
      case Storage::fragments: {
        // An explicit piece size is used as given, even if it exceeds the room; the packer then
        // throws if a piece cannot fit in a sector.
        std::size_t piece = value.piece_size != 0 ? value.piece_size : std::min(simple_max, room());
        // The column becomes a path level here because the chunk's ref is taken up by the fragment
        // number. With 255-byte pieces, 600 bytes give refs 1, 2 and 3.
        KeyPath path = extended(record_path, {key(column)});
        std::vector<Bytes> pieces = pieces_of(stored, piece);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          out.add(path, field_simple(layout_, u32(i + 1), pieces[i]));
        }
        break;
      }
      case Storage::segments: {
        std::size_t piece =
            value.piece_size != 0 ? value.piece_size : std::min(kSegmentMax, room());
        // Unlike fragments, these parts carry the column and no number, so their order in the
        // stream is all that joins them.
        for (const Bytes& part : pieces_of(stored, piece)) {
          out.add(record_path, hbam7::segment(column, part));
        }
        break;
      }
      case Storage::automatic:
        break;  // resolved above
    }
  }
}

// Writes each record under base/5/id; an empty base, as the older layout passes, gives 5/id at the
// top level. Records keep list order and are not sorted by id.
void Database::emit_records(const KeyPath& base, const RecordList& records, ChunkSink& out) const {
  auto emit_record = [&](const Record& record) {
    emit_values(extended(base, {key(kRecordsKey), key(record.id)}), record, out);
  };
  for (const auto& entry : records) {
    if (const Record* record = std::get_if<Record>(&entry)) {
      emit_record(*record);
      continue;
    }
    const auto& [count, generate] = std::get<std::pair<std::uint64_t, RecordGenerator>>(entry);
    // Generated records are made one at a time and dropped after being emitted, so large counts
    // need little memory. The generator runs anew for each build or write, so it must give the
    // same record for the same index if the outputs are to agree.
    for (std::uint64_t i = 0; i < count; ++i) emit_record(generate(i));
  }
}

// Gives the packed payloads in stream order, before any numbering or chaining; explicit sector
// numbers and chain breaks have no effect here.
std::vector<Bytes> Database::payloads() const {
  std::vector<Bytes> out;
  std::size_t capacity = sector_capacity();
  SectorPacker packer(layout_, capacity,
                      [&](PackedSector sector) { out.push_back(std::move(sector.payload)); });
  emit(packer);
  packer.finish();
  return out;
}

// Builds the whole file in memory. The order is fixed by what each step needs: packing yields the
// first paths, these yield the interior groups, and both counts are needed before numbers can be
// assigned.
RawFile Database::build_raw() const {
  require(!sectors.interior_sectors || layout_ == Layout::hbam7,
          "interior sectors exist in HBAM7 files only");
  std::size_t capacity = sector_capacity();
  std::vector<PackedSector> data;
  SectorPacker packer(layout_, capacity,
                      [&](PackedSector sector) { data.push_back(std::move(sector)); });
  emit(packer);
  packer.finish();

  std::vector<KeyPath> first_paths;
  for (const PackedSector& sector : data) first_paths.push_back(sector.first_path);
  std::vector<std::vector<std::size_t>> groups;
  if (sectors.interior_sectors) groups = interior_groups(first_paths, capacity);
  std::vector<std::uint32_t> numbers = sector_numbers(sectors, data.size() + groups.size());

  RawFile file;
  file.layout = layout_;
  file.version_byte = version_byte;
  file.index_level = groups.empty() ? 1 : 2;
  // With no sectors the highest number is taken as 1, which leaves the sector list empty. For
  // numbers 2 and 5 the list gets four slots, of which 3 and 4 stay unused.
  std::uint32_t highest = numbers.empty() ? 1 : *std::max_element(numbers.begin(), numbers.end());
  file.sectors.resize(highest - 1);  // unused numbers stay empty and unlinked
  for (std::size_t i = 0; i < data.size(); ++i) {
    RawSector& sector = sector_number(file, numbers[i]);
    sector.payload = std::move(data[i].payload);
    bool last = i + 1 == data.size();
    // The link follows the stream, not the file: with numbers 4, 2, 3 the first data sector is
    // number 4 and links to 2. A chain break clears the link although more data sectors follow.
    sector.next = last || breaks_after(sectors, i) ? 0 : static_cast<std::int32_t>(numbers[i + 1]);
  }
  // Interior sectors take the numbers after the data sectors' and form a chain of their own.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::size_t position = data.size() + g;
    RawSector& sector = sector_number(file, numbers[position]);
    sector.payload = interior_sector_payload(groups[g], first_paths, numbers);
    sector.level = 1;
    bool last = g + 1 == groups.size();
    sector.next = last ? 0 : static_cast<std::int32_t>(numbers[position + 1]);
  }
  return file;
}

Bytes Database::build() const {
  return build_raw_file(build_raw());
}

// Writes the same kind of file as build() but streams it, holding at most a batch of sectors plus
// one, so that large databases need not fit in memory. Only the first paths are gathered, and only
// when interior sectors are wanted.
void Database::write(const std::filesystem::path& path) const {
  // SectorWriter links each sector to the next number as it is added, which works only if stream
  // order and file order agree.
  require(sectors.numbers.empty(), "write keeps file order; use build for other numbers");
  require(!sectors.interior_sectors || layout_ == Layout::hbam7,
          "interior sectors exist in HBAM7 files only");
  std::size_t capacity = sector_capacity();
  SectorWriter writer(path, layout_);
  std::vector<KeyPath> first_paths;
  SectorPacker packer(layout_, capacity, [&](PackedSector sector) {
    // Handles the break after the previous sector, whose stream position is count - 1. It must run
    // before add(), while last() still refers to that sector.
    if (writer.count() > 0 && breaks_after(sectors, writer.count() - 1)) writer.last().next = 0;
    if (sectors.interior_sectors) first_paths.push_back(std::move(sector.first_path));
    RawSector raw;
    raw.payload = std::move(sector.payload);
    writer.add(std::move(raw));
  });
  emit(packer);
  packer.finish();

  RawFile header;
  header.layout = layout_;
  header.version_byte = version_byte;
  if (sectors.interior_sectors && !first_paths.empty()) {
    std::vector<std::vector<std::size_t>> groups = interior_groups(first_paths, capacity);
    // A default layout numbers the data sectors 2, 3, 4 and so on, exactly as the writer has
    // placed them. Only children are looked up, so the interior sectors need no entries.
    std::vector<std::uint32_t> numbers = sector_numbers(SectorLayout{}, first_paths.size());
    writer.last().next = 0;  // the data chain ends before the interior sectors
    for (const auto& group : groups) {
      RawSector raw;
      raw.payload = interior_sector_payload(group, first_paths, numbers);
      raw.level = 1;
      writer.add(std::move(raw));
    }
    header.index_level = 2;
  }
  // The header comes last because its index level and sector count are known only after the stream
  // has been packed.
  writer.finish(header);
}

// ---- HBAM7 ----

Hbam7Table& Hbam7Table::column(std::uint64_t number, std::string_view column_name) {
  columns[number] = std::string(column_name);
  return *this;
}

Hbam7Table& Hbam7Table::column(std::uint64_t number, std::string_view column_name,
                               const FieldSpec& wanted) {
  // Stores the definition beside the name under the same number; calling this again for a number
  // replaces both.
  definitions[number] = field_definition(wanted);
  return column(number, column_name);
}

Bytes field_definition(const FieldSpec& wanted) {
  // Fields are written at fixed offsets, the last being the two bytes at 24. Bytes 4 to 7 and 16
  // to 21 are not set from the spec and stay zero.
  Bytes bytes(26, 0);
  auto put = [&bytes](std::size_t at, std::uint64_t value, unsigned width) {
    const Bytes word = be_bytes(value, width);
    std::copy(word.begin(), word.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  bytes[0] = wanted.kind;
  bytes[1] = wanted.type;
  put(2, wanted.stamp, 2);
  bytes[8] = wanted.indexes;
  bytes[9] = wanted.storage;
  put(10, wanted.auto_enter, 2);
  put(12, wanted.validation, 4);
  put(22, wanted.max_characters, 2);
  put(24, wanted.repetitions, 2);
  return bytes;
}

// Lays out the tag, a one-byte length and then the key, so tag 2 with the one-byte key 05 gives 02
// 01 05. The length byte is what limits the key to 255 bytes.
Bytes tagged_key(std::uint8_t tag, const Bytes& key) {
  require(key.size() <= 255, "a tagged key holds at most 255 bytes");
  Bytes bytes{tag, static_cast<std::uint8_t>(key.size())};
  append(bytes, key);
  return bytes;
}

// Encodes a value from 128 to 65663 in three bytes: a marker byte, then the value less 128, high
// byte first. For 300 the remainder is 172, giving D0 00 AC.
Bytes wide_key(std::uint64_t value) {
  require(value >= kTableKeyBase && value <= kTableKeyBase + 0xFFFF, "no three-byte key form");
  const std::uint64_t low = value - kTableKeyBase;
  return {0xD0, static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low)};
}

// Starts with the number of streams in two bytes, then gives each stream eight bytes, four for its
// type and four for its length. Two streams make 18 bytes.
Bytes stream_directory(const std::vector<std::pair<std::string, std::uint32_t>>& streams) {
  Bytes bytes = be_bytes(streams.size(), 2);
  for (const auto& [type, length] : streams) {
    require(type.size() == 4, "a stream type has four characters");
    bytes.insert(bytes.end(), type.begin(), type.end());
    append(bytes, be_bytes(length, 4));
  }
  return bytes;
}

Bytes original_name_stream(std::string_view kind, std::string_view name) {
  const Bytes stored_kind = hbam7_text(kind);
  const Bytes stored_name = hbam7_text(name);
  // The limits apply to the encoded forms, because those lengths are written below, one byte for
  // the kind and two for the name.
  require(stored_kind.size() <= 255 && stored_name.size() <= 65535, "name stream too long");
  Bytes bytes = be_bytes(1, 4);
  bytes.push_back(static_cast<std::uint8_t>(stored_kind.size()));
  append(bytes, stored_kind);
  append(bytes, be_bytes(stored_name.size(), 2));
  append(bytes, stored_name);
  return bytes;
}

Bytes picture_size(std::uint16_t width, std::uint16_t height) {
  return concat({be_bytes(width, 2), be_bytes(height, 2)});
}

// Builds a block with fixed offsets up to the markers: separators at 15 to 22, the day-first flag
// at 24, and the am marker's length at 29. The pm marker follows directly, so its place depends on
// the length of the am marker.
Bytes conventions_block(const ConventionsSpec& wanted) {
  Bytes block(15, 0);
  // Each separator is one UTF-16 unit, high byte first, so a comma is written as 00 2C.
  for (char16_t unit : {wanted.thousands, wanted.decimal, wanted.date, wanted.time}) {
    block.push_back(static_cast<std::uint8_t>(unit >> 8));
    block.push_back(static_cast<std::uint8_t>(unit));
  }
  block.push_back(0);
  block.push_back(wanted.day_first ? 1 : 0);
  block.insert(block.end(), 4, 0);
  for (const std::string& marker : {wanted.am, wanted.pm}) {
    const Bytes stored = hbam7_text(marker);
    block.push_back(static_cast<std::uint8_t>(stored.size()));
    block.insert(block.end(), stored.begin(), stored.end());
  }
  // Pads to at least 317 bytes; a block that long markers have already made longer is left uncut.
  if (block.size() < 317) block.resize(317, 0);
  return block;
}

ConventionsSpec us_conventions() {
  return {};
}
ConventionsSpec uk_conventions() {
  return {u',', u'.', u'/', u':', true, "", ""};
}
ConventionsSpec german_conventions() {
  return {u'.', u',', u'.', u':', true, "", ""};
}
ConventionsSpec turkish_conventions() {
  return {u'.', u',', u'.', u':', true, " \u00D6\u00D6", " \u00D6S"};
}

// The bytes must already be in stored form; field_text() does the encoding for text. Setting the
// same ref again replaces the earlier bytes.
Hbam7Table& Hbam7Table::field_ref(std::uint64_t number, std::uint32_t ref, Bytes stored) {
  field_refs[number][ref] = std::move(stored);
  return *this;
}

Hbam7Table& Hbam7Table::field_text(std::uint64_t number, std::uint32_t ref, std::string_view utf8) {
  return field_ref(number, ref, hbam7_text(utf8));
}

Hbam7Table& Hbam7Table::value_list_ref(std::uint64_t number, std::uint64_t list_id) {
  // Real files hold more behind the id (00 00 60 02 01 00 00 EE 5E FF seen).
  return field_ref(number, kFieldValueListRef,
                   concat({tagged_key(0x02, hbam7::key_bytes(list_id)),
                           {0x00, 0x00, 0x60, 0x02, 0x01, 0x00, 0x00, 0xEE, 0x5E, 0xFF}}));
}

Hbam7Table& Hbam7Table::compiled_calculation(std::uint64_t number, Bytes compiled_form) {
  compiled[number] = std::move(compiled_form);
  return *this;
}

// Encodes the text at once, unlike a record's text value, so emit_global() can write the stored
// bytes as they are. The declared length is left unset and then follows the stored size.
Hbam7Table& Hbam7Table::global_text(std::uint64_t field, std::string_view utf8,
                                    GlobalSpec::Form form, std::size_t piece_size) {
  globals.push_back(GlobalSpec{field, hbam7_text(utf8), form, piece_size, std::nullopt});
  return *this;
}

// Masked here, at the time of the call, for the same reason; passing bytes that are already masked
// would apply the mask twice.
Hbam7Table& Hbam7Table::global_bytes(std::uint64_t field, const Bytes& bytes, GlobalSpec::Form form,
                                     std::size_t piece_size) {
  globals.push_back(
      GlobalSpec{field, mask_bytes(bytes, kHbam7Mask), form, piece_size, std::nullopt});
  return *this;
}

Hbam7Table& Hbam7Table::record(std::uint64_t record_id, std::vector<FieldValue> values) {
  record_list.emplace_back(Record{record_id, std::move(values)});
  return *this;
}

Hbam7Table& Hbam7Table::records(std::uint64_t count, RecordGenerator generate) {
  record_list.emplace_back(std::make_pair(count, std::move(generate)));
  return *this;
}

// Creates an object with just its data segments; the directory, name and size start out absent. An
// empty order writes the segments in ascending number.
Hbam7Table& Hbam7Table::pool_object(std::uint64_t object_id, Bytes bytes, std::size_t piece_size,
                                    std::vector<std::uint32_t> order) {
  pool.push_back(PoolObject{object_id, std::move(bytes), piece_size, std::move(order), {}, {}, {}});
  return *this;
}

// The path is relative to the table's key, and the chunk comes after everything else in the
// table's section.
Hbam7Table& Hbam7Table::raw(std::vector<std::uint64_t> below, Bytes chunk) {
  raw_chunks.emplace_back(std::move(below), std::move(chunk));
  return *this;
}

// Returns the existing table when the id is known, so a description can be extended in steps.
// Leaving the name out keeps a name given earlier.
Hbam7Table& Hbam7Database::table(std::uint64_t id, std::optional<std::string_view> name) {
  auto [entry, created] = tables_.try_emplace(id, id);
  if (name) entry->second.name = std::string(*name);
  return entry->second;
}

std::vector<std::uint64_t> Hbam7Database::section_keys() const {
  std::vector<std::uint64_t> keys;
  if (conventions) keys.push_back(kConventionsKey);
  bool any_named = std::any_of(tables_.begin(), tables_.end(),
                               [](const auto& entry) { return entry.second.name.has_value(); });
  // The catalogue is listed only if something would be written in it. Tables without a name still
  // get their own section but do not call for a catalogue.
  if (any_named || !occurrences.empty() || !relationships.empty() || !raw_relationships.empty()) {
    keys.push_back(kCatalogueKey);
  }
  for (const auto& [id, table] : tables_) keys.push_back(id + kTableKeyBase);
  return keys;
}

void Hbam7Database::emit_section(std::uint64_t first_key, ChunkSink& out) const {
  if (first_key == kConventionsKey && conventions) {
    out.add({key(kConventionsKey)}, hbam7::segment(kConventionsSegment, *conventions));
    return;
  }
  if (first_key == kCatalogueKey) {
    emit_catalogue(out);
    return;
  }
  // Undoes the offset added in section_keys(): key 129 leads back to table 1.
  auto table = tables_.find(first_key - kTableKeyBase);
  if (table != tables_.end()) emit_table(table->second, out);
}

// Writes table names under 3/16/5/(id + 128) and skips unnamed tables. The occurrence list (17)
// and relationship list (251) follow, so the list keys ascend within the section.
void Hbam7Database::emit_catalogue(ChunkSink& out) const {
  for (const auto& [id, table] : tables_) {
    if (!table.name) continue;
    KeyPath path{key(kCatalogueKey), key(kTableListKey), key(kDefinitionKey),
                 key(id + kTableKeyBase)};
    out.add(path, hbam7::field_simple(kHbam7NameRef, hbam7_text(*table.name)));
  }
  emit_graph(out);
}

void Hbam7Database::emit_graph(ChunkSink& out) const {
  for (const OccurrenceSpec& occurrence : occurrences) {
    KeyPath path{key(kCatalogueKey), key(kOccurrenceListKey), key(kDefinitionKey),
                 key(occurrence.key)};
    // The occurrence's own key is only in the path; the table it stands for is named inside the
    // definition, by id plus 128. The tail is filled with zeros.
    Bytes definition = concat({{0x02, 0x01, occurrence.source},
                               tagged_key(0x03, key(occurrence.table_id + kTableKeyBase)),
                               Bytes(kOccurrenceTail, 0)});
    out.add(path, hbam7::field_simple(kDesignRecordRef, definition));
    out.add(path, hbam7::field_simple(kHbam7NameRef, hbam7_text(occurrence.name)));
  }
  // Works on a copy of the raw relationships, so the const database stays unchanged and modelled
  // relationships can be merged in by id.
  std::map<std::uint64_t, std::pair<Bytes, std::map<std::uint32_t, Bytes>>> records =
      raw_relationships;
  for (const RelationshipSpec& relationship : relationships) {
    // If a raw relationship has the same id, its definition is replaced, but predicates are
    // replaced number by number: one modelled predicate overrides number 1 and leaves raw numbers
    // 2 and 3 in place.
    auto& [definition, predicates] = records[relationship.id];
    definition =
        concat({tagged_key(0x04, wide_key(relationship.left)),
                tagged_key(0x04, wide_key(relationship.right)), Bytes(kRelationshipTail, 0)});
    for (std::size_t i = 0; i < relationship.predicates.size(); ++i) {
      const PredicateSpec& predicate = relationship.predicates[i];
      predicates[u32(i + 1)] = concat({{predicate.op},
                                       tagged_key(0x02, key(predicate.left_field)),
                                       tagged_key(0x02, key(predicate.right_field))});
    }
  }
  for (const auto& [id, record] : records) {
    KeyPath path{key(kCatalogueKey), key(kRelationshipListKey), key(kDefinitionKey), key(id)};
    out.add(path, hbam7::field_simple(kDesignRecordRef, record.first));
    for (const auto& [number, predicate] : record.second) {
      out.add(extended(path, {key(kPredicateListKey)}), hbam7::field_simple(number, predicate));
    }
  }
}

// A column's definition chunks in the order real files keep them: ref 2, the references up to
// 5, the compiled calculation under sub-key 5, the references up to 15, the name (16), the rest.
void Hbam7Database::emit_column(const Hbam7Table& table, const KeyPath& base, std::uint64_t number,
                                ChunkSink& out) const {
  KeyPath path = extended(base, {key(kCatalogueKey), key(kDefinitionKey), key(number)});
  const auto definition = table.definitions.find(number);
  if (definition != table.definitions.end()) {
    out.add(path, hbam7::field_simple(kFieldDefinitionRef, definition->second));
  }
  const auto refs = table.field_refs.find(number);
  // Emits the refs within a closed range. The ranges used leave out 16, which belongs to the
  // column name, and everything below 3, where 2 belongs to the definition.
  auto emit_refs = [&](std::uint32_t low, std::uint32_t high) {
    if (refs == table.field_refs.end()) return;
    for (const auto& [ref, stored] : refs->second) {
      if (ref >= low && ref <= high) out.add(path, hbam7::field_simple(ref, stored));
    }
  };
  emit_refs(3, 5);
  const auto compiled_form = table.compiled.find(number);
  if (compiled_form != table.compiled.end()) {
    out.add(extended(path, {key(kCalculationSubKey)}),
            hbam7::field_simple(kCompiledCalculationRef, compiled_form->second));
  }
  emit_refs(6, 15);
  const auto column_name = table.columns.find(number);
  if (column_name != table.columns.end()) {
    out.add(path, hbam7::field_simple(kHbam7NameRef, hbam7_text(column_name->second)));
  }
  emit_refs(17, 0xFFFF);
}

// Writes a global in one of three forms below the table's globals key. The stored bytes are
// already encoded or masked, so they are only cut and wrapped here.
void Hbam7Database::emit_global(const KeyPath& base, const GlobalSpec& global,
                                ChunkSink& out) const {
  const KeyPath section = extended(base, {key(kGlobalsKey)});
  const std::uint32_t field = u32(global.field);
  switch (global.form) {
    case GlobalSpec::Form::simple:
      out.add(section, hbam7::field_simple(field, global.stored));
      return;
    case GlobalSpec::Form::segments:
      for (const Bytes& part : pieces_of(global.stored, global.piece_size)) {
        out.add(section, hbam7::segment(field, part));
      }
      return;
    case GlobalSpec::Form::long_one: {
      const KeyPath path = extended(section, {key(global.field)});
      // A declared length overrides the real one in the leading chunk, so a description can
      // announce a length that differs from the data that follows.
      const std::uint64_t length = global.declared_length.value_or(global.stored.size());
      out.add(path, hbam7::field_simple(
                        0, concat({be_bytes(length, 4), be_bytes(length, 4), be_bytes(4, 4)})));
      const std::vector<Bytes> pieces = pieces_of(global.stored, global.piece_size);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Only a final piece of at most 255 bytes is written as a simple chunk. With pieces of
        // 400, 1000 bytes become two segments and a simple chunk of 200; with pieces of 600, both
        // 600 and 400 are segments.
        const bool last_short = i + 1 == pieces.size() && pieces[i].size() <= kHbam7SimpleMax;
        out.add(path, last_short ? hbam7::field_simple(u32(i + 1), pieces[i])
                                 : hbam7::segment(u32(i + 1), pieces[i]));
      }
      return;
    }
  }
}

// Emits the parts in ascending order of their keys below the table: columns (3), records (5),
// globals (8), pool (31). Raw chunks come last whatever their keys are.
void Hbam7Database::emit_table(const Hbam7Table& table, ChunkSink& out) const {
  const KeyPath base{key(table.id + kTableKeyBase)};
  // Collects column numbers from names, refs and compiled calculations, so a column without a name
  // is still written, and one present in several maps is written once.
  std::set<std::uint64_t> numbers;
  for (const auto& entry : table.columns) numbers.insert(entry.first);
  for (const auto& entry : table.field_refs) numbers.insert(entry.first);
  for (const auto& entry : table.compiled) numbers.insert(entry.first);
  for (std::uint64_t number : numbers) emit_column(table, base, number, out);
  emit_records(base, table.record_list, out);
  for (const GlobalSpec& global : table.globals) emit_global(base, global, out);
  for (const PoolObject& object : table.pool) emit_pool_object(base, object, out);
  for (const auto& [below, chunk] : table.raw_chunks) {
    KeyPath path = base;
    for (std::uint64_t value : below) path.push_back(key(value));
    out.add(path, chunk);
  }
}

void Hbam7Database::emit_pool_object(const KeyPath& base, const PoolObject& object,
                                     ChunkSink& out) const {
  std::size_t piece = object.piece_size != 0 ? object.piece_size : std::min(kSegmentMax, room());
  std::vector<Bytes> pieces = pieces_of(object.bytes, piece);
  // The order may repeat or leave out segment numbers, which allows shuffled, duplicated or
  // incomplete objects. With three pieces, an order of 2, 1, 2 writes the second piece twice and
  // the third not at all.
  std::vector<std::uint32_t> order = object.order;
  if (order.empty()) {
    for (std::size_t i = 0; i < pieces.size(); ++i) order.push_back(u32(i + 1));
  }
  KeyPath path = extended(base, {key(kPoolKey), key(kDefinitionKey), key(object.id)});
  // The optional parts are written before the segments, each only if it was set.
  if (object.directory) out.add(path, hbam7::field_simple(kStreamDirectoryRef, *object.directory));
  if (object.name) out.add(path, hbam7::field_long(Bytes{'F', 'N', 'A', 'M'}, *object.name));
  if (object.size) out.add(path, hbam7::data_skip(Bytes{'S', 'I', 'Z', 'E'}, *object.size));
  for (std::uint32_t number : order) {
    // Segment numbers start at 1, so 0 must be refused before the subtraction below.
    require(number >= 1 && number <= pieces.size(), "segment number outside the object");
    out.add(path, hbam7::segment(number, pieces[number - 1]));
  }
}

// ---- older layout ----

OlderDatabase& OlderDatabase::column(std::uint64_t number, std::string_view name,
                                     Bytes type_bytes) {
  columns_[number] = Column{std::string(name), std::move(type_bytes)};
  return *this;
}

OlderDatabase& OlderDatabase::record(std::uint64_t record_id, std::vector<FieldValue> values) {
  records_.emplace_back(Record{record_id, std::move(values)});
  return *this;
}

OlderDatabase& OlderDatabase::records(std::uint64_t count, RecordGenerator generate) {
  records_.emplace_back(std::make_pair(count, std::move(generate)));
  return *this;
}

// Columns and records sit directly at the top level here, with no table key above them. An empty
// part is not listed and so writes nothing.
std::vector<std::uint64_t> OlderDatabase::section_keys() const {
  std::vector<std::uint64_t> keys;
  if (!columns_.empty()) keys.push_back(kCatalogueKey);
  if (!records_.empty()) keys.push_back(kRecordsKey);
  return keys;
}

void OlderDatabase::emit_section(std::uint64_t first_key, ChunkSink& out) const {
  if (first_key == kRecordsKey) {
    // The empty base places the records at 5/id.
    emit_records({}, records_, out);
    return;
  }
  for (const auto& [number, column] : columns_) {
    KeyPath path{key(kCatalogueKey), key(kDefinitionKey), key(number)};
    out.add(path, older::field_simple(kOlderNameRef, mac_roman(column.name)));
    // A column declared without type bytes gets just its name chunk.
    if (!column.type_bytes.empty()) {
      out.add(path, older::field_simple(kOlderTypeRef, column.type_bytes));
    }
  }
}

// ---- hand-made files and damage ----

RawFile raw_file(Layout layout, std::vector<Bytes> payloads) {
  RawFile file;
  file.layout = layout;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    RawSector sector;
    sector.payload = std::move(payloads[i]);
    // Payload i lies in sector i + 2, so its successor is i + 3; the last sector gets 0, which
    // ends the chain.
    sector.next = i + 1 < payloads.size() ? static_cast<std::int32_t>(i + 3) : 0;
    file.sectors.push_back(std::move(sector));
  }
  return file;
}

// The first stored sector is number 2. Testing for numbers below 2 first keeps the unsigned
// subtraction from wrapping around.
RawSector& sector_number(RawFile& file, std::size_t number) {
  if (number < 2 || number - 2 >= file.sectors.size()) {
    throw std::out_of_range("no such sector in the built file");
  }
  return file.sectors[number - 2];
}

// The sector being changed must exist, but the target is not checked, so links to missing sectors
// and loops can be made on purpose.
void link(RawFile& file, std::size_t from, std::int32_t to) {
  sector_number(file, from).next = to;
}

// Keeps the bytes in front of the given sector. A number one past the last sector of a complete
// file returns the file whole; only an offset beyond the end throws.
Bytes cut_before_sector(const Bytes& file, Layout layout, std::size_t number) {
  std::size_t end = sector_offset(layout, number);
  if (end > file.size()) throw std::out_of_range("the file ends before that sector");
  return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace kelpsift::test
