#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velamark {

// Thunar keeps every custom action of the user in one file, uca.xml. These put Velamark's
// action into it and leave every other byte as it was.

// The file with `action` (one <action> element ending in a line break) in place of the first
// action whose unique id is `unique_id`, any further action with that id removed, or, when
// there is none, added before the closing </actions>. None when the file is not a well-formed
// <actions> document as Thunar reads it: it is then left alone.
std::optional<std::string> merge_thunar_action(std::string_view document, std::string_view action,
                                               std::string_view unique_id);

// A new uca.xml that holds only `action`, laid out as Thunar saves it.
std::string new_thunar_actions(std::string_view action);

}  // namespace velamark
