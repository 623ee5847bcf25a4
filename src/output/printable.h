// Names from a file as people see them, by two rules: in listings, messages and the log one name
// is one line that can be read back (escapes); on the status line each control character takes
// one column and never reaches the terminal ('?').
#pragma once

#include <string>
#include <string_view>

namespace kelpsift {

// The name with its control characters written as escapes: "\n", "\r", "\t" and "\xHH" for the
// others (DEL included); every other byte as it is.
std::string printable_name(std::string_view name);

// The name with each control character (C0, DEL and the two-byte C1 range U+0080-U+009F, which
// would move the cursor or start a terminal command) written as '?'; every other byte as it is.
std::string name_for_status_line(std::string_view name);

}  // namespace kelpsift
