/*
 * Keeps the restore contexts in memory and mirrors them to a JSON file. load reads and strictly
 * decodes the file once. insert and recent change the list through expire and cap, and every
 * change is written by save. save writes the whole list to a temporary sibling and renames it over
 * the file. cap keeps the front of the list, which insert makes the newest, so the order of the
 * list is the only ranking of age.
 */
#include "flows/context_store.hpp"

#include <algorithm>
#include <system_error>

#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/private_file.hpp"
#include "core/read_file.hpp"

namespace velamark {

// The array is built by hand with no white space: strings go through append_json_string, and
// created_at is written as plain decimal digits. An empty list gives "[]".
std::string encode_contexts(const std::vector<ContextEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0)
      out += ',';
    out += "{\"id\":";
    append_json_string(out, entries[i].id);
    out += ",\"domain\":";
    append_json_string(out, entries[i].domain);
    out += ",\"created_at\":";
    out += std::to_string(entries[i].created_at);
    out += '}';
  }
  out += ']';
  return out;
}

std::optional<std::vector<ContextEntry>> decode_contexts(std::string_view text) {
  // Only white space may surround the array; nlohmann would skip a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::nullopt;
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_array())
    return std::nullopt;
  std::vector<ContextEntry> entries;
  entries.reserve(parsed->size());
  // One bad entry rejects the whole text rather than being skipped, so load then starts empty.
  for (const auto& element : *parsed) {
    if (!element.is_object())
      return std::nullopt;
    auto id = element.find("id");
    auto domain = element.find("domain");
    auto created_at = element.find("created_at");
    // A plain non-negative integer: nlohmann keeps "-0", fractions, exponents and values
    // beyond 64 bits in other number types.
    if (id == element.end() || !id->is_string() || domain == element.end() ||
        !domain->is_string() || created_at == element.end() || !created_at->is_number_unsigned())
      return std::nullopt;
    entries.push_back(ContextEntry{id->get<std::string>(), domain->get<std::string>(),
                                   created_at->get<std::uint64_t>()});
  }
  return entries;
}

// replace_extension swaps only the last extension: contexts.json becomes contexts.tmp, and a name
// without an extension gets .tmp added.
std::filesystem::path contexts_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp");
  return temp;
}

ContextStore ContextStore::load(const std::filesystem::path& path) {
  std::vector<ContextEntry> entries;
  // A failed read, an oversized file or a failed decode leaves entries empty, but the path is kept
  // either way.
  if (auto text = read_file(path, kContextsFileReadLimit)) {
    if (auto decoded = decode_contexts(*text))
      entries = std::move(*decoded);
  }
  return ContextStore(path, std::move(entries));
}

void ContextStore::insert(std::string id, std::string domain, std::uint64_t created_at) {
  // Dropping a same-id entry first keeps ids unique in the list.
  std::erase_if(entries_, [&](const ContextEntry& entry) { return entry.id == id; });
  entries_.insert(entries_.begin(), ContextEntry{std::move(id), std::move(domain), created_at});
  // The new entry's own time serves as now, so entries a day or more older than it go, while
  // entries from its future have age 0 and stay. save runs even when nothing else changed.
  expire(created_at);
  cap();
  save();
}

std::vector<ContextEntry> ContextStore::recent(std::uint64_t now,
                                               std::optional<std::size_t> limit) {
  // expire and cap only ever shrink the list, so a size change means something was removed; an
  // unchanged list is not rewritten.
  std::size_t before = entries_.size();
  expire(now);
  cap();
  if (entries_.size() != before)
    save();
  // With limit 5 and 12 entries, the first five (the newest) are copied; limit 0 gives none.
  std::size_t count = std::min(entries_.size(), limit.value_or(entries_.size()));
  return std::vector<ContextEntry>(entries_.begin(),
                                   entries_.begin() + static_cast<std::ptrdiff_t>(count));
}

void ContextStore::expire(std::uint64_t now) {
  std::erase_if(entries_, [now](const ContextEntry& entry) {
    // The age saturates at 0. With now 100000 and created_at 13600, the age is 86400 and the entry
    // goes.
    std::uint64_t age = now > entry.created_at ? now - entry.created_at : 0;
    return age >= kLifetimeSeconds;
  });
}

void ContextStore::cap() {
  if (entries_.size() > kMaxEntries)
    entries_.resize(kMaxEntries);
}

void ContextStore::save() const {
  // A store built without a path never touches the disk.
  if (!path_)
    return;
  // Errors from creating directories and from the rename are dropped.
  std::error_code ignored;
  if (path_->has_parent_path())
    std::filesystem::create_directories(path_->parent_path(), ignored);
  std::filesystem::path temp = contexts_temp_path(*path_);
  // A failed write leaves contexts.json as it was; the rename replaces it in one step. The
  // temporary file is always a new one, so a link planted in its place is not written through.
  if (write_new_private_file(temp, encode_contexts(entries_)))
    return;
  // Reached only when the write reported no failure.
  std::filesystem::rename(temp, *path_, ignored);
}

void ContextStore::clear() {
  entries_.clear();
  // The file is removed, not rewritten as "[]"; a later load of a missing file gives an empty
  // store just the same.
  if (path_) {
    std::error_code ignored;
    std::filesystem::remove(*path_, ignored);
  }
}

}  // namespace velamark
