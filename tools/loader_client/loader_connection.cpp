#include "loader_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loader_log.h"
#include "tool_clock.h"
#include "unique_fd.h"

namespace {

constexpr int WAIT_ERRORS_MAX = 12;
constexpr int DISCONNECT_PAUSE_US = 10000;

int connect_port(int port) {
  unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return -2;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd.release();
}

// One number as scanf's %d reads it (space, sign, digits), refusing one
// that does not fit an int instead of taking a clipped value.
bool parse_int(const char*& p, int& value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  p = end;
  return true;
}

bool parse_greeting(const char* line, int& major, int& minor) {
  const char* prefix = "Kestro Loader ";
  if (std::strncmp(line, prefix, 14) != 0) return false;
  const char* p = line + 14;
  if (!parse_int(p, major) || *p != '.') return false;
  ++p;
  return parse_int(p, minor);
}

}  // namespace

bool loader_connect(LoaderClient& loader) {
  LoaderConnection& state = loader.connection;
  if (state.fd) return true;
  for (int i = 0; i < LOADER_PORT_COUNT; ++i) {
    if (state.given_up[i]) continue;
    int fd = connect_port(LOADER_PORTS[i]);
    if (fd == -2) {
      state.fd.reset();
      loader_log(loader.log, "Unable to create localhost IPC socket\n");
      // No connection can be opened to carry the log, so this flush sends
      // nothing; it must not come back here. Standard output belongs to the
      // tool's own output (the IDE's JSON stream, the board's bytes), so
      // only kestro_post_compile, whose output the IDE shows, prints there.
      FILE* out = state.background ? stderr : stdout;
      std::fputs("Unable to create localhost IPC socket\n", out);
      std::fputs(loader_support_notice(), out);
      std::fflush(out);
      return false;
    }
    if (fd < 0) continue;
    unique_fd candidate(fd);
    // Bytes left from another peer (a stranger on an earlier port) must
    // never be read as this one's greeting.
    state.fill = 0;
    state.skipping = false;
    char greeting[80];
    int major = 0, minor = 0;
    if (loader_read_line(loader, fd, greeting, sizeof greeting, GREETING_TIMEOUT_MS) &&
        parse_greeting(greeting, major, minor)) {
      state.fd = std::move(candidate);
      state.port_index = i;
      state.major = major;
      state.minor = minor;
      return true;
    }
    candidate.reset();
    state.fill = 0;
    state.skipping = false;
    if (state.background) state.given_up[i] = true;
  }
  state.fd.reset();
  return false;
}

void loader_set_background(LoaderClient& loader, bool on) { loader.connection.background = on; }

bool loader_send_all(LoaderClient& loader, const void* bytes, std::size_t length, long long deadline_ms) {
  LoaderConnection& state = loader.connection;
  if (!state.fd) return false;
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t sent = send(state.fd.get(), p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      p += sent;
      length -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const long long left = deadline_ms - monotonic_ms();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd pfd{state.fd.get(), POLLOUT, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

long long loader_clock_ms() { return monotonic_ms(); }

bool loader_read_line(LoaderClient& loader, int fd, char* line, std::size_t capacity, int timeout_ms) {
  LoaderConnection& state = loader.connection;
  int wait_errors = 0;
  // The whole line, not only each wait, has `timeout_ms`: a peer that drips
  // a byte now and then cannot hold the reader.
  const long long deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    if (state.skipping) {
      // The rest of a line too long for the buffer: thrown away up to its end.
      void* nl = std::memchr(state.buffer, '\n', state.fill);
      const std::size_t used =
          nl ? static_cast<std::size_t>(static_cast<char*>(nl) - state.buffer) + 1 : state.fill;
      std::memmove(state.buffer, state.buffer + used, state.fill - used);
      state.fill -= used;
      state.skipping = nl == nullptr;
    }
    if (void* nl = state.skipping ? nullptr : std::memchr(state.buffer, '\n', state.fill)) {
      const std::size_t p = static_cast<std::size_t>(static_cast<char*>(nl) - state.buffer);
      const std::size_t k = p < capacity - 1 ? p : capacity - 1;
      std::memcpy(line, state.buffer, k);
      line[k] = '\0';
      if (k > 0 && line[k - 1] == '\r') line[k - 1] = '\0';
      std::memmove(state.buffer, state.buffer + p + 1, state.fill - p - 1);
      state.fill -= p + 1;
      return true;
    }
    // A full buffer without a line end can never become a line: it is
    // dropped, with the rest of that line, and reading goes on.
    if (state.fill == sizeof state.buffer) {
      if (!state.said_too_long)
        loader_verbose(loader.log, "Dropped a loader line longer than %d bytes\n",
                       static_cast<int>(RECEIVE_BUFFER_SIZE));
      state.said_too_long = true;
      state.fill = 0;
      state.skipping = true;
      continue;
    }
    if (fd < 0) return false;
    const long long left = deadline - monotonic_ms();
    if (left < 0) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
    int r = select(fd + 1, &readable, nullptr, nullptr, &tv);
    if (r == 0) return false;
    if (r < 0) {
      if (++wait_errors >= WAIT_ERRORS_MAX) return false;
      continue;
    }
    ssize_t got = recv(fd, state.buffer + state.fill, sizeof state.buffer - state.fill, 0);
    if (got == 0) return false;  // the peer closed: no more lines will come
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    state.fill += static_cast<std::size_t>(got);
  }
}

void loader_drain(LoaderClient& loader, int fd) {
  LoaderConnection& state = loader.connection;
  // A late "Ok" or the end of a reply that timed out must not answer the
  // next command: everything waiting goes, partial lines included.
  state.fill = 0;
  state.skipping = false;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval tv{0, 0};
    if (select(fd + 1, &readable, nullptr, nullptr, &tv) <= 0) return;
    char junk[256];
    if (recv(fd, junk, sizeof junk, 0) <= 0) return;  // closed or failed: nothing more to drain
  }
}

bool loader_send_command(LoaderClient& loader, const char* text) {
  LoaderConnection& state = loader.connection;
  if (!state.fd) return false;
  loader_verbose(loader.log, "Sending command: %s", text);
  loader_drain(loader, state.fd.get());
  const std::size_t length = std::strlen(text);
  ssize_t sent = send(state.fd.get(), text, length, MSG_NOSIGNAL);
  if (sent >= 0 && static_cast<std::size_t>(sent) == length) return true;
  loader_verbose(loader.log, "  error sending, len=%d, r=%d\n", static_cast<int>(length),
                 static_cast<int>(sent));
  return false;
}

void loader_set_reply_timeout(LoaderClient& loader, int ms) { loader.connection.next_reply_timeout = ms; }

bool loader_wait_ok(LoaderClient& loader) {
  LoaderConnection& state = loader.connection;
  int timeout = state.next_reply_timeout > 0 ? state.next_reply_timeout : REPLY_TIMEOUT_MS;
  state.next_reply_timeout = 0;
  if (!state.fd) return false;
  char line[1024];
  if (!loader_read_line(loader, state.fd.get(), line, sizeof line, timeout)) return false;
  return std::strcmp(line, "Ok") == 0;
}

bool loader_version_at_least(const LoaderClient& loader, int major, int minor) {
  const LoaderConnection& state = loader.connection;
  return state.major > major || (state.major == major && state.minor >= minor);
}

const char* loader_version_text(LoaderClient& loader) {
  LoaderConnection& state = loader.connection;
  std::snprintf(state.version_text, sizeof state.version_text, "%d.%02d", state.major, state.minor);
  return state.version_text;
}

void loader_disconnect(LoaderClient& loader) {
  LoaderConnection& state = loader.connection;
  if (!state.fd) return;
  loader_log(loader.log, "Disconnect");
  loader_flush_log(loader);
  usleep(DISCONNECT_PAUSE_US);
  if (state.fd) {
    loader_drain(loader, state.fd.get());
    shutdown(state.fd.get(), SHUT_RDWR);
    state.fd.reset();
    state.port_index = -1;
  }
  loader_flush_log(loader);
}

void loader_close(LoaderClient& loader) {
  LoaderConnection& state = loader.connection;
  loader_flush_log(loader);
  if (state.fd) {
    state.fd.reset();
    state.port_index = -1;
  }
}

int loader_descriptor(const LoaderClient& loader) { return loader.connection.fd.get(); }

void loader_drop_connection(LoaderClient& loader, bool stalled) {
  LoaderConnection& state = loader.connection;
  state.fd.reset();
  if (stalled && state.background && state.port_index >= 0) state.given_up[state.port_index] = true;
  state.port_index = -1;
  state.fill = 0;
  state.skipping = false;
}

void loader_identify(LoaderClient& loader, const char* tool) {
  static const struct {
    const char* name;
    int code;
  } codes[] = {{"post_compile", 1}, {"reboot", 2}, {"upload", 3}, {"ports", 4}, {"serialmon", 5}};
  int code = 6;
  for (const auto& c : codes)
    if (std::strcmp(tool, c.name) == 0) code = c.code;
  loader_set_tool_code(loader.log, code);
  loader_set_background(loader, code == 4 || code == 5);
  loader_log(loader.log, "Begin, version=%s%s\n", KESTRO_PACKAGE_VERSION, "");
}

void loader_flush_log(LoaderClient& loader) {
  if (loader_log_count(loader.log) == 0 || !loader_connect(loader)) return;
  // A loader that accepted but stopped reading must not freeze the tool
  // once the socket buffers fill: the batch has a deadline.
  const long long deadline = loader_clock_ms() + LOG_BATCH_TIMEOUT_MS;
  int count = loader_log_count(loader.log);
  const std::string batch = loader_log_batch(loader.log, count);
  if (!loader_send_all(loader, batch.data(), batch.size(), deadline)) {
    // The loader has gone: keep every message for the next flush, which
    // connects anew and sends them all again.
    loader_drop_connection(loader, errno == ETIMEDOUT);
    return;
  }
  loader_log_forget(loader.log, count);
}
