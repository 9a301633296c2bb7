#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velamark {

// The restore-context file's name in the per-application data folder.
inline constexpr std::string_view kContextsFileName = "contexts.json";
// The most of contexts.json that is read at start: twenty entries take about 2.5 KB, so a
// larger file is not one the program wrote, and it loads as an empty list.
inline constexpr std::uint64_t kContextsFileReadLimit = 1024 * 1024;

// One restore context: what a later restore must send to get the original text back.
struct ContextEntry {
  std::string id;            // the context id of the anonymisation request
  std::string domain;        // the domain it was sent with
  std::uint64_t created_at;  // Unix seconds at the start of the protect

  friend bool operator==(const ContextEntry&, const ContextEntry&) = default;
};

// contexts.json: one compact JSON array, newest first, of {"id","domain","created_at"}.
std::string encode_contexts(const std::vector<ContextEntry>& entries);
// The strict reader of contexts.json: the whole text must be one array of well-formed entries
// (other keys ignored); anything damaged gives none.
std::optional<std::vector<ContextEntry>> decode_contexts(std::string_view text);

// The restore contexts, newest first, at most kMaxEntries and none a day old, mirrored in
// contexts.json so a restore still works after a restart. Not thread-safe: the owner holds
// its mutex around every call, file work included.
class ContextStore {
 public:
  static constexpr std::size_t kMaxEntries = 20;
  // An entry goes at this age; one second younger it still lives.
  static constexpr std::uint64_t kLifetimeSeconds = 86'400;

  // A store without a file: nothing is ever written.
  ContextStore() = default;
  ContextStore(std::optional<std::filesystem::path> path, std::vector<ContextEntry> entries)
      : path_(std::move(path)), entries_(std::move(entries)) {}

  // Reads the file at `path`; a missing, unreadable, damaged or oversized file, or anything but
  // a regular file, gives an empty store. The entries stay as read (not pruned), and the store
  // writes to `path` in every case, so the next save replaces a damaged file.
  static ContextStore load(const std::filesystem::path& path);

  // Adds a context at the front (replacing one with the same id), prunes against its own time
  // and saves.
  void insert(std::string id, std::string domain, std::uint64_t created_at);

  // Copies of the newest live entries, at most `limit` of them (all without a limit). Prunes
  // first and saves when that removed something.
  std::vector<ContextEntry> recent(std::uint64_t now, std::optional<std::size_t> limit);

  // Drops entries whose age at `now` is a day or more; an entry from the future has age 0.
  void expire(std::uint64_t now);
  // Keeps the newest kMaxEntries.
  void cap();

  // Mirrors the list into the file through a temporary sibling and one rename. Failures are
  // not reported: the list in memory stays the truth.
  void save() const;

  // Forgets every entry and deletes the file (a failure, or no file, is ignored).
  void clear();

  const std::vector<ContextEntry>& entries() const { return entries_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  std::optional<std::filesystem::path> path_;
  std::vector<ContextEntry> entries_;
};

// The temporary sibling used while contexts.json is written: the extension becomes ".tmp".
std::filesystem::path contexts_temp_path(const std::filesystem::path& path);

}  // namespace velamark
