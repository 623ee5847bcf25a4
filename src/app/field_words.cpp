// A field's definition in words.
#include "app/field_words.h"

#include "output/printable.h"

namespace kelpsift {

namespace {

// Appends to the caller's list, so the order of the calls in field_words fixes the order of the
// words. The tests are independent: a field with several of these options set gets a word for
// each.
void add_auto_enter_words(const FieldOptions& options, const FieldTexts& texts,
                          std::vector<std::string>& words) {
  if (options.auto_enter_serial()) {
    words.push_back("auto-enter serial (next " + printable_name(texts.serial_next) + ")");
  }
  if (options.auto_enter_calculated()) {
    // The uuid flag is looked at only once the calculated option is set, and it replaces the
    // general word, so one field never shows both.
    words.push_back(options.uuid ? "auto-enter uuid" : "auto-enter calculation");
  }
  if (options.auto_enter_constant()) words.push_back("auto-enter constant");
  if (options.auto_enter_stamp()) {
    words.push_back(std::string("auto-enter ") + auto_enter_stamp_name(options.stamp()));
  }
}

void add_validation_words(const FieldOptions& options, const ValueListNames& value_lists,
                          std::vector<std::string>& words) {
  if (options.not_empty()) words.push_back("not empty");
  if (options.unique()) words.push_back("unique");
  if (options.strict()) words.push_back("strict");
  if (options.member_of_value_list()) {
    // The id is optional, so it is tested before being dereferenced; without one, end() stands in
    // and the lookup counts as failed.
    const auto list = options.value_list_id ? value_lists.find(*options.value_list_id)
                                            : value_lists.end();
    if (list != value_lists.end()) {
      words.push_back("value list '" + printable_name(list->second) + "'");
    } else if (options.value_list_id) {
      // An id without a name in the map is still shown by number, for example "value list 7".
      // print_schema passes an empty map when read_design fails, and then every list with an id
      // takes this branch.
      words.push_back("value list " + std::to_string(*options.value_list_id));
    } else {
      words.push_back("value list");
    }
  }
  if (options.has_max_characters()) {
    words.push_back("max " + std::to_string(options.max_characters) + " characters");
  }
}

}  // namespace

// Collects the words by appending in sequence, with the two helpers filling in the middle. A
// definition with nothing to report gives an empty vector.
std::vector<std::string> field_words(const FieldDefinition& definition, const FieldTexts& texts,
                                     const ValueListNames& value_lists) {
  std::vector<std::string> words;
  if (definition.global) words.push_back("global");
  if (definition.unstored) words.push_back("unstored");
  if (definition.repetitions > 1) {
    words.push_back("repetitions " + std::to_string(definition.repetitions));
  }
  // The options may be absent; the index, auto-enter, validation and external storage words are
  // then all skipped, while the storage words above and the comment below still appear.
  if (definition.options) {
    const FieldOptions& options = *definition.options;
    if (options.value_index()) words.push_back("indexed");
    if (options.word_index()) words.push_back("word-indexed");
    add_auto_enter_words(options, texts, words);
    add_validation_words(options, value_lists, words);
    if (options.external_storage()) words.push_back("external storage");
  }
  if (!texts.comment.empty()) words.push_back("comment '" + printable_name(texts.comment) + "'");
  return words;
}

std::string field_words_line(const FieldDefinition& definition, const FieldTexts& texts,
                             const ValueListNames& value_lists) {
  std::string line;
  for (const std::string& word : field_words(definition, texts, value_lists)) {
    // The comma goes before each word but the first: "global" and "indexed" give "global,indexed",
    // and no words give an empty line.
    if (!line.empty()) line += ',';
    line += word;
  }
  return line;
}

}  // namespace kelpsift
