// The tools' message log: time-stamped diagnostics kept in order until the
// connection (loader_connection.h) or the session (loader_session.h) hands
// them to the Kestro Loader in log batches (written in loader_protocol.h).
// The log knows neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "version.h"

constexpr int LOG_MAX_ENTRIES = 60000;
constexpr std::size_t LOG_TEXT_POOL = 8'000'000;
constexpr std::size_t LOG_MIN_FREE = 120;
constexpr std::size_t MESSAGE_SIZE = 8192;
/// The most a log batch may take to send (one greeting time-out).
constexpr int LOG_BATCH_TIMEOUT_MS = 5500;
constexpr const char* KESTRO_PACKAGE_VERSION = KESTROKIT_VERSION_TEXT;

/// One stored message: its time stamp and where its text is in the pool.
struct LoaderLogEntry {
  std::int64_t seconds;
  std::uint32_t micros;
  std::uint32_t offset;
};

/// A tool's messages, in order, until they are delivered. The two areas are
/// allocated but not filled, so a page is touched only once a message lands
/// on it and an idle tool stays small in memory.
struct LoaderLog {
  int tool_code = 0;
  bool verbose = false;
  int count = 0;
  std::size_t write_at = 0;
  std::int64_t last_seconds = 0;
  std::uint32_t last_micros = 0;
  unsigned repeats = 0;
  std::unique_ptr<LoaderLogEntry[]> entries{new LoaderLogEntry[LOG_MAX_ENTRIES]};
  std::unique_ptr<char[]> pool{new char[LOG_TEXT_POOL]};
};

/// Formats (cut at 8191 characters) and stores; prints nothing.
void loader_log(LoaderLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Formats and stores; also writes the text to standard error when the
/// verbose flag is set.
void loader_verbose(LoaderLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Stores `length` bytes of `text` as one message, as loader_log would.
void loader_log_text(LoaderLog& log, const char* text, std::size_t length);

/// Forgets the first `count` stored messages, once they were delivered;
/// later ones stay, in order.
void loader_log_forget(LoaderLog& log, int count);

void loader_set_verbose(LoaderLog& log, bool on);
bool loader_is_verbose(const LoaderLog& log);

/// The support notice, without a trailing newline.
const char* loader_support_notice();

/// The tool code in use (every record of a batch carries it), and the
/// number of stored messages.
int loader_tool_code(const LoaderLog& log);
void loader_set_tool_code(LoaderLog& log, int code);
int loader_log_count(const LoaderLog& log);
