// kestro_monitor: the pluggable monitor that Arduino IDE 2.x and
// arduino-cli run to talk to a Kestro board.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client_command.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "monitor.h"

namespace {

// Ends the tool on a failure: the text goes to standard error and to the
// loader, where one is connected already.
[[noreturn]] void fail(LoaderClient& loader, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  loader_log_text(loader.log, text.data(), text.size());
  loader_session_finish(loader.session, loader.log, FATAL_FINISH_MS);
  std::exit(1);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  LoaderClient loader;
  loader_identify(loader, "monitor");
  CommandReader reader;
  std::string fatal;
  const auto handle = [&](std::string_view line) { return monitor_command(loader, line, &fatal); };
  for (;;) {
    pollfd fds[5] = {{0, POLLIN, 0}};
    const int relay = monitor_poll_set(fds + 1);
    fds[1 + relay].fd = loader_session_fd(loader.session, fds[1 + relay].events);
    const int count = 2 + relay;
    const int timeout = sooner_timeout(monitor_timeout_ms(), loader_session_timeout_ms(loader.session));
    if (poll(fds, static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR) fail(loader, "error in poll\n");
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!client_read_commands(reader, handle)) {
        if (!fatal.empty()) fail(loader, fatal);
        break;
      }
    }
    monitor_relay(loader, fds + 1, relay);
    const pollfd& session = fds[1 + relay];
    loader_session_step(loader.session, loader.log,
                        static_cast<short>(session.fd >= 0 ? session.revents : 0));
    if (client_gone()) break;
  }
  loader_log(loader.log, client_gone() ? "Standard output closed, ending\n" : "End\n");
  // QUIT is answered within 250 ms or the client kills the monitor: the
  // log gets a moment only where a loader is connected already.
  loader_session_finish(loader.session, loader.log, 50);
  return 0;
}
