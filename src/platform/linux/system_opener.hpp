#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace velamark::gtk {

// Opens an address with the user's default handler.
Status open_with_default_handler(std::string_view uri);

// Shows `path` selected in the file manager (org.freedesktop.FileManager1 ShowItems), or opens
// its folder when no file manager answers that call.
Status reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace velamark::gtk
