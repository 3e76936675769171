// The connection to the Kestro Loader on the local host.
#pragma once

#include <cstddef>

#include "loader_log.h"

constexpr int LOADER_PORTS[] = {3149, 25981, 6837};
constexpr std::size_t RECEIVE_BUFFER_SIZE = 4096;
constexpr int GREETING_TIMEOUT_MS = 5500;
constexpr int REPLY_TIMEOUT_MS = 6500;

/// Sets the tool code from the tool name ("post_compile" 1, "reboot" 2,
/// "upload" 3, "ports" 4, "serialmon" 5, anything else 6), marks the process
/// not connected and stores "Begin, version=1.57\n". Call it first.
void loader_identify(const char* tool);

/// Formats, writes to standard error and stores; then flushes the log,
/// closes the loader connection and exits with status 1.
[[noreturn]] void loader_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Sends the whole log as one log batch, connecting first when needed. The
/// log is emptied only when every byte was sent. Where a flush hook is set
/// (a tool whose event loop delivers the log itself), only calls it.
void loader_flush_log();

/// Makes loader_flush_log call `hook` instead of sending (nullptr: send).
void loader_set_flush_hook(void (*hook)());

/// Makes loader_fatal call `hook` after its flush, just before the process
/// ends (nullptr: none).
void loader_set_exit_hook(void (*hook)());

/// Opens the loader connection unless one is open: tries the three ports in
/// order and accepts the first peer that greets with "Kestro Loader %d.%d".
bool loader_connect();

/// Delivers the next line (without "\n", and without a final "\r") into
/// `line`, at most capacity-1 characters; the rest of a longer line is
/// dropped. The whole read lasts at most `timeout_ms`. A line longer than
/// the receive buffer is dropped (said once with -v) and reading goes on.
/// False on a time-out or when the peer closes.
bool loader_read_line(int fd, char* line, std::size_t capacity, int timeout_ms);

/// Throws away whatever is waiting: on the socket now, and in the receive
/// buffer, partial lines included.
void loader_drain(int fd);

/// For kestro_ports and kestro_serialmon: a port whose holder accepted the
/// connection but never greeted, or stopped reading a log batch, is not
/// tried again during the run. kestro_post_compile, which needs the loader,
/// keeps trying.
void loader_set_background(bool on);

/// Sends every byte on the open connection within `deadline_ms` of
/// loader_clock_ms(). False on an error, or on a time-out with errno
/// ETIMEDOUT.
bool loader_send_all(const void* bytes, std::size_t length, long long deadline_ms);

/// A monotonic clock in milliseconds.
long long loader_clock_ms();

/// Sends `text` (with its own "\n"). False when not connected or not every
/// byte went out.
bool loader_send_command(const char* text);

/// The time-out of the next loader_wait_ok only.
void loader_set_reply_timeout(int ms);

/// True when the next reply line is exactly "Ok".
bool loader_wait_ok();

bool loader_version_at_least(int major, int minor);

/// The loader's version as "%d.%02d", valid until the next call.
const char* loader_version_text();

/// Logs "Disconnect", flushes the log, pauses 10 ms, then shuts the
/// connection down and closes it.
void loader_disconnect();

/// Flushes the log and closes the connection.
void loader_close();

/// The connection descriptor, or -1.
int loader_descriptor();

/// Marks the process not connected without closing (the tool's start).
void loader_forget_connection();

/// Closes a connection that failed during a log batch and marks the process
/// not connected. `stalled`: the peer stopped reading (a time-out), rather
/// than going away; kestro_ports and kestro_serialmon then give its port up.
void loader_drop_connection(bool stalled = false);

/// Forgets the connection, the version and the buffered bytes (tests).
void loader_connection_reset();
