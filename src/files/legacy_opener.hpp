#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velamark {

// The file name of the "Apri con" entry that earlier versions put into the user's applications
// folder. Because it declared the six file kinds, GIO made it their default application where
// the user had chosen none, and opening a file uploaded it.
std::string legacy_opener_file_name();

// Whether a desktop entry is that one: its Exec line starts one program with "--protect %f".
// An entry that merely shares the file name is someone else's.
bool is_legacy_opener_entry(std::string_view entry);

// Deletes the legacy entry from `applications` when it is there and is ours; true when it was
// deleted (the folder's MIME cache then needs a refresh). Anything else is left as it is.
bool remove_legacy_opener(const std::filesystem::path& applications);

}  // namespace velamark
