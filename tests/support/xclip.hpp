#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace velamark::testing {

// The xclip command line for the CLIPBOARD selection: `mode` "-i" or "-o", with the target
// (such as "image/png") when one is given.
inline std::string xclip_command(const std::string& mode, const std::string& target = "") {
  std::string command = "xclip -selection clipboard " + mode;
  if (!target.empty())
    command += " -t " + target;
  return command;
}

// What xclip, an independent clipboard client, reads from the clipboard; none when it fails
// (nothing there, or no such target).
inline std::optional<std::string> xclip_read(const std::string& target = "") {
  FILE* pipe = ::popen((xclip_command("-o", target) + " 2>/dev/null").c_str(), "r");
  if (!pipe)
    return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

}  // namespace velamark::testing
