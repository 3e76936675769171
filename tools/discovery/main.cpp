// kestro_discovery: the pluggable discovery that Arduino IDE 2.x and
// arduino-cli run to find Kestro boards.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "client_command.h"
#include "discovery.h"
#include "loader_log.h"
#include "loader_session.h"
#include "usb_tree.h"

namespace {

// The shortest of the waits that are set (-1: none).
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
    if (line.size() > COMMAND_LINE_MAX) {
      discovery_command("TOO_LONG");
      continue;
    }
    if (!discovery_command(line)) return false;
  }
  if (pending.size() > COMMAND_LINE_MAX) pending.clear();  // no command is that long
  return true;
}

}  // namespace

int main() {
  // A client that goes away shows as a failed write, which ends the tool.
  signal(SIGPIPE, SIG_IGN);
  loader_identify("discovery");
  loader_session_start();
  std::string pending;
  for (;;) {
    pollfd fds[3] = {{0, POLLIN, 0}, {discovery_monitor_fd(), POLLIN, 0}, {-1, 0, 0}};
    fds[2].fd = loader_session_fd(fds[2].events);
    const int timeout = sooner(discovery_timeout_ms(), loader_session_timeout_ms());
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) loader_fatal("error in poll\n");
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!read_commands(pending)) break;
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) usb_monitor_event();
    discovery_tick();
    loader_session_step(static_cast<short>(fds[2].fd >= 0 ? fds[2].revents : 0));
  }
  loader_log("End\n");
  loader_session_finish(100);
  return 0;
}
