// The design report's JSON builder.
#include "app/json_builder.h"

#include <charconv>
#include <cmath>

#include "writers/json.h"

namespace kelpsift {

void JsonBuilder::newline() {
  text_ += '\n';
  // The indent follows the current depth, so a closing bracket must pop its level before calling
  // this to line up with the line that opened it.
  text_.append(2 * levels_.size(), ' ');
}

// Every key and value passes through here first. A value right after its key stays on the key's
// line and uses up after_key_; the outermost value gets no separator; anything else gets a comma
// unless it is first in its container, then a new line.
void JsonBuilder::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (!levels_.back().empty) text_ += ',';
  levels_.back().empty = false;
  newline();
}

void JsonBuilder::key(std::string_view name) {
  // The key takes the comma and line break for the whole member, so this must run before
  // after_key_ is set.
  before_value();
  append_json_string(text_, name);
  text_ += ": ";
  after_key_ = true;
}

void JsonBuilder::begin_object() {
  before_value();
  text_ += '{';
  // The braces set is_object only; empty keeps its default of true until the first member arrives.
  levels_.push_back({true});
}

void JsonBuilder::begin_array() {
  before_value();
  text_ += '[';
  levels_.push_back({false});
}

// Needs an open level, as back() on an empty vector is undefined. An object without members closes
// on the same line, as {}.
void JsonBuilder::end_object() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  text_ += '}';
}

void JsonBuilder::end_array() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  text_ += ']';
}

void JsonBuilder::string(std::string_view text) {
  before_value();
  append_json_string(text_, text);
}

void JsonBuilder::number(std::int64_t value) {
  before_value();
  text_ += std::to_string(value);
}

void JsonBuilder::number(double value) {
  // Returns ahead of before_value() because null() calls it itself; a second call would add a
  // stray separator.
  if (!std::isfinite(value)) return null();  // JSON has no NaN or infinity
  before_value();
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  // to_chars writes no terminating zero, so the end of the digits comes from result.ptr.
  text_.append(digits, result.ptr);
}

void JsonBuilder::boolean(bool value) {
  before_value();
  text_ += value ? "true" : "false";
}

void JsonBuilder::null() {
  before_value();
  text_ += "null";
}

std::string JsonBuilder::finish() {
  text_ += '\n';
  return std::move(text_);
}

}  // namespace kelpsift
