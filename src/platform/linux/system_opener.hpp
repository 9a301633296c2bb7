#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace velamark::gtk {

// Opens an address with the user's default handler.
Status open_with_default_handler(std::string_view uri);

// Asks the file manager to show `path` selected (org.freedesktop.FileManager1 ShowItems) and
// returns without waiting for its answer; when the answer is an error, the loop of the default
// main context opens the file's folder instead. Without a session bus the folder is opened at
// once.
Status reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace velamark::gtk
