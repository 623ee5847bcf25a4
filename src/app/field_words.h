// A field's definition in words, as --schema lists it and the design report shows it: its
// storage (global, unstored, repetitions), its indexes, what it auto-enters, how it is
// validated, and its comment.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reader/catalogue.h"

namespace kelpsift {

// Value-list names by id, for "value list 'Name'".
using ValueListNames = std::map<std::uint64_t, std::string>;

// The words in their fixed order: "global", "unstored", "repetitions N", "indexed",
// "word-indexed", "auto-enter serial (next N)", "auto-enter uuid", "auto-enter calculation",
// "auto-enter constant", "auto-enter creation timestamp" (and the other stamps), "not empty",
// "unique", "strict", "value list 'Name'", "max N characters", "external storage",
// "comment '...'". Names and texts from the file have their control characters escaped.
std::vector<std::string> field_words(const FieldDefinition& definition, const FieldTexts& texts,
                                     const ValueListNames& value_lists);

// The words joined by commas: --schema's options column.
std::string field_words_line(const FieldDefinition& definition, const FieldTexts& texts,
                             const ValueListNames& value_lists);

}  // namespace kelpsift
