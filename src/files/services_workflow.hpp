#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velamark {

inline constexpr std::string_view kServicesWorkflowName = "Proteggi con Velamark";

// Replaces "&", "<", ">" and the double quote by their entities, "&" first so that the
// entities added later are not escaped again. Apostrophes stay.
std::string xml_escape(std::string_view text);

// The Services declaration of the workflow bundle.
std::string services_info_plist();

// The workflow that starts `executable` with "--protect" and each selected file.
std::string services_document_wflow(std::string_view executable);

// Writes the "Proteggi con Velamark" workflow bundle under `home`/Library/Services, or leaves
// it alone when both files already hold what they should. True when anything was written.
// A file-system failure is returned as `storage`; callers at start-up ignore it.
Result<bool> install_services_workflow(const std::filesystem::path& home,
                                       const std::filesystem::path& executable);

}  // namespace velamark
