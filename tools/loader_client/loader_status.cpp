#include "loader_status.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loader_connection.h"
#include "loader_log.h"

namespace {

constexpr unsigned ALL_FIELDS = 0xFF;

// "<key><any one character><number>": the number must follow at once,
// after optional white space and sign, as scanf reads it.
bool numeric_value(const char* line, const char* key, const char* format, void* out) {
  const std::size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0 || line[n] == '\0') return false;
  return std::sscanf(line + n + 1, format, out) == 1;
}

// The loader's dir: and file: values are cut to the status fields' size on
// purpose: a longer path can never equal what post-compile sends, so the cut
// value only makes it send the path again.
void copy_cut(char (&to)[STATUS_TEXT_SIZE], const char* from) {
  const std::size_t n = strnlen(from, STATUS_TEXT_SIZE - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

unsigned loader_parse_status_line(const char* line, LoaderStatus& s) {
  int i = 0;
  unsigned u = 0;
  if (numeric_value(line, "readable", "%d", &i)) return s.readable = i, 0x01;
  if (numeric_value(line, "auto", "%d", &i)) return s.automatic = i, 0x02;
  if (numeric_value(line, "online", "%d", &i)) return s.online = i, 0x04;
  if (numeric_value(line, "online_count", "%u", &u)) return s.online_count = u, 0x08;
  if (numeric_value(line, "offline_count", "%u", &u)) return s.offline_count = u, 0x10;
  if (numeric_value(line, "state", "%d", &i)) return s.state = i, 0x20;
  if (std::strncmp(line, "dir:", 4) == 0) {
    copy_cut(s.dir, line + 4);
    return 0x40;
  }
  if (std::strncmp(line, "file:", 5) == 0) {
    copy_cut(s.file, line + 5);
    return 0x80;
  }
  return 0;
}

bool loader_query_status(LoaderClient& loader, int fd, LoaderStatus* reply, std::string* err) {
  LoaderStatus& status = *reply;
  unsigned mask = 0;
  for (int attempt = 0; attempt < STATUS_ATTEMPTS; ++attempt) {
    if (attempt > 0) usleep(1000);
    status = LoaderStatus{};
    loader_drain(loader, fd);
    send(fd, "status\n", 7, MSG_NOSIGNAL);
    mask = 0;
    char line[2048];
    int timeout = STATUS_FIRST_LINE_MS;
    // The attempt as a whole has the waits of a full reply: a peer that
    // sends lines other than "EOT" forever cannot hold it.
    const long long deadline = loader_clock_ms() + STATUS_FIRST_LINE_MS +
                               static_cast<long long>(STATUS_REPLY_LINES - 1) * STATUS_NEXT_LINE_MS;
    while (loader_read_line(loader, fd, line, sizeof line, timeout)) {
      if (std::strcmp(line, "EOT") == 0) {
        if (mask != ALL_FIELDS) break;
        loader_log(loader.log, "Status: %d, %d, %d, %u, %u, %d, %s, %s\n", status.readable, status.automatic,
                   status.online, status.online_count, status.offline_count, status.state, status.dir,
                   status.file);
        return true;
      }
      mask |= loader_parse_status_line(line, status);
      const long long left = deadline - loader_clock_ms();
      if (left <= 0) break;
      timeout = left < STATUS_NEXT_LINE_MS ? static_cast<int>(left) : STATUS_NEXT_LINE_MS;
    }
  }
  loader_log(loader.log, "Error reading Kestro Loader status!  fieldmask=%02X\n", mask);
  *err = "Error reading Kestro Loader status!  (tpc)";
  return false;
}

bool loader_wait_idle(LoaderClient& loader, LoaderStatus* status, bool* idle, std::string* err) {
  *idle = false;
  for (int round = 0; round < IDLE_ROUNDS; ++round) {
    if (!loader_query_status(loader, loader_descriptor(loader), status, err)) return false;
    if (status->state == 0) {
      *idle = true;
      return true;
    }
    usleep(50000);
  }
  return true;
}
