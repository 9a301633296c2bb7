#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace velamark {

// Writes `bytes` to a new file beside `source` named by protected_output_path with `extension`,
// and returns its path. The name found free is opened without following a symbolic link, so a
// dangling link left under that name cannot send the copy elsewhere. The copy is never more
// readable than its source: it takes the source's read and write bits (the umask applies), its
// group keeps only what others may when it is not the source's group, and a source that cannot
// be asked gives bits for the owner alone. Any failure is capture_failed "write", and a copy
// cut short is removed. Blocking: run it on the blocking pool.
Result<std::filesystem::path> write_protected_copy(const std::filesystem::path& source,
                                                   std::string_view extension,
                                                   std::string_view bytes);

// Whether the folder beside `source` takes the protected copy, asked before the service is
// (whose answer spends the user's quota): the name protected_output_path gives is created as
// a new file and removed again at once, so nothing is left behind. A folder that is not
// writable, a name the file system refuses or a link left under that name fail as writing
// the copy would, with capture_failed "write". Blocking: run it on the blocking pool.
Status check_protected_copy_writable(const std::filesystem::path& source,
                                     std::string_view extension);

}  // namespace velamark
