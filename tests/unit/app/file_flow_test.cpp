// The file flow over the recording shell and the local HTTPS fake of the service: documents
// written beside their source, images opened for review, the busy flag and every failure that
// must leave the source's folder untouched.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "action_fixture.hpp"
#include "app/file_flow.hpp"
#include "app/review.hpp"
#include "app/toasts.hpp"
#include "auth/auth_store.hpp"
#include "core/base64.hpp"
#include "core/read_file.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;
using testing::ActionFixture;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::solid_png;

const std::string kProtectedPdf = "%PDF-1.7\n[PERSONA] firma\n%%EOF\n";
const std::string kProtectedDocx = std::string("PK\x03\x04", 4) + "word/document.xml [PERSONA]";
const std::string kProtectedText = "Gentile [PERSONA], la fattura [IBAN].";

std::string toast(bool ok, const char* code, std::uint32_t count) {
  return serialize_toast(ToastPayload{
      Action::file, ok, code ? std::optional<std::string>(code) : std::nullopt, count, {}, {}});
}

// The service's answer to a document, by the upload name the flow gives it.
ScriptedReply protected_copy(const RecordedRequest& request) {
  ScriptedReply reply;
  auto has = [&](const char* name) { return request.body.find(name) != std::string::npos; };
  if (has("filename=\"documento.pdf\"")) {
    reply.headers = {{"Content-Type", "application/pdf"}, {"X-PII-Entity-Count", "4"}};
    reply.body = kProtectedPdf;
  } else if (has("filename=\"documento.docx\"")) {
    reply.headers = {
        {"Content-Type", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"X-PII-Entity-Count", "+7"}};
    reply.body = kProtectedDocx;
  } else {
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-PII-Entity-Count", "2"}};
    reply.body = kProtectedText;
  }
  reply.headers.push_back({"X-PII-Redacted", "true"});
  return reply;
}

class FileFlowTest : public ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    docs = dir / "docs";
    fs::create_directories(docs);
    service->on_handler("POST", "/v1/documents/redact", protected_copy);
    redacted = solid_png(24, 16, 0);
    service->on("POST", "/v1/images/redact",
                ScriptedReply::json(200, {{"safe", true},
                                          {"content_type", "image/png"},
                                          {"image_base64", base64_encode(redacted)},
                                          {"type_counts", {{"FACE", 1}}},
                                          {"review_default", "visible"},
                                          {"entity_count", 1}}));
  }

  fs::path put(const std::string& name, const std::string& content) {
    const fs::path path = docs / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path put_sized(const std::string& name, std::uintmax_t size) {
    const fs::path path = put(name, "");
    fs::resize_file(path, size);  // sparse: no disk is spent on the zeros
    return path;
  }
  std::set<std::string> folder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(docs))
      names.insert(entry.path().filename().string());
    return names;
  }
  void run(const std::vector<fs::path>& paths) {
    std::vector<std::string> list;
    for (const auto& path : paths)
      list.push_back(path.string());
    protect_files(*app, list);
  }
  testing::FakeShell::PageAnswer call(const std::string& command, const std::string& args = "{}") {
    auto placed = shell.call_command("review", command, args);
    EXPECT_TRUE(placed.handled) << command;
    EXPECT_TRUE(wait_until([&] { return placed.answer->answered; })) << command;
    return *placed.answer;
  }
  void expect_idle() {
    EXPECT_FALSE(state()->busy_flag.load());
    EXPECT_FALSE(anything_in_flight());
  }

  void TearDown() override {
    // A file left waiting for the account by a failed test ends with the runtime.
    state()->auth_store->account_gate.open(AccountGate::Answer::refused);
  }

  fs::path docs;
  Bytes redacted;
};

TEST_F(FileFlowTest, DocumentsAreWrittenBesideTheirSourceOneAfterAnother) {
  const fs::path pdf = put("Report.PDF", "%PDF-1.4 Mario Rossi %%EOF");
  const fs::path docx = put("lettera.docx", "PK\x03\x04 Mario Rossi");
  const fs::path txt = put("archive.tar.txt", "Mario Rossi, IBAN IT60X0542811101000000123456");
  state()->settings.lock()->domain = "contract_analysis";

  // The same document twice: the second copy takes the next free name.
  run({pdf, docx, txt, pdf});

  EXPECT_EQ(read_file(docs / "Report-protetto.pdf"), kProtectedPdf);
  EXPECT_EQ(read_file(docs / "Report-protetto (2).pdf"), kProtectedPdf);
  EXPECT_EQ(read_file(docs / "lettera-protetto.docx"), kProtectedDocx);
  EXPECT_EQ(read_file(docs / "archive.tar-protetto.txt"), kProtectedText);
  EXPECT_EQ(toasts(), (std::vector<std::string>{toast(true, nullptr, 4), toast(true, nullptr, 7),
                                                toast(true, nullptr, 2), toast(true, nullptr, 4)}));
  EXPECT_EQ(shell.revealed_files(),
            (std::vector<fs::path>{fs::canonical(docs / "Report-protetto.pdf"),
                                   fs::canonical(docs / "lettera-protetto.docx"),
                                   fs::canonical(docs / "archive.tar-protetto.txt"),
                                   fs::canonical(docs / "Report-protetto (2).pdf")}));
  // Every upload carries the file as read and the domain copied for its turn.
  auto requests = service->requests_to("/v1/documents/redact");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[1].body.find("PK\x03\x04 Mario Rossi"), std::string::npos);
  EXPECT_NE(requests[2].body.find("text/plain"), std::string::npos);
  for (const auto& request : requests)
    EXPECT_NE(request.body.find("contract_analysis"), std::string::npos);
  EXPECT_FALSE(tray_failure_showing());
  EXPECT_FALSE(shell.window("review"));
  expect_idle();
}

TEST_F(FileFlowTest, AFileWhoseTurnThrowsGetsAFailureToastAndTheNextOneStillRuns) {
  const fs::path first = put("uno.txt", "Mario Rossi");
  const fs::path second = put("due.txt", "Anna Bianchi");
  bool thrown = false;
  shell.set_reveal_handler([&](const fs::path&) {
    if (!std::exchange(thrown, true))
      throw std::bad_alloc();  // memory runs out during the first file's turn
  });
  run({first, second});
  EXPECT_EQ(toasts(),
            (std::vector<std::string>{toast(false, "capture_failed", 0), toast(true, nullptr, 2)}));
  EXPECT_TRUE(tray_failure_showing());
  expect_idle();
}

TEST_F(FileFlowTest, AnImageOpensForReviewAndIsSavedBesideItsSource) {
  const Bytes original = solid_png(24, 16, 200);
  const fs::path photo = put("Photo.JPEG", std::string(original.begin(), original.end()));
  run({photo});

  // No toast and nothing on the clipboard: the review window is the answer.
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(clipboard.image().empty());
  ASSERT_TRUE(shell.window("review"));
  auto requests = service->requests_to("/v1/images/redact");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("\x89PNG\r\n"), std::string::npos);  // sent as PNG
  EXPECT_NE(call("get_review").json.find(R"("source_name":"Photo.JPEG")"), std::string::npos);
  EXPECT_EQ(folder(), (std::set<std::string>{"Photo.JPEG"}));

  auto saved = call("save_review", R"({"covered":[],"drawn":[],"shown":[]})");
  EXPECT_EQ(saved.json, R"("Photo-protetto.png")");
  EXPECT_TRUE(fs::exists(docs / "Photo-protetto.png"));
  expect_idle();
}

// A private file's protected copy, written by the flow or saved from the review, stays private
// whatever the umask would let a new file be.
TEST_F(FileFlowTest, APrivateSourceGivesPrivateCopies) {
  const Bytes original = solid_png(24, 16, 200);
  const fs::path nota = put("nota.txt", "Mario Rossi, via Roma 1");
  const fs::path foto = put("foto.png", std::string(original.begin(), original.end()));
  fs::permissions(nota, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(foto, fs::perms::owner_read | fs::perms::owner_write);
  for (mode_t umask : {022, 002}) {
    testing::ScopedUmask mask(umask);
    run({nota, foto});
    auto saved = call("save_review", R"({"covered":[],"drawn":[],"shown":[]})");
    ASSERT_EQ(saved.json.front(), '"') << saved.json;
    const fs::path image_copy = docs / saved.json.substr(1, saved.json.size() - 2);
    EXPECT_EQ(testing::file_mode(image_copy), 0600u) << image_copy << std::oct << umask;
  }
  EXPECT_EQ(testing::file_mode(docs / "nota-protetto.txt"), 0600u);
  EXPECT_EQ(testing::file_mode(docs / "nota-protetto (2).txt"), 0600u);
  EXPECT_TRUE(fs::exists(docs / "foto-protetto (2).png"));
  expect_idle();
}

TEST_F(FileFlowTest, ATakenBusyFlagDropsTheWholeListWithOneToast) {
  const fs::path pdf = put("a.pdf", "%PDF %%EOF");
  const fs::path txt = put("b.txt", "testo");
  state()->busy_flag.store(true);
  run({pdf, txt, pdf});

  EXPECT_EQ(toasts(), std::vector<std::string>{toast(false, "busy", 0)});
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(folder(), (std::set<std::string>{"a.pdf", "b.txt"}));
  EXPECT_FALSE(tray_failure_showing());
  EXPECT_FALSE(anything_in_flight());
  EXPECT_TRUE(state()->busy_flag.load());  // still the other holder's
}

TEST_F(FileFlowTest, AListArrivingWhileAFileIsInProgressIsDroppedWithOneToast) {
  const fs::path slow = put("lento.txt", "primo");
  const fs::path later = put("dopo.txt", "secondo");
  service->on_handler("POST", "/v1/documents/redact", [](const RecordedRequest& request) {
    ScriptedReply reply = protected_copy(request);
    reply.delay = std::chrono::milliseconds(400);
    return reply;
  });
  spawn_protect_files(*app, {slow.string()});
  ASSERT_TRUE(service->wait_for_requests(1, std::chrono::seconds(10)));
  run({later, later});

  EXPECT_EQ(toasts(), std::vector<std::string>{toast(false, "busy", 0)});
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 2; }));
  EXPECT_EQ(toasts()[1], toast(true, nullptr, 2));
  EXPECT_TRUE(wait_until([&] { return !state()->busy_flag.load(); }));
  EXPECT_EQ(service->requests().size(), 1u);
  EXPECT_EQ(folder(), (std::set<std::string>{"lento.txt", "dopo.txt", "lento-protetto.txt"}));
}

TEST_F(FileFlowTest, AFailedFileWritesNothingAndTheNextOneStillRuns) {
  const fs::path pdf = put("Report.pdf", "%PDF %%EOF");
  const fs::path txt = put("note.txt", "Mario");
  RecordedRequest pdf_upload;
  pdf_upload.body = "filename=\"documento.pdf\"";
  ScriptedReply unconfirmed = protected_copy(pdf_upload);
  unconfirmed.headers.back() = {"X-PII-Redacted", "True"};
  service->on_sequence("POST", "/v1/documents/redact",
                       {unconfirmed, protected_copy(RecordedRequest{})});
  run({pdf, txt});

  EXPECT_EQ(toasts(),
            (std::vector<std::string>{toast(false, "unsafe", 0), toast(true, nullptr, 2)}));
  EXPECT_EQ(folder(), (std::set<std::string>{"Report.pdf", "note.txt", "note-protetto.txt"}));
  EXPECT_TRUE(tray_failure_showing());
  expect_idle();
}

// A reply longer than a protected document or a redacted image can be is cut off early, not
// held in memory up to the client's ceiling, and nothing is written.
TEST_F(FileFlowTest, AnEndlessReplyIsCutOffAtWhatTheFileCanBring) {
  constexpr std::uint64_t kFarBelowTheCeiling = 64u << 20;
  ScriptedReply endless;
  endless.headers = {
      {"Content-Type", "text/plain"}, {"X-PII-Entity-Count", "1"}, {"X-PII-Redacted", "true"}};
  endless.body = "[PERSONA]";
  endless.fault = ScriptedReply::Fault::endless_body;
  service->on("POST", "/v1/documents/redact", endless);
  endless.headers = {{"Content-Type", "application/json"}};
  endless.body = R"({"safe":true,"content_type":"image/png","image_base64":")";
  service->on("POST", "/v1/images/redact", endless);
  const Bytes picture = solid_png(24, 16, 200);
  run({put("note.txt", "Mario"), put("foto.png", std::string(picture.begin(), picture.end()))});

  EXPECT_EQ(toasts(), (std::vector<std::string>{toast(false, "invalid_response", 0),
                                                toast(false, "invalid_response", 0)}));
  EXPECT_LT(service->endless_bytes_sent(), kFarBelowTheCeiling);
  EXPECT_EQ(folder(), (std::set<std::string>{"note.txt", "foto.png"}));
  expect_idle();
}

TEST_F(FileFlowTest, RefusedFilesEndBeforeAnyRequest) {
  const fs::path dangling = docs / "missing.pdf";
  struct Case {
    fs::path path;
    const char* code;
  };
  const std::vector<Case> cases = {
      {put("photo.jpe", "x"), "image_unsupported"},
      {put("archive.zip", "PK"), "image_unsupported"},
      {put("README", "x"), "image_unsupported"},
      {dangling, "capture_failed"},
      {put_sized("big.pdf", 20'000'001), "too_large"},
      {put_sized("big.PNG", 10'485'761), "too_large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const std::size_t before = toasts().size();
    run({c.path});
    ASSERT_EQ(toasts().size(), before + 1);
    EXPECT_EQ(toasts().back(), toast(false, c.code, 0));
    EXPECT_TRUE(tray_failure_showing());
    expect_idle();
  }
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(folder().size(), cases.size() - 1);  // only the sources
}

TEST_F(FileFlowTest, SizesAtTheLimitPass) {
  // Exactly at the limit the file is read: the document is sent, the image reaches the decoder
  // (zeros are no picture).
  const fs::path pdf = put_sized("limit.pdf", 20'000'000);
  const fs::path png = put_sized("limit.png", 10'485'760);
  run({pdf, png});
  auto requests = service->requests_to("/v1/documents/redact");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_GT(requests[0].body.size(), 20'000'000u);
  EXPECT_EQ(toasts(), (std::vector<std::string>{toast(true, nullptr, 4),
                                                toast(false, "image_unsupported", 0)}));
  EXPECT_TRUE(fs::exists(docs / "limit-protetto.pdf"));
  expect_idle();
}

TEST_F(FileFlowTest, AFolderThatDoesNotTakeTheCopyFailsBeforeTheServiceIsAsked) {
  // A dangling link under the free name (the copy must not be written where it points), and a
  // name the file system refuses: 250 characters and "-protetto.txt" are more than 255.
  const fs::path elsewhere = dir / "elsewhere.txt";
  fs::create_symlink(elsewhere, docs / "note-protetto.txt");
  const std::vector<fs::path> sources = {put("note.txt", "Mario"),
                                         put(std::string(250, 'n') + ".txt", "Mario")};
  const std::set<std::string> before = folder();
  for (const fs::path& source : sources) {
    SCOPED_TRACE(source.filename().string().substr(0, 10));
    const std::size_t toasts_before = toasts().size();
    run({source});
    ASSERT_EQ(toasts().size(), toasts_before + 1);
    EXPECT_EQ(toasts().back(), toast(false, "capture_failed", 0));
    EXPECT_TRUE(tray_failure_showing());
    expect_idle();
  }
  // Nothing was sent (no quota spent), nothing written, nothing left behind.
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(folder(), before);
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_TRUE(shell.revealed_files().empty());
}

TEST_F(FileFlowTest, AFifoOrADeviceIsNeverWaitedOn) {
  // A FIFO with no writer blocks a plain open for reading for ever, and a link to /dev/zero
  // reads without end: each ends its own file at once.
  const fs::path fifo = docs / "pipe.txt";
  ASSERT_TRUE(testing::make_fifo(fifo));
  const fs::path zero = docs / "zero.txt";
  fs::create_symlink("/dev/zero", zero);
  EXPECT_TRUE(testing::returns_within([&] { run({fifo, zero}); }, fifo));
  EXPECT_EQ(toasts(), (std::vector<std::string>{toast(false, "capture_failed", 0),
                                                toast(false, "capture_failed", 0)}));
  EXPECT_TRUE(service->requests().empty());
  expect_idle();
}

TEST_F(FileFlowTest, LaterLaunchesHandTheirProtectPathsToTheFlow) {
  // Through the shell's single-instance handler, as the system delivers them.
  const fs::path txt = put("note.txt", "Mario");
  const fs::path other = put("other.txt", "Luigi");
  // Nothing to protect: nothing happens.
  shell.second_launch({"/usr/bin/velamark", "--hidden"});
  shell.second_launch(
      {"/usr/bin/velamark", "--protect", txt.string(), "--protect", other.string()});
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 2; }));
  EXPECT_TRUE(wait_until([&] { return !state()->busy_flag.load(); }));
  EXPECT_TRUE(fs::exists(docs / "note-protetto.txt"));
  EXPECT_TRUE(fs::exists(docs / "other-protetto.txt"));
  // A relative path means the launch's own folder.
  put("third.txt", "Anna");
  shell.second_launch({"velamark", "--protect", "third.txt"}, docs);
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 3; }));
  EXPECT_EQ(toasts().back(), toast(true, nullptr, 2));
  EXPECT_TRUE(fs::exists(docs / "third-protetto.txt"));
  auto requests = service->requests_to("/v1/documents/redact");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].body.find("Mario"), std::string::npos);
  EXPECT_NE(requests[1].body.find("Luigi"), std::string::npos);
}

// The secret store answering late at start: the first launch's file waits for the account, a
// later launch that comes meanwhile waits behind it, and a launch after the queue has run empty
// goes its own way again.
TEST_F(FileFlowTest, LaunchesDuringStartUpWaitTheirTurnAndNoneIsDropped) {
  const fs::path first = put("a.txt", "Mario Rossi");
  const fs::path second = put("b.txt", "Anna Bianchi");
  const fs::path third = put("c.txt", "Luigi Verdi");
  AccountGate& gate = state()->auth_store->account_gate;
  gate.hold();
  spawn_launch_files(*app, {first.string()});
  shell.second_launch({"velamark", "--protect", second.string(), "--protect", third.string()});
  EXPECT_FALSE(service->wait_for_requests(1, std::chrono::milliseconds(300)));
  EXPECT_TRUE(toasts().empty());
  // Waiting for the account is not work in progress: the tray stays idle, the flag free.
  EXPECT_FALSE(anything_in_flight());
  EXPECT_FALSE(state()->busy_flag.load());

  gate.open(AccountGate::Answer::readable);
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 3; }));
  EXPECT_EQ(toasts(), std::vector<std::string>(3, toast(true, nullptr, 2)));
  auto requests = service->requests_to("/v1/documents/redact");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].body.find("Mario Rossi"), std::string::npos);
  EXPECT_NE(requests[1].body.find("Anna Bianchi"), std::string::npos);
  EXPECT_NE(requests[2].body.find("Luigi Verdi"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return !state()->busy_flag.load(); }));

  // Start-up is over: a launch that meets a file in progress is turned away as before.
  service->on_handler("POST", "/v1/documents/redact", [](const RecordedRequest& request) {
    ScriptedReply reply = protected_copy(request);
    reply.delay = std::chrono::milliseconds(400);
    return reply;
  });
  spawn_protect_files(*app, {first.string()});
  ASSERT_TRUE(service->wait_for_requests(4, std::chrono::seconds(10)));
  shell.second_launch({"velamark", "--protect", second.string()});
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 5; }));
  EXPECT_EQ(toasts()[3], toast(false, "busy", 0));
  EXPECT_TRUE(wait_until([&] { return !state()->busy_flag.load(); }));
}

TEST_F(FileFlowTest, AFileWaitingForARefusedUnlockFailsWithTheKeychainsError) {
  const fs::path txt = put("note.txt", "Mario");
  state()->auth_store->account_gate.hold();
  spawn_launch_files(*app, {txt.string()});
  EXPECT_FALSE(service->wait_for_requests(1, std::chrono::milliseconds(200)));
  state()->auth_store->account_gate.open(AccountGate::Answer::refused);
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 1; }));
  EXPECT_EQ(toasts()[0], toast(false, "storage", 0));
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(folder(), (std::set<std::string>{"note.txt"}));
}

}  // namespace
}  // namespace velamark
