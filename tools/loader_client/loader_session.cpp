#include "loader_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "loader_log.h"
#include "tool_clock.h"
#include "unique_fd.h"

namespace {

using Step = LoaderSessionStep;

void close_connection(LoaderSession& session) {
  session.fd.reset();
  session.line.clear();
  session.batch.clear();
  session.sent = 0;
}

// Starts a connect to the next port not given up, from `from` on; IDLE when
// none is left (the next request tries them all again).
void connect_from(LoaderSession& session, int from) {
  close_connection(session);
  for (int i = from; i < LOADER_PORT_COUNT; ++i) {
    if (session.given_up[i]) continue;
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(LOADER_PORTS[i]));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    const int r = connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno != EINPROGRESS) continue;
    session.fd = std::move(fd);
    session.port = i;
    session.step = r == 0 ? Step::GREETING : Step::CONNECTING;
    session.deadline = monotonic_ms() + GREETING_TIMEOUT_MS;
    return;
  }
  // No loader answers now: the messages wait for the next request.
  session.step = Step::IDLE;
  session.wanted = false;
}

// The port's holder is not a loader that reads: not tried again this run.
void give_up_port(LoaderSession& session) {
  session.given_up[session.port] = true;
  connect_from(session, session.port + 1);
}

bool parse_greeting(const std::string& line) {
  int major = 0, minor = 0;
  char rest = 0;
  return std::sscanf(line.c_str(), "Kestro Loader %d.%d%c", &major, &minor, &rest) >= 2 &&
         line.rfind("Kestro Loader ", 0) == 0;
}

void read_greeting(LoaderSession& session) {
  char bytes[256];
  for (;;) {
    const ssize_t n = recv(session.fd.get(), bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      connect_from(session, session.port + 1);
      return;
    }
    session.line.append(bytes, static_cast<std::size_t>(n));
    const std::size_t lf = session.line.find('\n');
    if (lf == std::string::npos) {
      if (session.line.size() > RECEIVE_BUFFER_SIZE) give_up_port(session);
      return;
    }
    std::string greeting = session.line.substr(0, lf);
    if (!greeting.empty() && greeting.back() == '\r') greeting.pop_back();
    if (!parse_greeting(greeting)) {
      give_up_port(session);
      return;
    }
    session.line.clear();
    session.step = Step::READY;
    return;
  }
}

void send_some(LoaderSession& session, LoaderLog& log) {
  while (session.sent < session.batch.size()) {
    const ssize_t n = send(session.fd.get(), session.batch.data() + session.sent,
                           session.batch.size() - session.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // The loader went away: every message stays for the next delivery.
      close_connection(session);
      session.step = Step::IDLE;
      session.wanted = true;
      return;
    }
    session.sent += static_cast<std::size_t>(n);
  }
  loader_log_forget(log, session.batch_count);
  session.batch.clear();
  session.sent = 0;
  session.step = Step::READY;
}

void begin_batch(LoaderSession& session, LoaderLog& log) {
  session.wanted = false;
  session.batch_count = loader_log_count(log);
  if (session.batch_count == 0) return;
  session.batch = loader_log_batch(log, session.batch_count);
  session.sent = 0;
  session.step = Step::SENDING;
  session.deadline = monotonic_ms() + LOG_BATCH_TIMEOUT_MS;
  send_some(session, log);
}

}  // namespace

void loader_session_flush(LoaderSession& session) { session.wanted = true; }

int loader_session_fd(const LoaderSession& session, short& events) {
  events = 0;
  switch (session.step) {
    case Step::CONNECTING:
    case Step::SENDING:
      events = POLLOUT;
      break;
    case Step::GREETING:
      events = POLLIN;
      break;
    case Step::IDLE:
    case Step::READY:
      return -1;
  }
  return session.fd.get();
}

int loader_session_timeout_ms(const LoaderSession& session) {
  if (session.step == Step::CONNECTING || session.step == Step::GREETING || session.step == Step::SENDING) {
    const long long left = session.deadline - monotonic_ms();
    return left < 0 ? 0 : static_cast<int>(left);
  }
  return -1;
}

void loader_session_step(LoaderSession& session, LoaderLog& log, short revents) {
  const bool late = monotonic_ms() >= session.deadline;
  switch (session.step) {
    case Step::IDLE:
      if (session.wanted && loader_log_count(log) > 0) connect_from(session, 0);
      break;
    case Step::CONNECTING: {
      if (revents & (POLLOUT | POLLERR | POLLHUP)) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(session.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
          connect_from(session, session.port + 1);
        } else {
          session.step = Step::GREETING;
          session.deadline = monotonic_ms() + GREETING_TIMEOUT_MS;
        }
      } else if (late) {
        connect_from(session, session.port + 1);
      }
      break;
    }
    case Step::GREETING:
      if (revents & (POLLIN | POLLERR | POLLHUP))
        read_greeting(session);
      else if (late)
        give_up_port(session);
      break;
    case Step::SENDING:
      if (revents & (POLLOUT | POLLERR | POLLHUP)) send_some(session, log);
      // A loader that stopped reading: its port is given up, the log kept.
      if (session.step == Step::SENDING && monotonic_ms() >= session.deadline) {
        session.given_up[session.port] = true;
        close_connection(session);
        session.step = Step::IDLE;
        session.wanted = true;
      }
      break;
    case Step::READY:
      break;
  }
  if (session.step == Step::READY && session.wanted) begin_batch(session, log);
}

bool loader_session_busy(const LoaderSession& session) {
  return session.wanted || session.step == Step::CONNECTING || session.step == Step::GREETING ||
         session.step == Step::SENDING;
}

void loader_session_finish(LoaderSession& session, LoaderLog& log, int timeout_ms) {
  if (session.step != Step::READY && session.step != Step::SENDING) return;
  session.wanted = true;
  const long long until = monotonic_ms() + timeout_ms;
  while (monotonic_ms() < until) {
    if (session.step == Step::READY) {
      if (!session.wanted || loader_log_count(log) == 0) return;
      begin_batch(session, log);
      continue;
    }
    if (session.step != Step::SENDING) return;
    pollfd p{session.fd.get(), POLLOUT, 0};
    poll(&p, 1, static_cast<int>(until - monotonic_ms()));
    send_some(session, log);
  }
}

LoopPart loader_session_part(LoaderSession& session, LoaderLog& log) {
  return LoopPart{[&session](LoopWait& wait) {
                    short events = 0;
                    const int fd = loader_session_fd(session, events);  // sets `events` first
                    wait.watch(fd, events);
                    const int left = loader_session_timeout_ms(session);
                    if (left >= 0) wait.until(monotonic_ms() + left);
                  },
                  // Only the session changes its descriptor, and none of the
                  // parts before it in the round does: the one it waited on
                  // is the one it holds (not watched, it reads as nothing).
                  [&session, &log](const LoopWait& wait) {
                    loader_session_step(session, log, wait.revents(session.fd.get()));
                  }};
}
