// What the board tools' benchmarks share: children with pipes, their peak
// memory, and bytes pumped through a pair of descriptors.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "spawn.h"
#include "unique_fd.h"

using BenchClock = std::chrono::steady_clock;

inline double seconds_since(BenchClock::time_point t0) {
  return std::chrono::duration<double>(BenchClock::now() - t0).count();
}

/// Starts argv with pipes on standard input and output (standard error goes
/// to /dev/null).
inline Spawned start_child(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.quiet_err = true;
  return spawn(argv, options);
}

/// Puts the tty at `path` in raw mode, as the monitors set their boards, so
/// that a yardstick reading it sees the same bytes.
inline void make_raw(const char* path) {
  const unique_fd tty(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios t{};
  tcgetattr(tty.get(), &t);
  cfmakeraw(&t);
  tcsetattr(tty.get(), TCSANOW, &t);
}

inline void stop_child(Spawned& c) {
  kill(c.pid, SIGKILL);
  waitpid(c.pid, nullptr, 0);
  c.in.reset();
  c.out.reset();
}

/// VmHWM of a running process in KiB, or -1.
inline long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

/// Moves `total` bytes through: written to `source`, read back from `sink`.
/// The seconds it took, or -1 when not every byte came within 200 s.
inline double pump_bytes(int source, int sink, std::size_t total) {
  std::string block(65536, 'k');
  for (std::size_t i = 0; i < block.size(); i += 64) block[i] = '\n';
  fcntl(source, F_SETFL, fcntl(source, F_GETFL) | O_NONBLOCK);
  fcntl(sink, F_SETFL, fcntl(sink, F_GETFL) | O_NONBLOCK);
  std::size_t sent = 0, got = 0;
  const auto t0 = BenchClock::now();
  char buf[65536];
  while (got < total && seconds_since(t0) < 200) {
    pollfd p[2] = {{source, static_cast<short>(sent < total ? POLLOUT : 0), 0}, {sink, POLLIN, 0}};
    poll(p, 2, 100);
    if (sent < total && (p[0].revents & POLLOUT)) {
      const ssize_t n = write(source, block.data(), std::min(block.size(), total - sent));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = read(sink, buf, sizeof buf);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
  }
  return got == total ? seconds_since(t0) : -1;
}

inline double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}
