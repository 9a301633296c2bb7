/*
 * Tests the pure rules of the file flow: which arguments name files to protect, how a file's kind
 * follows from its extension, how the output file is named and numbered, and when a redaction
 * reply counts as confirmed and whole. Each rule is a free function tested with a table of inputs;
 * only the output naming touches the disk, in a temporary folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "files/document_reply.hpp"
#include "files/file_class.hpp"
#include "files/protect_args.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;

// Each "--protect" takes the next argument as a path, even when that argument is itself
// "--protect", and a final "--protect" with nothing after it adds nothing.
TEST(ProtectArgs, TakesTheArgumentAfterEveryProtect) {
  using Args = std::vector<std::string>;
  const std::pair<Args, Args> cases[] = {
      {{"/usr/bin/velamark"}, {}},
      {{"/usr/bin/velamark", "--protect", "/a.pdf"}, {"/a.pdf"}},
      {{"/usr/bin/velamark", "--protect"}, {}},
      {{"velamark", "--protect", "/a.pdf", "--protect", "/b.txt"}, {"/a.pdf", "/b.txt"}},
      {{"velamark", "--protect", "--protect", "/a.pdf"}, {"--protect", "/a.pdf"}},
      {{"--protect", "/a.pdf"}, {"/a.pdf"}},  // the executable's slot counts too
      {{"velamark", "--Protect", "/a.pdf", "-protect", "/b.pdf"}, {}},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(parse_protect_args(args), expected);
}

// Only the last extension counts, lower-cased before the lookup; names without a usable extension
// give no class.
TEST(FileClass, ChosenByLowerCasedExtension) {
  struct Case {
    const char* path;
    std::optional<FileKind> kind;
    const char* extension;
  };
  const Case cases[] = {
      {"/x/Photo.JPEG", FileKind::image, "jpeg"},
      {"/x/a.png", FileKind::image, "png"},
      {"/x/a.Jpg", FileKind::image, "jpg"},
      {"/x/a.webp", FileKind::image, "webp"},
      {"/x/Report.PDF", FileKind::document, "pdf"},
      {"/x/a.docx", FileKind::document, "docx"},
      {"/x/archive.tar.txt", FileKind::document, "txt"},
      {"/x/photo.jpe", std::nullopt, ""},
      {"/x/archive.zip", std::nullopt, ""},
      {"/x/README", std::nullopt, ""},
      {"/x/.txt", std::nullopt, ""},
      {"/x/name.", std::nullopt, ""},
      {"/x/a.tx\xFF", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto cls = classify_file(c.path);
    ASSERT_EQ(cls.has_value(), c.kind.has_value()) << c.path;
    if (cls) {
      EXPECT_EQ(cls->kind, *c.kind) << c.path;
      EXPECT_EQ(cls->extension, c.extension);
    }
  }
  // The two kinds have different limits: 20,000,000 bytes for documents, and 10 × 1024 × 1024
  // bytes for images.
  EXPECT_EQ(classify_file("/x/a.pdf")->size_limit, 20'000'000u);
  EXPECT_EQ(classify_file("/x/a.png")->size_limit, 10'485'760u);
  EXPECT_EQ(classify_file("/x/a.docx")->media_type,
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(classify_file("/x/a.txt")->media_type, "text/plain");
}

// mkdtemp creates a unique folder and fills in the pattern; TearDown removes it with everything
// the test wrote.
class OutputPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velamark-out-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The output takes the given extension, not the source's, with "-protetto" added to the stem.
TEST_F(OutputPath, StemRulesAndNumbering) {
  struct Case {
    const char* source;
    const char* extension;
    const char* expected;
  };
  const Case names[] = {
      {"Report.PDF", "pdf", "Report-protetto.pdf"},
      {"archive.tar.txt", "txt", "archive.tar-protetto.txt"},
      {".notes.txt", "txt", ".notes-protetto.txt"},
      {".bashrc", "txt", ".bashrc-protetto.txt"},
      {"name.", "pdf", "name-protetto.pdf"},
      {"bad\xFF.pdf", "pdf", "file-protetto.pdf"},
      {"shot.jpeg", "png", "shot-protetto.png"},
      {"..", "png", "file-protetto.png"},  // no ordinary final component
  };
  for (const auto& c : names) {
    EXPECT_EQ(protected_output_path(dir / c.source, c.extension), dir / c.expected) << c.source;
  }

  std::ofstream(dir / "Report-protetto.pdf") << "x";
  // A taken name is numbered from (2) upward until a free one is found.
  EXPECT_EQ(protected_output_path(dir / "Report.PDF", "pdf"), dir / "Report-protetto (2).pdf");
  std::ofstream(dir / "Report-protetto (2).pdf") << "x";
  EXPECT_EQ(protected_output_path(dir / "Report.PDF", "pdf"), dir / "Report-protetto (3).pdf");
  // A dangling symbolic link has no readable metadata, so its name counts as free.
  fs::create_symlink(dir / "missing", dir / "Report-protetto (3).pdf");
  // Because the dangling link counts as free, (3) is offered again.
  EXPECT_EQ(protected_output_path(dir / "Report.PDF", "pdf"), dir / "Report-protetto (3).pdf");
}

// A null argument leaves that header absent, unlike an empty string.
DocumentReplyHeaders headers_of(const char* redacted, const char* type, const char* count) {
  DocumentReplyHeaders h;
  if (redacted)
    h.redacted = redacted;
  if (type)
    h.content_type = type;
  if (count)
    h.entity_count = count;
  return h;
}

// The count defaults to "3", so only the content type differs between cases.
DocumentReplyHeaders good_headers(const char* type, const char* count = "3") {
  return headers_of("true", type, count);
}

const std::string kPdf = "%PDF-1.7\nbody\n%%EOF\n";

TEST(DocumentReply, AcceptsAConfirmedWholeDocument) {
  // Content-type parameters after ";" are ignored, and a count with a leading "+" is read as 12.
  auto count = accept_document_reply(200, good_headers("application/pdf; charset=utf-8", "+12"),
                                     kPdf, "application/pdf");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 12u);
  // Spaces around the type and leading zeros in the count are accepted, and an empty text body
  // counts as whole.
  EXPECT_EQ(*accept_document_reply(200, good_headers(" text/plain ", "007"), "", "text/plain"), 7u);
  EXPECT_TRUE(accept_document_reply(200,
                                    good_headers("application/vnd.openxmlformats-"
                                                 "officedocument.wordprocessingml.document"),
                                    std::string("PK\x03\x04rest", 8),
                                    "application/vnd.openxmlformats-officedocument."
                                    "wordprocessingml.document")
                  .ok());
}

// Every case must fail with the unsafe code and its own detail, so the checks run in order:
// confirmation, then count, then completeness.
TEST(DocumentReply, RefusesEveryUnconfirmedOrIncompleteReply) {
  struct Case {
    int status;
    DocumentReplyHeaders headers;
    std::string body;
    const char* type;
    const char* detail;
  };
  const char* pdf = "application/pdf";
  const Case cases[] = {
      {201, good_headers(pdf), kPdf, pdf, "document_not_confirmed"},
      {200, headers_of("True", pdf, "3"), kPdf, pdf, "document_not_confirmed"},
      {200, headers_of(nullptr, pdf, "3"), kPdf, pdf, "document_not_confirmed"},
      {200, good_headers("Application/PDF"), kPdf, pdf, "document_not_confirmed"},
      {200, headers_of("true", nullptr, "3"), kPdf, pdf, "document_not_confirmed"},
      {200, good_headers(pdf, "1 2"), kPdf, pdf, "document_count"},
      {200, good_headers(pdf, "-0"), kPdf, pdf, "document_count"},
      {200, good_headers(pdf, "+"), kPdf, pdf, "document_count"},
      {200, good_headers(pdf, "4294967296"), kPdf, pdf, "document_count"},
      {200, headers_of("true", pdf, nullptr), kPdf, pdf, "document_count"},
      {200, good_headers(pdf), "%PD", pdf, "document_incomplete"},
      {200, good_headers(pdf), "%PDF no end", pdf, "document_incomplete"},
      {200, good_headers("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
       "PK\x03", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "document_incomplete"},
  };
  for (const auto& c : cases) {
    auto result = accept_document_reply(c.status, c.headers, c.body, c.type);
    ASSERT_FALSE(result.ok()) << c.detail;
    EXPECT_EQ(result.error(), AppError(ErrorCode::unsafe, c.detail));
  }
  // The count must fit in an unsigned 32-bit value.
  EXPECT_EQ(*parse_entity_count("4294967295"), 4294967295u);
}

TEST(DocumentReply, EndMarkerMustLieWithinTheLastKibibyte) {
  // The marker starts at offset 9, so it lies 5 + 1019 = 1024 bytes from the end here and 1025 in
  // the failing body.
  std::string passes = "%PDF-1.7 %%EOF" + std::string(1019, 'x');
  std::string fails = "%PDF-1.7 %%EOF" + std::string(1020, 'x');
  EXPECT_TRUE(
      accept_document_reply(200, good_headers("application/pdf"), passes, "application/pdf").ok());
  EXPECT_EQ(accept_document_reply(200, good_headers("application/pdf"), fails, "application/pdf")
                .error()
                .detail,
            "document_incomplete");
}

TEST(DocumentReply, HeaderValuesMustBeVisibleAscii) {
  // A tab is accepted along with visible ASCII.
  EXPECT_EQ(readable_header_value("true\t"), "true\t");
  EXPECT_FALSE(readable_header_value("tr\x01ue"));
  // Any non-ASCII byte, even in valid UTF-8, makes the value unreadable.
  EXPECT_FALSE(readable_header_value("caf\xC3\xA9"));
}

}  // namespace
}  // namespace velamark
