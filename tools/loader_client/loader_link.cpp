/*
 * Moves one LoaderLink through connecting, greeting and open without ever blocking. A loop asks
 * loader_link_prepare what to wait for and hands the poll result to loader_link_ready, which
 * reads, sends or changes step. While no greeting is accepted, each failure leads through
 * refuse_port back to loader_link_open, one port further on, until the ports run out and the link
 * stays CLOSED.
 */
#include "loader_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <utility>

#include "tool_clock.h"

namespace {

using Step = LoaderLinkStep;

// A greeting longer than this is no loader's.
constexpr std::size_t GREETING_LINE_SIZE = RECEIVE_BUFFER_SIZE;

// Clears only what belongs to one connection. The given-up ports and said_too_long stay, since
// they hold across connections.
void reset_connection(LoaderLink& link) {
  link.fd.reset();
  link.step = Step::CLOSED;
  link.port = -1;
  link.reading = false;
  link.peer_closed = false;
  link.broken = false;
  link.out.clear();
  link.sent = 0;
  // Bytes left from another peer (a stranger on an earlier port) must
  // never be read as this one's greeting or reply.
  loader_reader_clear(link.in);
}

// The port's holder is not a loader that answers: the next port, and in
// the background this one is not tried again this run.
void refuse_port(LoaderLink& link, bool give_up) {
  // Taken before loader_link_open, whose reset puts port back to -1.
  const int next = link.port + 1;
  if (give_up && link.background) link.given_up[link.port] = true;
  loader_link_open(link, next);
}

void finish_connect(LoaderLink& link) {
  int error = 0;
  socklen_t length = sizeof error;
  // Poll reports a finished connect the same way whether it worked or failed; SO_ERROR tells
  // which.
  if (getsockopt(link.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    refuse_port(link, false);
    return;
  }
  link.step = Step::GREETING;
  // The greeting gets a full time-out of its own, so one port can take up to 5500 + 5500 = 11000
  // ms.
  link.deadline = monotonic_ms() + GREETING_TIMEOUT_MS;
}

// Reads what the socket holds now into the receive buffer; notes a close.
void receive(LoaderLink& link) {
  for (;;) {
    std::size_t room = 0;
    char* space = loader_reader_space(link.in, &room);
    // A full buffer must end the loop here: recv with no room returns 0, which would pass for a
    // close. The rest stays in the socket until a line is taken.
    if (room == 0) return;
    const ssize_t n = recv(link.fd.get(), space, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      link.peer_closed = true;
      return;
    }
    loader_reader_added(link.in, static_cast<std::size_t>(n));
  }
}

void read_greeting(LoaderLink& link, LoaderLog& log) {
  receive(link);
  char line[GREETING_LINE_SIZE];
  // The line is looked for before the close, so a greeting whose sender hung up right after it
  // still counts. Without a whole line the link stays in GREETING and the deadline keeps running.
  if (loader_link_take_line(link, log, line, sizeof line)) {
    if (loader_parse_greeting(line, &link.version))
      link.step = Step::OPEN;
    else
      refuse_port(link, true);
    return;
  }
  if (link.peer_closed) refuse_port(link, false);
}

void send_some(LoaderLink& link) {
  while (link.sent < link.out.size() && !link.broken) {
    const ssize_t n = send(link.fd.get(), link.out.data() + link.sent, link.out.size() - link.sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The link stays OPEN after a failed send, so replies that already arrived can still be read.
    if (n <= 0) {
      link.broken = true;
      return;
    }
    link.sent += static_cast<std::size_t>(n);
  }
  // A partly sent queue keeps its bytes and moves only the offset: if 3000 of 5000 bytes go out,
  // the next call starts at byte 3000.
  if (link.sent == link.out.size()) {
    link.out.clear();
    link.sent = 0;
  }
}

}  // namespace

void loader_link_open(LoaderLink& link, int from) {
  reset_connection(link);
  link.no_socket = false;
  // After the last port, index 2, refuse_port passes 3: the loop does not run and the link stays
  // CLOSED from the reset.
  for (int i = from; i < LOADER_PORT_COUNT; ++i) {
    if (link.given_up[i]) continue;
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      link.no_socket = true;
      return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(LOADER_PORTS[i]));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    const int r = connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // An immediate failure moves on to the next port, and fd closes its socket as it goes out of
    // scope.
    if (r != 0 && errno != EINPROGRESS) continue;
    link.fd = std::move(fd);
    link.port = i;
    link.step = r == 0 ? Step::GREETING : Step::CONNECTING;
    link.deadline = monotonic_ms() + GREETING_TIMEOUT_MS;
    return;
  }
}

void loader_link_prepare(const LoaderLink& link, LoopWait& wait) {
  switch (link.step) {
    case Step::CLOSED:
      return;
    case Step::CONNECTING:
      wait.watch(link.fd.get(), POLLOUT);
      wait.until(link.deadline);
      return;
    case Step::GREETING:
      wait.watch(link.fd.get(), POLLIN);
      wait.until(link.deadline);
      return;
    case Step::OPEN:
      if (loader_link_sending(link)) wait.watch(link.fd.get(), POLLOUT);
      // A socket whose peer closed stays readable, so watching it further would wake the loop
      // every round.
      if (link.reading && !link.peer_closed) wait.watch(link.fd.get(), POLLIN);
      return;
  }
}

void loader_link_ready(LoaderLink& link, LoaderLog& log, short revents) {
  // Lateness counts only when the poll brought no event: a connect or greeting that arrives right
  // at the deadline is still handled.
  const bool late = monotonic_ms() >= link.deadline;
  switch (link.step) {
    case Step::CLOSED:
      return;
    case Step::CONNECTING:
      if (revents & (POLLOUT | POLLERR | POLLHUP))
        finish_connect(link);
      else if (late)
        refuse_port(link, false);
      return;
    case Step::GREETING:
      if (revents & (POLLIN | POLLERR | POLLHUP))
        read_greeting(link, log);
      else if (late)
        refuse_port(link, true);
      return;
    case Step::OPEN:
      if (loader_link_sending(link) && (revents & (POLLOUT | POLLERR | POLLHUP))) send_some(link);
      if (link.reading && (revents & (POLLIN | POLLERR | POLLHUP))) receive(link);
      return;
  }
}

void loader_link_send(LoaderLink& link, const std::string& bytes) {
  // New bytes go behind unsent ones, which keeps commands in order; what the socket does not take
  // now waits for loader_link_ready.
  link.out += bytes;
  send_some(link);
}

bool loader_link_sending(const LoaderLink& link) { return !link.broken && link.sent < link.out.size(); }

bool loader_link_take_line(LoaderLink& link, LoaderLog& log, char* line, std::size_t capacity) {
  bool dropped_long = false;
  const bool got = loader_take_line(link.in, line, capacity, &dropped_long);
  if (dropped_long && !link.said_too_long)
    loader_verbose(log, "Dropped a loader line longer than %d bytes\n",
                   static_cast<int>(RECEIVE_BUFFER_SIZE));
  link.said_too_long = link.said_too_long || dropped_long;
  return got;
}

void loader_link_drain(LoaderLink& link) {
  // A late "Ok" or the end of a reply that timed out must not answer the
  // next command: everything waiting goes, partial lines included.
  loader_reader_clear(link.in);
  if (!link.fd) return;
  for (;;) {
    char junk[256];
    const ssize_t n = recv(link.fd.get(), junk, sizeof junk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) link.peer_closed = true;
    if (n <= 0) return;
  }
}

void loader_link_close(LoaderLink& link, bool stalled) {
  // Must come before the reset, which forgets the port. An adopted link has port -1 and so no
  // entry to mark.
  if (stalled && link.background && link.port >= 0) link.given_up[link.port] = true;
  reset_connection(link);
}

void loader_link_adopt(LoaderLink& link, unique_fd fd) {
  reset_connection(link);
  const int flags = fcntl(fd.get(), F_GETFL);
  // receive() reads until the socket would block; on a blocking descriptor its last recv would
  // hang.
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  link.fd = std::move(fd);
  link.step = Step::OPEN;
}
