// Names made unique within a scope.
#include "output/unique_names.h"

namespace kelpsift {

// Folds only A to Z, so the bytes of other UTF-8 characters stay as they are. Each lookup and
// entry in taken_ goes through this key.
std::string NameScope::key(std::string_view name) const {
  std::string text(name);
  if (compare_ == Compare::ascii_case_folded) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

NameScope::Given NameScope::take(std::string_view name) {
  Given given;
  const auto first = taken_.find(key(name));
  if (first != taken_.end()) given.met = first->second;
  // With case folding, "ID" after "id" comes out as "ID_2", and met is "id".
  given.name = first_free_name(
      std::string(name), [&](const std::string& ending) { return std::string(name) + ending; },
      [&](const std::string& candidate) { return taken_.contains(key(candidate)); });
  taken_.emplace(key(given.name), given.name);
  return given;
}

}  // namespace kelpsift
