// kestro_discovery: the pluggable discovery that Arduino IDE 2.x and
// arduino-cli run to find Kestro boards.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client_command.h"
#include "discovery.h"
#include "loader_connection.h"
#include "loader_session.h"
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

// Answers the client until it says QUIT, closes standard input or goes
// away. False, with `fatal` set, when the tool is to end on a failure.
bool serve(DiscoveryRun& run, std::string* fatal) {
  CommandReader reader;
  bool ended = false;
  const std::vector<LoopPart> parts = {
      client_commands_part(
          reader, [&](std::string_view line) { return discovery_command(run, line, fatal); }, ended),
      loop_part_unless(ended, usb_monitor_part(run.tree, run.loader)),
      loop_part_unless(ended, timers_part(run)),
      loop_part_unless(ended, loader_session_part(run.loader.session, run.loader.log)),
  };
  std::string err;
  if (!loop_run(
          parts, [&] { return ended || client_gone(run.client); }, &err))
    *fatal = "error in poll\n";
  return fatal->empty();
}

}  // namespace

int main() {
  // A client that goes away shows as a failed write, which ends the tool.
  signal(SIGPIPE, SIG_IGN);
  DiscoveryRun run;
  loader_identify(run.loader, "discovery");
  std::string fatal;
  if (!serve(run, &fatal)) tool_fail(run.loader, fatal);
  loader_log(run.loader.log, client_gone(run.client) ? "Standard output closed, ending\n" : "End\n");
  loader_session_finish(run.loader.session, run.loader.log, 100);
  return 0;
}
