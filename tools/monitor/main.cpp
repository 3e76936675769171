// kestro_monitor: the pluggable monitor that Arduino IDE 2.x and
// arduino-cli run to talk to a Kestro board.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client_command.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "monitor.h"
#include "tool_exit.h"
#include "tool_loop.h"
#include "usb_tree.h"

namespace {

// Answers the client until it says QUIT, closes standard input or goes
// away. False, with `fatal` set, when the tool is to end on a failure.
bool serve(MonitorRun& run, std::string* fatal) {
  CommandReader reader;
  bool ended = false;
  const std::vector<LoopPart> parts = {
      client_commands_part(
          reader, [&](std::string_view line) { return monitor_command(run, line, fatal); }, ended),
      loop_part_unless(ended, usb_monitor_part(run.tree, run.loader)),
      loop_part_unless(ended, {[&run](LoopWait& wait) { monitor_prepare(run, wait); },
                               [&run](const LoopWait& wait) { monitor_relay(run, wait); }}),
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
  signal(SIGPIPE, SIG_IGN);
  // Not `make_unique`: its zero-filling would touch every page of the rings.
  const std::unique_ptr<MonitorRun> run(new MonitorRun);
  loader_identify(run->loader, "monitor");
  std::string fatal;
  if (!serve(*run, &fatal)) tool_fail(run->loader, fatal);
  loader_log(run->loader.log, client_gone(run->client) ? "Standard output closed, ending\n" : "End\n");
  // QUIT is answered within 250 ms or the client kills the monitor: the
  // log gets a moment only where a loader is connected already.
  loader_session_finish(run->loader.session, run->loader.log, 50);
  return 0;
}
