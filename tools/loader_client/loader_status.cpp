#include "loader_status.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "loader_connection.h"
#include "loader_log.h"
#include "loader_protocol.h"
#include "tool_clock.h"

namespace {

constexpr int ATTEMPT_PAUSE_US = 1000;
constexpr int IDLE_PAUSE_US = 50000;

// One attempt: the reply's field mask, and true once a complete reply
// ended with "EOT".
bool query_once(LoaderClient& loader, LoaderStatus& status, unsigned* mask) {
  status = LoaderStatus{};
  *mask = 0;
  loader_drain(loader);
  // Whether the command went out shows in the reply that follows, or not.
  std::string ignored;
  loader_send_text(loader, LOADER_STATUS_COMMAND, &ignored);
  char line[2048];
  int timeout = STATUS_FIRST_LINE_MS;
  // The attempt as a whole has the waits of a full reply: a peer that
  // sends lines other than "EOT" forever cannot hold it.
  const long long deadline = monotonic_ms() + STATUS_FIRST_LINE_MS +
                             static_cast<long long>(STATUS_REPLY_LINES - 1) * STATUS_NEXT_LINE_MS;
  while (loader_read_line(loader, line, sizeof line, timeout, &ignored)) {
    if (std::strcmp(line, LOADER_STATUS_END) == 0) return *mask == STATUS_ALL_FIELDS;
    *mask |= loader_parse_status_line(line, status);
    const long long left = deadline - monotonic_ms();
    if (left <= 0) return false;
    timeout = left < STATUS_NEXT_LINE_MS ? static_cast<int>(left) : STATUS_NEXT_LINE_MS;
  }
  return false;
}

}  // namespace

bool loader_query_status(LoaderClient& loader, LoaderStatus* reply, std::string* err) {
  LoaderStatus& status = *reply;
  unsigned mask = 0;
  for (int attempt = 0; attempt < STATUS_ATTEMPTS; ++attempt) {
    if (attempt > 0) usleep(ATTEMPT_PAUSE_US);
    if (!query_once(loader, status, &mask)) continue;
    loader_log(loader.log, "Status: %d, %d, %d, %u, %u, %d, %s, %s\n", status.readable, status.automatic,
               status.online, status.online_count, status.offline_count, status.state, status.dir,
               status.file);
    return true;
  }
  loader_log(loader.log, "Error reading Kestro Loader status!  fieldmask=%02X\n", mask);
  *err = "Error reading Kestro Loader status!  (tpc)";
  return false;
}

bool loader_wait_idle(LoaderClient& loader, LoaderStatus* status, bool* idle, std::string* err) {
  *idle = false;
  for (int round = 0; round < IDLE_ROUNDS; ++round) {
    if (!loader_query_status(loader, status, err)) return false;
    if (status->state == 0) {
      *idle = true;
      return true;
    }
    usleep(IDLE_PAUSE_US);
  }
  return true;
}
