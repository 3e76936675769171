#include "monitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board_id.h"
#include "board_port.h"
#include "client_command.h"
#include "kestrokit_vendor.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "ring.h"
#include "tool_clock.h"
#include "udev_rules.h"
#include "usb_tree.h"

bool apply_baudrate(const BoardPort& port, const std::string& value, std::string* err) {
  return board_port_set_rate(port, value, err);
}

bool apply_dtr(const BoardPort& port, const std::string& value, std::string* err) {
  return board_port_set_line(port, ModemLine::DTR, value == "on", err);
}

bool apply_rts(const BoardPort& port, const std::string& value, std::string* err) {
  return board_port_set_line(port, ModemLine::RTS, value == "on", err);
}

namespace {

// A board the user may not open is, almost always, one whose udev rules were
// never installed or predate it. The IDE shows nothing else of Kestrokit, so
// the error answer is where the user has to learn the fix.
constexpr const char* RULES_ADVICE =
    ". The udev rules that let users open Kestro boards are missing or out of date: "
    "download " KESTROKIT_RULES_URL " and install it as " KESTROKIT_RULES_PATH
    " (sudo cp " KESTROKIT_RULES_NAME " " KESTROKIT_RULES_DIR
    "/), then unplug the board and plug it in again.";

void init_settings(MonitorRun& run) {
  for (std::size_t i = 0; i < MONITOR_SETTING_COUNT; ++i)
    if (run.state.selected[i].empty()) run.state.selected[i] = MONITOR_SETTINGS[i].initial;
}

ClientValue describe_answer(const MonitorRun& run) {
  ClientValue params = ClientValue::object();
  for (std::size_t i = 0; i < MONITOR_SETTING_COUNT; ++i) {
    const SettingRow& row = MONITOR_SETTINGS[i];
    ClientValue values = ClientValue::array();
    for (const char* v : row.values) values.push_back(v);
    params[row.name] = {{"label", row.label},
                        {"type", "enum"},
                        {"value", std::move(values)},
                        {"selected", run.state.selected[i]}};
  }
  return {
      {"eventType", "describe"},
      {"message", "OK"},
      {"port_description", {{"protocol", KESTRO_PROTOCOL}, {"configuration_parameters", std::move(params)}}}};
}

// Applies `value` of setting `row` to the open board. False with `err`
// when the port refuses it. An emulated serial port has no rate or modem
// lines and takes every setting without effect.
bool apply_setting(const BoardPort& board, const SettingRow& row, const std::string& value,
                   std::string* err) {
  if (!board.fd || board.seremu) return true;
  std::string why;
  if (row.apply(board, value, &why)) return true;
  *err = std::string("The port refused ") + row.name + " " + value + " (" + why + ")";
  return false;
}

// Opens the board `d` when it is the wanted one and offers a port now.
// Returns false with `why` when it is there but cannot be opened.
bool open_board(MonitorRun& run, const UsbDevice& d, std::string& why) {
  const PortKind kind = board_port_kind(d);
  if (kind == PortKind::NONE) return true;
  bool denied = false;
  if (!board_port_open(d, run.state.board, &why, &denied)) {
    if (denied) why += RULES_ADVICE;
    loader_log(run.loader.log, "%s\n", why.c_str());
    return false;
  }
  if (kind == PortKind::SEREMU) {
    board_port_start_seremu(run.state.board);
  } else {
    // What the board sent before it was opened stays: a board that
    // prints as soon as its port opens, as after every upload, would lose
    // its first lines.
    std::string raw_err;
    if (!board_port_make_raw(run.state.board, d, &raw_err))
      loader_log(run.loader.log, "%s\n", raw_err.c_str());
    // A refused setting leaves the port as it was; the client hears of it
    // when it sets it again, and the log and standard error say so now.
    for (std::size_t i = 0; i < MONITOR_SETTING_COUNT; ++i) {
      std::string err;
      if (!apply_setting(run.state.board, MONITOR_SETTINGS[i], run.state.selected[i], &err)) {
        loader_log(run.loader.log, "%s: %s\n", d.devnode.c_str(), err.c_str());
        std::fprintf(stderr, "kestro_monitor: %s: %s\n", d.devnode.c_str(), err.c_str());
      }
    }
  }
  loader_log(run.loader.log, "Opened %s %s\n", d.devnode.c_str(), usb_type_name(d.vid, d.pid, d.version));
  return true;
}

// The board comes back after an upload, a reset or a replug: the relay
// resumes on it, at the same location, with the same settings.
bool board_wanted(MonitorRun& run) {
  return run.state.phase == MonitorPhase::FINDING_BOARD || run.state.phase == MonitorPhase::CONNECTING ||
         run.state.phase == MonitorPhase::RELAYING;
}

void on_changed(MonitorRun& run, const UsbDevice& d) {
  if (!board_wanted(run) || d.location != run.state.location) return;
  if (run.state.board.fd && board_port_replaced(run.state.board, d)) run.state.board.fd.reset();
  std::string why;
  if (!run.state.board.fd && !open_board(run, d, why)) run.state.board.fd.reset();
  // Opened again: no retry is due.
  if (run.state.board.fd) run.state.board_retry_at = 0;
}

void on_removed(MonitorRun& run, const UsbDevice& d) {
  if (!board_wanted(run) || d.location != run.state.location) return;
  if (run.state.board.fd) loader_log(run.loader.log, "Disconnected %s\n", d.devnode.c_str());
  run.state.board.fd.reset();
  // udev tells of the board from here on: no retry, and its next hang-up
  // starts from the shortest pause again.
  run.state.board_retry_at = 0;
  run.state.board_retry_ms = BOARD_RETRY_MS;
}

// The board's tty hung up or failed before udev says anything: it is
// treated as gone. Its descriptor would report the hang-up to every poll,
// asked for or not, so it is closed, and the board is opened again when
// udev reports it, or at the next retry while udev still lists it. A port
// that hangs up again at once waits twice as long each time: every open
// sets DTR, which resets some boards.
void board_lost(MonitorRun& run) {
  loader_log(run.loader.log, "Disconnected %s: the port hung up\n", run.state.location.c_str());
  run.state.board.fd.reset();
  run.state.board_retry_at = monotonic_ms() + run.state.board_retry_ms;
}

void retry_board(MonitorRun& run) {
  run.state.board_retry_at = 0;
  for (const UsbDevice& d : run.tree.devices)
    if (d.location == run.state.location) on_changed(run, d);
  run.state.board_retry_ms = std::min(run.state.board_retry_ms * 2, BOARD_RETRY_MAX_MS);
  if (!run.state.board.fd) run.state.board_retry_at = monotonic_ms() + run.state.board_retry_ms;
}

// Starts the connection to the client's address without waiting for it:
// CONNECTING until the socket is writable or its deadline passes.
bool start_connect(MonitorRun& run, const std::string& address, std::string& why) {
  sockaddr_in addr{};
  if (!parse_client_address(address, addr)) {
    why = "Invalid address " + address + ": the monitor connects to IPV4:PORT";
    return false;
  }
  unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    why = std::string("Unable to make a socket: ") + std::strerror(errno);
    return false;
  }
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    why = "Unable to connect to " + address + ": " + std::strerror(errno);
    return false;
  }
  run.state.client = std::move(fd);
  run.state.phase = MonitorPhase::CONNECTING;
  run.state.deadline = monotonic_ms() + MONITOR_CONNECT_TIMEOUT_MS;
  return true;
}

void close_all(MonitorRun& run) {
  run.state.board.fd.reset();
  run.state.board_retry_at = 0;
  run.state.board_retry_ms = BOARD_RETRY_MS;
  run.state.client.reset();
  run.state.to_client.read_at = run.state.to_client.write_at = 0;
  run.state.to_board.read_at = run.state.to_board.write_at = 0;
  run.state.location.clear();
  run.state.phase = MonitorPhase::IDLING;
}

void open_command(MonitorRun& run, const ClientCommand& command, std::string* fatal) {
  if (command.args.size() != 2)
    return client_error(run.client, "open", "OPEN needs the client's address and the board's");
  const std::string& board = command.args[1];
  // The board is looked for only now: a client that starts the monitor to
  // read its settings opens no device.
  run.state.location = board;
  run.state.phase = MonitorPhase::FINDING_BOARD;
  std::string why;
  if (!run.state.discovery_started) {
    run.state.discovery_started = true;
    std::string err;
    if (!usb_discovery_start(run.tree, run.loader,
                             UsbHooks{[&run](const UsbDevice& d) { on_changed(run, d); },
                                      [&run](const UsbDevice& d) { on_removed(run, d); }},
                             &err)) {
      *fatal = err;
      return;
    }
    loader_session_flush(run.loader.session);
  } else {
    for (const UsbDevice& d : run.tree.devices)
      if (d.location == board && !run.state.board.fd) on_changed(run, d);
  }
  bool present = false;
  for (const UsbDevice& d : run.tree.devices)
    if (d.location == board && board_port_kind(d) != PortKind::NONE) {
      present = true;
      if (!run.state.board.fd && !open_board(run, d, why)) break;
    }
  if (!run.state.board.fd) {
    close_all(run);
    if (why.empty())
      why = present ? "The board at " + board + " cannot be opened" : "No Kestro board at " + board;
    return client_error(run.client, "open", why);
  }
  if (!start_connect(run, command.args[0], why)) {
    close_all(run);
    return client_error(run.client, "open", why);
  }
  // The answer comes when the connection is made (connect_step).
}

// The connection to the client's address is made, refused, or too late.
void connect_step(MonitorRun& run, short revents) {
  int error = 0;
  if (revents & (POLLOUT | POLLERR | POLLHUP)) {
    socklen_t length = sizeof error;
    if (getsockopt(run.state.client.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  } else if (monotonic_ms() >= run.state.deadline) {
    error = ETIMEDOUT;
  } else {
    return;
  }
  if (error == 0) {
    run.state.phase = MonitorPhase::RELAYING;
    client_ok(run.client, "open");
    return;
  }
  close_all(run);
  client_error(run.client, "open", std::string("Unable to connect to the client: ") + std::strerror(error));
}

template <std::size_t N>
void read_into(int fd, Ring<N>& ring, bool seremu, bool& ended) {
  for (int turn = 0; turn < 16 && ring.has_space(); ++turn) {
    const ssize_t n = read(fd, ring.write_ptr(), ring.free_stretch());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      ended = true;
      return;
    }
    std::size_t kept = static_cast<std::size_t>(n);
    if (seremu) {
      // An emulated serial report is padded with zeros after its bytes.
      unsigned char* p = ring.write_ptr();
      kept = 0;
      for (ssize_t i = 0; i < n; ++i)
        if (p[i] != 0) p[kept++] = p[i];
    }
    ring.added(kept);
  }
}

// Writes what the board takes now. False with `err` when the board failed
// (it went away); a full port only waits. In a session the failed board
// shows to the next poll as a hang-up, which closes it; a drain ends.
bool write_to_board(BoardPort& board, Ring<MONITOR_RING>& ring, std::string* err = nullptr) {
  while (board.fd && !ring.empty()) {
    std::size_t taken = 0;
    if (!board_port_write(board, ring.read_ptr(), ring.filled_stretch(), &taken, err)) return false;
    if (taken == 0) break;
    ring.consumed(taken);
  }
  return true;
}

// The monitor closes the board and says why.
void port_closed(MonitorRun& run, const char* why) {
  loader_log(run.loader.log, "Client connection closed: %s\n", why);
  close_all(run);
  client_send(run.client, {{"eventType", "port_closed"}, {"message", why}});
}

// The session's board, what its client sent, and (unless it ended) its
// connection become a drain, and the session is closed; `session` keeps
// it in DRAINING until the drain ends. A board that is away gets nothing.
void start_drain(MonitorRun& run, bool session) {
  MonitorState& state = run.state;
  const bool owed = static_cast<bool>(state.board.fd);
  if (owed) {
    Drain drain;
    drain.board = std::move(state.board);
    // Not `make_unique`: its zero-filling would touch every page.
    drain.to_board.reset(new Ring<MONITOR_RING>);
    Ring<MONITOR_RING>& ring = *drain.to_board;
    while (!state.to_board.empty()) {
      const std::size_t n = state.to_board.filled_stretch();
      std::memcpy(ring.write_ptr(), state.to_board.read_ptr(), n);
      ring.added(n);
      state.to_board.consumed(n);
    }
    drain.client = std::move(state.client);
    drain.deadline = monotonic_ms() + MONITOR_DRAIN_MS;
    drain.session = session;
    state.drains.push_back(std::move(drain));
  }
  close_all(run);
  if (owed && session) state.phase = MonitorPhase::DRAINING;
}

// The client ended its connection. Everything it sent before its end goes
// to the board first, within the board's own pace and MONITOR_DRAIN_MS; a
// board that is away gets nothing, and the port closes at once.
void client_ended(MonitorRun& run) {
  run.state.client.reset();
  if (!run.state.board.fd || run.state.to_board.empty())
    return port_closed(run, "the client closed the connection");
  start_drain(run, true);
}

// One drain's round. True once it has ended: its bytes are through and
// its client has nothing more, or the board failed (`why` says how), or
// its time is up.
bool drain_step(Drain& drain, const LoopWait& wait, std::string* why) {
  if (monotonic_ms() >= drain.deadline) return true;
  if (wait.revents(drain.board.fd.get()) & (POLLHUP | POLLERR)) return true;
  Ring<MONITOR_RING>& ring = *drain.to_board;
  if (drain.client) {
    const bool nothing_yet = ring.empty();
    const std::uint32_t before = ring.write_at;
    bool ended = false;
    read_into(drain.client.get(), ring, false, ended);
    // Everything on its way at the end has arrived once a read finds
    // nothing: the client's last write came before its CLOSE.
    if (ended || (nothing_yet && ring.write_at == before)) drain.client.reset();
  }
  if (!write_to_board(drain.board, ring, why)) return true;
  return ring.empty() && !drain.client;
}

void run_drains(MonitorRun& run, const LoopWait& wait) {
  auto& drains = run.state.drains;
  for (std::size_t i = 0; i < drains.size();) {
    std::string why;
    if (!drain_step(drains[i], wait, &why)) {
      ++i;
      continue;
    }
    if (!why.empty()) loader_log(run.loader.log, "A drain to the board ended early: %s\n", why.c_str());
    const bool session = drains[i].session;
    drains.erase(drains.begin() + static_cast<std::ptrdiff_t>(i));
    if (session && run.state.phase == MonitorPhase::DRAINING)
      port_closed(run, "the client closed the connection");
  }
  if (run.state.quit_at && !run.state.quit_answered &&
      (drains.empty() || monotonic_ms() >= run.state.quit_at)) {
    client_answer_quit(run.client);
    run.state.quit_answered = true;
  }
}

void prepare_drains(const MonitorRun& run, LoopWait& wait) {
  for (const Drain& drain : run.state.drains) {
    wait.until(drain.deadline);
    const Ring<MONITOR_RING>& ring = *drain.to_board;
    if (drain.client && ring.has_space()) wait.watch(drain.client.get(), POLLIN);
    if (!ring.empty()) {
      const double gap = drain.board.seremu ? seremu_wait(drain.board) : 0;
      if (gap > 0)
        wait.until(monotonic_ms() + static_cast<long long>(gap * 1000) + 1);
      else
        wait.watch(drain.board.fd.get(), POLLOUT);
    } else {
      // An empty ring with a client: the next round reads it once more.
      wait.until(monotonic_ms());
    }
  }
  if (run.state.quit_at && !run.state.quit_answered) wait.until(run.state.quit_at);
}

// The session ends at the client's word (CLOSE, or QUIT with a port
// open): what its client had sent still goes to the board, in a drain,
// and the next OPEN may come at once.
void end_session(MonitorRun& run) {
  if (run.state.phase == MonitorPhase::DRAINING) {
    // The client ended its connection first; its drain goes on, but no
    // port_closed follows it now.
    for (Drain& drain : run.state.drains) drain.session = false;
    close_all(run);
    return;
  }
  if (run.state.phase != MonitorPhase::RELAYING) return close_all(run);
  start_drain(run, false);
  // Whatever is already queued goes now.
  LoopWait none;
  run_drains(run, none);
}

void configure_command(MonitorRun& run, const ClientCommand& command) {
  const SettingRow* row = nullptr;
  if (command.args.size() == 2)
    for (const SettingRow& r : MONITOR_SETTINGS)
      if (command.args[0] == r.name) row = &r;
  if (!row) {
    const std::string name = command.args.empty() ? "" : command.args[0];
    return client_error(run.client, "configure", "No such setting: " + name + " (CONFIGURE NAME VALUE)");
  }
  const std::string& value = command.args[1];
  if (std::find(row->values.begin(), row->values.end(), value) == row->values.end())
    return client_error(run.client, "configure", "Value " + value + " is not offered for " + row->name);
  // The port takes it first: a refused value is not shown as in force.
  std::string err;
  if (!apply_setting(run.state.board, *row, value, &err)) return client_error(run.client, "configure", err);
  run.state.selected[static_cast<std::size_t>(row - MONITOR_SETTINGS)] = value;
  client_ok(run.client, "configure");
}

}  // namespace

bool monitor_command(MonitorRun& run, std::string_view line, std::string* fatal) {
  init_settings(run);
  ClientCommand command;
  if (!client_parse_or_refuse(run.client, line, command)) return true;
  const std::string& verb = command.verb;
  if (verb == "QUIT") {
    end_session(run);
    if (run.state.drains.empty()) {
      client_answer_quit(run.client);
      run.state.quit_answered = true;
      return false;
    }
    run.state.quit_at = monotonic_ms() + MONITOR_QUIT_DRAIN_MS;
    return true;
  }
  if (verb == "HELLO") {
    if (run.state.phase != MonitorPhase::WAITING_FOR_HELLO)
      return client_error(run.client, "hello", "HELLO was said already"), true;
    if (client_answer_hello(run.client, command)) run.state.phase = MonitorPhase::IDLING;
    return true;
  }
  const bool known = verb == "DESCRIBE" || verb == "CONFIGURE" || verb == "OPEN" || verb == "CLOSE";
  if (!known) return client_error(run.client, "command_error", "Command " + verb + " not supported"), true;
  const std::string event = client_event_name(verb);
  if (run.state.phase == MonitorPhase::WAITING_FOR_HELLO)
    return client_error(run.client, event, "HELLO must come first"), true;
  if (verb == "DESCRIBE") {
    client_send(run.client, describe_answer(run));
  } else if (verb == "CONFIGURE") {
    configure_command(run, command);
  } else if (verb == "OPEN") {
    if (run.state.phase != MonitorPhase::IDLING)
      return client_error(run.client, "open", "A port is open already"), true;
    open_command(run, command, fatal);
    if (!fatal->empty()) return false;
  } else if (verb == "CLOSE") {
    if (run.state.phase == MonitorPhase::IDLING)
      return client_error(run.client, "close", "No port is open"), true;
    // An OPEN still connecting gets its answer before the CLOSE's.
    if (run.state.phase == MonitorPhase::CONNECTING)
      client_error(run.client, "open", "Closed before the client's address answered");
    end_session(run);
    client_ok(run.client, "close");
  }
  loader_session_flush(run.loader.session);
  return true;
}

void monitor_prepare(MonitorRun& run, LoopWait& wait) {
  prepare_drains(run, wait);
  const long long now = monotonic_ms();
  if (run.state.phase == MonitorPhase::CONNECTING) {
    wait.watch(run.state.client.get(), POLLOUT);
    wait.until(run.state.deadline);
  }
  if (run.state.board_retry_at && !run.state.board.fd) wait.until(run.state.board_retry_at);
  if (run.state.board.fd && run.state.board.seremu && !run.state.to_board.empty()) {
    const double gap = seremu_wait(run.state.board);
    wait.until(now + (gap > 0 ? static_cast<long long>(gap * 1000) + 1 : 0));
  }
  if (run.state.phase != MonitorPhase::RELAYING) return;
  if (run.state.board.fd) {
    short events = 0;
    if (run.state.to_client.has_space()) events |= POLLIN;
    if (!run.state.to_board.empty() && !(run.state.board.seremu && seremu_wait(run.state.board) > 0))
      events |= POLLOUT;
    wait.watch(run.state.board.fd.get(), events);
  }
  if (run.state.client) {
    short events = 0;
    // Read from the client in pieces of at least CLIENT_READ_MIN: once a
    // paste has filled the ring, reading each few kilobytes the board takes
    // would cost a wake-up and a read for little.
    if (run.state.to_board.free_total() >= CLIENT_READ_MIN) events |= POLLIN;
    if (!run.state.to_client.empty()) events |= POLLOUT;
    wait.watch(run.state.client.get(), events);
  }
}

void monitor_relay(MonitorRun& run, const LoopWait& wait) {
  run_drains(run, wait);
  if (run.state.phase == MonitorPhase::CONNECTING)
    return connect_step(run, wait.revents(run.state.client.get()));
  if (run.state.phase != MonitorPhase::RELAYING) return;
  if (!run.state.board.fd && run.state.board_retry_at && monotonic_ms() >= run.state.board_retry_at)
    retry_board(run);
  const int board = run.state.board.fd.get();
  const short board_events = wait.revents(board);
  if (board_events & (POLLIN | POLLHUP | POLLERR)) {
    bool ended = false;
    read_into(board, run.state.to_client, run.state.board.seremu, ended);
    // A hang-up shows to every poll, asked for or not: the port is closed
    // rather than read again in a spin.
    if (ended || (board_events & (POLLHUP | POLLERR)) != 0) board_lost(run);
  }
  const int client = run.state.client.get();
  const short client_events = wait.revents(client);
  if (client_events & (POLLIN | POLLHUP | POLLERR)) {
    bool ended = false;
    read_into(client, run.state.to_board, false, ended);
    // A reset, or an end the ring has no room to read up to, is the end too.
    if (ended || (client_events & (POLLHUP | POLLERR)) != 0) {
      write_to_board(run.state.board, run.state.to_board);
      return client_ended(run);
    }
  }
  // Bytes go on at once where the other side takes them; a full side only
  // answers EAGAIN, and the poll set waits for it.
  while (run.state.client && !run.state.to_client.empty()) {
    const ssize_t n = send(run.state.client.get(), run.state.to_client.read_ptr(),
                           run.state.to_client.filled_stretch(), MSG_NOSIGNAL);
    if (n > 0) {
      run.state.to_client.consumed(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    write_to_board(run.state.board, run.state.to_board);
    return client_ended(run);
  }
  write_to_board(run.state.board, run.state.to_board);
}

void monitor_finish_drains(MonitorRun& run) {
  // A round with nothing to wait on would wait for ever.
  if (run.state.drains.empty()) return;
  const std::vector<LoopPart> parts = {{[&run](LoopWait& wait) { prepare_drains(run, wait); },
                                        [&run](const LoopWait& wait) { run_drains(run, wait); }}};
  std::string err;
  loop_run(
      parts, [&run] { return run.state.drains.empty(); }, &err);
}
