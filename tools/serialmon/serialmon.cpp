#include "serialmon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board_id.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "ring.h"
#include "tool_clock.h"
#include "tool_handles.h"

namespace {

// The rings sit in zero-filled storage and are touched only as bytes pass,
// so an idle monitor stays small in memory.
struct MonitorState {
  std::string wanted;
  BoardPort board;
  int errors = 0;
  Ring<OUTPUT_RING> output;
  Ring<INPUT_RING> input;
};

MonitorState state;

// Drops carriage returns (and, from a seremu board, the zero padding) from
// bytes as they arrive, so that what the ring holds is exactly what standard
// output gets, and a short write to it loses nothing.
std::size_t filter(unsigned char* bytes, std::size_t n) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] != 0x0D && !(state.board.seremu && bytes[i] == 0x00)) bytes[kept++] = bytes[i];
  return kept;
}

// A tty gives at most a few kilobytes per read; reading on while it has
// more (up to 64 KiB a turn) lets one write to standard output carry them
// all, which spares the reader at the other end a wake-up per read.
void board_to_ring() {
  std::size_t budget = BOARD_READ_MAX;
  for (bool first = true; budget > 0 && state.output.has_space(); first = false) {
    std::size_t room = state.output.free_stretch();
    if (room > budget) room = budget;
    ssize_t n = read(state.board.fd.get(), state.output.write_ptr(), room);
    if (n <= 0) {
      // A port that reports readable and then fails (a board going away)
      // gets a pause, so the loop does not spin on it until udev says it
      // left. EAGAIN only means the tty is empty for now.
      const bool empty_for_now = n < 0 && (errno == EAGAIN || errno == EINTR);
      if (first && !empty_for_now) usleep(n == 0 ? 5000 : 15000);
      return;
    }
    state.output.added(filter(state.output.write_ptr(), static_cast<std::size_t>(n)));
    budget -= static_cast<std::size_t>(n);
  }
}

// Before the tool ends, what the board already sent goes out: the ring,
// and what the port still holds. Standard output may be slow, so each
// write may wait a while, but a reader that takes nothing ends the wait.
void deliver_before_exit() {
  if (state.board.fd) board_to_ring();
  while (!state.output.empty()) {
    pollfd out{1, POLLOUT, 0};
    if (poll(&out, 1, FINAL_WRITE_WAIT_MS) <= 0) return;
    const ssize_t n = write(1, state.output.read_ptr(), state.output.filled_stretch());
    if (n <= 0 && errno != EAGAIN && errno != EINTR) return;
    if (n > 0) state.output.consumed(static_cast<std::size_t>(n));
  }
}

// False once the errors passed their limit: the tool then ends with
// `fatal_text`, which `fatal` takes.
bool count_error(const char* fatal_text, std::string* fatal) {
  if (++state.errors <= SERIALMON_ERRORS_MAX) return true;
  deliver_before_exit();
  *fatal = fatal_text;
  return false;
}

bool ring_to_stdout(std::string* fatal) {
  ssize_t n = write(1, state.output.read_ptr(), state.output.filled_stretch());
  if (n > 0) state.output.consumed(static_cast<std::size_t>(n));
  // The IDE closed its end, or the descriptor is gone: nothing will ever be
  // read again, and keeping the bytes would only spin.
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    *fatal = std::string("Unable to write to standard output (") + std::strerror(errno) + "), ending\n";
    return false;
  }
  return true;
}

bool stdin_to_ring(std::string* fatal) {
  std::size_t room = state.input.free_stretch();
  if (state.board.seremu && room > SEREMU_REPORT) room = SEREMU_REPORT;
  ssize_t n = read(0, state.input.write_ptr(), room);
  if (n > 0) {
    state.input.added(static_cast<std::size_t>(n));
  } else if (n == 0) {
    return count_error("stdin reading all zero\n", fatal);
  } else if (errno != EINTR && errno != EAGAIN) {
    *fatal = "error reading stdin\n";
    return false;
  }
  return true;
}

void ring_to_board() {
  const long w = board_port_write(state.board, state.input.read_ptr(), state.input.filled_stretch());
  if (w > 0) state.input.consumed(static_cast<std::size_t>(w));
}

bool open_port(LoaderClient& loader, const UsbDevice& d) {
  if (board_port_open(d, state.board)) return true;
  std::fprintf(stderr, "Unable to open %s\n", d.devnode.c_str());
  loader_verbose(loader.log, "can't open %s\n", d.devnode.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace

void serialmon_set_location(const std::string& location) { state.wanted = location; }

void port_open(LoaderClient& loader, const UsbDevice& d) {
  if (state.board.fd && d.location == state.wanted && d.has_subsystem &&
      (d.subsystem == "tty" || d.subsystem == "hidraw") && board_port_replaced(state.board, d)) {
    loader_log(loader.log, "Reopening %s\n", d.devnode.c_str());
    state.board.fd.reset();
  }
  if (!state.board.fd && d.location == state.wanted && d.has_subsystem) {
    if (d.subsystem == "tty") {
      if (open_port(loader, d)) {
        std::fprintf(stderr, "Opened %s %s\n", d.devnode.c_str(), usb_type_name(d.vid, d.pid, d.version));
        loader_verbose(loader.log, "open serial %s\n", d.devnode.c_str());
        const char* step = "";
        if (!board_port_make_raw(state.board, step)) {
          if (std::strcmp(step, "get") == 0)
            std::fprintf(stderr, "Unable to get settings for %s\n", d.devnode.c_str());
          else
            std::fprintf(stderr, "Unable to configure %s\n", d.devnode.c_str());
          tcflush(state.board.fd.get(), TCIFLUSH);
        }
        std::fflush(stderr);
      }
    } else if (d.subsystem == "hidraw") {
      if (d.ifacenum != seremu_interface(d.vid, d.pid)) {
        loader_verbose(loader.log, "opps, hidraw on interface %d\n", d.ifacenum);
      } else if (open_port(loader, d)) {
        std::fprintf(stderr, "Opened %s %s\n", d.devnode.c_str(), usb_type_name(d.vid, d.pid, d.version));
        loader_verbose(loader.log, "open seremu %s\n", d.devnode.c_str());
        board_port_start_seremu(state.board);
        std::fflush(stderr);
      }
    }
  }
  loader_session_flush(loader.session);
}

void port_close(LoaderClient& loader, const UsbDevice& d) {
  if (state.board.fd && d.location == state.wanted) {
    std::fprintf(stderr, "Disconnect %s\n", d.devnode.c_str());
    std::fflush(stderr);
    loader_log(loader.log, "Disconnected %s\n", d.devnode.c_str());
    state.board.fd.reset();
  }
  loader_session_flush(loader.session);
}

std::string serialmon_loop(LoaderClient& loader, int monitor_fd) {
  std::string fatal;
  for (;;) {
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int top = monitor_fd;
    FD_SET(monitor_fd, &readable);
    if (!state.output.empty()) FD_SET(1, &writable);
    // Standard input is read in pieces of at least STDIN_READ_MIN: once a
    // paste has filled the ring, reading each few kilobytes the board takes
    // would cost a wake-up and a read for little.
    if (state.input.free_total() >= STDIN_READ_MIN) FD_SET(0, &readable);
    if (state.board.fd) {
      if (state.output.has_space()) FD_SET(state.board.fd.get(), &readable);
      if (!state.input.empty()) FD_SET(state.board.fd.get(), &writable);
      if (state.board.fd.get() > top) top = state.board.fd.get();
    }
    // A seremu report waits out its gap in select, not in a spin: the port
    // is asked for writability only once the gap has passed.
    timeval gap{};
    timeval* timeout = nullptr;
    if (state.board.fd && state.board.seremu && !state.input.empty()) {
      const double wait = seremu_wait(state.board);
      if (wait > 0) {
        FD_CLR(state.board.fd.get(), &writable);
        gap.tv_usec = static_cast<suseconds_t>(wait * 1e6);
        timeout = &gap;
      }
    }
    // The log reaches the loader from inside this loop, so a listener on a
    // loader port that never answers delays no board.
    short session_events = 0;
    const int session_fd = loader_session_fd(loader.session, session_events);
    if (session_fd >= 0) {
      if (session_events & POLLIN) FD_SET(session_fd, &readable);
      if (session_events & POLLOUT) FD_SET(session_fd, &writable);
      if (session_fd > top) top = session_fd;
    }
    timeval session_wait{};
    const int session_ms = loader_session_timeout_ms(loader.session);
    if (session_ms >= 0 && (!timeout || session_ms < timeout->tv_sec * 1000 + timeout->tv_usec / 1000)) {
      session_wait.tv_sec = session_ms / 1000;
      session_wait.tv_usec = static_cast<suseconds_t>(session_ms % 1000) * 1000;
      timeout = &session_wait;
    }
    const bool selected = select(top + 1, &readable, &writable, nullptr, timeout) >= 0;
    if (!selected) {
      if (!count_error("error in select\n", &fatal)) return fatal;
      // The sets are unchanged after a failed select: go on with what was
      // asked (the session alone waits for a real answer).
    }
    if (state.board.fd && FD_ISSET(state.board.fd.get(), &readable)) board_to_ring();
    // Bytes just read go out in the same turn when standard output takes
    // them; a full pipe only answers EAGAIN and they wait for the next.
    if ((FD_ISSET(1, &writable) || !state.output.empty()) && !ring_to_stdout(&fatal)) return fatal;
    if (FD_ISSET(0, &readable) && !stdin_to_ring(&fatal)) return fatal;
    // Likewise toward a tty: bytes just read from standard input are offered
    // to the board in the same turn (a full tty only answers EAGAIN), which
    // saves a select per chunk.
    if (state.board.fd &&
        (FD_ISSET(state.board.fd.get(), &writable) || (!state.board.seremu && !state.input.empty())))
      ring_to_board();
    if (FD_ISSET(monitor_fd, &readable) && usb_monitor_event(loader)) loader_session_flush(loader.session);
    short revents = 0;
    if (selected && session_fd >= 0 && FD_ISSET(session_fd, &readable)) revents |= POLLIN;
    if (selected && session_fd >= 0 && FD_ISSET(session_fd, &writable)) revents |= POLLOUT;
    loader_session_step(loader.session, loader.log, revents);
  }
}
