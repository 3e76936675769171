// Fuzzes what kestro_monitor reads from its client beyond the command line
// itself: the OPEN address that it connects to.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  ClientCommand command;
  if (!parse_client_command(line, command) || command.args.empty()) return 0;
  sockaddr_in addr{};
  if (parse_client_address(command.args[0], addr)) {
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) == 0) std::abort();
    // What was accepted reads back as the same address.
    char host[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host)) std::abort();
    sockaddr_in again{};
    if (!parse_client_address(std::string(host) + ":" + std::to_string(ntohs(addr.sin_port)), again) ||
        again.sin_addr.s_addr != addr.sin_addr.s_addr || again.sin_port != addr.sin_port)
      std::abort();
  }
  return 0;
}
