/*
 * Turns a toast into the compact JSON its page reads: a missing code becomes null, the per-type
 * counts become an object, and "here" appears only when it is set.
 */
#include "app/toast_payload.hpp"

#include "core/json.hpp"

namespace velamark {

std::string serialize_toast(const ToastPayload& toast) {
  Json out = Json::object();
  out["action"] = std::string(action_name(toast.action));
  out["ok"] = toast.ok;
  out["code"] = toast.code ? Json(*toast.code) : Json(nullptr);
  out["count"] = toast.count;
  Json counts = Json::object();
  for (const auto& [type, n] : toast.counts)  // std::map keeps ascending byte order
    counts[type] = n;
  out["counts"] = std::move(counts);
  if (toast.here)
    out["here"] = *toast.here;
  return to_compact_json(out);
}

}  // namespace velamark
