// The message log's delivery to the Kestro Loader from inside a tool's own
// event loop. Connecting, waiting for the greeting and sending the log batch
// never block: a silent, slow or stray listener on a loader port costs the
// tool nothing but a descriptor in its poll set. Every tool that runs an
// event loop uses it (ports, serial monitor, the IDE 2.x discovery and
// monitor); only kestro_post_compile, which waits for the loader's answers
// anyway, talks to the loader directly.
#pragma once

#include <poll.h>

/// From now on loader_flush_log() only asks for a delivery, which
/// loader_session_step carries out, and loader_fatal() hands what is stored
/// to a loader that is connected already before the process ends. Call it
/// after loader_identify.
void loader_session_start();

/// The descriptor to add to the tool's poll set, with `events` set to what
/// to wait for; -1 when the session waits for nothing.
int loader_session_fd(short& events);

/// Milliseconds until the session's current step times out, or -1.
int loader_session_timeout_ms();

/// Advances the session: call once per turn of the event loop, with the
/// revents that poll gave its descriptor (0 when it was not ready).
void loader_session_step(short revents);

/// True while a delivery is under way or asked for.
bool loader_session_busy();

/// Before the tool ends: sends what is stored only where a loader is
/// connected already, waiting at most `timeout_ms`.
void loader_session_finish(int timeout_ms);

/// The shorter of two poll time-outs in milliseconds, where -1 is none.
int sooner_timeout(int a, int b);
