/*
 * Gives one interface to two kinds of port: a real tty, and a hidraw node that carries serial data
 * in fixed-size reports. After board_port_open, a tty takes the raw-mode, rate and modem-line
 * calls, while a hidraw node takes board_port_start_seremu, which switches board_port_write to
 * paced reports. That mode and the time of the last report live in the caller's BoardPort. The
 * descriptor is non-blocking, so a busy port shows up as zero bytes taken and not as an error.
 */
#include "board_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_id.h"
#include "fail_with.h"
#include "tool_clock.h"

namespace {

// The buffer length is part of the request number (the 005 in 0xC0054806), so it must change
// together with the feature array.
constexpr unsigned long HIDIOCSFEATURE_5 = 0xC0054806;

// The kernel's struct termios2, written out: its header cannot be included
// beside <termios.h>. With BOTHER, any rate goes to the driver as it is.
struct Termios2 {
  // Order and sizes must match the kernel's: sizeof, here 44 bytes, is encoded in both request
  // numbers below.
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};
constexpr unsigned long TCGETS2_REQUEST = _IOR('T', 0x2A, Termios2);
constexpr unsigned long TCSETS2_REQUEST = _IOW('T', 0x2B, Termios2);
constexpr tcflag_t CBAUD_BITS = 0010017;
constexpr tcflag_t BOTHER_BIT = 0010000;

// `what`, and errno's reason for the call that just failed. The callers
// build `what` first: an allocation that succeeds leaves errno alone.
bool fail_errno(std::string* err, const std::string& what) {
  return fail_with(err, what + ": " + std::strerror(errno));
}

// These three errors mean only that nothing was taken this time, so the caller may try again.
bool write_failed(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

}  // namespace

PortKind board_port_kind(const UsbDevice& d) {
  if (!d.has_subsystem) return PortKind::NONE;
  if (d.subsystem == "tty") return PortKind::TTY;
  if (d.subsystem == "hidraw" && d.ifacenum == seremu_interface(d.vid, d.pid)) return PortKind::SEREMU;
  return PortKind::NONE;
}

bool board_port_open(const UsbDevice& d, BoardPort& port, std::string* err, bool* denied) {
  // O_NOCTTY: started as a session leader, the tool must not take the
  // board's tty as its controlling terminal, or an unplug would end it with
  // SIGHUP instead of a reconnection.
  const int fd = open(d.devnode.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int error = errno;  // before the reset below closes anything
  port.fd.reset(fd);
  // last_report is kept, so the report gap also holds across a reopening.
  port.seremu = false;
  if (denied) *denied = !port.fd && (error == EACCES || error == EPERM);
  if (port.fd) return true;
  return fail_with(err, "Unable to open " + d.devnode + ": " + std::strerror(error));
}

bool board_port_make_raw(const BoardPort& port, const UsbDevice& d, std::string* err) {
  termios settings{};
  if (tcgetattr(port.fd.get(), &settings) != 0)
    return fail_with(err, "Unable to get settings for " + d.devnode);
  cfmakeraw(&settings);
  // TCSANOW keeps unread input, which TCSAFLUSH would drop.
  if (tcsetattr(port.fd.get(), TCSANOW, &settings) != 0)
    return fail_with(err, "Unable to configure " + d.devnode);
  return true;
}

void board_port_discard_input(const BoardPort& port) { tcflush(port.fd.get(), TCIFLUSH); }

bool board_port_set_rate(const BoardPort& port, const std::string& rate, std::string* err) {
  Termios2 t{};
  if (ioctl(port.fd.get(), TCGETS2_REQUEST, &t) != 0)
    return fail_errno(err, "unable to read the settings of the port");
  // BOTHER lies inside the CBAUD mask, so the old rate bits must be cleared before it is set.
  t.c_cflag = (t.c_cflag & ~CBAUD_BITS) | BOTHER_BIT;
  t.c_ispeed = t.c_ospeed = static_cast<speed_t>(std::strtoul(rate.c_str(), nullptr, 10));
  if (ioctl(port.fd.get(), TCSETS2_REQUEST, &t) != 0)
    return fail_errno(err, "unable to set " + rate + " baud");
  return true;
}

bool board_port_set_line(const BoardPort& port, ModemLine line, bool on, std::string* err) {
  int bit = line == ModemLine::DTR ? TIOCM_DTR : TIOCM_RTS;
  // Both requests touch only the given bit, so the other line keeps its state.
  if (ioctl(port.fd.get(), on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return true;
  return fail_errno(
      err, std::string("unable to set ") + (line == ModemLine::DTR ? "dtr" : "rts") + (on ? " on" : " off"));
}

void board_port_start_seremu(BoardPort& port) {
  unsigned char feature[5] = {0x00, 0x8B, 0xC5, 0x1D, 0x70};
  ioctl(port.fd.get(), HIDIOCSFEATURE_5, feature);
  port.seremu = true;
}

bool board_port_replaced(const BoardPort& port, const UsbDevice& d) {
  pollfd p{port.fd.get(), POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
  struct stat open_node {
  }, named_node{};
  // A node that is missing at this moment counts as not replaced.
  if (fstat(port.fd.get(), &open_node) != 0 || stat(d.devnode.c_str(), &named_node) != 0) return false;
  // A node made again may get the same device number, but then its inode tells them apart.
  return open_node.st_rdev != named_node.st_rdev || open_node.st_ino != named_node.st_ino;
}

double seremu_wait(const BoardPort& port) {
  const timespec t = monotonic_now();
  const double since = seconds_between(port.last_report, t);
  // With 0.5 ms gone, this gives 1.4 ms plus a microsecond, which carries the next call past the
  // strict comparison.
  return since > SEREMU_REPORT_GAP_S ? 0.0 : SEREMU_REPORT_GAP_S - since + 1e-6;
}

bool board_port_write(BoardPort& port, const unsigned char* bytes, std::size_t n, std::size_t* taken,
                      std::string* err) {
  *taken = 0;
  if (!port.seremu) {
    const ssize_t w = write(port.fd.get(), bytes, n);
    if (w >= 0) *taken = static_cast<std::size_t>(w);
    if (w < 0 && write_failed(errno)) return fail_errno(err, "unable to write to the port");
    return true;
  }
  if (n == 0 || seremu_wait(port) > 0) return true;
  const timespec t = monotonic_now();
  unsigned char report[SEREMU_REPORT] = {};
  const std::size_t k = n < SEREMU_REPORT ? n : SEREMU_REPORT;
  std::memcpy(report, bytes, k);
  const ssize_t w = write(port.fd.get(), report, SEREMU_REPORT);
  // Set even when the write took nothing, so a retry also waits out the gap.
  port.last_report = t;
  // Counts the caller's bytes without the padding: 5 for n = 5; for n = 40 it is 32, and 8 remain
  // for a later call.
  if (w > 0) *taken = k;
  if (w < 0 && write_failed(errno)) return fail_errno(err, "unable to write to the port");
  return true;
}
