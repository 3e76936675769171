/*
 * Formats printf-style messages into fixed stack buffers, so one message never grows past its
 * buffer, and hands the text to the caller's string or log.
 */
#include "error_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

bool failure(std::string* err, const char* format, ...) {
  if (!err) return false;
  char text[LAST_ERROR_SIZE];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the uncut length: 600 is brought down to 511, and an error gives an empty
  // message.
  err->assign(text, n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof text - 1));
  return false;
}

void log_printf(ValidationLog* log, const char* format, ...) {
  if (!log) return;
  char line[LOG_LINE_SIZE];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  std::size_t len = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
  log->append(std::string_view(line, len));
}
