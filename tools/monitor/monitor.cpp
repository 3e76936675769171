#include "monitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "board_id.h"
#include "board_port.h"
#include "client_command.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "ring.h"
#include "tool_clock.h"
#include "usb_tree.h"

namespace {

void init_settings(MonitorRun& run) {
  if (!run.state.settings.empty()) return;
  Setting baud{"Baudrate", {}, MONITOR_DEFAULT_BAUD};
  for (const char* rate : MONITOR_BAUD_RATES) baud.values.emplace_back(rate);
  run.state.settings["baudrate"] = baud;
  run.state.settings["dtr"] = Setting{"DTR", {"on", "off"}, "on"};
  run.state.settings["rts"] = Setting{"RTS", {"on", "off"}, "on"};
}

std::string describe_json(MonitorRun& run) {
  std::string params;
  for (const auto& [name, s] : run.state.settings) {
    std::string values;
    for (const std::string& v : s.values) {
      values += values.empty() ? "\"" : ",\"";
      values += v;
      values += '"';
    }
    if (!params.empty()) params += ',';
    params += "\"" + name + "\":{\"label\":\"";
    params += s.label;
    params += "\",\"type\":\"enum\",\"value\":[" + values + "],\"selected\":\"" + s.selected + "\"}";
  }
  return std::string("{\"eventType\":\"describe\",\"message\":\"OK\",\"port_description\":{\"protocol\":\"") +
         KESTRO_PROTOCOL + "\",\"configuration_parameters\":{" + params + "}}}";
}

// Applies one setting to an open tty; an emulated serial port has no rate
// or modem lines, and takes every setting without effect.
void apply(MonitorRun& run, const std::string& name) {
  if (!run.state.board.fd || run.state.board.seremu) return;
  const std::string& value = run.state.settings[name].selected;
  std::string err;
  const bool done = name == "baudrate" ? board_port_set_rate(run.state.board, value, &err)
                                       : board_port_set_line(run.state.board,
                                                             name == "dtr" ? ModemLine::DTR : ModemLine::RTS,
                                                             value == "on", &err);
  if (!done) loader_verbose(run.loader.log, "%s\n", err.c_str());
}

// Opens the board `d` when it is the wanted one and offers a port now.
// Returns false with `why` when it is there but cannot be opened.
bool open_board(MonitorRun& run, const UsbDevice& d, std::string& why) {
  const PortKind kind = board_port_kind(d);
  if (kind == PortKind::NONE) return true;
  if (!board_port_open(d, run.state.board)) {
    why = "Unable to open " + d.devnode + ": " + std::strerror(errno);
    loader_log(run.loader.log, "%s\n", why.c_str());
    return false;
  }
  if (kind == PortKind::SEREMU) {
    board_port_start_seremu(run.state.board);
  } else {
    const char* step = "";
    if (!board_port_make_raw(run.state.board, step))
      loader_log(run.loader.log, "Unable to configure %s (%s)\n", d.devnode.c_str(), step);
    for (const auto& [name, s] : run.state.settings) apply(run, name);
  }
  loader_log(run.loader.log, "Opened %s %s\n", d.devnode.c_str(), usb_type_name(d.vid, d.pid, d.version));
  return true;
}

// The board comes back after an upload, a reset or a replug: the relay
// resumes on it, at the same location, with the same settings.
bool board_wanted(MonitorRun& run) {
  return run.state.phase == Phase::CONNECTING || run.state.phase == Phase::OPEN ||
         run.state.phase == Phase::DRAINING;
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
  run.state.phase = Phase::CONNECTING;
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
  run.state.phase = Phase::IDLING;
}

void open_command(MonitorRun& run, const ClientCommand& command, std::string* fatal) {
  if (command.args.size() != 2)
    return client_error(run.client, "open", "OPEN needs the client's address and the board's");
  const std::string& board = command.args[1];
  // The board is looked for only now: a client that starts the monitor to
  // read its settings opens no device.
  run.state.location = board;
  run.state.phase = Phase::OPEN;  // the board is wanted from here on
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
    run.state.phase = Phase::OPEN;
    client_ok(run.client, "open");
    return;
  }
  close_all(run);
  client_error(run.client, "open", std::string("Unable to connect to the client: ") + std::strerror(error));
}

// The monitor closes the board and says why.
void port_closed(MonitorRun& run, const char* why) {
  loader_log(run.loader.log, "Client connection closed: %s\n", why);
  close_all(run);
  client_send(run.client,
              std::string("{\"eventType\":\"port_closed\",\"message\":\"") + json_text(why) + "\"}");
}

// The client ended its connection. Everything it sent before its end goes
// to the board first, within the board's own pace and MONITOR_DRAIN_MS; a
// board that is away gets nothing, and the port closes at once.
void client_ended(MonitorRun& run) {
  run.state.client.reset();
  run.state.to_client.read_at = run.state.to_client.write_at = 0;
  if (!run.state.board.fd || run.state.to_board.empty())
    return port_closed(run, "the client closed the connection");
  run.state.phase = Phase::DRAINING;
  run.state.deadline = monotonic_ms() + MONITOR_DRAIN_MS;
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

}  // namespace

bool monitor_command(MonitorRun& run, std::string_view line, std::string* fatal) {
  init_settings(run);
  ClientCommand command;
  if (!client_parse_or_refuse(run.client, line, command)) return true;
  const std::string& verb = command.verb;
  if (verb == "QUIT") {
    client_ok(run.client, "quit");
    return false;
  }
  if (verb == "HELLO") {
    if (run.state.phase != Phase::ALIVE)
      return client_error(run.client, "hello", "HELLO was said already"), true;
    if (hello_version(command) == 0) return client_error(run.client, "hello", "Invalid HELLO command"), true;
    run.state.phase = Phase::IDLING;
    client_send(run.client, "{\"eventType\":\"hello\",\"protocolVersion\":1,\"message\":\"OK\"}");
    return true;
  }
  const bool known = verb == "DESCRIBE" || verb == "CONFIGURE" || verb == "OPEN" || verb == "CLOSE";
  if (!known) return client_error(run.client, "command_error", "Command " + verb + " not supported"), true;
  const std::string event = client_event_name(verb);
  if (run.state.phase == Phase::ALIVE) return client_error(run.client, event, "HELLO must come first"), true;
  if (verb == "DESCRIBE") {
    client_send(run.client, describe_json(run));
  } else if (verb == "CONFIGURE") {
    const auto it =
        command.args.size() == 2 ? run.state.settings.find(command.args[0]) : run.state.settings.end();
    if (it == run.state.settings.end()) {
      const std::string name = command.args.empty() ? "" : command.args[0];
      return client_error(run.client, "configure", "No such setting: " + name + " (CONFIGURE NAME VALUE)"),
             true;
    }
    const auto& values = it->second.values;
    if (std::find(values.begin(), values.end(), command.args[1]) == values.end())
      return client_error(run.client, "configure",
                          "Value " + command.args[1] + " is not offered for " + it->first),
             true;
    it->second.selected = command.args[1];
    apply(run, it->first);
    client_ok(run.client, "configure");
  } else if (verb == "OPEN") {
    if (run.state.phase != Phase::IDLING)
      return client_error(run.client, "open", "A port is open already"), true;
    open_command(run, command, fatal);
    if (!fatal->empty()) return false;
  } else if (verb == "CLOSE") {
    if (run.state.phase == Phase::IDLING) return client_error(run.client, "close", "No port is open"), true;
    // An OPEN still connecting gets its answer before the CLOSE's.
    if (run.state.phase == Phase::CONNECTING)
      client_error(run.client, "open", "Closed before the client's address answered");
    close_all(run);
    client_ok(run.client, "close");
  }
  loader_session_flush(run.loader.session);
  return true;
}

void monitor_prepare(MonitorRun& run, LoopWait& wait) {
  const long long now = monotonic_ms();
  if (run.state.phase == Phase::CONNECTING) {
    wait.watch(run.state.client.get(), POLLOUT);
    wait.until(run.state.deadline);
  }
  if (run.state.phase == Phase::DRAINING) wait.until(run.state.deadline);
  if (run.state.board_retry_at && !run.state.board.fd) wait.until(run.state.board_retry_at);
  if (run.state.board.fd && run.state.board.seremu && !run.state.to_board.empty()) {
    const double gap = seremu_wait(run.state.board);
    wait.until(now + (gap > 0 ? static_cast<long long>(gap * 1000) + 1 : 0));
  }
  if (run.state.phase != Phase::OPEN && run.state.phase != Phase::DRAINING) return;
  if (run.state.board.fd) {
    short events = 0;
    if (run.state.phase == Phase::OPEN && run.state.to_client.has_space()) events |= POLLIN;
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

namespace {

void write_to_board(MonitorRun& run) {
  while (run.state.board.fd && !run.state.to_board.empty()) {
    const long n =
        board_port_write(run.state.board, run.state.to_board.read_ptr(), run.state.to_board.filled_stretch());
    if (n <= 0) break;
    run.state.to_board.consumed(static_cast<std::size_t>(n));
  }
}

}  // namespace

void monitor_relay(MonitorRun& run, const LoopWait& wait) {
  if (run.state.phase == Phase::CONNECTING) return connect_step(run, wait.revents(run.state.client.get()));
  if (run.state.phase != Phase::OPEN && run.state.phase != Phase::DRAINING) return;
  if (!run.state.board.fd && run.state.board_retry_at && monotonic_ms() >= run.state.board_retry_at)
    retry_board(run);
  const int board = run.state.board.fd.get();
  const short board_events = wait.revents(board);
  if (run.state.phase == Phase::OPEN && (board_events & (POLLIN | POLLHUP | POLLERR))) {
    bool ended = false;
    read_into(board, run.state.to_client, run.state.board.seremu, ended);
    // A hang-up shows to every poll, asked for or not: the port is closed
    // rather than read again in a spin.
    if (ended || (board_events & (POLLHUP | POLLERR)) != 0) board_lost(run);
  } else if (board_events & (POLLHUP | POLLERR)) {
    board_lost(run);
  }
  const int client = run.state.client.get();
  const short client_events = wait.revents(client);
  if (client_events & (POLLIN | POLLHUP | POLLERR)) {
    bool ended = false;
    read_into(client, run.state.to_board, false, ended);
    // A reset, or an end the ring has no room to read up to, is the end too.
    if (ended || (client_events & (POLLHUP | POLLERR)) != 0) {
      write_to_board(run);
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
    write_to_board(run);
    return client_ended(run);
  }
  write_to_board(run);
  if (run.state.phase == Phase::DRAINING &&
      (run.state.to_board.empty() || !run.state.board.fd || monotonic_ms() >= run.state.deadline))
    port_closed(run, "the client closed the connection");
}
