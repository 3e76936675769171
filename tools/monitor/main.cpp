// kestro_monitor: the pluggable monitor that Arduino IDE 2.x and
// arduino-cli run to talk to a Kestro board.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client_command.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "monitor.h"
#include "tool_loop.h"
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

// The bytes between the board and the client, and the board's events.
LoopPart relay_part(LoaderClient& loader) {
  return LoopPart{monitor_prepare, [&loader](const LoopWait& wait) { monitor_relay(loader, wait); }};
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  LoaderClient loader;
  loader_identify(loader, "monitor");
  CommandReader reader;
  std::string fatal;
  bool ended = false;
  const std::vector<LoopPart> parts = {
      client_commands_part(
          reader, [&](std::string_view line) { return monitor_command(loader, line, &fatal); }, ended),
      loop_part_unless(ended, usb_monitor_part(loader)),
      loop_part_unless(ended, relay_part(loader)),
      loop_part_unless(ended, loader_session_part(loader.session, loader.log)),
  };
  std::string err;
  if (!loop_run(
          parts, [&] { return ended || client_gone(); }, &err))
    fail(loader, "error in poll\n");
  if (!fatal.empty()) fail(loader, fatal);
  loader_log(loader.log, client_gone() ? "Standard output closed, ending\n" : "End\n");
  // QUIT is answered within 250 ms or the client kills the monitor: the
  // log gets a moment only where a loader is connected already.
  loader_session_finish(loader.session, loader.log, 50);
  return 0;
}
