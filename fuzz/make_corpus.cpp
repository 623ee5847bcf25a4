// Writes the fuzzer's seed inputs: small builder-made databases of both layouts holding every
// kind of content the readers look for (tables, columns, fragments, segments, containers, pool
// objects, interior sectors). Usage: make_fuzz_corpus DIRECTORY
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/db_builder.h"
#include "support/payloads.h"

namespace kelpsift::test {
namespace {

Hbam7Database small_shop(bool interior) {
  Hbam7Database db;
  Hbam7Table& people =
      db.table(1, "People").column(1, "name").column(2, "notes").column(3, "photo");
  people.record(1, {{1, "Ann"}, {2, "31"}})
      .record(2, {{1, "Zoë"},
                  text_value(2, "long text, Grüße aus 世界, long text, long text",
                             Storage::fragments, 12),
                  container_value(3, sample_payload(PayloadKind::png, 90), 40)})
      .record(3, {text_value(1, "keyed", Storage::keyed), pool_ref(3, 5)});
  people.pool_object(5, sample_payload(PayloadKind::gif, 120), 50, {2, 3, 1});
  db.table(2, "Orders").column(1, "item").record(1, {{1, "box"}}).record(2, {{1, "tape"}});
  if (interior) {
    db.sectors.capacity = 400;
    db.sectors.interior_sectors = true;
  }
  return db;
}

OlderDatabase small_ledger(std::size_t capacity) {
  OlderDatabase db;
  db.column(1, "Date", {0, 3, 0, 0}).column(2, "Memo").column(3, "Scan", {0, 9, 0, 1});
  for (std::uint64_t id = 1; id <= 6; ++id) {
    db.record(id, {{1, "2024-01-0" + std::to_string(id)},
                   text_value(2, "café crème, café crème, café crème", Storage::fragments, 10)});
  }
  db.record(7, {container_value(3, sample_payload(PayloadKind::jpeg, 60))});
  db.sectors.capacity = capacity;
  return db;
}

}  // namespace
}  // namespace kelpsift::test

int main(int argc, char** argv) {
  using namespace kelpsift::test;
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s DIRECTORY\n", argv[0]);
    return 1;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  Hbam7Database version7 = small_shop(false);
  version7.version_byte = 0x1D;
  small_shop(false).write(dir / "shop.fmp12");
  small_shop(true).write(dir / "shop-interior.fmp12");
  version7.write(dir / "shop-version7.fmp12");
  small_ledger(0).write(dir / "ledger.fp5");
  small_ledger(200).write(dir / "ledger-small-sectors.fp5");
  return 0;
}
