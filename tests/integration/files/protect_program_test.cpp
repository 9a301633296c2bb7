// The program itself protecting files: the --protect arguments of its first launch, then a
// second launch that hands its file to the running program and ends, against the local HTTPS
// fake of the service with the account in the session's Secret Service.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <functional>
#include <thread>

#include "app/settings_file.hpp"
#include "auth/stored_session.hpp"
#include "core/base64.hpp"
#include "core/read_file.hpp"
#include "image/png_codec.hpp"
#include "integration/app/program.hpp"
#include "platform/linux/keychain_store.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kApiKey[] = "vlm_live_8899aabbccddeeff0011223344556677";
constexpr char kAppId[] = "it.velamark.desktopapp";

// The protected copy for each kind of upload.
ScriptedReply protected_copy(const RecordedRequest& request) {
  ScriptedReply reply;
  if (request.body.find("filename=\"documento.pdf\"") != std::string::npos) {
    reply.headers = {{"Content-Type", "application/pdf"}, {"X-PII-Entity-Count", "3"}};
    reply.body = "%PDF-1.7\n[PERSONA]\n%%EOF\n";
  } else {
    reply.headers = {{"Content-Type", "text/plain"}, {"X-PII-Entity-Count", "1"}};
    reply.body = "Gentile [PERSONA]";
  }
  reply.headers.push_back({"X-PII-Redacted", "true"});
  return reply;
}

TEST(ProgramFiles, FirstLaunchAndSecondLaunchProtectTheirFiles) {
  TempDir pki, home, docs;
  auto service = FakeService::start({.dir = pki.path()});
  ASSERT_TRUE(service);
  service->on_handler("POST", "/v1/documents/redact", protected_copy);
  std::vector<std::uint8_t> pixels(16 * 8 * 4, 90);
  const Bytes redacted = encode_png(16, 8, pixels).value();
  service->on("POST", "/v1/images/redact",
              ScriptedReply::json(200, {{"safe", true},
                                        {"content_type", "image/png"},
                                        {"image_base64", base64_encode(redacted)},
                                        {"type_counts", {{"FACE", 1}}},
                                        {"review_default", "visible"},
                                        {"entity_count", 1}}));
  KeychainStore secrets(kAppId);
  ASSERT_TRUE(secrets
                  .write("session_v2",
                         serialize_stored_session(StoredSession::api_key(std::string(kApiKey))))
                  .ok());
  const auto config = home / ".config" / kAppId;
  fs::create_directories(config);
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.domain = "hr_payroll";
  ASSERT_TRUE(write_settings_file(settings, config / "settings.json").ok());

  const fs::path letter = docs / "lettera.txt";
  const fs::path report = docs / "Referto.PDF";
  const fs::path photo = docs / "foto.png";
  std::ofstream(letter) << "Gentile Mario Rossi";
  std::ofstream(report) << "%PDF-1.4 Mario Rossi %%EOF";
  {
    const Bytes original = encode_png(16, 8, std::vector<std::uint8_t>(16 * 8 * 4, 200)).value();
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()),
               static_cast<std::streamsize>(original.size()));
  }

  // The running program's own folder holds a file of the same name as one handed over by a
  // relative path from a later launch started beside the documents.
  TempDir elsewhere;
  std::ofstream(elsewhere / "nota.txt") << "not this one";
  std::ofstream(docs / "nota.txt") << "Gentile Luigi Bianchi";

  const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string(),
                                        "VELAMARK_BASE_URL=" + service->base_url(),
                                        "SSL_CERT_FILE=" + service->ca_file().string(),
                                        "no_proxy=127.0.0.1",
                                        "NO_PROXY=127.0.0.1"};
  const pid_t first = start_program({VELAMARK_PROGRAM, "--protect", letter.string()}, env, -1,
                                    elsewhere.path().string());
  ASSERT_GT(first, 0);
  // A copy's name is taken for a moment before its request (the folder is checked first): wait
  // for the content.
  EXPECT_TRUE(wait_for(
      [&] { return read_file(docs / "lettera-protetto.txt") == "Gentile [PERSONA]"; }, 30s));
  // Each protected copy is shown selected in the file manager (the session's stand-in).
  const auto revealed = [&](const std::string& name) -> ::testing::AssertionResult {
    if (stand_in_asked("file-manager ShowItems " + file_uri((docs / name).string())))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " was not shown; the stand-ins were asked:\n"
                                         << stand_in_requests();
  };
  EXPECT_TRUE(revealed("lettera-protetto.txt"));

  // A later launch hands its file over and ends; the first one does the work. A file that
  // arrives while the running program is still ending the previous one's turn (its toast) is
  // turned away with a "busy" toast, by design: it is handed over again then.
  const auto hand_over = [&](const std::string& file, const std::string& cwd,
                             const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    do {
      const pid_t later = start_program({VELAMARK_PROGRAM, "--protect", file}, env, -1, cwd);
      EXPECT_GT(later, 0);
      EXPECT_EQ(wait_exit(later, 20s), 0);
      if (wait_for(done, 3s))
        return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
  };
  EXPECT_TRUE(hand_over(report.string(), {}, [&] {
    return read_file(docs / "Referto-protetto.pdf") == "%PDF-1.7\n[PERSONA]\n%%EOF\n";
  }));
  EXPECT_TRUE(revealed("Referto-protetto.pdf"));

  EXPECT_TRUE(hand_over("nota.txt", docs.path().string(), [&] {
    return read_file(docs / "nota-protetto.txt") == "Gentile [PERSONA]";
  }));
  EXPECT_TRUE(revealed("nota-protetto.txt"));
  EXPECT_FALSE(fs::exists(elsewhere / "nota-protetto.txt"));

  // An image opens for review in the running program; nothing is written until it is saved.
  EXPECT_TRUE(hand_over(photo.string(), {}, [&] {
    return window_titled(first, "Velamark — Screenshot protetto", 0ms);
  }));
  EXPECT_FALSE(fs::exists(docs / "foto-protetto.png"));
  EXPECT_EQ(wait_exit(first, 100ms), -1);  // still running

  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first, 20s), 0);
  (void)secrets.remove("session_v2");

  auto documents = service->requests_to("/v1/documents/redact");
  ASSERT_EQ(documents.size(), 3u);
  for (const auto& request : documents) {
    EXPECT_EQ(request.header("X-Api-Key"), kApiKey);
    EXPECT_NE(request.body.find("hr_payroll"), std::string::npos);
  }
  EXPECT_NE(documents[0].body.find("Gentile Mario Rossi"), std::string::npos);
  EXPECT_NE(documents[1].body.find("%PDF-1.4 Mario Rossi"), std::string::npos);
  EXPECT_NE(documents[2].body.find("Gentile Luigi Bianchi"), std::string::npos);
  EXPECT_EQ(service->requests_to("/v1/images/redact").size(), 1u);
}

}  // namespace
}  // namespace velamark::testing
