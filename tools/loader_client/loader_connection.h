// The connection to the Kestro Loader on the local host.
#pragma once

#include <cstddef>

#include "loader_log.h"
#include "loader_ports.h"
#include "loader_session.h"
#include "unique_fd.h"

constexpr int REPLY_TIMEOUT_MS = 6500;

/// The blocking connection: the socket, the loader's version, and a receive
/// buffer that starts empty at each connection.
struct LoaderConnection {
  unique_fd fd;
  int port_index = -1;  ///< of the open connection
  int major = 0;
  int minor = 0;
  char version_text[32] = {};
  char buffer[RECEIVE_BUFFER_SIZE] = {};
  std::size_t fill = 0;
  bool skipping = false;  ///< inside a line too long for the buffer
  bool said_too_long = false;
  int next_reply_timeout = 0;
  /// kestro_ports and kestro_serialmon only log to the loader: a port whose
  /// holder accepted but never greeted, or stopped reading, is not tried
  /// again during their run, so that they wait on it at most once.
  bool background = false;
  bool given_up[LOADER_PORT_COUNT] = {};
};

/// What a tool talks to the Kestro Loader with, made by its main and handed
/// to whatever logs. The log goes out one of two ways, which the tool
/// chooses at each delivery: through the blocking connection
/// (loader_flush_log), or through the session from inside the tool's event
/// loop (loader_session_flush and loader_session_step).
struct LoaderClient {
  LoaderLog log;
  LoaderConnection connection;
  LoaderSession session;
};

/// Sets the tool code from the tool name ("post_compile" 1, "reboot" 2,
/// "upload" 3, "ports" 4, "serialmon" 5, anything else 6), the background
/// flag for codes 4 and 5, and stores "Begin, version=1.57\n". Call it first.
void loader_identify(LoaderClient& loader, const char* tool);

/// Sends the whole log as one log batch through the blocking connection,
/// connecting first when needed. The log is emptied only when every byte
/// was sent.
void loader_flush_log(LoaderClient& loader);

/// Opens the loader connection unless one is open: tries the three ports in
/// order and accepts the first peer that greets with "Kestro Loader %d.%d".
bool loader_connect(LoaderClient& loader);

/// Delivers the next line (without "\n", and without a final "\r") into
/// `line`, at most capacity-1 characters; the rest of a longer line is
/// dropped. The whole read lasts at most `timeout_ms`. A line longer than
/// the receive buffer is dropped (said once with -v) and reading goes on.
/// False on a time-out or when the peer closes. The connection's buffer
/// keeps what follows the line.
bool loader_read_line(LoaderClient& loader, int fd, char* line, std::size_t capacity, int timeout_ms);

/// Throws away whatever is waiting: on the socket now, and in the receive
/// buffer, partial lines included.
void loader_drain(LoaderClient& loader, int fd);

/// For kestro_ports and kestro_serialmon: a port whose holder accepted the
/// connection but never greeted, or stopped reading a log batch, is not
/// tried again during the run. kestro_post_compile, which needs the loader,
/// keeps trying.
void loader_set_background(LoaderClient& loader, bool on);

/// Sends every byte on the open connection within `deadline_ms` of
/// loader_clock_ms(). False on an error, or on a time-out with errno
/// ETIMEDOUT.
bool loader_send_all(LoaderClient& loader, const void* bytes, std::size_t length, long long deadline_ms);

/// A monotonic clock in milliseconds.
long long loader_clock_ms();

/// Sends `text` (with its own "\n"). False when not connected or not every
/// byte went out.
bool loader_send_command(LoaderClient& loader, const char* text);

/// The time-out of the next loader_wait_ok only.
void loader_set_reply_timeout(LoaderClient& loader, int ms);

/// True when the next reply line is exactly "Ok".
bool loader_wait_ok(LoaderClient& loader);

bool loader_version_at_least(const LoaderClient& loader, int major, int minor);

/// The loader's version as "%d.%02d", valid until the next call.
const char* loader_version_text(LoaderClient& loader);

/// Logs "Disconnect", flushes the log, pauses 10 ms, then shuts the
/// connection down and closes it.
void loader_disconnect(LoaderClient& loader);

/// Flushes the log and closes the connection.
void loader_close(LoaderClient& loader);

/// The connection descriptor, or -1.
int loader_descriptor(const LoaderClient& loader);

/// Closes a connection that failed during a log batch and marks the client
/// not connected. `stalled`: the peer stopped reading (a time-out), rather
/// than going away; kestro_ports and kestro_serialmon then give its port up.
void loader_drop_connection(LoaderClient& loader, bool stalled = false);
