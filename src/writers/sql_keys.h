// What the SQL script declares of a table's structure, decided by the field options and the
// data: the primary key a field's validation and auto-enter options name, the joins of the
// relationship graph that may become foreign keys, and the value fingerprints that tell whether
// the data allows a key (the rows are seen once, so a fingerprint of 8 bytes a row stands for a
// value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/catalogue.h"

namespace kelpsift {

struct FileStructure;  // reader/structure.h

// A 64-bit fingerprint of bytes: equal bytes give equal fingerprints; two different ones give
// the same only by chance.
std::uint64_t value_fingerprint(std::string_view bytes);

// The fingerprints of a column's or a tuple's values: the rows whose value equals an earlier
// row's (0: no value repeats). Sorts them.
std::size_t repeated_values(std::vector<std::uint64_t>& fingerprints);

// The places in sorted of the fingerprints not among sorted_keys: the rows whose value is
// certainly missing there.
std::size_t missing_values(std::span<const std::uint64_t> values,
                           std::span<const std::uint64_t> sorted_keys);

// "the data has 2 empty and 1 repeated value": the counts that keep a key from being declared
// (the noun follows the last count; a count of 0 is left out).
std::string data_counts_text(std::size_t empty, std::size_t repeated);

// A normal, non-global, non-repeating field that is unique and not empty by its validation and
// auto-enters a serial number or a calculation.
bool is_primary_key_candidate(const ColumnInfo& column);

// Of the candidates (places of a column list), the one the primary key goes to: with several,
// those that do not let the user override their validation, then the one tagged as the
// vendor's primary key; none (-1) when still more than one or none at all.
std::ptrdiff_t choose_primary_key(std::span<const ColumnInfo* const> candidates);

// A field whose value the table stores with each record: a normal one or a stored calculation,
// not global.
bool is_stored_field(const ColumnInfo& column);

// A join of two base tables' fields by the equal predicates of one relationship (several: a
// composite one), between two occurrences of this file; fields[i] of one side pairs with
// fields[i] of the other. Duplicate pairs are merged, and a join met in several relationships
// (in either order) is listed once.
struct JoinSide {
  std::int32_t table = 0;
  std::vector<std::int32_t> fields;
  bool operator<(const JoinSide& other) const {
    return table != other.table ? table < other.table : fields < other.fields;
  }
  bool operator==(const JoinSide& other) const = default;
};
struct Join {
  JoinSide left;
  JoinSide right;
};
std::vector<Join> equal_joins(const FileStructure& structure);

// A comment text as a string literal ('...', its quotes doubled): valid UTF-8 (a byte that is
// not becomes U+FFFD) and no NUL, which no text of PostgreSQL holds.
std::string comment_literal(std::string_view text);

// A number, time or timestamp in its normalized form without the zeros that end its fraction
// (and a point left bare): the form two equal values share.
std::string without_fraction_zeros(std::string_view typed);

}  // namespace kelpsift
