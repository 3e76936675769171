// The one way bytes reach the Kestro Loader: a non-blocking socket to the
// first of its ports whose holder greets, driven by the tool's loop. The
// loop-driven session (loader_session.h) and the blocking calls
// (loader_connection.h), which wait on it through loop_run, both use it.
#pragma once

#include <cstddef>
#include <string>

#include "loader_log.h"
#include "loader_ports.h"
#include "loader_protocol.h"
#include "tool_loop.h"
#include "unique_fd.h"

enum class LoaderLinkStep {
  CLOSED,      // no connection, and none being made
  CONNECTING,  // a non-blocking connect to LOADER_PORTS[port] is under way
  GREETING,    // connected; waiting for the greeting
  OPEN,        // greeted: commands, replies and log batches
};

/// One connection to the loader, or the attempt to make one.
struct LoaderLink {
  LoaderLinkStep step = LoaderLinkStep::CLOSED;
  unique_fd fd;
  int port = -1;           ///< index into LOADER_PORTS, while not CLOSED
  long long deadline = 0;  ///< of CONNECTING and GREETING, on monotonic_ms()
  LoaderVersion version;   ///< from the greeting
  LoaderLineReader in;     ///< starts empty at each connection
  bool reading = false;    ///< a caller waits for a line: input is watched
  bool peer_closed = false;
  std::string out;  ///< bytes queued to send
  std::size_t sent = 0;
  bool broken = false;     ///< a send failed: nothing more goes out
  bool no_socket = false;  ///< the last attempt could not make a socket
  bool said_too_long = false;
  /// Every tool but kestro_post_compile only logs to the loader: a port
  /// whose holder accepted but never greeted, or stopped reading, is not
  /// tried again during its run, so that it waits on it at most once.
  /// kestro_post_compile, which needs the loader, keeps trying.
  bool background = false;
  bool given_up[LOADER_PORT_COUNT] = {};
};

/// Starts connecting to the first port from index `from` on that is not
/// given up; a port that refuses at once is passed over. CLOSED when none
/// is left, with `no_socket` set when no socket could be made.
void loader_link_open(LoaderLink& link, int from);

/// What the link waits on this round: its descriptor for a connect, a
/// greeting, queued bytes or (with `reading`) a reply, and the deadline of
/// a connect or greeting.
void loader_link_prepare(const LoaderLink& link, LoopWait& wait);

/// Advances the link with the poll's `revents` for its descriptor: a
/// connect that completed, a greeting (a port whose holder greets with
/// anything else, or not in time, is left for the next), received bytes,
/// queued bytes sent. `log` hears of a line too long for the buffer (once).
void loader_link_ready(LoaderLink& link, LoaderLog& log, short revents);

/// Queues `bytes` and sends what the socket takes now.
void loader_link_send(LoaderLink& link, const std::string& bytes);

/// True while queued bytes wait to be sent on a link that did not break.
bool loader_link_sending(const LoaderLink& link);

/// The next whole received line (see loader_take_line); a line longer than
/// the buffer is noted in `log` once per run.
bool loader_link_take_line(LoaderLink& link, LoaderLog& log, char* line, std::size_t capacity);

/// Throws away whatever is waiting: on the socket now, and in the receive
/// buffer, partial lines included.
void loader_link_drain(LoaderLink& link);

/// Closes the connection. `stalled`: its holder stopped reading, and a
/// background link gives its port up.
void loader_link_close(LoaderLink& link, bool stalled = false);

/// Takes `fd`, a connected stream, as an open link (for tests and the
/// fuzzer, which play the loader on a socket pair).
void loader_link_adopt(LoaderLink& link, unique_fd fd);
