// kestro_discovery: the pluggable discovery that Arduino IDE 2.x and
// arduino-cli run to find Kestro boards.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client_command.h"
#include "discovery.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "usb_tree.h"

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
  // A client that goes away shows as a failed write, which ends the tool.
  signal(SIGPIPE, SIG_IGN);
  LoaderClient loader;
  loader_identify(loader, "discovery");
  CommandReader reader;
  std::string fatal;
  const auto handle = [&](std::string_view line) { return discovery_command(loader, line, &fatal); };
  for (;;) {
    pollfd fds[3] = {{0, POLLIN, 0}, {discovery_monitor_fd(), POLLIN, 0}, {-1, 0, 0}};
    fds[2].fd = loader_session_fd(loader.session, fds[2].events);
    const int timeout = sooner_timeout(discovery_timeout_ms(), loader_session_timeout_ms(loader.session));
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) fail(loader, "error in poll\n");
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!client_read_commands(reader, handle)) {
        if (!fatal.empty()) fail(loader, fatal);
        break;
      }
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) && usb_monitor_event(loader))
      loader_session_flush(loader.session);
    discovery_tick(loader);
    loader_session_step(loader.session, loader.log, static_cast<short>(fds[2].fd >= 0 ? fds[2].revents : 0));
    if (client_gone()) break;
  }
  loader_log(loader.log, client_gone() ? "Standard output closed, ending\n" : "End\n");
  loader_session_finish(loader.session, loader.log, 100);
  return 0;
}
