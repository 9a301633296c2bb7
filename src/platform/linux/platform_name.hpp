#pragma once

#include <string_view>

namespace velamark {

// The platform the pages are told they run on (get_state's "platform"): they choose the forms
// of the texts that name the system's own things by it.
inline constexpr std::string_view kSystemPlatform = "linux";

}  // namespace velamark
