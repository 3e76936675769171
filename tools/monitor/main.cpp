// kestro_monitor: the pluggable monitor that Arduino IDE 2.x and
// arduino-cli run to talk to a Kestro board.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "loader_connection.h"
#include "loader_session.h"
#include "monitor.h"
#include "pluggable_loop.h"
#include "tool_exit.h"
#include "tool_loop.h"
#include "usb_tree.h"

int main() {
  signal(SIGPIPE, SIG_IGN);
  // Not `make_unique`: its zero-filling would touch every page of the rings.
  const std::unique_ptr<MonitorRun> run(new MonitorRun);
  loader_identify(run->loader, "monitor");
  std::string fatal;
  const bool served = pluggable_serve(
      run->loader, run->tree, run->client,
      [&](std::string_view line) { return monitor_command(*run, line, &fatal); },
      {[&](LoopWait& wait) { monitor_prepare(*run, wait); },
       [&](const LoopWait& wait) { monitor_relay(*run, wait); }},
      &fatal, [&] { return run->state.quit_answered; });
  if (!served) tool_fail(run->loader, fatal);
  // What the last sessions' clients sent still goes to their boards, unless
  // the client ends the monitor first.
  monitor_finish_drains(*run);
  loader_log(run->loader.log, client_gone(run->client) ? "Standard output closed, ending\n" : "End\n");
  // QUIT is answered within 250 ms or the client kills the monitor: the
  // log gets a moment only where a loader is connected already.
  loader_session_finish(run->loader.session, run->loader.log, 50);
  return 0;
}
