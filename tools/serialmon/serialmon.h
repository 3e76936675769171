// kestro_serialmon: the serial monitor for the board at one USB location.
#pragma once

#include <string>

#include "board_port.h"
#include "loader_connection.h"
#include "tool_loop.h"
#include "usb_tree.h"

constexpr std::size_t OUTPUT_RING = std::size_t{6} * 1024 * 1024;
constexpr std::size_t INPUT_RING = std::size_t{2} * 1024 * 1024;
constexpr std::size_t BOARD_READ_MAX = 65536;
constexpr std::size_t STDIN_READ_MIN = 65536;
constexpr int SERIALMON_ERRORS_MAX = 10;
/// How long the last bytes may wait for standard output before the tool ends.
constexpr int FINAL_WRITE_WAIT_MS = 1000;

/// Device-changed hook: opens the board's port when it is at the wanted
/// location and no port is open.
void port_open(LoaderClient& loader, const UsbDevice& d);

/// Device-removed hook: closes the port when its board goes.
void port_close(LoaderClient& loader, const UsbDevice& d);

/// What the relay waits on this round: standard output while bytes wait
/// for it, standard input while its ring has room, the board's port both
/// ways, and a seremu report's gap.
void serialmon_prepare(LoopWait& wait);

/// Moves bytes after the round's wait. False once the tool is to end,
/// with `fatal` the text it ends with.
bool serialmon_relay(const LoopWait& wait, std::string* fatal);

/// Counts a failed wait among the errors the tool lets pass. False once
/// they passed SERIALMON_ERRORS_MAX, with `fatal` the text it ends with.
bool serialmon_wait_failed(std::string* fatal);

/// Before the tool ends on too many errors: what the board sent goes out
/// first, each write to standard output waiting at most FINAL_WRITE_WAIT_MS.
void serialmon_finish();

void serialmon_set_location(const std::string& location);
