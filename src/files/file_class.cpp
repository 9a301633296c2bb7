/*
 * Classifies a path by the extension of its final name component into an image or document class
 * with a size limit and media type. It also picks a not-yet-existing name beside a source file for
 * the protected copy. Both parts share ordinary_file_name, so empty, "." and ".." names are
 * refused by classification and fall back to the stem "file" for output.
 */
#include "files/file_class.hpp"

#include <sys/stat.h>

#include "core/utf8.hpp"

namespace velamark {

namespace fs = std::filesystem;

namespace {

// Only A-Z are lowered; bytes of 0x80 and above pass through unchanged, so multibyte UTF-8 stays
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The final component when it is an ordinary name (not empty, "." or "..").
std::optional<std::string> ordinary_file_name(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..")
    return std::nullopt;
  return name;
}

// A name's extension: the text after its last "." unless that "." is the first character.
std::optional<std::string> extension_of(const std::string& name) {
  // For "archive.tar.gz" this gives "gz". For ".bashrc" it gives none, since the only dot is
  // first. For "name." it gives an empty string, which classify_file then refuses.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return std::nullopt;
  return name.substr(dot + 1);
}

// Any successful stat counts as taken, a directory included; stat follows symbolic links, so a
// link whose target is missing counts as free here.
bool path_has_metadata(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<FileClass> classify_file(const fs::path& path) {
  auto name = ordinary_file_name(path);
  if (!name)
    return std::nullopt;
  auto ext = extension_of(*name);
  if (!ext || ext->empty() || !is_valid_utf8(*ext))
    return std::nullopt;
  std::string lower = ascii_lower(*ext);
  if (lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "webp") {
    // Images carry an empty media type, since only documents send and expect one.
    return FileClass{FileKind::image, lower, "", kImageSizeLimit};
  }
  if (lower == "pdf") {
    return FileClass{FileKind::document, lower, "application/pdf", kDocumentSizeLimit};
  }
  if (lower == "docx") {
    return FileClass{FileKind::document, lower,
                     "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                     kDocumentSizeLimit};
  }
  if (lower == "txt") {
    return FileClass{FileKind::document, lower, "text/plain", kDocumentSizeLimit};
  }
  return std::nullopt;
}

fs::path protected_output_path(const fs::path& source, std::string_view extension) {
  // A bare name like "a.pdf" has an empty parent, so "." keeps the result relative to the current
  // folder.
  fs::path directory = source.parent_path();
  if (directory.empty())
    directory = ".";

  std::string stem = "file";
  if (auto name = ordinary_file_name(source)) {
    auto dot = name->rfind('.');
    // The stem drops only the last extension: "report.v2.pdf" gives "report.v2", while ".hidden"
    // keeps its whole name. A stem that is not valid UTF-8 leaves "file".
    std::string candidate = (dot == std::string::npos || dot == 0) ? *name : name->substr(0, dot);
    if (is_valid_utf8(candidate))
      stem = candidate;
  }

  // Tries "report-protetto.pdf", then "report-protetto (2).pdf", "(3)" and so on. The loop has no
  // upper bound and ends only at a name with no metadata.
  for (unsigned long n = 1;; ++n) {
    std::string file_name = stem + "-protetto";
    if (n > 1)
      file_name += " (" + std::to_string(n) + ")";
    file_name += ".";
    file_name += extension;
    fs::path candidate = directory / file_name;
    if (!path_has_metadata(candidate))
      return candidate;
  }
}

}  // namespace velamark
