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
#include "tool_exit.h"
#include "tool_loop.h"
#include "usb_tree.h"

namespace {

// How many failed waits of the loop the tool lives through before it ends.
constexpr int LOOP_ERRORS_MAX = 10;
constexpr int PURGE_CHECK_MS = 100;

int usage() {
  std::fputs("Usage:\n", stderr);
  std::fputs("  kestro_ports -L       Print quick list of ports\n", stderr);
  std::fputs("  kestro_ports          Monitor ports with JSON ver -1\n", stderr);
  std::fputs("  kestro_ports -J       Monitor ports with JSON ver -1\n", stderr);
  std::fputs("  kestro_ports -J2      Monitor ports with JSON ver 0\n", stderr);
  return 0;
}

// A fault of the loader client's own (no socket could be made): said with
// the quick list, which is for a person to read.
void print_loader_fault(const std::string& err) {
  std::fwrite(err.data(), 1, err.size(), stdout);
  std::fputs(loader_support_notice(), stdout);
  std::fflush(stdout);
}

// One run of the tool: what it tells the loader, the bus, and the ports
// it reported.
struct PortsRun {
  LoaderClient loader;
  UsbTree tree;
  PortTable ports;
};

// The quick list runs no loop: its log is delivered by waiting for it.
int quick_list(PortsRun& run) {
  ports_set_mode(run.ports, PortsMode::QuickList);
  std::string err;
  std::string fault;
  if (!usb_discovery_start(run.tree, run.loader, port_table_hooks(run.ports, run.loader), &err)) {
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);
    loader_log_text(run.loader.log, err.data(), err.size());
    if (!loader_close(run.loader, &fault)) print_loader_fault(fault);
    return 1;
  }
  if (!loader_flush_log(run.loader, &fault)) print_loader_fault(fault);
  ports_print_quick_list(run.ports);
  return 0;
}

// The monitoring options: false for one the tool does not know.
bool parse_option(PortsRun& run, const char* option) {
  if (option && std::strcmp(option, "-v") == 0) {
    loader_set_verbose(run.loader.log, true);
    std::fputs("kestro_ports, verbose mode\n", stdout);
    std::fflush(stdout);
  } else if (option && std::strcmp(option, "-J2") == 0) {
    ports_set_mode(run.ports, PortsMode::JsonNew);
  } else if (option && std::strcmp(option, "-J") != 0) {
    return false;
  }
  return true;
}

void start_discovery(PortsRun& run) {
  std::string err;
  if (!usb_discovery_start(run.tree, run.loader, port_table_hooks(run.ports, run.loader), &err))
    tool_fail(run.loader, err);
  loader_session_flush(run.loader.session);
}

// While a gone board's debounce runs, the purge looks every PURGE_CHECK_MS.
LoopPart purge_part(PortsRun& run) {
  return LoopPart{[&run](LoopWait& wait) {
                    if (ports_purge_pending(run.ports)) wait.until(monotonic_ms() + PURGE_CHECK_MS);
                  },
                  [&run](const LoopWait&) {
                    if (!ports_purge_pending(run.ports)) return;
                    ports_purge(run.ports, run.loader);
                    loader_session_flush(run.loader.session);
                  }};
}

// The log reaches the loader from inside this loop, so a listener on a
// loader port that never answers delays no board. The loop ends only on a
// failure.
[[noreturn]] void watch_ports(PortsRun& run) {
  loader_session_flush(run.loader.session);
  const std::vector<LoopPart> parts = {purge_part(run), usb_monitor_part(run.tree, run.loader),
                                       loader_session_part(run.loader.session, run.loader.log)};
  std::string err;
  for (int errors = 0; !loop_run(
           parts, [] { return false; }, &err);)
    if (++errors > LOOP_ERRORS_MAX) break;
  // The tool's wait is poll() now; the text stays the one users and their
  // logs have always had.
  tool_fail(run.loader, "error in select\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* option = argc > 1 ? argv[1] : nullptr;
  PortsRun run;
  if (option && std::strcmp(option, "-L") == 0) return quick_list(run);
  if (!parse_option(run, option)) return usage();
  loader_identify(run.loader, "ports");
  start_discovery(run);
  watch_ports(run);
}
