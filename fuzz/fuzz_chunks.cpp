// libFuzzer target: the chunk decoder of one layout (built twice, as fuzz_chunks_hbam7 and
// fuzz_chunks_older) on the input as one sector payload, cut to the most a sector of the layout
// holds. Every chunk must view bytes inside the payload, in payload order, with its data offset
// right; a failed decode must leave the chunks already there untouched. The sector index's pass,
// which builds no chunks, must give the same result, diagnostic and covered positions.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "reader/chunk_decoder.h"
#include "reader/walker.h"

#ifndef KELPSIFT_FUZZ_HBAM7
#error "build with -DKELPSIFT_FUZZ_HBAM7=1 (HBAM7 layout) or 0 (older layout)"
#endif

namespace kelpsift::fuzz {
namespace {

constexpr Layout kLayout = KELPSIFT_FUZZ_HBAM7 ? Layout::hbam7 : Layout::older;

bool inside(const ChunkRef& ref, std::span<const std::uint8_t> payload) {
  if (ref.bytes == nullptr) return ref.len == 0;
  return ref.bytes >= payload.data() && ref.len <= payload.size() &&
         ref.bytes - payload.data() <= static_cast<std::ptrdiff_t>(payload.size() - ref.len);
}

// The sector index goes through a payload without a chunk list; it must see what the decode saw.
void check_cover(std::span<const std::uint8_t> payload, ReaderError result,
                 std::span<const Chunk> chunks, const DecodeDiagnostic& diagnostic) {
  constexpr std::uint8_t kVersion = KELPSIFT_FUZZ_HBAM7 ? 12 : 0;
  PayloadCover cover;
  DecodeDiagnostic cover_diagnostic;
  require(cover_payload(KELPSIFT_FUZZ_HBAM7, kVersion, payload, cover, &cover_diagnostic) == result,
          "the index's pass and the decode disagree on the result");
  require(cover_diagnostic.text == diagnostic.text &&
              cover_diagnostic.debug_only == diagnostic.debug_only &&
              cover_diagnostic.unread.offset == diagnostic.unread.offset &&
              cover_diagnostic.unread.bytes_left == diagnostic.unread.bytes_left &&
              cover_diagnostic.unread.code == diagnostic.unread.code,
          "the index's pass and the decode say different things");
  SectionPosition lowest = 0;
  SectionPosition highest = 0;
  const bool positions =
      result == ReaderError::none && covered_positions(chunks, kVersion, lowest, highest);
  require(cover.has_chunks == (result == ReaderError::none && !chunks.empty()),
          "the index's pass and the decode disagree on the chunks");
  require(cover.has_positions == positions &&
              (!positions || (cover.lowest == lowest && cover.highest == highest)),
          "the index's pass covers other positions than the decoded chunks");
}

void check_decode(std::span<const std::uint8_t> payload) {
  // A chunk from an earlier payload, which a failed decode must leave as it is.
  const std::uint8_t earlier_bytes[] = {0x42};
  Chunk earlier;
  earlier.kind = CHUNK_FIELD_REF_SIMPLE;
  earlier.data = {1, earlier_bytes};
  earlier.ref_simple = 7;
  std::vector<Chunk> chunks{earlier};

  DecodeDiagnostic diagnostic;
  const ReaderError result = decode_payload(KELPSIFT_FUZZ_HBAM7, payload, chunks, &diagnostic);
  require(chunks.front().data.bytes == earlier_bytes && chunks.front().ref_simple == 7,
          "the decode changed a chunk from before");
  check_cover(payload, result, std::span(chunks).subspan(1), diagnostic);
  if (result != ReaderError::none) {
    require(result == ReaderError::bad_sector || result == ReaderError::data_exceeds_sector,
            "a decode failure of another kind");
    require(chunks.size() == 1, "a failed decode kept chunks");
    return;
  }
  const std::uint8_t* end_of_last = payload.data();
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const Chunk& chunk = chunks[i];
    require(chunk.kind >= CHUNK_PUSH && chunk.kind <= CHUNK_DATA_SEGMENT, "a chunk of no kind");
    require(
        inside(chunk.ref, payload) && inside(chunk.data, payload) && inside(chunk.tail, payload),
        "a chunk viewing bytes outside its payload");
    if (chunk.data.bytes != nullptr) {
      require(chunk.data.bytes == payload.data() + chunk.data_offset, "a wrong data offset");
      require(chunk.data.bytes >= end_of_last, "chunks out of payload order");
      end_of_last = chunk.data.bytes + chunk.data.len;
    }
  }
  // The positions the index keeps of a sector come from the same chunks.
  SectionPosition lowest = 0;
  SectionPosition highest = 0;
  if (covered_positions(std::span(chunks).subspan(1), KELPSIFT_FUZZ_HBAM7 ? 12 : 0, lowest,
                        highest)) {
    require(lowest <= highest, "covered positions the wrong way round");
  }
}

}  // namespace
}  // namespace kelpsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpsift::fuzz;
  const std::size_t room = kelpsift::test::payload_capacity(kLayout);
  check_decode({data, std::min(size, room)});
  return 0;
}
