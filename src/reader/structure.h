// The file's relationship graph: its table occurrences and the relationships between them, with
// each predicate resolved to the fields of the base tables it joins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/catalogue.h"
#include "reader/db_file.h"

namespace kelpsift {

// Where an occurrence's base table lies: in this file, in another file, or not readable.
enum class OccurrenceSource : std::uint8_t { local, other_file, unknown };

struct TableOccurrence {
  std::uint64_t key = 0;  // the occurrence's key; relationships name it by this
  std::string name;
  OccurrenceSource source = OccurrenceSource::unknown;
  std::uint8_t source_code = 0;  // the stored byte: 00 local, 04 another file
  // The base table's id (in this file when local); 0 when the definition cannot be read.
  std::int32_t table_id = 0;
};

enum class PredicateOperator : std::uint8_t { equal, unknown };

// Why a predicate's end names no field of a base table in this file.
enum class EndState : std::uint8_t {
  resolved,
  unreadable,          // the relationship or predicate bytes cannot be read
  missing_occurrence,  // no table occurrence has the key
  other_file,          // the occurrence's base table lies in another file (or is unreadable)
  missing_table,       // this file has no table with the base table's id
  missing_field,       // the base table has no field with the number
};

struct PredicateEnd {
  std::uint64_t occurrence = 0;  // the occurrence key, as stored
  std::uint64_t field = 0;       // the field number in the base table, as stored
  EndState state = EndState::unreadable;
  // When resolved: the base table and its field.
  std::int32_t table_id = 0;
  std::string table_name;
  std::string field_name;
};

struct Predicate {
  std::uint32_t number = 0;        // its reference under the relationship
  std::uint8_t operator_code = 0;  // 00 equal; others are not interpreted
  PredicateOperator op = PredicateOperator::unknown;
  PredicateEnd left;
  PredicateEnd right;
  // Both ends name fields of base tables in this file and the operator is known.
  bool resolved() const {
    return op != PredicateOperator::unknown && left.state == EndState::resolved &&
           right.state == EndState::resolved;
  }
};

// A relationship has no direction: left and right are only the order the file keeps.
struct Relationship {
  std::uint64_t id = 0;
  std::uint64_t left_occurrence = 0;  // 0 when the definition cannot be read
  std::uint64_t right_occurrence = 0;
  std::vector<Predicate> predicates;  // by number
};

struct FileStructure {
  std::vector<TableOccurrence> occurrences;  // by key
  std::vector<Relationship> relationships;   // by id
  // The occurrence with the key; none when there is no such occurrence.
  const TableOccurrence* occurrence(std::uint64_t key) const;
};

// Reads the table occurrences and relationships of an HBAM7 file (an older-layout file has
// none) and resolves every predicate end against tables (the file's table list) and their
// columns. Unreadable or dangling parts are kept with their state, never a failure.
// ReaderError::none, ReaderError::aborted when a walk was stopped, ReaderError::no_memory; out
// holds what was read in every case.
ReaderError read_structure(DbFile& file, const TableList& tables, FileStructure& out);

}  // namespace kelpsift
