#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

namespace velamark::testing {

// A TCP socket listening on 127.0.0.1, and the port it got.
struct ListeningSocket {
  int fd = -1;
  std::uint16_t port = 0;
};

// Listens at `port`, or at a free port chosen by the system for 0; nothing when that fails.
inline std::optional<ListeningSocket> listen_on_loopback(std::uint16_t port = 0) {
  ListeningSocket listening;
  listening.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening.fd < 0)
    return std::nullopt;
  int on = 1;
  ::setsockopt(listening.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(listening.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening.fd, 128) != 0 ||
      ::getsockname(listening.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listening.fd);
    return std::nullopt;
  }
  listening.port = ntohs(address.sin_port);
  return listening;
}

}  // namespace velamark::testing
