#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "integration/app/program.hpp"

namespace velamark::testing {

// Starts a session bus (which activates no service) with its own unlocked gnome-keyring in a
// temporary home and points this process at it, so that a test can lock or break its keyring
// without touching anyone else's. Must be created before the process first talks to the secret
// service.
class PrivateKeyring {
 public:
  // Where the keyring's unlock prompt can show: nowhere (it is refused at once), or on this
  // process's X display, where gcr-prompter opens its window.
  enum class Prompts { nowhere, on_display };

  // `with_keyring` false gives a bus without any secret service.
  explicit PrivateKeyring(bool with_keyring = true, Prompts prompts = Prompts::nowhere) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr)
      display_ = display;
    std::string script =
        "set -e; home=$(mktemp -d /tmp/velamark-keyring.XXXXXX); export HOME=$home "
        "XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "
        "XDG_CACHE_HOME=$home/cache; mkdir -m700 $XDG_RUNTIME_DIR; unset DISPLAY; "
        // Without a keyring the bus reads a configuration without service files, so that
        // nothing can be activated on it.
        "conf=--session; if [ \"$1\" = bare ]; then printf '%s' '<busconfig><type>session</type>"
        "<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth><policy context=\"default\">"
        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>' "
        ">$home/bus.conf; conf=--config-file=$home/bus.conf; fi; "
        "read -r addr pid < <(dbus-daemon $conf --fork --print-address=1 --print-pid=1 | "
        "paste -sd' '); export DBUS_SESSION_BUS_ADDRESS=$addr; kr=0; ";
    if (with_keyring)
      script +=
          "echo -n test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "
          // The daemon claims its bus name a moment after --unlock returns.
          "kr=; for i in $(seq 100); do if r=$(gdbus call --session -d org.freedesktop.DBus -o "
          "/org/freedesktop/DBus -m org.freedesktop.DBus.GetConnectionUnixProcessID "
          "org.freedesktop.secrets 2>/dev/null); then kr=$(sed -E 's/.*uint32 ([0-9]+).*/\\1/' "
          "<<<\"$r\"); break; fi; sleep 0.1; done; [ -n \"$kr\" ]; ";
    script += "echo \"$addr $pid $kr $home\"";
    std::string command =
        "bash -c \"" + escape(script) + "\" velamark-keyring " + (with_keyring ? "full" : "bare");
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr)
      output += buffer;
    if (pipe != nullptr)
      pclose(pipe);
    std::istringstream fields(output);
    fields >> address_ >> bus_pid_ >> keyring_pid_ >> home_;
    if (!address_.empty()) {
      setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
      if (prompts == Prompts::on_display && !display_.empty()) {
        // The prompter is started by the bus, with the bus's environment.
        run("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
            "org.freedesktop.DBus.UpdateActivationEnvironment \"{'DISPLAY': '" +
            display_ + "'}\" >/dev/null");
      } else {
        unsetenv("DISPLAY");
      }
    }
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;
  ~PrivateKeyring() {
    if (keyring_pid_ > 0)
      kill(keyring_pid_, SIGTERM);
    if (bus_pid_ > 0)
      kill(bus_pid_, SIGTERM);
    if (home_.rfind("/tmp/velamark-keyring.", 0) == 0)
      std::system(("rm -rf '" + home_ + "'").c_str());
  }

  bool started() const { return !address_.empty() && bus_pid_ > 0; }
  // The keyring daemon's process (0 without a keyring), for a test that holds it up.
  pid_t keyring_pid() const { return keyring_pid_; }
  const std::string& address() const { return address_; }

  // Runs a shell command against this bus; returns its exit status.
  int run(const std::string& command) const {
    std::string full = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' " + command;
    return std::system(full.c_str());
  }

  // Locks the keyring's default collection, as the desktop does when asked to.
  bool lock() const {
    return run("path=$(gdbus call --session --dest org.freedesktop.secrets --object-path "
               "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.ReadAlias "
               "default | sed -E \"s/.*'(.*)'.*/\\1/\") && gdbus call --session --dest "
               "org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
               "org.freedesktop.Secret.Service.Lock \"['$path']\" >/dev/null") == 0;
  }

  // The X display the prompts show on (empty without one).
  const std::string& display() const { return display_; }

  // The password of the keyring's login collection.
  static constexpr const char* kPassword = "test-pass";

  // Waits up to `limit` for the unlock prompt on the display and answers it as a user would:
  // with the password (typed again while the prompt stays), or dismissed with Escape. False
  // when no prompt came or it did not go away.
  bool answer_prompt(bool with_password,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const std::string window = wait_for_prompt(limit);
    if (window.empty())
      return false;
    const std::string x = "DISPLAY='" + display_ + "' xdotool ";
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The prompt takes keys once it has the focus: asked for until it has it (xdotool's own
      // --sync waits without a bound).
      const std::string focus =
          x + "windowfocus " + window + " 2>/dev/null; " + x + "getwindowfocus 2>/dev/null";
      wait_for([&] { return command_output(focus) == window + "\n"; }, std::chrono::seconds(10));
      const std::string keys = with_password
                                   ? x + "key ctrl+a BackSpace && " + x + "type --delay 30 " +
                                         kPassword + " && " + x + "key Return"
                                   : x + "key Escape";
      if (std::system(keys.c_str()) != 0)
        return false;
      // The keyring is unlocked, and the prompt closed, over three processes and the bus: on a
      // loaded machine that takes a while.
      if (wait_for([&] { return !prompt_shown(window); }, std::chrono::seconds(20)))
        return true;
    }
    return false;
  }

  // The window of the unlock prompt once it shows (within `limit`), or empty.
  std::string wait_for_prompt(std::chrono::milliseconds limit) const {
    std::string window;
    wait_for(
        [&] {
          window = command_output("DISPLAY='" + display_ +
                                  "' xdotool search --onlyvisible --class gcr-prompter "
                                  "2>/dev/null | tail -1");
          while (!window.empty() && (window.back() == '\n' || window.back() == ' '))
            window.pop_back();
          return !window.empty();
        },
        limit);
    return window;
  }

  // Whether that prompt window still shows. Asked of the window itself: a search through all
  // windows can miss it while another test's window goes away.
  bool prompt_shown(const std::string& window) const {
    return command_output("DISPLAY='" + display_ + "' xwininfo -id " + window).find("IsViewable") !=
           std::string::npos;
  }

 private:
  static std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\' || c == '$' || c == '`')
        out.push_back('\\');
      out.push_back(c);
    }
    return out;
  }

  std::string display_;
  std::string address_;
  pid_t bus_pid_ = 0;
  pid_t keyring_pid_ = 0;
  std::string home_;
};

}  // namespace velamark::testing
