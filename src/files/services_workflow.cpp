#include "files/services_workflow.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/utf8.hpp"
#include "files/plist_writer.hpp"

namespace velamark {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kSendFileTypes = {
    "public.png",
    "public.jpeg",
    "org.webmproject.webp",
    "com.adobe.pdf",
    "org.openxmlformats.wordprocessingml.document",
    "public.plain-text"};

void string_array(PlistWriter& w, std::string_view value) {
  w.begin_array();
  w.string(value);
  w.end_array();
}

// The three-line script: every selected file starts one background process of the
// executable, its output discarded. The path goes in as displayed, without shell escaping.
std::string workflow_script(std::string_view executable) {
  std::string script = "for f in \"$@\"; do\n";
  script += "  \"" + utf8_lossy(executable) + "\" --protect \"$f\" >/dev/null 2>&1 &\n";
  script += "done";
  return script;
}

void action_dict(PlistWriter& w, std::string_view executable) {
  w.begin_dict();
  w.key("AMAccepts");
  w.begin_dict();
  w.key("Container");
  w.string("List");
  w.key("Optional");
  w.boolean(true);
  w.key("Types");
  string_array(w, "com.apple.cocoa.string");
  w.end_dict();
  w.key("AMActionVersion");
  w.string("2.0.3");
  w.key("AMApplication");
  string_array(w, "Automator");
  w.key("AMParameterProperties");
  w.begin_dict();
  for (std::string_view name :
       {"COMMAND_STRING", "CheckedForUserDefaultShell", "inputMethod", "shell", "source"}) {
    w.key(name);
    w.empty_dict();
  }
  w.end_dict();
  w.key("AMProvides");
  w.begin_dict();
  w.key("Container");
  w.string("List");
  w.key("Types");
  string_array(w, "com.apple.cocoa.string");
  w.end_dict();
  w.key("ActionBundlePath");
  w.string("/System/Library/Automator/Run Shell Script.action");
  w.key("ActionName");
  w.string("Run Shell Script");
  w.key("ActionParameters");
  w.begin_dict();
  w.key("COMMAND_STRING");
  w.string(xml_escape(workflow_script(executable)));
  w.key("CheckedForUserDefaultShell");
  w.boolean(true);
  w.key("inputMethod");
  w.integer(1);
  w.key("shell");
  w.string("/bin/zsh");
  w.key("source");
  w.string("");
  w.end_dict();
  w.key("BundleIdentifier");
  w.string("com.apple.RunShellScript");
  w.key("CFBundleVersion");
  w.string("2.0.3");
  w.key("CanShowSelectedItemsWhenRun");
  w.boolean(false);
  w.key("CanShowWhenRun");
  w.boolean(true);
  w.key("Category");
  string_array(w, "AMCategoryUtilities");
  w.key("Class Name");
  w.string("RunShellScriptAction");
  w.key("InputUUID");
  w.string("6B2F0B0E-0D2C-4C47-9E52-1C6D3B7A0001");
  w.key("Keywords");
  string_array(w, "Shell");
  w.key("OutputUUID");
  w.string("6B2F0B0E-0D2C-4C47-9E52-1C6D3B7A0002");
  w.key("UUID");
  w.string("6B2F0B0E-0D2C-4C47-9E52-1C6D3B7A0003");
  w.key("UnlocalizedApplications");
  string_array(w, "Automator");
  w.key("arguments");
  w.empty_dict();
  w.key("isViewVisible");
  w.integer(1);
  w.key("location");
  w.string("309.000000:253.000000");
  w.end_dict();
}

void workflow_metadata(PlistWriter& w) {
  w.begin_dict();
  w.key("applicationBundleIDsByPath");
  w.empty_dict();
  w.key("applicationPaths");
  w.empty_array();
  w.key("inputTypeIdentifier");
  w.string("com.apple.Automator.fileSystemObject");
  w.key("outputTypeIdentifier");
  w.string("com.apple.Automator.nothing");
  w.key("presentationMode");
  w.integer(15);
  w.key("processesInput");
  w.boolean(false);
  w.key("serviceApplicationBundleID");
  w.string("com.apple.finder");
  w.key("serviceApplicationPath");
  w.string("/System/Library/CoreServices/Finder.app");
  w.key("serviceInputTypeIdentifier");
  w.string("com.apple.Automator.fileSystemObject");
  w.key("serviceOutputTypeIdentifier");
  w.string("com.apple.Automator.nothing");
  w.key("serviceProcessesInput");
  w.boolean(false);
  w.key("systemImageName");
  w.string("NSActionTemplate");
  w.key("useAutomaticInputType");
  w.boolean(false);
  w.key("workflowTypeIdentifier");
  w.string("com.apple.Automator.servicesMenu");
  w.end_dict();
}

bool file_equals(const fs::path& path, std::string_view expected) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::string content;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > expected.size()) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok && content == expected;
}

// Replaces the whole file (created 0666 before the umask, truncated when it exists).
Status write_whole_file(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return AppError(ErrorCode::storage);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ::close(fd);
      return AppError(ErrorCode::storage);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    return AppError(ErrorCode::storage);
  return ok_status();
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string services_info_plist() {
  PlistWriter w;
  w.begin_dict();
  w.key("NSServices");
  w.begin_array();
  w.begin_dict();
  w.key("NSBackgroundColorName");
  w.string("background");
  w.key("NSIconName");
  w.string("NSActionTemplate");
  w.key("NSMenuItem");
  w.begin_dict();
  w.key("default");
  w.string(kServicesWorkflowName);
  w.end_dict();
  w.key("NSMessage");
  w.string("runWorkflowAsService");
  w.key("NSRequiredContext");
  w.begin_dict();
  w.key("NSApplicationIdentifier");
  w.string("com.apple.finder");
  w.end_dict();
  w.key("NSSendFileTypes");
  w.begin_array();
  for (auto type : kSendFileTypes)
    w.string(type);
  w.end_array();
  w.end_dict();
  w.end_array();
  w.end_dict();
  return w.finish();
}

std::string services_document_wflow(std::string_view executable) {
  PlistWriter w;
  w.begin_dict();
  w.key("AMApplicationBuild");
  w.string("523");
  w.key("AMApplicationVersion");
  w.string("2.10");
  w.key("AMDocumentVersion");
  w.string("2");
  w.key("actions");
  w.begin_array();
  w.begin_dict();
  w.key("action");
  action_dict(w, executable);
  w.key("isViewVisible");
  w.integer(1);
  w.end_dict();
  w.end_array();
  w.key("connectors");
  w.empty_dict();
  w.key("workflowMetaData");
  workflow_metadata(w);
  w.end_dict();
  return w.finish();
}

Result<bool> install_services_workflow(const fs::path& home, const fs::path& executable) {
  const fs::path bundle =
      home / "Library" / "Services" / (std::string(kServicesWorkflowName) + ".workflow");
  const fs::path contents = bundle / "Contents";
  const std::array<std::pair<fs::path, std::string>, 2> files = {{
      {contents / "Info.plist", services_info_plist()},
      {contents / "document.wflow", services_document_wflow(executable.native())},
  }};

  bool all_equal = true;
  for (const auto& [path, content] : files) {
    if (!file_equals(path, content)) {
      all_equal = false;
      break;
    }
  }
  if (all_equal)
    return false;

  std::error_code ec;
  fs::create_directories(contents, ec);
  if (ec)
    return AppError(ErrorCode::storage);
  for (const auto& [path, content] : files) {
    VELAMARK_TRY(write_whole_file(path, content));
  }
  return true;
}

}  // namespace velamark
