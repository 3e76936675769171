// kestro_discovery: the pluggable discovery that Arduino IDE 2.x and
// arduino-cli run to find Kestro boards.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "discovery.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "pluggable_loop.h"
#include "tool_clock.h"
#include "tool_exit.h"
#include "tool_loop.h"
#include "usb_tree.h"

namespace {

// The bursts, the settled changes and the debounce, each at its time.
LoopPart timers_part(DiscoveryRun& run) {
  return LoopPart{[&run](LoopWait& wait) {
                    const int left = discovery_timeout_ms(run);
                    if (left >= 0) wait.until(monotonic_ms() + left);
                  },
                  [&run](const LoopWait&) { discovery_tick(run); }};
}

}  // namespace

int main() {
  // A client that goes away shows as a failed write, which ends the tool.
  signal(SIGPIPE, SIG_IGN);
  DiscoveryRun run;
  loader_identify(run.loader, "discovery");
  std::string fatal;
  const bool served = pluggable_serve(
      run.loader, run.tree, run.client,
      [&](std::string_view line) { return discovery_command(run, line, &fatal); }, timers_part(run), &fatal);
  if (!served) tool_fail(run.loader, fatal);
  loader_log(run.loader.log, client_gone(run.client) ? "Standard output closed, ending\n" : "End\n");
  loader_session_finish(run.loader.session, run.loader.log, 100);
  return 0;
}
