#include "core/json.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velamark {

namespace {

// The (key, value) entries of an object, in document order.
using ObjectEntries = Json::object_t::Container;

// An object with at most this many keys is searched for a repeated key; a larger one gets an
// index of its keys.
constexpr std::size_t kIndexFrom = 16;

// The positions of an object's keys, hashed by the key's text: each further key is checked in
// constant time, so that an object of any size is read in linear time.
class KeyIndex {
 public:
  explicit KeyIndex(const ObjectEntries& entries)
      : positions_(entries.size() * 2, Hash{&entries}, Equal{&entries}) {
    for (std::size_t position = 0; position < entries.size(); ++position)
      positions_.insert(position);
  }

  // False when an earlier position holds the same key.
  bool add(std::size_t position) { return positions_.insert(position).second; }

 private:
  struct Hash {
    const ObjectEntries* entries;
    std::size_t operator()(std::size_t position) const {
      return std::hash<std::string_view>{}((*entries)[position].first);
    }
  };
  struct Equal {
    const ObjectEntries* entries;
    bool operator()(std::size_t a, std::size_t b) const {
      return (*entries)[a].first == (*entries)[b].first;
    }
  };
  std::unordered_set<std::size_t, Hash, Equal> positions_;
};

bool is_plain_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the document from the parser's events. The open containers are kept on a stack of our
// own, so nothing recurses, and each value goes straight to its place: a finished object is never
// looked at again. Stops at the first key that its object already holds.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictBuilder(LargeIntegers large_integers) : large_integers_(large_integers) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return place(Json(value)); }
  bool number_float(number_float_t value, const string_t& text) {
    // An integer literal reaches this event only when it is beyond the 64-bit range.
    if (large_integers_ == LargeIntegers::saturate && is_plain_digits(text))
      return place(Json(std::numeric_limits<number_unsigned_t>::max()));
    return place(Json(value));
  }
  bool string(string_t& value) { return place(Json(std::move(value))); }
  bool binary(binary_t& value) { return place(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  Json& root() { return root_; }

 private:
  struct OpenContainer {
    Json* value;
    std::unique_ptr<KeyIndex> index;  // a large object's
  };

  // Puts a value where the parser stands: the root, the end of the open array, or the member
  // whose key came last. A container's own place never moves while it is open: its parent
  // receives nothing until it closes.
  Json* store(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool place(Json value) {
    store(std::move(value));
    return true;
  }
  bool open(Json container) {
    open_.push_back({store(std::move(container)), nullptr});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  LargeIntegers large_integers_;
  Json root_;
  std::vector<OpenContainer> open_;
  Json* member_ = nullptr;  // the value of the member whose key came last
};

bool StrictBuilder::key(string_t& name) {
  OpenContainer& object = open_.back();
  ObjectEntries& entries = object.value->get_ref<Json::object_t&>();
  if (!object.index && entries.size() >= kIndexFrom)
    object.index = std::make_unique<KeyIndex>(entries);
  if (!object.index && std::any_of(entries.begin(), entries.end(),
                                   [&](const auto& entry) { return entry.first == name; }))
    return false;
  // Appended without the map's own search, which would make a large object quadratic.
  entries.emplace_back(std::move(name), nullptr);
  if (object.index && !object.index->add(entries.size() - 1))
    return false;
  member_ = &entries.back().second;
  return true;
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, ErrorCode code, std::string_view detail,
                               LargeIntegers large_integers) {
  StrictBuilder builder(large_integers);
  if (!Json::sax_parse(text.begin(), text.end(), &builder))
    return AppError(code, detail);
  return std::move(builder.root());
}

bool parse_json_lenient(std::string_view text, Json& out) {
  out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  return !out.is_discarded();
}

namespace {

// Printable ASCII other than the quote and the backslash: written as it is in a JSON string.
bool needs_no_escape(std::string_view text) {
  // Whole blocks are checked without stopping, so the loop runs as vector code.
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    bool escape = false;
    for (std::size_t j = i; j < i + kBlock; ++j) {
      const auto c = static_cast<unsigned char>(text[j]);
      escape |= (c < 0x20) | (c >= 0x7F) | (c == '"') | (c == '\\');
    }
    if (escape) {
      return false;
    }
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string to_compact_json(const Json& value) {
  // A lone string that needs no escape (a picture as a data URL, a megabyte or more) is written
  // as it is: the library's writer looks at every character.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (needs_no_escape(text)) {
      std::string out;
      out.reserve(text.size() + 2);
      out += '"';
      out += text;
      out += '"';
      return out;
    }
  }
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velamark
