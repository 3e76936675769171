// kestro_discovery: the pluggable discovery that Arduino IDE 2.x and
// arduino-cli run to find Kestro boards.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "client_command.h"
#include "discovery.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "usb_tree.h"

int main() {
  // A client that goes away shows as a failed write, which ends the tool.
  signal(SIGPIPE, SIG_IGN);
  loader_identify("discovery");
  loader_session_start();
  CommandReader reader;
  for (;;) {
    pollfd fds[3] = {{0, POLLIN, 0}, {discovery_monitor_fd(), POLLIN, 0}, {-1, 0, 0}};
    fds[2].fd = loader_session_fd(fds[2].events);
    const int timeout = sooner_timeout(discovery_timeout_ms(), loader_session_timeout_ms());
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) loader_fatal("error in poll\n");
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!client_read_commands(reader, discovery_command)) break;
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) usb_monitor_event();
    discovery_tick();
    loader_session_step(static_cast<short>(fds[2].fd >= 0 ? fds[2].revents : 0));
    if (client_gone()) break;
  }
  loader_log(client_gone() ? "Standard output closed, ending\n" : "End\n");
  loader_session_finish(100);
  return 0;
}
