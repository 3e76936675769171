/*
 * Keeps messages as zero-terminated texts packed end to end in one pool, with a parallel array of
 * time stamps and offsets. Both logging calls format into a stack buffer and pass through store(),
 * which stamps and appends; loader_log_forget later removes delivered messages from the front and
 * closes the gap.
 */
#include "loader_log.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrokit_vendor.h"

namespace {

constexpr const char* SUPPORT_NOTICE =
    "This error should never happen (when using Arduino).  Please report this to " KESTROKIT_SUPPORT_EMAIL
    "."
    "  In Kestro Loader, click Help > Verbose Info, then click Log > Save As and attach the log file to your "
    "message.  The log info is essential for any hope of figuring out what went wrong here!";

void store(LoaderLog& log, const char* text, std::size_t length) {
  // A full log drops the new message and keeps the older ones.
  if (length == 0 || log.count >= LOG_MAX_ENTRIES) return;
  const std::size_t free_bytes = LOG_TEXT_POOL - log.write_at;
  if (free_bytes < LOG_MIN_FREE) return;
  LoaderLogEntry& e = log.entries[log.count];
  timeval now{};
  if (gettimeofday(&now, nullptr) == 0) {
    const std::int64_t s = now.tv_sec;
    const std::uint32_t us = static_cast<std::uint32_t>(now.tv_usec);
    e.seconds = s;
    e.micros = us;
    // Equal readings are made distinct so that the loader can order them.
    if (s == log.last_seconds && us == log.last_micros) {
      // Three readings of 100 become 100, 101 and 102; a real 101 after them is raised to 103 by
      // the check below.
      ++log.repeats;
      e.micros += log.repeats;
    } else {
      log.last_seconds = s;
      log.last_micros = us;
      log.repeats = 0;
    }
    // A fresh reading can land on a stamp that an earlier repeat already
    // took (t, t+1, then a real t+1); keep the stamps strictly increasing.
    if (log.count > 0) {
      const LoaderLogEntry& before = log.entries[log.count - 1];
      if (e.seconds == before.seconds && e.micros <= before.micros) e.micros = before.micros + 1;
    }
  }
  // Cut so that the terminator still fits: with 150 bytes free, a text of 400 keeps 149.
  const std::size_t n = length < free_bytes - 1 ? length : free_bytes - 1;
  std::memcpy(log.pool.get() + log.write_at, text, n);
  log.pool[log.write_at + n] = '\0';
  e.offset = static_cast<std::uint32_t>(log.write_at);
  log.write_at += n + 1;
  ++log.count;
}

std::size_t format(char* buffer, const char* fmt, va_list args) {
  int n = std::vsnprintf(buffer, MESSAGE_SIZE, fmt, args);
  if (n < 0) return 0;
  // vsnprintf returns the length the whole text would have had, so 10000 must become the 8191
  // characters really in the buffer.
  return static_cast<std::size_t>(n) < MESSAGE_SIZE ? static_cast<std::size_t>(n) : MESSAGE_SIZE - 1;
}

void to_stderr(const char* text, std::size_t length) {
  std::fwrite(text, 1, length, stderr);
  std::fflush(stderr);
}

}  // namespace

void loader_log(LoaderLog& log, const char* fmt, ...) {
  char text[MESSAGE_SIZE];
  va_list args;
  va_start(args, fmt);
  std::size_t n = format(text, fmt, args);
  va_end(args);
  store(log, text, n);
}

void loader_verbose(LoaderLog& log, const char* fmt, ...) {
  char text[MESSAGE_SIZE];
  va_list args;
  va_start(args, fmt);
  std::size_t n = format(text, fmt, args);
  va_end(args);
  if (n == 0) return;
  // Printed before storing, so a verbose user sees the message even when the log is full.
  if (log.verbose) to_stderr(text, n);
  store(log, text, n);
}

void loader_log_forget(LoaderLog& log, int count) {
  if (count >= log.count) {
    // The last clock reading and its repeat count stay, so a next message with that same reading
    // still gets a later stamp.
    log.count = 0;
    log.write_at = 0;
    return;
  }
  if (count <= 0) return;
  // What arrived while a batch was on its way moves to the front.
  const std::size_t from = log.entries[count].offset;
  // With "ab", "c" and "de" at offsets 0, 3 and 5, forgetting one gives from = 3: the others move
  // to 0 and 2, and write_at drops from 8 to 5. The ranges can overlap, hence memmove.
  std::memmove(log.pool.get(), log.pool.get() + from, log.write_at - from);
  log.write_at -= from;
  for (int i = count; i < log.count; ++i) {
    LoaderLogEntry e = log.entries[i];
    e.offset -= static_cast<std::uint32_t>(from);
    log.entries[i - count] = e;
  }
  log.count -= count;
}

void loader_set_verbose(LoaderLog& log, bool on) { log.verbose = on; }
bool loader_is_verbose(const LoaderLog& log) { return log.verbose; }
const char* loader_support_notice() { return SUPPORT_NOTICE; }
int loader_tool_code(const LoaderLog& log) { return log.tool_code; }
// The code is not kept per message: a batch reads it when it is built, so a change also applies to
// messages already stored.
void loader_set_tool_code(LoaderLog& log, int code) { log.tool_code = code; }

void loader_log_text(LoaderLog& log, const char* text, std::size_t length) { store(log, text, length); }
int loader_log_count(const LoaderLog& log) { return log.count; }
