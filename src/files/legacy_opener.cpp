/*
 * Finds the desktop entry named after the app identifier in an applications folder and deletes it
 * only when its Exec line runs a single program with " --protect %f". The file is read up to
 * kEntryLimit, its [Desktop Entry] group is scanned line by line for Exec, the program part is
 * checked, and only then is it unlinked.
 */
#include "files/legacy_opener.hpp"

#include <unistd.h>

#include <optional>

#include "config/app_config.hpp"
#include "core/read_file.hpp"

namespace velamark {

namespace {

// Far more than the entry ever held; a bigger file is not ours.
constexpr std::uint64_t kEntryLimit = 64 * 1024;

std::string_view trim(std::string_view text) {
  // A carriage return is trimmed only at the end, so CRLF lines read like LF lines.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The value of `key` in the [Desktop Entry] group, as written.
std::optional<std::string_view> desktop_entry_value(std::string_view entry, std::string_view key) {
  bool in_main_group = false;
  while (!entry.empty()) {
    const std::size_t end = entry.find('\n');
    std::string_view line = trim(entry.substr(0, end));
    // On the last line without a newline, end is npos: substr takes the rest and the whole
    // remainder is consumed, which ends the loop.
    entry.remove_prefix(end == std::string_view::npos ? entry.size() : end + 1);
    if (line.starts_with('[')) {
      // Every group header switches state, so keys in any other group are ignored; the first
      // matching key in the main group wins.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group || line.starts_with('#'))
      continue;
    const std::size_t equals = line.find('=');
    // Spaces around the key are trimmed, so "Exec = x" matches "Exec".
    if (equals != std::string_view::npos && trim(line.substr(0, equals)) == key)
      return trim(line.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string legacy_opener_file_name() {
  return std::string(kAppIdentifier) + ".protect.desktop";
}

bool is_legacy_opener_entry(std::string_view entry) {
  const auto exec = desktop_entry_value(entry, "Exec");
  constexpr std::string_view kArguments = " --protect %f";
  if (!exec || !exec->ends_with(kArguments))
    return false;
  // The program, written as one argument: bare, or between double quotes.
  const std::string_view program = exec->substr(0, exec->size() - kArguments.size());
  if (program.empty())
    return false;
  // A quoted program is accepted without looking inside, so "\"/opt/My App/tool\" --protect %f"
  // counts as one program.
  if (program.size() >= 2 && program.front() == '"' && program.back() == '"')
    return true;
  // A bare program must hold no blank or quote, so "sh -c x --protect %f" is rejected.
  return program.find_first_of(" \t\"'") == std::string_view::npos;
}

bool remove_legacy_opener(const std::filesystem::path& applications) {
  const std::filesystem::path path = applications / legacy_opener_file_name();
  const auto entry = read_file(path, kEntryLimit);
  if (!entry || !is_legacy_opener_entry(*entry))
    return false;
  // True only when unlink succeeds; an entry that fails the checks is never touched.
  return ::unlink(path.c_str()) == 0;
}

}  // namespace velamark
