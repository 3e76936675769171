// Asking the Kestro Loader what it is doing.
#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t STATUS_TEXT_SIZE = 1024;
constexpr int STATUS_ATTEMPTS = 4;
constexpr int STATUS_FIRST_LINE_MS = 7500;
constexpr int STATUS_NEXT_LINE_MS = 3200;
constexpr int IDLE_ROUNDS = 6;
/// Lines of a full status reply: eight fields and "EOT".
constexpr int STATUS_REPLY_LINES = 9;

/// The reply to the last "status\n", cleared when a query begins.
struct LoaderStatus {
  int readable, automatic, online;
  unsigned online_count, offline_count;
  int state;
  char dir[STATUS_TEXT_SIZE];
  char file[STATUS_TEXT_SIZE];
};

const LoaderStatus& loader_status();

/// Parses one reply line into `status`; returns the field bit it set (0x01
/// readable ... 0x80 file), or 0 for a line that is no key.
unsigned loader_parse_status_line(const char* line, LoaderStatus& status);

/// Sends "status\n" and reads the reply until "EOT", up to four attempts.
/// After the fourth failure it logs the last attempt's field mask and
/// returns false, with `err` holding what the user is shown; the caller
/// ends the run.
bool loader_query_status(int fd, std::string* err);

/// Up to six queries, 50 ms apart, until the loader reports state 0; `idle`
/// says whether it did. Returns false when a query failed, with `err` set.
bool loader_wait_idle(bool* idle, std::string* err);
