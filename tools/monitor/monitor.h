// kestro_monitor: the serial monitor of Arduino IDE 2.x and arduino-cli for
// Kestro boards, as a pluggable monitor (protocol version 1): commands on
// standard input, answers on standard output, the board's bytes both ways
// over a TCP connection to the client.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "loader_connection.h"
#include "tool_loop.h"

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

/// Handles one command line and writes its answer. False once QUIT was
/// answered, or when udev cannot be used (`fatal` then holds the text to
/// end the tool with): the tool then ends.
bool monitor_command(LoaderClient& loader, std::string_view line, std::string* fatal);

/// What the relay waits on this round: the client's connection while
/// OPEN connects it, the board and the client while a port is open, and
/// the relay's deadlines (an emulated serial report's gap, the connection's
/// or the drain's end, a board to open again).
void monitor_prepare(LoopWait& wait);

/// Moves bytes and handles the board's and the client's events after the
/// round's wait.
void monitor_relay(LoaderClient& loader, const LoopWait& wait);
