// The run's table list, read once, and the -l listing.
#include "export/table_list.h"

#include <cstdio>

#include "export/log.h"

namespace kelpsift {

TableListPtr load_table_list(ExportContext& context, DbFile& file) {
  int error = ERR_NONE;
  TableListPtr list = read_tables(file, &error);
  // A null list is the sign of failure; error only supplies the reason for the two messages.
  if (!list) {
    log_message(context, "ERROR", "Cannot list tables: %s (%d)", reader_error_message(error),
                error);
    std::fprintf(stderr, "Cannot list tables: %s (%d)\n", reader_error_message(error), error);
  }
  return list;
}

void print_table_list(const TableList& list, std::string_view prefix) {
  for (const TableInfo& table : list.items) {
    // Written by length, because a string_view need not end in NUL; puts then adds the name and
    // the newline.
    std::fwrite(prefix.data(), 1, prefix.size(), stdout);
    std::puts(table.name);
  }
}

}  // namespace kelpsift
