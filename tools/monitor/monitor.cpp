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

struct Setting {
  const char* label;
  std::vector<std::string> values;
  std::string selected;
};

// CONNECTING: the board is open and the client's address is being
// connected to, inside the loop, so that QUIT is answered meanwhile.
// DRAINING: the client ended its connection; what it sent before its end
// still goes to the board, then the port closes.
enum class Phase { ALIVE, IDLING, CONNECTING, OPEN, DRAINING };

// Bytes sit in zero-filled storage and are touched only as they pass, so
// an idle monitor stays small in memory.
struct MonitorState {
  Phase phase = Phase::ALIVE;
  std::map<std::string, Setting> settings;  // by parameter name, in name order
  std::string location;                     // of the open board
  bool discovery_started = false;
  BoardPort board;
  long long board_retry_at = 0;  // on monotonic_ms(): when a board that hung up is opened again; 0: none
  int board_retry_ms = BOARD_RETRY_MS;  // the pause before that retry
  unique_fd client;
  long long deadline = 0;  // on monotonic_ms(): of CONNECTING or DRAINING
  Ring<MONITOR_RING> to_client;
  Ring<MONITOR_RING> to_board;
};

MonitorState monitor;

void init_settings() {
  if (!monitor.settings.empty()) return;
  Setting baud{"Baudrate", {}, MONITOR_DEFAULT_BAUD};
  for (const char* rate : MONITOR_BAUD_RATES) baud.values.emplace_back(rate);
  monitor.settings["baudrate"] = baud;
  monitor.settings["dtr"] = Setting{"DTR", {"on", "off"}, "on"};
  monitor.settings["rts"] = Setting{"RTS", {"on", "off"}, "on"};
}

std::string describe_json() {
  std::string params;
  for (const auto& [name, s] : monitor.settings) {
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
void apply(LoaderClient& loader, const std::string& name) {
  if (!monitor.board.fd || monitor.board.seremu) return;
  const std::string& value = monitor.settings[name].selected;
  std::string err;
  const bool done = name == "baudrate"
                        ? board_port_set_rate(monitor.board, value, &err)
                        : board_port_set_line(monitor.board, name == "dtr" ? ModemLine::DTR : ModemLine::RTS,
                                              value == "on", &err);
  if (!done) loader_verbose(loader.log, "%s\n", err.c_str());
}

// Opens the board `d` when it is the wanted one and offers a port now.
// Returns false with `why` when it is there but cannot be opened.
bool open_board(LoaderClient& loader, const UsbDevice& d, std::string& why) {
  const PortKind kind = board_port_kind(d);
  if (kind == PortKind::NONE) return true;
  if (!board_port_open(d, monitor.board)) {
    why = "Unable to open " + d.devnode + ": " + std::strerror(errno);
    loader_log(loader.log, "%s\n", why.c_str());
    return false;
  }
  if (kind == PortKind::SEREMU) {
    board_port_start_seremu(monitor.board);
  } else {
    const char* step = "";
    if (!board_port_make_raw(monitor.board, step))
      loader_log(loader.log, "Unable to configure %s (%s)\n", d.devnode.c_str(), step);
    for (const auto& [name, s] : monitor.settings) apply(loader, name);
  }
  loader_log(loader.log, "Opened %s %s\n", d.devnode.c_str(), usb_type_name(d.vid, d.pid, d.version));
  return true;
}

// The board comes back after an upload, a reset or a replug: the relay
// resumes on it, at the same location, with the same settings.
bool board_wanted() {
  return monitor.phase == Phase::CONNECTING || monitor.phase == Phase::OPEN ||
         monitor.phase == Phase::DRAINING;
}

void on_changed(LoaderClient& loader, const UsbDevice& d) {
  if (!board_wanted() || d.location != monitor.location) return;
  if (monitor.board.fd && board_port_replaced(monitor.board, d)) monitor.board.fd.reset();
  std::string why;
  if (!monitor.board.fd && !open_board(loader, d, why)) monitor.board.fd.reset();
  // Opened again: no retry is due.
  if (monitor.board.fd) monitor.board_retry_at = 0;
}

void on_removed(LoaderClient& loader, const UsbDevice& d) {
  if (!board_wanted() || d.location != monitor.location) return;
  if (monitor.board.fd) loader_log(loader.log, "Disconnected %s\n", d.devnode.c_str());
  monitor.board.fd.reset();
  // udev tells of the board from here on: no retry, and its next hang-up
  // starts from the shortest pause again.
  monitor.board_retry_at = 0;
  monitor.board_retry_ms = BOARD_RETRY_MS;
}

// The board's tty hung up or failed before udev says anything: it is
// treated as gone. Its descriptor would report the hang-up to every poll,
// asked for or not, so it is closed, and the board is opened again when
// udev reports it, or at the next retry while udev still lists it. A port
// that hangs up again at once waits twice as long each time: every open
// sets DTR, which resets some boards.
void board_lost(LoaderClient& loader) {
  loader_log(loader.log, "Disconnected %s: the port hung up\n", monitor.location.c_str());
  monitor.board.fd.reset();
  monitor.board_retry_at = monotonic_ms() + monitor.board_retry_ms;
}

void retry_board(LoaderClient& loader) {
  monitor.board_retry_at = 0;
  for (const UsbDevice& d : usb_devices())
    if (d.location == monitor.location) on_changed(loader, d);
  monitor.board_retry_ms = std::min(monitor.board_retry_ms * 2, BOARD_RETRY_MAX_MS);
  if (!monitor.board.fd) monitor.board_retry_at = monotonic_ms() + monitor.board_retry_ms;
}

// Starts the connection to the client's address without waiting for it:
// CONNECTING until the socket is writable or its deadline passes.
bool start_connect(const std::string& address, std::string& why) {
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
  monitor.client = std::move(fd);
  monitor.phase = Phase::CONNECTING;
  monitor.deadline = monotonic_ms() + MONITOR_CONNECT_TIMEOUT_MS;
  return true;
}

void close_all() {
  monitor.board.fd.reset();
  monitor.board_retry_at = 0;
  monitor.board_retry_ms = BOARD_RETRY_MS;
  monitor.client.reset();
  monitor.to_client.read_at = monitor.to_client.write_at = 0;
  monitor.to_board.read_at = monitor.to_board.write_at = 0;
  monitor.location.clear();
  monitor.phase = Phase::IDLING;
}

void open_command(LoaderClient& loader, const ClientCommand& command, std::string* fatal) {
  if (command.args.size() != 2)
    return client_error("open", "OPEN needs the client's address and the board's");
  const std::string& board = command.args[1];
  // The board is looked for only now: a client that starts the monitor to
  // read its settings opens no device.
  monitor.location = board;
  monitor.phase = Phase::OPEN;  // the board is wanted from here on
  std::string why;
  if (!monitor.discovery_started) {
    monitor.discovery_started = true;
    std::string err;
    if (!usb_discovery_start(loader, UsbHooks{on_changed, on_removed}, &err)) {
      *fatal = err;
      return;
    }
    loader_session_flush(loader.session);
  } else {
    for (const UsbDevice& d : usb_devices())
      if (d.location == board && !monitor.board.fd) on_changed(loader, d);
  }
  bool present = false;
  for (const UsbDevice& d : usb_devices())
    if (d.location == board && board_port_kind(d) != PortKind::NONE) {
      present = true;
      if (!monitor.board.fd && !open_board(loader, d, why)) break;
    }
  if (!monitor.board.fd) {
    close_all();
    if (why.empty())
      why = present ? "The board at " + board + " cannot be opened" : "No Kestro board at " + board;
    return client_error("open", why);
  }
  if (!start_connect(command.args[0], why)) {
    close_all();
    return client_error("open", why);
  }
  // The answer comes when the connection is made (connect_step).
}

// The connection to the client's address is made, refused, or too late.
void connect_step(short revents) {
  int error = 0;
  if (revents & (POLLOUT | POLLERR | POLLHUP)) {
    socklen_t length = sizeof error;
    if (getsockopt(monitor.client.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  } else if (monotonic_ms() >= monitor.deadline) {
    error = ETIMEDOUT;
  } else {
    return;
  }
  if (error == 0) {
    monitor.phase = Phase::OPEN;
    client_ok("open");
    return;
  }
  close_all();
  client_error("open", std::string("Unable to connect to the client: ") + std::strerror(error));
}

// The monitor closes the board and says why.
void port_closed(LoaderClient& loader, const char* why) {
  loader_log(loader.log, "Client connection closed: %s\n", why);
  close_all();
  client_send(std::string("{\"eventType\":\"port_closed\",\"message\":\"") + json_text(why) + "\"}");
}

// The client ended its connection. Everything it sent before its end goes
// to the board first, within the board's own pace and MONITOR_DRAIN_MS; a
// board that is away gets nothing, and the port closes at once.
void client_ended(LoaderClient& loader) {
  monitor.client.reset();
  monitor.to_client.read_at = monitor.to_client.write_at = 0;
  if (!monitor.board.fd || monitor.to_board.empty())
    return port_closed(loader, "the client closed the connection");
  monitor.phase = Phase::DRAINING;
  monitor.deadline = monotonic_ms() + MONITOR_DRAIN_MS;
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

bool monitor_command(LoaderClient& loader, std::string_view line, std::string* fatal) {
  init_settings();
  ClientCommand command;
  if (!client_parse_or_refuse(line, command)) return true;
  const std::string& verb = command.verb;
  if (verb == "QUIT") {
    client_ok("quit");
    return false;
  }
  if (verb == "HELLO") {
    if (monitor.phase != Phase::ALIVE) return client_error("hello", "HELLO was said already"), true;
    if (hello_version(command) == 0) return client_error("hello", "Invalid HELLO command"), true;
    monitor.phase = Phase::IDLING;
    client_send("{\"eventType\":\"hello\",\"protocolVersion\":1,\"message\":\"OK\"}");
    return true;
  }
  const bool known = verb == "DESCRIBE" || verb == "CONFIGURE" || verb == "OPEN" || verb == "CLOSE";
  if (!known) return client_error("command_error", "Command " + verb + " not supported"), true;
  const std::string event = client_event_name(verb);
  if (monitor.phase == Phase::ALIVE) return client_error(event, "HELLO must come first"), true;
  if (verb == "DESCRIBE") {
    client_send(describe_json());
  } else if (verb == "CONFIGURE") {
    const auto it =
        command.args.size() == 2 ? monitor.settings.find(command.args[0]) : monitor.settings.end();
    if (it == monitor.settings.end()) {
      const std::string name = command.args.empty() ? "" : command.args[0];
      return client_error("configure", "No such setting: " + name + " (CONFIGURE NAME VALUE)"), true;
    }
    const auto& values = it->second.values;
    if (std::find(values.begin(), values.end(), command.args[1]) == values.end())
      return client_error("configure", "Value " + command.args[1] + " is not offered for " + it->first), true;
    it->second.selected = command.args[1];
    apply(loader, it->first);
    client_ok("configure");
  } else if (verb == "OPEN") {
    if (monitor.phase != Phase::IDLING) return client_error("open", "A port is open already"), true;
    open_command(loader, command, fatal);
    if (!fatal->empty()) return false;
  } else if (verb == "CLOSE") {
    if (monitor.phase == Phase::IDLING) return client_error("close", "No port is open"), true;
    // An OPEN still connecting gets its answer before the CLOSE's.
    if (monitor.phase == Phase::CONNECTING)
      client_error("open", "Closed before the client's address answered");
    close_all();
    client_ok("close");
  }
  loader_session_flush(loader.session);
  return true;
}

void monitor_prepare(LoopWait& wait) {
  const long long now = monotonic_ms();
  if (monitor.phase == Phase::CONNECTING) {
    wait.watch(monitor.client.get(), POLLOUT);
    wait.until(monitor.deadline);
  }
  if (monitor.phase == Phase::DRAINING) wait.until(monitor.deadline);
  if (monitor.board_retry_at && !monitor.board.fd) wait.until(monitor.board_retry_at);
  if (monitor.board.fd && monitor.board.seremu && !monitor.to_board.empty()) {
    const double gap = seremu_wait(monitor.board);
    wait.until(now + (gap > 0 ? static_cast<long long>(gap * 1000) + 1 : 0));
  }
  if (monitor.phase != Phase::OPEN && monitor.phase != Phase::DRAINING) return;
  if (monitor.board.fd) {
    short events = 0;
    if (monitor.phase == Phase::OPEN && monitor.to_client.has_space()) events |= POLLIN;
    if (!monitor.to_board.empty() && !(monitor.board.seremu && seremu_wait(monitor.board) > 0))
      events |= POLLOUT;
    wait.watch(monitor.board.fd.get(), events);
  }
  if (monitor.client) {
    short events = 0;
    // Read from the client in pieces of at least CLIENT_READ_MIN: once a
    // paste has filled the ring, reading each few kilobytes the board takes
    // would cost a wake-up and a read for little.
    if (monitor.to_board.free_total() >= CLIENT_READ_MIN) events |= POLLIN;
    if (!monitor.to_client.empty()) events |= POLLOUT;
    wait.watch(monitor.client.get(), events);
  }
}

namespace {

void write_to_board() {
  while (monitor.board.fd && !monitor.to_board.empty()) {
    const long n =
        board_port_write(monitor.board, monitor.to_board.read_ptr(), monitor.to_board.filled_stretch());
    if (n <= 0) break;
    monitor.to_board.consumed(static_cast<std::size_t>(n));
  }
}

}  // namespace

void monitor_relay(LoaderClient& loader, const LoopWait& wait) {
  if (monitor.phase == Phase::CONNECTING)
    return connect_step(monitor.client ? wait.revents(monitor.client.get()) : 0);
  if (monitor.phase != Phase::OPEN && monitor.phase != Phase::DRAINING) return;
  if (!monitor.board.fd && monitor.board_retry_at && monotonic_ms() >= monitor.board_retry_at)
    retry_board(loader);
  const int board = monitor.board.fd.get();
  const short board_events = wait.revents(board);
  if (monitor.phase == Phase::OPEN && (board_events & (POLLIN | POLLHUP | POLLERR))) {
    bool ended = false;
    read_into(board, monitor.to_client, monitor.board.seremu, ended);
    // A hang-up shows to every poll, asked for or not: the port is closed
    // rather than read again in a spin.
    if (ended || (board_events & (POLLHUP | POLLERR)) != 0) board_lost(loader);
  } else if (board_events & (POLLHUP | POLLERR)) {
    board_lost(loader);
  }
  const int client = monitor.client.get();
  const short client_events = wait.revents(client);
  if (client_events & (POLLIN | POLLHUP | POLLERR)) {
    bool ended = false;
    read_into(client, monitor.to_board, false, ended);
    // A reset, or an end the ring has no room to read up to, is the end too.
    if (ended || (client_events & (POLLHUP | POLLERR)) != 0) {
      write_to_board();
      return client_ended(loader);
    }
  }
  // Bytes go on at once where the other side takes them; a full side only
  // answers EAGAIN, and the poll set waits for it.
  while (monitor.client && !monitor.to_client.empty()) {
    const ssize_t n = send(monitor.client.get(), monitor.to_client.read_ptr(),
                           monitor.to_client.filled_stretch(), MSG_NOSIGNAL);
    if (n > 0) {
      monitor.to_client.consumed(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    write_to_board();
    return client_ended(loader);
  }
  write_to_board();
  if (monitor.phase == Phase::DRAINING &&
      (monitor.to_board.empty() || !monitor.board.fd || monotonic_ms() >= monitor.deadline))
    port_closed(loader, "the client closed the connection");
}
