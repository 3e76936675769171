// Benchmarks of the IDE 2.x tools on simulated boards (an umockdev testbed).
// Run under umockdev-wrapper, as root (in a network of its own):
//   umockdev-wrapper kestro_bench_pluggable BIN_DIR [MEGABYTES]
//  (a) kestro_discovery: start to the answer of HELLO; START_SYNC to the
//      last add of 5 present boards; a plug to its add, an unplug to its
//      remove (0.8 s of debounce by design);
//  (b) kestro_monitor's relay, board to client and client to board over
//      its TCP connection, against cat on the same pty in the same run;
//  (c) kestro_monitor's answer to QUIT with a board open, and its peak
//      resident memory after the relay.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "board_io.h"
#include "private_network.h"

namespace {

using Clock = BenchClock;

double since(Clock::time_point t0) { return seconds_since(t0); }
// An empty list gives -1, so a figure printed as -1000.0 ms means that no round got its answer in
// time.
double median(const std::vector<double>& v) { return median_of(v); }
Spawned start(const std::vector<std::string>& argv) { return start_child(argv); }
void stop(Spawned& c) { stop_child(c); }

// Describes three nested devices in umockdev's text format: the USB device, its interface and the
// tty below it, with a blank line ending each. For n = 2 they are 1-2, 1-2:1.0 and ttyACM2, with
// bus node 012. The node number stays three digits long while n is below 90.
std::string board(int n) {
  const std::string port = "1-" + std::to_string(n), tty = "ttyACM" + std::to_string(n);
  const std::string base = "/devices/pci0000:00/usb1/" + port;
  return "P: " + base + "\nN: bus/usb/001/0" + std::to_string(10 + n) +
         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/0" + std::to_string(10 + n) +
         "\nA: idVendor=16c0\nA: idProduct=0483\nA: bcdDevice=0281\n\nP: " + base + "/" + port +
         ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n\nP: " + base + "/" +
         port + ":1.0/tty/" + tty + "\nN: " + tty + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty + "\n\n";
}

// The same path as `base` in board(), with /sys in front; the two must change together, since
// events and removals find the device by it.
std::string syspath(int n) { return "/sys/devices/pci0000:00/usb1/1-" + std::to_string(n); }

// Reads `fd` into `seen` until it holds `text` `count` times or `seconds` pass.
bool read_until(int fd, std::string& seen, const std::string& text, double seconds, int count = 1) {
  const auto t0 = Clock::now();
  // Recounts from the start of `seen` each time, so a text split between two reads is still found.
  // What earlier calls left in `seen` counts too; a caller that wants only new output clears it
  // first.
  auto occurrences = [&] {
    int n = 0;
    for (std::size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++n;
    return n;
  };
  char buf[65536];
  while (occurrences() < count && since(t0) < seconds) {
    pollfd p{fd, POLLIN, 0};
    // The descriptor may be blocking, so it is read only once poll reports something. The 5 ms
    // limit brings the loop back to check its deadline when the tool is silent.
    if (poll(&p, 1, 5) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
  }
  return occurrences() >= count;
}

void say(Spawned& tool, const std::string& line) {
  (void)!write(tool.in.get(), (line + "\n").data(), line.size() + 1);
}

double pump(int source, int sink, std::size_t total) { return pump_bytes(source, sink, total); }

// The port in `addr` stays 0, which lets the kernel pick a free one; getsockname then reads back
// which it was, for the OPEN command.
unique_fd listen_any(int& port) {
  unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd.get(), 4);
  socklen_t length = sizeof addr;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: umockdev-wrapper kestro_bench_pluggable BIN_DIR [MEGABYTES]\n", stderr);
    return 2;
  }
  const std::string bin = argv[1];
  const std::size_t total = static_cast<std::size_t>(argc > 2 ? std::atol(argv[2]) : 32) * 1024 * 1024;
  // A write to a tool that has already exited then fails with an error instead of ending the whole
  // benchmark.
  signal(SIGPIPE, SIG_IGN);
  // Comes before any socket or child is made: children inherit the namespace, so the monitor can
  // reach the listener on this process's loopback.
  private_network();
  UMockdevTestbed* testbed = umockdev_testbed_new();
  // Boards 2 to 6 are the five that the START_SYNC figure waits for; number 2 also serves the
  // relay rounds.
  for (int n = 2; n <= 6; ++n) umockdev_testbed_add_from_string(testbed, board(n).c_str(), nullptr);

  std::printf("(a) kestro_discovery, median of 21 starts:\n");
  std::vector<double> hello, sync_last;
  for (int round = 0; round < 21; ++round) {
    // Taken before the spawn, so the figure includes creating the process.
    const auto t0 = Clock::now();
    Spawned d = start({bin + "/kestro_discovery"});
    std::string seen;
    say(d, "HELLO 1 \"bench\"");
    read_until(d.out.get(), seen, "\"hello\"", 5);
    hello.push_back(since(t0));
    const auto t1 = Clock::now();
    say(d, "START_SYNC");
    // The first burst: five adds after the answer.
    if (read_until(d.out.get(), seen, "\"add\"", 5, 5)) sync_last.push_back(since(t1));
    stop(d);
  }
  std::printf("  start to the HELLO answer:            %.1f ms\n", median(hello) * 1e3);
  std::printf(
      "  START_SYNC to the last add, 5 boards: %.1f ms (the first burst; it goes again at 50 and 250 ms)\n",
      median(sync_last) * 1e3);
  {
    Spawned d = start({bin + "/kestro_discovery"});
    std::string seen;
    say(d, "HELLO 1 \"bench\"");
    say(d, "START_SYNC");
    // Waits for 15 adds, three bursts of the five boards, so that the repeats are over before the
    // first plug is timed.
    read_until(d.out.get(), seen, "\"add\"", 5, 15);
    std::vector<double> plugged, unplugged;
    // umockdev makes a tty's node once per name: each round is a board of
    // its own.
    for (int round = 0; round < 15; ++round) {
      // Numbers 20 to 34 stay clear of the boards 2 to 6 already present.
      const int n = 20 + round;
      const std::string base = syspath(n), tty = "ttyACM" + std::to_string(n);
      seen.clear();
      const auto t0 = Clock::now();
      umockdev_testbed_add_from_string(testbed, board(n).c_str(), nullptr);
      // Waits for this board's own node name, which an event about another board would not
      // contain.
      if (read_until(d.out.get(), seen, "/dev/" + tty, 5)) plugged.push_back(since(t0));
      seen.clear();
      const auto t1 = Clock::now();
      // Children come before their parents: tty, interface, then the USB device. The remove events
      // all go out while the devices still exist in the testbed, and only then are they taken
      // away.
      const std::string nodes[] = {base + "/1-" + std::to_string(n) + ":1.0/tty/" + tty,
                                   base + "/1-" + std::to_string(n) + ":1.0", base};
      for (const std::string& s : nodes) umockdev_testbed_uevent(testbed, s.c_str(), "remove");
      for (const std::string& s : nodes) umockdev_testbed_remove_device(testbed, s.c_str());
      if (read_until(d.out.get(), seen, "\"remove\"", 5)) unplugged.push_back(since(t1));
    }
    std::printf("  a plug to its add:                    %.1f ms (median of 15)\n", median(plugged) * 1e3);
    std::printf(
        "  an unplug to its remove:              %.0f ms (median of 15; 800 ms of debounce by design)\n",
        median(unplugged) * 1e3);
    stop(d);
  }

  // The board's end of the pty: what is written here the tool reads from /dev/ttyACM2, and what
  // the tool writes there arrives here.
  const int pty = umockdev_testbed_get_dev_fd(testbed, "/dev/ttyACM2");
  make_raw("/dev/ttyACM2");  // the yardstick reads the same pty
  constexpr int ROUNDS = 7;
  std::printf("(b) kestro_monitor relay over a pty and its TCP connection, %zu MiB each way, %d rounds:\n",
              total >> 20, ROUNDS);
  std::vector<double> out_ratio, in_ratio, mon_out, cat_out, mon_in, cat_in, quit;
  long rss = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    auto measure_cat = [&] {
      Spawned cat = start({"/bin/cat", "/dev/ttyACM2"});
      usleep(100000);
      cat_out.push_back(pump(pty, cat.out.get(), total));
      stop(cat);
      // With exec the shell becomes cat, so the pid that stop() kills is the process holding the
      // tty.
      Spawned cat_write = start({"/bin/sh", "-c", "exec cat > /dev/ttyACM2"});
      usleep(100000);
      cat_in.push_back(pump(cat_write.in.get(), pty, total));
      stop(cat_write);
    };
    auto measure_monitor = [&] {
      int port = 0;
      // Must be listening before OPEN is sent, because the monitor connects to this port as a
      // client.
      const unique_fd listener = listen_any(port);
      Spawned mon = start({bin + "/kestro_monitor"});
      std::string seen;
      say(mon, "HELLO 1 \"bench\"");
      say(mon, "OPEN 127.0.0.1:" + std::to_string(port) + " " + syspath(2));
      const unique_fd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      read_until(mon.out.get(), seen, "\"open\"", 5);
      mon_out.push_back(pump(pty, conn.get(), total));
      mon_in.push_back(pump(conn.get(), pty, total));
      // Read before stop(), since the figure comes from /proc and needs the process alive. The
      // largest of all rounds is kept.
      rss = std::max(rss, peak_rss_kib(mon.pid));
      const auto t0 = Clock::now();
      say(mon, "QUIT");
      if (read_until(mon.out.get(), seen, "\"quit\"", 5)) quit.push_back(since(t0));
      stop(mon);
    };
    // Alternates which of the two goes first, so that a steady drift in the machine's load does
    // not favour one side.
    if (round % 2 == 0) {
      measure_cat();
      measure_monitor();
    } else {
      measure_monitor();
      measure_cat();
    }
    // These are seconds, so cat's time over the monitor's gives the monitor's relative speed: 0.9
    // s against 1.0 s is 0.90. Each measurement appends one value per direction, which makes
    // back() this round's.
    out_ratio.push_back(cat_out.back() / mon_out.back());
    in_ratio.push_back(cat_in.back() / mon_in.back());
  }
  // Speeds are in decimal megabytes although the amount is in MiB: 32 MiB in 0.5 s prints as 67.1
  // MB/s.
  std::printf(
      "  board to client: kestro_monitor %.1f MB/s, cat %.1f MB/s, ratio %.2f (rounds %.2f to %.2f; target: "
      "at "
      "least 0.9)\n",
      total / median(mon_out) / 1e6, total / median(cat_out) / 1e6, median(out_ratio),
      *std::min_element(out_ratio.begin(), out_ratio.end()),
      *std::max_element(out_ratio.begin(), out_ratio.end()));
  std::printf(
      "  client to board: kestro_monitor %.1f MB/s, cat %.1f MB/s, ratio %.2f (rounds %.2f to %.2f; target: "
      "at "
      "least 0.9)\n",
      total / median(mon_in) / 1e6, total / median(cat_in) / 1e6, median(in_ratio),
      *std::min_element(in_ratio.begin(), in_ratio.end()),
      *std::max_element(in_ratio.begin(), in_ratio.end()));
  std::printf(
      "(c) kestro_monitor: QUIT answered in %.1f ms with a board open (median of %d; the client allows "
      "250)\n",
      median(quit) * 1e3, ROUNDS);
  std::printf("    peak resident memory after the relay: %ld KiB\n", rss);
  g_object_unref(testbed);
  return 0;
}
