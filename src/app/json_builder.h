// A JSON document built into a string, one member at a time, indented by two spaces: the design
// report's writer. Commas and indentation follow from the nesting, so a caller only says what
// comes next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpsift {

class JsonBuilder {
 public:
  // Containers: begin_object()/end_object(), begin_array()/end_array(). Inside an object every
  // value follows a key().
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void number(std::int64_t value);
  void number(double value);  // shortest text that reads back as the same double; NaN: null
  void boolean(bool value);
  void null();

  // A member at once: key(name) and its value.
  template <typename Value>
  void member(std::string_view name, const Value& value) {
    key(name);
    put(value);
  }

  // The document, ending in a newline; the builder is spent.
  std::string finish();

 private:
  void put(std::string_view text) { string(text); }
  void put(const std::string& text) { string(text); }
  void put(const char* text) { string(text); }
  void put(bool value) { boolean(value); }
  void put(double value) { number(value); }
  template <typename Integer>
  void put(Integer value) {
    number(static_cast<std::int64_t>(value));
  }

  void before_value();
  void newline();

  struct Level {
    bool is_object;
    bool empty = true;
  };
  std::string text_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace kelpsift
