#include "core/json.hpp"

#include <set>
#include <vector>

namespace velamark {

namespace {

// Tracks the keys seen in each open object while the parser walks the document.
class RepeatedKeyGuard {
 public:
  bool on_event(int depth, nlohmann::ordered_json::parse_event_t event,
                const nlohmann::ordered_json& parsed) {
    using Event = nlohmann::ordered_json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open_.resize(static_cast<std::size_t>(depth) + 1);
        open_.back().clear();
        break;
      case Event::key: {
        // A key event arrives at the depth of the object it belongs to.
        auto index = static_cast<std::size_t>(depth) - 1;
        if (index >= open_.size())
          open_.resize(index + 1);
        if (!open_[index].insert(parsed.get<std::string>()).second)
          repeated_ = true;
        break;
      }
      default:
        break;
    }
    return true;
  }
  bool repeated() const { return repeated_; }

 private:
  std::vector<std::set<std::string>> open_;
  bool repeated_ = false;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text, ErrorCode code, std::string_view detail) {
  RepeatedKeyGuard guard;
  Json parsed = Json::parse(
      text.begin(), text.end(),
      [&guard](int depth, Json::parse_event_t event, Json& value) {
        return guard.on_event(depth, event, value);
      },
      /*allow_exceptions=*/false);
  if (parsed.is_discarded() || guard.repeated())
    return AppError(code, detail);
  return parsed;
}

bool parse_json_lenient(std::string_view text, Json& out) {
  out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  return !out.is_discarded();
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velamark
