// The key rules of the SQL script and the fingerprints behind them.
#include "writers/sql_keys.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <tuple>

#include "reader/structure.h"
#include "writers/sql.h"

namespace kelpsift {
namespace {

// Added to the length and multiplied in after each word. It is odd, so multiplying by it modulo
// 2^64 loses no information.
constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

// Each step can be undone (a shifted xor, or a product with an odd number), so two different
// inputs never give the same output. Zero stays zero.
std::uint64_t mixed(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xBF58476D1CE4E5B9ULL;
  value ^= value >> 27;
  value *= 0x94D049BB133111EBULL;
  value ^= value >> 31;
  return value;
}

// An occurrence the structure does not know counts as not local, so its relationship gives no
// join.
bool is_local(const FileStructure& structure, std::uint64_t occurrence) {
  const TableOccurrence* found = structure.occurrence(occurrence);
  return found != nullptr && found->source == OccurrenceSource::local;
}

// The relationship's join, its pairs by the left field; none when no predicate qualifies or a
// field would pair with two others.
std::optional<Join> join_of(const FileStructure& structure, const Relationship& relationship) {
  if (!is_local(structure, relationship.left_occurrence) ||
      !is_local(structure, relationship.right_occurrence)) {
    return std::nullopt;
  }
  // The set merges a pair stated twice and orders the pairs by left field, then right.
  std::set<std::pair<std::int32_t, std::int32_t>> pairs;
  Join join;
  for (const Predicate& predicate : relationship.predicates) {
    // A predicate that does not qualify is passed over; the others can still make the join.
    if (!predicate.resolved() || predicate.op != PredicateOperator::equal) continue;
    const auto left = static_cast<std::int32_t>(predicate.left.field);
    const auto right = static_cast<std::int32_t>(predicate.right.field);
    // A field compared with itself in one table relates nothing.
    if (predicate.left.table_id == predicate.right.table_id && left == right) continue;
    join.left.table = predicate.left.table_id;
    join.right.table = predicate.right.table_id;
    pairs.emplace(left, right);
  }
  if (pairs.empty()) return std::nullopt;
  std::set<std::int32_t> lefts;
  std::set<std::int32_t> rights;
  for (const auto& [left, right] : pairs) {
    // Pairs 1-5 and 1-6 repeat left field 1, and 1-5 and 2-5 repeat right field 5; either drops
    // the whole join, not just the pair.
    if (!lefts.insert(left).second || !rights.insert(right).second) return std::nullopt;
    join.left.fields.push_back(left);
    join.right.fields.push_back(right);
  }
  return join;
}

}  // namespace

std::uint64_t value_fingerprint(std::string_view bytes) {
  // The length goes into the start, so "a" and "a" followed by a NUL differ although their
  // zero-padded tails are equal.
  std::uint64_t hash = mixed(bytes.size() + kMultiplier);
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    // memcpy reads the word at any alignment. The word has the machine's byte order, so
    // fingerprints compare only between machines that share it.
    std::memcpy(&word, bytes.data() + at, 8);
    hash = mixed(hash ^ word) * kMultiplier;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  return mixed(hash ^ tail ^ (bytes.size() - at));
}

std::size_t repeated_values(std::vector<std::uint64_t>& fingerprints) {
  // The order brings equal values together and is the one missing_values needs of its keys.
  std::sort(fingerprints.begin(), fingerprints.end());
  std::size_t repeated = 0;
  for (std::size_t i = 1; i < fingerprints.size(); ++i) {
    // A value counts once for each row after its first: 7, 7, 7 gives 2.
    if (fingerprints[i] == fingerprints[i - 1]) ++repeated;
  }
  return repeated;
}

std::size_t missing_values(std::span<const std::uint64_t> values,
                           std::span<const std::uint64_t> sorted_keys) {
  std::size_t missing = 0;
  for (const std::uint64_t value : values) {
    // The keys must be in ascending order. A value that repeats is counted at each of its rows,
    // and a chance match of fingerprints can only lower the count.
    if (!std::binary_search(sorted_keys.begin(), sorted_keys.end(), value)) ++missing;
  }
  return missing;
}

std::string data_counts_text(std::size_t empty, std::size_t repeated) {
  std::string text = "the data has ";
  if (empty > 0) text += std::to_string(empty) + " empty";
  if (empty > 0 && repeated > 0) text += " and ";
  if (repeated > 0) text += std::to_string(repeated) + " repeated";
  // At least one count must be above 0, or the text names no number. With 2 empty and 1 repeated
  // the noun is "value"; with 1 empty and 2 repeated, "values".
  return text + ((repeated > 0 ? repeated : empty) == 1 ? " value" : " values");
}

bool is_primary_key_candidate(const ColumnInfo& column) {
  const FieldDefinition& definition = column.definition;
  if (definition.issue != DefinitionIssue::none || definition.kind != FieldKind::normal ||
      definition.global || definition.repetitions > 1 || !definition.options) {
    // Missing options end the test here, before they are dereferenced below.
    return false;
  }
  const FieldOptions& options = *definition.options;
  return options.unique() && options.not_empty() &&
         (options.auto_enter_serial() || options.auto_enter_calculated());
}

// Every candidate must have its options, as is_primary_key_candidate ensures, since the strict
// test reads them unchecked.
std::ptrdiff_t choose_primary_key(std::span<const ColumnInfo* const> candidates) {
  std::vector<std::ptrdiff_t> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    kept.push_back(static_cast<std::ptrdiff_t>(i));
  const auto keep_those = [&](auto&& wanted) {
    std::vector<std::ptrdiff_t> those;
    for (const std::ptrdiff_t i : kept) {
      if (wanted(*candidates[static_cast<std::size_t>(i)])) those.push_back(i);
    }
    // A test that no candidate passes is ignored, so it narrows the choice but never empties it.
    if (!those.empty()) kept = std::move(those);
  };
  if (kept.size() > 1)
    keep_those([](const ColumnInfo& c) { return c.definition.options->strict(); });
  // Only those left by the strict test are asked: of three candidates, two strict and one of these
  // tagged, the tagged one wins, but a tag on the third changes nothing.
  if (kept.size() > 1) keep_those([](const ColumnInfo& c) { return c.definition.primary_key_tag; });
  return kept.size() == 1 ? kept.front() : -1;
}

bool is_stored_field(const ColumnInfo& column) {
  const FieldDefinition& definition = column.definition;
  if (definition.issue != DefinitionIssue::none || definition.global) return false;
  return definition.kind == FieldKind::normal ||
         (definition.kind == FieldKind::calculation && !definition.unstored);
}

std::vector<Join> equal_joins(const FileStructure& structure) {
  std::vector<Join> joins;
  std::set<std::pair<JoinSide, JoinSide>> seen;
  for (const Relationship& relationship : structure.relationships) {
    std::optional<Join> join = join_of(structure, relationship);
    if (!join) continue;
    // One order for both readings of a join: its pairs sorted, the lesser side first.
    const auto oriented = [](const JoinSide& a, const JoinSide& b) {
      std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
      for (std::size_t i = 0; i < a.fields.size(); ++i)
        pairs.emplace_back(a.fields[i], b.fields[i]);
      // Whole pairs are sorted, not each side alone, so fields[i] still meets its partner.
      std::sort(pairs.begin(), pairs.end());
      Join oriented_join{{a.table, {}}, {b.table, {}}};
      for (const auto& [from, to] : pairs) {
        oriented_join.left.fields.push_back(from);
        oriented_join.right.fields.push_back(to);
      }
      return oriented_join;
    };
    Join normal = oriented(join->left, join->right);
    Join reversed = oriented(join->right, join->left);
    // Table 1 fields 1, 3 with table 2 fields 7, 5 reads in reverse as table 2 fields 5, 7 with
    // table 1 fields 3, 1. Table 1 is the lesser, so both readings end as the first. In a
    // self-join the field lists decide.
    if (std::tie(reversed.left, reversed.right) < std::tie(normal.left, normal.right)) {
      normal = std::move(reversed);
    }
    // The set copies the sides before the join is moved into the result.
    if (seen.emplace(normal.left, normal.right).second) joins.push_back(std::move(normal));
  }
  return joins;
}

std::string comment_literal(std::string_view text) {
  std::string literal = "'";
  // A quote or NUL byte is never part of a longer UTF-8 character, so going byte by byte splits
  // none.
  for (const char byte : sql_identifier_text(text, 0)) {
    if (byte == '\0') {
      literal += "\xEF\xBF\xBD";
      continue;
    }
    literal += byte;
    if (byte == '\'') literal += '\'';
  }
  return literal + "'";
}

std::string without_fraction_zeros(std::string_view typed) {
  std::string text(typed);
  const std::size_t point = text.find('.');
  // Without a point nothing is cut, so 100 keeps its zeros.
  if (point == std::string::npos) return text;
  std::size_t end = text.size();
  while (end > point + 1 && text[end - 1] == '0') --end;
  // 5.00 is cut to "5." and then loses the point, giving 5; 0.50 stops at 0.5 and keeps it.
  if (end == point + 1) --end;
  text.erase(end);
  return text;
}

}  // namespace kelpsift
