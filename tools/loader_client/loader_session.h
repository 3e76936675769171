// The message log's delivery to the Kestro Loader from inside a tool's own
// event loop. Connecting, waiting for the greeting and sending the log batch
// never block: a silent, slow or stray listener on a loader port costs the
// tool nothing but a descriptor in its poll set. Every tool that runs an
// event loop uses it (ports, serial monitor, the IDE 2.x discovery and
// monitor); only kestro_post_compile, which waits for the loader's answers
// anyway, talks to the loader directly.
#pragma once

#include <poll.h>

#include <cstddef>
#include <string>

#include "loader_log.h"
#include "loader_ports.h"
#include "tool_loop.h"
#include "unique_fd.h"

/// How long a tool that ends on a failure waits for its last log batch.
constexpr int FATAL_FINISH_MS = 200;

enum class LoaderSessionStep {
  IDLE,        // nothing to send, or no loader answered
  CONNECTING,  // a non-blocking connect to LOADER_PORTS[port] is under way
  GREETING,    // connected; waiting for "Kestro Loader %d.%d"
  READY,       // greeted; nothing to send
  SENDING,     // a log batch is on its way
};

/// One tool's delivery of its log from inside its event loop. A fresh
/// session waits for nothing until a delivery is asked for.
struct LoaderSession {
  LoaderSessionStep step = LoaderSessionStep::IDLE;
  unique_fd fd;
  int port = 0;
  long long deadline = 0;  ///< of the current step, on monotonic_ms()
  std::string line;        ///< the greeting as it arrives
  std::string batch;       ///< the log batch being sent
  std::size_t sent = 0;
  int batch_count = 0;
  bool wanted = false;                    ///< a delivery was asked for
  bool given_up[LOADER_PORT_COUNT] = {};  ///< accepted but never greeted, or stopped reading
};

/// Asks for a delivery of what `log` holds; loader_session_step carries it
/// out. The tool calls it where it wants its log to reach the loader.
void loader_session_flush(LoaderSession& session);

/// The descriptor to add to the tool's poll set, with `events` set to what
/// to wait for; -1 when the session waits for nothing.
int loader_session_fd(const LoaderSession& session, short& events);

/// Milliseconds until the session's current step times out, or -1.
int loader_session_timeout_ms(const LoaderSession& session);

/// Advances the session: call once per turn of the event loop, with the
/// revents that poll gave its descriptor (0 when it was not ready).
/// Delivered messages leave `log`.
void loader_session_step(LoaderSession& session, LoaderLog& log, short revents);

/// True while a delivery is under way or asked for.
bool loader_session_busy(const LoaderSession& session);

/// Before the tool ends: sends what `log` holds only where a loader is
/// connected already, waiting at most `timeout_ms`.
void loader_session_finish(LoaderSession& session, LoaderLog& log, int timeout_ms);

/// The session as one part of the tool's loop: it waits on the session's
/// descriptor and its step's deadline, then advances the session
/// (loader_session_step) with what came. `session` and `log` outlive the
/// part.
LoopPart loader_session_part(LoaderSession& session, LoaderLog& log);
