// kestro_serialmon: relays bytes between the IDE and the board at one
// USB location, following the board across reconnections.
#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader_connection.h"
#include "loader_session.h"
#include "serialmon.h"
#include "tool_loop.h"
#include "usb_tree.h"

namespace {

// Standard input and output are shared with the IDE or a shell: the file
// status flags belong to the open file, not to this process, and a shell
// left with a non-blocking terminal breaks. They are put back at every exit.
struct StreamFlags {
  int in = -1;
  int out = -1;
};

StreamFlags saved;

void restore_flags() {
  if (saved.in >= 0) fcntl(0, F_SETFL, saved.in);
  if (saved.out >= 0) fcntl(1, F_SETFL, saved.out);
}

void on_signal(int sig) {
  restore_flags();  // fcntl is async-signal-safe
  signal(sig, SIG_DFL);
  raise(sig);
}

void make_nonblocking() {
  saved.in = fcntl(0, F_GETFL);
  saved.out = fcntl(1, F_GETFL);
  std::atexit(restore_flags);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, on_signal);
  // A closed standard output shows as EPIPE, which ends the tool with a
  // message, rather than as a silent SIGPIPE death.
  signal(SIGPIPE, SIG_IGN);
  if (saved.in >= 0) fcntl(0, F_SETFL, saved.in | O_NONBLOCK);
  if (saved.out >= 0) fcntl(1, F_SETFL, saved.out | O_NONBLOCK);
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

// The log reaches the loader from inside this loop, so a listener on a
// loader port that never answers delays no board. It ends only on a
// failure, returning the text the tool ends with.
std::string relay(LoaderClient& loader) {
  std::string fatal;
  bool stopped = false;
  const std::vector<LoopPart> parts = {
      {serialmon_prepare, [&](const LoopWait& wait) { stopped = !serialmon_relay(wait, &fatal); }},
      loop_part_unless(stopped, usb_monitor_part(loader)),
      loop_part_unless(stopped, loader_session_part(loader.session, loader.log)),
  };
  std::string err;
  while (!loop_run(
      parts, [&] { return stopped; }, &err))
    if (!serialmon_wait_failed(&fatal)) break;
  serialmon_finish();
  return fatal;
}

}  // namespace

int main(int argc, char** argv) {
  // Status lines appear at the flushes after each step, so "Opened" is seen
  // only once the port is configured and its stale input discarded.
  static char stderr_buffer[BUFSIZ];
  std::setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
  LoaderClient loader;
  loader_identify(loader, "serialmon");
  int at = 1;
  if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
    loader_set_verbose(loader.log, true);
    at = 2;
  }
  if (argc <= at) {
    std::fputs("Usage: kestro_serialmon [-v] <syspath>\n", stderr);
    return 1;
  }
  serialmon_set_location(argv[at]);
  loader_verbose(loader.log, "listening for location: %s\n", argv[at]);
  std::string err;
  if (!usb_discovery_start(loader, {port_open, port_close}, &err)) fail(loader, err);
  loader_session_flush(loader.session);
  make_nonblocking();
  loader_session_flush(loader.session);
  fail(loader, relay(loader));
}
