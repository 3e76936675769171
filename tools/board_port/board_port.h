// A board's serial port as both serial monitors use it: a tty in raw mode,
// or the emulated serial interface (hidraw) of boards built without one,
// which takes 32-byte reports at most one per 1.9 ms.
#pragma once

#include <ctime>
#include <string>

#include "unique_fd.h"
#include "usb_tree.h"

constexpr std::size_t SEREMU_REPORT = 32;
constexpr double SEREMU_REPORT_GAP_S = 0.0019;

struct BoardPort {
  unique_fd fd;
  bool seremu = false;
  timespec last_report{};  ///< when the last seremu report went
};

/// The kind of port that board `d` offers now: its tty, its emulated
/// serial hidraw node, or none (yet).
enum class PortKind { NONE, TTY, SEREMU };
PortKind board_port_kind(const UsbDevice& d);

/// Opens d.devnode for reading and writing without blocking and without
/// making it the controlling terminal. False with `err` ("Unable to open
/// /dev/ttyACM0: Permission denied"); `denied`, when given, says whether the
/// user lacks the permission, which the udev rules are there to grant.
bool board_port_open(const UsbDevice& d, BoardPort& port, std::string* err, bool* denied = nullptr);

/// Puts the open tty of board `d` into raw mode (8 bits, no echo, no
/// translation). What it received before stays to be read. False with `err`
/// in the words the IDE 1.8.x monitor prints: "Unable to get settings for
/// DEVNODE" or "Unable to configure DEVNODE".
bool board_port_make_raw(const BoardPort& port, const UsbDevice& d, std::string* err);

/// Throws away what the open tty received and nobody read yet.
void board_port_discard_input(const BoardPort& port);

/// Sets the open tty's rate to `rate` bits per second (any rate, as the
/// driver takes it). False with `err` saying what failed, in the words the
/// tools log.
bool board_port_set_rate(const BoardPort& port, const std::string& rate, std::string* err);

/// The tty's modem control lines that a monitor may set.
enum class ModemLine { DTR, RTS };

/// Raises (`on`) or lowers a modem control line of the open tty. False with
/// `err` saying what failed.
bool board_port_set_line(const BoardPort& port, ModemLine line, bool on, std::string* err);

/// Sends the feature report that starts an emulated serial interface.
void board_port_start_seremu(BoardPort& port);

/// True when the open port is not the node that `d` names now, or has hung
/// up: its node was removed and made again (a driver rebind) while the USB
/// device stayed.
bool board_port_replaced(const BoardPort& port, const UsbDevice& d);

/// Seconds until the next seremu report may go, 0 when it may go now.
double seremu_wait(const BoardPort& port);

/// Writes up to `n` bytes to the board: to a tty as they are; to a seremu
/// interface as one zero-padded report of at most 32 of them, once its gap
/// has passed. `*taken` is the bytes it took, 0 when the port is full or
/// must wait. False with `err` only when the port failed (the board went
/// away).
bool board_port_write(BoardPort& port, const unsigned char* bytes, std::size_t n, std::size_t* taken,
                      std::string* err);
