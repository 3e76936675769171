// kestro_monitor: the pluggable monitor that Arduino IDE 2.x and
// arduino-cli run to talk to a Kestro board.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "client_command.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "monitor.h"

int main() {
  signal(SIGPIPE, SIG_IGN);
  loader_identify("monitor");
  loader_session_start();
  CommandReader reader;
  for (;;) {
    pollfd fds[5] = {{0, POLLIN, 0}};
    const int relay = monitor_poll_set(fds + 1);
    fds[1 + relay].fd = loader_session_fd(fds[1 + relay].events);
    const int count = 2 + relay;
    const int timeout = sooner_timeout(monitor_timeout_ms(), loader_session_timeout_ms());
    if (poll(fds, static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR) loader_fatal("error in poll\n");
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!client_read_commands(reader, monitor_command)) break;
    }
    monitor_relay(fds + 1, relay);
    const pollfd& session = fds[1 + relay];
    loader_session_step(static_cast<short>(session.fd >= 0 ? session.revents : 0));
    if (client_gone()) break;
  }
  loader_log(client_gone() ? "Standard output closed, ending\n" : "End\n");
  // QUIT is answered within 250 ms or the client kills the monitor: the
  // log gets a moment only where a loader is connected already.
  loader_session_finish(50);
  return 0;
}
