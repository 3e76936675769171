// kestro_serialmon: the serial monitor for the board at one USB location.
#pragma once

#include <string>

#include "board_port.h"
#include "loader_connection.h"
#include "ring.h"
#include "tool_loop.h"
#include "usb_tree.h"

constexpr std::size_t OUTPUT_RING = std::size_t{6} * 1024 * 1024;
constexpr std::size_t INPUT_RING = std::size_t{2} * 1024 * 1024;
constexpr std::size_t BOARD_READ_MAX = 65536;
constexpr std::size_t STDIN_READ_MIN = 65536;
constexpr int SERIALMON_ERRORS_MAX = 10;
/// How long a port that reported readable and then gave nothing (an end of
/// file, an error) is left alone: a board going away, until udev says so.
constexpr int BOARD_REST_AT_END_MS = 5;
constexpr int BOARD_REST_AT_ERROR_MS = 15;
/// How long the last bytes may wait for standard output before the tool ends.
constexpr int FINAL_WRITE_WAIT_MS = 1000;

/// The relay between the board and the IDE. Its rings hold 8 MiB: a run
/// lives on the heap, where they are touched only as bytes pass, so an idle
/// monitor stays small in memory.
struct SerialmonState {
  std::string wanted;  ///< the USB location of the board followed
  BoardPort board;
  int errors = 0;  ///< failed waits and empty reads of standard input
  bool deliver_before_exit = false;
  long long board_rest_until = 0;  ///< on monotonic_ms(): a port that failed a read is left alone till then
  Ring<OUTPUT_RING> output;
  Ring<INPUT_RING> input;
};

/// One run of kestro_serialmon, which its main owns and hands down.
struct SerialmonRun {
  LoaderClient loader;
  UsbTree tree;
  SerialmonState state;
};

/// Device-changed hook: opens the board's port when it is at the wanted
/// location and no port is open.
void port_open(SerialmonRun& run, const UsbDevice& d);

/// Device-removed hook: closes the port when its board goes.
void port_close(SerialmonRun& run, const UsbDevice& d);

/// The two hooks above, for usb_discovery_start, on `run`.
UsbHooks serialmon_hooks(SerialmonRun& run);

/// What the relay waits on this round: standard output while bytes wait
/// for it, standard input while its ring has room, the board's port both
/// ways, and a seremu report's gap.
void serialmon_prepare(const SerialmonRun& run, LoopWait& wait);

/// Moves bytes after the round's wait. False once the tool is to end,
/// with `fatal` the text it ends with.
bool serialmon_relay(SerialmonRun& run, const LoopWait& wait, std::string* fatal);

/// Counts a failed wait among the errors the tool lets pass. False once
/// they passed SERIALMON_ERRORS_MAX, with `fatal` the text it ends with.
bool serialmon_wait_failed(SerialmonRun& run, std::string* fatal);

/// Before the tool ends on too many errors: what the board sent goes out
/// first, each write to standard output waiting at most FINAL_WRITE_WAIT_MS.
void serialmon_finish(SerialmonRun& run);
