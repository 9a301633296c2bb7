#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/services_workflow.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velamark-home-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(home, fs::perms::owner_all, ec);
    if (fs::exists(services()))
      fs::permissions(services(), fs::perms::owner_all, ec);
    fs::remove_all(home, ec);
  }
  fs::path services() const { return home / "Library" / "Services"; }
  fs::path contents() const { return services() / "Proteggi con Velamark.workflow" / "Contents"; }
  fs::path home;
};

TEST(ServicesWorkflow, XmlEscapeReplacesAmpersandFirstAndKeepsApostrophes) {
  EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f&lt;)"), "a&amp;b&lt;c&gt;d&quot;e'f&amp;lt;");
}

TEST(ServicesWorkflow, InfoPlistIsLaidOutTabIndented) {
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>NSServices</key>\n"
      "\t<array>\n"
      "\t\t<dict>\n"
      "\t\t\t<key>NSBackgroundColorName</key>\n"
      "\t\t\t<string>background</string>\n"
      "\t\t\t<key>NSIconName</key>\n"
      "\t\t\t<string>NSActionTemplate</string>\n"
      "\t\t\t<key>NSMenuItem</key>\n"
      "\t\t\t<dict>\n"
      "\t\t\t\t<key>default</key>\n"
      "\t\t\t\t<string>Proteggi con Velamark</string>\n"
      "\t\t\t</dict>\n"
      "\t\t\t<key>NSMessage</key>\n"
      "\t\t\t<string>runWorkflowAsService</string>\n"
      "\t\t\t<key>NSRequiredContext</key>\n"
      "\t\t\t<dict>\n"
      "\t\t\t\t<key>NSApplicationIdentifier</key>\n"
      "\t\t\t\t<string>com.apple.finder</string>\n"
      "\t\t\t</dict>\n"
      "\t\t\t<key>NSSendFileTypes</key>\n"
      "\t\t\t<array>\n"
      "\t\t\t\t<string>public.png</string>\n"
      "\t\t\t\t<string>public.jpeg</string>\n"
      "\t\t\t\t<string>org.webmproject.webp</string>\n"
      "\t\t\t\t<string>com.adobe.pdf</string>\n"
      "\t\t\t\t<string>org.openxmlformats.wordprocessingml.document</string>\n"
      "\t\t\t\t<string>public.plain-text</string>\n"
      "\t\t\t</array>\n"
      "\t\t</dict>\n"
      "\t</array>\n"
      "</dict>\n"
      "</plist>\n";
  EXPECT_EQ(services_info_plist(), expected);
}

TEST(ServicesWorkflow, DocumentCarriesTheEscapedScriptAndOneTagForms) {
  std::string doc = services_document_wflow("/opt/R&D/velamark");
  EXPECT_NE(doc.find("\t\t\t\t\t<key>COMMAND_STRING</key>\n"
                     "\t\t\t\t\t<string>for f in &quot;$@&quot;; do\n"
                     "  &quot;/opt/R&amp;D/velamark&quot; --protect &quot;$f&quot; "
                     "&gt;/dev/null 2&gt;&amp;1 &amp;\n"
                     "done</string>\n"
                     "\t\t\t\t\t<key>CheckedForUserDefaultShell</key>\n"
                     "\t\t\t\t\t<true/>\n"
                     "\t\t\t\t\t<key>inputMethod</key>\n"
                     "\t\t\t\t\t<integer>1</integer>\n"
                     "\t\t\t\t\t<key>shell</key>\n"
                     "\t\t\t\t\t<string>/bin/zsh</string>\n"
                     "\t\t\t\t\t<key>source</key>\n"
                     "\t\t\t\t\t<string></string>\n"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("\t\t\t<key>isViewVisible</key>\n\t\t\t<integer>1</integer>\n\t\t</dict>\n"
                     "\t</array>\n\t<key>connectors</key>\n\t<dict/>\n"
                     "\t<key>workflowMetaData</key>\n\t<dict>\n"
                     "\t\t<key>applicationBundleIDsByPath</key>\n\t\t<dict/>\n"
                     "\t\t<key>applicationPaths</key>\n\t\t<array/>\n"),
            std::string::npos);
  EXPECT_TRUE(
      doc.ends_with("\t\t<string>com.apple.Automator.servicesMenu</string>\n"
                    "\t</dict>\n</dict>\n</plist>\n"));
  // Bytes that are not UTF-8 are shown as U+FFFD.
  EXPECT_NE(services_document_wflow("/tmp/v\xFFm").find("/tmp/v\xEF\xBF\xBDm"), std::string::npos);
}

TEST_F(TempHome, WritesOnceThenOnlyWhenSomethingDiffers) {
  auto first = install_services_workflow(home, "/usr/bin/velamark");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  EXPECT_EQ(read_file(contents() / "Info.plist"), services_info_plist());
  EXPECT_EQ(read_file(contents() / "document.wflow"), services_document_wflow("/usr/bin/velamark"));

  auto again = install_services_workflow(home, "/usr/bin/velamark");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);

  // The executable moved: both files are rewritten.
  auto moved = install_services_workflow(home, "/opt/velamark/velamark");
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(*moved);
  EXPECT_EQ(read_file(contents() / "document.wflow"),
            services_document_wflow("/opt/velamark/velamark"));

  // A deleted Info.plist brings both files back.
  fs::remove(contents() / "Info.plist");
  std::ofstream(contents() / "document.wflow") << "stale";
  auto restored = install_services_workflow(home, "/opt/velamark/velamark");
  ASSERT_TRUE(restored.ok());
  EXPECT_TRUE(*restored);
  EXPECT_EQ(read_file(contents() / "Info.plist"), services_info_plist());
  EXPECT_EQ(read_file(contents() / "document.wflow"),
            services_document_wflow("/opt/velamark/velamark"));
}

TEST_F(TempHome, ReadOnlyServicesFolderIsAnError) {
  if (geteuid() == 0) {
    // root writes through permission bits: put a file where the folder should be instead.
    fs::create_directories(home / "Library");
    std::ofstream(services()) << "in the way";
  } else {
    fs::create_directories(services());
    fs::permissions(services(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto result = install_services_workflow(home, "/usr/bin/velamark");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::storage);
}

}  // namespace
}  // namespace velamark
