#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "support/fake_shell.hpp"

namespace velamark::testing {

// Waits in real time for a page call's answer; task commands answer from a worker.
inline bool wait_answered(const FakeShell::Call& call,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!call.answer->answered && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return call.answer->answered;
}

// The rejection of a failed command as "code/detail" ("code/null" without a detail); "(ok)" for
// a success and "(shell)" for the shell's own error.
inline std::string failure_of(const FakeShell::Call& call) {
  if (!call.answer->answered)
    return "(unanswered)";
  if (call.answer->ok)
    return "(ok)";
  auto value = parse_json_strict(call.answer->json);
  if (!value.ok())
    return "(unreadable)";
  if (value.value().is_string())
    return "(shell)";
  const Json& error = value.value();
  return error["code"].get<std::string>() + "/" +
         (error["detail"].is_null() ? std::string("null") : error["detail"].get<std::string>());
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace velamark::testing
