// kestro_serialmon: relays bytes between the IDE and the board at one
// USB location, following the board across reconnections.
#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loader_connection.h"
#include "loader_session.h"
#include "serialmon.h"
#include "tool_exit.h"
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

// A global because the signal handler puts the flags back too.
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

// "[-v] <syspath>": false when the location is missing.
bool parse_arguments(SerialmonRun& run, int argc, char** argv) {
  int at = 1;
  if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
    loader_set_verbose(run.loader.log, true);
    at = 2;
  }
  if (argc <= at) return false;
  run.state.wanted = argv[at];
  loader_verbose(run.loader.log, "listening for location: %s\n", argv[at]);
  return true;
}

void start_discovery(SerialmonRun& run) {
  std::string err;
  if (!usb_discovery_start(run.tree, run.loader, serialmon_hooks(run), &err)) tool_fail(run.loader, err);
  loader_session_flush(run.loader.session);
}

// The log reaches the loader from inside this loop, so a listener on a
// loader port that never answers delays no board. It ends only on a
// failure, returning the text the tool ends with.
std::string relay(SerialmonRun& run) {
  std::string fatal;
  bool stopped = false;
  const std::vector<LoopPart> parts = {
      {[&](LoopWait& wait) { serialmon_prepare(run, wait); },
       [&](const LoopWait& wait) { stopped = !serialmon_relay(run, wait, &fatal); }},
      loop_part_unless(stopped, usb_monitor_part(run.tree, run.loader)),
      loop_part_unless(stopped, loader_session_part(run.loader.session, run.loader.log)),
  };
  std::string err;
  while (!loop_run(
      parts, [&] { return stopped; }, &err))
    if (!serialmon_wait_failed(run, &fatal)) break;
  serialmon_finish(run);
  return fatal;
}

}  // namespace

int main(int argc, char** argv) {
  // Status lines appear at the flushes after each step, so "Opened" is seen
  // only once the port is configured and its stale input discarded.
  static char stderr_buffer[BUFSIZ];
  std::setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
  // Not `make_unique`: its zero-filling would touch every page of the rings.
  const std::unique_ptr<SerialmonRun> run(new SerialmonRun);
  loader_identify(run->loader, "serialmon");
  if (!parse_arguments(*run, argc, argv)) {
    std::fputs("Usage: kestro_serialmon [-v] <syspath>\n", stderr);
    return 1;
  }
  start_discovery(*run);
  make_nonblocking();
  loader_session_flush(run->loader.session);
  tool_fail(run->loader, relay(*run));
}
