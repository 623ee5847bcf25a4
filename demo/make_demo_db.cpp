// Writes the demo database with the project's test-file builder: a few small tables with UTF-8
// names, empty values, quotes, commas and line breaks, and a picture in a container field.
#include <cstdio>
#include <exception>

#include "support/db_builder.h"

namespace {

using kelpsift::test::Bytes;

// A 16 x 16 chequered PNG picture.
const Bytes kPicture = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x91, 0x68,
    0x36, 0x00, 0x00, 0x00, 0x24, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x90, 0xeb, 0x71, 0x83,
    0xa3, 0x3b, 0x1f, 0x4e, 0xc0, 0x11, 0x2e, 0x71, 0x86, 0x41, 0xa8, 0x81, 0x18, 0x45, 0xc8, 0xe2,
    0x83, 0x51, 0xc3, 0x68, 0x3c, 0x0c, 0x0a, 0x0d, 0x00, 0x31, 0x6f, 0xc2, 0x10, 0x7f, 0x4a, 0xc2,
    0xfd, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Builds the whole database in memory; nothing reaches the disk until main calls write on the
// result. In each record the number before a value is the number of a column declared above it, so
// renumbering a column means changing its values too.
kelpsift::test::Hbam7Database demo_database() {
  using kelpsift::test::container_value;
  kelpsift::test::Hbam7Database db;
  db.table(1, "Contacts")
      .column(1, "Name")
      .column(2, "City")
      .column(3, "Notes")
      .column(4, "Photo")
      .record(1, {{1, "Ann Lindqvist"},
                  {2, "Göteborg"},
                  {3, "Prefers \"Annie\", not Anna"},
                  container_value(4, kPicture)})
      .record(2, {{1, "Bob Okafor"}, {2, "Lagos"}, {3, "Two lines:\nfirst, then second"}})
      .record(3, {{1, "Chloé Dubois"}, {3, "no city given"}});
  // Customer repeats the Name text from Contacts rather than a record number, so a name changed in
  // one table must be changed in the other. Record 3 gives no pair for column 2, whereas
  // "1,200.00" puts a comma inside a value.
  db.table(2, "Orders €")
      .column(1, "Order")
      .column(2, "Customer")
      .column(3, "Total")
      .record(1, {{1, "A-1001"}, {2, "Ann Lindqvist"}, {3, "12.50"}})
      .record(2, {{1, "A-1002"}, {2, "Bob Okafor"}, {3, "1,200.00"}})
      .record(3, {{1, "A-1003"}, {3, "0"}});
  // These literals are UTF-8 only if the compiler's source and execution character sets are.
  db.table(3, "Notizen").column(1, "Text").record(1, {{1, "Grüße aus Köln — 日本語もOK"}});
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.fmp12>\n", argv[0]);
    return 1;
  }
  try {
    // Building and writing share this try block, so a std::exception from either is reported under
    // the output path and ends with status 1.
    demo_database().write(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
