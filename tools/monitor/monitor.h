// kestro_monitor: the serial monitor of Arduino IDE 2.x and arduino-cli for
// Kestro boards, as a pluggable monitor (protocol version 1): commands on
// standard input, answers on standard output, the board's bytes both ways
// over a TCP connection to the client.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board_port.h"
#include "client_command.h"
#include "loader_connection.h"
#include "ring.h"
#include "tool_loop.h"
#include "usb_tree.h"

/// How one setting reaches an open tty. False with `err` saying why the
/// port refused it.
using ApplySetting = bool (*)(const BoardPort& port, const std::string& value, std::string* err);

/// One setting the client may configure: its name in CONFIGURE, the label
/// DESCRIBE gives it, the values offered, the one selected at first, and
/// how it reaches the port. DESCRIBE, CONFIGURE and every open read the
/// table, MONITOR_SETTINGS, in its order.
struct SettingRow {
  const char* name;
  const char* label;
  std::span<const char* const> values;
  const char* initial;
  ApplySetting apply;
};

bool apply_baudrate(const BoardPort& port, const std::string& value, std::string* err);
bool apply_dtr(const BoardPort& port, const std::string& value, std::string* err);
bool apply_rts(const BoardPort& port, const std::string& value, std::string* err);

/// The rates a CDC board accepts, in the order the client lists them.
constexpr const char* MONITOR_BAUD_RATES[] = {"300",    "600",     "750",    "1200",   "2400",   "4800",
                                              "9600",   "14400",   "19200",  "31250",  "38400",  "57600",
                                              "74880",  "115200",  "230400", "250000", "460800", "500000",
                                              "921600", "1000000", "2000000"};
constexpr const char* MONITOR_ON_OFF[] = {"on", "off"};

constexpr SettingRow MONITOR_SETTINGS[] = {
    {"baudrate", "Baudrate", MONITOR_BAUD_RATES, "9600", apply_baudrate},
    {"dtr", "DTR", MONITOR_ON_OFF, "on", apply_dtr},
    {"rts", "RTS", MONITOR_ON_OFF, "on", apply_rts},
};
constexpr std::size_t MONITOR_SETTING_COUNT = std::size(MONITOR_SETTINGS);

/// Each way's buffer between the board and the client.
constexpr std::size_t MONITOR_RING = std::size_t{1} << 20;

/// The least room in the ring toward the board for which the client's
/// connection is read.
constexpr std::size_t CLIENT_READ_MIN = 65536;

/// How soon a board whose port hung up before udev reported it gone is
/// opened again while udev still lists it; each retry that finds it hung
/// up again waits twice as long, up to BOARD_RETRY_MAX_MS.
constexpr int BOARD_RETRY_MS = 100;
constexpr int BOARD_RETRY_MAX_MS = 3200;

/// How long OPEN waits for the client's TCP address to accept; commands
/// are answered meanwhile.
constexpr int MONITOR_CONNECT_TIMEOUT_MS = 5000;

/// How long the bytes that a client sent before it closed the session or
/// ended its connection may take to reach the board (at the board's own
/// pace) before the port closes without the rest.
constexpr int MONITOR_DRAIN_MS = 2000;

/// How long QUIT waits for the sessions' last bytes to reach their boards
/// before it is answered: the client kills the monitor once it has the
/// answer, and allows 250 ms for it.
constexpr int MONITOR_QUIT_DRAIN_MS = 150;

/// What a closed session still owes its board: the bytes its client sent
/// before the end, and those still on their way on the client's
/// connection then, written at the board's pace. The port closes once they
/// are through, once the board or MONITOR_DRAIN_MS is gone, whichever comes
/// first. Meanwhile the monitor serves the next session.
struct Drain {
  BoardPort board;
  std::unique_ptr<Ring<MONITOR_RING>> to_board;
  unique_fd client;        ///< read until it ends or has nothing more to give; then closed
  long long deadline = 0;  ///< on monotonic_ms()
  /// The client ended its connection before anything else: the session
  /// waits in DRAINING, and port_closed follows the drain.
  bool session = false;
};

/// Where the monitor stands. FINDING_BOARD: only while an OPEN command
/// looks for its board, so that udev's first reports open it. CONNECTING:
/// the board is open and the client's address is being connected to,
/// inside the loop, so that QUIT is answered meanwhile. RELAYING: both are
/// connected, and bytes pass. DRAINING: the client ended its connection;
/// what it sent before its end still goes to the board (the drain marked
/// `session`), then port_closed comes. From FINDING_BOARD to RELAYING the
/// board is wanted: it is opened again when it comes back.
enum class MonitorPhase { WAITING_FOR_HELLO, IDLING, FINDING_BOARD, CONNECTING, RELAYING, DRAINING };

/// The relay between the board and the client, and the settings it
/// applies. Its rings hold 2 MiB: a run lives on the heap, where they are
/// touched only as bytes pass, so an idle monitor stays small in memory.
struct MonitorState {
  MonitorPhase phase = MonitorPhase::WAITING_FOR_HELLO;
  /// The value of each row of MONITOR_SETTINGS that the client chose, or
  /// the row's first one. While a port is open, it is the one in force.
  std::array<std::string, MONITOR_SETTING_COUNT> selected;
  std::string location;  ///< of the open board
  bool discovery_started = false;
  BoardPort board;
  long long board_retry_at = 0;  ///< on monotonic_ms(): when a board that hung up is opened again; 0: none
  int board_retry_ms = BOARD_RETRY_MS;  ///< the pause before that retry
  unique_fd client;
  long long deadline = 0;  ///< on monotonic_ms(): the end of CONNECTING (each Drain has its own)
  Ring<MONITOR_RING> to_client;
  Ring<MONITOR_RING> to_board;
  std::vector<Drain> drains;
  long long quit_at = 0;  ///< on monotonic_ms(): when a QUIT waiting for the drains is answered; 0: none
  bool quit_answered = false;
};

/// One run of kestro_monitor, which its main owns and hands down.
struct MonitorRun {
  LoaderClient loader;
  ClientOutput client;
  UsbTree tree;
  MonitorState state;
};

/// Handles one command line and writes its answer. False once QUIT was
/// answered, or when udev cannot be used (`fatal` then holds the text to
/// end the tool with): the tool then ends. While drains run, QUIT is
/// answered by monitor_relay instead, within MONITOR_QUIT_DRAIN_MS, and
/// `quit_answered` says when.
bool monitor_command(MonitorRun& run, std::string_view line, std::string* fatal);

/// What the relay waits on this round: the client's connection while
/// OPEN connects it, the board and the client while a port is open, and
/// the relay's deadlines (an emulated serial report's gap, the connection's
/// or the drain's end, a board to open again).
void monitor_prepare(MonitorRun& run, LoopWait& wait);

/// Moves bytes and handles the board's and the client's events after the
/// round's wait.
void monitor_relay(MonitorRun& run, const LoopWait& wait);

/// Runs the drains still going once the client is done with the monitor,
/// until each has ended.
void monitor_finish_drains(MonitorRun& run);
