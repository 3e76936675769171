// The connection to the Kestro Loader on the local host, for callers that
// wait for it: kestro_post_compile, which needs the loader's answers, and
// kestro_ports' quick list, which runs no loop of its own. Each call waits
// on the session's link through loop_run, until its deadline.
#pragma once

#include <cstddef>
#include <string>

#include "loader_link.h"
#include "loader_log.h"
#include "loader_ports.h"
#include "loader_protocol.h"
#include "loader_session.h"

constexpr int REPLY_TIMEOUT_MS = 6500;

/// What a tool talks to the Kestro Loader with, made by its main and handed
/// to whatever logs: its log, and the session that holds its one link. The
/// log goes out one of two ways, which the tool chooses at each delivery:
/// waiting for it (loader_flush_log), or from inside the tool's event loop
/// (loader_session_flush and loader_session_part).
struct LoaderClient {
  LoaderLog log;
  LoaderSession session;
};

/// Sets the tool code from the tool name ("post_compile" 1, "reboot" 2,
/// "upload" 3, "ports" 4, "serialmon" 5, anything else 6), the background
/// flag for every tool but post_compile, and stores "Begin,
/// version=1.57\n". Call it first.
void loader_identify(LoaderClient& loader, const char* tool);

/// Sets whether the link gives up, for the run, a port whose holder
/// accepted but never greeted, or stopped reading a log batch.
void loader_set_background(LoaderClient& loader, bool on);

/// Opens the connection unless one is open: tries the three ports in order
/// and takes the first peer that greets (loader_parse_greeting).
/// `connected` says whether one did. False, with `err`, only when no socket
/// could be made (the log holds that too); `err` is then what the user is
/// shown.
bool loader_connect(LoaderClient& loader, bool* connected, std::string* err);

/// Sends the whole log as one log batch, connecting first when needed. The
/// log is emptied only when every byte was sent; a loader that does not
/// answer, goes away or stops reading for LOG_BATCH_TIMEOUT_MS is no
/// failure: the messages wait for the next flush. False, with `err`, as for
/// loader_connect.
bool loader_flush_log(LoaderClient& loader, std::string* err);

/// Delivers the next line within `timeout_ms` (the whole read, not each
/// wait), as loader_take_line cuts it; the connection keeps what follows.
/// A line longer than the receive buffer is dropped (said once with -v)
/// and reading goes on. False, with `err`, on a time-out, when the peer
/// closed, or when not connected.
bool loader_read_line(LoaderClient& loader, char* line, std::size_t capacity, int timeout_ms,
                      std::string* err);

/// Throws away whatever is waiting: on the socket now, and in the receive
/// buffer, partial lines included.
void loader_drain(LoaderClient& loader);

/// Sends `text` as it is, within REPLY_TIMEOUT_MS. False, with `err`, when
/// not connected or not every byte went out.
bool loader_send_text(LoaderClient& loader, const std::string& text, std::string* err);

/// Sends the command `text` (with its own "\n"), noting it in the log, after
/// throwing away whatever an earlier reply left. False, with `err`, as for
/// loader_send_text.
bool loader_send_command(LoaderClient& loader, const std::string& text, std::string* err);

/// Reads the next reply line within `timeout_ms`: true when it is exactly
/// "Ok". False, with `err`, on any other reply or none.
bool loader_wait_ok(LoaderClient& loader, int timeout_ms, std::string* err);

/// True while a greeted connection is open.
bool loader_connected(const LoaderClient& loader);

bool loader_version_at_least(const LoaderClient& loader, int major, int minor);

/// The loader's version as "%d.%02d".
std::string loader_version_text(const LoaderClient& loader);

/// Logs "Disconnect", flushes the log, pauses 10 ms, then shuts the
/// connection down, closes it and flushes what is left. False, with `err`,
/// as for loader_flush_log.
bool loader_disconnect(LoaderClient& loader, std::string* err);

/// Flushes the log and closes the connection. False, with `err`, as for
/// loader_flush_log.
bool loader_close(LoaderClient& loader, std::string* err);

/// Closes a connection that failed during a log batch. `stalled`: the peer
/// stopped reading (a time-out), rather than going away; a background
/// client then gives its port up.
void loader_drop_connection(LoaderClient& loader, bool stalled = false);
