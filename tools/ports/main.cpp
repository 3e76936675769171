// kestro_ports: the IDE's discovery program for Kestro ports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader_connection.h"
#include "loader_session.h"
#include "ports.h"
#include "tool_clock.h"
#include "tool_loop.h"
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

// The quick list's end on a failure, through the blocking connection.
[[noreturn]] void quick_list_fail(LoaderClient& loader, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  loader_log_text(loader.log, text.data(), text.size());
  loader_close(loader);
  std::exit(1);
}

// Ends the tool on a failure: the text goes to standard error and to the
// loader, where one is connected already.
[[noreturn]] void fail(LoaderClient& loader, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  loader_log_text(loader.log, text.data(), text.size());
  loader_session_finish(loader.session, loader.log, FATAL_FINISH_MS);
  std::exit(1);
}

// While a gone board's debounce runs, the purge looks every PURGE_CHECK_MS.
LoopPart purge_part(LoaderClient& loader) {
  return LoopPart{[](LoopWait& wait) {
                    if (ports_purge_pending()) wait.until(monotonic_ms() + PURGE_CHECK_MS);
                  },
                  [&loader](const LoopWait&) {
                    if (!ports_purge_pending()) return;
                    ports_purge(loader);
                    loader_session_flush(loader.session);
                  }};
}

// The log reaches the loader from inside this loop, so a listener on a
// loader port that never answers delays no board. The loop ends only on a
// failure.
[[noreturn]] void monitor(LoaderClient& loader) {
  loader_session_flush(loader.session);
  const std::vector<LoopPart> parts = {purge_part(loader), usb_monitor_part(loader),
                                       loader_session_part(loader.session, loader.log)};
  std::string err;
  for (int errors = 0; !loop_run(
           parts, [] { return false; }, &err);)
    if (++errors > SELECT_ERRORS_MAX) break;
  fail(loader, "error in select\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* option = argc > 1 ? argv[1] : nullptr;
  const UsbHooks hooks{port_add, port_gone};
  LoaderClient loader;
  std::string err;
  if (option && std::strcmp(option, "-L") == 0) {
    // The quick list runs no loop: its log goes through the blocking
    // connection.
    ports_set_mode(PortsMode::QuickList);
    if (!usb_discovery_start(loader, hooks, &err)) quick_list_fail(loader, err);
    loader_flush_log(loader);
    ports_print_quick_list();
    return 0;
  }
  if (option && std::strcmp(option, "-v") == 0) {
    loader_set_verbose(loader.log, true);
    std::fputs("kestro_ports, verbose mode\n", stdout);
    std::fflush(stdout);
  } else if (option && std::strcmp(option, "-J2") == 0) {
    ports_set_mode(PortsMode::JsonNew);
  } else if (option && std::strcmp(option, "-J") != 0) {
    return usage();
  }
  loader_identify(loader, "ports");
  if (!usb_discovery_start(loader, hooks, &err)) fail(loader, err);
  loader_session_flush(loader.session);
  monitor(loader);
}
