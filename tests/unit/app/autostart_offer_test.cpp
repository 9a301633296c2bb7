/*
 * Tests offer_autostart_once against a fake login item that counts its calls and can be made to
 * fail. The first call enables the item and sets autostart_offered both in memory and in the file;
 * once the flag is set, a later call leaves the item alone and writes nothing. A failing item or
 * an unwritable path still leaves the flag set in memory.
 */
#include <gtest/gtest.h>

#include "app/autostart_offer.hpp"
#include "app/settings_file.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

class RecordingLoginItem final : public LoginItem {
 public:
  bool status() override { return enabled; }
  // Counts every call, including failing ones, so a test can tell whether the offer touched the
  // item at all; a failure leaves enabled unchanged.
  Status set_enabled(bool value) override {
    ++calls;
    if (fail)
      return AppError(ErrorCode::storage, "login_item");
    enabled = value;
    return ok_status();
  }
  bool enabled = false;
  bool fail = false;
  int calls = 0;
};

TEST(AutostartOffer, FirstSignInEnablesLaunchAtLoginOnceAndRemembersIt) {
  testing::TempDir dir;
  const auto path = dir.path() / "settings.json";
  Guarded<Settings> settings(default_settings());
  RecordingLoginItem item;

  offer_autostart_once(settings, path, item);
  EXPECT_TRUE(item.enabled);
  EXPECT_TRUE(settings.copy().autostart_offered);
  ASSERT_TRUE(read_settings_file(path));
  EXPECT_TRUE(read_settings_file(path)->autostart_offered);

  // The user turns it off; a later sign-in leaves it off and writes nothing.
  item.enabled = false;
  // With the file removed, its absence afterwards shows the second offer wrote no settings.
  std::filesystem::remove(path);
  offer_autostart_once(settings, path, item);
  EXPECT_FALSE(item.enabled);
  EXPECT_EQ(item.calls, 1);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AutostartOffer, FailuresAreDroppedAndTheFlagIsStillSet) {
  testing::TempDir dir;
  Guarded<Settings> settings(default_settings());
  RecordingLoginItem item;
  item.fail = true;
  // A settings path whose folder is a file cannot be written.
  const auto blocker = dir.path() / "file";
  // Writing a settings file at dir/file makes blocker a regular file, so the folder of
  // blocker/settings.json cannot exist.
  ASSERT_TRUE(write_settings_file(default_settings(), blocker).ok());
  offer_autostart_once(settings, blocker / "settings.json", item);
  EXPECT_EQ(item.calls, 1);
  EXPECT_TRUE(settings.copy().autostart_offered);
}

}  // namespace
}  // namespace velamark
