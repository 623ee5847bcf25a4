// Names from a file as listings and messages show them: one name is one line.
#pragma once

#include <string>
#include <string_view>

namespace kelpsift {

// The name with its control characters written as escapes: "\n", "\r", "\t" and "\xHH" for the
// others (DEL included); every other byte as it is.
std::string printable_name(std::string_view name);

}  // namespace kelpsift
