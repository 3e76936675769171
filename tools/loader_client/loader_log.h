// The tools' message log: time-stamped diagnostics kept in order until the
// connection (loader_connection.h) or the session (loader_session.h) hands
// them to the Kestro Loader in log batches. The log knows neither.
#pragma once

#include <cstddef>
#include <string>

#include "version.h"

constexpr int LOG_MAX_ENTRIES = 60000;
constexpr std::size_t LOG_TEXT_POOL = 8'000'000;
constexpr std::size_t LOG_MIN_FREE = 120;
constexpr std::size_t MESSAGE_SIZE = 8192;
/// The most a log batch may take to send (one greeting time-out).
constexpr int LOG_BATCH_TIMEOUT_MS = 5500;
constexpr const char* KESTRO_PACKAGE_VERSION = KESTROKIT_VERSION_TEXT;

/// Formats (cut at 8191 characters) and stores; prints nothing.
void loader_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Formats and stores; also writes the text to standard error when the
/// verbose flag is set.
void loader_verbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Stores `length` bytes of `text` as one message, as loader_log would.
void loader_log_text(const char* text, std::size_t length);

/// The first `count` stored messages (all of them when `count` exceeds
/// them; `count` is set to the number taken) as the bytes of one log batch.
std::string loader_log_batch(int& count);

/// Forgets the first `count` stored messages, once they were delivered;
/// later ones stay, in order.
void loader_log_forget(int count);

void loader_set_verbose(bool on);
bool loader_is_verbose();

/// The support notice, without a trailing newline.
const char* loader_support_notice();

/// The tool code in use (every record of a batch carries it), and the
/// number of stored messages.
int loader_tool_code();
void loader_set_tool_code(int code);
int loader_log_count();

/// Empties the log and clears the tool code and the verbose flag (tests).
void loader_log_reset();
