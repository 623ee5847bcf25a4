// The sector index. Sectors are read in file order in blocks, each worker taking the next block,
// and each payload is gone through once for what the walks need of it: whether it holds chunks
// and the positions they cover. No chunk list is built; the decoding proper waits for a walk.
// The walk order follows the chain from sector 2, then the chain of the lowest sector not yet
// visited, and so on; visited flags end every loop, and a link outside the file ends a chain.
#include "reader/sector_index.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "reader/chunk_decoder.h"
#include "reader/decode_pool.h"
#include "reader/walker.h"

namespace kelpsift {

namespace {

constexpr std::uint32_t kFirstChainSector = 2;  // sector 1 is the index, never decoded
constexpr std::uint32_t kSectorsPerBlock = 64;  // a block is read with one call

// The first failure by sector number, and the diagnostics, gathered from all workers.
struct IndexOutcome {
  std::mutex mutex;
  std::uint32_t failed_sector = std::numeric_limits<std::uint32_t>::max();
  ReaderError error = ReaderError::none;
  std::vector<std::pair<std::uint32_t, bool>> diagnostics;  // sector, debug only
  std::vector<StoppedSector> stopped;

  void fail(std::uint32_t sector, ReaderError code) {
    std::lock_guard lock(mutex);
    if (sector < failed_sector) {
      failed_sector = sector;
      error = code;
    }
  }
  void note(std::uint32_t sector, const DecodeDiagnostic& diagnostic) {
    std::lock_guard lock(mutex);
    diagnostics.emplace_back(sector, diagnostic.debug_only);
    if (diagnostic.unread.bytes_left > 0) stopped.push_back({sector, diagnostic.unread});
  }
};

// Decodes one data sector's payload and keeps what the walks need of it: whether it holds chunks
// and the section range they cover (no chunk list is built).
void index_payload(const DbFile& file, std::uint32_t number, std::span<const std::uint8_t> payload,
                   SectorInfo& info, IndexOutcome& outcome) {
  DecodeDiagnostic diagnostic;
  PayloadCover cover;
  const ReaderError code = cover_payload(file.is_hbam7(), static_cast<std::uint8_t>(file.version),
                                         payload, cover, &diagnostic);
  if (!diagnostic.text.empty()) outcome.note(number, diagnostic);
  if (code != ReaderError::none) {
    info.decode_error = code;
    return;
  }
  info.has_chunks = cover.has_chunks;
  info.stopped_early = diagnostic.unread.bytes_left > 0;
  if (cover.has_positions) {
    info.lowest = cover.lowest;
    info.highest = cover.highest;
  } else {
    info.lowest = std::numeric_limits<SectionPosition>::max();  // no scoped walk admits it
    info.highest = 0;
  }
}

void index_block(DbFile& file, std::uint32_t first, std::uint32_t count,
                 std::vector<std::uint8_t>& block, IndexOutcome& outcome) {
  const std::size_t size = file.sector_size;
  const std::int64_t offset =
      file.first_sector_offset + static_cast<std::int64_t>(first - 1) * file.sector_size;
  block.resize(count * size);
  const std::size_t done = read_at(file.fd, block.data(), block.size(), offset);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t number = first + i;
    if ((i + 1) * size > done) {
      outcome.fail(number, ReaderError::bad_sector_count);
      return;
    }
    SectorInfo& info = file.sectors[number - 1];
    std::span<const std::uint8_t> payload;
    if (const ReaderError error = parse_sector(file, block.data() + i * size, info, &payload);
        error != ReaderError::none) {
      outcome.fail(number, error);
      return;
    }
    if (info.level == 0) index_payload(file, number, payload, info, outcome);
  }
}

void compute_walk_order(DbFile& file) {
  const std::uint32_t count = file.sector_count;
  std::vector<bool> visited(std::size_t{count} + 1, false);  // indexed by sector number
  if (count >= 1) visited[1] = true;
  file.walk_order.clear();
  file.walk_order.reserve(count > 0 ? count - 1 : 0);
  std::int64_t current = kFirstChainSector;
  std::uint32_t scan = kFirstChainSector;
  bool live = true;  // the first chain, from sector 2, is the chain of live sectors
  for (;;) {
    while (current >= 1 && current <= count && !visited[static_cast<std::size_t>(current)]) {
      visited[static_cast<std::size_t>(current)] = true;
      file.walk_order.push_back(static_cast<std::uint32_t>(current));
      SectorInfo& sector = file.sectors[static_cast<std::size_t>(current) - 1];
      sector.on_live_chain = live;
      current = sector.next;
    }
    live = false;
    while (scan <= count && visited[scan]) ++scan;
    if (scan > count) return;
    current = scan++;
  }
}

// The diagnostics by walk position, so that a walk prints each as it passes its sector.
void place_diagnostics(DbFile& file, IndexOutcome& outcome) {
  if (outcome.diagnostics.empty()) return;
  std::vector<std::uint32_t> position_of(std::size_t{file.sector_count} + 1, 0);
  for (std::size_t p = 0; p < file.walk_order.size(); ++p) {
    position_of[file.walk_order[p]] = static_cast<std::uint32_t>(p);
  }
  for (const auto& [sector, debug_only] : outcome.diagnostics) {
    file.diagnostics.push_back({position_of[sector], sector, debug_only});
  }
  std::sort(file.diagnostics.begin(), file.diagnostics.end(),
            [](const SectorDiagnostic& a, const SectorDiagnostic& b) {
              return a.walk_position < b.walk_position;
            });
}

}  // namespace

ReaderError index_sectors(DbFile& file) {
  const std::uint32_t count = file.sector_count;
  IndexOutcome outcome;
  std::atomic<std::uint32_t> next_block{0};
  const std::uint32_t blocks =
      count <= 1 ? 0 : (count - 1 + kSectorsPerBlock - 1) / kSectorsPerBlock;
  run_on_all(file.pool.get(), [&](unsigned) {
    std::vector<std::uint8_t> block;
    try {
      for (std::uint32_t b = next_block.fetch_add(1); b < blocks; b = next_block.fetch_add(1)) {
        const std::uint32_t first = kFirstChainSector + b * kSectorsPerBlock;
        index_block(file, first, std::min(kSectorsPerBlock, count - first + 1), block, outcome);
      }
    } catch (const std::bad_alloc&) {
      outcome.fail(0, ReaderError::no_memory);
    }
  });
  if (outcome.error != ReaderError::none) return outcome.error;
  compute_walk_order(file);
  place_diagnostics(file, outcome);
  file.stopped = std::move(outcome.stopped);
  std::sort(file.stopped.begin(), file.stopped.end(),
            [](const StoppedSector& a, const StoppedSector& b) { return a.number < b.number; });
  return ReaderError::none;
}

}  // namespace kelpsift
