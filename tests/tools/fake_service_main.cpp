// fake_service: the local HTTPS fake of the service as a standalone program.
//
//   fake_service [--script FILE] [--dir DIR] [--port N] [--record FILE]
//
// Starts on 127.0.0.1 and prints one JSON line: {"port", "base_url", "ca_file"}; point the
// application at base_url (VELAMARK_BASE_URL) and set SSL_CERT_FILE to ca_file.
// --script FILE: {"routes": [{"method", "path", reply...}, ...]}; entries for the same method
//   and path are served in turn, the last one repeated. A reply is {"status", "headers":
//   [[name, value]...], "json" | "body" | "body_base64", "delay_ms", "fault"}.
// --record FILE: every request is appended to FILE as one JSON line as it arrives.
// Standard input takes one JSON command a line, each answered with one JSON line:
//   {"cmd":"route","method":...,"path":...,reply...}   replaces the route's replies
//   {"cmd":"sequence","method":...,"path":...,"replies":[reply...]}
//   {"cmd":"requests"}  answers {"requests":[...]}
//   {"cmd":"clear"}     forgets the recorded requests
//   {"cmd":"quit"}
// After the end of standard input it serves until SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "support/fake_service.hpp"

using velamark::Json;
using velamark::testing::FakeService;
using velamark::testing::reply_from_json;
using velamark::testing::request_to_json;
using velamark::testing::ScriptedReply;

namespace {

std::mutex output_mutex;

void print_line(const Json& value) {
  std::lock_guard lock(output_mutex);
  std::cout << value.dump() << std::endl;
}

bool load_script(FakeService& service, const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  Json script = Json::parse(text.str(), nullptr, false);
  if (!in || script.is_discarded() || !script.is_object() || !script.contains("routes") ||
      !script["routes"].is_array())
    return false;
  std::map<std::pair<std::string, std::string>, std::vector<ScriptedReply>> routes;
  for (const auto& entry : script["routes"]) {
    if (!entry.is_object() || !entry.value("method", Json()).is_string() ||
        !entry.value("path", Json()).is_string())
      return false;
    auto reply = reply_from_json(entry);
    if (!reply)
      return false;
    routes[{entry["method"].get<std::string>(), entry["path"].get<std::string>()}].push_back(
        *reply);
  }
  for (auto& [route, replies] : routes)
    service.on_sequence(route.first, route.second, std::move(replies));
  return true;
}

// One command; false ends the program.
bool run_command(FakeService& service, const std::string& line) {
  Json command = Json::parse(line, nullptr, false);
  if (command.is_discarded() || !command.is_object() || !command.value("cmd", Json()).is_string()) {
    print_line({{"ok", false}, {"error", "not a command"}});
    return true;
  }
  std::string name = command["cmd"].get<std::string>();
  if (name == "quit") {
    print_line({{"ok", true}});
    return false;
  }
  if (name == "requests") {
    Json list = Json::array();
    for (const auto& request : service.requests())
      list.push_back(request_to_json(request));
    print_line({{"ok", true}, {"requests", list}});
    return true;
  }
  if (name == "clear") {
    service.clear_requests();
    print_line({{"ok", true}});
    return true;
  }
  if (name == "route" || name == "sequence") {
    if (!command.value("method", Json()).is_string() ||
        !command.value("path", Json()).is_string()) {
      print_line({{"ok", false}, {"error", "method and path are needed"}});
      return true;
    }
    std::vector<ScriptedReply> replies;
    Json specs = name == "route" ? Json::array({command}) : command.value("replies", Json());
    bool valid = specs.is_array() && !specs.empty();
    for (const auto& spec : specs.is_array() ? specs : Json::array()) {
      auto reply = reply_from_json(spec);
      valid = valid && reply.has_value();
      if (reply)
        replies.push_back(*reply);
    }
    if (!valid) {
      print_line({{"ok", false}, {"error", "invalid reply"}});
      return true;
    }
    service.on_sequence(command["method"].get<std::string>(), command["path"].get<std::string>(),
                        std::move(replies));
    print_line({{"ok", true}});
    return true;
  }
  print_line({{"ok", false}, {"error", "unknown command"}});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FakeService::Options options;
  std::string script, record;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--script" && has_value) {
      script = argv[++i];
    } else if (arg == "--dir" && has_value) {
      options.dir = argv[++i];
    } else if (arg == "--port" && has_value) {
      options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--record" && has_value) {
      record = argv[++i];
    } else {
      std::cerr << "usage: fake_service [--script FILE] [--dir DIR] [--port N] [--record FILE]\n";
      return 2;
    }
  }

  // Signals are taken by the main thread alone, with sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto service = FakeService::start(options);
  if (!service) {
    std::cerr << "fake_service: cannot listen\n";
    return 1;
  }
  if (!script.empty() && !load_script(*service, script)) {
    std::cerr << "fake_service: invalid script " << script << "\n";
    return 1;
  }
  std::shared_ptr<std::ofstream> log;
  if (!record.empty()) {
    log = std::make_shared<std::ofstream>(record, std::ios::app);
    service->set_observer([log](const velamark::testing::RecordedRequest& request) {
      std::lock_guard lock(output_mutex);
      *log << request_to_json(request).dump() << std::endl;
    });
  }
  print_line({{"port", service->port()},
              {"base_url", service->base_url()},
              {"ca_file", service->ca_file().string()}});

  std::thread commands([&service] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty())
        continue;
      if (!run_command(*service, line)) {
        kill(getpid(), SIGTERM);
        return;
      }
    }
  });
  commands.detach();
  int received = 0;
  sigwait(&signals, &received);
  service->set_observer(nullptr);
  service.reset();  // stops serving and removes its temporary folder
  std::_Exit(0);    // the command thread may still be blocked reading standard input
}
