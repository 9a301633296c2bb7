#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velamark::testing {

// A local HTTP proxy that serves CONNECT only, as the proxies of company networks do for HTTPS:
// it opens a TCP tunnel to the host and port asked for and relays the bytes both ways, so TLS
// runs end to end through it. A target that cannot be reached gets "502 Bad Gateway"; any other
// request gets "405 Method Not Allowed".
class ConnectProxy {
 public:
  // Listening on 127.0.0.1 when it returns; nullptr when no port can be bound.
  static std::unique_ptr<ConnectProxy> start();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  // CONNECT requests answered so far, with a tunnel or without.
  int connects() const;
  // Closes the listener and every tunnel.
  void stop();

  struct Impl;

 private:
  explicit ConnectProxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sends the requests of this process through `proxy_url` while it lives: it sets https_proxy and
// clears no_proxy, and puts both back as they were when it goes.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy_url);
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  struct Saved {
    const char* name;
    bool was_set;
    std::string value;
  };
  Saved saved_[4];
};

}  // namespace velamark::testing
