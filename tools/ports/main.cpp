// kestro_ports: the IDE's discovery program for Kestro ports.
#include <poll.h>

#include <cstdio>
#include <cstring>

#include "loader_connection.h"
#include "loader_session.h"
#include "ports.h"
#include "usb_tree.h"

namespace {

constexpr int SELECT_ERRORS_MAX = 10;
constexpr int PURGE_CHECK_MS = 100;

int usage() {
  std::fputs("Usage:\n", stderr);
  std::fputs("  kestro_ports -L       Print quick list of ports\n", stderr);
  std::fputs("  kestro_ports          Monitor ports with JSON ver -1\n", stderr);
  std::fputs("  kestro_ports -J       Monitor ports with JSON ver -1\n", stderr);
  std::fputs("  kestro_ports -J2      Monitor ports with JSON ver 0\n", stderr);
  return 0;
}

// The log reaches the loader from inside this loop, so a listener on a
// loader port that never answers delays no board.
[[noreturn]] void monitor() {
  const int fd = usb_monitor_fd();
  loader_flush_log();
  int errors = 0;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {-1, 0, 0}};
    fds[1].fd = loader_session_fd(fds[1].events);
    const int timeout =
        sooner_timeout(ports_purge_pending() ? PURGE_CHECK_MS : -1, loader_session_timeout_ms());
    const int r = poll(fds, 2, timeout);
    if (r < 0 && ++errors > SELECT_ERRORS_MAX) loader_fatal("error in select\n");
    if (ports_purge_pending()) {
      ports_purge();
      loader_flush_log();
    }
    if (r > 0 && (fds[0].revents & POLLIN)) usb_monitor_event();
    loader_session_step(static_cast<short>(r > 0 && fds[1].fd >= 0 ? fds[1].revents : 0));
  }
}

void start_discovery(const UsbHooks& hooks) {
  std::string err;
  if (!usb_discovery_start(hooks, &err)) loader_fatal("%s", err.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* option = argc > 1 ? argv[1] : nullptr;
  const UsbHooks hooks{port_add, port_gone};
  if (option && std::strcmp(option, "-L") == 0) {
    ports_set_mode(PortsMode::QuickList);
    start_discovery(hooks);
    ports_print_quick_list();
    return 0;
  }
  if (option && std::strcmp(option, "-v") == 0) {
    loader_set_verbose(true);
    std::fputs("kestro_ports, verbose mode\n", stdout);
    std::fflush(stdout);
  } else if (option && std::strcmp(option, "-J2") == 0) {
    ports_set_mode(PortsMode::JsonNew);
  } else if (option && std::strcmp(option, "-J") != 0) {
    return usage();
  }
  loader_identify("ports");
  loader_session_start();
  start_discovery(hooks);
  monitor();
}
