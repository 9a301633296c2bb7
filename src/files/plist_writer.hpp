#pragma once

#include <string>
#include <string_view>

namespace velamark {

// Writes an XML property list one element a line, indented by one tab per level below the
// top-level dict, which is itself not indented. Values are written as given: callers escape
// text that may hold XML special characters.
class PlistWriter {
 public:
  PlistWriter();

  void key(std::string_view name);
  void string(std::string_view value);
  void integer(long value);
  void boolean(bool value);
  void begin_dict();
  void end_dict();
  void begin_array();
  void end_array();
  void empty_dict();
  void empty_array();

  // The finished document; the top-level dict must be closed.
  std::string finish();

 private:
  void line(std::string_view text);

  std::string out_;
  int depth_ = 0;  // open containers around the next element
};

}  // namespace velamark
