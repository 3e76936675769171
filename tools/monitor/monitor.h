// kestro_monitor: the serial monitor of Arduino IDE 2.x and arduino-cli for
// Kestro boards, as a pluggable monitor (protocol version 1): commands on
// standard input, answers on standard output, the board's bytes both ways
// over a TCP connection to the client.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board_port.h"
#include "client_command.h"
#include "loader_connection.h"
#include "ring.h"
#include "tool_loop.h"
#include "usb_tree.h"

/// The rates a CDC board accepts, in the order the client lists them, and
/// the one selected at first.
constexpr const char* MONITOR_BAUD_RATES[] = {"300",    "600",     "750",    "1200",   "2400",   "4800",
                                              "9600",   "14400",   "19200",  "31250",  "38400",  "57600",
                                              "74880",  "115200",  "230400", "250000", "460800", "500000",
                                              "921600", "1000000", "2000000"};
constexpr const char* MONITOR_DEFAULT_BAUD = "9600";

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

/// How long the bytes that a client sent before it ended its connection
/// may take to reach the board (at the board's own pace) before the port
/// closes without the rest.
constexpr int MONITOR_DRAIN_MS = 2000;

/// One setting the client may configure.
struct Setting {
  const char* label;
  std::vector<std::string> values;
  std::string selected;
};

/// Where the monitor stands. CONNECTING: the board is open and the
/// client's address is being connected to, inside the loop, so that QUIT
/// is answered meanwhile. DRAINING: the client ended its connection; what
/// it sent before its end still goes to the board, then the port closes.
enum class Phase { ALIVE, IDLING, CONNECTING, OPEN, DRAINING };

/// The relay between the board and the client, and the settings it
/// applies. Its rings hold 2 MiB: a run lives on the heap, where they are
/// touched only as bytes pass, so an idle monitor stays small in memory.
struct MonitorState {
  Phase phase = Phase::ALIVE;
  std::map<std::string, Setting> settings;  ///< by parameter name, in name order
  std::string location;                     ///< of the open board
  bool discovery_started = false;
  BoardPort board;
  long long board_retry_at = 0;  ///< on monotonic_ms(): when a board that hung up is opened again; 0: none
  int board_retry_ms = BOARD_RETRY_MS;  ///< the pause before that retry
  unique_fd client;
  long long deadline = 0;  ///< on monotonic_ms(): of CONNECTING or DRAINING
  Ring<MONITOR_RING> to_client;
  Ring<MONITOR_RING> to_board;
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
/// end the tool with): the tool then ends.
bool monitor_command(MonitorRun& run, std::string_view line, std::string* fatal);

/// What the relay waits on this round: the client's connection while
/// OPEN connects it, the board and the client while a port is open, and
/// the relay's deadlines (an emulated serial report's gap, the connection's
/// or the drain's end, a board to open again).
void monitor_prepare(MonitorRun& run, LoopWait& wait);

/// Moves bytes and handles the board's and the client's events after the
/// round's wait.
void monitor_relay(MonitorRun& run, const LoopWait& wait);
