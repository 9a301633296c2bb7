/*
 * Tests the settings file on disk: write_settings_file writes it, read_settings_file reads it
 * back, and load_startup_settings loads it at start, falling back to defaults and reporting the
 * migration flags. Each test works in its own temporary folder under a 022 umask. put plants raw,
 * possibly malformed text through write_private_file. Two cases run the writer in a forked
 * death-test child under a file-size limit, showing that an interrupted or failed write leaves the
 * old file whole. Others plant a link, a FIFO, a device or an oversized file to show that reads
 * and writes return instead of blocking or following it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/settings_file.hpp"
#include "app/settings_json.hpp"
#include "core/private_file.hpp"
#include "core/read_file.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

using testing::TempDir;

class SettingsFile : public ::testing::Test {
 protected:
  // With a 022 umask an ordinary new file would get 0644, so a 0600 result shows the writer sets
  // the owner-only mode itself.
  testing::ScopedUmask umask_{022};
  // write_private_file returns a false value on success, so ASSERT_FALSE stops the test whenever
  // the planted file could not be written.
  void put(std::string_view text) { ASSERT_FALSE(write_private_file(path_, text)); }

  TempDir dir_;
  // This initialiser reads dir_, which only works because dir_ is declared above path_ and is
  // therefore constructed first.
  std::filesystem::path path_ = dir_ / "settings.json";
};

TEST_F(SettingsFile, WriteCreatesMissingFoldersAndAnOwnerOnlyFile) {
  // Two folder levels are missing, and the writer must create both.
  auto path = dir_ / "config" / "it.velamark.desktopapp" / "settings.json";
  Settings s = default_settings();
  s.onboarded = true;
  ASSERT_TRUE(write_settings_file(s, path).ok());
  EXPECT_EQ(testing::file_mode(path), 0600u);
  auto text = read_file(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, settings_to_pretty_json(s));
  // The pretty text ends right at the closing brace, with no trailing newline.
  EXPECT_EQ(text->back(), '}');

  // Written again from the same record it is byte for byte the same.
  ASSERT_TRUE(write_settings_file(s, path).ok());
  // Comparing the optional read result with the earlier text shows the second write is identical
  // byte for byte.
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(read_settings_file(path), s);
}

TEST_F(SettingsFile, ExistingFileKeepsItsBits) {
  put("{}");
  // The planted file's mode is changed to 0644 first; the overwrite below must keep these bits
  // rather than reset them to 0600.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  ASSERT_TRUE(write_settings_file(default_settings(), path_).ok());
  EXPECT_EQ(testing::file_mode(path_), 0644u);
  EXPECT_EQ(read_settings_file(path_), default_settings());
}

TEST_F(SettingsFile, FailuresAreStorageWithoutDetail) {
  put("not a folder");
  // The parent is a file: the folder cannot be created.
  auto status = write_settings_file(default_settings(), path_ / "settings.json");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError(ErrorCode::storage));
  EXPECT_FALSE(status.error().detail);
  // The path is a folder: the file cannot be opened.
  status = write_settings_file(default_settings(), dir_.path());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError(ErrorCode::storage));
}

// The file is replaced in one step: a writer killed halfway (here by the file-size limit, whose
// signal ends it in the middle of its writes) or stopped by a full disk leaves the user's
// settings whole, and nothing but them.
TEST_F(SettingsFile, AWriterKilledHalfwayOrAFullDiskLeavesTheFileWhole) {
  Settings before = default_settings();
  before.domain = "condominio";
  before.shortcut_protect = "Ctrl+Alt+P";
  ASSERT_TRUE(write_settings_file(before, path_).ok());
  Settings after = default_settings();
  after.onboarded = true;
  const std::string written = settings_to_pretty_json(after);
  // The record must be longer than the 100-byte limit below, so the write is sure to cross it
  // partway.
  ASSERT_GT(written.size(), 200u);
  auto write_past_a_size_limit = [&] {
    // Under RLIMIT_FSIZE a write past 100 bytes raises SIGXFSZ, whose default action ends the
    // child process.
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)write_settings_file(after, path_);
    // The child reaches _Exit(0) only if no write crossed the limit, and the death test then fails
    // because it expects the signal.
    std::_Exit(0);
  };
  EXPECT_EXIT(write_past_a_size_limit(), ::testing::KilledBySignal(SIGXFSZ), "");
  // This runs in the parent, after the child has died; the file still holds the earlier record.
  EXPECT_EQ(read_settings_file(path_), before);

  // With the signal ignored, the write fails as on a full disk.
  auto fail_past_a_size_limit = [&] {
    // With SIGXFSZ ignored, the write past the limit fails with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Status status = write_settings_file(after, path_);
    // The exit code carries the verdict to the parent: 0 only when the writer reported a storage
    // error.
    std::_Exit(!status.ok() && status.error() == AppError(ErrorCode::storage) ? 0 : 1);
  };
  EXPECT_EXIT(fail_past_a_size_limit(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_settings_file(path_), before);
  // The writer's temporary file must not be left behind after the failed write.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.tmp"));

  ASSERT_TRUE(write_settings_file(after, path_).ok());
  EXPECT_EQ(read_file(path_), written);
  // After a successful write the folder holds exactly one entry, the settings file.
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir_.path()),
                                               std::filesystem::directory_iterator()),
            std::vector<std::filesystem::path>{path_});
}

TEST_F(SettingsFile, ALinkInThePlaceOfTheFileIsNotWrittenThrough) {
  const auto elsewhere = dir_ / "altrove.json";
  ASSERT_FALSE(write_private_file(elsewhere, "{}"));
  // The settings path is now a symlink to another file, which must not be written through.
  std::filesystem::create_symlink(elsewhere, path_);
  Status status = write_settings_file(default_settings(), path_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError(ErrorCode::storage));
  EXPECT_EQ(read_file(elsewhere), "{}");
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
}

TEST_F(SettingsFile, UnknownKeyIsGoneAfterTheNextWrite) {
  // theme is not a settings key, and version 2 means no migration touches the record.
  put(R"({"version": 2, "theme": "dark", "domain": "real_estate_insurance"})");
  auto read = read_settings_file(path_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->domain, "real_estate_insurance");
  ASSERT_TRUE(write_settings_file(*read, path_).ok());
  // The rewrite comes from the parsed record, which has no field for theme, so the key disappears.
  EXPECT_EQ(read_file(path_)->find("theme"), std::string::npos);
}

TEST_F(SettingsFile, StartupUsesDefaultsForMissingOrInvalidFiles) {
  auto missing = load_startup_settings(path_);
  EXPECT_EQ(missing.settings, default_settings());
  EXPECT_FALSE(missing.migrated || missing.pre_version_2);

  // These are a wrong type, a null domain, a repeated key, empty text and an unfinished object;
  // each must give the defaults with both flags false.
  for (const char* text : {R"({"version": 2, "onboarded": "yes"})", R"({"domain": null})",
                           R"({"version": 2, "version": 2})", "", "{"}) {
    put(text);
    auto loaded = load_startup_settings(path_);
    EXPECT_EQ(loaded.settings, default_settings()) << text;
    EXPECT_FALSE(loaded.migrated || loaded.pre_version_2) << text;
  }
}

TEST_F(SettingsFile, AFifoADeviceOrAnOversizedFileGivesTheDefaultsWithoutWaiting) {
  // A FIFO waits for a writer when read and for a reader when written.
  ASSERT_TRUE(testing::make_fifo(path_));
  // returns_within bounds the call, so a read or write that blocked on the FIFO would fail the
  // test instead of hanging it.
  EXPECT_TRUE(testing::returns_within(
      [&] { EXPECT_EQ(load_startup_settings(path_).settings, default_settings()); }, path_));
  Status written = ok_status();
  EXPECT_TRUE(testing::returns_within(
      [&] { written = write_settings_file(default_settings(), path_); }, path_));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), AppError(ErrorCode::storage));

  std::filesystem::remove(path_);
  // A link to /dev/zero gives endless content, and the loader must still return the defaults.
  std::filesystem::create_symlink("/dev/zero", path_);
  EXPECT_EQ(load_startup_settings(path_).settings, default_settings());

  // A valid record padded with blanks past the cap is not read.
  std::filesystem::remove(path_);
  Settings custom = default_settings();
  custom.domain = "condominio";
  const std::string text = settings_to_pretty_json(custom);
  // The record plus limit − N spaces, where N is the record's length, is exactly
  // kSettingsFileReadLimit bytes and is still read; one more space makes the file too large, and
  // the defaults are returned.
  put(text + std::string(kSettingsFileReadLimit - text.size(), ' '));
  EXPECT_EQ(load_startup_settings(path_).settings, custom);
  put(text + std::string(kSettingsFileReadLimit - text.size() + 1, ' '));
  EXPECT_EQ(load_startup_settings(path_).settings, default_settings());
}

TEST_F(SettingsFile, StartupMigratesAFileWithoutVersion) {
  // No version key means version 0, and all three shortcuts are the old defaults, so the record is
  // migrated and also counts as pre-version-2.
  put(R"({"shortcut_protect": "CommandOrControl+Shift+P",
          "shortcut_restore": "CommandOrControl+Shift+R",
          "shortcut_screenshot": "CommandOrControl+Shift+S", "onboarded": true})");
  auto loaded = load_startup_settings(path_);
  EXPECT_TRUE(loaded.migrated);
  EXPECT_TRUE(loaded.pre_version_2);
  Settings expected = default_settings();
  expected.onboarded = true;
  // Only onboarded survives from the file; the shortcuts become the current defaults and the
  // version becomes 2.
  EXPECT_EQ(loaded.settings, expected);
}

TEST_F(SettingsFile, StartupKeepsAUsersShortcutsAndLaterVersions) {
  // Only one old default is changed here, so no migration happens, yet version 1 still counts as
  // pre-version-2 and is raised to 2.
  put(R"({"version": 1, "shortcut_protect": "Ctrl+Alt+9"})");
  auto user = load_startup_settings(path_);
  EXPECT_FALSE(user.migrated);
  EXPECT_TRUE(user.pre_version_2);
  EXPECT_EQ(user.settings.version, 2u);
  EXPECT_EQ(user.settings.shortcut_protect, "Ctrl+Alt+9");

  // Version 3 is above 2, so even the old default shortcuts are kept as they are.
  put(R"({"version": 3, "shortcut_protect": "CommandOrControl+Shift+P",
          "shortcut_restore": "CommandOrControl+Shift+R",
          "shortcut_screenshot": "CommandOrControl+Shift+S"})");
  auto later = load_startup_settings(path_);
  EXPECT_FALSE(later.migrated || later.pre_version_2);
  EXPECT_EQ(later.settings.version, 3u);
  EXPECT_EQ(later.settings.shortcut_protect, "CommandOrControl+Shift+P");
}

TEST_F(SettingsFile, StartupReplacesAnInvalidMigratedRecordButKeepsTheFlags) {
  // Domain "Generic" fails validation after migration, so the settings fall back to the defaults
  // while both flags are still reported.
  put(R"({"domain": "Generic", "shortcut_protect": "CommandOrControl+Shift+P",
          "shortcut_restore": "CommandOrControl+Shift+R",
          "shortcut_screenshot": "CommandOrControl+Shift+S", "onboarded": true})");
  auto loaded = load_startup_settings(path_);
  EXPECT_EQ(loaded.settings, default_settings());
  EXPECT_TRUE(loaded.migrated);
  EXPECT_TRUE(loaded.pre_version_2);
}

}  // namespace
}  // namespace velamark
