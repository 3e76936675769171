// Benchmarks of the board tools on a simulated board (an umockdev testbed).
// Run under umockdev-wrapper, as root (each in a network of its own):
//   umockdev-wrapper kestro_bench_usb_tools BIN_DIR [MEGABYTES]
//  (a) kestro_serialmon throughput, board to standard output and standard
//      input to board, against cat over the same pty in the same run;
//  (b) kestro_ports latency from a uevent to its JSON object, and from a
//      removal to the gone object (0.8 to 0.9 s by design);
//  (c) peak resident memory of each tool in steady state.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board_io.h"
#include "private_network.h"

namespace {

using Clock = BenchClock;

double since(Clock::time_point t0) { return seconds_since(t0); }

using Child = Spawned;

Child start(const std::vector<std::string>& argv) { return start_child(argv); }
void stop(Child& c) { stop_child(c); }

const char* BOARD =
    "P: /devices/pci0000:00/usb1/1-2\nN: bus/usb/001/002\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
    "E: DEVNAME=/dev/bus/usb/001/002\nA: idVendor=16c0\nA: idProduct=0483\nA: bcdDevice=0281\n\n"
    "P: /devices/pci0000:00/usb1/1-2/1-2:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: "
    "bInterfaceNumber=00\n\n"
    "P: /devices/pci0000:00/usb1/1-2/1-2:1.0/tty/ttyACM0\nN: ttyACM0\nE: SUBSYSTEM=tty\nE: "
    "DEVNAME=/dev/ttyACM0\n";

double pump(int source, int sink, size_t total) { return pump_bytes(source, sink, total); }

// Reads `fd` (non-blocking) into `seen` until it holds `text` or `seconds`
// pass.
void read_until(int fd, std::string& seen, const std::string& text, double seconds) {
  auto t0 = Clock::now();
  char buf[65536];
  while (seen.find(text) == std::string::npos && since(t0) < seconds) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10);
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<size_t>(n));
  }
}

constexpr int RELAY_ROUNDS = 7;

double median(const std::vector<double>& v) { return median_of(v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: umockdev-wrapper kestro_bench_usb_tools BIN_DIR [MEGABYTES]\n", stderr);
    return 2;
  }
  const std::string bin = argv[1];
  const size_t total = (argc > 2 ? std::atol(argv[2]) : 32) * 1024 * 1024;
  private_network();
  UMockdevTestbed* testbed = umockdev_testbed_new();
  umockdev_testbed_add_from_string(testbed, BOARD, nullptr);
  const int board = umockdev_testbed_get_dev_fd(testbed, "/dev/ttyACM0");
  make_raw("/dev/ttyACM0");  // the yardstick reads the same pty

  // Each round measures the yardstick and the monitor back to back, in turn
  // first and second, and the figure is the median of the rounds' ratios, so
  // that a burst of load from other users of the machine lands in one round.
  std::printf("(a) kestro_serialmon throughput over a pty, %zu MiB each way, %d rounds:\n", total >> 20,
              RELAY_ROUNDS);
  std::vector<double> out_ratio, in_ratio, mon_out, cat_out, mon_in, cat_in;
  long serialmon_rss = 0;
  for (int round = 0; round < RELAY_ROUNDS; ++round) {
    auto measure_cat = [&] {
      Child cat = start({"/bin/cat", "/dev/ttyACM0"});
      usleep(100000);
      cat_out.push_back(pump(board, cat.out.get(), total));
      stop(cat);
      Child cat_write = start({"/bin/sh", "-c", "exec cat > /dev/ttyACM0"});
      usleep(100000);
      cat_in.push_back(pump(cat_write.in.get(), board, total));
      stop(cat_write);
    };
    auto measure_monitor = [&] {
      Child mon = start({bin + "/kestro_serialmon", "/sys/devices/pci0000:00/usb1/1-2"});
      usleep(300000);
      if (round == 0) {
        std::string small = "steady\n";
        write(board, small.data(), small.size());
        usleep(200000);
        char buf[64];
        read(mon.out.get(), buf, sizeof buf);
        serialmon_rss = peak_rss_kib(mon.pid);
      }
      mon_out.push_back(pump(board, mon.out.get(), total));
      mon_in.push_back(pump(mon.in.get(), board, total));
      stop(mon);
    };
    if (round % 2 == 0) {
      measure_cat();
      measure_monitor();
    } else {
      measure_monitor();
      measure_cat();
    }
    out_ratio.push_back(cat_out.back() / mon_out.back());
    in_ratio.push_back(cat_in.back() / mon_in.back());
  }
  std::printf(
      "  board to stdout: kestro_serialmon %.1f MB/s, cat %.1f MB/s, ratio %.2f (rounds %.2f to %.2f; "
      "target: at least 0.9)\n",
      total / median(mon_out) / 1e6, total / median(cat_out) / 1e6, median(out_ratio),
      *std::min_element(out_ratio.begin(), out_ratio.end()),
      *std::max_element(out_ratio.begin(), out_ratio.end()));
  std::printf(
      "  stdin to board:  kestro_serialmon %.1f MB/s, cat %.1f MB/s, ratio %.2f (rounds %.2f to %.2f; "
      "target: at least 0.9)\n",
      total / median(mon_in) / 1e6, total / median(cat_in) / 1e6, median(in_ratio),
      *std::min_element(in_ratio.begin(), in_ratio.end()),
      *std::max_element(in_ratio.begin(), in_ratio.end()));

  std::printf("(b) kestro_ports latency, median of 15:\n");
  Child ports = start({bin + "/kestro_ports", "-J"});
  usleep(500000);
  std::vector<double> add_latency, gone_latency;
  fcntl(ports.out.get(), F_SETFL, O_NONBLOCK);
  auto wait_for = [&](const std::string& text, std::string& seen) {
    read_until(ports.out.get(), seen, text, 5);
  };
  for (int i = 0; i < 15; ++i) {
    const std::string port = "2-" + std::to_string(i + 1);
    const std::string syspath = "/sys/devices/pci0000:00/usb2/" + port;
    const std::string dev = "P: /devices/pci0000:00/usb2/" + port + "\nN: bus/usb/002/0" +
                            std::to_string(10 + i) +
                            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=16c0\nA: idProduct=0478\n"
                            "A: bcdDevice=0281\n";
    std::string seen;
    auto t0 = Clock::now();
    umockdev_testbed_add_from_string(testbed, dev.c_str(), nullptr);
    wait_for("\"" + syspath + "\",\n  \"online\": true", seen);
    add_latency.push_back(since(t0));
    seen.clear();
    t0 = Clock::now();
    umockdev_testbed_uevent(testbed, syspath.c_str(), "remove");
    wait_for("\"" + syspath + "\",\n  \"online\": false", seen);
    gone_latency.push_back(since(t0));
    umockdev_testbed_remove_device(testbed, syspath.c_str());
  }
  const long ports_rss = peak_rss_kib(ports.pid);
  stop(ports);
  std::printf("  uevent to its JSON object:   %.2f ms\n", median(add_latency) * 1e3);
  std::printf("  removal to the gone object:  %.3f s (0.8 to 0.9 s by design)\n", median(gone_latency));

  Child post = start({bin + "/kestro_post_compile", "-file=x", "-path=/nonexistent", "-tools=/nonexistent"});
  rusage usage{};
  int status = 0;
  wait4(post.pid, &status, 0, &usage);
  std::printf("(c) peak resident memory (target: under 4 MiB = 4096 KiB):\n");
  std::printf("  kestro_ports, watching %d boards come and go: %ld KiB\n", 15, ports_rss);
  std::printf("  kestro_serialmon, a board open:               %ld KiB\n", serialmon_rss);
  std::printf("  kestro_post_compile, a whole run:             %ld KiB\n", usage.ru_maxrss);

  // (d) A listener on 3149 that accepts and never greets (a hung loader).
  // The tools may wait one greeting time-out for it in a run, then never.
  {
    const unique_fd silent(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3149);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(silent.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(silent.get(), 64);
    auto t0 = Clock::now();
    Child quiet = start({bin + "/kestro_ports", "-J"});
    fcntl(quiet.out.get(), F_SETFL, O_NONBLOCK);
    std::string seen;
    read_until(quiet.out.get(), seen, "\"online\": true", 30);  // the board at 1-2, present from the start
    const double at_start = since(t0);
    std::vector<double> later;
    for (int i = 0; i < 5; ++i) {
      const std::string port = "3-" + std::to_string(i + 1);
      const std::string syspath = "/sys/devices/pci0000:00/usb3/" + port;
      const std::string dev =
          "P: /devices/pci0000:00/usb3/" + port + "\nN: bus/usb/003/0" + std::to_string(10 + i) +
          "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=16c0\nA: idProduct=0478\n"
          "A: bcdDevice=0281\n";
      seen.clear();
      auto a0 = Clock::now();
      umockdev_testbed_add_from_string(testbed, dev.c_str(), nullptr);
      read_until(quiet.out.get(), seen, "\"" + syspath + "\",\n  \"online\": true", 30);
      later.push_back(since(a0));
    }
    stop(quiet);
    std::printf("(d) kestro_ports beside a listener on 3149 that never greets:\n");
    std::printf("  first JSON object after start: %.2f s (one greeting time-out, 5.5 s, at most)\n",
                at_start);
    std::printf("  later boards, uevent to JSON:  median %.2f ms, slowest %.0f ms (of 5)\n",
                median(later) * 1e3, *std::max_element(later.begin(), later.end()) * 1e3);
  }

  // (f) kestro_ports's resident memory through a storm of boards that come
  // and go, with a loader taking its log (without one, the log fills its
  // fixed pool first, up to its bound).
  {
    Child loader = start({bin + "/kestro_loader_peer"});
    usleep(300000);
    Child storm = start({bin + "/kestro_ports", "-J2"});
    fcntl(storm.out.get(), F_SETFL, O_NONBLOCK);
    char buf[65536];
    auto drain = [&] {
      while (read(storm.out.get(), buf, sizeof buf) > 0) {
      }
    };
    usleep(300000);
    long at_200 = 0;
    for (int i = 0; i < 1000; ++i) {
      const std::string port = "4-" + std::to_string(i + 1);
      const std::string syspath = "/sys/devices/pci0000:00/usb4/" + port;
      const std::string dev =
          "P: /devices/pci0000:00/usb4/" + port +
          "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=16c0\nA: idProduct=0483\n"
          "A: bcdDevice=0275\n";
      umockdev_testbed_add_from_string(testbed, dev.c_str(), nullptr);
      umockdev_testbed_uevent(testbed, syspath.c_str(), "remove");
      umockdev_testbed_remove_device(testbed, syspath.c_str());
      if (i % 20 == 0) drain();
      if (i == 199) {
        for (int k = 0; k < 100; ++k, usleep(10000)) drain();
        at_200 = peak_rss_kib(storm.pid);
      }
    }
    for (int k = 0; k < 150; ++k, usleep(10000)) drain();
    const long at_1000 = peak_rss_kib(storm.pid);
    stop(storm);
    stop(loader);
    std::printf(
        "(f) kestro_ports through 1000 boards that come and go: peak %ld KiB after 200, %ld KiB after 1000\n",
        at_200, at_1000);
  }

  // (e) Pasting 2 MiB into the serial monitor of an emulated-serial board:
  // 65536 reports, paced 1.9 ms apart, about two minutes of pacing.
  {
    const char* SEREMU =
        "P: /devices/pci0000:00/usb1/1-5\nN: bus/usb/001/005\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
        "E: DEVNAME=/dev/bus/usb/001/005\nA: idVendor=16c0\nA: idProduct=0486\nA: bcdDevice=0276\n\n"
        "P: /devices/pci0000:00/usb1/1-5/1-5:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: "
        "bInterfaceNumber=00\n\n"
        "P: /devices/pci0000:00/usb1/1-5/1-5:1.1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: "
        "bInterfaceNumber=01\n\n"
        "P: /devices/pci0000:00/usb1/1-5/1-5:1.1/0003:16C0:0486.2\nE: SUBSYSTEM=hid\n"
        "H: report_descriptor=06C9FF0904A15C75089520\n\n"
        "P: /devices/pci0000:00/usb1/1-5/1-5:1.1/0003:16C0:0486.2/hidraw/hidraw5\nN: hidraw5\n"
        "E: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw5\n";
    umockdev_testbed_add_from_string(testbed, SEREMU, nullptr);
    const int hid = umockdev_testbed_get_dev_fd(testbed, "/dev/hidraw5");
    const size_t paste = (argc > 3 ? std::atol(argv[3]) : 2048) * 1024;
    Child mon = start({bin + "/kestro_serialmon", "/sys/devices/pci0000:00/usb1/1-5"});
    usleep(500000);
    const double wall = pump(mon.in.get(), hid, paste);  // whole reports: the paste is a multiple of 32
    kill(mon.pid, SIGKILL);
    rusage used{};
    wait4(mon.pid, &status, 0, &used);
    mon.in.reset();
    mon.out.reset();
    const double cpu = used.ru_utime.tv_sec + used.ru_utime.tv_usec * 1e-6 + used.ru_stime.tv_sec +
                       used.ru_stime.tv_usec * 1e-6;
    std::printf("(e) kestro_serialmon, a %zu KiB paste to an emulated-serial board:\n", paste / 1024);
    std::printf("  %.1f s of pacing, %.2f s of CPU: %.1f%% of one core (target: under 5%%)\n", wall, cpu,
                wall > 0 ? 100 * cpu / wall : -1.0);
  }
  return 0;
}
