#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/redaction.hpp"
#include "core/result.hpp"

namespace velamark {

class App;
struct AppState;

// A document whose protected copy has been written beside it.
struct WrittenDocument {
  std::filesystem::path path;
  std::uint32_t entity_count = 0;
};

// What one file became: a document written beside its source, or an image redaction waiting
// for the user's review.
using ProtectedFile = std::variant<WrittenDocument, RedactedImage>;

// One file's work between the start of its activity entry and its report: class, size, read,
// redaction and, for a document, the copy beside the source (written only once every check has
// passed). Reading, decoding and writing run on the runtime's blocking pool.
Result<ProtectedFile> protect_one_file(App& app, AppState& state,
                                       const std::filesystem::path& source,
                                       std::string_view domain);

// Protects the files one after another, each under the busy flag. A flag held by someone else
// shows one "busy" toast and drops the rest of the list. Every failure ends only its own file.
// A file starts once the account has been read (see AccountGate); when the user turned the
// keyring's unlock prompt down meanwhile (or `keyring_refused`), it fails with the keychain's
// error.
void protect_files(App& app, const std::vector<std::string>& paths, bool keyring_refused = false);

// Starts protect_files as a detached task on the runtime and returns at once.
void spawn_protect_files(App& app, std::vector<std::string> paths);

// The first launch's files: handled on one task with the lists of the launches that come while
// it runs (AppState::launch_files), in the order they came; returns at once.
void spawn_launch_files(App& app, std::vector<std::string> paths);

// A later launch's arguments: its "--protect" paths, if any, go to the file flow, relative
// ones made absolute with the launch's working directory `cwd`; behind the files of this start
// while those are still being handled.
void on_second_instance(App& app, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd);

// Points the application's file entries (first launch, later launches) at the file flow.
void register_file_flows(App& app);

}  // namespace velamark
