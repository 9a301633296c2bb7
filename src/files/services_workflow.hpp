#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velamark {

// The entry that XDG file managers offer under "Apri con" for the files Velamark protects.
inline constexpr std::string_view kServicesWorkflowName = "Proteggi con Velamark";
// Its file name in the applications folder; it differs from the launcher's
// "<identifier>.desktop", which a user entry of the same name would hide.
std::string services_entry_file_name();

// The "Proteggi con Velamark" entry: it starts `executable` with "--protect" and the chosen
// file, for PNG, JPEG, WebP, PDF, DOCX and plain text, and stays out of the menus. Fails with
// `storage` for a path that an entry cannot hold.
Result<std::string> services_desktop_entry(std::string_view executable);

// Writes the entry into `applications` (created with its parents when missing), or leaves it
// alone when it already holds what it should. True when it was written. A file-system failure
// is returned as `storage`; callers at start-up ignore it.
Result<bool> install_services_workflow(const std::filesystem::path& applications,
                                       const std::filesystem::path& executable);

}  // namespace velamark
