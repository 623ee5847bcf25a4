// Writes design descriptions as the chunks the files hold, sorted by path, into a database.
#include "support/design_builder.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "support/text_encoder.h"

namespace kelpsift::test {

namespace {

using Path = std::vector<std::uint64_t>;

// First keys of the catalogues. Below each one, kHeaderKey leads to the count and order and
// kObjectsKey to the entries, so script 7 lies at {17, 5, 7}. Security has one more level: {23, 1}
// accounts, {23, 2} privilege sets, {23, 3} extended privileges.
constexpr std::uint64_t kLayoutsKey = 4;
constexpr std::uint64_t kThemesKey = 6;
constexpr std::uint64_t kCustomFunctionsKey = 16;
constexpr std::uint64_t kScriptsKey = 17;
constexpr std::uint64_t kSecurityKey = 23;
constexpr std::uint64_t kValueListsKey = 33;
constexpr std::uint64_t kHeaderKey = 1;
constexpr std::uint64_t kOrderKey = 3;
constexpr std::uint64_t kObjectsKey = 5;
constexpr std::uint32_t kCountRef = 4;
constexpr std::uint32_t kNameRef = 16;
constexpr std::uint32_t kUuidRef = 216;
constexpr std::uint32_t kFlagsRef = 240;
// Added to an occurrence key wherever a layout message names it: occurrence 129 is written as
// 0x104081. References outside the messages use occurrence_reference instead.
constexpr std::uint64_t kOccurrenceBase = 0x104000;
constexpr std::size_t kSimpleMax = 255;
constexpr std::size_t kPieceSize = 1000;
// Must stay ascending, because order_tail takes the first size that is large enough.
constexpr std::size_t kTailSizes[] = {1, 2, 4, 6, 8};
constexpr std::uint8_t kLineEnd = 0x0D;

// Throws on a description that cannot be encoded, so the test stops there instead of producing a
// file with cut-off bytes.
void require(bool condition, const char* what) {
  if (!condition) throw std::invalid_argument(what);
}

// Takes a by value so that callers building up a buffer can move it in and append without copying
// it each time.
Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Path extended(Path path, std::initializer_list<std::uint64_t> keys) {
  path.insert(path.end(), keys.begin(), keys.end());
  return path;
}

// Masked text; lines encoded one by one and joined by a masked 0x0D, as the files keep
// line ends (each encoding ends in the state it started in).
Bytes lines_text(const std::vector<std::string>& lines) {
  Bytes out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator is masked by hand because it is added after the encoding. It goes between
    // lines only, so {"a", "b"} yields two encodings with one line end and none behind the last.
    if (i > 0) out.push_back(kLineEnd ^ kHbam7Mask);
    out = joined(std::move(out), hbam7_text(lines[i]));
  }
  return out;
}

std::string joined_text(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(separator);
    out += parts[i];
  }
  return out;
}

// The chunks of a description, each with the key values of its path.
class ChunkList {
 public:
  // The order of calls matters only among chunks of the same path; add_to sorts the rest.
  void add(const Path& path, Bytes chunk) { chunks_.emplace_back(path, std::move(chunk)); }

  // Stores one value under ref. Simple and segment forms carry ref in the chunk itself at path,
  // while pieces turn ref into a further key and number their chunks below it. Automatic picks
  // simple up to 255 bytes and pieces from 256.
  void value(const Path& path, std::uint32_t ref, const Bytes& stored, ValueForm form) {
    if (form == ValueForm::automatic) {
      form = stored.size() <= kSimpleMax ? ValueForm::simple : ValueForm::pieces;
    }
    switch (form) {
      case ValueForm::simple:
        add(path, hbam7::field_simple(ref, stored));
        break;
      case ValueForm::segment:
        add(path, hbam7::segment(ref, stored));
        break;
      case ValueForm::pieces:
      // Automatic was resolved above and cannot arrive here.
      case ValueForm::automatic:
        pieces(extended(path, {ref}), stored);
        break;
    }
  }

  // The name is written for every entry, but an empty uuid or flags of 0 leave no chunk at all.
  void entry(const Path& catalogue, const DesignEntry& entry) {
    const Path path = extended(catalogue, {kObjectsKey, entry.id});
    value(path, kNameRef, hbam7_text(entry.name), ValueForm::automatic);
    if (!entry.uuid.empty()) value(path, kUuidRef, entry.uuid, ValueForm::simple);
    if (entry.flags != 0) value(path, kFlagsRef, be_bytes(entry.flags, 8), ValueForm::simple);
  }

  // The header with the count and, when asked, the display order of ids.
  void header(const Path& catalogue, const std::vector<std::uint64_t>& ids, bool order) {
    // The count covers all ids given, folder entries and folder ends among them. Order items are
    // keyed by position from 1, with the id in the tail: ids {5, 9} give 1 -> 5 and 2 -> 9.
    const Path head = extended(catalogue, {kHeaderKey});
    add(head, hbam7::field_simple(kCountRef, be_bytes(ids.size(), 4)));
    if (!order) return;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      add(extended(head, {kOrderKey}), hbam7::data_skip(be_bytes(i + 1, 4), order_tail(ids[i])));
    }
  }

  // Sorted by path; chunks of one path keep their order.
  void add_to(Database& db) {
    // Vectors compare key by key with a prefix first, so {17, 5, 7} comes before {17, 5, 7, 5, 1}.
    // The sort has to be stable: the length chunk and numbered pieces of a long value share one
    // path and would otherwise get mixed up.
    std::stable_sort(chunks_.begin(), chunks_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The chunks are moved out, so a list can be written to a database only once.
    for (auto& [path, chunk] : chunks_) db.raw(path, std::move(chunk));
  }

 private:
  void pieces(const Path& path, const Bytes& stored) {
    // Ref 0 holds the total length and the pieces follow from number 1. 2100 bytes become segments
    // 1 and 2 of 1000 bytes and a simple chunk 3 of 100; with 2300 bytes the last 300 exceed 255
    // and stay a segment. An empty value leaves just the length chunk.
    add(path, hbam7::field_simple(0, be_bytes(stored.size(), 4)));
    std::size_t number = 1;
    for (std::size_t at = 0; at < stored.size(); at += kPieceSize, ++number) {
      const std::size_t end = std::min(stored.size(), at + kPieceSize);
      const Bytes piece(stored.begin() + static_cast<std::ptrdiff_t>(at),
                        stored.begin() + static_cast<std::ptrdiff_t>(end));
      const bool last = end == stored.size();
      const auto index = static_cast<std::uint32_t>(number);
      add(path, last && piece.size() <= kSimpleMax ? hbam7::field_simple(index, piece)
                                                   : hbam7::segment(index, piece));
    }
  }

  // [len][key], padded with zero bytes to the next length a keyed item's tail may have (the
  // files seen use two-byte tails only: ids below 128).
  static Bytes order_tail(std::uint64_t id) {
    // A one-byte key makes a two-byte tail that needs no padding; a two-byte key makes three bytes
    // and is padded to four. A tail longer than 8 bytes would be returned as it is.
    Bytes tail = short_key(id);
    for (const std::size_t size : kTailSizes) {
      if (size >= tail.size()) {
        tail.resize(size, 0);
        break;
      }
    }
    return tail;
  }

  std::vector<std::pair<Path, Bytes>> chunks_;
};

// Works for descriptions that hold a DesignEntry named entry. Accounts carry their id directly, so
// add_to collects theirs itself.
template <class Described>
std::vector<std::uint64_t> ids_of(const std::vector<Described>& described) {
  std::vector<std::uint64_t> ids;
  for (const Described& one : described) ids.push_back(one.entry.id);
  return ids;
}

template <class Described>
void write_entries(ChunkList& out, const Path& catalogue, const std::vector<Described>& described,
                   bool order) {
  // An empty catalogue leaves no chunks, not even a header with count 0.
  if (described.empty()) return;
  out.header(catalogue, ids_of(described), order);
  for (const Described& one : described) out.entry(catalogue, one.entry);
}

void write_script(ChunkList& out, const ScriptSpec& script) {
  const Path path = {kScriptsKey, kObjectsKey, script.entry.id};
  Bytes list;
  // Given list bytes replace only the step list; the uuids and comments of steps are still written
  // below.
  if (script.list_bytes) {
    list = *script.list_bytes;
  } else {
    for (const StepSpec& step : script.steps) list = joined(std::move(list), step_record(step));
  }
  // Each step takes 28 bytes, so in automatic form nine steps (252 bytes) fit one simple chunk and
  // ten (280) go into pieces.
  if (!list.empty()) out.value(path, 4, list, script.list_form);
  for (const StepSpec& step : script.steps) {
    // Uuid and comment live under the step's data key, so without one they are not stored.
    if (!step.data_key) continue;
    const Path data = extended(path, {kObjectsKey, *step.data_key});
    if (!step.uuid.empty()) out.value(data, kUuidRef, step.uuid, ValueForm::simple);
    if (step.comment) {
      out.value(extended(data, {128}), 1, hbam7_text(*step.comment), step.comment_form);
    }
  }
}

void write_layout(ChunkList& out, const LayoutSpec& layout) {
  const Path path = {kLayoutsKey, kObjectsKey, layout.entry.id};
  // Given bytes take precedence over the generated ones, and giving empty bytes leaves the chunk
  // out. The same holds for the objects below.
  const Bytes settings = layout.settings_bytes ? *layout.settings_bytes : layout_settings(layout);
  if (!settings.empty()) out.value(path, 2, settings, ValueForm::segment);
  const Bytes objects = layout.objects_bytes ? *layout.objects_bytes : layout_objects(layout);
  if (!objects.empty()) out.value(path, 7, objects, layout.objects_form);
  if (layout.theme) out.value(path, 11, short_key(*layout.theme), ValueForm::simple);
  for (const LayoutObjectSpec& object : layout.objects) {
    // Object names are not part of the object message; they are stored under the object's id below
    // the layout.
    if (object.name.empty()) continue;
    out.value(extended(path, {kObjectsKey, object.id}), kNameRef, hbam7_text(object.name),
              ValueForm::automatic);
  }
}

}  // namespace

// ---- byte forms ----

Bytes key_reference(std::uint64_t key) {
  // Two length bytes precede the key, the first counting the second as well: a one-byte key k
  // becomes 02 01 k.
  const Bytes bytes = hbam7::key_bytes(key);
  return joined(
      {static_cast<std::uint8_t>(bytes.size() + 1), static_cast<std::uint8_t>(bytes.size())},
      bytes);
}

Bytes occurrence_reference(std::uint64_t key) {
  // Subtracting 128 maps this range onto 0 to 65535, exactly what the two bytes can hold. Key 300
  // is stored as 172, giving 04 03 D0 00 AC.
  require(key >= 128 && key <= 65663, "an occurrence key outside 128 to 65663");
  const std::uint64_t stored = key - 128;
  return {0x04, 0x03, 0xD0, static_cast<std::uint8_t>(stored >> 8),
          static_cast<std::uint8_t>(stored & 0xFF)};
}

Bytes short_key(std::uint64_t key) {
  // Unlike key_reference, this has a single length byte in front.
  const Bytes bytes = hbam7::key_bytes(key);
  return joined({static_cast<std::uint8_t>(bytes.size())}, bytes);
}

namespace protobuf {

Bytes varint(std::uint64_t value) {
  // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
  // The loop body runs before the test, so 0 still yields one byte.
  Bytes out;
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
  return out;
}

Bytes tag(std::uint32_t number, std::uint8_t wire) {
  // Widened before the shift so that a large field number keeps its upper bits. Field 2 with wire
  // type 2 gives 0x12.
  return varint(std::uint64_t{number} << 3 | wire);
}

Bytes varint_field(std::uint32_t number, std::uint64_t value) {
  return joined(tag(number, 0), varint(value));
}

Bytes double_field(std::uint32_t number, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Bytes out = tag(number, 1);
  // Shifting writes the lowest byte first whatever the byte order of the machine, as the wire
  // format requires.
  for (unsigned i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

Bytes message_field(std::uint32_t number, const Bytes& message) {
  // The length prefix counts the message bytes only; an empty message is still written, with
  // length 0.
  return joined(joined(tag(number, 2), varint(message.size())), message);
}

Bytes fixed32_field(std::uint32_t number, std::uint32_t value) {
  Bytes out = tag(number, 5);
  for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

}  // namespace protobuf

DesignEntry folder_entry(std::uint64_t id, std::string name, bool hidden) {
  return {id, std::move(name), kOpensFolderFlag | (hidden ? kHiddenFlag : 0), {}};
}

// The end marker is an entry with its own id, so it takes a place in the count and display order
// like any other.
DesignEntry folder_end(std::uint64_t id) {
  return {id, "--", kClosesFolderFlag, {}};
}

// ---- steps ----

Bytes step_record(const StepSpec& step) {
  // Starts as zeros, so places left unset read as zero. Used are bytes 0-3 data key, 6-11 target,
  // 12-16 target field, 20-21 type and 24-27 options.
  Bytes record(28, 0);
  auto place = [&record](std::size_t offset, std::size_t room, const Bytes& bytes) {
    // key_reference adds two bytes, so a data key may have at most two key bytes, a target four
    // and a target field three.
    require(bytes.size() <= room, "a step reference larger than its place");
    std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  if (step.data_key) place(0, 4, key_reference(*step.data_key));
  if (step.target) {
    // Type 76 names an occurrence, whose key must lie in 128 to 65663 or the call throws; other
    // types store a plain key reference.
    place(6, 6, step.type == 76 ? occurrence_reference(*step.target) : key_reference(*step.target));
  }
  if (step.target_field) place(12, 5, key_reference(*step.target_field));
  // A disabled step keeps its type as a negative 16-bit number: 76 becomes FF B4.
  const auto stored_type = static_cast<std::uint16_t>(step.enabled ? step.type : -step.type);
  place(20, 2, be_bytes(stored_type, 2));
  place(24, 4, be_bytes(step.options, 4));
  return record;
}

StepSpec plain_step(std::int16_t type, std::uint32_t options) {
  StepSpec step;
  step.type = type;
  step.options = options;
  return step;
}

StepSpec go_to_layout(std::uint64_t layout) {
  StepSpec step = plain_step(6, 0x08);
  step.target = layout;
  return step;
}

StepSpec perform_script(std::uint64_t script, bool other_file) {
  StepSpec step = plain_step(1, other_file ? 0x10 : 0);
  step.target = script;
  return step;
}

StepSpec set_field(std::uint64_t occurrence, std::uint64_t field) {
  StepSpec step = plain_step(76, 0x4001);
  step.target = occurrence;
  step.target_field = field;
  return step;
}

// The text is not part of the 28-byte record. write_script stores it under the data key, which is
// why the key is required here.
StepSpec comment_step(std::uint64_t data_key, std::string text) {
  StepSpec step = plain_step(89);
  step.data_key = data_key;
  step.comment = std::move(text);
  return step;
}

// ---- layouts ----

Bytes layout_object_message(const LayoutObjectSpec& object) {
  using namespace protobuf;
  Bytes out = joined(varint_field(1, object.kind), varint_field(2, object.id));
  out = joined(std::move(out), varint_field(3, object.options));
  if (object.bounds) {
    const LayoutBoundsSpec& b = *object.bounds;
    // The order is top, left, bottom, right, so the vertical coordinate comes first in each pair.
    Bytes bounds = joined(double_field(1, b.top), double_field(2, b.left));
    bounds = joined(joined(std::move(bounds), double_field(3, b.bottom)), double_field(4, b.right));
    out = joined(std::move(out), message_field(4, bounds));
  }
  for (const std::uint64_t child : object.children)
    out = joined(std::move(out), varint_field(6, child));
  if (object.field) {
    const LayoutFieldSpec& f = *object.field;
    Bytes place = joined(varint_field(1, kOccurrenceBase + f.occurrence), varint_field(2, f.field));
    place = joined(std::move(place), varint_field(3, f.repetition));
    // The place is wrapped twice: it is field 2 of a message that is itself field 8 of the object.
    out = joined(std::move(out), message_field(8, message_field(2, place)));
  }
  return out;
}

// With neither occurrence nor width the result is empty, and write_layout then stores no settings
// chunk.
Bytes layout_settings(const LayoutSpec& layout) {
  Bytes out;
  if (layout.occurrence) out = protobuf::varint_field(2, kOccurrenceBase + *layout.occurrence);
  if (layout.width) out = joined(std::move(out), protobuf::double_field(8, *layout.width));
  return out;
}

Bytes layout_objects(const LayoutSpec& layout) {
  Bytes out;
  // Root ids come first, then all objects side by side. Nesting is expressed only by the child ids
  // inside each object, and nothing here checks that those ids or the roots exist.
  for (const std::uint64_t root : layout.roots)
    out = joined(std::move(out), protobuf::varint_field(1, root));
  for (const LayoutObjectSpec& object : layout.objects) {
    out = joined(std::move(out), protobuf::message_field(2, layout_object_message(object)));
  }
  return out;
}

// ---- value lists ----

Bytes value_list_source(const ValueListSpec& list) {
  // Without a primary field there is no source, and add_to leaves out the ref 2 chunk; a list of
  // custom values alone takes this way.
  if (!list.primary) return {};
  auto field = [](const std::optional<FieldSourceSpec>& source) {
    // A missing secondary field is filled with two references to key 0, so the parts behind it
    // keep their place in the sequence.
    if (!source) return joined(joined(key_reference(0), key_reference(0)), {0x00, 0x01});
    return joined(joined(occurrence_reference(source->occurrence), key_reference(source->field)),
                  {0x00, 0x01});
  };
  Bytes out = {0x01, 0x00, list.flags};
  out = joined(joined(std::move(out), field(list.primary)), field(list.secondary));
  out = joined(std::move(out), list.related_occurrence
                                   ? occurrence_reference(*list.related_occurrence)
                                   : key_reference(0));
  return joined(std::move(out), {0x02, 0x01, 0x00, 0x01, 0x7A});
}

// ---- the whole design ----

void DesignBuilder::value(std::vector<std::uint64_t> path, std::uint32_t ref, Bytes stored,
                          ValueForm form) {
  // Only remembered here; encoding and placing wait until add_to.
  values_.push_back({std::move(path), ref, std::move(stored), form});
}

void DesignBuilder::keyed_item(std::vector<std::uint64_t> path, Bytes key, Bytes tail) {
  chunk(std::move(path), hbam7::data_skip(key, tail));
}

void DesignBuilder::chunk(std::vector<std::uint64_t> path, Bytes bytes) {
  chunks_.emplace_back(std::move(path), std::move(bytes));
}

// Collects everything in a fresh ChunkList, so one builder can fill several databases. Sorting
// makes the order of catalogues here irrelevant, but within one path it is kept: an entry's name,
// uuid and flags are stored before the values its own writer adds.
void DesignBuilder::add_to(Database& db) const {
  ChunkList out;
  write_entries(out, {kLayoutsKey}, layouts, true);
  for (const LayoutSpec& layout : layouts) write_layout(out, layout);
  write_entries(out, {kThemesKey}, themes, false);
  for (const ThemeSpec& theme : themes) {
    const Path path = {kThemesKey, kObjectsKey, theme.entry.id};
    out.value(path, 10, hbam7_text(theme.display_name), ValueForm::automatic);
    out.value(path, 24, hbam7_text(theme.base), ValueForm::automatic);
  }
  write_entries(out, {kCustomFunctionsKey}, custom_functions, true);
  for (const CustomFunctionSpec& function : custom_functions) {
    if (function.parameters.empty()) continue;
    // The parameters share one value, separated by semicolons: x and y are stored as "x;y".
    out.value({kCustomFunctionsKey, kObjectsKey, function.entry.id}, 33,
              hbam7_text(joined_text(function.parameters, ';')), ValueForm::automatic);
  }
  write_entries(out, {kScriptsKey}, scripts, true);
  for (const ScriptSpec& script : scripts) write_script(out, script);
  if (!accounts.empty()) {
    std::vector<std::uint64_t> ids;
    for (const AccountSpec& account : accounts) ids.push_back(account.id);
    out.header({kSecurityKey, 1}, ids, true);
  }
  for (const AccountSpec& account : accounts) {
    const Path path = {kSecurityKey, 1, kObjectsKey, account.id};
    // Each account part is optional, so a test can leave out the kind, the privilege set or even
    // the name; the account still counts in the header.
    if (account.kind) out.value(path, 2, {*account.kind}, ValueForm::simple);
    if (account.privilege_set)
      out.value(path, 11, short_key(*account.privilege_set), ValueForm::simple);
    if (account.name) out.value(path, kNameRef, hbam7_text(*account.name), ValueForm::simple);
  }
  write_entries(out, {kSecurityKey, 2}, privilege_sets, true);
  write_entries(out, {kSecurityKey, 3}, extended_privileges, false);
  for (const ExtendedPrivilegeSpec& privilege : extended_privileges) {
    for (const std::uint8_t set : privilege.privilege_sets) {
      // One chunk per privilege set, all on the same path, so they stay in the order listed.
      out.add({kSecurityKey, 3, kObjectsKey, privilege.entry.id, 5}, hbam7::data_simple({set}));
    }
  }
  write_entries(out, {kValueListsKey}, value_lists, true);
  for (const ValueListSpec& list : value_lists) {
    const Path path = {kValueListsKey, kObjectsKey, list.entry.id};
    const Bytes source = list.source_bytes ? *list.source_bytes : value_list_source(list);
    if (!source.empty()) out.value(path, 2, source, ValueForm::automatic);
    if (!list.custom_values.empty()) {
      out.value(path, 3, lines_text(list.custom_values), ValueForm::automatic);
    }
  }
  // Extras come last and therefore follow the described chunks of the same path. They add to these
  // and do not replace them: repeating a path and ref leaves both values in the file.
  for (const ExtraValue& extra : values_)
    out.value(extra.path, extra.ref, extra.stored, extra.form);
  for (const auto& [path, bytes] : chunks_) out.add(path, bytes);
  out.add_to(db);
}

}  // namespace kelpsift::test
