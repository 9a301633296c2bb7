/*
 * Builds a property list's XML text in out_, from the header set by the constructor to the closing
 * tag added by finish. Each value or container call appends exactly one line through line. begin_*
 * and end_* move depth_, so callers must pair them and call finish last.
 */
#include "files/plist_writer.hpp"

namespace velamark {

PlistWriter::PlistWriter() {
  out_ =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
}

// The prefix is depth_ tabs: the top-level dict is written at depth 0, and its key lines at depth
// 1.
void PlistWriter::line(std::string_view text) {
  // One tab for each enclosing container: the top-level dict itself is not indented.
  for (int i = 0; i < depth_; ++i)
    out_.push_back('\t');
  out_.append(text);
  out_.push_back('\n');
}

void PlistWriter::key(std::string_view name) {
  // The name is inserted as given, with no escaping.
  line("<key>" + std::string(name) + "</key>");
}

void PlistWriter::string(std::string_view value) {
  line("<string>" + std::string(value) + "</string>");
}

void PlistWriter::integer(long value) {
  // std::to_string writes plain decimal, with a leading "-" for negatives.
  line("<integer>" + std::to_string(value) + "</integer>");
}

void PlistWriter::boolean(bool value) {
  line(value ? "<true/>" : "<false/>");
}

void PlistWriter::begin_dict() {
  line("<dict>");
  ++depth_;
}

void PlistWriter::end_dict() {
  // Depth drops before the closing tag is written, so the tag lines up with its opening tag.
  --depth_;
  line("</dict>");
}

void PlistWriter::begin_array() {
  line("<array>");
  ++depth_;
}

void PlistWriter::end_array() {
  --depth_;
  line("</array>");
}

void PlistWriter::empty_dict() {
  line("<dict/>");
}

void PlistWriter::empty_array() {
  line("<array/>");
}

// Returns a copy of the text; the closing tag is appended to out_ itself.
std::string PlistWriter::finish() {
  out_.append("</plist>\n");
  return out_;
}

}  // namespace velamark
