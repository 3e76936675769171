// kestro_serialmon: the serial monitor for the board at one USB location.
#pragma once

#include <string>

#include "board_port.h"
#include "loader_connection.h"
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

/// The select loop. It ends only on a failure, returning the text the tool
/// ends with.
std::string serialmon_loop(LoaderClient& loader, int monitor_fd);

void serialmon_set_location(const std::string& location);
