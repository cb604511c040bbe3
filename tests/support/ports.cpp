/*
 * Probes a port range by binding each loopback TCP port in turn and closing it again. The result
 * is the first obstacle found, or an empty string when every bind worked, and it holds only for
 * the moment of the probe.
 */
#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kiru::test {

std::string range_held_reason(uint16_t first, uint16_t last) {
  // The counter is wider than the ports: a uint16_t would wrap from 65535 to 0 and never pass a
  // `last` of 65535.
  for (uint32_t port = first; port <= last; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fmt::format("no socket to probe port {}", port);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (!bound) return fmt::format("port {} of the fixed range {}-{} is held by another process", port, first, last);
  }
  return {};
}

}  // namespace kiru::test
