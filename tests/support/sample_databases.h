// Small databases that several tests describe alike.
#pragma once

#include <cstdint>
#include <string>

#include "support/db_builder.h"

namespace kelpsift::test {

// Table People (columns name and age; record 1: Ann, 31; record 2: Bob, no age) and table
// Orders (column item; one record holding the given item).
inline Hbam7Database people_and_orders(const std::string& item, std::uint64_t order_record = 7) {
  Hbam7Database db;
  db.table(1, "People")
      .column(1, "name")
      .column(2, "age")
      .record(1, {{1, "Ann"}, {2, "31"}})
      .record(2, {{1, "Bob"}});
  db.table(2, "Orders").column(1, "item").record(order_record, {{1, item}});
  return db;
}

}  // namespace kelpsift::test
