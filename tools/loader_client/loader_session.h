// The tool's one connection to the Kestro Loader (its link), and the
// delivery of its message log from inside the tool's own event loop.
// Connecting, waiting for the greeting and sending the log batch never
// block: a silent, slow or stray listener on a loader port costs the tool
// nothing but a descriptor in its poll set. Every tool that runs an event
// loop delivers its log this way (ports, serial monitor, the IDE 2.x
// discovery and monitor); kestro_post_compile and the quick list, which
// wait for the loader anyway, wait on the same link through the blocking
// calls of loader_connection.h.
#pragma once

#include "loader_link.h"
#include "loader_log.h"
#include "tool_loop.h"

/// How long a tool that ends on a failure waits for its last log batch.
constexpr int FATAL_FINISH_MS = 200;

/// The link, and one delivery of the log on it. A fresh session waits for
/// nothing until a delivery is asked for.
struct LoaderSession {
  LoaderLink link;
  bool wanted = false;      ///< a delivery was asked for
  bool delivering = false;  ///< a log batch is on its way
  int batch_count = 0;      ///< the messages the batch carries
  long long batch_deadline = 0;
};

/// Asks for a delivery of what the log holds; the session's loop part
/// carries it out. The tool calls it where it wants its log to reach the
/// loader.
void loader_session_flush(LoaderSession& session);

/// Advances the session with the poll's `revents` for its descriptor (0
/// when it was not ready): connects when a delivery is asked for, sends the
/// batch once greeted. Delivered messages leave `log`. No loader answering
/// ends the request; the messages wait for the next one. A loader that goes
/// away, or stops reading (its port is then given up), leaves every
/// message for the next delivery.
void loader_session_step(LoaderSession& session, LoaderLog& log, short revents);

/// True while a delivery is under way or asked for.
bool loader_session_busy(const LoaderSession& session);

/// Before the tool ends: sends what `log` holds only where a loader is
/// connected already, waiting at most `timeout_ms`.
void loader_session_finish(LoaderSession& session, LoaderLog& log, int timeout_ms);

/// The session as one part of the tool's loop: it waits on the link's
/// descriptor and deadlines, then advances the session with what came.
/// `session` and `log` outlive the part.
LoopPart loader_session_part(LoaderSession& session, LoaderLog& log);
