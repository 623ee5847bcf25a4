// Splitting a sector payload into chunks. Each item starts with an opcode byte; the chunks keep
// views into the payload and copy nothing. Notation: n a one-byte length, N a big-endian 16-bit
// length, k[m] m key bytes, d[m] m data bytes, R(a, b) = ((a & 0x7F) * 256 + b) + 128.
//
// HBAM7 layout:
//   OPCODE      ITEM                               CHUNK
//   00          b                                  data b (00 last, or 00 00: end of list)
//   01-05       r, d[1 2 4 6 8]                    field ref_simple r
//   06          r, n, d[n]                         field ref_simple r
//   07          s, N, d[N]                         segment s
//   08          d[2]                               data
//   09-0D       a, b, d[1 2 4 6 8]                 field ref_simple R(a, b)
//   0E FF       FF and 5 more bytes                data of those 6 bytes
//   0E          otherwise as BE
//   0F          a, b, N, d[N]                      segment R(a, b)
//   10          d[3]                               data
//   11-15       d[4 5 7 9 11]                      data
//   16          k[3], n, d[n]                      field ref k[3]
//   17          k[3], N, d[N]                      field ref k[3]
//   19-1D       n, d[n], then 1 2 4 6 8 bytes      data d[n]; the further bytes are its tail
//   1E          m, k[m], n, d[n]                   field ref k[m]
//   1F          m, k[m], N, d[N]                   field ref k[m]
//   20          FE k[8], or one key byte           push
//   23          n, d[n]                            data
//   28          k[2]                               push
//   30          k[3]                               push
//   38          n, k[n]                            push
//   39-3C       as 09-0C
//   3D, 40      -                                  pop
//   66 67 77    as 16 17 07
//   80          -                                  nothing (one byte skipped)
//   99-9D       as 09-0D
//   BE          a, b, n, d[n]                      field ref_simple R(a, b)
//   C1-C5       as 01-05          C9-CD  as 09-0D   D0-D5  as 10-15   D6 D7 D8  as 06 07 08
//   D9-DD       as 09-0D          E0 E8  as 20 28   EE     as BE      F0  as 30
//   F1-F5       as 11-15          F8     as 38
//   any other   unrecognized: decoding stops there, the chunks before it are kept (the bytes
//               after it are not read: padding when they are all zero, else lost values)
// Every item that does not fit fails the decode with ReaderError::data_exceeds_sector.
//
// Older layout:
//   OPCODE      ITEM                               CHUNK
//   00          n, d[n]                            field ref_simple 0
//   01 FF 05    5 more bytes                       nothing (8 bytes skipped)
//   01          k[1], n, d[n]                      field ref_simple = the key byte
//   02-3F (c)   k[c], n, d[n]                      field ref k[c]
//   40-7F (c)   n, d[n]                            field ref_simple c - 0x40
//   80-BF (c)   d[c - 0x80]                        data
//   C0          -                                  pop
//   C1-FE (c)   k[c - 0xC0]                        push
//   FF x        x in 01-04: k[x], N, d[N]          field ref k[x] (x = 1: ref_simple = key byte)
//   FF x        x in 40-80: N, d[N]                field ref_simple x - 0x40
//   FF x        any other x                        invalid
// An item whose next field would begin exactly at the payload's end fails with
// ReaderError::data_exceeds_sector, one that reaches past the end with ReaderError::bad_sector.
#include "reader/chunk_decoder.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "reader/key_path.h"
#include "reader/walker.h"

namespace kelpsift {

namespace {

// A read position over a payload that never hands out bytes past its end. graded: the older
// layout's way of telling a field that would start at the end (9) from one running past it (7).
class Cursor {
 public:
  Cursor(std::span<const std::uint8_t> payload, bool graded) : payload_(payload), graded_(graded) {}

  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ == payload_.size(); }
  std::size_t left() const { return payload_.size() - pos_; }
  // The byte at offset pos + ahead, when it lies inside the payload.
  bool peek(std::size_t ahead, std::uint8_t& byte) const {
    if (ahead >= left()) return false;
    byte = payload_[pos_ + ahead];
    return true;
  }

  // Takes the next count bytes, or records why they are not there.
  bool take(std::size_t count, ChunkRef& out) {
    if (!require(count)) return false;
    out.bytes = payload_.data() + pos_;
    out.len = static_cast<std::uint32_t>(count);
    pos_ += count;
    return true;
  }
  bool take_u8(std::uint32_t& value) {
    if (!require(1)) return false;
    value = payload_[pos_++];
    return true;
  }
  bool take_u16(std::uint32_t& value) {
    if (!require(2)) return false;
    value = read_be_uint(payload_.data() + pos_, 2);
    pos_ += 2;
    return true;
  }
  bool skip(std::size_t count) {
    ChunkRef ignored;
    return take(count, ignored);
  }

  ReaderError error() const { return error_; }
  void fail(ReaderError code) { error_ = code; }

 private:
  bool require(std::size_t count) {
    if (count <= left()) return true;
    error_ = graded_ && !at_end() ? ReaderError::bad_sector : ReaderError::data_exceeds_sector;
    return false;
  }

  std::span<const std::uint8_t> payload_;
  bool graded_;
  std::size_t pos_ = 0;
  ReaderError error_ = ReaderError::none;
};

std::uint16_t reference_number(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(
      two_byte_key(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)));
}

// ---- HBAM7 layout ----

enum class Form : std::uint8_t {
  unrecognized,
  data_byte,           // 00: b
  ref_fixed,           // r, d[size]
  ref_len8,            // r, n, d[n]
  segment_len16,       // s, N, d[N]
  data_fixed,          // d[size]
  pair_ref_fixed,      // a, b, d[size]
  escape_0e,           // FF and 5 bytes, else as pair_ref_len8
  pair_segment_len16,  // a, b, N, d[N]
  key3_len8,           // k[3], n, d[n]
  key3_len16,          // k[3], N, d[N]
  data_len8_skip,      // n, d[n], then size bytes: the item's tail
  key_len8,            // m, k[m], n, d[n]
  key_len16,           // m, k[m], N, d[N]
  push_short_or_long,  // FE k[8], or k[1]
  data_len8,           // n, d[n]
  push_fixed,          // k[size]
  push_len8,           // n, k[n]
  pop,
  skip_byte,
  pair_ref_len8,  // a, b, n, d[n]
};

struct Opcode {
  Form form = Form::unrecognized;
  std::uint8_t size = 0;
};

using OpcodeTable = std::array<Opcode, 256>;

constexpr std::uint8_t kFixedSizes[] = {1, 2, 4, 6, 8};
constexpr std::uint8_t kDataSizes[] = {4, 5, 7, 9, 11};

constexpr void set_run(OpcodeTable& table, int first, Form form, const std::uint8_t* sizes,
                       int count) {
  for (int i = 0; i < count; ++i) table[first + i] = {form, sizes[i]};
}

// The opcodes that share a form with another are copied from it.
constexpr void alias(OpcodeTable& table, int first, int source, int count) {
  for (int i = 0; i < count; ++i) table[first + i] = table[source + i];
}

constexpr OpcodeTable make_hbam7_table() {
  OpcodeTable t{};
  t[0x00] = {Form::data_byte, 1};
  set_run(t, 0x01, Form::ref_fixed, kFixedSizes, 5);
  t[0x06] = {Form::ref_len8, 0};
  t[0x07] = {Form::segment_len16, 0};
  t[0x08] = {Form::data_fixed, 2};
  set_run(t, 0x09, Form::pair_ref_fixed, kFixedSizes, 5);
  t[0x0E] = {Form::escape_0e, 0};
  t[0x0F] = {Form::pair_segment_len16, 0};
  t[0x10] = {Form::data_fixed, 3};
  set_run(t, 0x11, Form::data_fixed, kDataSizes, 5);
  t[0x16] = {Form::key3_len8, 3};
  t[0x17] = {Form::key3_len16, 3};
  set_run(t, 0x19, Form::data_len8_skip, kFixedSizes, 5);
  t[0x1E] = {Form::key_len8, 0};
  t[0x1F] = {Form::key_len16, 0};
  t[0x20] = {Form::push_short_or_long, 0};
  t[0x23] = {Form::data_len8, 0};
  t[0x28] = {Form::push_fixed, 2};
  t[0x30] = {Form::push_fixed, 3};
  t[0x38] = {Form::push_len8, 0};
  alias(t, 0x39, 0x09, 4);
  t[0x3D] = {Form::pop, 0};
  t[0x40] = {Form::pop, 0};
  alias(t, 0x66, 0x16, 2);
  alias(t, 0x77, 0x07, 1);
  t[0x80] = {Form::skip_byte, 0};
  alias(t, 0x99, 0x09, 5);
  t[0xBE] = {Form::pair_ref_len8, 0};
  alias(t, 0xC1, 0x01, 5);
  alias(t, 0xC9, 0x09, 5);
  alias(t, 0xD0, 0x10, 6);
  alias(t, 0xD6, 0x06, 3);
  alias(t, 0xD9, 0x09, 5);
  alias(t, 0xE0, 0x20, 1);
  alias(t, 0xE8, 0x28, 1);
  alias(t, 0xEE, 0xBE, 1);
  alias(t, 0xF0, 0x30, 1);
  alias(t, 0xF1, 0x11, 5);
  alias(t, 0xF8, 0x38, 1);
  return t;
}

constexpr OpcodeTable kHbam7Opcodes = make_hbam7_table();

constexpr int count_unrecognized(const OpcodeTable& table) {
  int count = 0;
  for (const Opcode& opcode : table) count += opcode.form == Form::unrecognized ? 1 : 0;
  return count;
}
static_assert(count_unrecognized(kHbam7Opcodes) == 170);

// Appends printf-style text to the diagnostic, when one is wanted.
void note(DecodeDiagnostic* diagnostic, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void note(DecodeDiagnostic* diagnostic, const char* format, ...) {
  if (diagnostic == nullptr) return;
  char piece[128];
  std::va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (length > 0) diagnostic->text.append(piece, std::min<std::size_t>(length, sizeof piece - 1));
}

// The bytes after offset up to the last non-zero one: what a stop at offset leaves unread.
std::size_t bytes_left_after(std::span<const std::uint8_t> payload, std::size_t offset) {
  std::size_t end = payload.size();
  while (end > offset + 1 && payload[end - 1] == 0) --end;
  return end - offset - 1;
}

// " **** UNRECOGNIZED CODE ..." with up to eight bytes on either side, the opcode bracketed, and
// the tail the stop leaves unread.
void report_unrecognized(std::span<const std::uint8_t> payload, std::size_t offset,
                         DecodeDiagnostic* diagnostic) {
  if (diagnostic == nullptr) return;
  diagnostic->debug_only = true;
  diagnostic->unread = {static_cast<std::uint16_t>(offset),
                        static_cast<std::uint16_t>(bytes_left_after(payload, offset)),
                        payload[offset]};
  note(diagnostic, " **** UNRECOGNIZED CODE 0x%02x @ [%zu] *****\n", payload[offset], offset);
  note(diagnostic, "      context:");
  std::size_t first = std::max<std::size_t>(offset, 8) - 8;
  std::size_t last = std::min(offset + 8, payload.size());
  for (std::size_t i = first; i < last; ++i) {
    bool own = i == offset;
    note(diagnostic, " %s%02x%s", own ? "[" : "", payload[i], own ? "]" : "");
  }
  note(diagnostic, "\n");
}

// Field reference named by a one-byte number.
bool read_ref_simple(Cursor& in, Chunk& chunk) {
  std::uint32_t number = 0;
  if (!in.take_u8(number)) return false;
  chunk.kind = CHUNK_FIELD_REF_SIMPLE;
  chunk.ref_simple = static_cast<std::uint16_t>(number);
  return true;
}

// Field reference named by a two-byte number R(a, b).
bool read_ref_pair(Cursor& in, std::uint16_t& number) {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  if (!in.take_u8(a) || !in.take_u8(b)) return false;
  number = reference_number(a, b);
  return true;
}

bool read_len8_data(Cursor& in, ChunkRef& data) {
  std::uint32_t length = 0;
  return in.take_u8(length) && in.take(length, data);
}

bool read_len16_data(Cursor& in, ChunkRef& data) {
  std::uint32_t length = 0;
  return in.take_u16(length) && in.take(length, data);
}

bool read_pair_ref_len8(Cursor& in, Chunk& chunk) {
  chunk.kind = CHUNK_FIELD_REF_SIMPLE;
  return read_ref_pair(in, chunk.ref_simple) && read_len8_data(in, chunk.data);
}

// 0E: six data bytes when FF follows, else a field reference as BE.
bool read_escape_0e(Cursor& in, Chunk& chunk) {
  std::uint8_t next = 0;
  if (!in.peek(0, next)) {
    in.fail(ReaderError::data_exceeds_sector);
    return false;
  }
  if (next != 0xFF) return read_pair_ref_len8(in, chunk);
  chunk.kind = CHUNK_DATA_SIMPLE;
  return in.take(6, chunk.data);
}

// 20: an eight-byte key after FE, else a one-byte key.
bool read_push_short_or_long(Cursor& in, Chunk& chunk) {
  chunk.kind = CHUNK_PUSH;
  std::uint8_t next = 0;
  if (in.peek(0, next) && next == 0xFE) return in.skip(1) && in.take(8, chunk.data);
  return in.take(1, chunk.data);
}

// Reads the item after the opcode; false with the cursor's error when it does not fit.
bool read_hbam7_item(Cursor& in, Opcode opcode, Chunk& chunk, bool& produced) {
  produced = true;
  switch (opcode.form) {
    case Form::ref_fixed:
      return read_ref_simple(in, chunk) && in.take(opcode.size, chunk.data);
    case Form::ref_len8:
      return read_ref_simple(in, chunk) && read_len8_data(in, chunk.data);
    case Form::segment_len16: {
      std::uint32_t segment = 0;
      if (!in.take_u8(segment)) return false;
      chunk.kind = CHUNK_DATA_SEGMENT;
      chunk.segment_index = static_cast<std::uint16_t>(segment);
      return read_len16_data(in, chunk.data);
    }
    case Form::data_fixed:
      chunk.kind = CHUNK_DATA_SIMPLE;
      return in.take(opcode.size, chunk.data);
    case Form::pair_ref_fixed:
      chunk.kind = CHUNK_FIELD_REF_SIMPLE;
      return read_ref_pair(in, chunk.ref_simple) && in.take(opcode.size, chunk.data);
    case Form::escape_0e:
      return read_escape_0e(in, chunk);
    case Form::pair_segment_len16:
      chunk.kind = CHUNK_DATA_SEGMENT;
      return read_ref_pair(in, chunk.segment_index) && read_len16_data(in, chunk.data);
    case Form::key3_len8:
      chunk.kind = CHUNK_FIELD_REF_LONG;
      return in.take(3, chunk.ref) && read_len8_data(in, chunk.data);
    case Form::key3_len16:
      chunk.kind = CHUNK_FIELD_REF_LONG;
      return in.take(3, chunk.ref) && read_len16_data(in, chunk.data);
    case Form::data_len8_skip:
      chunk.kind = CHUNK_DATA_SIMPLE;
      return read_len8_data(in, chunk.data) && in.take(opcode.size, chunk.tail);
    case Form::key_len8:
      chunk.kind = CHUNK_FIELD_REF_LONG;
      return read_len8_data(in, chunk.ref) && read_len8_data(in, chunk.data);
    case Form::key_len16:
      chunk.kind = CHUNK_FIELD_REF_LONG;
      return read_len8_data(in, chunk.ref) && read_len16_data(in, chunk.data);
    case Form::push_short_or_long:
      return read_push_short_or_long(in, chunk);
    case Form::data_len8:
      chunk.kind = CHUNK_DATA_SIMPLE;
      return read_len8_data(in, chunk.data);
    case Form::push_fixed:
      chunk.kind = CHUNK_PUSH;
      return in.take(opcode.size, chunk.data);
    case Form::push_len8:
      chunk.kind = CHUNK_PUSH;
      return read_len8_data(in, chunk.data);
    case Form::pop:
      chunk.kind = CHUNK_POP;
      return true;
    case Form::skip_byte:
      produced = false;
      return true;
    case Form::pair_ref_len8:
      return read_pair_ref_len8(in, chunk);
    case Form::data_byte:
    case Form::unrecognized:
      break;
  }
  produced = false;
  return true;
}

// The decoders fill each chunk where the sink keeps it: sink.fresh() gives an empty chunk,
// sink.keep() takes the one last given, in payload order; one not kept is given again.
template <class Sink>
ReaderError decode_hbam7(std::span<const std::uint8_t> payload, Sink& sink,
                         DecodeDiagnostic* diagnostic) {
  Cursor in(payload, false);
  std::uint8_t opcode_byte = 0;
  while (in.peek(0, opcode_byte)) {
    Opcode opcode = kHbam7Opcodes[opcode_byte];
    if (opcode.form == Form::unrecognized) {
      report_unrecognized(payload, in.offset(), diagnostic);
      return ReaderError::none;
    }
    in.skip(1);
    Chunk& chunk = sink.fresh();
    if (opcode.form == Form::data_byte) {
      std::uint8_t value = 0;
      if (!in.peek(0, value) || value == 0) return ReaderError::none;  // the end of the list
      chunk.kind = CHUNK_DATA_SIMPLE;
      in.take(1, chunk.data);
      sink.keep();
      continue;
    }
    bool produced = false;
    if (!read_hbam7_item(in, opcode, chunk, produced)) return in.error();
    if (produced) sink.keep();
  }
  return ReaderError::none;
}

// ---- Older layout ----

constexpr std::uint8_t kOlderPop = 0xC0;

// FF x: a field reference with a 16-bit length, or an invalid item.
bool read_older_escape(Cursor& in, Chunk& chunk, DecodeDiagnostic* diagnostic) {
  std::uint32_t x = 0;
  if (!in.take_u8(x)) {
    in.fail(ReaderError::bad_sector);  // FF as the last byte: its second byte does not exist
    return false;
  }
  if (x >= 0x01 && x <= 0x04) {
    if (!in.take(x, chunk.ref)) return false;
    if (x == 1) {
      chunk.kind = CHUNK_FIELD_REF_SIMPLE;
      chunk.ref_simple = chunk.ref.bytes[0];
    } else {
      chunk.kind = CHUNK_FIELD_REF_LONG;
    }
    return read_len16_data(in, chunk.data);
  }
  if (x >= 0x40 && x <= 0x80) {
    chunk.kind = CHUNK_FIELD_REF_SIMPLE;
    chunk.ref_simple = static_cast<std::uint16_t>(x - 0x40);
    return read_len16_data(in, chunk.data);
  }
  if (diagnostic != nullptr) diagnostic->debug_only = false;
  note(diagnostic, "Bad 0xFF chunk: %02x!\n", x);
  in.fail(ReaderError::bad_sector);
  return false;
}

// 01: a one-byte key reference, or the eight-byte filler 01 FF 05 ...
bool read_older_01(Cursor& in, Chunk& chunk, bool& produced) {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  if (in.peek(0, first) && first == 0xFF) {
    if (!in.peek(1, second)) {
      in.fail(ReaderError::bad_sector);  // 01 FF at the end: the filler cannot be told from a key
      return false;
    }
    if (second == 0x05) {
      produced = false;
      return in.skip(2) && in.skip(5);
    }
  }
  chunk.kind = CHUNK_FIELD_REF_SIMPLE;
  if (!in.take(1, chunk.ref)) return false;
  chunk.ref_simple = chunk.ref.bytes[0];
  return read_len8_data(in, chunk.data);
}

bool read_older_item(Cursor& in, std::uint8_t opcode, Chunk& chunk, bool& produced,
                     DecodeDiagnostic* diagnostic) {
  produced = true;
  if (opcode == 0x00) {
    chunk.kind = CHUNK_FIELD_REF_SIMPLE;
    return read_len8_data(in, chunk.data);
  }
  if (opcode == 0x01) return read_older_01(in, chunk, produced);
  if (opcode <= 0x3F) {
    chunk.kind = CHUNK_FIELD_REF_LONG;
    return in.take(opcode, chunk.ref) && read_len8_data(in, chunk.data);
  }
  if (opcode <= 0x7F) {
    chunk.kind = CHUNK_FIELD_REF_SIMPLE;
    chunk.ref_simple = static_cast<std::uint16_t>(opcode - 0x40);
    return read_len8_data(in, chunk.data);
  }
  if (opcode <= 0xBF) {
    chunk.kind = CHUNK_DATA_SIMPLE;
    return in.take(opcode - 0x80u, chunk.data);
  }
  if (opcode == kOlderPop) {
    chunk.kind = CHUNK_POP;
    return true;
  }
  if (opcode <= 0xFE) {
    chunk.kind = CHUNK_PUSH;
    return in.take(opcode - 0xC0u, chunk.data);
  }
  return read_older_escape(in, chunk, diagnostic);
}

template <class Sink>
ReaderError decode_older(std::span<const std::uint8_t> payload, Sink& sink,
                         DecodeDiagnostic* diagnostic) {
  Cursor in(payload, true);
  std::uint8_t opcode = 0;
  while (in.peek(0, opcode)) {
    in.skip(1);
    Chunk& chunk = sink.fresh();
    bool produced = false;
    if (!read_older_item(in, opcode, chunk, produced, diagnostic)) return in.error();
    if (produced) sink.keep();
  }
  return ReaderError::none;
}

template <class Sink>
ReaderError decode_items(bool hbam7, std::span<const std::uint8_t> payload, Sink& sink,
                         DecodeDiagnostic* diagnostic) {
  return hbam7 ? decode_hbam7(payload, sink, diagnostic) : decode_older(payload, sink, diagnostic);
}

// An empty chunk to copy: a chunk made empty in place is cleared with `rep stos`, whose start
// took half of decode_payload's time.
const Chunk kEmptyChunk{};

// Chunks filled at the end of a list, where they stay: a chunk built elsewhere and copied in
// would be read back in wider pieces than it was written in, a stall on every chunk.
class ChunkListSink {
 public:
  explicit ChunkListSink(std::vector<Chunk>& chunks) : chunks_(chunks) {}
  // Inlined: a call for each chunk costs as much as the copy it saves.
  [[gnu::always_inline]] Chunk& fresh() {
    if (given_) {
      chunks_.back() = kEmptyChunk;
    } else {
      chunks_.push_back(kEmptyChunk);
      given_ = true;
    }
    return chunks_.back();
  }
  void keep() { given_ = false; }
  // The chunk given last and not kept leaves the list.
  void finish() {
    if (given_) chunks_.pop_back();
    given_ = false;
  }

 private:
  std::vector<Chunk>& chunks_;
  bool given_ = false;
};

// Each chunk filled in one place and added to the positions a payload covers. The cover reads
// only a chunk's kind and data, and the item readers set whatever an item holds without
// reading the chunk first, so only those two are made empty (a whole chunk is cleared with
// `rep stos`, which took half of the open's decode).
class CoverSink {
 public:
  explicit CoverSink(std::uint8_t version) : positions(version) {}
  Chunk& fresh() {
    chunk_.kind = kEmptyChunk.kind;
    chunk_.data = kEmptyChunk.data;
    return chunk_;
  }
  void keep() {
    any = true;
    positions.add(chunk_);
  }

  SectionCover positions;
  bool any = false;

 private:
  Chunk chunk_;
};

}  // namespace

ReaderError decode_payload(bool hbam7, std::span<const std::uint8_t> payload,
                           std::vector<Chunk>& chunks, DecodeDiagnostic* diagnostic) {
  const std::size_t before = chunks.size();
  ChunkListSink sink(chunks);
  const ReaderError result = decode_items(hbam7, payload, sink, diagnostic);
  sink.finish();
  if (result != ReaderError::none) {
    chunks.resize(before);  // a failed payload contributes nothing
    return result;
  }
  for (std::size_t i = before; i < chunks.size(); ++i) {
    Chunk& chunk = chunks[i];
    if (chunk.data.bytes != nullptr) {
      chunk.data_offset = static_cast<std::uint16_t>(chunk.data.bytes - payload.data());
    }
  }
  return result;
}

ReaderError cover_payload(bool hbam7, std::uint8_t version, std::span<const std::uint8_t> payload,
                          PayloadCover& cover, DecodeDiagnostic* diagnostic) {
  CoverSink sink(version);
  const ReaderError result = decode_items(hbam7, payload, sink, diagnostic);
  cover = PayloadCover();
  if (result != ReaderError::none) return result;  // a failed payload covers nothing
  cover.has_chunks = sink.any;
  cover.has_positions = sink.positions.any();
  cover.lowest = sink.positions.lowest();
  cover.highest = sink.positions.highest();
  return result;
}

}  // namespace kelpsift
