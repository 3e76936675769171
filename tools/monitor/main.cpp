// kestro_monitor: the pluggable monitor that Arduino IDE 2.x and
// arduino-cli run to talk to a Kestro board.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "client_command.h"
#include "loader_log.h"
#include "loader_session.h"
#include "monitor.h"

namespace {

int sooner(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// Reads what standard input has and handles each complete line. False at
// the end of standard input or after QUIT.
bool read_commands(std::string& pending) {
  char bytes[4096];
  const ssize_t n = read(0, bytes, sizeof bytes);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  pending.append(bytes, static_cast<std::size_t>(n));
  for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
    const std::string line = pending.substr(0, lf);
    pending.erase(0, lf + 1);
    if (!monitor_command(line.size() > COMMAND_LINE_MAX ? "TOO_LONG" : line)) return false;
  }
  if (pending.size() > COMMAND_LINE_MAX) pending.clear();
  return true;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  loader_identify("monitor");
  loader_session_start();
  std::string pending;
  for (;;) {
    pollfd fds[5] = {{0, POLLIN, 0}};
    const int relay = monitor_poll_set(fds + 1);
    fds[1 + relay].fd = loader_session_fd(fds[1 + relay].events);
    const int count = 2 + relay;
    const int timeout = sooner(monitor_timeout_ms(), loader_session_timeout_ms());
    if (poll(fds, static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR) loader_fatal("error in poll\n");
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!read_commands(pending)) break;
    }
    monitor_relay(fds + 1, relay);
    const pollfd& session = fds[1 + relay];
    loader_session_step(static_cast<short>(session.fd >= 0 ? session.revents : 0));
  }
  loader_log("End\n");
  // QUIT is answered within 250 ms or the client kills the monitor: the
  // log gets a moment only where a loader is connected already.
  loader_session_finish(50);
  return 0;
}
