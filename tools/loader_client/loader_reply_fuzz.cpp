// Fuzzes what a loader peer sends: the input arrives on a socket, the line
// reader splits it, and each line goes through the status parser.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "loader_connection.h"
#include "loader_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A socket buffer takes the whole input at once: nothing blocks.
  if (size > 100000) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  int room = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  LoaderClient loader;
  if (size > 0 && write(pair[0], data, size) != static_cast<ssize_t>(size)) std::abort();
  close(pair[0]);
  char line[STATUS_TEXT_SIZE + 64];
  LoaderStatus status{};
  while (loader_read_line(loader, pair[1], line, sizeof line, 50)) {
    if (std::strlen(line) >= sizeof line) std::abort();
    loader_parse_status_line(line, status);
  }
  if (std::strlen(status.dir) >= STATUS_TEXT_SIZE || std::strlen(status.file) >= STATUS_TEXT_SIZE)
    std::abort();
  close(pair[1]);
  return 0;
}
