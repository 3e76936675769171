// Asking the Kestro Loader what it is doing.
#pragma once

#include <string>

#include "loader_connection.h"
#include "loader_protocol.h"

constexpr int STATUS_ATTEMPTS = 4;
constexpr int STATUS_FIRST_LINE_MS = 7500;
constexpr int STATUS_NEXT_LINE_MS = 3200;
constexpr int IDLE_ROUNDS = 6;
/// Lines of a full status reply: eight fields and "EOT".
constexpr int STATUS_REPLY_LINES = 9;

/// Sends "status\n" on the open connection and reads the reply until "EOT"
/// into `status` (cleared at each attempt), up to four attempts. After the
/// fourth failure it logs the last attempt's field mask and returns false,
/// with `err` holding what the user is shown; the caller ends the run.
bool loader_query_status(LoaderClient& loader, LoaderStatus* status, std::string* err);

/// Up to six queries on the open connection, 50 ms apart, until the loader
/// reports state 0; `idle` says whether it did, `status` holds the last
/// reply. Returns false when a query failed, with `err` set.
bool loader_wait_idle(LoaderClient& loader, LoaderStatus* status, bool* idle, std::string* err);
