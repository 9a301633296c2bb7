#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velamark {

enum class FileKind { image, document };

// What the file flow does with a file, chosen by its extension.
struct FileClass {
  FileKind kind;
  std::string extension;   // lower case: also the extension of the protected copy
  std::string media_type;  // documents only: the type sent and expected back
  std::uint64_t size_limit;
};

inline constexpr std::uint64_t kImageSizeLimit = 10'485'760;
inline constexpr std::uint64_t kDocumentSizeLimit = 20'000'000;

// The class of `path` by its extension with A-Z lowered; none for a missing, non-UTF-8 or
// unknown extension.
std::optional<FileClass> classify_file(const std::filesystem::path& path);

// A path beside `source` that does not exist yet: stem + "-protetto." + extension, then
// stem + "-protetto (2)." + extension and so on.
std::filesystem::path protected_output_path(const std::filesystem::path& source,
                                            std::string_view extension);

}  // namespace velamark
