#include "serialmon.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board_id.h"
#include "loader_connection.h"
#include "ring.h"
#include "tool_clock.h"
#include "unique_fd.h"

namespace {

// The poll events the relay treats as ready: an end or an error is read
// or written to be found, and a descriptor that is not open fails its read
// or write.
constexpr short READABLE = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short WRITABLE = POLLOUT | POLLERR | POLLNVAL;

// Drops carriage returns (and, from a seremu board, the zero padding) from
// bytes as they arrive, so that what the ring holds is exactly what standard
// output gets, and a short write to it loses nothing.
std::size_t filter(bool seremu, unsigned char* bytes, std::size_t n) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] != 0x0D && !(seremu && bytes[i] == 0x00)) bytes[kept++] = bytes[i];
  return kept;
}

// A tty gives at most a few kilobytes per read; reading on while it has
// more (up to 64 KiB a turn) lets one write to standard output carry them
// all, which spares the reader at the other end a wake-up per read.
void board_to_ring(SerialmonRun& run) {
  std::size_t budget = BOARD_READ_MAX;
  for (bool first = true; budget > 0 && run.state.output.has_space(); first = false) {
    std::size_t room = run.state.output.free_stretch();
    if (room > budget) room = budget;
    ssize_t n = read(run.state.board.fd.get(), run.state.output.write_ptr(), room);
    if (n <= 0) {
      // A port that reports readable and then fails (a board going away)
      // is left alone for a pause, so the loop does not spin on it until
      // udev says it left. EAGAIN only means the tty is empty for now.
      const bool empty_for_now = n < 0 && (errno == EAGAIN || errno == EINTR);
      if (first && !empty_for_now)
        run.state.board_rest_until =
            monotonic_ms() + (n == 0 ? BOARD_REST_AT_END_MS : BOARD_REST_AT_ERROR_MS);
      return;
    }
    run.state.output.added(
        filter(run.state.board.seremu, run.state.output.write_ptr(), static_cast<std::size_t>(n)));
    budget -= static_cast<std::size_t>(n);
  }
}

// Before the tool ends, what the board already sent goes out: the ring,
// and what the port still holds. Standard output may be slow, so each
// write may wait a while, but a reader that takes nothing ends the wait.
void deliver_before_exit(SerialmonRun& run) {
  if (run.state.board.fd) board_to_ring(run);
  while (!run.state.output.empty()) {
    pollfd out{1, POLLOUT, 0};
    if (poll(&out, 1, FINAL_WRITE_WAIT_MS) <= 0) return;
    const ssize_t n = write(1, run.state.output.read_ptr(), run.state.output.filled_stretch());
    if (n <= 0 && errno != EAGAIN && errno != EINTR) return;
    if (n > 0) run.state.output.consumed(static_cast<std::size_t>(n));
  }
}

// False once the errors passed their limit: the tool then ends with
// `fatal_text`, which `fatal` takes, once what the board sent went out
// (serialmon_finish).
bool count_error(SerialmonRun& run, const char* fatal_text, std::string* fatal) {
  if (++run.state.errors <= SERIALMON_ERRORS_MAX) return true;
  run.state.deliver_before_exit = true;
  *fatal = fatal_text;
  return false;
}

bool ring_to_stdout(SerialmonRun& run, std::string* fatal) {
  ssize_t n = write(1, run.state.output.read_ptr(), run.state.output.filled_stretch());
  if (n > 0) run.state.output.consumed(static_cast<std::size_t>(n));
  // The IDE closed its end, or the descriptor is gone: nothing will ever be
  // read again, and keeping the bytes would only spin.
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    *fatal = std::string("Unable to write to standard output (") + std::strerror(errno) + "), ending\n";
    return false;
  }
  return true;
}

bool stdin_to_ring(SerialmonRun& run, std::string* fatal) {
  std::size_t room = run.state.input.free_stretch();
  if (run.state.board.seremu && room > SEREMU_REPORT) room = SEREMU_REPORT;
  ssize_t n = read(0, run.state.input.write_ptr(), room);
  if (n > 0) {
    run.state.input.added(static_cast<std::size_t>(n));
  } else if (n == 0) {
    return count_error(run, "stdin reading all zero\n", fatal);
  } else if (errno != EINTR && errno != EAGAIN) {
    *fatal = "error reading stdin\n";
    return false;
  }
  return true;
}

void ring_to_board(SerialmonRun& run) {
  // A board that fails a write is gone: udev's removal closes it, and what
  // it did not take waits for the next one.
  std::size_t taken = 0;
  board_port_write(run.state.board, run.state.input.read_ptr(), run.state.input.filled_stretch(), &taken,
                   nullptr);
  run.state.input.consumed(taken);
}

bool open_port(SerialmonRun& run, const UsbDevice& d) {
  if (board_port_open(d, run.state.board, nullptr)) return true;
  std::fprintf(stderr, "Unable to open %s\n", d.devnode.c_str());
  loader_verbose(run.loader.log, "can't open %s\n", d.devnode.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace

void port_open(SerialmonRun& run, const UsbDevice& d) {
  if (run.state.board.fd && d.location == run.state.wanted && d.has_subsystem &&
      (d.subsystem == "tty" || d.subsystem == "hidraw") && board_port_replaced(run.state.board, d)) {
    loader_log(run.loader.log, "Reopening %s\n", d.devnode.c_str());
    run.state.board.fd.reset();
  }
  if (!run.state.board.fd && d.location == run.state.wanted && d.has_subsystem) {
    if (d.subsystem == "tty") {
      if (open_port(run, d)) {
        std::fprintf(stderr, "Opened %s %s\n", d.devnode.c_str(), usb_type_name(d.vid, d.pid, d.version));
        loader_verbose(run.loader.log, "open serial %s\n", d.devnode.c_str());
        std::string err;
        if (!board_port_make_raw(run.state.board, d, &err)) std::fprintf(stderr, "%s\n", err.c_str());
        // The IDE 1.8.x monitor starts from what the board sends from now on.
        board_port_discard_input(run.state.board);
        std::fflush(stderr);
      }
    } else if (d.subsystem == "hidraw") {
      if (d.ifacenum != seremu_interface(d.vid, d.pid)) {
        loader_verbose(run.loader.log, "opps, hidraw on interface %d\n", d.ifacenum);
      } else if (open_port(run, d)) {
        std::fprintf(stderr, "Opened %s %s\n", d.devnode.c_str(), usb_type_name(d.vid, d.pid, d.version));
        loader_verbose(run.loader.log, "open seremu %s\n", d.devnode.c_str());
        board_port_start_seremu(run.state.board);
        std::fflush(stderr);
      }
    }
  }
  loader_session_flush(run.loader.session);
}

UsbHooks serialmon_hooks(SerialmonRun& run) {
  return UsbHooks{[&run](const UsbDevice& d) { port_open(run, d); },
                  [&run](const UsbDevice& d) { port_close(run, d); }};
}

void port_close(SerialmonRun& run, const UsbDevice& d) {
  if (run.state.board.fd && d.location == run.state.wanted) {
    std::fprintf(stderr, "Disconnect %s\n", d.devnode.c_str());
    std::fflush(stderr);
    loader_log(run.loader.log, "Disconnected %s\n", d.devnode.c_str());
    run.state.board.fd.reset();
  }
  loader_session_flush(run.loader.session);
}

void serialmon_prepare(const SerialmonRun& run, LoopWait& wait) {
  if (!run.state.output.empty()) wait.watch(1, POLLOUT);
  // Standard input is read in pieces of at least STDIN_READ_MIN: once a
  // paste has filled the ring, reading each few kilobytes the board takes
  // would cost a wake-up and a read for little.
  if (run.state.input.free_total() >= STDIN_READ_MIN) wait.watch(0, POLLIN);
  if (!run.state.board.fd) return;
  const long long now = monotonic_ms();
  if (run.state.output.has_space()) {
    if (now < run.state.board_rest_until)
      wait.until(run.state.board_rest_until);
    else
      wait.watch(run.state.board.fd.get(), POLLIN);
  }
  if (run.state.input.empty()) return;
  // A seremu report waits out its gap in the wait, not in a spin: the port
  // is asked for writability only once the gap has passed.
  const double gap = run.state.board.seremu ? seremu_wait(run.state.board) : 0;
  if (gap > 0)
    // Rounded up by adding a microsecond rather than with ceil(), which
    // would load the maths library into a tool kept small in memory.
    wait.until_us(monotonic_us() + static_cast<long long>(gap * 1e6) + 1);
  else
    wait.watch(run.state.board.fd.get(), POLLOUT);
}

bool serialmon_relay(SerialmonRun& run, const LoopWait& wait, std::string* fatal) {
  const short board = wait.revents(run.state.board.fd.get());
  if (board & READABLE) board_to_ring(run);
  // Bytes just read go out in the same turn when standard output takes
  // them; a full pipe only answers EAGAIN and they wait for the next.
  if (!run.state.output.empty() && !ring_to_stdout(run, fatal)) return false;
  if ((wait.revents(0) & READABLE) && !stdin_to_ring(run, fatal)) return false;
  // Likewise toward a tty: bytes just read from standard input are offered
  // to the board in the same turn (a full tty only answers EAGAIN), which
  // saves a wait per chunk.
  if (run.state.board.fd && ((board & WRITABLE) || (!run.state.board.seremu && !run.state.input.empty())))
    ring_to_board(run);
  return true;
}

bool serialmon_wait_failed(SerialmonRun& run, std::string* fatal) {
  // Named for the select() of old, as users' logs have always had it.
  return count_error(run, "error in select\n", fatal);
}

void serialmon_finish(SerialmonRun& run) {
  if (run.state.deliver_before_exit) deliver_before_exit(run);
}
