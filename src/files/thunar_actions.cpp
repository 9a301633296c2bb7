/*
 * Merges one action element into the text of Thunar's uca.xml without reformatting it. Reader
 * checks the whole document in one pass and records where each direct <action> child of the
 * <actions> root lies, with its <unique-id> text and where </actions> begins. merge_thunar_action
 * then copies the original text around those spans. It replaces the first action with the wanted
 * id, drops later ones with their own lines, or inserts the element before </actions> when none
 * matches. A document the reader refuses yields no result.
 */
#include "files/thunar_actions.hpp"

#include <vector>

#include "core/utf8.hpp"

namespace velamark {

namespace {

// Where one direct child <action> of the root lies, and the text of its <unique-id>.
struct ActionSpan {
  // Offset of the action's "<".
  std::size_t begin = 0;
  // Offset just past its end tag, or past "/>" when it closes itself; 0 until that end tag has
  // been read.
  std::size_t end = 0;
  // Concatenated decoded text and raw CDATA of the action's <unique-id> children, untrimmed.
  std::string unique_id;
};

// What a well-formed document holds for the merge: its actions and where </actions> begins.
struct ActionsDocument {
  std::vector<ActionSpan> actions;
  // Offset of the "<" of </actions>, where a new action goes when none matches.
  std::size_t root_end_tag = 0;
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Every byte of 0x80 or above counts as a name start, so any multibyte UTF-8 name passes; read
  // rejects invalid UTF-8 first.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A strict reader of the XML that Thunar's own parser (GLib's GMarkup) accepts: elements,
// attributes, text with the five predefined and numeric character references, comments,
// processing instructions, CDATA sections and a document type declaration before the root.
// Anything else makes the document malformed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<ActionsDocument> read() {
    if (!is_valid_utf8(text_))
      return std::nullopt;
    // After the prolog the root must start with an element tag, not an end tag.
    if (!skip_misc(true) || !at("<") || at("</"))
      return std::nullopt;
    ActionsDocument document;
    if (!read_root(document))
      return std::nullopt;
    // After the root only blanks, comments and processing instructions may follow, up to the very
    // end.
    if (!skip_misc(false) || pos_ != text_.size())
      return std::nullopt;
    return document;
  }

 private:
  bool at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  bool skip_to(std::string_view end) {
    const std::size_t found = text_.find(end, pos_);
    if (found == std::string_view::npos)
      return false;
    // pos_ lands just past the terminator; on failure it stays put, but every caller then gives
    // up.
    pos_ = found + end.size();
    return true;
  }

  void skip_spaces() {
    while (pos_ < text_.size() && is_space(text_[pos_]))
      ++pos_;
  }

  // Blanks, comments and processing instructions around the root; before it also the XML
  // declaration and one document type declaration.
  bool skip_misc(bool before_root) {
    // Only one DOCTYPE is skipped. A second one stops the skip and then fails as a start tag,
    // because "!" cannot start a name.
    bool doctype_seen = false;
    for (;;) {
      skip_spaces();
      if (at("<!--")) {
        if (!skip_to("-->"))
          return false;
      } else if (at("<?")) {
        if (!skip_to("?>"))
          return false;
      } else if (before_root && !doctype_seen && at("<!DOCTYPE")) {
        if (!skip_doctype())
          return false;
        doctype_seen = true;
      } else {
        return true;
      }
    }
  }

  // <!DOCTYPE name ... [ internal subset ] >, with quoted literals and comments skipped whole.
  bool skip_doctype() {
    // Steps over the nine characters of "<!DOCTYPE".
    pos_ += 9;
    bool in_subset = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // Quoted literals are skipped whole, so a ">" or "]" inside one ends neither the subset nor
      // the declaration.
      if (c == '"' || c == '\'') {
        const std::size_t close = text_.find(c, pos_ + 1);
        if (close == std::string_view::npos)
          return false;
        pos_ = close + 1;
      } else if (at("<!--")) {
        if (!skip_to("-->"))
          return false;
      } else if (c == '[' && !in_subset) {
        in_subset = true;
        ++pos_;
      } else if (c == ']' && in_subset) {
        in_subset = false;
        ++pos_;
      } else if (c == '>' && !in_subset) {
        ++pos_;
        return true;
      } else {
        ++pos_;
      }
    }
    return false;
  }

  std::optional<std::string_view> read_name() {
    const std::size_t start = pos_;
    if (pos_ >= text_.size() || !is_name_start(text_[pos_]))
      return std::nullopt;
    while (pos_ < text_.size() && is_name_char(text_[pos_]))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Checks the references in `raw` and appends its decoded text to `out`.
  static bool decode_text(std::string_view raw, std::string* out) {
    // With a null `out` this only validates, as read_start_tag does for attribute values.
    std::size_t i = 0;
    while (i < raw.size()) {
      if (raw[i] != '&') {
        if (out)
          *out += raw[i];
        ++i;
        continue;
      }
      const std::size_t semicolon = raw.find(';', i);
      if (semicolon == std::string_view::npos)
        return false;
      // "&;" gives an empty name, which the character-reference check then refuses.
      const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
      static constexpr std::pair<std::string_view, char> kPredefined[] = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      bool known = false;
      for (const auto& [entity, character] : kPredefined) {
        if (name == entity) {
          if (out)
            *out += character;
          known = true;
        }
      }
      // Anything other than the five predefined names must be a numeric reference, or the text is
      // malformed.
      if (!known && !check_character_reference(name, out))
        return false;
      i = semicolon + 1;
    }
    return true;
  }

  // "#123" or "#x1F" naming a character other than NUL; appended as UTF-8.
  static bool check_character_reference(std::string_view name, std::string* out) {
    if (name.size() < 2 || name[0] != '#')
      return false;
    // Only a lower-case "x" marks hex; "#X41" fails because "X" is not a decimal digit.
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // At most eight digits, so the value fits in 32 bits before the range check: eight hex digits
    // top out at 0xFFFFFFFF and eight decimal ones at 99,999,999.
    if (digits.empty() || digits.size() > 8)
      return false;
    std::uint32_t value = 0;
    for (char c : digits) {
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return false;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    // NUL, values past U+10FFFF and the surrogate range are refused; "#x1F600" passes and is
    // appended as four bytes.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    if (out)
      append_utf8(*out, value);
    return true;
  }

  // Standard UTF-8 encoding by range: 0xE9 becomes the bytes 0xC3 0xA9, and 0x20AC becomes 0xE2
  // 0x82 0xAC.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // At "<": reads a start tag with its attributes. `empty` tells whether it closed itself.
  std::optional<std::string_view> read_start_tag(bool& empty) {
    // Steps over "<"; the caller has checked that this is not "</", "<!--", "<?" or "<![CDATA[".
    ++pos_;
    const auto name = read_name();
    if (!name)
      return std::nullopt;
    for (;;) {
      const std::size_t before = pos_;
      skip_spaces();
      if (at("/>")) {
        pos_ += 2;
        empty = true;
        return name;
      }
      if (at(">")) {
        ++pos_;
        empty = false;
        return name;
      }
      // If pos_ did not move, no blank separates this attribute from what came before, so "<a!>"
      // and a="1"b="2" are both refused.
      if (pos_ == before || !read_name())
        return std::nullopt;
      skip_spaces();
      if (!at("="))
        return std::nullopt;
      ++pos_;
      skip_spaces();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\''))
        return std::nullopt;
      // The value ends at the next quote of the same kind it opened with.
      const std::size_t close = text_.find(text_[pos_], pos_ + 1);
      if (close == std::string_view::npos)
        return std::nullopt;
      const std::string_view value = text_.substr(pos_ + 1, close - pos_ - 1);
      // A "<" in a value is refused, and references are validated but not kept.
      if (value.find('<') != std::string_view::npos || !decode_text(value, nullptr))
        return std::nullopt;
      pos_ = close + 1;
    }
  }

  // From the root's start tag to the end of its end tag, noting the root's <action> children
  // and their <unique-id> text.
  bool read_root(ActionsDocument& document) {
    struct Open {
      std::string_view name;
      std::size_t begin;
    };
    std::vector<Open> open;
    // Non-null only while inside a <unique-id> directly under an action. No action is appended
    // until that element closes, so the pointer into the vector stays valid.
    std::string* unique_id = nullptr;
    for (;;) {
      if (pos_ >= text_.size())
        return false;
      if (at("<!--")) {
        if (!skip_to("-->"))
          return false;
      } else if (at("<?")) {
        if (!skip_to("?>"))
          return false;
      } else if (at("<![CDATA[")) {
        // CDATA inside a unique-id is added raw, undecoded; pos_ - 3 is where "]]>" starts.
        const std::size_t start = pos_ + 9;
        if (!skip_to("]]>"))
          return false;
        if (unique_id)
          *unique_id += text_.substr(start, pos_ - 3 - start);
      } else if (at("</")) {
        const std::size_t begin = pos_;
        pos_ += 2;
        const auto name = read_name();
        skip_spaces();
        // An end tag must match the innermost open element; blanks may come before its ">".
        if (!name || open.empty() || *name != open.back().name || !at(">"))
          return false;
        ++pos_;
        // Closing the root ends the scan at once; read checks what follows it.
        if (open.size() == 1) {
          if (*name != "actions")
            return false;
          document.root_end_tag = begin;
          return true;
        }
        // Depth two closing an <action> completes the span pushed when it opened.
        if (open.size() == 2 && open.back().name == "action")
          document.actions.back().end = pos_;
        // Closing any element at depth three ends unique-id capture, so text after it is no longer
        // collected.
        if (open.size() == 3)
          unique_id = nullptr;
        open.pop_back();
      } else if (at("<")) {
        const std::size_t begin = pos_;
        bool empty = false;
        const auto name = read_start_tag(empty);
        if (!name)
          return false;
        if (open.empty() && *name != "actions")
          return false;
        // A self-closing action gets its end at once; otherwise end stays 0 until its end tag.
        if (open.size() == 1 && *name == "action")
          document.actions.push_back({begin, empty ? pos_ : 0, {}});
        const bool in_action = open.size() == 2 && open.back().name == "action";
        if (empty) {
          if (open.empty())
            return false;  // <actions/> has nowhere to add an action; Thunar writes none
          continue;
        }
        // Only a direct child of an action is captured. Several <unique-id> children append to one
        // string, and text in elements nested inside one is captured too.
        if (in_action && *name == "unique-id")
          unique_id = &document.actions.back().unique_id;
        open.push_back({*name, begin});
      } else {
        // Text runs to the next "<" and must lie inside the root; its references are checked and,
        // within a unique-id, decoded into the id.
        const std::size_t next = text_.find('<', pos_);
        const std::size_t end = next == std::string_view::npos ? text_.size() : next;
        const std::string_view raw = text_.substr(pos_, end - pos_);
        if (open.empty() || !decode_text(raw, unique_id))
          return false;
        pos_ = end;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Unlike trim in the opener code, this one also drops newlines, so ids written across lines still
// compare equal.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

// The span of an element together with its own line: the indentation before it and the line
// break after it, when nothing else shares that line.
std::pair<std::size_t, std::size_t> whole_lines(std::string_view text, std::size_t begin,
                                                std::size_t end) {
  // For "  <action>…</action>\n" the span widens to the line start and past the newline. If
  // anything else shares the line, only the element's own span is returned.
  std::size_t line_start = begin;
  while (line_start > 0 && (text[line_start - 1] == ' ' || text[line_start - 1] == '\t'))
    --line_start;
  const bool alone_before = line_start == 0 || text[line_start - 1] == '\n';
  std::size_t line_end = end;
  while (line_end < text.size() && (text[line_end] == ' ' || text[line_end] == '\t'))
    ++line_end;
  // An element at the very end of the text, with no newline after it, is not treated as alone on
  // its line.
  const bool alone_after = line_end < text.size() && text[line_end] == '\n';
  if (alone_before && alone_after)
    return {line_start, line_end + 1};
  return {begin, end};
}

}  // namespace

std::optional<std::string> merge_thunar_action(std::string_view document, std::string_view action,
                                               std::string_view unique_id) {
  // The document is fully validated before anything is copied, so a malformed one yields nullopt
  // and never a partial merge.
  const auto read = Reader(document).read();
  if (!read)
    return std::nullopt;
  std::string_view element = action;
  // The trailing newline is dropped because, in place of an old action, the text that followed it
  // supplies the line break.
  if (element.ends_with('\n'))
    element.remove_suffix(1);

  std::string out;
  std::size_t copied = 0;
  bool placed = false;
  for (const ActionSpan& span : read->actions) {
    // Ids compare after trimming blanks, so "<unique-id> x </unique-id>" matches "x".
    if (trim(span.unique_id) != unique_id)
      continue;
    if (!placed) {
      // The first match is replaced in place, keeping the indentation before it and whatever
      // follows it.
      out.append(document.substr(copied, span.begin - copied));
      out.append(element);
      copied = span.end;
      placed = true;
    } else {
      // Later duplicates are removed, along with their own line when they stand alone on it.
      const auto [begin, end] = whole_lines(document, span.begin, span.end);
      out.append(document.substr(copied, begin - copied));
      copied = end;
    }
  }
  if (!placed) {
    // On the closing tag's own line when it has one, so that it keeps its indentation.
    std::size_t line_start = read->root_end_tag;
    while (line_start > 0 && (document[line_start - 1] == ' ' || document[line_start - 1] == '\t'))
      --line_start;
    out.append(document.substr(copied, line_start - copied));
    // When something precedes the closing tag on its line, as in "…</action></actions>", a newline
    // is added so the element starts a line of its own.
    if (line_start > 0 && document[line_start - 1] != '\n')
      out += '\n';
    out.append(element);
    out += '\n';
    // Copying resumes at the line start, so </actions> keeps its indentation after the new
    // element. With "<actions>\n</actions>\n", line_start is 10 and the result is "<actions>\n",
    // the element, "\n", then "</actions>\n".
    copied = line_start;
  }
  // The rest is copied byte for byte, including anything after the root.
  out.append(document.substr(copied));
  return out;
}

std::string new_thunar_actions(std::string_view action) {
  // The action is inserted as given, so it must end with its own newline for </actions> to start a
  // line.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + std::string(action) +
         "</actions>\n";
}

}  // namespace velamark
