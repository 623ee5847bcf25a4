// A strict reader of JSON documents for tests: says whether a text is one well-formed document
// (RFC 8259: one value, nothing after it but white space, strings of well-formed UTF-8 with no
// raw control character, no key twice in one object) and, when it is not, where and why.
#pragma once

#include <string>
#include <string_view>

namespace kelpsift::test {

// "" for a well-formed document; else "offset N: <what is wrong>".
std::string json_fault(std::string_view text);

}  // namespace kelpsift::test
